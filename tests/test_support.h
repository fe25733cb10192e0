// Fixtures shared by the tests: temporary directories, files, images, and
// whole runs of the program.
#ifndef HUELOOM_TESTS_TEST_SUPPORT_H_
#define HUELOOM_TESTS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Writes content to path byte for byte, creating parent directories.
void writeFile(const std::string& path, const std::string& content);

// The whole content of path, byte for byte ("" when it cannot be read).
std::string readFile(const std::string& path);

// The lines of text as std::getline reads them: a final '\n' adds no empty
// line.
std::vector<std::string> lines(const std::string& text);

// Sets the access and modification times of path (throws on failure).
void setTime(const std::string& path, time_t seconds, long nanoseconds = 0);

// Runs SQL statements on a database file through SQLite itself, waiting
// for another writer up to 10 s; returns the rows as text, columns
// separated by "|". Throws on failure, naming the statement.
std::vector<std::string> sql(const std::string& file, const std::string& statement);

// Writes image with cv::imwrite (the format follows the extension).
void writeImage(const std::string& path, const cv::Mat& image);

// A BGR image of rows x cols pixels: the first counts[0].second pixels in
// row-major order get colour counts[0].first (as B, G, R), and so on.
cv::Mat pixelsImage(int rows, int cols, const std::vector<std::pair<cv::Vec3b, int>>& counts);

// rows x cols pixels all of colour (B, G, R).
cv::Mat flatImage(int rows, int cols, const cv::Vec3b& colour);

// The four bytes of value, most significant first, as PNG and TIFF (MM)
// write numbers.
std::string bigEndian(uint32_t value);

// A PNG chunk: the length of data, type, data, and the CRC of type and
// data (one bit off when goodCrc is false).
std::string pngChunk(const std::string& type, const std::string& data, bool goodCrc = true);

// bytes with the bytes from position at on overwritten by with.
// REQUIRES: at + with.size() <= bytes.size().
std::string patched(std::string bytes, std::size_t at, const std::string& with);

// How many times what stands in text, counted without overlaps.
std::size_t occurrences(const std::string& text, const std::string& what);

// Every name followed by a line feed: the text of a list file.
std::string listText(const std::vector<std::string>& names);

// Modification times of fixture files: long past, as a collection's are.
constexpr time_t kPast = 1600000000;

// SQL that adds count entries of files that are not there
// ("/photos/0.jpg", ...) to a descriptor store, in one transaction: a
// store of many pages.
std::string madeUpStoreEntries(int count);

// SQL that turns a descriptor store of this build's version into one of
// version (1, 2 or 3), whose table lacks the rule and background columns:
// its entries stay as they are, as the store of an older build would have
// held them.
std::string olderStoreSql(int version);

// How many pages the WAL file of a store at path holds (a store's pages
// are 4096 bytes, each after 24 bytes of its own header in the WAL): 0
// while it is missing or holds only the file's header. It grows as a
// commit writes its pages, and is written from its start again once a
// checkpoint has emptied it, which the tests' stores are too small for.
int walPages(const std::string& store);

// Fixture files for whole runs, as this user or as another: a directory of
// images whose times lie long past, the list of names to run over, and
// list files apart from the images, in a directory of their own that a
// test may leave writable when it makes the images' read-only.
class FixtureCollection {
 public:
  // dirMode: of the images' directory and of every directory an image is
  // added to (0777 for runs as another user that write beside them).
  explicit FixtureCollection(mode_t dirMode);
  FixtureCollection(const FixtureCollection&) = delete;
  FixtureCollection& operator=(const FixtureCollection&) = delete;

  std::string path(const std::string& name) const { return dir.file(name); }

  // Writes the image, readable by all, with the next fixture time: kPast
  // + 10 s for the first, + 20 s for the second, ...
  void add(const std::string& name, const cv::Mat& image);

  // Writes the image over the file name with modification time mtime, as
  // an editor may keep or set back a file's time.
  void rewrite(const std::string& name, const cv::Mat& image, time_t mtime) const;

  // count names of one image, "folder/0.bmp" (added) and hard links to
  // it, listed in the file folder + ".txt" beside them; returns its path.
  // Each name has an entry of its own in a store.
  std::string addLinks(const std::string& folder, int count, const cv::Mat& image);

  // Writes content to the file name apart from the images, readable by
  // all; returns its path.
  std::string writeApart(const std::string& name, const std::string& content) const;

  TempDir dir;                    // the images
  std::vector<std::string> list;  // the names a run is given
  std::string cwd;                // where runs start; "" for dir
  std::string store;              // dir/store.db

 private:
  TempDir apart_;
  mode_t dirMode_;
  int added_ = 0;
};

// A pseudo-terminal in raw mode, so that bytes pass as written: a program
// given slave() as a descriptor sees a terminal (isatty), and shown()
// returns what it wrote there so far. Throws when none can be opened.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }
  // Everything written to the slave side since the last call, without
  // waiting for more.
  std::string shown();

 private:
  int master_;
  int slave_;
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or 128 + signal
};

// A program started in the directory dir, with no standard input unless
// given, its standard output and error captured, until wait(). argv[0] is a path, or
// a name looked up on PATH; status 127 when it could not be started. A
// child still running when the object goes is killed.
class ChildProcess {
 public:
  struct Options {
    // When not empty, standard output goes to this file (and the result's
    // out holds what it received).
    std::string outPath;
    // When not empty, what the program reads on standard input.
    std::string input;
    // Descriptors of this process the program keeps, as they are numbered
    // here (all others close on exec).
    std::vector<int> keepFds;
    // When this process is root, the program runs as nobody (uid and gid
    // 65534), so that file permissions apply to it; argv[0], a path, is
    // then run from a copy that nobody can reach (programForOtherUser).
    bool unprivileged = false;
    // Runs in the child just before exec, before the change of user; it may
    // make only system calls. A false result ends the child with status 125.
    std::function<bool()> beforeExec;
    // Resource limits the program runs under, (resource, soft and hard
    // value), set after the change of user, which a process limit would
    // otherwise refuse.
    std::vector<std::pair<int, unsigned long>> limits;
  };
  ChildProcess(const std::string& dir, const std::vector<std::string>& argv,
               const Options& options);
  ChildProcess(const std::string& dir, const std::vector<std::string>& argv)
      : ChildProcess(dir, argv, Options()) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void kill(int signal);
  pid_t pid() const { return pid_; }
  // Whether the program has not ended yet (it is not reaped here).
  bool running() const;
  // Waits for the end; status is the exit status, or 128 + signal.
  RunResult wait();

 private:
  TempDir capture_;
  std::string outPath_;
  pid_t pid_;
};

// Where the program at path can be run by nobody: path itself when nobody
// can reach it, else a copy in a directory of its own under the system's
// temporary directory, made once per test process (a build in a clone under
// a folder of mode 0700, as mktemp -d and Debian's home folders are, is out
// of that user's reach). When this process is not root, path.
std::string programForOtherUser(const std::string& path);

// "" when a run as nobody can do its work here; else why not, for
// GTEST_SKIP: each of paths (directories the run must enter or write, or
// files it must read) is tried as that user. Always "" when this process is
// not root, since its runs are then its own user's.
std::string whyOtherUserCannotRun(const std::vector<std::string>& paths);

// Whether process pid is blocked reading its standard input (the system
// call read, 0, on descriptor 0).
bool readingStandardInput(pid_t pid);

// Runs the program with args in the directory dir, with no standard input.
RunResult runProgram(const std::string& dir, const std::vector<std::string>& args);

// ChildProcess(dir, argv, {outPath}).wait().
RunResult runCommand(const std::string& dir, const std::vector<std::string>& argv,
                     const std::string& outPath = "");

// hueloom's fixed output, a line of it a line here. What hueloom's index
// build prints on standard output when it takes less than a second of
// processor time:
// clang-format off
inline constexpr char kBuildLines[] =
    "building index...\n"
    "generating descriptors for each image\n"
    "generating descriptors cost 0 seconds\n"
    "512\n512\n"
    "index builded in 0 seconds\n";

// What a query whose searched bins give no candidate prints after them.
inline constexpr char kNoCandidates[] =
    "candidate groups:0\n"
    "candidate images are: \n"
    "similar images are: \n";
// clang-format on

// The "query descriptors:" value line of a descriptor given as bin -> value
// (all other bins 0): 512 numbers, each followed by a blank.
std::string descriptorLine(const std::map<int, int>& bins);

}  // namespace testing_support

#endif  // HUELOOM_TESTS_TEST_SUPPORT_H_
