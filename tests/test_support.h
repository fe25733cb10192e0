// Fixtures shared by the tests: temporary directories, files, images, and
// whole runs of the program.
#ifndef HUELOOM_TESTS_TEST_SUPPORT_H_
#define HUELOOM_TESTS_TEST_SUPPORT_H_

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

// Writes image with cv::imwrite (the format follows the extension).
void writeImage(const std::string& path, const cv::Mat& image);

// A BGR image of rows x cols pixels: the first counts[0].second pixels in
// row-major order get colour counts[0].first (as B, G, R), and so on.
cv::Mat pixelsImage(int rows, int cols,
                    const std::vector<std::pair<cv::Vec3b, int>>& counts);

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or 128 + signal
};

// Runs the program with args in the directory dir, with no standard input;
// when cpus > 0, on only that many of the CPUs the test may use.
RunResult runProgram(const std::string& dir,
                     const std::vector<std::string>& args, int cpus = 0);

// Runs argv[0] (a path, or a name looked up on PATH) with argv in the
// directory dir, with no standard input. When outPath is not empty,
// standard output goes to that file (and out holds what it received).
// When cpus > 0, it runs on only that many of the CPUs the test may use.
// Status 127: it could not be started.
RunResult runCommand(const std::string& dir, const std::vector<std::string>& argv,
                     const std::string& outPath = "", int cpus = 0);

// The "query descriptors:" value line of a descriptor given as bin -> value
// (all other bins 0): 512 numbers, each followed by a blank.
std::string descriptorLine(const std::map<int, int>& bins);

}  // namespace testing_support

#endif  // HUELOOM_TESTS_TEST_SUPPORT_H_
