// The flow behind a distance: it is the distance, and it reads as one.
#include "rank/search/explain.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "emd.h"
#include "gendescriptor.h"
#include "palette_index.h"
#include "utils.h"

namespace {

using Hueloom::ColourFlow;
using Hueloom::explainMatch;
using Hueloom::MatchExplanation;

std::vector<int> descriptor(const std::map<int, int>& bins) {
  std::vector<int> d(kBins, 0);
  for (const auto& [bin, value] : bins) d[bin] = value;
  return d;
}

// A palette query's descriptor: each colour 0xRRGGBB sets its bin; of two
// colours in one bin the greater colour, visited last, wins.
std::vector<int> palette(const std::map<int, int>& items) {
  std::vector<int> d(kBins, 0);
  for (const auto& [rgb, percent] : items) {
    const cv::Vec3b bgr(static_cast<uchar>(rgb & 0xff), static_cast<uchar>((rgb >> 8) & 0xff),
                        static_cast<uchar>((rgb >> 16) & 0xff));
    d[getIndex(bgr)] = percent;
  }
  return d;
}

// Up to 60 random bins whose values sum to at most 100, as truncated
// percentages of an image do.
std::vector<int> randomImage(std::mt19937& rng) {
  std::vector<int> d(kBins, 0);
  const int bins = std::uniform_int_distribution<int>(1, 60)(rng);
  int left = 100 - std::uniform_int_distribution<int>(0, 9)(rng);
  for (int k = 0; k < bins && left > 0; ++k) {
    const int v = std::uniform_int_distribution<int>(1, std::max(1, left / 2))(rng);
    d[std::uniform_int_distribution<int>(0, kBins - 1)(rng)] += v;
    left -= v;
  }
  return d;
}

struct Case {
  std::string name;
  std::vector<int> query, image;
  float distance;  // expected under rgb, or NAN where only histMatchDist knows it
  bool palette = false;
};

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"equal", descriptor({{0, 30}, {73, 70}}), descriptor({{0, 30}, {73, 70}}), 0.0f},
      {"one level apart", descriptor({{0, 100}}), descriptor({{1, 100}}), 32.0f},
      {"farthest bins", descriptor({{0, 100}}), descriptor({{511, 100}}), 387.97938f},
      // The image weighs 50: only half of the query moves.
      {"image lighter", descriptor({{0, 100}}), descriptor({{0, 30}, {1, 20}}), 12.8f},
      // The query finds room in the image's nearest bin; the rest of the
      // image stays unmatched.
      {"query lighter, no move", descriptor({{0, 10}}), descriptor({{0, 60}, {1, 40}}), 0.0f},
      {"query lighter, split", descriptor({{7, 50}}), descriptor({{7, 20}, {15, 20}, {6, 60}}),
       NAN},
      {"two bins to one", descriptor({{0, 60}, {73, 40}}), descriptor({{0, 100}}), 22.17025f},
      {"blue palette", palette({{0x0000ff, 40}, {0x0000c0, 60}}),
       descriptor({{7, 25}, {6, 10}, {15, 30}, {23, 20}, {511, 5}}), NAN, true},
      {"palette below 100", palette({{0xff0000, 20}, {0x00ff00, 15}}),
       descriptor({{448, 5}, {56, 40}, {0, 50}}), NAN, true},
      {"palette below 100, image lighter than it", palette({{0xff0000, 60}}),
       descriptor({{448, 30}, {0, 20}}), NAN, true},
      {"palette, colours sharing a bin", palette({{0x0000e0, 30}, {0x0000ff, 70}}),
       descriptor({{7, 100}}), 0.0f, true},
      {"nothing to move", descriptor({}), descriptor({{0, 100}}), INFINITY},
  };
  std::mt19937 rng(20261222);
  for (int k = 0; k < 30; ++k) {
    // Every third query a palette of 100, every third one short of 100.
    std::vector<int> q = k % 3 == 0 ? palette({{int(rng() & 0xffffff), 40},
                                               {int(rng() & 0xffffff), 35},
                                               {int(rng() & 0xffffff), 25}})
                         : k % 3 == 1
                             ? palette({{int(rng() & 0xffffff), 30}, {int(rng() & 0xffffff), 15}})
                             : randomImage(rng);
    all.push_back({"random " + std::to_string(k), q, randomImage(rng), NAN, k % 3 != 2});
  }
  return all;
}

// Under every distance: the flows are the distance, move each side's
// weight at most, cost their ground distances, come costliest first; under
// rgb the distance is histMatchDist's.
TEST(ExplainMatch, FlowsGiveTheDistance) {
  Hueloom::PaletteIndex index;
  for (Hueloom::Distance distance : {Hueloom::Distance::kRgb, Hueloom::Distance::kPerceptual}) {
    const Hueloom::GroundDistance& ground = Hueloom::GroundDistance::of(distance);
    for (Case c : cases()) {
      SCOPED_TRACE(c.name + " " + Hueloom::distanceName(distance));
      const MatchExplanation e = explainMatch(c.query, c.palette, c.image, ground);
      const Hueloom::QueryPoints points(c.query, c.palette, ground);
      if (distance == Hueloom::Distance::kRgb) {
        EXPECT_EQ(e.distance, index.histMatchDist(c.query, c.image));
        if (!std::isnan(c.distance) && !std::isinf(c.distance)) {
          EXPECT_NEAR(e.distance, c.distance, 1e-4);
        }
      }
      if (std::isinf(c.distance)) {
        EXPECT_TRUE(std::isinf(e.distance));
      }
      if (std::isinf(e.distance)) {
        EXPECT_TRUE(e.flows.empty());
        continue;
      }
      double imageSum = 0;
      for (int v : c.image) imageSum += v;
      // Each amount is the solver's exact flow rounded to float (relative
      // error at most 2^-24), so the recomputed cost and the total flow are
      // each off by at most 2^-24, relative; the solver's own quotient is
      // rounded to float once more. Three roundings of 2^-24: 2 *
      // FLT_EPSILON covers them.
      double cost = 0, moved = 0, fromRest = 0;
      std::vector<double> out(kBins, 0.0), in(kBins, 0.0);
      for (std::size_t k = 0; k < e.flows.size(); ++k) {
        const ColourFlow& f = e.flows[k];
        ASSERT_TRUE(f.toBin >= 0 && f.toBin < kBins);
        ASSERT_TRUE((f.fromBin >= 0 && f.fromBin < kBins) ||
                    (f.fromBin == Hueloom::kRestBin && points.hasRest()));
        EXPECT_GT(f.amount, 0.0f);
        if (f.fromBin == Hueloom::kRestBin) {
          EXPECT_EQ(f.distance, points.row(points.size() - 1)[f.toBin]);
          fromRest += f.amount;
        } else {
          EXPECT_EQ(f.distance, ground.between(f.fromBin, f.toBin));
          out[f.fromBin] += f.amount;
        }
        if (distance == Hueloom::Distance::kRgb) {
          const cv::Vec3b a = binCentre(f.fromBin), b = binCentre(f.toBin);
          EXPECT_EQ(f.distance, dist(feature_t{a[0], a[1], a[2]}, feature_t{b[0], b[1], b[2]}));
        }
        if (k > 0) {
          const ColourFlow& p = e.flows[k - 1];
          EXPECT_GE(double(p.amount) * p.distance, double(f.amount) * f.distance)
              << "flow " << k << " costs more than the one before";
        }
        in[f.toBin] += f.amount;
        cost += double(f.amount) * f.distance;
        moved += f.amount;
      }
      // From the query's points to the image's, not the other way round,
      // the query scaled to the image where its rest does not balance it.
      const double scale = points.scaledTo(imageSum) ? imageSum / points.weightSum(0) : 1.0;
      for (int bin = 0; bin < kBins; ++bin) {
        EXPECT_LE(out[bin], c.query[bin] * scale * (1 + 1e-6)) << "query bin " << bin;
        EXPECT_LE(in[bin], c.image[bin] * (1 + 1e-6)) << "image bin " << bin;
      }
      EXPECT_LE(fromRest, points.restWeight(imageSum) * (1 + 1e-6));
      const double recomputed = cost / moved;
      EXPECT_LE(std::fabs(recomputed - e.distance), 2 * FLT_EPSILON * std::fabs(double(e.distance)))
          << "recomputed " << recomputed << ", solver " << e.distance;
    }
  }
}

TEST(ExplainMatch, LargestCostFirstTiesInBinOrder) {
  // 40 of blue moves one level (32) to bin 6, 20 moves two levels (64)
  // to bin 5 at cost 1280 = 40 * 32; the 40 that stays costs nothing.
  const MatchExplanation e =
      explainMatch(descriptor({{7, 100}}), false, descriptor({{7, 40}, {6, 40}, {5, 20}}),
                   Hueloom::GroundDistance::of(Hueloom::Distance::kRgb));
  ASSERT_EQ(e.flows.size(), 3u);
  // Equal cost: the larger amount first.
  EXPECT_EQ(e.flows[0].toBin, 6);
  EXPECT_EQ(e.flows[0].amount, 40.0f);
  EXPECT_EQ(e.flows[1].toBin, 5);
  EXPECT_EQ(e.flows[1].distance, 64.0f);
  EXPECT_EQ(e.flows[2].toBin, 7);
  EXPECT_EQ(e.flows[2].distance, 0.0f);
  EXPECT_NEAR(e.distance, (40 * 32 + 20 * 64) / 100.0, 1e-4);
}

}  // namespace
