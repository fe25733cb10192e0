// The solid-background rule of decode/background.h, case by case on small
// drawn images fed to the finder row by row, each constant at its edge;
// then the rule through the decoders (PNG, interlaced PNG, JPEG, cv::imread)
// and through the descriptor pool.
#include "decode/background.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/cielab.h"
#include "common/colour_bins.h"
#include "decode/describe.h"
#include "decode/descriptor_pool.h"
#include "test_support.h"

namespace {

using Hueloom::Background;
using Hueloom::BackgroundFinder;
using Hueloom::BinCounter;
using Hueloom::BinCounts;
using testing_support::TempDir;

// A drawing: one character a pixel, rows of equal length; each character
// a colour 0xAARRGGBB of the legend (alpha 0 is clear).
struct Drawing {
  // Row 0 sets the width for find(), so a drawing needs at least one row.
  std::vector<std::string> rows;
  // Must hold each character used in rows: the lookups use at(), which throws std::out_of_range
  // for a missing one.
  std::map<char, unsigned> legend;
};

const std::map<char, unsigned> kLegend = {
    {'W', 0xffffffff}, {'R', 0xffe02020}, {'B', 0xff2040c0},
    {'K', 0xff000000}, {'.', 0x00000000}, {'w', 0xfffdfefd},  // a white of JPEG's rounding
};

// The drawing's pixels as BGRA (alpha) or BGR rows.
std::vector<std::vector<unsigned char>> rowsOf(const Drawing& d, bool alpha) {
  // Bytes go out blue, green, red and then alpha, OpenCV's channel order, with no padding, so a
  // row is 3 or 4 bytes a pixel times its width.
  std::vector<std::vector<unsigned char>> rows;
  for (const std::string& text : d.rows) {
    std::vector<unsigned char> row;
    for (char c : text) {
      const unsigned argb = d.legend.at(c);
      row.push_back(static_cast<unsigned char>(argb & 0xff));
      row.push_back(static_cast<unsigned char>(argb >> 8 & 0xff));
      row.push_back(static_cast<unsigned char>(argb >> 16 & 0xff));
      if (alpha) row.push_back(static_cast<unsigned char>(argb >> 24));
    }
    rows.push_back(row);
  }
  return rows;
}

// What find() reports: counts are those left after the background went, so seen - counts.pixels is
// the number of pixels left out.
struct Found {
  BinCounts counts;
  Background background;
  std::uint64_t seen = 0;  // visible pixels before the background went
};

// Runs a drawing through the counter and the finder side by side, as one pass over the rows, then
// lets the finder take the background's pixels out of the counts.
Found find(const Drawing& d) {
  bool alpha = false;
  // One pixel that is not fully opaque puts the whole drawing on the four-byte path; rowsOf, the
  // counter and the finder must all be given the same choice, or they would step through the rows
  // at different strides.
  for (const std::string& text : d.rows)
    for (char c : text) alpha = alpha || (d.legend.at(c) >> 24) != 0xff;
  const auto rows = rowsOf(d, alpha);
  BinCounter counter;
  BackgroundFinder finder;
  const int width = static_cast<int>(d.rows.front().size());
  finder.begin(width, static_cast<int>(rows.size()));
  for (const auto& row : rows) {
    if (alpha) {
      counter.addVisibleRow(row.data(), width);
    } else {
      counter.addRow(row.data(), width);
    }
    // Once the finder stops looking it gets no more rows, but the counter above still needs each
    // of them.
    if (finder.looking()) finder.addRow(row.data(), alpha);
  }
  Found f;
  counter.takeInto(&f.counts);
  // Read before leaveOut, which lowers counts.pixels in place.
  f.seen = f.counts.pixels;
  finder.leaveOut(&f.counts, &f.background);
  return f;
}

// Takes 0xAARRGGBB and ignores the alpha; binOfChannels wants red, green, blue, the reverse of the
// byte order in the rows.
int binOf(unsigned argb) {
  return Hueloom::binOfChannels(argb >> 16 & 0xff, argb >> 8 & 0xff, argb & 0xff);
}

// A w x h drawing of fill with the cells given drawn over it.
Drawing filled(int w, int h, char fill, const std::vector<std::pair<int, int>>& cells = {},
               char ink = 'R') {
  // Cells are (column, row) pairs from the top left corner and must lie inside w x h, since they
  // are written unchecked.
  Drawing d{std::vector<std::string>(static_cast<std::size_t>(h), std::string(w, fill)), kLegend};
  for (const auto& [x, y] : cells) d.rows[static_cast<std::size_t>(y)][x] = ink;
  return d;
}

// Runs each drawing through find() and checks the colour, the number of pixels left out and the
// share. The expected counts are the drawing's size less what stays: the red square's page is 6 x
// 4 = 24 pixels less 6 red, so 18.
TEST(BackgroundRule, TableOfDrawings) {
  struct Case {
    const char* name;
    Drawing drawing;
    int rgb;            // the background found, -1 for none
    std::uint64_t out;  // the pixels left out
  };
  // The border of a 10 x 10 image has 36 pixels; 90% of it is 32.4, so 3
  // may miss and 4 may not (and a few pixels inside keep more than 2%).
  std::vector<std::pair<int, int>> threeOnTheBorder = {{0, 0}, {5, 0}, {9, 9},
                                                       {4, 4}, {5, 4}, {4, 5}};
  // The added cell {0, 4} is on the left edge: 32 of 36 is 88.9%, under the 90% wanted, where 33
  // of 36 is 91.7%. The three cells inside are the same in both lists.
  std::vector<std::pair<int, int>> fourOnTheBorder = {{0, 0}, {5, 0}, {9, 9}, {0, 4},
                                                      {4, 4}, {5, 4}, {4, 5}};
  // A 100 x 100 page: 199 pixels of ink leave 1.99% when the page goes,
  // 200 pixels 2%.
  std::vector<std::pair<int, int>> ink199, ink200;
  // The ink fills a block 25 wide and 8 high from (10, 10) to (34, 17), well clear of the border.
  // Only k = 199 goes to ink200 here; the next line adds the other 199.
  for (int k = 0; k < 200; ++k) (k < 199 ? ink199 : ink200).push_back({10 + k % 25, 10 + k / 25});
  ink200.insert(ink200.end(), ink199.begin(), ink199.end());
  const std::vector<Case> cases = {
      {"a red square on a white page",
       {{"WWWWWW", "WRRRWW", "WRRRWW", "WWWWWW"}, kLegend},
       0xffffff,
       18},
      {"a plain swatch stays itself", filled(8, 5, 'W'), -1, 0},
      {"one pixel stays itself", filled(1, 1, 'B'), -1, 0},
      {"a one-pixel row of one colour", filled(7, 1, 'B'), -1, 0},
      {"a one-pixel column with ink",
       {{"W", "W", "W", "W", "W", "R", "W", "W", "W", "W", "W", "W"}, kLegend},
       0xffffff,
       11},
      {"a border half one colour", {{"WWWRRR", "WWRRRR", "WWRRRR", "WWWRRR"}, kLegend}, -1, 0},
      {"three of 36 border pixels miss", filled(10, 10, 'W', threeOnTheBorder), 0xffffff, 94},
      {"four of 36 border pixels miss", filled(10, 10, 'W', fourOnTheBorder), -1, 0},
      {"ink of 1.99% stays on its page", filled(100, 100, 'W', ink199), -1, 0},
      {"ink of 2% leaves its page", filled(100, 100, 'W', ink200), 0xffffff, 9800},
      {"a hole in the subject stays",
       {{"WWWWWWW", "WRRRRRW", "WRWWWRW", "WRRRRRW", "WWWWWWW"}, kLegend},
       0xffffff,
       20},
      {"a diagonal outline is closed (4-connected)",
       {{"WWWWWWW", "WWWRWWW", "WWRWRWW", "WRWWWRW", "WWRWRWW", "WWWRWWW", "WWWWWWW"}, kLegend},
       0xffffff,
       36},
      {"a pocket reached from below joins the border",
       {{"WWWWWWW", "WRRRRRW", "WRWWWRW", "WRWRWRW", "WRWRRRW", "WWWWWWW"}, kLegend},
       0xffffff,
       28},
      {"two parts of the page split by the subject",
       {{"WWWWRWWWWW", "WWWWRWWWWW", "WWWWRWWWWW", "WWWWRWWWWW"}, kLegend},
       0xffffff,
       36},
      {"JPEG's rounding is the page's colour, its mean the page's",
       {{"WwWwWw", "wRRRWw", "WRRRwW", "wWwWwW"}, kLegend},
       0xfefffe,
       18},
      {"a black page", {{"KKKKK", "KBBBK", "KKKKK"}, kLegend}, 0x000000, 12},
      {"a first row that is not the page",
       {{"RRRRRR", "WWWWWW", "WBBBBW", "WWWWWW"}, kLegend},
       -1,
       0},
      {"a clear border is no page",
       {{"......", ".WWWW.", ".WRRW.", ".WWWW.", "......"}, kLegend},
       -1,
       0},
      {"a page around nothing visible stays",
       {{"WWWWW", "W...W", "W...W", "WWWWW"}, kLegend},
       -1,
       0},
      {"a page around one colour goes",
       {{"WWWWW", "WBBBW", "WBBBW", "WWWWW"}, kLegend},
       0xffffff,
       14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found f = find(c.drawing);
    EXPECT_EQ(f.background.rgb, c.rgb);
    // Holds for the cases without a background too, where nothing may be missing from the counts.
    EXPECT_EQ(f.seen - f.counts.pixels, c.out);
    if (c.rgb >= 0) {
      // The share is in hundredths of a percent of the visible pixels, rounded to nearest by
      // adding half the divisor: 11 of 12 gives (110000 + 6) / 12 = 9167, where plain division
      // would give 9166.
      const std::uint64_t share = (c.out * 10000 + f.seen / 2) / f.seen;
      EXPECT_EQ(f.background.share, static_cast<int>(share));
    } else {
      EXPECT_EQ(f.background.share, 0);
    }
  }
}

// What is left out is taken from the bins the page's pixels were counted
// in, and only from those.
TEST(BackgroundRule, LeavesOutThePagesBinsOnly) {
  // Of the 32 pixels 6 are R and 3 are B, so 23 go. The first row is half W and half w: blue and
  // red average (255 + 253) / 2 = 254, green 254.5, which rounds up to 255, hence 0xfefffe.
  const Drawing d{{"WwWwWwWw", "wWRRRRBw", "WwRRBBwW", "wWwWwWwW"}, kLegend};
  const Found f = find(d);
  ASSERT_EQ(f.background.rgb, 0xfefffe);
  BinCounts want;
  // Assigned, not added, so this relies on R and B falling in different bins.
  want.bins[binOf(kLegend.at('R'))] = 6;
  want.bins[binOf(kLegend.at('B'))] = 3;
  want.pixels = 9;
  EXPECT_EQ(f.counts.pixels, want.pixels);
  // Comparing bin by bin catches a count taken from the wrong bin, which the total alone would not
  // show.
  for (int b = 0; b < Hueloom::kBins; ++b) EXPECT_EQ(f.counts.bins[b], want.bins[b]) << "bin " << b;
}

// The edges of the colour rule: the lightest grey that differs from white
// by more than kBackgroundDifference is ink, the next one page; and one
// channel 16 levels from the page is ink though its difference is small.
TEST(BackgroundRule, TheColourDifferenceAndTheChannelBoxAtTheirEdges) {
  const Hueloom::Coordinates white = Hueloom::cieLabOf(0xffffff);
  // Walks down the greys from white and stops at the first one beyond the limit, so ink + 1 is the
  // last grey within it. Multiplying by 0x010101 puts the level in all three channels.
  int ink = 255;
  while (Hueloom::ciede2000(white, Hueloom::cieLabOf(ink * 0x010101)) <=
         Hueloom::kBackgroundDifference)
    --ink;
  // Also keeps the later grey + 0x010101 from carrying out of a channel into the next one.
  ASSERT_LT(ink, 250);
  // Draws three pixels of the given colour and one red inside a border of 14 white ones. If the
  // colour is page, 17 of 18 go; if it is ink, 14 go. The red pixel is needed: without it a
  // page-coloured middle would leave nothing visible, and then the page is kept.
  const auto page = [](unsigned argb) {
    std::map<char, unsigned> legend = kLegend;
    legend['g'] = argb;
    return find({{"WWWWWW", "WgggRW", "WWWWWW"}, legend});
  };
  const unsigned grey = 0xff000000u | static_cast<unsigned>(ink) * 0x010101u;
  EXPECT_EQ(page(grey).seen - page(grey).counts.pixels, 14u) << "grey " << ink << " is ink";
  EXPECT_EQ(page(grey + 0x010101).seen - page(grey + 0x010101).counts.pixels, 17u)
      << "grey " << ink + 1 << " is page";

  // In a saturated blue CIEDE2000 lets red wander far: there the box binds.
  const int blue = 0x0000d5;
  const Hueloom::Coordinates bluePage = Hueloom::cieLabOf(blue);
  // Checks that both reds pass the colour difference, so that only the channel box can tell them
  // apart in the two drawings below.
  for (int level : {Hueloom::kBackgroundLevels, Hueloom::kBackgroundLevels + 1})
    ASSERT_LE(Hueloom::ciede2000(bluePage, Hueloom::cieLabOf(blue | level << 16)),
              Hueloom::kBackgroundDifference)
        << "red " << level << " on the blue page";
  std::map<char, unsigned> legend = kLegend;
  legend['P'] = 0xff000000u | blue;
  // The shift binds tighter than the or, so the level lands in the red byte; '1' sits on the box's
  // edge and '2' one level past it.
  legend['1'] = 0xff000000u | blue | Hueloom::kBackgroundLevels << 16;
  legend['2'] = 0xff000000u | blue | (Hueloom::kBackgroundLevels + 1) << 16;
  const Found within = find({{"PPPPPP", "P111RP", "PPPPPP"}, legend});
  EXPECT_EQ(within.seen - within.counts.pixels, 17u) << "15 levels of red are the page's";
  const Found beyond = find({{"PPPPPP", "P222RP", "PPPPPP"}, legend});
  EXPECT_EQ(beyond.seen - beyond.counts.pixels, 14u) << "16 levels of red are not";
}

// The rule read plainly, on a whole image: the border's share, then a
// flood from the border's pixels of C. The finder, streaming two rows of
// runs and sixteen pixels at a time, must leave out the very same pixels.
struct Plain {
  // The defaults mean no background. The bins then stay zero as well and say nothing about the
  // image, so they are worth comparing only when rgb is not -1.
  int rgb = -1;
  std::uint64_t out = 0;
  std::vector<std::uint64_t> bins = std::vector<std::uint64_t>(Hueloom::kBins, 0);  // what stays
};

// Takes BGRA rows and works in whole-image passes: pick the colour C from the first row, mark the
// pixels that match it, measure the border, flood inwards, then check that enough is left. Each
// test that fails returns the empty Plain.
Plain plainRule(const std::vector<std::vector<unsigned char>>& rows, int width) {
  const int height = static_cast<int>(rows.size());
  const auto at = [&](int x, int y) { return rows[y].data() + 4 * x; };
  std::map<int, std::vector<int>> cells;  // cell -> xs
  // Visible first-row pixels are grouped by the top four bits of each channel, so near colours
  // share a cell: 0xffffff and 0xfdfefd both go to 0xfff.
  for (int x = 0; x < width; ++x)
    if (at(x, 0)[3] >= 128)
      cells[(at(x, 0)[2] >> 4) << 8 | (at(x, 0)[1] >> 4) << 4 | at(x, 0)[0] >> 4].push_back(x);
  if (cells.empty()) return {};
  // max_element returns the first of equals and the map is ordered by key, so a tie goes to the
  // smallest cell. The finder has to settle ties the same way to agree.
  const auto most = std::max_element(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return a.second.size() < b.second.size();
  });
  int c[3];
  // Averages the cell's pixels channel by channel in the order blue, green, red, rounding halves
  // up.
  for (int k = 0; k < 3; ++k) {
    unsigned sum = 0;
    for (int x : most->second) sum += at(x, 0)[k];
    const unsigned n = static_cast<unsigned>(most->second.size());
    c[k] = static_cast<int>((sum + n / 2) / n);
  }
  const Hueloom::Coordinates lab = Hueloom::cieLabOf(c[2] << 16 | c[1] << 8 | c[0]);
  std::vector<std::vector<char>> of(height, std::vector<char>(width, 0));
  std::uint64_t seen = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = at(x, y);
      // A clear pixel stays unmarked in of, so it counts against the border's share and stops the
      // flood, whatever its colour bytes hold.
      if (p[3] < 128) continue;
      ++seen;
      bool inBox = true;
      for (int k = 0; k < 3; ++k)
        inBox = inBox && std::abs(p[k] - c[k]) <= Hueloom::kBackgroundLevels;
      of[y][x] =
          inBox && Hueloom::ciede2000(lab, Hueloom::cieLabOf(p[2] << 16 | p[1] << 8 | p[0])) <=
                       Hueloom::kBackgroundDifference;
    }
  std::uint64_t border = 0, covered = 0;
  std::deque<std::pair<int, int>> flood;
  std::vector<std::vector<char>> out(height, std::vector<char>(width, 0));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // One condition over the whole image visits a corner once, and also copes with images one
      // pixel wide or high: 10 x 10 gives 36 border pixels, 7 x 1 gives 7.
      if (!(y == 0 || y == height - 1 || x == 0 || x == width - 1)) continue;
      ++border;
      if (!of[y][x]) continue;
      ++covered;
      // Border pixels are marked as they are queued, so the flood cannot count them again.
      out[y][x] = 1;
      flood.emplace_back(x, y);
    }
  // In whole numbers, to have no rounding at the edge: 33 of 36 gives 3300 against 3240 and
  // passes, 32 gives 3200 and fails.
  if (covered * 100 < border * Hueloom::kBorderPercent) return {};
  std::uint64_t removed = flood.size();
  while (!flood.empty()) {
    const auto [x, y] = flood.front();
    flood.pop_front();
    const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& s : steps) {
      const int nx = x + s[0], ny = y + s[1];
      // The bounds must be tested before of and out are indexed. The test of out keeps a pixel
      // from being queued twice, which is what ends the loop and keeps removed exact.
      if (nx < 0 || ny < 0 || nx >= width || ny >= height || !of[ny][nx] || out[ny][nx]) continue;
      out[ny][nx] = 1;
      ++removed;
      flood.emplace_back(nx, ny);
    }
  }
  // With 10,000 pixels seen, 199 left give 19,900 against 20,000 and the page stays; 200 left let
  // it go. An image that is all page leaves 0 and ends here too.
  if ((seen - removed) * 100 < seen * Hueloom::kLeastKeptPercent) return {};
  Plain plain;
  plain.rgb = c[2] << 16 | c[1] << 8 | c[0];
  plain.out = removed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (at(x, y)[3] >= 128 && !out[y][x])
        ++plain.bins[Hueloom::binOfChannels(at(x, y)[2], at(x, y)[1], at(x, y)[0])];
  return plain;
}

// Compares the finder with plainRule on 400 random images from a fixed seed: a noisy page colour,
// scattered ink, some clear pixels and blobs. Sizes run from 1 x 1 to 70 x 30, to take in single
// rows and columns and widths that are no multiple of sixteen.
TEST(BackgroundRule, LeavesOutWhatAPlainFloodFromTheBorderDoes) {
  std::mt19937 random(29);
  int found = 0;
  for (int image = 0; image < 400; ++image) {
    const int width = std::uniform_int_distribution<int>(1, 70)(random);
    const int height = std::uniform_int_distribution<int>(1, 30)(random);
    const int page = std::uniform_int_distribution<int>(0, 0xffffff)(random);
    const int noise = std::uniform_int_distribution<int>(0, 3)(random);
    const double ink = std::uniform_real_distribution<double>(0, 0.05)(random);
    // Every fourth image has about 4% clear pixels; the others have none.
    const double clear = image % 4 == 0 ? 0.04 : 0;
    std::vector<std::vector<unsigned char>> rows(height, std::vector<unsigned char>(4 * width));
    for (auto& row : rows)
      for (int x = 0; x < width; ++x) {
        unsigned char* p = row.data() + 4 * x;
        // One roll decides both: below ink the pixel is a random colour, above 1 - clear it is
        // transparent. As ink is at most 0.05, no pixel is both.
        const double roll = std::uniform_real_distribution<double>(0, 1)(random);
        for (int k = 0; k < 3; ++k) {
          // Byte k of page goes to channel k, so its lowest byte is the blue.
          const int base = page >> (8 * k) & 0xff;
          const int v = roll < ink
                            ? std::uniform_int_distribution<int>(0, 255)(random)
                            : base + std::uniform_int_distribution<int>(-noise, noise)(random);
          // Noise can step outside a byte, as 254 + 3 = 257, and without the clamp the cast would
          // wrap that to 1.
          p[k] = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
        p[3] = roll > 1 - clear ? 0 : 255;
      }
    // Blobs of ink, so that the page has shapes and holes.
    for (int blob = 0; blob < 3; ++blob) {
      const int bx = std::uniform_int_distribution<int>(0, width - 1)(random);
      const int by = std::uniform_int_distribution<int>(0, height - 1)(random);
      const int radius = std::uniform_int_distribution<int>(0, 8)(random);
      // Draws a disc cut off at the image's edges. Flipping red's top bit moves it 128 levels, far
      // outside the channel box. Pixels where x + y is a multiple of 7 are left alone: diagonal
      // lines of page whose pixels touch only at corners, which a 4-connected flood cannot follow.
      for (int y = std::max(0, by - radius); y < std::min(height, by + radius + 1); ++y)
        for (int x = std::max(0, bx - radius); x < std::min(width, bx + radius + 1); ++x)
          if ((x - bx) * (x - bx) + (y - by) * (y - by) <= radius * radius && (x + y) % 7 != 0)
            rows[y][4 * x + 2] = static_cast<unsigned char>(rows[y][4 * x + 2] ^ 0x80);
    }
    BinCounter counter;
    BackgroundFinder finder;
    finder.begin(width, height);
    for (const auto& row : rows) {
      counter.addVisibleRow(row.data(), width);
      if (finder.looking()) finder.addRow(row.data(), true);
    }
    BinCounts counts;
    counter.takeInto(&counts);
    // Kept before leaveOut changes the counts.
    const std::uint64_t seen = counts.pixels;
    Background background;
    finder.leaveOut(&counts, &background);
    const Plain want = plainRule(rows, width);
    SCOPED_TRACE("image " + std::to_string(image) + ", " + std::to_string(width) + " x " +
                 std::to_string(height));
    EXPECT_EQ(background.rgb, want.rgb);
    EXPECT_EQ(seen - counts.pixels, want.out);
    // plainRule fills its bins only when it finds a background.
    if (want.rgb >= 0) {
      for (int b = 0; b < Hueloom::kBins; ++b)
        ASSERT_EQ(counts.bins[b], want.bins[b]) << "bin " << b;
    }
    found += background.found();
  }
  // Between 41 and 299 of the 400 images must have a background, or a change to the generator
  // could leave one outcome nearly untested.
  EXPECT_GT(found, 40) << "the images test the rule's both sides";
  EXPECT_LT(found, 300);
}

// Photographs whose border is sky, foliage or a gradient keep every pixel,
// as JPEG and as PNG: their descriptor is the seen pixels' exactly. A
// photograph in a plain frame loses the frame.
TEST(BackgroundRule, PhotosWithoutASolidBorderKeepEveryPixel) {
  // Makes OpenCV run its own functions sequentially; the setting is global to the process and
  // outlasts this test.
  cv::setNumThreads(0);
  std::mt19937 random(7);
  std::normal_distribution<double> grain(0, 3);
  // Adds separate grain to each channel; saturate_cast rounds and clamps to 0..255.
  const auto shade = [&](double b, double g, double r) {
    return cv::Vec3b(cv::saturate_cast<uchar>(b + grain(random)),
                     cv::saturate_cast<uchar>(g + grain(random)),
                     cv::saturate_cast<uchar>(r + grain(random)));
  };
  const int w = 240, h = 160;
  std::map<std::string, cv::Mat> photos;
  cv::Mat sky(h, w, CV_8UC3);  // rows of one colour: the first row is nearly one colour
  // The top row is nearly one colour, but red climbs a level and blue falls half a level with each
  // row, so the sky's sides soon leave the colour found at the top.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      sky.at<cv::Vec3b>(y, x) =
          y < 110 ? shade(230 - y / 2.0, 160 + y / 2.0, 90 + y) : shade(40, 110 + (x % 7) * 4, 50);
  photos["a sky over a meadow"] = sky;
  cv::Mat foliage(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      foliage.at<cv::Vec3b>(y, x) =
          shade(30 + 20 * std::sin(x * 0.3), 120 + 40 * std::sin(y * 0.21 + x * 0.17), 40);
  photos["foliage"] = foliage;
  cv::Mat gradient(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      gradient.at<cv::Vec3b>(y, x) = shade(60 + x / 2.0, 80, 200 - x / 2.0);
  photos["a gradient"] = gradient;
  // The nearest miss of the four: the grey covers at most the top 240 pixels and 109 more down
  // each side, 458 of 796 on the border, or 58%.
  cv::Mat overcast = sky.clone();  // a flat grey sky down both sides, the ground below
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < w; ++x) overcast.at<cv::Vec3b>(y, x) = shade(200, 200, 200);
  photos["an overcast sky over a meadow"] = overcast;

  TempDir dir;
  for (const auto& [name, photo] : photos) {
    for (const char* type : {".png", ".jpg"}) {
      SCOPED_TRACE(name + type);
      const std::string path = dir.file("photo") + type;
      cv::imwrite(path, photo, {cv::IMWRITE_JPEG_QUALITY, 90});
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      std::vector<int> seen, foreground;
      std::string note;
      Background background;
      // Both descriptors come from the same written file, so JPEG's losses affect them alike and
      // they can be compared exactly. The test does not rewind fd between the calls, so neither
      // may depend on the file offset.
      ASSERT_TRUE(Hueloom::describeSeenPixels(fd, &seen, &note));
      ASSERT_TRUE(Hueloom::describeSeenForeground(fd, &foreground, &note, &background));
      close(fd);
      EXPECT_FALSE(background.found());
      EXPECT_EQ(foreground, seen);
    }
  }
  // A margin of 10 on each side makes this 260 x 180.
  cv::Mat framed(h + 20, w + 20, CV_8UC3, cv::Scalar(250, 250, 250));
  // framed(...) is a view on framed's own pixels of the same size and type as foliage, so the copy
  // lands inside the frame.
  foliage.copyTo(framed(cv::Rect(10, 10, w, h)));
  // PNG is lossless, so the frame's colour can be expected exactly.
  const std::string path = dir.file("framed.png");
  cv::imwrite(path, framed);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<int> foreground;
  std::string note;
  Background background;
  ASSERT_TRUE(Hueloom::describeSeenForeground(fd, &foreground, &note, &background));
  close(fd);
  EXPECT_EQ(background.rgb, 0xfafafa);
  // Comes to 1795, or 17.95%; the 23400 is half the divisor, for rounding.
  EXPECT_EQ(background.share, (8400 * 10000 + 23400) / 46800);  // the frame: 8,400 of 46,800 pixels
}

}  // namespace
