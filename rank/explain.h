// Why an image is as far from a query as it is: the optimal flow behind
// their distance.
//
// The distance between two descriptors moves the query's colour shares onto
// the image's at least total cost (emd.h); the flow that achieves it says
// which share of each query colour went to which colour of the image, and how
// far it moved. explainMatch solves the same problem as
// PaletteIndex::histMatchDist (the 512 points of binCentrePoints, dist,
// emd) and keeps the flow, so for every pair
//
//   distance == histMatchDist(query, image)                        (exactly)
//   distance ~= sum(amount * distance of each flow) / sum(amount)
//
// the second up to the float rounding of the amounts and of the quotient
// (a few float epsilons, relative).
#ifndef HUELOOM_RANK_EXPLAIN_H_
#define HUELOOM_RANK_EXPLAIN_H_

#include <vector>

namespace Hueloom {

// One flow of an optimal solution: a share of one query bin moved to one
// image bin. The colours are the bins' centres (binCentre, gendescriptor.h).
struct ColourFlow {
  int fromBin;     // the query's bin, 0..kBins-1
  int toBin;       // the image's bin, 0..kBins-1
  float amount;    // > 0, in the query's unit: percent of its pixels, or of a
                   // palette's percentages
  float distance;  // dist between the two bin centres
};

struct MatchExplanation {
  float distance;                // histMatchDist(query, image); +inf possible
  std::vector<ColourFlow> flows; // largest cost (amount * distance) first;
                                 // empty when the distance is +inf
};

// The distance from query to image and the flow behind it. Flows of equal
// cost come by larger amount, then by query bin, then by image bin, so the
// order does not depend on the solver's.
// REQUIRES: query.size() == image.size() == kBins.
MatchExplanation explainMatch(const std::vector<int>& query,
                              const std::vector<int>& image);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_EXPLAIN_H_
