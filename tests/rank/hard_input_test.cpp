// Whole runs of the installed hueloom-rank on the hard inputs of a hostile
// run: endless lists and queries files, Windows line ends, standard input
// closed or cut off, output that cannot be written, a store that cannot be
// made, and systems that grant fewer descriptors, processes or threads than
// the run asks for. Each case is a fault that run found.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::pixelsImage;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";

// Three images, their list with LF and with CRLF line ends, a query image.
class HardInput : public testing::Test {
 protected:
  void SetUp() override {
    using P = std::vector<std::pair<cv::Vec3b, int>>;
    writeImage(dir_.file("red.png"), pixelsImage(4, 4, P{{{0, 0, 255}, 16}}));
    writeImage(dir_.file("blue.png"), pixelsImage(4, 4, P{{{255, 0, 0}, 16}}));
    writeImage(dir_.file("grey.png"), pixelsImage(4, 4, P{{{128, 128, 128}, 16}}));
    writeFile(dir_.file("pics.txt"), "red.png\nblue.png\ngrey.png\n");
    writeFile(dir_.file("crlf.txt"), "red.png\r\nblue.png\r\ngrey.png\r\n");
    chmod(dir_.path().c_str(), 0755);
  }

  // hueloom-rank with args, or, when script is set, the shell running it
  // with "$0" the program and "$@" the args (for redirections and the
  // environment).
  RunResult rank(const std::vector<std::string>& args, const std::string& script = "",
                 ChildProcess::Options options = ChildProcess::Options()) const {
    std::vector<std::string> argv;
    if (script.empty()) {
      argv.push_back(kRank);
    } else {
      argv = {"sh", "-c", script, kRank};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(dir_.path(), argv, options).wait();
  }

  TempDir dir_;
};

// The names in a directory.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
  return found;
}

const char kRedOnTop[] = "query 1: palette ff0000:100\n1  0  red.png\n";

TEST_F(HardInput, EachFaultHasItsCauseAndItsDocumentedStatus) {
  const std::string crlfWarnings =
      "warning: the image list has Windows line ends: \"red.png\\r\" names no file, "
      "\"red.png\" does; save the list with LF line ends\n"
      "warning: cannot decode image \"red.png\\r\": No such file or directory; it is "
      "left out of the ranking\n"
      "warning: cannot decode image \"blue.png\\r\": No such file or directory; it is "
      "left out of the ranking\n"
      "warning: cannot decode image \"grey.png\\r\": No such file or directory; it is "
      "left out of the ranking\n";
  const std::string full = "exec \"$0\" \"$@\" >/dev/full";
  const std::string closed = "exec \"$0\" \"$@\" <&-";
  const struct {
    const char* fault;
    std::vector<std::string> args;
    std::string script;  // through the shell, when set
    int status;
    std::string err;
    std::string out;
  } cases[] = {
      // Read without bound until std::bad_alloc ended the run.
      {"an endless list",
       {"-l", "/dev/zero", "-p", "ff0000:100"},
       "",
       1,
       "hueloom-rank: cannot read image list \"/dev/zero\": line 1 is longer than 65536 "
       "bytes\n",
       ""},
      {"an endless queries file",
       {"-q", "/dev/zero"},
       "",
       2,
       "hueloom-rank: cannot read queries file \"/dev/zero\": line 1 is longer than 65536 "
       "bytes\n",
       ""},
      // Without the hint: three warnings whose paths look right.
      {"a list with Windows line ends",
       {"-l", "crlf.txt", "-p", "ff0000:100", "-k", "1"},
       "",
       0,
       crlfWarnings,
       "query 1: palette ff0000:100\n"},
      // Said "cannot write standard output", without the reason.
      {"the version to a full device",
       {"--version"},
       full,
       1,
       "hueloom-rank: cannot write standard output: No space left on device\n",
       ""},
      {"help to a full device",
       {"--help"},
       full,
       1,
       "hueloom-rank: cannot write standard output: No space left on device\n",
       ""},
      // /dev/stdin names nothing then: ENOENT hid the cause.
      {"the list from a closed standard input",
       {"-l", "-", "-p", "ff0000:100"},
       closed,
       1,
       "hueloom-rank: cannot read image list \"-\": Bad file descriptor\n",
       ""},
      {"the queries from a closed standard input",
       {"-q", "-"},
       closed,
       2,
       "hueloom-rank: cannot read queries file \"-\": Bad file descriptor\n",
       ""},
      // The temporary copy took descriptor 0, and the image had no cause.
      {"a query image from a closed standard input",
       {"-", "-p", "ff0000:100", "-k", "1"},
       closed,
       1,
       "warning: cannot decode query image \"-\": cannot read standard input: Bad file "
       "descriptor; it has no results\n",
       "query 1: image -\n\nquery 2: palette ff0000:100\n1  0  red.png\n"},
      // The copy's errors did not name its folder; now there is none.
      {"a query image from standard input, TMPDIR missing",
       {"-", "-k", "1"},
       "TMPDIR=/nonexistent exec \"$0\" \"$@\" <grey.png",
       0,
       "",
       "query 1: image -\n1  0  grey.png\n"},
      {"nothing wrong", {"-p", "ff0000:100", "-k", "1"}, "", 0, "", kRedOnTop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const RunResult r = rank(c.args, c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// A new store in a folder the user may not write: the create's EACCES,
// where the read-only retry's ENOENT was said. Root may write anywhere, so
// as root the run is nobody's.
TEST_F(HardInput, ANewStoreInAFolderClosedToTheUserNamesTheRefusal) {
  const std::string unreachable = testing_support::whyOtherUserCannotRun({dir_.path()});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  ASSERT_EQ(mkdir(dir_.file("locked").c_str(), 0555), 0);
  ChildProcess::Options options;
  options.unprivileged = true;
  const RunResult r = rank({"-s", "locked/new.db", "-p", "ff0000:100"}, "", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hueloom-rank: cannot create store \"locked/new.db\": Permission denied\n");
  EXPECT_FALSE(fs::exists(dir_.file("locked/new.db")));
}

// A query image read from standard input left its temporary copy behind
// when a signal ended the run. It is held in memory now, and the results
// of -o FILE go to a file without a name until they are complete: neither
// the run's temporary directory nor FILE's gets a file, whatever signal
// ends the run while it reads.
TEST_F(HardInput, ASignalLeavesNoFileBehind) {
  const std::set<std::string> before = names(dir_.path());
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir tmp;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildProcess::Options options;
    const int readEnd = fds[0];
    options.beforeExec = [readEnd]() { return dup2(readEnd, 0) == 0; };
    ChildProcess child(dir_.path(),
                       {"sh", "-c", "TMPDIR='" + tmp.path() + "' exec \"$0\" \"$@\"", kRank, "-",
                        "-k", "1", "-o", "sheet.txt"},
                       options);
    close(fds[0]);
    const std::string image = readFile(dir_.file("grey.png"));
    // Half the image, then the signal while the program waits for the rest.
    ASSERT_EQ(write(fds[1], image.data(), image.size() / 2),
              static_cast<ssize_t>(image.size() / 2));
    while (!testing_support::readingStandardInput(child.pid()) && child.running()) usleep(5000);
    child.kill(signal);
    const RunResult r = child.wait();
    close(fds[1]);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_EQ(names(tmp.path()), std::set<std::string>());
    EXPECT_EQ(names(dir_.path()), before);
  }
}

// Under a process limit every fork and every thread was refused: the run
// ended in std::system_error after every image had been decoded (status
// 134). Under a descriptor limit with a descriptor inherited, every image
// was "the decoder crashed (exit status 127)" and the run gave no results.
// Now each runs with what the system grants, gives the results of a run
// without the limit, and says so once.
TEST_F(HardInput, ALimitOnProcessesOrDescriptorsCostsNoResult) {
  std::string list;
  for (int k = 0; k < 4; ++k) list += "red.png\nblue.png\ngrey.png\n";
  writeFile(dir_.file("many.txt"), list);
  const std::vector<std::string> args{"-l",         "many.txt", "-j",   "8",  "red.png", "-p",
                                      "0000ff:100", "-f",       "html", "-k", "2"};
  const RunResult unlimited = rank(args);
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  ASSERT_EQ(unlimited.err, "");

  const std::string unreachable = testing_support::whyOtherUserCannotRun({dir_.path()});
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's check at the end starts a task of its own.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  const struct {
    const char* limit;
    int resource;
    unsigned long value;
    bool inheritedDescriptor;  // descriptor 10 open, as exec 10</dev/null leaves it
    std::string warning;       // the start of the one warning
  } cases[] = {
      // As root the run is nobody's: root is under no process limit.
      {"one process", RLIMIT_NPROC, 1, false,
       "warning: the system refused every decoder process (Resource temporarily "
       "unavailable); decoding in this process, where a decoder that crashes ends the "
       "run\n"},
      {"twelve descriptors", RLIMIT_NOFILE, 12, true,
       "warning: the system refused a decoder process (Too many open files); decoding on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    if (c.resource == RLIMIT_NPROC && !unreachable.empty()) {
      std::printf("skipped \"%s\": %s\n", c.limit, unreachable.c_str());
      continue;
    }
    ChildProcess::Options options;
    options.unprivileged = c.resource == RLIMIT_NPROC;
    options.limits = {{c.resource, c.value}};
    if (c.inheritedDescriptor)
      options.beforeExec = []() {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        return fd >= 0 && dup2(fd, 10) == 10;
      };
    const RunResult r = rank(args, "", options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, unlimited.out);
    EXPECT_EQ(r.err.substr(0, c.warning.size()), c.warning) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
