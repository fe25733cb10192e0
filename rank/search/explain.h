// Why an image is as far from a query as it is: the optimal flow behind
// their distance.
//
// The distance between two descriptors moves the query's colour shares onto
// the image's at least total cost (emd.h); the flow that achieves it says
// which share of each query colour went to which colour of the image, and how
// far it moved. explainMatch solves the same problem as the ranking
// (ranking.h: the same QueryPoints, the image's non-zero bins in order, the
// same ground distance) and keeps the flow, so for every pair
//
//   distance == the ranking's distance                             (exactly)
//   distance ~= sum(amount * distance of each flow) / sum(amount)
//
// the second up to the float rounding of the amounts and of the quotient
// (a few float epsilons, relative).
#ifndef HUELOOM_RANK_SEARCH_EXPLAIN_H_
#define HUELOOM_RANK_SEARCH_EXPLAIN_H_

#include <vector>

#include "rank/search/ground_distance.h"

namespace Hueloom {

// One flow of an optimal solution: a share of one query bin moved to one
// image bin. The colours are the bins' centres (binCentre, gendescriptor.h).
struct ColourFlow {
  int fromBin;     // the query's bin, 0..kBins-1, a family's point
                   // (familyPoint) or kRestBin: the rest of a palette,
                   // "some other colour" (ground_distance.h)
  int toBin;       // the image's bin, 0..kBins-1
  float amount;    // > 0, in the image's unit (percent of its pixels), which
                   // is the query's too but where the query is scaled to
                   // the image (QueryPoints::scaledTo)
  float distance;  // the ground distance between the two
};

struct MatchExplanation {
  float distance;                 // the ranking's distance; +inf possible
  std::vector<ColourFlow> flows;  // largest cost (amount * distance) first;
                                  // empty when the distance is +inf
};

// The distance from query to image and the flow behind it. Flows of equal
// cost come by larger amount, then by query bin, then by image bin, so the
// order does not depend on the solver's.
// REQUIRES: query as QueryPoints takes it, image.size() == kBins, all
// values >= 0.
MatchExplanation explainMatch(const Query& query, const std::vector<int>& image,
                              const GroundDistance& ground);
// The same for a query of values alone; palette: whether they are a
// palette's percentages.
inline MatchExplanation explainMatch(const std::vector<int>& query, bool palette,
                                     const std::vector<int>& image, const GroundDistance& ground) {
  return explainMatch(Query{query, palette, {}}, image, ground);
}

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_EXPLAIN_H_
