// The lower bounds of the EMD that let the search (ranking.h) leave an
// image out without solving its EMD, and why each one holds.
//
// Each is a lower bound of the optimal cost between a query and an image,
// which divided by the flow F bounds their EMD, for any ground distance
// c(i, j) >= 0 between query point i and image point j (it need not be a
// metric).
//
// LB_image and LB_query. Let f be an optimal flow, of total F = min(sum of
// query weights u, sum of image weights w), and n(j) = min_i c(i, j), the
// distance from image point j to its nearest query point. Then
//   sum_ij f(i,j) c(i,j) >= sum_j g(j) n(j),  g(j) = sum_i f(i,j),
// where 0 <= g(j) <= w(j) and sum_j g(j) = F. The least value of the right
// side over all such g is LB_image: fill the points of least n(j) first, up
// to w(j) each, until F is placed (the exchange argument of the fractional
// knapsack: moving weight from a dearer point to a cheaper one that has
// room never raises the sum). The same with the query points, m(i) =
// min_j c(i, j) and capacities u(i), gives LB_query. Both bound the
// optimal cost from below, so their maximum over F bounds the EMD.
//
// A palette with a rest (ground_distance.h) of weight R = T - S > 0 against
// an image of weight T weighs T too, so every image unit moves, S of them
// to the palette's own points and R to the rest. Let n(j) now be the
// distance from image point j to its nearest palette point but the rest,
// and r(j) its rest cost. Merging the palette's points into one source of
// capacity S at cost n(j) only lowers the optimum, and that problem is
//   sum_j w(j) r(j) + least sum_j h(j) (n(j) - r(j)),
//   0 <= h(j) <= w(j), sum_j h(j) = S,
// h(j) being what goes to the palette's source: the same cheapest-first
// fill, now with n(j) - r(j), gives its least value, and it replaces
// LB_image then (it is never smaller: it has a constraint more).
//
// The dual bound. That transport is balanced: each palette point i sends
// exactly u(i), the rest exactly R, each image bin receives exactly w(j).
// So for any alpha(i), gamma, beta(j) with alpha(i) + beta(j) <= c(i, j)
// and gamma + beta(j) <= r(j), the cost of every flow is at least
// sum_i u(i) alpha(i) + R gamma + sum_j w(j) beta(j) (weak duality: bound
// each cost by its two terms and sum with the equalities). The dual bound
// takes gamma = 0, beta(j) = min(n(j) - t, r(j)) for the saving
// t = n(j) - r(j) at which the fill above stops, and
// alpha(i) = min_j c(i, j) - beta(j), the most each alpha may be: feasible
// by construction, whatever t. With every alpha(i) = t it is the dual of
// the merged problem, worth LB_image at this t; and alpha(i) >= t, since
// c(i, j) - beta(j) >= n(j) - (n(j) - t). So it is never below LB_image. A
// query without a rest that weighs no more than the image is the same
// problem with r(j) = 0: the image units it does not take go to a rest
// that costs nothing, and the fill sends F = the query's weight at n(j).
//
// The reused dual bound holds for any alpha(i) at all: with
// beta(j) = min_i (c(i, j) - alpha(i)) over the query points that weigh
// something, every alpha(i) + beta(j) <= c(i, j), and weak duality gives
// sum_i u(i) alpha(i) + sum_j w(j) beta(j) <= the optimal cost when both
// sides weigh the same (a palette's rest counted among its points). When
// the image weighs more, its points need not all be filled: the dual's
// beta(j) must be <= 0 (each takes min(0, ...)); when the query weighs
// more, alpha(i) <= 0 (each alpha is taken as min(alpha, 0)). The search
// takes the alphas from the optimal flows of the last images it measured
// (potentials along their flows, keepDuals), which makes the bound nearly
// the EMD for images like those: a library's near copies and bursts. A
// bound below 0 rules nothing out (no distance is below 0), and the
// relative margin (kSkipMargin) only lowers one above.
//
// The bounds are formed in double from the solver's own float costs, and an
// image is ruled out only when a bound, less that margin, exceeds the
// distance it is held against: so no image whose computed distance is at
// or below that distance is ever ruled out.
#ifndef HUELOOM_RANK_SEARCH_BOUNDS_H_
#define HUELOOM_RANK_SEARCH_BOUNDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/colour_bins.h"
#include "emd.h"
#include "rank/search/collection.h"
#include "rank/search/ground_distance.h"
#include "rank/search/wide_sieve.h"

namespace Hueloom {

// The lower bounds of the EMD that may rule an image out, cheapest first.
enum SearchBound : unsigned {
  // LB_image with the dearest units left out in place of the sort: the
  // sum of all image weights times their n(j) (for a palette with a rest,
  // its form with n(j) - r(j)) less the units beyond the flow (beyond S)
  // at the two largest n(j) (n(j) - r(j)): as many of them as the bin of
  // the largest weighs at that cost, the others at the second largest. It
  // never exceeds LB_image: the cheapest-first fill is that sum less the
  // dearest units it leaves out, of which no more than one bin's weight
  // costs the largest and none of the others more than the second. It
  // costs one pass and no sort.
  kCheapImageBound = 1,
  kImageBound = 2,  // LB_image (or its form for a palette with a rest)
  kQueryBound = 4,  // LB_query, for queries of at most 64 points
  // The dual bound above, started from LB_image's fill, for a query of
  // at most 64 points with a rest or weighing no more than the image;
  // never below LB_image.
  kDualBound = 8,
  // The reused dual bound above, from the query-side potentials of the
  // last few EMDs the thread solved for this query; for a query of at most
  // 64 points.
  kReusedDual = 16,
  kEveryBound = 31,
};

// Relative margin of the skip test. The solver's optimum is exact and its
// result is a float rounded from a double quotient, so it lies within a few
// parts in 10^8 of the true EMD; the bound is formed in double from the same
// float costs. A bound that exceeds a k-th distance by more than this
// margin therefore proves the image's computed distance greater than it.
constexpr double kSkipMargin = 1e-6;

// The query-side bound costs a ground distance lookup for every pair of a
// query bin and an image bin; above this many query bins it is left out
// (the image-side bound costs one lookup per image bin).
constexpr int kQuerySideBins = 64;

// What the image-side bounds charge a unit of one image bin.
struct BinCharge {
  double nearest;  // the ground distance to the nearest point but the rest
  // What a unit beyond the flow saves at most by being left out: nearest,
  // or with a rest (which takes those units) nearest less the rest's cost.
  double saved;
};

// A query prepared for many images: its solver points and, per image bin,
// what the image-side bounds charge a unit of that bin.
struct PreparedQuery {
  // values: kBins values >= 0; palette: whether they are a palette's
  // percentages (QueryPoints).
  PreparedQuery(const std::vector<int>& values, bool palette, const GroundDistance& ground);

  QueryPoints points;
  std::vector<float> weights;  // the points' weights (the rest's: 0)
  double sum = 0;              // of the points but the rest
  bool hasRest = false;
  // kBins entries each; empty when no points. rest: the rest's row.
  std::vector<BinCharge> charge;
  std::vector<double> rest;
  // For the query-side bound, when the query has at most kQuerySideBins
  // points: per image bin, its ground distances to every point (the rest
  // last), `stride` floats a bin, the padding 0, so that one image bin's
  // distances are one load.
  std::vector<float> columns;
  int stride = 0;
  double dearestCost = 0;  // the greatest of the columns
  // The charges for the wide sieve, when the processor runs it (and the
  // query has points).
  WideSieveCosts wide;
};

// The weights of a query and an image as the bounds see them. With a rest
// both sides weigh imageSum, so every image unit moves: q.sum of them to
// the palette's colours, at least nearest each, and the others to the rest
// point at its row's cost (QueryPoints::restWeight and weightSum, here
// where they cost no call).
struct Sides {
  bool rest;
  float restWeight;
  double querySum, flow;
  double amount;  // what the image side's fill sends
  double beyond;  // image units the fill leaves out

  Sides(const PreparedQuery& q, double imageSum)
      : rest(q.hasRest && imageSum > q.sum),
        restWeight(rest ? static_cast<float>(imageSum - q.sum) : 0.0f),
        querySum(q.sum + restWeight),
        flow(std::min(querySum, imageSum)),
        amount(rest ? q.sum : flow),
        beyond(imageSum - amount) {}
};

// The query-side potentials of the last EMDs a thread solved for one
// query, for the reused dual bound (kReusedDual).
constexpr int kReusedDuals = 4;
struct ReusedDuals {
  std::size_t query = static_cast<std::size_t>(-1);  // the search's, for its own use
  int count = 0, next = 0, newest = 0;               // a ring
  double alpha[kReusedDuals][kQuerySideBins];
  std::uint64_t kept = 0;  // alphas kept so far, for this query
  // The alpha of the run being searched: the newest as the run started,
  // from slot runSlot when `kept` was runKept. The wide sieve forms its
  // bound, so ruledOut forms it too (and passes over that slot while it
  // still holds it).
  bool forRun = false;
  double runAlpha[kQuerySideBins];
  int runSlot = 0;
  std::uint64_t runKept = 0;
  // The wide sieve's costs for runAlpha, and whether the next run uses
  // them: after a run where the cheap bound alone passed on over 1 in 8
  // images, until a run where they rule out fewer than 1 in 16 more (a
  // second lookup an item costs about half a sieve, an image passed on
  // some tens of sieves; at 10M clip-art-like images a lower bar to turn
  // them on cost a fifth more processor time for no fewer EMDs).
  WideSieveDual sieveDual;
  std::uint64_t sieveDualOf = 0;  // the `kept` it was made for; 0: none
  bool sieveDualOn = false;
};

// Working space of ruledOut, one a thread.
struct BoundSpace {
  float capacities[kBins];  // an image's weights, for the sorted image side
  // A query's weights with its rest's set for one image.
  float queryWeights[kBins + 1];
  double cost[kBins + 1];
  float least[kQuerySideBins];
  int order[kBins + 1];
};

// The first sieve of a run of images of group g, places [begin, end): the
// places whose cheap image bound does not rule them out against `known`,
// ascending, in *kept; returns their number. It forms the bound as
// ruledOut does, so an image it rules out ruledOut rules out too, against
// this `known` or any lower one; without a branch on the outcome, which no
// processor predicts, the loop runs at the speed of its lookups. The
// portable sieve, for processors without wideSieve's.
std::size_t sieve(const PreparedQuery& q, const Collection::Group& g, std::size_t begin,
                  std::size_t end, float known, std::uint32_t* kept);

// True when the bounds (SearchBound bits) prove the EMD between q and the
// image of n items (Collection) and weight imageSum, both weighing
// something, greater than `known` beyond the margin; earlyExit: each bound
// decides on its own as it is formed, else their greatest does (both rule
// out the same images). The items are the image's own, out of their block:
// a bound that rules it out costs no solver points. The cheapest bounds
// come first: the image side without its sort (one pass over the image's
// items, the pass that rules out nearly every image, so it divides
// nothing; sieve forms it the same way), the query side (one pass, each
// item's distances to every query point read as one row), the reused dual
// bound of `duals`, the sorted image side, then the dual bound (two
// passes).
bool ruledOut(const PreparedQuery& q, const std::uint16_t* items, int n, double imageSum,
              float known, unsigned bounds, bool earlyExit, const ReusedDuals& duals,
              BoundSpace& s);

// Keeps the query-side potentials of an optimal flow (flows, as emdTo
// gives them) between q and the image of n items in *duals, for the reused
// dual bound: alpha(i) + beta(j) = c(i, j) along the flows, and a point
// that sends nothing at the most the image's betas allow. Each connected
// part of the flows is free to move by a constant (alpha up, beta down),
// which leaves the dual's value alone when both sides weigh the same; when
// one side weighs more, a part that holds one of its points with weight
// left over is moved so that point's potential is 0, as an optimal dual
// has it. Optimal or not, any alpha makes a sound bound (above); these make
// a tight one for images like this one.
// REQUIRES: q has at most kQuerySideBins points.
void keepDuals(const PreparedQuery& q, const std::uint16_t* items, int n, const flow_t* flows,
               int flowCount, ReusedDuals* duals);

// The wide sieve's form of the reused dual bound from alpha, for images
// weighing more than the query but its rest (above): with a rest both
// sides weigh the image's weight W, the rest W - q.sum; without one, each
// beta(j) is at most 0. Each beta is lowered a little below its double
// value and rounded down to float, so that it stays feasible; the slack
// covers the float sums of the sieve and ruledOut's own form of this
// bound.
WideSieveDual sieveDual(const PreparedQuery& q, const double* alpha);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_BOUNDS_H_
