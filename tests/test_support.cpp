/*
 * Gives the tests their fixtures (files, images, PNG chunks, store databases) and runs programs as
 * child processes. runProgram() goes through runCommand() to ChildProcess, whose constructor forks
 * with the output sent to files and whose wait() reaps the child and reads those files back. When
 * the tests run as root, a child can be made to run as user 65534, and programForOtherUser() and
 * whyOtherUserCannotRun() deal with what that user cannot reach. Much of the set-up throws on
 * failure, so a test does not go on with a broken fixture.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "decode/limits.h"

#ifdef HUELOOM_ASAN
// LeakSanitizer's suppressions, which it asks every program for: what the
// libraries below the decoders keep for good and never free, which no code
// of ours can give back: x265's encoder (the HEIC fixtures), libxml2's
// entity values (an SVG with an internal DTD) and dav1d's (an AVIF).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:x265_malloc\nleak:xmlParseEntityValue\nleak:libdav1d.so\n";
}
#endif

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "hueloom-test-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  // A bare file name has no parent path, and there is then no folder to make.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void setTime(const std::string& path, time_t seconds, long nanoseconds) {
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the times of " + path);
}

// Runs the statements and returns one string per result row, columns joined by "|": the values 1,
// NULL and 'a' give "1|NULL|a". An SQL NULL and the text 'NULL' therefore look the same.
std::vector<std::string> sql(const std::string& file, const std::string& statement) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  auto collect = [](void* out, int columns, char** values, char**) {
    std::string row;
    for (int c = 0; c < columns; ++c)
      row += (c ? "|" : "") + std::string(values[c] ? values[c] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(row);
    return 0;
  };
  char* message = nullptr;
  int code = sqlite3_open(file.c_str(), &db);
  if (code == SQLITE_OK) {
    // Waits up to ten seconds for another connection's lock, such as that of a program under test,
    // before failing as busy.
    sqlite3_busy_timeout(db, 10000);
    code = sqlite3_exec(db, statement.c_str(), collect, &rows, &message);
  }
  // Copied before the next two calls, which free the message and the connection that owns the
  // other text.
  const std::string why = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  if (code != SQLITE_OK) throw std::runtime_error(file + ": " + statement + ": " + why);
  return rows;
}

void writeImage(const std::string& path, const cv::Mat& image) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
}

// Fills the image row by row with runs of colours: with 3 columns, pixel k = 5 lands in row 1,
// column 2. The counts have to add up to rows * cols; a smaller sum throws.
cv::Mat pixelsImage(int rows, int cols, const std::vector<std::pair<cv::Vec3b, int>>& counts) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(0, 0, 0));
  int k = 0;
  for (const auto& entry : counts)
    for (int c = 0; c < entry.second; ++c, ++k)
      image.at<cv::Vec3b>(k / cols, k % cols) = entry.first;
  if (k != rows * cols) throw std::runtime_error("pixel counts do not fill the image");
  return image;
}

cv::Mat flatImage(int rows, int cols, const cv::Vec3b& colour) {
  return pixelsImage(rows, cols, {{colour, rows * cols}});
}

std::string bigEndian(uint32_t value) {
  std::string s(4, '\0');
  // Shifts by 24, 16, 8 and 0, so the highest byte comes first: 0x01020304 becomes the bytes 1, 2,
  // 3, 4.
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(value >> (24 - 8 * k));
  return s;
}

std::string pngChunk(const std::string& type, const std::string& data, bool goodCrc) {
  // The checksum covers the type and the data, while the length field counts the data alone.
  const std::string body = type + data;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  // One flipped bit is enough to make the checksum differ from the right one.
  if (!goodCrc) crc ^= 1;
  return bigEndian(static_cast<uint32_t>(data.size())) + body + bigEndian(crc);
}

// Overwrites as many bytes as with holds, so the length and the offsets of all that follows stay
// as they were.
std::string patched(std::string bytes, std::size_t at, const std::string& with) {
  if (at + with.size() > bytes.size()) throw std::logic_error("patch beyond the end");
  bytes.replace(at, with.size(), with);
  return bytes;
}

// Moves on by the whole match, so matches do not overlap: "aa" is found twice in "aaaa", not three
// times.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

std::string listText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

std::string madeUpStoreEntries(int count) {
  // One transaction around all the rows spares a commit for each, which matters when count is
  // large.
  std::string insert = "BEGIN;";
  for (int i = 0; i < count; ++i)
    insert += "INSERT INTO image VALUES (CAST('/photos/" + std::to_string(i) +
              ".jpg' AS BLOB), 1000, 0, 1, X'', X'0C221D32E00F', 2, -1, 0);";
  return insert + "COMMIT;";
}

std::string olderStoreSql(int version) {
  return "ALTER TABLE image DROP COLUMN rule; ALTER TABLE image DROP COLUMN background; "
         "ALTER TABLE image DROP COLUMN left_out; PRAGMA user_version = " +
         std::to_string(version) + ";";
}

int walPages(const std::string& store) {
  std::error_code missing;
  const std::uintmax_t bytes = fs::file_size(store + "-wal", missing);
  // A write-ahead log is a 32-byte header followed by frames of a 24-byte header and a page, taken
  // here as 4096 bytes: 8272 bytes give (8272 - 32) / 4120 = 2. A log that is absent or shorter
  // than its header counts as 0.
  return missing || bytes < 32 ? 0 : static_cast<int>((bytes - 32) / (24 + 4096));
}

FixtureCollection::FixtureCollection(mode_t dirMode) : dirMode_(dirMode) {
  // mkdtemp makes folders that only their owner can enter; the modes set here decide whether a
  // child running as another user gets in.
  chmod(dir.path().c_str(), dirMode);
  chmod(apart_.path().c_str(), 0755);
  store = dir.file("store.db");
}

void FixtureCollection::add(const std::string& name, const cv::Mat& image) {
  writeImage(path(name), image);
  chmod(path(name).c_str(), 0644);
  // Sets the folder that directly holds the image, which is dir itself when name has no folder
  // part.
  chmod(fs::path(path(name)).parent_path().c_str(), dirMode_);
  // Comes after the writing, which would set the time to now. Images get times ten seconds apart,
  // in the order they were added: kPast + 10, kPast + 20 and so on.
  setTime(path(name), kPast + static_cast<time_t>(10 * ++added_));
}

void FixtureCollection::rewrite(const std::string& name, const cv::Mat& image, time_t mtime) const {
  writeImage(path(name), image);
  setTime(path(name), mtime);
}

std::string FixtureCollection::addLinks(const std::string& folder, int count,
                                        const cv::Mat& image) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(folder + "/" + std::to_string(i) + ".bmp");
    // Only the first name is a file of its own; the others are hard links to it and so share its
    // content, mode and times. added_ goes up by one for the whole folder.
    if (i == 0)
      add(names.back(), image);
    else
      fs::create_hard_link(path(names.front()), path(names.back()));
  }
  // The list lies beside the folder, not in it, and its names are relative to the collection's
  // directory.
  writeFile(path(folder + ".txt"), listText(names));
  return path(folder + ".txt");
}

std::string FixtureCollection::writeApart(const std::string& name,
                                          const std::string& content) const {
  writeFile(apart_.file(name), content);
  chmod(apart_.file(name).c_str(), 0644);
  return apart_.file(name);
}

// A last line without a newline still counts, and empty lines are kept: "a\n\nb" gives "a", "" and
// "b", while empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// A file that cannot be opened reads as an empty string, with no exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw std::runtime_error("cannot open a pseudo-terminal's slave");
  termios mode{};
  tcgetattr(slave_, &mode);
  // Raw mode stops the terminal from rewriting output, such as a newline into carriage return and
  // newline, so shown() returns the bytes as written.
  cfmakeraw(&mode);
  tcsetattr(slave_, TCSANOW, &mode);
  // Without this, the read in shown() would block once the waiting bytes are used up, instead of
  // ending its loop.
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  close(slave_);
  close(master_);
}

// Takes the bytes out of the terminal, so each call returns what has arrived since the one before.
std::string PseudoTerminal::shown() {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

ChildProcess::ChildProcess(const std::string& dir, const std::vector<std::string>& argv,
                           const Options& options) {
  // Output goes to files outside dir, so the run's directory holds only
  // what the test put there.
  outPath_ = options.outPath.empty() ? capture_.file("out") : options.outPath;
  const std::string errPath = capture_.file("err");
  const std::string inPath = options.input.empty() ? "/dev/null" : capture_.file("in");
  if (!options.input.empty()) writeFile(inPath, options.input);
  std::vector<std::string> argvStrings = argv;
  // Done before the fork, while this process still has root's rights to make a copy. A name
  // without a slash is left alone, as execvp looks it up in PATH.
  if (options.unprivileged && geteuid() == 0 && argv[0].find('/') != std::string::npos)
    argvStrings[0] = programForOtherUser(argv[0]);
  std::vector<char*> args;
  // These pointers lead into argvStrings, which must not change from here until the exec.
  for (auto& a : argvStrings) args.push_back(a.data());
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Close-on-exec: the program gets them as 0, 1 and 2 only (dup2 clears
    // the flag there), and no other descriptor of ours.
    int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The files are opened before chdir, so a relative outPath is taken from the test's own
    // directory and not from dir. Set-up that fails in the child shows up as its exit status: 127
    // here, and 124 to 126 for the steps below.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {0, 1, 2}) fcntl(fd, F_SETFD, 0);  // when one was opened in place
    for (int fd : options.keepFds) fcntl(fd, F_SETFD, 0);
    // Runs before the change of user and before the limits, so the hook still has the rights of
    // the test process.
    if (options.beforeExec && !options.beforeExec()) _exit(125);
    // The user goes last: once setuid has given up root, the groups could no longer be changed.
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    for (const auto& limit : options.limits) {
      const rlimit value{limit.second, limit.second};
      if (setrlimit(limit.first, &value) != 0) _exit(124);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // wait() sets pid_ to -1, so only a child that has not been reaped is killed here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::kill(int signal) {
  // The check matters after wait(): kill() with a pid of -1 would signal every process this user
  // may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

bool ChildProcess::running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped, so wait() can still collect its status. With WNOHANG,
  // si_pid stays 0 while the child has not ended.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

RunResult ChildProcess::wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  RunResult result;
  // Read after the child has ended, so its own output is complete.
  result.out = readFile(outPath_);
  result.err = readFile(capture_.file("err"));
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

constexpr uid_t kNobody = 65534;

// Whether nobody may reach path with the access mode (R_OK, W_OK, X_OK),
// asked of the system by a child that has become nobody.
bool nobodyMay(const std::string& path, int mode) {
  // A child does the asking because a process that has given up root this way cannot take it back.
  // access() checks the real user, which setuid changes too when root calls it. A failed fork or
  // change of user counts as no.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string programForOtherUser(const std::string& path) {
  // Without root there is no change of user, so the path serves as it is, as it does when nobody
  // can already run it.
  if (geteuid() != 0 || nobodyMay(path, X_OK)) return path;
  static TempDir* const copies = [] {
    TempDir* dir = new TempDir;  // lives as long as the process
    chmod(dir->path().c_str(), 0755);
    return dir;
  }();
  // Remembers the copies by their source path, so a program used in many runs is copied once.
  static std::map<std::string, std::string> made;
  const auto found = made.find(path);
  if (found != made.end()) return found->second;
  // The number keeps programs of the same file name from different folders apart, as in "0-tool"
  // and "1-tool".
  const std::string copy =
      copies->file(std::to_string(made.size()) + "-" + fs::path(path).filename().string());
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  made[path] = copy;
  return copy;
}

// Returns the reason for the first path that fails, or an empty string when none does or when the
// tests do not run as root.
std::string whyOtherUserCannotRun(const std::vector<std::string>& paths) {
  if (geteuid() != 0) return std::string();
  for (const std::string& path : paths) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return path + " is not there";
    // A folder has to be entered, which takes the execute right; a file has to be read.
    const int mode = S_ISDIR(info.st_mode) ? X_OK : R_OK;
    if (!nobodyMay(path, mode))
      return "user nobody (65534), whom the runs are made as, cannot reach " + path +
             " (it or a folder above it is closed to others)";
  }
  return std::string();
}

bool readingStandardInput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  // The file starts with the number of the system call the process is blocked in, then its
  // arguments in hexadecimal. Number 0 is read on x86-64, and 0x0 is its descriptor. A process
  // that is not blocked shows the word "running", and one that has gone has no file; both give
  // false.
  return static_cast<bool>(in >> number >> fd) && number == "0" && fd == "0x0";
}

RunResult runProgram(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{HUELOOM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(dir, argv);
}

RunResult runCommand(const std::string& dir, const std::vector<std::string>& argv,
                     const std::string& outPath) {
  ChildProcess::Options options;
  options.outPath = outPath;
  // The temporary lives until the end of this statement, so wait() has copied the output before
  // the capture folder is removed.
  return ChildProcess(dir, argv, options).wait();
}

// Writes 512 numbers, each followed by a space, the last one too, with 0 for bins not in the map:
// {0: 5, 2: 7} starts "5 0 7 0". Keys outside 0 to 511 are ignored.
std::string descriptorLine(const std::map<int, int>& bins) {
  std::string line;
  for (int b = 0; b < 512; ++b) {
    auto it = bins.find(b);
    line += std::to_string(it == bins.end() ? 0 : it->second);
    line += ' ';
  }
  return line;
}

}  // namespace testing_support
