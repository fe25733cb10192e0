// The colour bins every descriptor counts pixels in: an RGB grid of 3 bits
// a channel. A channel's level is its 8-bit value shifted right by 5
// (0..7), and the bin is R level * 64 + G level * 8 + B level (0..511).
// gendescriptor.h gives the bins' centres and the batch program's names
// for them.
#ifndef HUELOOM_COMMON_COLOUR_BINS_H_
#define HUELOOM_COMMON_COLOUR_BINS_H_

namespace Hueloom {

// Number of colour bins, the length of every descriptor.
constexpr int kBins = 512;

// The bin of a colour by its three 8-bit channels.
constexpr int binOfChannels(unsigned red, unsigned green, unsigned blue) {
  return static_cast<int>((((red & 0xff) >> 5) * 8 + ((green & 0xff) >> 5)) * 8 +
                          ((blue & 0xff) >> 5));
}

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_COLOUR_BINS_H_
