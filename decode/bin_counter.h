// The pixels of a decoded image, counted per colour bin, and the
// descriptor they give.
#ifndef HUELOOM_DECODE_BIN_COUNTER_H_
#define HUELOOM_DECODE_BIN_COUNTER_H_

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "common/colour_bins.h"

namespace Hueloom {

// The pixels of one decoded image, per colour bin.
struct BinCounts {
  std::array<uint64_t, kBins> bins{};
  uint64_t pixels = 0;  // the sum of bins
  // Pixels given but not counted: alpha below half (kSeenPixels only).
  uint64_t hidden = 0;
};

// The descriptor of counts (all 0 when it holds no pixels): each bin's
// share of the pixels in percent, truncated toward zero.
std::vector<int> percentages(const BinCounts& counts);

// Adds the pixels of 8-bit rows to per-bin counts, the one loop that every
// decoder feeds.
//
// This loop is what the descriptor adds to decoding, so it is written for
// speed: bins are worked out 16 pixels at a time with OpenCV's 128-bit
// vector helpers (split into channels, keep the top three bits of each,
// widen to 16 bits and combine as R*64 + G*8 + B), and a block of 16
// pixels that share one bin, common in skies, backgrounds and drawings, is
// counted with one addition. Four interleaved histograms keep consecutive
// pixels of one colour from waiting on each other's increment of the same
// counter.
class BinCounter {
 public:
  // n pixels of 8-bit BGR.
  void addRow(const unsigned char* pixels, int n);

  // n pixels of 8-bit BGRA, of which those whose alpha is at least half
  // (128) are counted and the others only counted as hidden. Blocks of 16
  // pixels that are all visible, the whole of an opaque picture, take
  // addRow's way; blocks all hidden, the background of clip-art, one
  // addition.
  void addVisibleRow(const unsigned char* pixels, int n);

  // count pixels that a decoder gives no row for and that no one sees (a
  // GIF's canvas outside its first frame), counted as hidden.
  void addHidden(uint64_t count) { hidden_ += count; }

  // Every row of image, by addRow or, with four channels, addVisibleRow.
  // REQUIRES: image is CV_8UC3 or CV_8UC4.
  void addImage(const cv::Mat& image);

  // Moves everything counted so far into *counts, which it replaces.
  void takeInto(BinCounts* counts);

 private:
  static constexpr int kCounters = 4 * kBins;
  static constexpr uint64_t kMaxPending = UINT32_MAX;

  // A counter of 32 bits holds any image cv::imread accepts by default
  // (at most 2^30 pixels); larger ones, allowed by its settings, are
  // moved to the 64-bit totals before a counter could wrap.
  void reserve(int n);
  void flush();

  std::array<uint32_t, kCounters> counts_{};
  uint64_t pending_ = 0;  // pixels given since the last flush, at most
  uint64_t hidden_ = 0;   // of those, hidden ones
  BinCounts totals_;
};

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_BIN_COUNTER_H_
