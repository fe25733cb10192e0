// Whole runs of the installed hueloom-rank on the hard inputs of a hostile
// run: endless lists and queries files, Windows line ends, standard input
// closed or cut off, output that cannot be written, a store that cannot be
// made, and systems that grant fewer descriptors, processes or threads than
// the run asks for. Each case is a fault that run found.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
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

  // hueloom-rank with args, through the shell when shell is set (its
  // redirections then apply: "$0" is the program, "$@" the args).
  RunResult rank(const std::vector<std::string>& args, const std::string& shell = "",
                 ChildProcess::Options options = ChildProcess::Options()) const {
    std::vector<std::string> argv;
    if (shell.empty()) {
      argv.push_back(kRank);
    } else {
      argv = {"sh", "-c", "exec \"$0\" \"$@\" " + shell, kRank};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(dir_.path(), argv, options).wait();
  }

  TempDir dir_;
};

const char kRedOnTop[] = "query 1: palette ff0000:100\n1  0  red.png\n";

TEST_F(HardInput, EachFaultHasItsCauseAndItsDocumentedStatus) {
  const std::string crlfWarnings =
      "warning: the image list has Windows line ends: \"red.png\\r\" names no file, "
      "\"red.png\" does; save the list with LF line ends\n"
      "warning: cannot decode image \"red.png\\r\": No such file or directory; its "
      "descriptor is all zeros\n"
      "warning: cannot decode image \"blue.png\\r\": No such file or directory; its "
      "descriptor is all zeros\n"
      "warning: cannot decode image \"grey.png\\r\": No such file or directory; its "
      "descriptor is all zeros\n";
  const struct {
    const char* fault;
    std::vector<std::string> args;
    std::string shell;  // redirections, through the shell
    int status;
    std::string err;
    std::string out;
  } cases[] = {
      // Read without bound until std::bad_alloc ended the run.
      {"an endless list", {"-l", "/dev/zero", "-p", "ff0000:100"}, "", 1,
       "hueloom-rank: cannot read image list \"/dev/zero\": line 1 is longer than 65536 "
       "bytes\n",
       ""},
      {"an endless queries file", {"-q", "/dev/zero"}, "", 2,
       "hueloom-rank: cannot read queries file \"/dev/zero\": line 1 is longer than 65536 "
       "bytes\n",
       ""},
      // Without the hint: three warnings whose paths look right.
      {"a list with Windows line ends", {"-l", "crlf.txt", "-p", "ff0000:100", "-k", "1"},
       "", 0, crlfWarnings, "query 1: palette ff0000:100\n"},
      // Said "cannot write standard output", without the reason.
      {"the version to a full device", {"--version"}, ">/dev/full", 1,
       "hueloom-rank: cannot write standard output: No space left on device\n", ""},
      {"help to a full device", {"--help"}, ">/dev/full", 1,
       "hueloom-rank: cannot write standard output: No space left on device\n", ""},
      // /dev/stdin names nothing then: ENOENT hid the cause.
      {"the list from a closed standard input", {"-l", "-", "-p", "ff0000:100"}, "<&-", 1,
       "hueloom-rank: cannot read image list \"-\": Bad file descriptor\n", ""},
      {"the queries from a closed standard input", {"-q", "-"}, "<&-", 2,
       "hueloom-rank: cannot read queries file \"-\": Bad file descriptor\n", ""},
      {"nothing wrong", {"-p", "ff0000:100", "-k", "1"}, "", 0, "", kRedOnTop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const RunResult r = rank(c.args, c.shell);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// A new store in a folder the user may not write: the create's EACCES,
// where the read-only retry's ENOENT was said. Root may write anywhere, so
// as root the run is nobody's.
TEST_F(HardInput, ANewStoreInAFolderClosedToTheUserNamesTheRefusal) {
  const std::string unreachable =
      testing_support::whyOtherUserCannotRun({dir_.path()});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  ASSERT_EQ(mkdir(dir_.file("locked").c_str(), 0555), 0);
  ChildProcess::Options options;
  options.unprivileged = true;
  const RunResult r = rank({"-s", "locked/new.db", "-p", "ff0000:100"}, "", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hueloom-rank: cannot create store \"locked/new.db\": Permission denied\n");
  EXPECT_FALSE(fs::exists(dir_.file("locked/new.db")));
}

}  // namespace
