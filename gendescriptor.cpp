#include "gendescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "utils.h"

int getIndex(const cv::Vec3b& p) {
  int r = p[2] >> 5;
  int g = p[1] >> 5;
  int b = p[0] >> 5;
  return (r * 8 + g) * 8 + b;
}

int getIndex(int rgb) {
  int b = (rgb & 0xFF) >> 5;
  int g = ((rgb >> 8) & 0xFF) >> 5;
  int r = ((rgb >> 16) & 0xFF) >> 5;
  std::cout << "rgb:" << r << " " << g << " " << b << std::endl;
  return (r * 8 + g) * 8 + b;
}

namespace {

// The decoder and the codec libraries under it write their own complaints
// about a missing or damaged file ("Premature end of JPEG file", "libpng
// error: ...") straight to file descriptor 2. While one decode runs,
// descriptor 2 points at /dev/null, so that a bad file gets exactly one
// warning, ours, which names it. Should the redirection fail, nothing is
// redirected and the decoder's messages show as they are.
class QuietStderr {
 public:
  QuietStderr() {
    std::cerr.flush();
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || devNull < 0 || dup2(devNull, STDERR_FILENO) < 0) {
      if (devNull >= 0) close(devNull);
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
      return;
    }
    close(devNull);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

cv::Mat decode(const std::string& filename) {
  // No file name holds a NUL byte; the decoder would see only the text
  // before it and open some other file.
  if (filename.find('\0') != std::string::npos) return cv::Mat();
  // The decoder throws for some damaged or hostile files (a header that
  // declares more pixels than it will allocate, for one); such a file is as
  // undecodable as one it rejects quietly.
  try {
    QuietStderr quiet;
    return cv::imread(filename, cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

}  // namespace

std::vector<int> gendescriptor(std::string filename, bool* decoded) {
  std::vector<int> descriptor(kBins, 0);
  {
    cv::Mat image = decode(filename);
    bool ok = !image.empty() && image.type() == CV_8UC3;
    if (decoded != nullptr) *decoded = ok;
    if (!ok) {
      std::cerr << "warning: cannot decode image " << quoted(filename)
                << "; its descriptor is all zeros" << std::endl;
      return descriptor;
    }

    // Four interleaved histograms: consecutive pixels of one colour would
    // otherwise wait on each other's increment of the same counter, which
    // is what makes a naive loop slower than the decoder on flat images.
    std::array<uint32_t, 4 * kBins> counts{};
    for (int i = 0; i < image.rows; ++i) {
      const cv::Vec3b* row = image.ptr<cv::Vec3b>(i);
      int j = 0;
      for (; j + 4 <= image.cols; j += 4) {
        ++counts[getIndex(row[j])];
        ++counts[kBins + getIndex(row[j + 1])];
        ++counts[2 * kBins + getIndex(row[j + 2])];
        ++counts[3 * kBins + getIndex(row[j + 3])];
      }
      for (; j < image.cols; ++j) ++counts[getIndex(row[j])];
    }

    // Divide first, then scale: the product of the rounded quotient lies
    // just below some whole percentages (29/100 * 100 is 28.999...), and
    // the descriptors must truncate exactly so.
    const double total = static_cast<double>(image.rows) * image.cols;
    for (int k = 0; k < kBins; ++k) {
      uint64_t c = uint64_t{counts[k]} + counts[kBins + k] +
                   counts[2 * kBins + k] + counts[3 * kBins + k];
      descriptor[k] = static_cast<int>(static_cast<double>(c) / total * 100.0);
    }
  }  // the decoded image is released here, before the caller goes on
  return descriptor;
}
