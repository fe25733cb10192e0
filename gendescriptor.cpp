#include "gendescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <iostream>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgcodecs.hpp>

#include "utils.h"

cv::Vec3b binCentre(int bin) {
  HUELOOM_CHECK(bin>=0 && bin<kBins);
  return cv::Vec3b(static_cast<uchar>(32 * (bin >> 6) + 16),
                   static_cast<uchar>(32 * ((bin >> 3) & 7) + 16),
                   static_cast<uchar>(32 * (bin & 7) + 16));
}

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
  // The decoder throws for some damaged or hostile files (a header that
  // declares more pixels than it will allocate, for one); such a file is as
  // undecodable as one it rejects quietly.
  // What the codecs write to descriptor 2 ("Premature end of JPEG file")
  // is left there: the descriptor pool's workers keep it per image.
  try {
    return cv::imread(filename, cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

// Four interleaved histograms of kBins counters each: consecutive pixels
// of one colour would otherwise wait on each other's increment of the same
// counter.
constexpr int kCounters = 4 * kBins;

// Adds every pixel of an 8-bit, 3-channel image to counts (kCounters
// counters; a pixel's bin is counted in one of the four histograms).
//
// This loop is what the descriptor adds to decoding, so it is written for
// speed: bins are worked out 16 pixels at a time with the library's 128-bit
// vector helpers (split into channels, keep the top three bits of each,
// widen to 16 bits and combine as R*64 + G*8 + B, which is getIndex), and a
// block of 16 pixels that share one bin, common in skies, backgrounds and
// drawings, is counted with one addition.
void countBins(const cv::Mat& image, uint32_t* counts) {
  for (int i = 0; i < image.rows; ++i) {
    const uchar* pixels = image.ptr<uchar>(i);
    int j = 0;
#if CV_SIMD128
    const cv::v_uint8x16 top = cv::v_setall_u8(0xE0);
    for (; j + 16 <= image.cols; j += 16) {
      cv::v_uint8x16 b, g, r;
      cv::v_load_deinterleave(pixels + 3 * j, b, g, r);
      cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
      cv::v_expand(b & top, b0, b1);
      cv::v_expand(g & top, g0, g1);
      cv::v_expand(r & top, r0, r1);
      const cv::v_uint16x8 low = (r0 << 1) | (g0 >> 2) | (b0 >> 5);
      const cv::v_uint16x8 high = (r1 << 1) | (g1 >> 2) | (b1 >> 5);
      const uint16_t first = low.get0();
      const cv::v_uint16x8 same = cv::v_setall_u16(first);
      if (cv::v_check_all((low == same) & (high == same))) {
        counts[first] += 16;
        continue;
      }
      alignas(16) uint16_t block[16];
      cv::v_store_aligned(block, low);
      cv::v_store_aligned(block + 8, high);
      for (int k = 0; k < 16; k += 4) {
        ++counts[block[k]];
        ++counts[kBins + block[k + 1]];
        ++counts[2 * kBins + block[k + 2]];
        ++counts[3 * kBins + block[k + 3]];
      }
    }
#endif
    const cv::Vec3b* row = image.ptr<cv::Vec3b>(i);
    for (; j < image.cols; ++j) ++counts[getIndex(row[j])];
  }
}

}  // namespace

bool describeFile(int fd, std::vector<int>* descriptor, std::string* note) {
  descriptor->assign(kBins, 0);
  note->clear();
  // The decoder opens the file again by this name, which is the very file
  // open on fd, whatever has happened to its path since.
  cv::Mat image = decode("/proc/self/fd/" + std::to_string(fd));
  if (image.empty() || image.type() != CV_8UC3) return false;

  std::array<uint32_t, kCounters> counts{};
  countBins(image, counts.data());

  // Divide first, then scale: the product of the rounded quotient lies
  // just below some whole percentages (29/100 * 100 is 28.999...), and
  // the descriptors must truncate exactly so.
  const double total = static_cast<double>(image.rows) * image.cols;
  for (int k = 0; k < kBins; ++k) {
    uint64_t c = 0;
    for (int h = 0; h < kCounters; h += kBins) c += counts[h + k];
    (*descriptor)[k] = static_cast<int>(static_cast<double>(c) / total * 100.0);
  }
  return true;
}

std::vector<int> gendescriptor(std::string filename, bool* decoded) {
  std::vector<int> descriptor(kBins, 0);
  std::string note;
  bool ok = false;
  // No file name holds a NUL byte; the system would see only the text
  // before it and open some other file. Opening never blocks, and only a
  // regular file is decoded: a FIFO or a device would wait forever.
  const int fd = filename.find('\0') == std::string::npos
                     ? open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                     : -1;
  if (fd >= 0) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
      ok = describeFile(fd, &descriptor, &note);
    close(fd);
  }
  if (decoded != nullptr) *decoded = ok;
  return descriptor;
}
