/*
 * Tests how colours become descriptors of 512 percentages, one per colour bin, where a bin
 * combines three levels of 0 to 7 for red, green and blue. The first tests pin the mapping between
 * pixels, packed colours and bins in both directions. The later ones build on it: from a palette
 * to its descriptor, then from image files in a temporary directory through decoding and counting
 * to truncated percentages. The test on wide images takes its expected bins from getIndex itself,
 * so it relies on the mapping tests.
 */
#include "gendescriptor.h"

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/text.h"
#include "emd.h"
#include "test_support.h"

namespace {

using testing_support::pixelsImage;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

// Pixels are blue, green, red.
cv::Vec3b rgb(int r, int g, int b) {
  return cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
}

// Keeps just the bins that hold a value, so that an expectation lists a few bins and a failure
// does not print 512 numbers. The length of the descriptor is lost here and has to be checked
// separately.
std::map<int, int> nonZero(const std::vector<int>& descriptor) {
  std::map<int, int> bins;
  for (int b = 0; b < static_cast<int>(descriptor.size()); ++b)
    if (descriptor[b] != 0) bins[b] = descriptor[b];
  return bins;
}

// A level is the channel divided by 32, and the bin is red * 64 + green * 8 + blue. So 31 and 32
// fall on two sides of an edge: (32, 32, 32) gives 64 + 8 + 1 = 73, while (31, 31, 31) stays in 0.
// Likewise red 223 is still level 6.
TEST(GetIndex, PixelBins) {
  const struct {
    cv::Vec3b pixel;
    int bin;
  } cases[] = {
      {rgb(0, 0, 0), 0},         {rgb(31, 31, 31), 0},     {rgb(32, 32, 32), 73},
      {rgb(128, 128, 128), 292}, {rgb(0, 0, 255), 7},      {rgb(0, 255, 0), 56},
      {rgb(255, 0, 0), 448},     {rgb(255, 128, 0), 480},  {rgb(255, 255, 255), 511},
      {rgb(224, 224, 224), 511}, {rgb(223, 0, 0), 6 * 64},
  };
  for (const auto& c : cases) EXPECT_EQ(getIndex(c.pixel), c.bin) << c.pixel;
}

TEST(GetIndex, PackedColourPrintsLevelsAndAgreesWithPixels) {
  // Packed colours hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x2000ff has
  // levels 1 0 7, hence bin 64 + 7 = 71. The value -1 has every bit set and so reads as white.
  const struct {
    int rgb;
    std::string line;
    int bin;
  } cases[] = {
      {0xff8000, "rgb:7 4 0\n", 480}, {0x01ff0000, "rgb:7 0 0\n", 448},  // bits 24-31 are ignored
      {-1, "rgb:7 7 7\n", 511},       {0x000000, "rgb:0 0 0\n", 0},
      {0x101010, "rgb:0 0 0\n", 0},   {0x2000ff, "rgb:1 0 7\n", 71},
  };
  for (const auto& c : cases) {
    // GoogleTest holds one capture of standard output at a time, so each round must fetch its text
    // before the next begins.
    testing::internal::CaptureStdout();
    const int bin = getIndex(c.rgb);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.rgb;
    EXPECT_EQ(bin, c.bin) << c.rgb;
    EXPECT_EQ(getIndex(rgb((c.rgb >> 16) & 0xff, (c.rgb >> 8) & 0xff, c.rgb & 0xff)), bin) << c.rgb;
  }
}

// A centre is level * 32 + 16 in each channel. Bin 480 has levels 7 4 0, which gives 240, 144, 16,
// or 0xf09010 packed. The centres are red first, unlike the blue-first pixels that getIndex takes.
TEST(BinCentre, PackedCentreFallsInItsOwnBin) {
  for (int bin = 0; bin < kBins; ++bin) {
    const cv::Vec3b c = binCentre(bin);
    EXPECT_EQ(binCentreRgb(bin), (c[0] << 16) | (c[1] << 8) | c[2]) << bin;
    EXPECT_EQ(colourBin(binCentreRgb(bin)), bin) << bin;
  }
  EXPECT_EQ(binCentreRgb(0), 0x101010);
  EXPECT_EQ(binCentreRgb(480), 0xf09010);  // levels 7 4 0
}

// The solver's table: every EMD between descriptors is solved on it, so a
// point off by a channel would move every distance of both programs.
TEST(BinCentre, SolverPointsAreTheCentresRedFirst) {
  const feature_t* points = binCentrePoints();
  // Compares addresses, not contents: a second call must hand out the same table.
  ASSERT_EQ(points, binCentrePoints());  // one table
  for (int bin = 0; bin < kBins; ++bin) {
    const cv::Vec3b c = binCentre(bin);
    EXPECT_EQ(points[bin].X, c[0]) << bin;
    EXPECT_EQ(points[bin].Y, c[1]) << bin;
    EXPECT_EQ(points[bin].Z, c[2]) << bin;
  }
  EXPECT_EQ(points[480].X, 240);  // levels 7 4 0
  EXPECT_EQ(points[480].Y, 144);
  EXPECT_EQ(points[480].Z, 16);
}

// Of colours in one bin the greatest sets it, its percent and, asked for,
// its winner; bins no colour falls in win nothing.
TEST(PaletteDescriptor, GreatestColourOfABinWins) {
  // 0xe0, 0xf0 and 0xff all have blue level 7, so three entries compete for bin 7. Their percents
  // are not added: the bin gets the 70 of 0x0000ff, not 105.
  const std::map<int, int> palette{{0x0000e0, 30},
                                   {0x0000ff, 70},
                                   {0x0000f0, 5},    // bin 7: 0x0000ff
                                   {0xff0000, 0},    // bin 448, 0 percent
                                   {0x101010, 20}};  // bin 0
  // Starts with the wrong length and stale values, so the test fails unless the call replaces
  // both.
  std::vector<int> winners{1, 2, 3};
  const std::vector<int> descriptor = paletteDescriptor(palette, &winners);
  EXPECT_EQ(descriptor, paletteDescriptor(palette));
  EXPECT_EQ(nonZero(descriptor), (std::map<int, int>{{0, 20}, {7, 70}}));
  ASSERT_EQ(winners.size(), static_cast<std::size_t>(kBins));
  // No winner is -1 rather than 0, because 0 is a colour, black. Bin 448 shows why winners are
  // looked at separately: its colour has 0 percent, so the descriptor alone cannot tell it from a
  // bin without colours.
  std::map<int, int> won;
  for (int bin = 0; bin < kBins; ++bin)
    if (winners[bin] != -1) won[bin] = winners[bin];
  EXPECT_EQ(won, (std::map<int, int>{{0, 0x101010}, {7, 0x0000ff}, {448, 0xff0000}}));
}

TEST(Gendescriptor, TruncatedPercentagesOfDecodedImages) {
  TempDir dir;
  // One pixel of 128 is 0.78 percent, which truncates to 0, so the descriptor of a decoded image
  // can be all zeros. Pixel 75, for example, has levels 1 1 3 and falls in bin 64 + 8 + 3.
  cv::Mat spread(1, 128, CV_8UC3);
  for (int k = 0; k < 128; ++k)  // bins 0..127, one pixel each
    spread.at<cv::Vec3b>(0, k) = rgb(32 * (k / 64), 32 * (k / 8 % 8), 32 * (k % 8));
  // Values 0 to 252 in steps of 4 put 8 of the 64 pixels in each level: 12.5 percent, truncated to
  // 12. Grey decodes to three equal channels, so the bins are multiples of 73.
  cv::Mat grey(8, 8, CV_8UC1);
  for (int k = 0; k < 64; ++k) grey.at<uchar>(k / 8, k % 8) = static_cast<uchar>(k * 4);
  // The expected bin 7 at 100 percent means alpha is dropped, not blended: a fully transparent
  // pixel still counts with its colour.
  cv::Mat alpha(2, 2, CV_8UC4, cv::Scalar(255, 0, 0, 0));  // blue, transparent
  cv::Mat deep(1, 2, CV_16UC3);
  deep.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 0, 0x2000);  // red 32 after scaling
  deep.at<cv::Vec3w>(0, 1) = cv::Vec3w(0, 0, 0x1f00);  // red 31

  const struct {
    std::string name;
    cv::Mat image;
    std::map<int, int> bins;
  } cases[] = {
      {"one.png", pixelsImage(1, 1, {{rgb(255, 128, 0), 1}}), {{480, 100}}},
      {"flat.png", pixelsImage(3, 5, {{rgb(40, 40, 40), 15}}), {{73, 100}}},
      // 29 of 100 gives 28: (29 / 100.0) * 100.0 lies just below 29.
      {"split.png",
       pixelsImage(10, 10, {{rgb(255, 0, 0), 29}, {rgb(0, 0, 0), 71}}),
       {{448, 28}, {0, 71}}},
      {"fifty-seven.png",
       pixelsImage(10, 10, {{rgb(0, 0, 255), 57}, {rgb(0, 255, 0), 43}}),
       {{7, 56}, {56, 43}}},
      {"thirds.png",
       pixelsImage(1, 3, {{rgb(255, 0, 0), 1}, {rgb(0, 255, 0), 1}, {rgb(0, 0, 255), 1}}),
       {{448, 33}, {56, 33}, {7, 33}}},
      {"spread.png", spread, {}},  // 128 bins under 1 % each
      {"grey.png",
       grey,
       {{0, 12}, {73, 12}, {146, 12}, {219, 12}, {292, 12}, {365, 12}, {438, 12}, {511, 12}}},
      {"alpha.png", alpha, {{7, 100}}},
      {"deep.png", deep, {{64, 50}, {0, 50}}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    writeImage(path, c.image);
    // Starts as the opposite of the expected answer, so a call that leaves the flag alone fails.
    bool decoded = false;
    const std::vector<int> descriptor = gendescriptor(path, &decoded);
    EXPECT_TRUE(decoded) << c.name;
    ASSERT_EQ(descriptor.size(), 512u) << c.name;
    EXPECT_EQ(nonZero(descriptor), c.bins) << c.name;
  }
}

TEST(Gendescriptor, CountsEveryPixelOfWideImagesOnce) {
  // Rows of 100 pixels: blocks of one colour, blocks of mixed colours and a
  // tail, so that every way a pixel can be counted is taken; the expected
  // percentages come from counting pixel by pixel.
  TempDir dir;
  cv::Mat image(7, 100, CV_8UC3);
  std::vector<int> counts(512, 0);
  for (int i = 0; i < image.rows; ++i)
    for (int j = 0; j < image.cols; ++j) {
      // The left 48 columns have blue 10, level 0, and the others blue 48 or more, so the two
      // parts share no bin. Rows 0 and 1 both have green level 0 and fill bin 384 with 96 pixels:
      // 96 / 700 is 13.7 percent, expected as 13.
      const cv::Vec3b pixel =
          j < 48 ? rgb(200, 30 * i, 10) : rgb((j * 37) % 256, (i * j * 11) % 256, j % 256);
      image.at<cv::Vec3b>(i, j) = pixel;
      ++counts[getIndex(pixel)];
    }
  std::map<int, int> expected;
  for (int b = 0; b < 512; ++b) {
    // Divides before multiplying and then truncates, as in the 29 of 100 case above; another order
    // of operations can round to a different whole percent.
    const int percent = static_cast<int>(counts[b] / 700.0 * 100.0);
    if (percent != 0) expected[b] = percent;
  }
  writeImage(dir.file("wide.png"), image);
  EXPECT_EQ(nonZero(gendescriptor(dir.file("wide.png"))), expected);
}

TEST(Gendescriptor, UndecodableFilesGiveZerosAndNoMessage) {
  TempDir dir;
  writeFile(dir.file("text.png"), "this is no image\n");
  writeFile(dir.file("empty.jpg"), "");
  // A valid image whose name is a prefix of the last two names below. Trimming the blank, or
  // passing the name on as a C string that ends at the NUL, would open this file and decode it.
  writeImage(dir.file("whole.png"), pixelsImage(4, 4, {{rgb(1, 2, 3), 16}}));
  const std::string names[] = {
      dir.file("missing.png"),
      "",
      dir.path(),
      dir.file("text.png"),
      dir.file("empty.jpg"),
      dir.file("whole.png") + " ",                      // a trailing blank
      std::string(dir.file("whole.png") + '\0' + "x"),  // no name holds NUL
  };
  for (const std::string& name : names) {
    // Captures at the level of the process's standard error, so messages printed by the image
    // codecs themselves would also be caught.
    testing::internal::CaptureStderr();
    bool decoded = true;
    const std::vector<int> descriptor = gendescriptor(name, &decoded);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decoded) << Hueloom::quoted(name);
    EXPECT_EQ(descriptor, std::vector<int>(512, 0)) << Hueloom::quoted(name);
    EXPECT_EQ(err, "") << Hueloom::quoted(name);
  }
}

}  // namespace
