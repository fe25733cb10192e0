// The counting loop every decoder feeds, held to the plainest loop over
// the same pixels: 16 pixels at a time, the shortcut for a block of one
// bin, and the visible/hidden split of BGRA must change no count.
#include "decode/bin_counter.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/colour_bins.h"

namespace {

using Hueloom::BinCounter;
using Hueloom::BinCounts;

// Counts rows of channels (3: BGR, 4: BGRA) pixel by pixel.
BinCounts reference(const std::vector<std::vector<unsigned char>>& rows, int channels) {
  BinCounts counts;
  for (const auto& row : rows)
    for (std::size_t at = 0; at < row.size(); at += static_cast<std::size_t>(channels)) {
      if (channels == 4 && row[at + 3] < 128) {
        ++counts.hidden;
        continue;
      }
      ++counts.bins[Hueloom::binOfChannels(row[at + 2], row[at + 1], row[at])];
      ++counts.pixels;
    }
  return counts;
}

// How a row's pixels are made.
enum class Fill {
  kRandom,       // every byte at random
  kOneBin,       // one colour: the whole-block shortcut
  kOneOddPixel,  // one colour but for one pixel, anywhere in its block
  kFewLevels,    // channels in two neighbouring bins, alpha about 128
  kOpaque,       // random colours, alpha 128 and up
  kTransparent,  // random colours, alpha below 128
};

std::vector<unsigned char> makeRow(int n, int channels, Fill fill, std::mt19937* random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> row(static_cast<std::size_t>(n * channels));
  for (auto& b : row) b = static_cast<unsigned char>(byte(*random));
  const int odd = n > 0 ? std::uniform_int_distribution<int>(0, n - 1)(*random) : 0;
  for (int j = 0; j < n; ++j) {
    unsigned char* pixel = row.data() + j * channels;
    if (fill == Fill::kOneBin || (fill == Fill::kOneOddPixel && j != odd)) {
      pixel[0] = 10;
      pixel[1] = 200;
      pixel[2] = 100;
      if (channels == 4) pixel[3] = 255;
    } else if (fill == Fill::kFewLevels) {
      // 31 and 32 lie in levels 0 and 1; 127 and 128 on the two sides of half.
      for (int c = 0; c < 3; ++c) pixel[c] = pixel[c] & 1 ? 31 : 32;
      if (channels == 4) pixel[3] = pixel[3] & 1 ? 127 : 128;
    } else if (fill == Fill::kOpaque && channels == 4) {
      pixel[3] |= 0x80;
    } else if (fill == Fill::kTransparent && channels == 4) {
      pixel[3] &= 0x7f;
    }
  }
  return row;
}

TEST(BinCounter, CountsAsThePlainLoopDoes) {
  const int widths[] = {0, 1, 15, 16, 17, 31, 32, 33, 100, 1000};
  const struct {
    const char* name;
    Fill fill;
  } fills[] = {
      {"random", Fill::kRandom},
      {"one bin", Fill::kOneBin},
      {"one odd pixel", Fill::kOneOddPixel},
      {"few levels", Fill::kFewLevels},
      {"opaque", Fill::kOpaque},
      {"transparent", Fill::kTransparent},
  };
  std::mt19937 random(20240611);
  for (const int channels : {3, 4}) {
    for (const auto& f : fills) {
      for (const int width : widths) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + f.name + ", width " +
                     std::to_string(width));
        // A few rows into one counter, so that the rows add up.
        std::vector<std::vector<unsigned char>> rows;
        for (int r = 0; r < 5; ++r) rows.push_back(makeRow(width, channels, f.fill, &random));
        BinCounter counter;
        for (const auto& row : rows) {
          if (channels == 4) {
            counter.addVisibleRow(row.data(), width);
          } else {
            counter.addRow(row.data(), width);
          }
        }
        BinCounts counts;
        counter.takeInto(&counts);
        const BinCounts expected = reference(rows, channels);
        EXPECT_EQ(counts.pixels, expected.pixels);
        EXPECT_EQ(counts.hidden, expected.hidden);
        for (int b = 0; b < Hueloom::kBins; ++b)
          ASSERT_EQ(counts.bins[b], expected.bins[b]) << "bin " << b;
        // What was taken is gone from the counter.
        counter.takeInto(&counts);
        EXPECT_EQ(counts.pixels + counts.hidden, 0u);
      }
    }
  }
}

TEST(BinCounter, AnImageCountsAsItsRows) {
  std::mt19937 random(7);
  for (const int channels : {3, 4}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    std::vector<std::vector<unsigned char>> rows;
    cv::Mat image(9, 37, channels == 4 ? CV_8UC4 : CV_8UC3);
    for (int i = 0; i < image.rows; ++i) {
      rows.push_back(makeRow(image.cols, channels, Fill::kRandom, &random));
      std::copy(rows.back().begin(), rows.back().end(), image.ptr<unsigned char>(i));
    }
    // A view into a wider picture: its rows are not contiguous.
    cv::Mat wide(image.rows, image.cols + 5, image.type(), cv::Scalar::all(0));
    image.copyTo(wide(cv::Rect(2, 0, image.cols, image.rows)));
    BinCounter counter;
    counter.addImage(wide(cv::Rect(2, 0, image.cols, image.rows)));
    BinCounts counts;
    counter.takeInto(&counts);
    const BinCounts expected = reference(rows, channels);
    EXPECT_EQ(counts.bins, expected.bins);
    EXPECT_EQ(counts.pixels, expected.pixels);
    EXPECT_EQ(counts.hidden, expected.hidden);
  }
}

}  // namespace
