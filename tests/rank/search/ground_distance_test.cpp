// The colour science behind the ground distances against published
// figures, the tables, a palette's rest, and the EMD over them against
// OpenCV's cv::EMD on the same cost matrix.
#include "rank/search/ground_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "gendescriptor.h"
#include "utils.h"

namespace {

using Hueloom::ColourSpace;
using Hueloom::Coordinates;
using Hueloom::Distance;
using Hueloom::GroundDistance;
using Hueloom::QueryPoints;

TEST(ColourScience, CoordinatesOfKnownColours) {
  struct Case {
    ColourSpace space;
    int rgb;
    Coordinates want;
    double tolerance;
  } cases[] = {
      // CIELab of sRGB under D65: white, red, and a mid grey (L* of
      // 128/255 linearised, 0.2159: 53.585).
      {ColourSpace::kCieLab, 0xffffff, {100, 0, 0}, 1e-9},
      {ColourSpace::kCieLab, 0xff0000, {53.24, 80.09, 67.20}, 0.05},
      {ColourSpace::kCieLab, 0x808080, {53.585, 0, 0}, 1e-3},
      {ColourSpace::kCieLab, 0x000000, {0, 0, 0}, 1e-9},
      // OKLab (Ottosson's figures for white and red), times 100.
      {ColourSpace::kOklab, 0xffffff, {100, 0, 0}, 0.01},
      {ColourSpace::kOklab, 0xff0000, {62.7955, 22.4863, 12.5846}, 0.01},
  };
  for (const Case& c : cases) {
    const Coordinates got = Hueloom::coordinatesOf(c.space, c.rgb);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], c.want[k], c.tolerance)
          << Hueloom::colourSpaceName(c.space) << " " << std::hex << c.rgb << " coordinate " << k;
  }
  // CAM16-UCS: the adopted white has J = 100, so J' = 170 / 1.7 (its a'
  // and b' are not 0: adaptation is incomplete, D < 1, at L_A = 16).
  EXPECT_NEAR(Hueloom::coordinatesOf(ColourSpace::kCam16Ucs, 0xffffff)[0], 100, 1e-9);
  EXPECT_EQ(Hueloom::linearFromSrgb(0), 0.0);
  EXPECT_EQ(Hueloom::linearFromSrgb(255), 1.0);
  EXPECT_NEAR(Hueloom::linearFromSrgb(10), 10 / 255.0 / 12.92, 1e-15);  // below 0.04045
}

// Pairs of Sharma, Wu and Dalal's CIEDE2000 test data (2005).
TEST(ColourScience, Ciede2000MatchesThePublishedTestData) {
  struct Case {
    Coordinates a, b;
    double de;
  } cases[] = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, 0, 0}, {50, -1, 2}, 2.3669},
      {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
      {{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0000},
      {{50, 2.5, 0}, {50, 3.2972, 0}, 1.0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b));
    EXPECT_NEAR(Hueloom::colourDifference(ColourSpace::kCiede2000, c.a, c.b), c.de, 1e-4);
    EXPECT_NEAR(Hueloom::colourDifference(ColourSpace::kCiede2000, c.b, c.a), c.de, 1e-4);
  }
  // kL divides the lightness term alone: two greys differ by half as much.
  const Coordinates dark{40, 0, 0}, light{60, 0, 0};
  EXPECT_NEAR(Hueloom::colourDifference(ColourSpace::kCiede2000, dark, light, 2),
              Hueloom::colourDifference(ColourSpace::kCiede2000, dark, light) / 2, 1e-12);
}

TEST(GroundDistance, TablesOfBothDistances) {
  const GroundDistance& rgb = GroundDistance::of(Distance::kRgb);
  const GroundDistance& perceptual = GroundDistance::of(Distance::kPerceptual);
  for (int a = 0; a < kBins; a += 7) {
    for (int b = 0; b < kBins; ++b) {
      const cv::Vec3b x = binCentre(a), y = binCentre(b);
      // rgb: dist itself, float for float.
      ASSERT_EQ(rgb.between(a, b), dist(feature_t{x[0], x[1], x[2]}, feature_t{y[0], y[1], y[2]}));
      const float d = perceptual.between(a, b);
      ASSERT_GE(d, 0.0f);
      ASSERT_LE(d, 30.0f);
      ASSERT_EQ(d == 0.0f, a == b) << a << " " << b;
    }
  }
  EXPECT_EQ(perceptual.between(colourBin(0x000000), colourBin(0xffffff)), 30.0f);
  // The formula the docs give, for one pair: CIEDE2000, kL = 2, capped.
  const Coordinates green =
      Hueloom::coordinatesOf(ColourSpace::kCiede2000, binCentreRgb(colourBin(0x228b22)));
  const Coordinates teal =
      Hueloom::coordinatesOf(ColourSpace::kCiede2000, binCentreRgb(colourBin(0x29ab87)));
  EXPECT_EQ(perceptual.between(colourBin(0x228b22), colourBin(0x29ab87)),
            static_cast<float>(std::min(
                30.0, Hueloom::colourDifference(ColourSpace::kCiede2000, green, teal, 2))));
}

TEST(QueryPoints, APalettesRestUnderThePerceptualDistanceOnly) {
  const std::vector<int> halfBlue = paletteDescriptor({{0x0000ff, 50}});
  const int blue = colourBin(0x0000ff), grey = colourBin(0x808080);
  const QueryPoints rest(halfBlue, true, GroundDistance::of(Distance::kPerceptual));
  ASSERT_EQ(rest.size(), 2);
  ASSERT_TRUE(rest.hasRest());
  EXPECT_EQ(rest.bin(0), blue);
  EXPECT_EQ(rest.bin(1), Hueloom::kRestBin);
  // As far as a colour gets from blue itself, nothing from a far grey.
  EXPECT_EQ(rest.row(1)[blue], 30.0f);
  EXPECT_EQ(rest.row(1)[grey], 0.0f);
  // The rest weighs what the image has beyond the palette.
  EXPECT_EQ(rest.restWeight(100), 50.0f);
  EXPECT_EQ(rest.restWeight(97), 47.0f);
  EXPECT_EQ(rest.restWeight(40), 0.0f);
  EXPECT_EQ(rest.weightSum(97), 97.0);
  EXPECT_FALSE(rest.scaledTo(97));
  // A query without a rest, or whose rest cannot take the difference,
  // is scaled to the image's weight: every image takes all of it.
  EXPECT_TRUE(rest.scaledTo(40));
  EXPECT_EQ(rest.weightSum(40), 40.0);
  const QueryPoints whole(paletteDescriptor({{0x0000ff, 100}}), true,
                          GroundDistance::of(Distance::kPerceptual));
  EXPECT_TRUE(whole.scaledTo(97));
  EXPECT_FALSE(whole.scaledTo(100));
  EXPECT_EQ(whole.weightSum(97), 97.0);
  const QueryPoints rgb(paletteDescriptor({{0x0000ff, 100}}), true,
                        GroundDistance::of(Distance::kRgb));
  EXPECT_FALSE(rgb.scaledTo(97));
  EXPECT_EQ(rgb.weightSum(97), 100.0);
  // No rest: hueloom's distance, an image query, a palette of 100 or more.
  const auto none = [&](const std::vector<int>& values, bool palette, Distance d) {
    return !QueryPoints(values, palette, GroundDistance::of(d)).hasRest();
  };
  EXPECT_TRUE(none(halfBlue, true, Distance::kRgb));
  EXPECT_TRUE(none(halfBlue, false, Distance::kPerceptual));
  EXPECT_TRUE(none(paletteDescriptor({{0x0000ff, 100}}), true, Distance::kPerceptual));
  EXPECT_TRUE(
      none(paletteDescriptor({{0x0000ff, 70}, {0xff0000, 60}}), true, Distance::kPerceptual));
  EXPECT_TRUE(none(std::vector<int>(kBins, 0), true, Distance::kPerceptual));
}

// The EMD over the query points against cv::EMD given the same costs and
// weights: the rest and the cap change the problem, never its solution.
TEST(QueryPoints, EmdEqualsOpenCvsOnTheSameCostMatrix) {
  std::mt19937 rng(16);
  const GroundDistance& ground = GroundDistance::of(Distance::kPerceptual);
  for (int k = 0; k < 60; ++k) {
    std::map<int, int> palette;
    const int colours = 1 + k % 4;
    for (int c = 0; c < colours; ++c)
      palette[static_cast<int>(rng() & 0xffffff)] = 5 + static_cast<int>(rng() % 30);
    if (k % 5 == 0) palette = {{static_cast<int>(rng() & 0xffffff), 100}};  // scaled
    const QueryPoints q(paletteDescriptor(palette), true, ground);
    std::vector<int> bins;
    std::vector<float> weights;
    std::vector<feature_t> points;
    int left = 100 - static_cast<int>(rng() % 6);  // truncation
    for (int j = 0; j < 12 && left > 0; ++j) {
      const int bin = static_cast<int>(rng() % kBins);
      if (std::find(bins.begin(), bins.end(), bin) != bins.end()) continue;
      const int w = j == 11 ? left : 1 + static_cast<int>(rng() % static_cast<unsigned>(left));
      bins.push_back(bin);
      weights.push_back(static_cast<float>(w));
      points.push_back(QueryPoints::imagePoint(bin));
      left -= w;
    }
    double imageSum = 0;
    for (float w : weights) imageSum += w;
    const int m = q.size(), n = static_cast<int>(bins.size());
    cv::Mat first(m, 1, CV_32F), second(n, 1, CV_32F), cost(m, n, CV_32F);
    // A query not balanced by its rest is scaled to the image's weight.
    const double scale = q.scaledTo(imageSum) ? imageSum / q.weightSum(0) : 1.0;
    for (int i = 0; i < m; ++i) {
      first.at<float>(i) = q.bin(i) == Hueloom::kRestBin ? q.restWeight(imageSum)
                                                         : static_cast<float>(q.weight(i) * scale);
      for (int j = 0; j < n; ++j) cost.at<float>(i, j) = q.row(i)[bins[j]];
    }
    for (int j = 0; j < n; ++j) second.at<float>(j) = weights[j];
    // cv::EMD's own quotient divides by another total when the sides
    // weigh differently; its flow's cost is the optimum all the same.
    cv::Mat flow;
    cv::EMD(first, second, cv::DIST_USER, cost, nullptr, flow);
    const double optimum = cv::sum(flow.mul(cost))[0];
    const double moved = std::min(q.weightSum(imageSum), imageSum);
    EXPECT_NEAR(cv::sum(flow)[0], moved, 1e-3) << "case " << k;
    const float got = q.emdTo(points.data(), weights.data(), n);
    EXPECT_NEAR(got * moved, optimum, 1e-4 * std::max(1.0, optimum)) << "case " << k;
  }
}

}  // namespace
