#include "gendescriptor.h"

#include <array>
#include <cstdint>
#include <iostream>

#include <opencv2/core/utils/logger.hpp>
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

cv::Mat decode(const std::string& filename) {
  // The decoder's own log would add a second, differently worded line for
  // the same file; the warning below is the one a user reads.
  static const bool quietDecoder = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)quietDecoder;
  // No file name holds a NUL byte; the decoder would see only the text
  // before it and open some other file.
  if (filename.find('\0') != std::string::npos) return cv::Mat();
  return cv::imread(filename, cv::IMREAD_COLOR);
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
