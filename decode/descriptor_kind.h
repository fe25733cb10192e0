// The descriptors the programs make of an image file. All are the 512-bin
// histogram of describe.h; they differ in which pixels they count and in
// which colours.
#ifndef HUELOOM_DECODE_DESCRIPTOR_KIND_H_
#define HUELOOM_DECODE_DESCRIPTOR_KIND_H_

#include <cstdint>

namespace Hueloom {

enum class DescriptorKind : std::uint8_t {
  // hueloom's: every pixel as cv::imread(path, IMREAD_COLOR) gives it, the
  // stored colour of transparent pixels included, an embedded colour
  // profile ignored (describeFile).
  kStoredPixels,
  // hueloom-rank's: the pixels a person sees, each in sRGB. A pixel counts
  // when its alpha is at least half (128 of 255, 32768 of 65535); an
  // embedded ICC profile other than sRGB is applied first
  // (describeSeenPixels). An opaque image without such a profile gets
  // exactly the descriptor of kStoredPixels. hueloom-rank's with
  // --background keep.
  kSeenPixels,
  // hueloom-rank's by default: kSeenPixels with a solid background left
  // out as hidden pixels are (background.h), so that a product shot, a
  // scan or a drawing on a plain page is its subject's colours
  // (describeSeenForeground). An image without one gets exactly the
  // descriptor of kSeenPixels.
  kSeenForeground,
};

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_DESCRIPTOR_KIND_H_
