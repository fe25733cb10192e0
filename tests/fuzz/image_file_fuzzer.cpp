// Fuzz target: an image file of the formats hueloom-rank decodes through
// libraries of their own (SVG, GIF, HEIC and AVIF, JPEG XL, camera RAW),
// described as hueloom-rank describes it (describeSeenPixels) and made into
// a thumbnail's picture, in this process. Whatever the bytes, each ends
// with a descriptor: kBins percentages that add up to at most 100, all 0
// when the file gave no pixels, or none for a picture with no visible
// pixel; and a picture of 8-bit BGR or BGRA exactly when its decoder gave
// one. The corpus has a folder a format (corpus/image_file/FORMAT).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/check.h"
#include "common/colour_bins.h"
#include "decode/describe.h"
#include "decode/library_pixels.h"
#include "fuzz_support.h"

namespace {

// A static, so that a fallback temporary file is removed at exit.
fuzz_support::ScratchFile& imageFile() {
  static fuzz_support::ScratchFile file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  imageFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imageFile().write(data, size);
  const int fd = open(imageFile().path().c_str(), O_RDONLY | O_CLOEXEC);
  HUELOOM_CHECK(fd >= 0);
  std::vector<int> values;
  std::string note;
  const bool decoded = Hueloom::describeSeenPixels(fd, &values, &note);
  if (values.empty()) {
    HUELOOM_CHECK(decoded && note.empty());
  } else {
    HUELOOM_CHECK(values.size() == static_cast<std::size_t>(Hueloom::kBins));
    int sum = 0;
    for (int v : values) {
      HUELOOM_CHECK(v >= 0 && v <= 100);
      HUELOOM_CHECK(decoded || v == 0);
      sum += v;
    }
    HUELOOM_CHECK(sum <= 100);
  }
  cv::Mat picture;
  const Hueloom::RowByRow made = Hueloom::pictureWithLibrary(fd, &picture, &note);
  HUELOOM_CHECK((made == Hueloom::RowByRow::kCounted) != picture.empty());
  HUELOOM_CHECK(picture.empty() || picture.type() == CV_8UC3 || picture.type() == CV_8UC4);
  close(fd);
  return 0;
}
