/*
 * Solves one query against one image and reports where each share of colour went. The image's
 * non-zero bins become weighted points, QueryPoints::emdTo returns the distance and raw flows
 * between point positions, and these are translated back to bins and sorted by cost.
 */
#include "rank/search/explain.h"

#include <algorithm>
#include <limits>

#include "common/check.h"
#include "emd.h"
#include "gendescriptor.h"

namespace Hueloom {

MatchExplanation explainMatch(const Query& query, const std::vector<int>& image,
                              const GroundDistance& ground) {
  HUELOOM_CHECK(image.size() == kBins);
  // The points the ranking passes, in its order, so the solver sees the
  // same problem and returns the same float.
  const QueryPoints points(query, ground);
  std::vector<feature_t> features;
  std::vector<float> weights;
  std::vector<int> bins;
  for (int b = 0; b < kBins; ++b) {
    HUELOOM_CHECK(image[b] >= 0);
    if (image[b] == 0) continue;
    features.push_back(QueryPoints::imagePoint(b));
    weights.push_back(static_cast<float>(image[b]));
    bins.push_back(b);
  }
  MatchExplanation result;
  result.distance = std::numeric_limits<float>::infinity();
  // emdTo needs at least one image point, so an image without weight keeps the infinite distance
  // and has no flows.
  if (bins.empty()) return result;
  const int n = static_cast<int>(bins.size());
  std::vector<flow_t> flows(static_cast<std::size_t>(points.size() + n));
  int count = 0;
  result.distance = points.emdTo(features.data(), weights.data(), n, flows.data(), &count);
  HUELOOM_CHECK(count >= 0 && count <= points.size() + n);
  result.flows.reserve(count);
  for (int k = 0; k < count; ++k) {
    const flow_t& f = flows[k];
    // The solver's from and to are positions in the point lists: with bins {4, 90}, a to of 1
    // means bin 90.
    result.flows.push_back(
        ColourFlow{points.bin(f.from), bins[f.to], f.amount, points.row(f.from)[bins[f.to]]});
  }
  std::sort(result.flows.begin(), result.flows.end(), [](const ColourFlow& a, const ColourFlow& b) {
    // The product of two floats is exact in double, so costs compare equal only when they truly
    // are.
    const double costA = double(a.amount) * a.distance;
    const double costB = double(b.amount) * b.distance;
    if (costA != costB) return costA > costB;
    if (a.amount != b.amount) return a.amount > b.amount;
    if (a.fromBin != b.fromBin) return a.fromBin < b.fromBin;
    return a.toBin < b.toBin;
  });
  return result;
}

}  // namespace Hueloom
