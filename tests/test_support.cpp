#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "hueloom-test-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

void writeFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void writeImage(const std::string& path, const cv::Mat& image) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
}

cv::Mat pixelsImage(int rows, int cols,
                    const std::vector<std::pair<cv::Vec3b, int>>& counts) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(0, 0, 0));
  int k = 0;
  for (const auto& entry : counts)
    for (int c = 0; c < entry.second; ++c, ++k)
      image.at<cv::Vec3b>(k / cols, k % cols) = entry.first;
  if (k != rows * cols) throw std::runtime_error("pixel counts do not fill the image");
  return image;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult runProgram(const std::string& dir,
                     const std::vector<std::string>& args, int cpus) {
  std::vector<std::string> argv{HUELOOM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(dir, argv, "", cpus);
}

RunResult runCommand(const std::string& dir, const std::vector<std::string>& argvStrings,
                     const std::string& outPath, int cpus) {
  // Output goes to files outside dir, so the run's directory holds only
  // what the test put there.
  TempDir capture;
  const std::string out = outPath.empty() ? capture.file("out") : outPath;
  const std::string errPath = capture.file("err");
  std::vector<std::string> strings = argvStrings;
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || outFd < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (cpus > 0) {
      cpu_set_t allowed, chosen;
      CPU_ZERO(&chosen);
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(127);
      for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
        if (CPU_ISSET(c, &allowed)) {
          CPU_SET(c, &chosen);
          ++taken;
        }
      if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(127);
    }
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(err, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.out = readFile(out);
  result.err = readFile(errPath);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                    : 128 + WTERMSIG(status);
  return result;
}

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
