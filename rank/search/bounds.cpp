/*
 * Builds the tables behind the EMD bounds once per query, then uses them to pass over images
 * cheaply and to recycle solved flows. A PreparedQuery must exist first: its per-bin charges drive
 * the cheap bound in sieve, and its columns supply the point-to-bin costs of keepDuals and
 * sieveDual. keepDuals turns a solved flow into query-side potentials in the caller's ring, and
 * sieveDual recasts such potentials as per-bin floats plus terms in the image's weight. Nothing is
 * shared but what callers pass in, and a prepared query is only read after construction.
 */
#include "rank/search/bounds.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/check.h"

namespace Hueloom {

PreparedQuery::PreparedQuery(const Query& query, const GroundDistance& ground)
    : points(query, ground), sum(points.weightSum(0)), balanced(points.balanced()) {
  const int m = points.size();
  const int listed = points.hasRest() ? m - 1 : m;
  for (int i = 0; i < listed; ++i) weights.push_back(points.weight(i));
  // The rest's weight depends on the image (its weight less sum), so a 0 holds its place and Sides
  // supplies the real value.
  if (points.hasRest()) weights.push_back(0);
  if (m == 0) return;
  hasRest = points.hasRest();
  if (hasRest) rest.assign(points.row(m - 1), points.row(m - 1) + kBins);
  charge.resize(kBins);
  for (int b = 0; b < kBins; ++b) {
    double nearest = std::numeric_limits<double>::max();
    for (int i = 0; i < listed; ++i) nearest = std::min<double>(nearest, points.row(i)[b]);
    // saved may be negative: nearest 5 and rest 8 give -3, a unit that costs more when left to the
    // rest.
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
  // A larger query keeps columns empty and stride 0, so code reading columns must check the point
  // count first.
  if (m > kQuerySideBins) return;
  // Rounded up to whole groups of four floats: 5 points give a stride of 8.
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
    const double cheap =
        bounds_internal::cheapImageBound(q, g.block(k) + k % Collection::Group::kBlock, n,
                                         Collection::Group::kBlock, sides.beyond, &all);
    // Written before the outcome is known; a rejected image's entry is overwritten by the next, so
    // kept needs room for end - begin entries.
    kept[count] = static_cast<std::uint32_t>(k);
    count += !(cheap * (1 - kSkipMargin) > static_cast<double>(known) * sides.flow);
  }
  return count;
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
  // Each flow not yet reached starts a new part, whose root alpha of 0 is arbitrary, since only
  // alpha + beta is fixed along a flow.
  for (int root = 0; root < flowCount; ++root) {
    if (rowPart[flows[root].from] >= 0 || columnPart[flows[root].to] >= 0) continue;
    alpha[flows[root].from] = 0;
    rowPart[flows[root].from] = parts;
    // With alpha 0, a flow of cost 5 gives beta 5; another flow into that bin at cost 3 then gives
    // its sender alpha -2. Every change labels one more point, so the passes end.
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
  // A scaled query weighs the same as the image here, so neither branch below compares its flow
  // amounts with unscaled weights.
  const Sides sides(q, imageSum);
  double shift[kQuerySideBins + kBins];
  bool shifted[kQuerySideBins + kBins] = {};
  if (sides.querySum < imageSum) {  // beta(j) = 0 where weight is left
    for (int j = 0; j < n; ++j) {
      const int p = columnPart[j];
      if (p >= 0 && !shifted[p] && received[j] + 0.5 < Collection::weightOf(items[j])) {
        // Alpha 2 and beta 3 become 5 and 0: the sum along the flow stays 5.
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
    // A point that sent nothing takes the largest alpha the betas permit, so this must follow the
    // shifts. With no flows at all it gets 0.
    for (int j = 0; j < n && rowPart[i] < 0; ++j)
      if (columnPart[j] >= 0) a = std::min(a, cost(i, j) - beta[j]);
    d.alpha[d.next][i] = a == std::numeric_limits<double>::max() ? 0 : a;
  }
  d.newest = d.next;
  d.next = (d.next + 1) % kReusedDuals;
  // count stops at the ring's size while kept goes on growing, which lets ruledOut tell whether a
  // run's slot has been overwritten.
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
  // The rest weighs W - sum, so its term splits into a fixed part and one per image unit. Weight
  // 10 at alpha 2 with rest alpha 1 gives base 10 and perUnit 1; an image of 15 gets 25, which is
  // 20 + 5.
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
    // The cast rounds to nearest and may land above beta, which could break alpha + beta <= c; one
    // step down restores it.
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
