#include "rank/search/ranking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "common/check.h"
#include "emd.h"
#include "gendescriptor.h"
#include "rank/search/ground_distance.h"
#include "rank/search/search_threads.h"
#include "rank/search/wide_sieve.h"

namespace Hueloom {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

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

// Images a work item of a search holds at most.
constexpr std::size_t kLongestRun = 1024;

// Least total cost of sending `amount` units from points with capacities
// cap[i] and unit costs cost[i]: cheapest first. When the capacities add up
// to no more than amount, everything is sent. *cut, when not null, is the
// cost of the last unit sent (of the dearest point, when all are sent).
template <typename Cost, typename Capacity>
double cheapestSending(const Cost* cost, const Capacity* cap, int n, double capSum, double amount,
                       int* order, double* cut = nullptr) {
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

  PreparedQuery(const Query& query, const GroundDistance& ground)
      : points(query.values, query.palette, ground), sum(points.weightSum(0)) {
    const int m = points.size();
    const int listed = points.hasRest() ? m - 1 : m;
    for (int i = 0; i < listed; ++i) weights.push_back(points.weight(i));
    if (points.hasRest()) weights.push_back(0);
    if (m == 0) return;
    hasRest = points.hasRest();
    if (hasRest) rest.assign(points.row(m - 1), points.row(m - 1) + kBins);
    charge.resize(kBins);
    for (int b = 0; b < kBins; ++b) {
      double nearest = std::numeric_limits<double>::max();
      for (int i = 0; i < listed; ++i) nearest = std::min<double>(nearest, points.row(i)[b]);
      charge[b] = BinCharge{nearest, hasRest ? nearest - rest[b] : nearest};
    }
    // (Its float sums need the query's weight exact in float: all but
    // absurd weights are.)
    if (widestSieve() != 0 && static_cast<double>(static_cast<float>(sum)) == sum) {
      std::vector<double> nearest, saved;
      for (const BinCharge& c : charge) {
        nearest.push_back(c.nearest);
        saved.push_back(c.saved);
      }
      wide = WideSieveCosts(nearest, saved, sum, hasRest);
    }
    if (m > kQuerySideBins) return;
    stride = (m + 3) / 4 * 4;
    columns.assign(std::size_t{kBins} * stride, 0.0f);
    for (int b = 0; b < kBins; ++b)
      for (int i = 0; i < m; ++i) columns[std::size_t(b) * stride + i] = points.row(i)[b];
    for (float c : columns) dearestCost = std::max<double>(dearestCost, c);
  }
};

// The query-side potentials of the last EMDs a thread solved for one
// query, for the reused dual bound (kReusedDual).
constexpr int kReusedDuals = 4;
struct ReusedDuals {
  std::size_t query = static_cast<std::size_t>(-1);
  int count = 0, next = 0, newest = 0;  // a ring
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

// Working arrays of one thread.
struct Scratch {
  ReusedDuals duals;
  flow_t flows[2 * kBins + 2];
  std::uint16_t items[kBins];  // of the image being measured
  // The solver points of one image, as imagePoints fills them.
  feature_t features[kBins];
  float weights[kBins];
  // Working space of ruledOut; a query's weights with its rest's set for
  // one image.
  float queryWeights[kBins + 1];
  double cost[kBins + 1];
  float least[kQuerySideBins];
  int order[kBins + 1];
  std::uint32_t kept[kLongestRun + 16];  // what a sieve kept of a run (wideSieve's room)
};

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
void leastToImage(const float* columns, int stride, const std::uint16_t* items, int n,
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

// The first sieve of a run of images of group g, places [begin, end): the
// places whose cheap image bound does not rule them out against `known`,
// ascending, in *kept; returns their number. It forms the bound as
// ruledOut does, so an image it rules out ruledOut rules out too, against
// this `known` or any lower one; without a branch on the outcome, which no
// processor predicts, the loop runs at the speed of its lookups. The
// portable sieve, for processors without wideSieve's.
std::size_t sieve(const PreparedQuery& q, const Collection::Group& g, std::size_t begin,
                  std::size_t end, float known, std::uint32_t* kept) {
  const int n = static_cast<int>(g.bins);
  std::size_t count = 0;
  for (std::size_t k = begin; k < end; ++k) {
    const Sides sides(q, g.sums[k]);
    double all;
    const double cheap = cheapImageBound(q, g.block(k) + k % Collection::Group::kBlock, n,
                                         Collection::Group::kBlock, sides.beyond, &all);
    kept[count] = static_cast<std::uint32_t>(k);
    count += !(cheap * (1 - kSkipMargin) > static_cast<double>(known) * sides.flow);
  }
  return count;
}

// The reused dual bound (kReusedDual) of the image of n items from the
// query-side potentials alpha (as keepDuals keeps them): alpha as the
// image's weights allow (at most 0 when the query weighs more), each beta(j)
// the least c(i, j) - alpha(i) over the points that send (at most 0 when
// the image weighs more): a feasible dual (ranking.h). The differences are
// taken four at a time in float, so each beta is lowered by a slack above
// their rounding (2^-24 of |c| + |alpha| at most), which keeps every
// alpha(i) + beta(j) <= c(i, j) exact.
double reusedDualBound(const PreparedQuery& q, const double* alpha, const std::uint16_t* items,
                       int n, const Sides& sides) {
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
    const double u = i >= m ? 0 : q.hasRest && i == m - 1 ? sides.restWeight : q.weights[i];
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

// True when the bounds of ranking.h (SearchBound bits) prove the EMD
// between q and the image of n items (Collection) and weight imageSum,
// both weighing something, greater than `known`
// beyond the margin. The items are the image's own, out of their block: a
// bound that rules it out costs no solver points. The cheapest bounds come first: the
// image side without its sort (one pass over the image's items, the pass
// that rules out nearly every image, so it divides nothing; sieve forms it
// the same way), the query side (one pass, each item's distances to every
// query point read as one row), the sorted image side, then the dual
// bound (two passes).
bool ruledOut(const PreparedQuery& q, const std::uint16_t* items, int n, double imageSum,
              float known, unsigned bounds, bool earlyExit, Scratch& s) {
  const Sides sides(q, imageSum);
  const bool rest = sides.rest;
  const float restWeight = sides.restWeight;
  const double querySum = sides.querySum, flow = sides.flow, amount = sides.amount;
  // bound / flow > known, with the margin, without a division.
  const double bar = static_cast<double>(known) * flow;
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
    const double cheap = cheapImageBound(q, items, n, 1, sides.beyond, &all);
    if (sides.beyond <= 0) {
      if (decides(all)) return true;  // both bounds: nothing is left out
    } else {
      if ((bounds & kCheapImageBound) != 0 && decides(cheap)) return true;
      sortLeft = (bounds & kImageBound) != 0;
    }
  }
  const int m = q.points.size();
  if ((bounds & kQueryBound) != 0 && m <= kQuerySideBins) {
    float* least = s.least;
    leastToImage(q.columns.data(), q.stride, items, n, least);
    const float* queryWeights = q.weights.data();
    if (q.hasRest) {
      std::copy(q.weights.begin(), q.weights.end(), s.queryWeights);
      s.queryWeights[m - 1] = restWeight;
      queryWeights = s.queryWeights;
    }
    if (decides(cheapestSending(least, queryWeights, m, querySum, flow, s.order))) return true;
  }
  if ((bounds & kReusedDual) != 0 && m <= kQuerySideBins) {
    // The run's first, then the newest: the images of a run that come
    // near the bar are often alike.
    const ReusedDuals& d = s.duals;
    if (d.forRun && decides(reusedDualBound(q, d.runAlpha, items, n, sides))) return true;
    const bool runSlotHeld = d.forRun && d.kept - d.runKept < kReusedDuals;
    for (int r = 0; r < d.count; ++r) {
      const int slot = (d.newest + kReusedDuals - r) % kReusedDuals;
      if (runSlotHeld && slot == d.runSlot) continue;
      if (decides(reusedDualBound(q, d.alpha[slot], items, n, sides))) return true;
    }
  }
  // The sorted image side, and its cut: the saving at which its fill
  // stops, where the dual bound starts. The dual bound needs every query
  // unit sent: with a rest, or a query that weighs no more than the image
  // (whose units left over then go to a rest of cost 0).
  const bool dual =
      (bounds & kDualBound) != 0 && m <= kQuerySideBins && (rest || querySum <= imageSum);
  double cut = 0;
  if (sortLeft || dual) {
    double base = 0;
    for (int j = 0; j < n; ++j) {
      const int bin = Collection::binOf(items[j]);
      const int w = Collection::weightOf(items[j]);
      s.cost[j] = rest ? q.charge[bin].saved : q.charge[bin].nearest;
      s.weights[j] = static_cast<float>(w);
      if (rest) base += w * q.rest[bin];
    }
    const double sorted =
        base + cheapestSending(s.cost, s.weights, n, imageSum, amount, s.order, &cut);
    if (sortLeft && decides(sorted)) return true;
  }
  if (dual) {
    // beta(j) = min(n(j) - cut, r(j)) and, for each query point but the
    // rest, alpha(i) = min_j c(i, j) - beta(j): a feasible dual (ranking.h).
    double bound = 0;
    for (int j = 0; j < n; ++j) {
      const int bin = Collection::binOf(items[j]);
      s.cost[j] = std::min(q.charge[bin].nearest - cut, rest ? q.rest[bin] : 0.0);
      bound += Collection::weightOf(items[j]) * s.cost[j];
    }
    const int points = q.hasRest ? m - 1 : m;
    double alpha[kQuerySideBins];
    std::fill(alpha, alpha + points, std::numeric_limits<double>::max());
    for (int j = 0; j < n; ++j) {
      const float* c = q.columns.data() + std::size_t(Collection::binOf(items[j])) * q.stride;
      for (int i = 0; i < points; ++i) alpha[i] = std::min(alpha[i], c[i] - s.cost[j]);
    }
    for (int i = 0; i < points; ++i) bound += q.weights[i] * alpha[i];
    if (decides(bound)) return true;
  }
  return !earlyExit && greatest * (1 - kSkipMargin) > bar;
}

// Keeps the query-side potentials of an optimal flow (flows, as emdTo
// gives them) between q and the image of n items, for the reused dual
// bound: alpha(i) + beta(j) = c(i, j) along the flows, and a point that
// sends nothing at the most the image's betas allow. Each connected part
// of the flows is free to move by a constant (alpha up, beta down), which
// leaves the dual's value alone when both sides weigh the same; when one
// side weighs more, a part that holds one of its points with weight left
// over is moved so that point's potential is 0, as an optimal dual has it.
// Optimal or not, any alpha makes a sound bound (ranking.h); these make a
// tight one for images like this one.
void keepDuals(const PreparedQuery& q, const std::uint16_t* items, int n, const flow_t* flows,
               int flowCount, Scratch& s) {
  const int m = q.points.size();
  double alpha[kQuerySideBins], beta[kBins];
  int rowPart[kQuerySideBins], columnPart[kBins];
  std::fill(rowPart, rowPart + m, -1);
  std::fill(columnPart, columnPart + n, -1);
  auto cost = [&](int i, int j) {
    return static_cast<double>(q.columns[std::size_t(Collection::binOf(items[j])) * q.stride + i]);
  };
  int parts = 0;
  for (int root = 0; root < flowCount; ++root) {
    if (rowPart[flows[root].from] >= 0 || columnPart[flows[root].to] >= 0) continue;
    alpha[flows[root].from] = 0;
    rowPart[flows[root].from] = parts;
    for (bool changed = true; changed;) {  // the part of the root: a few passes
      changed = false;
      for (int f = 0; f < flowCount; ++f) {
        const int i = flows[f].from, j = flows[f].to;
        if ((rowPart[i] >= 0) == (columnPart[j] >= 0)) continue;
        if (rowPart[i] >= 0) {
          beta[j] = cost(i, j) - alpha[i];
          columnPart[j] = rowPart[i];
        } else {
          alpha[i] = cost(i, j) - beta[j];
          rowPart[i] = columnPart[j];
        }
        changed = true;
      }
    }
    ++parts;
  }
  // What each point sent or received, against its weight.
  double sent[kQuerySideBins] = {}, received[kBins] = {}, imageSum = 0;
  for (int f = 0; f < flowCount; ++f) {
    sent[flows[f].from] += flows[f].amount;
    received[flows[f].to] += flows[f].amount;
  }
  for (int j = 0; j < n; ++j) imageSum += Collection::weightOf(items[j]);
  const Sides sides(q, imageSum);
  double shift[kQuerySideBins + kBins];
  bool shifted[kQuerySideBins + kBins] = {};
  if (sides.querySum < imageSum) {  // beta(j) = 0 where weight is left
    for (int j = 0; j < n; ++j) {
      const int p = columnPart[j];
      if (p >= 0 && !shifted[p] && received[j] + 0.5 < Collection::weightOf(items[j])) {
        shift[p] = beta[j];
        shifted[p] = true;
      }
    }
  } else if (sides.querySum > imageSum) {  // alpha(i) = 0 where weight is left
    for (int i = 0; i < m; ++i) {
      const double u = q.hasRest && i == m - 1 ? sides.restWeight : q.weights[i];
      const int p = rowPart[i];
      if (p >= 0 && !shifted[p] && sent[i] + 0.5 < u) {
        shift[p] = -alpha[i];
        shifted[p] = true;
      }
    }
  }
  for (int i = 0; i < m; ++i)
    if (rowPart[i] >= 0 && shifted[rowPart[i]]) alpha[i] += shift[rowPart[i]];
  for (int j = 0; j < n; ++j)
    if (columnPart[j] >= 0 && shifted[columnPart[j]]) beta[j] -= shift[columnPart[j]];
  ReusedDuals& d = s.duals;
  for (int i = 0; i < m; ++i) {
    double a = rowPart[i] >= 0 ? alpha[i] : std::numeric_limits<double>::max();
    for (int j = 0; j < n && rowPart[i] < 0; ++j)
      if (columnPart[j] >= 0) a = std::min(a, cost(i, j) - beta[j]);
    d.alpha[d.next][i] = a == std::numeric_limits<double>::max() ? 0 : a;
  }
  d.newest = d.next;
  d.next = (d.next + 1) % kReusedDuals;
  d.count = std::min(d.count + 1, kReusedDuals);
  ++d.kept;
}

// The wide sieve's form of the reused dual bound from alpha, for images
// weighing more than the query but its rest (ranking.h): with a rest both
// sides weigh the image's weight W, the rest W - q.sum; without one, each
// beta(j) is at most 0. Each beta is lowered a little below its double
// value and rounded down to float, so that it stays feasible; the slack
// covers the float sums of the sieve and the search's own form of this
// bound (reusedDualBound).
WideSieveDual sieveDual(const PreparedQuery& q, const double* alpha) {
  const int m = q.points.size(), listed = q.hasRest ? m - 1 : m;
  WideSieveDual d;
  double largest = 0, base = 0;
  for (int i = 0; i < m; ++i) largest = std::max(largest, std::abs(alpha[i]));
  for (int i = 0; i < listed; ++i) base += q.weights[i] * alpha[i];
  const double perUnit = q.hasRest ? alpha[m - 1] : 0;
  if (q.hasRest) base -= q.sum * alpha[m - 1];
  const double lowered = 1e-9 * (q.dearestCost + largest);
  double biggest = 0;
  d.beta.resize(kBins);
  for (int b = 0; b < kBins; ++b) {
    const float* c = q.columns.data() + std::size_t(b) * q.stride;
    double beta = q.hasRest ? std::numeric_limits<double>::max() : 0.0;
    for (int i = 0; i < m; ++i) beta = std::min(beta, c[i] - alpha[i]);
    beta -= lowered;
    float f = static_cast<float>(beta);
    if (f > beta) f = std::nextafter(f, -std::numeric_limits<float>::max());
    d.beta[b] = f;
    biggest = std::max(biggest, std::abs(beta));
  }
  d.base = static_cast<float>(base);
  d.perUnit = static_cast<float>(perUnit);
  d.slackBase = static_cast<float>(1e-4 * std::abs(base));
  d.slackPerUnit = static_cast<float>(1e-4 * (std::abs(perUnit) + biggest) +
                                      0x1p-18 * (q.dearestCost + largest));
  return d;
}

// Fills s with the solver points of the image of n items.
void imagePoints(const std::uint16_t* items, int n, Scratch& s) {
  for (int j = 0; j < n; ++j) {
    s.features[j] = QueryPoints::imagePoint(Collection::binOf(items[j]));
    s.weights[j] = static_cast<float>(Collection::weightOf(items[j]));
  }
}

// The images of one ranking kept by one thread: all of them, or the best
// `top` so far as a heap whose front is the worst of them.
class Keeper {
 public:
  explicit Keeper(std::size_t top) : top_(top) {}

  // True when m was kept.
  bool offer(const Match& m) {
    if (top_ == 0 || kept_.size() < top_) {
      kept_.push_back(m);
      if (top_ != 0) std::push_heap(kept_.begin(), kept_.end(), rankedBefore);
      return true;
    }
    if (!rankedBefore(m, kept_.front())) return false;
    std::pop_heap(kept_.begin(), kept_.end(), rankedBefore);
    kept_.back() = m;
    std::push_heap(kept_.begin(), kept_.end(), rankedBefore);
    return true;
  }

  std::vector<Match>& kept() { return kept_; }

 private:
  std::size_t top_;
  std::vector<Match> kept_;
};

// The distance that `top` images of one query, found by any thread,
// already reach: the bar every thread's bounds are held against. Each
// thread's own top would do too, but with many threads each one's k-th is
// far behind the k-th of all (on 15 threads, about the 150th), and the
// images between cost an EMD each.
class SharedBar {
 public:
  explicit SharedBar(std::size_t top) : top_(top) {}

  // +infinity until `top` distances were offered (always, for a top of 0).
  float load() const { return bar_.load(std::memory_order_relaxed); }

  // A distance measured; most are behind the bar and take no lock.
  void offer(float distance) {
    if (top_ == 0 || !(distance < load())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (distances_.size() < top_) {
      distances_.push_back(distance);
      std::push_heap(distances_.begin(), distances_.end());
    } else if (distance < distances_.front()) {
      std::pop_heap(distances_.begin(), distances_.end());
      distances_.back() = distance;
      std::push_heap(distances_.begin(), distances_.end());
    }
    if (distances_.size() == top_) bar_.store(distances_.front(), std::memory_order_relaxed);
  }

 private:
  const std::size_t top_;
  std::atomic<float> bar_{kInfinity};
  std::mutex mutex_;
  std::vector<float> distances_;  // the least `top` so far, a max-heap
};

}  // namespace

void Collection::add(const std::vector<int>& values, bool searchable) {
  HUELOOM_CHECK(values.size() == kBins);
  std::uint16_t bins[kBins];
  int nonZero[kBins];
  std::size_t count = 0;
  for (int b = 0; b < kBins; ++b) {
    if (values[b] == 0) continue;
    bins[count] = static_cast<std::uint16_t>(b);
    nonZero[count++] = values[b];
  }
  add(bins, nonZero, count, searchable);
}

void Collection::add(const std::uint16_t* bins, const int* values, std::size_t count,
                     bool searchable) {
  HUELOOM_CHECK(size() < std::numeric_limits<std::uint32_t>::max() && count <= kBins);
  std::vector<Group>& groups = groups_[searchable ? 1 : 0];
  if (groups.empty()) {
    groups.resize(kBins + 1);
    for (std::size_t n = 0; n <= kBins; ++n) groups[n].bins = n;
  }
  Group& g = groups[count];
  const std::size_t place = g.ids.size();
  if (place % Group::kBlock == 0) g.items.resize(g.items.size() + Group::kBlock * count, 0);
  std::uint16_t* block = g.items.data() + place / Group::kBlock * count * Group::kBlock;
  int sum = 0;
  for (std::size_t k = 0; k < count; ++k) {
    HUELOOM_CHECK(values[k] > 0 && values[k] <= 100 && bins[k] < kBins);
    HUELOOM_CHECK(k == 0 || bins[k - 1] < bins[k]);
    block[k * Group::kBlock + place % Group::kBlock] =
        static_cast<std::uint16_t>(bins[k] | values[k] << 9);
    sum += values[k];
  }
  HUELOOM_CHECK(sum <= std::numeric_limits<std::uint16_t>::max());
  slots_.push_back(static_cast<std::uint32_t>(g.ids.size()));
  g.ids.push_back(static_cast<std::uint32_t>(size()));
  g.sums.push_back(static_cast<std::uint16_t>(sum));
  counts_.push_back(static_cast<std::uint16_t>(count));
  searchable_.push_back(searchable ? 1 : 0);
}

std::vector<int> Collection::descriptor(std::size_t id) const {
  std::vector<int> values(kBins, 0);
  for (std::size_t k = 0; k < binCount(id); ++k) values[binOf(item(id, k))] = weightOf(item(id, k));
  return values;
}

std::size_t Collection::bytes() const {
  std::size_t total = counts_.capacity() * sizeof(std::uint16_t) +
                      slots_.capacity() * sizeof(std::uint32_t) + searchable_.capacity();
  for (const std::vector<Group>& groups : groups_) {
    total += groups.capacity() * sizeof(Group);
    for (const Group& g : groups)
      total += g.ids.capacity() * sizeof(std::uint32_t) +
               (g.sums.capacity() + g.items.capacity()) * sizeof(std::uint16_t);
  }
  return total;
}

void Collection::reserve(std::size_t images) {
  counts_.reserve(images);
  slots_.reserve(images);
  searchable_.reserve(images);
}

void Collection::shrinkToFit() {
  counts_.shrink_to_fit();
  slots_.shrink_to_fit();
  searchable_.shrink_to_fit();
  for (std::vector<Group>& groups : groups_) {
    for (Group& g : groups) {
      g.ids.shrink_to_fit();
      g.sums.shrink_to_fit();
      g.items.shrink_to_fit();
    }
  }
}

std::vector<std::vector<Match>> rankQueries(const Collection& collection,
                                            const std::vector<Query>& queries,
                                            const SearchOptions& options, SearchStats* stats) {
  HUELOOM_CHECK(options.threads >= 1 && options.ground != nullptr);
  std::size_t searchable = 0;
  for (const Collection::Group& g : collection.searchableGroups()) searchable += g.ids.size();
  // A top that takes every image keeps everything and needs no bar.
  const std::size_t top = options.top >= searchable ? 0 : options.top;

  std::vector<PreparedQuery> prepared;
  prepared.reserve(queries.size());
  for (const Query& query : queries) prepared.emplace_back(query, *options.ground);
  const std::size_t nq = prepared.size();

  // The threads: the caller's, or ones started for this call alone.
  std::unique_ptr<SearchThreads> own;
  SearchThreads* pool = options.pool;
  if (pool == nullptr) {
    const std::size_t wanted = std::max<std::size_t>(1, nq * searchable);
    own = std::make_unique<SearchThreads>(
        static_cast<unsigned>(std::min<std::size_t>(options.threads, wanted)), options.grant,
        options.reporter);
    pool = own.get();
  }
  const unsigned threads = pool->size();

  // Work items: query-major runs of images of one group, so that the
  // threads share one query's bar while it is being lowered.
  struct Run {
    const Collection::Group* group;
    std::size_t begin, end;  // places in the group
  };
  // Runs start at a block (Collection).
  const std::size_t chunk =
      std::clamp<std::size_t>(searchable / (4 * std::size_t{threads}), 16, kLongestRun) /
      Collection::Group::kBlock * Collection::Group::kBlock;
  // The first run of every group, then the second of every group, and so
  // on: the bar falls soonest when the first images measured are of every
  // kind, not only those of few colours.
  std::vector<Run> runs;
  std::vector<const Collection::Group*> pending;  // groups with runs to hand out
  for (const Collection::Group& g : collection.searchableGroups())
    if (!g.ids.empty()) pending.push_back(&g);
  for (std::size_t begin = 0; !pending.empty(); begin += chunk) {
    for (const Collection::Group* g : pending)
      runs.push_back(Run{g, begin, std::min(g->ids.size(), begin + chunk)});
    pending.erase(
        std::remove_if(pending.begin(), pending.end(),
                       [&](const Collection::Group* g) { return g->ids.size() <= begin + chunk; }),
        pending.end());
  }
  const std::size_t chunks = runs.size();
  const std::size_t workItems = nq * chunks;

  std::vector<std::unique_ptr<SharedBar>> bars;
  for (std::size_t qi = 0; qi < nq; ++qi) bars.push_back(std::make_unique<SharedBar>(top));
  std::vector<Keeper> keepers(nq * threads, Keeper(top));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> emds{0}, skipped{0};

  const std::function<void(unsigned)> work = [&](unsigned t) {
    const auto scratch = std::make_unique<Scratch>();
    Scratch& s = *scratch;
    std::uint64_t solved = 0, left = 0;
    for (std::size_t item; (item = next.fetch_add(1)) < workItems;) {
      const std::size_t qi = item / chunks;
      const PreparedQuery& q = prepared[qi];
      Keeper& keeper = keepers[qi * threads + t];
      SharedBar& bar = *bars[qi];
      if (s.duals.query != qi) {
        s.duals = ReusedDuals{};
        s.duals.query = qi;
      }
      const Run& run = runs[item % chunks];
      const Collection::Group& g = *run.group;
      const int n = static_cast<int>(g.bins);
      if (q.sum == 0 || n == 0) {  // one side weighs nothing
        for (std::size_t k = run.begin; k < run.end; ++k) keeper.offer(Match{g.ids[k], kInfinity});
        continue;
      }
      // The places to look at closer: the run's images the cheap bound
      // does not rule out against the bar as it stands, or all of them.
      const std::uint32_t* places = s.kept;
      std::size_t count = 0;
      const float start = bar.load();
      ReusedDuals& duals = s.duals;
      duals.forRun = (options.bounds & kReusedDual) != 0 && q.stride != 0 && duals.count > 0;
      if (duals.forRun) {
        std::copy_n(duals.alpha[duals.newest], kQuerySideBins, duals.runAlpha);
        duals.runSlot = duals.newest;
        duals.runKept = duals.kept;
      }
      if (options.lowerBound && options.earlyExit && start < kInfinity &&
          (options.bounds & kCheapImageBound) != 0) {
        const unsigned lanes = std::min(options.sieveLanes, widestSieve());
        if (lanes >= 8 && !q.wide.costs.empty()) {
          // The reused dual costs the sieve a second lookup an item: worth
          // it only when the cheap bound alone passes on many images.
          const bool second = duals.forRun && duals.sieveDualOn;
          if (second && duals.sieveDualOf != duals.kept) {
            duals.sieveDual = sieveDual(q, duals.runAlpha);
            duals.sieveDualOf = duals.kept;
          }
          std::size_t cheapKept = 0;
          count = wideSieve(lanes >= 16 ? 16 : 8, q.wide, second ? &duals.sieveDual : nullptr, g,
                            run.begin, run.end, start, s.kept, &cheapKept);
          const std::size_t size = run.end - run.begin;
          duals.sieveDualOn = second ? (cheapKept - count) * 16 >= size : cheapKept * 8 > size;
        } else {
          count = sieve(q, g, run.begin, run.end, start, s.kept);
        }
        left += run.end - run.begin - count;
      } else {
        for (std::size_t k = run.begin; k < run.end; ++k)
          s.kept[count++] = static_cast<std::uint32_t>(k);
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = places[i];
        const std::uint16_t* block = g.block(k) + k % Collection::Group::kBlock;
        std::uint16_t* items = s.items;
        for (int j = 0; j < n; ++j) items[j] = block[j * Collection::Group::kBlock];
        const float known = bar.load();
        if (options.lowerBound && known < kInfinity &&
            ruledOut(q, items, n, g.sums[k], known, options.bounds, options.earlyExit, s)) {
          ++left;
          continue;
        }
        imagePoints(items, n, s);
        const bool reuse = (options.bounds & kReusedDual) != 0 && q.stride != 0;
        int flowCount = 0;
        const float d = q.points.emdTo(s.features, s.weights, n, reuse ? s.flows : nullptr,
                                       reuse ? &flowCount : nullptr);
        if (reuse) keepDuals(q, items, n, s.flows, flowCount, s);
        ++solved;
        if (keeper.offer(Match{g.ids[k], d})) bar.offer(d);
      }
    }
    emds += solved;
    skipped += left;
  };
  pool->run(work);

  std::vector<std::vector<Match>> results(nq);
  for (std::size_t qi = 0; qi < nq; ++qi) {
    std::vector<Match>& r = results[qi];
    for (unsigned t = 0; t < threads; ++t) {
      std::vector<Match>& kept = keepers[qi * threads + t].kept();
      if (r.empty()) {
        r.swap(kept);
      } else {
        r.insert(r.end(), kept.begin(), kept.end());
        std::vector<Match>().swap(kept);
      }
    }
    std::sort(r.begin(), r.end(), rankedBefore);
    if (top != 0 && r.size() > top) r.resize(top);
  }
  if (stats != nullptr) {
    stats->emds += emds;
    stats->skipped += skipped;
  }
  return results;
}

}  // namespace Hueloom
