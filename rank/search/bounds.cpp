#include "rank/search/bounds.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/check.h"

namespace Hueloom {

namespace {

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
// the image weighs more): a feasible dual (bounds.h). The differences are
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

// LB_query (kQueryBound): every query point's units at the least ground
// distance to the image's items, cheapest first, up to the flow.
double queryBound(const PreparedQuery& q, const std::uint16_t* items, int n, const Sides& sides,
                  BoundSpace& s) {
  const int m = q.points.size();
  float* least = s.least;
  leastToImage(q.columns.data(), q.stride, items, n, least);
  const float* queryWeights = q.weights.data();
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
double sortedImageBound(const PreparedQuery& q, const std::uint16_t* items, int n, double imageSum,
                        const Sides& sides, BoundSpace& s, double* cut) {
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
// alpha(i) = min_j c(i, j) - beta(j): a feasible dual (bounds.h).
double dualBound(const PreparedQuery& q, const std::uint16_t* items, int n, bool rest, double cut,
                 BoundSpace& s) {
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
  for (int i = 0; i < points; ++i) bound += q.weights[i] * alpha[i];
  return bound;
}

}  // namespace

PreparedQuery::PreparedQuery(const std::vector<int>& values, bool palette,
                             const GroundDistance& ground)
    : points(values, palette, ground), sum(points.weightSum(0)) {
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

bool ruledOut(const PreparedQuery& q, const std::uint16_t* items, int n, double imageSum,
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
    const double cheap = cheapImageBound(q, items, n, 1, sides.beyond, &all);
    if (sides.beyond <= 0) {
      if (decides(all)) return true;  // both bounds: nothing is left out
    } else {
      if ((bounds & kCheapImageBound) != 0 && decides(cheap)) return true;
      sortLeft = (bounds & kImageBound) != 0;
    }
  }
  const int m = q.points.size();
  if ((bounds & kQueryBound) != 0 && m <= kQuerySideBins &&
      decides(queryBound(q, items, n, sides, s)))
    return true;
  if ((bounds & kReusedDual) != 0 && m <= kQuerySideBins) {
    // The run's first, then the newest: the images of a run that come
    // near the bar are often alike.
    const ReusedDuals& d = duals;
    if (d.forRun && decides(reusedDualBound(q, d.runAlpha, items, n, sides))) return true;
    const bool runSlotHeld = d.forRun && d.kept - d.runKept < kReusedDuals;
    for (int r = 0; r < d.count; ++r) {
      const int slot = (d.newest + kReusedDuals - r) % kReusedDuals;
      if (runSlotHeld && slot == d.runSlot) continue;
      if (decides(reusedDualBound(q, d.alpha[slot], items, n, sides))) return true;
    }
  }
  // The dual bound needs every query unit sent: with a rest, or a query
  // that weighs no more than the image (whose units left over then go to a
  // rest of cost 0).
  const bool dual = (bounds & kDualBound) != 0 && m <= kQuerySideBins &&
                    (sides.rest || sides.querySum <= imageSum);
  double cut = 0;
  if (sortLeft || dual) {
    const double sorted = sortedImageBound(q, items, n, imageSum, sides, s, &cut);
    if (sortLeft && decides(sorted)) return true;
  }
  if (dual && decides(dualBound(q, items, n, sides.rest, cut, s))) return true;
  return !earlyExit && greatest * (1 - kSkipMargin) > bar;
}

void keepDuals(const PreparedQuery& q, const std::uint16_t* items, int n, const flow_t* flows,
               int flowCount, ReusedDuals* duals) {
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
  ReusedDuals& d = *duals;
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

}  // namespace Hueloom
