/*
 * Turns rows of 8-bit pixels into counts per colour bin, and those counts into a descriptor of
 * percentages. Each row first reserves room, then increments 32-bit histograms, 16 pixels at a
 * time where CV_SIMD128 is set and singly for the rest. Flushing sums the four histograms into
 * 64-bit totals, so the totals are complete only once takeInto has flushed.
 */
#include "decode/bin_counter.h"

#include <opencv2/core/hal/intrin.hpp>

#include "common/check.h"

namespace Hueloom {

namespace {

int binOfBgr(const unsigned char* p) { return binOfChannels(p[2], p[1], p[0]); }

#if CV_SIMD128
// The bins of 16 pixels, worked out together: the top three bits of each
// channel, widened to 16 bits and combined as R*64 + G*8 + B, which is
// binOfChannels.
void binsOf(const cv::v_uint8x16& b, const cv::v_uint8x16& g, const cv::v_uint8x16& r,
            cv::v_uint16x8* low, cv::v_uint16x8* high) {
  // Masking first keeps a channel's low bits out of its neighbour's field after the shifts. For
  // R=255, G=64, B=32 the parts are 448, 16 and 1, so bin 465.
  const cv::v_uint8x16 top = cv::v_setall_u8(0xE0);
  cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
  cv::v_expand(b & top, b0, b1);
  cv::v_expand(g & top, g0, g1);
  cv::v_expand(r & top, r0, r1);
  *low = (r0 << 1) | (g0 >> 2) | (b0 >> 5);
  *high = (r1 << 1) | (g1 >> 2) | (b1 >> 5);
}

// block must be 16-byte aligned and hold 16 values.
void storeBins(const cv::v_uint8x16& b, const cv::v_uint8x16& g, const cv::v_uint8x16& r,
               uint16_t* block) {
  cv::v_uint16x8 low, high;
  binsOf(b, g, r, &low, &high);
  cv::v_store_aligned(block, low);
  cv::v_store_aligned(block + 8, high);
}

// Counts 16 pixels into the four interleaved histograms of counts.
void countBlock(const cv::v_uint8x16& b, const cv::v_uint8x16& g, const cv::v_uint8x16& r,
                uint32_t* counts) {
  cv::v_uint16x8 low, high;
  binsOf(b, g, r, &low, &high);
  const uint16_t first = low.get0();
  const cv::v_uint16x8 same = cv::v_setall_u16(first);
  // Any of the four histograms may take the 16, since flush adds them together.
  if (cv::v_check_all((low == same) & (high == same))) {
    counts[first] += 16;
    return;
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

}  // namespace

std::vector<int> percentages(const BinCounts& counts) {
  std::vector<int> descriptor(kBins, 0);
  // Without this, 0/0 would give a NaN, whose cast to int is undefined.
  if (counts.pixels == 0) return descriptor;
  // Divide first, then scale: the product of the rounded quotient lies
  // just below some whole percentages (29/100 * 100 is 28.999...), and
  // the descriptors must truncate exactly so.
  const double total = static_cast<double>(counts.pixels);
  for (int k = 0; k < kBins; ++k)
    descriptor[k] = static_cast<int>(static_cast<double>(counts.bins[k]) / total * 100.0);
  return descriptor;
}

void BinCounter::addRow(const unsigned char* pixels, int n) {
  // Must precede the increments: it may flush, which zeroes the histograms. The counts pointer
  // stays good because counts_ is a fixed array.
  reserve(n);
  uint32_t* const counts = counts_.data();
  int j = 0;
#if CV_SIMD128
  for (; j + 16 <= n; j += 16) {
    cv::v_uint8x16 b, g, r;
    cv::v_load_deinterleave(pixels + 3 * j, b, g, r);
    countBlock(b, g, r, counts);
  }
#endif
  // The last n % 16 pixels: of 20, the final 4.
  for (; j < n; ++j) ++counts[binOfBgr(pixels + 3 * j)];
}

void BinCounter::addVisibleRow(const unsigned char* pixels, int n) {
  reserve(n);
  uint32_t* const counts = counts_.data();
  int j = 0;
#if CV_SIMD128
  for (; j + 16 <= n; j += 16) {
    cv::v_uint8x16 b, g, r, a;
    cv::v_load_deinterleave(pixels + 4 * j, b, g, r, a);
    // The top bit of every byte of a: alpha >= 128.
    if (cv::v_check_all(a)) {
      countBlock(b, g, r, counts);
      continue;
    }
    if (!cv::v_check_any(a)) {
      hidden_ += 16;
      continue;
    }
    alignas(16) uint16_t block[16];
    alignas(16) unsigned char alpha[16];
    storeBins(b, g, r, block);
    cv::v_store_aligned(alpha, a);
    for (int k = 0; k < 16; ++k) {
      if (alpha[k] & 0x80) {
        ++counts[block[k]];
      } else {
        ++hidden_;
      }
    }
  }
#endif
  for (; j < n; ++j) {
    const unsigned char* pixel = pixels + 4 * j;
    if (pixel[3] & 0x80) {
      ++counts[binOfBgr(pixel)];
    } else {
      ++hidden_;
    }
  }
}

void BinCounter::addImage(const cv::Mat& image) {
  HUELOOM_CHECK(image.type() == CV_8UC3 || image.type() == CV_8UC4);
  // Rows are fetched one by one because a cv::Mat may have padding between them.
  for (int i = 0; i < image.rows; ++i) {
    if (image.channels() == 4) {
      addVisibleRow(image.ptr<unsigned char>(i), image.cols);
    } else {
      addRow(image.ptr<unsigned char>(i), image.cols);
    }
  }
}

void BinCounter::takeInto(BinCounts* counts) {
  flush();
  *counts = totals_;
  totals_ = BinCounts();
}

void BinCounter::reserve(int n) {
  // Even if every pending pixel fell into one counter, it could not pass UINT32_MAX. The sum is
  // taken in 64 bits, and an int n always fits after a flush.
  if (pending_ + static_cast<uint64_t>(n) > kMaxPending) flush();
  pending_ += static_cast<uint64_t>(n);
}

void BinCounter::flush() {
  for (int k = 0; k < kBins; ++k) {
    uint64_t c = 0;
    for (int h = 0; h < kCounters; h += kBins) c += counts_[h + k];
    totals_.bins[k] += c;
    totals_.pixels += c;
  }
  totals_.hidden += hidden_;
  // Zeroing makes a repeated flush add nothing twice.
  counts_.fill(0);
  pending_ = 0;
  hidden_ = 0;
}

}  // namespace Hueloom
