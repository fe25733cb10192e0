// How a thumbnail composites and scales (decode/thumbnail.h), on pixels
// given directly, without a codec between.
#include "decode/thumbnail.h"

#include <gtest/gtest.h>

namespace {

using Hueloom::kCheckerDark;
using Hueloom::kCheckerLight;
using Hueloom::thumbnailPixels;

// OpenCV's own threads would outlive a resize in this process, whose
// other tests fork decoding workers and need it to have one thread.
class ThumbnailPixels : public testing::Test {
 protected:
  void SetUp() override { cv::setNumThreads(0); }
};

TEST_F(ThumbnailPixels, SizesByTheLongestSideEnlargingAtMostTwice) {
  const struct {
    int cols, rows, cols2, rows2;
  } cases[] = {
      {400, 300, 200, 150}, {300, 400, 150, 200}, {200, 200, 200, 200}, {150, 100, 200, 133},
      {100, 50, 200, 100},  {16, 16, 32, 32},     {1, 1, 2, 2},         {1000, 1, 200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    const cv::Mat small =
        thumbnailPixels(cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar::all(9)), 200);
    EXPECT_EQ(small.type(), CV_8UC3);
    EXPECT_EQ(small.cols, c.cols2);
    EXPECT_EQ(small.rows, c.rows2);
  }
}

// Enlarged exactly twice, each pixel becomes a square of four: an icon's
// edges stay sharp.
TEST_F(ThumbnailPixels, TwiceIsEachPixelRepeated) {
  cv::Mat icon(2, 2, CV_8UC3, cv::Scalar(0, 0, 0));
  icon.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 255, 255);
  const cv::Mat big = thumbnailPixels(icon, 200);
  ASSERT_EQ(big.size(), cv::Size(4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(big.at<cv::Vec3b>(y, x), icon.at<cv::Vec3b>(y / 2, x / 2)) << x << ", " << y;
}

// A clear pixel shows the checkerboard, a half-clear one half of it, and
// the colour stored under clear pixels never shows, even where averaging
// mixes them with visible ones at an edge.
TEST_F(ThumbnailPixels, ClearPixelsShowTheCheckerboardByTheirAlpha) {
  cv::Mat clear(16, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  clear.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 255, 128);  // half-clear red
  const cv::Mat shown = thumbnailPixels(clear, 16);
  ASSERT_EQ(shown.size(), clear.size());
  EXPECT_EQ(shown.at<cv::Vec3b>(0, 0),
            cv::Vec3b((kCheckerLight * 127 + 127) / 255, (kCheckerLight * 127 + 127) / 255,
                      (255 * 128 + 127) / 255 + (kCheckerLight * 127 + 127) / 255));
  EXPECT_EQ(shown.at<cv::Vec3b>(0, 5), cv::Vec3b::all(kCheckerLight));
  EXPECT_EQ(shown.at<cv::Vec3b>(0, 9), cv::Vec3b::all(kCheckerDark));
  EXPECT_EQ(shown.at<cv::Vec3b>(9, 9), cv::Vec3b::all(kCheckerLight));

  // Red columns 0 to 300, clear (black underneath) from 301: thumbnail
  // column 100 averages input columns 300 to 302, one red of three.
  cv::Mat edge(600, 600, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  edge(cv::Rect(0, 0, 301, 600)).setTo(cv::Scalar(0, 0, 255, 255));
  const cv::Mat small = thumbnailPixels(edge, 200);
  ASSERT_EQ(small.size(), cv::Size(200, 200));
  const cv::Vec3b mixed = small.at<cv::Vec3b>(4, 100);  // a light square
  const int behind = (kCheckerLight * 2 + 1) / 3;
  EXPECT_NEAR(mixed[2], 85 + behind, 2) << "the red weighs a third, black nothing";
  EXPECT_NEAR(mixed[1], behind, 2);
  EXPECT_NEAR(mixed[0], behind, 2);
}

}  // namespace
