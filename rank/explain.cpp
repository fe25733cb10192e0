/*
 * Solves the transport problem between two descriptors with emd and turns the raw flows into a
 * sorted explanation. Both signatures use the same array of bin centres, so a flow's indices are
 * bin numbers and also find the points for its distance. Sorting comes last, once each flow has
 * its distance.
 */
#include "rank/explain.h"

#include <algorithm>

#include "emd.h"
#include "gendescriptor.h"
#include "utils.h"

namespace Hueloom {

MatchExplanation explainMatch(const std::vector<int>& query,
                              const std::vector<int>& image) {
  HUELOOM_CHECK(query.size()==kBins && image.size()==kBins);
  // The same signatures as histMatchDist builds, so the solver sees the
  // same problem and returns the same float.
  const feature_t* features = binCentrePoints();
  std::vector<float> queryWeights(kBins), imageWeights(kBins);
  for (int i = 0; i < kBins; ++i) {
    queryWeights[i] = static_cast<float>(query[i]);
    imageWeights[i] = static_cast<float>(image[i]);
  }
  const signature_t first{kBins, features, queryWeights.data()};
  const signature_t second{kBins, features, imageWeights.data()};
  // A basic solution with kBins sources and kBins sinks has at most 2 * kBins - 1 flows: 1023 for
  // 512 bins.
  std::vector<flow_t> flows(2 * kBins - 1);
  int count = 0;
  MatchExplanation result;
  result.distance = emd(first, second, dist, flows.data(), &count);
  HUELOOM_CHECK(count>=0 && count<=2 * kBins - 1);
  result.flows.reserve(count);
  for (int k = 0; k < count; ++k) {
    const flow_t& f = flows[k];
    result.flows.push_back(ColourFlow{f.from, f.to, f.amount,
                                      dist(features[f.from], features[f.to])});
  }
  std::sort(result.flows.begin(), result.flows.end(),
            [](const ColourFlow& a, const ColourFlow& b) {
              // A product of two floats is exact in double, so equal costs compare equal: amounts
              // 2 and 3 over distances 3 and 2 tie at 6, and amount 3 goes first.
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
