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
// A query scaled to the image (ground_distance.h: under a distance with a
// rest, a query that its rest does not balance weighs what the image
// weighs, T, each point u(i) T / Q) is the balanced problem above with
// those weights: every unit of both sides moves, F = T, so LB_image sends
// every image unit at n(j) (nothing is left out), LB_query every scaled
// query unit at m(i), and the dual bounds need no sign on alpha or beta;
// the bounds take the scale from Sides. The solver is handed u(i) T and
// w(j) Q, the same problem times Q, whole numbers exact in float, with the
// same EMD. A bound formed for the problem as it was before the scaling
// (the query's own weights, F = min(Q, T): the wide sieve forms that
// one) still holds, since that problem's EMD is never above the scaled
// one's: when T > Q an optimal flow of the scaled problem divided by
// T / Q sends every query unit and fills no image bin beyond its weight;
// when T < Q the scaled flow itself is one of the unscaled problem's; in
// both the cost over the flow is the same quotient, and the unscaled EMD
// is the least such quotient. Family points (ground_distance.h) are query
// points whose ground distances, min over the family's bins, are >= 0:
// every bound above holds for them as for a bin.
//
// The bounds are formed in double from the solver's own float costs, and an
// image is ruled out only when a bound, less that margin, exceeds the
// distance it is held against: so no image whose computed distance is at
// or below that distance is ever ruled out.
#ifndef HUELOOM_RANK_SEARCH_BOUNDS_H_
#define HUELOOM_RANK_SEARCH_BOUNDS_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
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
  PreparedQuery(const std::vector<int>& values, bool palette, const GroundDistance& ground)
      : PreparedQuery(Query{values, palette, {}}, ground) {}
  PreparedQuery(const Query& query, const GroundDistance& ground);

  QueryPoints points;
  std::vector<float> weights;  // the points' weights (the rest's: 0)
  double sum = 0;              // of the points but the rest
  bool hasRest = false;
  bool balanced = false;  // QueryPoints::balanced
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
// point at its row's cost. A query scaled to the image (QueryPoints::
// scaledTo) weighs imageSum too, each point `scale` times its weight, and
// every unit of both sides moves (QueryPoints::restWeight, scaledTo and
// weightSum, here where they cost no call).
struct Sides {
  bool rest;
  float restWeight;
  double scale;  // of the query's points' weights: 1, or imageSum / q.sum
  double querySum, flow;
  double amount;  // what the image side's fill sends
  double beyond;  // image units the fill leaves out

  Sides(const PreparedQuery& q, double imageSum)
      : rest(q.hasRest && imageSum > q.sum),
        restWeight(rest ? static_cast<float>(imageSum - q.sum) : 0.0f),
        scale(q.balanced && !rest && q.sum > 0 && imageSum > 0 && imageSum != q.sum
                  ? imageSum / q.sum
                  : 1.0),
        querySum(scale != 1.0 ? imageSum : q.sum + restWeight),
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
// It runs for every image the sieve keeps, in the search's innermost loop,
// which inlines it (its definition is below): out of line, the search took
// 3% more instructions and a single thread 1% more time.
__attribute__((always_inline)) inline bool ruledOut(const PreparedQuery& q,
                                                    const std::uint16_t* items, int n,
                                                    double imageSum, float known, unsigned bounds,
                                                    bool earlyExit, const ReusedDuals& duals,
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

// ---- ruledOut and its parts, defined here for the search to inline ----

namespace bounds_internal {

// Least total cost of sending `amount` units from points with capacities
// cap[i] and unit costs cost[i]: cheapest first. When the capacities add up
// to no more than amount, everything is sent. *cut, when not null, is the
// cost of the last unit sent (of the dearest point, when all are sent).
template <typename Cost, typename Capacity>
inline double cheapestSending(const Cost* cost, const Capacity* cap, int n, double capSum,
                              double amount, int* order, double* cut = nullptr) {
  double total = 0;
  if (capSum <= amount) {
    double dearest = -std::numeric_limits<double>::max();
    for (int i = 0; i < n; ++i) {
      total += cost[i] * cap[i];
      dearest = std::max<double>(dearest, cost[i]);
    }
    if (cut != nullptr) *cut = dearest;
    return total;
  }
  for (int i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [cost](int x, int y) { return cost[x] < cost[y]; });
  double left = amount;
  double last = n > 0 ? cost[order[0]] : 0;
  for (int k = 0; k < n && left > 0; ++k) {
    const double a = std::min<double>(cap[order[k]], left);
    total += a * cost[order[k]];
    last = cost[order[k]];
    left -= a;
  }
  if (cut != nullptr) *cut = last;
  return total;
}

// Four floats that the compiler keeps in one vector register, where the
// target has them, for the loops over a query's points.
typedef float FourFloats __attribute__((vector_size(16)));

inline FourFloats fourFloats(const float* p) {
  FourFloats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline FourFloats lesser(FourFloats a, FourFloats b) { return b < a ? b : a; }

// least[i] = the least ground distance from query point i to the image's
// n items, for the `stride` points of the columns (PreparedQuery).
inline void leastToImage(const float* columns, int stride, const std::uint16_t* items, int n,
                         float* least) {
  const int vectors = stride / 4;
  FourFloats l[kQuerySideBins / 4];
  for (int v = 0; v < vectors; ++v) l[v] = FourFloats{} + std::numeric_limits<float>::max();
  for (int j = 0; j < n; ++j) {
    const float* c = columns + std::size_t(Collection::binOf(items[j])) * stride;
    for (int v = 0; v < vectors; ++v) l[v] = lesser(l[v], fourFloats(c + 4 * v));
  }
  std::memcpy(least, l, sizeof(FourFloats) * vectors);
}

// The cheap image-side bound (kCheapImageBound) of the image of n items,
// item j at items[j * step], `beyond` of whose units the fill leaves out;
// *all is every unit at its nearest cost (with a rest, base + all of the
// sorted side, summed at once), the bound itself when beyond <= 0.
inline double cheapImageBound(const PreparedQuery& q, const std::uint16_t* items, int n,
                              std::size_t step, double beyond, double* all) {
  double sum = 0;
  double dearest = -std::numeric_limits<double>::max(), second = dearest;
  int dearestWeight = 0;
  for (int j = 0; j < n; ++j) {
    const std::uint16_t item = items[j * step];
    const BinCharge& c = q.charge[Collection::binOf(item)];
    const int w = Collection::weightOf(item);
    sum += w * c.nearest;
    second = std::max(second, std::min(dearest, c.saved));
    const bool up = c.saved > dearest;
    dearestWeight = up ? w : dearestWeight;
    dearest = up ? c.saved : dearest;
  }
  *all = sum;
  if (beyond <= 0) return sum;
  // The units the sort would leave out: at most the dearest bin's weight
  // of them save `dearest` each, the others `second` at most.
  double left = std::min<double>(beyond, dearestWeight) * dearest;
  if (beyond > dearestWeight) left += (beyond - dearestWeight) * second;
  return sum - left;
}

// The reused dual bound (kReusedDual) of the image of n items from the
// query-side potentials alpha (as keepDuals keeps them): alpha as the
// image's weights allow (at most 0 when the query weighs more), each beta(j)
// the least c(i, j) - alpha(i) over the points that send (at most 0 when
// the image weighs more): a feasible dual (above). The differences are
// taken four at a time in float, so each beta is lowered by a slack above
// their rounding (2^-24 of |c| + |alpha| at most), which keeps every
// alpha(i) + beta(j) <= c(i, j) exact.
inline double reusedDualBound(const PreparedQuery& q, const double* alpha,
                              const std::uint16_t* items, int n, const Sides& sides) {
  const int stride = q.stride, vectors = stride / 4;
  const int m = q.points.size();
  const double imageSum = sides.beyond + sides.amount;
  const bool alphaAtMostZero = sides.querySum > imageSum;
  const float betaCap = sides.querySum < imageSum ? 0.0f : std::numeric_limits<float>::max();
  // Points past m, and the rest when it weighs nothing, never give the
  // least: their alpha is far below any cost.
  float a[kQuerySideBins];
  double bound = 0, largest = 0;
  for (int i = 0; i < stride; ++i) {
    const double u = i >= m                    ? 0
                     : q.hasRest && i == m - 1 ? sides.restWeight
                                               : sides.scale * q.weights[i];
    a[i] = u <= 0 ? -std::numeric_limits<float>::max() / 2
                  : static_cast<float>(alphaAtMostZero ? std::min(alpha[i], 0.0) : alpha[i]);
    if (u > 0) {
      bound += u * a[i];
      largest = std::max(largest, std::abs(static_cast<double>(a[i])));
    }
  }
  FourFloats lanes[kQuerySideBins / 4];
  std::memcpy(lanes, a, sizeof(FourFloats) * vectors);
  double betas = 0;
  for (int j = 0; j < n; ++j) {
    const float* c = q.columns.data() + std::size_t(Collection::binOf(items[j])) * stride;
    FourFloats least = fourFloats(c) - lanes[0];
    for (int v = 1; v < vectors; ++v) least = lesser(least, fourFloats(c + 4 * v) - lanes[v]);
    const float beta = std::min({betaCap, least[0], least[1], least[2], least[3]});
    betas += Collection::weightOf(items[j]) * static_cast<double>(beta);
  }
  const double slack = 0x1p-22 * (q.dearestCost + largest);
  return bound + betas - slack * imageSum;
}

// LB_query (kQueryBound): every query point's units at the least ground
// distance to the image's items, cheapest first, up to the flow.
inline double queryBound(const PreparedQuery& q, const std::uint16_t* items, int n,
                         const Sides& sides, BoundSpace& s) {
  const int m = q.points.size();
  float* least = s.least;
  leastToImage(q.columns.data(), q.stride, items, n, least);
  const float* queryWeights = q.weights.data();
  // Scaled, every unit of the query is sent (the rest weighs nothing).
  if (sides.scale != 1.0)
    return sides.scale * cheapestSending(least, queryWeights, m, q.sum, q.sum, s.order);
  if (q.hasRest) {
    std::copy(q.weights.begin(), q.weights.end(), s.queryWeights);
    s.queryWeights[m - 1] = sides.restWeight;
    queryWeights = s.queryWeights;
  }
  return cheapestSending(least, queryWeights, m, sides.querySum, sides.flow, s.order);
}

// The sorted image side (kImageBound, LB_image or its form with a rest),
// and in *cut the saving at which its fill stops, where the dual bound
// starts.
inline double sortedImageBound(const PreparedQuery& q, const std::uint16_t* items, int n,
                               double imageSum, const Sides& sides, BoundSpace& s, double* cut) {
  const bool rest = sides.rest;
  double base = 0;
  for (int j = 0; j < n; ++j) {
    const int bin = Collection::binOf(items[j]);
    const int w = Collection::weightOf(items[j]);
    s.cost[j] = rest ? q.charge[bin].saved : q.charge[bin].nearest;
    s.capacities[j] = static_cast<float>(w);
    if (rest) base += w * q.rest[bin];
  }
  return base + cheapestSending(s.cost, s.capacities, n, imageSum, sides.amount, s.order, cut);
}

// The dual bound (kDualBound) from the sorted image side's cut:
// beta(j) = min(n(j) - cut, r(j)) and, for each query point but the rest,
// alpha(i) = min_j c(i, j) - beta(j): a feasible dual (above).
inline double dualBound(const PreparedQuery& q, const std::uint16_t* items, int n,
                        const Sides& sides, double cut, BoundSpace& s) {
  const bool rest = sides.rest;
  double bound = 0;
  for (int j = 0; j < n; ++j) {
    const int bin = Collection::binOf(items[j]);
    s.cost[j] = std::min(q.charge[bin].nearest - cut, rest ? q.rest[bin] : 0.0);
    bound += Collection::weightOf(items[j]) * s.cost[j];
  }
  const int m = q.points.size();
  const int points = q.hasRest ? m - 1 : m;
  double alpha[kQuerySideBins];
  std::fill(alpha, alpha + points, std::numeric_limits<double>::max());
  for (int j = 0; j < n; ++j) {
    const float* c = q.columns.data() + std::size_t(Collection::binOf(items[j])) * q.stride;
    for (int i = 0; i < points; ++i) alpha[i] = std::min(alpha[i], c[i] - s.cost[j]);
  }
  for (int i = 0; i < points; ++i) bound += sides.scale * q.weights[i] * alpha[i];
  return bound;
}

}  // namespace bounds_internal

inline bool ruledOut(const PreparedQuery& q, const std::uint16_t* items, int n, double imageSum,
                     float known, unsigned bounds, bool earlyExit, const ReusedDuals& duals,
                     BoundSpace& s) {
  const Sides sides(q, imageSum);
  // bound / flow > known, with the margin, without a division.
  const double bar = static_cast<double>(known) * sides.flow;
  double greatest = 0;
  // Early, a bound decides on its own; otherwise only the greatest does,
  // which is beyond `known` exactly when one of them is.
  auto decides = [&](double bound) {
    if (earlyExit) return bound * (1 - kSkipMargin) > bar;
    greatest = std::max(greatest, bound);
    return false;
  };
  bool sortLeft = false;  // the sorted image side is still to be formed
  if ((bounds & (kCheapImageBound | kImageBound)) != 0) {
    double all = 0;
    const double cheap = bounds_internal::cheapImageBound(q, items, n, 1, sides.beyond, &all);
    if (sides.beyond <= 0) {
      if (decides(all)) return true;  // both bounds: nothing is left out
    } else {
      if ((bounds & kCheapImageBound) != 0 && decides(cheap)) return true;
      sortLeft = (bounds & kImageBound) != 0;
    }
  }
  const int m = q.points.size();
  if ((bounds & kQueryBound) != 0 && m <= kQuerySideBins &&
      decides(bounds_internal::queryBound(q, items, n, sides, s)))
    return true;
  if ((bounds & kReusedDual) != 0 && m <= kQuerySideBins) {
    // The run's first, then the newest: the images of a run that come
    // near the bar are often alike.
    const ReusedDuals& d = duals;
    if (d.forRun && decides(bounds_internal::reusedDualBound(q, d.runAlpha, items, n, sides)))
      return true;
    const bool runSlotHeld = d.forRun && d.kept - d.runKept < kReusedDuals;
    for (int r = 0; r < d.count; ++r) {
      const int slot = (d.newest + kReusedDuals - r) % kReusedDuals;
      if (runSlotHeld && slot == d.runSlot) continue;
      if (decides(bounds_internal::reusedDualBound(q, d.alpha[slot], items, n, sides))) return true;
    }
  }
  // The dual bound needs every query unit sent: with a rest, or a query
  // that weighs no more than the image (whose units left over then go to a
  // rest of cost 0).
  const bool dual = (bounds & kDualBound) != 0 && m <= kQuerySideBins &&
                    (sides.rest || sides.querySum <= imageSum);
  double cut = 0;
  if (sortLeft || dual) {
    const double sorted = bounds_internal::sortedImageBound(q, items, n, imageSum, sides, s, &cut);
    if (sortLeft && decides(sorted)) return true;
  }
  if (dual && decides(bounds_internal::dualBound(q, items, n, sides, cut, s))) return true;
  return !earlyExit && greatest * (1 - kSkipMargin) > bar;
}

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_BOUNDS_H_
