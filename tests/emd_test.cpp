// The EMD solver against worked values, against its own flows, and against
// an independent min-cost-flow solver on random problems.
#include "emd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "nearly_equal.h"

namespace {

using testing_support::nearlyEqual;

// The program's ground distance: integer sum of squares, root in double.
float euclid(const feature_t& a, const feature_t& b) {
  const std::int64_t dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
  return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz)));
}

struct Signature {
  std::vector<feature_t> points;
  std::vector<float> weights;

  signature_t view() const {
    return {static_cast<int>(points.size()), points.data(), weights.data()};
  }
};

// A 512-bin colour histogram at the bin centres, with the given bin weights.
Signature histogram(const std::vector<std::pair<int, float>>& bins) {
  Signature s;
  for (int b = 0; b < 512; ++b) {
    s.points.push_back({32 * (b / 64) + 16, 32 * ((b / 8) % 8) + 16, 32 * (b % 8) + 16});
  }
  s.weights.assign(512, 0.0f);
  for (const auto& [bin, weight] : bins) s.weights[bin] = weight;
  return s;
}

double positiveSum(const std::vector<float>& w) {
  double sum = 0;
  for (float x : w) sum += x > 0 ? x : 0;
  return sum;
}

// Solves with flows and checks that they are a feasible flow of the full
// amount whose cost per unit is the returned distance.
float emdWithCheckedFlows(const Signature& s1, const Signature& s2,
                          float (*dist)(const feature_t&, const feature_t&)) {
  const int n1 = static_cast<int>(s1.points.size());
  const int n2 = static_cast<int>(s2.points.size());
  std::vector<flow_t> flows(n1 + n2);
  int count = -1;
  const float result = emd(s1.view(), s2.view(), dist, flows.data(), &count);
  if (std::isinf(result)) {
    EXPECT_EQ(count, 0);
    return result;
  }
  EXPECT_GE(count, 1);
  EXPECT_LE(count, n1 + n2 - 1);
  std::vector<double> out(n1, 0.0), in(n2, 0.0);
  double moved = 0, cost = 0;
  for (int k = 0; k < count; ++k) {
    const flow_t& f = flows[k];
    EXPECT_TRUE(f.from >= 0 && f.from < n1 && f.to >= 0 && f.to < n2);
    if (!(f.from >= 0 && f.from < n1 && f.to >= 0 && f.to < n2)) continue;
    EXPECT_GT(f.amount, 0.0f);
    EXPECT_GT(s1.weights[f.from], 0.0f);
    EXPECT_GT(s2.weights[f.to], 0.0f);
    out[f.from] += f.amount;
    in[f.to] += f.amount;
    moved += f.amount;
    cost += f.amount * static_cast<double>(dist(s1.points[f.from], s2.points[f.to]));
  }
  // Amounts are reported as floats, hence the float-sized slack.
  for (int i = 0; i < n1; ++i) {
    EXPECT_LE(out[i], std::max(0.0f, s1.weights[i]) * (1 + 1e-6));
  }
  for (int j = 0; j < n2; ++j) {
    EXPECT_LE(in[j], std::max(0.0f, s2.weights[j]) * (1 + 1e-6));
  }
  const double total = std::min(positiveSum(s1.weights), positiveSum(s2.weights));
  EXPECT_TRUE(nearlyEqual(moved, total, 1e-6)) << moved << " vs " << total;
  EXPECT_TRUE(cost == 0 ? result == 0 : nearlyEqual(cost / total, result, 2e-6))
      << cost / total << " vs " << result;

  // Without a count to write to, the same flows still arrive.
  std::vector<flow_t> again(n1 + n2);
  EXPECT_EQ(emd(s1.view(), s2.view(), dist, again.data(), nullptr), result);
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(again[k].from, flows[k].from);
    EXPECT_EQ(again[k].to, flows[k].to);
    EXPECT_EQ(again[k].amount, flows[k].amount);
  }
  return result;
}

std::string sixDigits(float x) { return Hueloom::sixDigits(x); }

TEST(Emd, WorkedDistances) {
  const struct {
    std::vector<std::pair<int, float>> a, b;
    const char* expected;
  } cases[] = {
      {{{0, 100}}, {{0, 100}}, "0"},
      {{{0, 100}}, {{1, 100}}, "32"},
      {{{0, 100}}, {{511, 100}}, "387.979"},
      {{{0, 100}}, {{0, 30}, {1, 20}}, "12.8"},
      {{{0, 10}}, {{0, 60}, {1, 40}}, "0"},
      {{{0, 60}, {73, 40}}, {{0, 100}}, "22.1702"},
      // fractional weights: 0.25 of 0.5 moves 32
      {{{0, 0.5f}}, {{0, 0.25f}, {1, 0.25f}}, "16"},
      {{{0, 0.75f}, {1, 0.25f}}, {{1, 1.0f}}, "24"},
      // the lighter side is matched whole, the heavier side's rest stays
      {{{0, 5}, {1, 5}}, {{0, 10}, {1, 10}, {2, 90}}, "0"},
      // every pairing costs 32: ties everywhere
      {{{0, 3}, {9, 1}}, {{1, 2}, {8, 2}}, "32"},
      // a side with nothing to move
      {{}, {{0, 100}}, "inf"},
      {{{0, -5}, {3, -1}}, {{0, 100}}, "inf"},
      {{{0, -5}}, {}, "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b));
    const Signature a = histogram(c.a), b = histogram(c.b);
    EXPECT_EQ(sixDigits(emdWithCheckedFlows(a, b, euclid)), c.expected);
    EXPECT_EQ(sixDigits(emdWithCheckedFlows(b, a, euclid)), c.expected);
  }
}

// Points that must take no part sit at a poisoned coordinate; meeting one
// in the ground distance is a failure.
constexpr int kPoison = -1000000;
float euclidAvoidingPoison(const feature_t& a, const feature_t& b) {
  EXPECT_NE(a.X, kPoison);
  EXPECT_NE(b.X, kPoison);
  return euclid(a, b);
}

TEST(Emd, PointsWithoutPositiveWeightTakeNoPart) {
  const Signature a{{{0, 0, 0}, {kPoison, 0, 0}, {10, 0, 0}, {kPoison, 1, 1}, {3, 4, 0}},
                    {2, 0, 1.5f, -7, 0.5f}};
  const Signature b{{{kPoison, 2, 2}, {0, 0, 5}, {9, 0, 0}, {kPoison, 3, 3}}, {-1, 1, 3, 0}};
  const Signature compactA{{{0, 0, 0}, {10, 0, 0}, {3, 4, 0}}, {2, 1.5f, 0.5f}};
  const Signature compactB{{{0, 0, 5}, {9, 0, 0}}, {1, 3}};
  const float expected = emd(compactA.view(), compactB.view(), euclid);
  EXPECT_EQ(emdWithCheckedFlows(a, b, euclidAvoidingPoison), expected);
  EXPECT_EQ(emdWithCheckedFlows(b, a, euclidAvoidingPoison), expected);
}

float nanDistance(const feature_t&, const feature_t&) {
  return std::numeric_limits<float>::quiet_NaN();
}

// Inputs outside the definition end the program, naming the failed check.
TEST(EmdDeathTest, RejectsEmptySignaturesInfiniteWeightsAndDistances) {
  const float inf = std::numeric_limits<float>::infinity();
  const Signature infinite = histogram({{0, inf}, {1, 1}});
  const Signature one = histogram({{0, 1}});
  const Signature two = histogram({{0, 1}, {1, 1}});
  EXPECT_DEATH(emd(infinite.view(), two.view(), euclid), "invariant failed");
  EXPECT_DEATH(emd(one.view(), two.view(), nanDistance), "invariant failed");
  EXPECT_DEATH(emd(two.view(), two.view(), nanDistance), "invariant failed");
  const Signature none;
  EXPECT_DEATH(emd(none.view(), two.view(), euclid), "invariant failed: .*n >= 1");
  EXPECT_DEATH(emd(two.view(), none.view(), euclid), "invariant failed: .*n >= 1");
}

// An independent exact reference: successive shortest paths on integer
// amounts (the float weights scaled by a power of two), Dijkstra with node
// potentials on the dense bipartite residual graph. A super source feeds the
// rows with supply left and a super sink drains the columns with demand
// left, both at cost 0; their arcs enter through the start distances and
// the choice of target.
double referenceCost(const std::vector<std::vector<double>>& cost, std::vector<std::int64_t> supply,
                     std::vector<std::int64_t> demand) {
  const int m = static_cast<int>(supply.size());
  const int n = static_cast<int>(demand.size());
  const int nodes = m + n;  // rows 0..m-1, columns m..m+n-1
  std::vector<std::vector<std::int64_t>> flow(m, std::vector<std::int64_t>(n, 0));
  std::vector<double> potential(nodes, 0.0), distance(nodes);
  std::vector<int> previous(nodes);
  std::vector<bool> settled(nodes);
  const double inf = std::numeric_limits<double>::infinity();
  for (;;) {
    std::fill(distance.begin(), distance.end(), inf);
    std::fill(previous.begin(), previous.end(), -1);
    std::fill(settled.begin(), settled.end(), false);
    for (int i = 0; i < m; ++i) {
      if (supply[i] > 0) distance[i] = std::max(0.0, -potential[i]);
    }
    for (;;) {
      int x = -1;
      for (int y = 0; y < nodes; ++y) {
        if (!settled[y] && distance[y] < inf && (x < 0 || distance[y] < distance[x])) {
          x = y;
        }
      }
      if (x < 0) break;
      settled[x] = true;
      auto relax = [&](int y, double reduced) {
        const double d = distance[x] + std::max(0.0, reduced);
        if (!settled[y] && d < distance[y]) {
          distance[y] = d;
          previous[y] = x;
        }
      };
      if (x < m) {
        for (int j = 0; j < n; ++j) {
          relax(m + j, cost[x][j] + potential[x] - potential[m + j]);
        }
      } else {
        for (int i = 0; i < m; ++i) {
          if (flow[i][x - m] > 0) {
            relax(i, -cost[i][x - m] + potential[x] - potential[i]);
          }
        }
      }
    }
    int target = -1;
    for (int j = 0; j < n; ++j) {
      if (demand[j] > 0 && distance[m + j] < inf &&
          (target < 0 ||
           distance[m + j] + potential[m + j] < distance[target] + potential[target])) {
        target = m + j;
      }
    }
    if (target < 0) break;
    std::int64_t amount = demand[target - m];
    int x = target;
    for (; previous[x] >= 0; x = previous[x]) {
      if (x < m) amount = std::min(amount, flow[x][previous[x] - m]);
    }
    amount = std::min(amount, supply[x]);
    supply[x] -= amount;
    demand[target - m] -= amount;
    for (x = target; previous[x] >= 0; x = previous[x]) {
      if (x >= m) {
        flow[previous[x]][x - m] += amount;
      } else {
        flow[x][previous[x] - m] -= amount;
      }
    }
    for (int y = 0; y < nodes; ++y) {
      if (distance[y] < inf) potential[y] += distance[y];
    }
  }
  double total = 0;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) total += static_cast<double>(flow[i][j]) * cost[i][j];
  }
  return total;
}

// The reference distance: positive weights only, scaled to integers.
double referenceEmd(const Signature& s1, const Signature& s2) {
  std::vector<int> k1, k2;
  for (int i = 0; i < static_cast<int>(s1.weights.size()); ++i) {
    if (s1.weights[i] > 0) k1.push_back(i);
  }
  for (int j = 0; j < static_cast<int>(s2.weights.size()); ++j) {
    if (s2.weights[j] > 0) k2.push_back(j);
  }
  std::vector<float> positive;
  for (int i : k1) positive.push_back(s1.weights[i]);
  for (int j : k2) positive.push_back(s2.weights[j]);
  int shift = 0;
  while (!std::all_of(positive.begin(), positive.end(), [&](float w) {
    const double x = std::ldexp(static_cast<double>(w), shift);
    return x == std::floor(x);
  })) {
    ++shift;
  }
  auto scaled = [&](float w) {
    return static_cast<std::int64_t>(std::ldexp(static_cast<double>(w), shift));
  };
  std::vector<std::vector<double>> cost;
  std::vector<std::int64_t> supply, demand;
  for (int i : k1) {
    supply.push_back(scaled(s1.weights[i]));
    cost.emplace_back();
    for (int j : k2) cost.back().push_back(euclid(s1.points[i], s2.points[j]));
  }
  for (int j : k2) demand.push_back(scaled(s2.weights[j]));
  const double total = std::min(positiveSum(s1.weights), positiveSum(s2.weights));
  return std::ldexp(referenceCost(cost, supply, demand), -shift) /
         static_cast<double>(static_cast<float>(total));
}

// Random problems of every shape the solver distinguishes: one point or
// many, sparse or dense, integer or fractional weights, equal or unequal
// sums, points spread out or crowded onto a few coordinates (ties in cost,
// and with small integer weights, degenerate bases).
Signature randomSignature(std::mt19937& rng, int n, int spread, double zeroShare, int weightKind) {
  std::uniform_int_distribution<int> coordinate(0, spread);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Signature s;
  for (int i = 0; i < n; ++i) {
    s.points.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
    float w;
    switch (weightKind) {
      case 0:
        w = static_cast<float>(1 + rng() % 100);
        break;  // percents
      case 1:
        w = static_cast<float>(1 + rng() % 3);
        break;  // tiny ints
      case 2:
        w = static_cast<float>(std::ldexp(1.0 + static_cast<double>(rng() % 4096), -8));
        break;
      default:
        w = static_cast<float>(static_cast<double>(1 + rng() % 1000) / 100.0);
        break;
    }
    const double u = unit(rng);
    if (u < zeroShare) w = u < zeroShare / 4 ? -w : 0.0f;
    s.weights.push_back(w);
  }
  return s;
}

// Changes the positive integer weights of s, keeping each at 1 or more, so
// that they sum to target when that is possible: equal-sum pairs.
void matchSum(Signature& s, double target) {
  double have = positiveSum(s.weights);
  for (float& w : s.weights) {
    if (w <= 0) continue;
    const double next = std::max(1.0, static_cast<double>(w) + target - have);
    have += next - w;
    w = static_cast<float>(next);
  }
}

TEST(Emd, MatchesReferenceOnRandomProblems) {
  std::mt19937 rng(20240611);
  int checked = 0;
  for (int t = 0; t < 3000; ++t) {
    // a few problems large enough to be priced in blocks
    const int most = t % 20 == 1 ? 60 : 30;
    const int n1 = 1 + static_cast<int>(rng() % (t % 4 == 0 ? 3 : most));
    const int n2 = 1 + static_cast<int>(rng() % most);
    const int spread = t % 3 == 0 ? 3 : 255;
    const double zeroShare = (t % 5) * 0.2;
    const int kind = static_cast<int>(rng() % 4);
    Signature a = randomSignature(rng, n1, spread, zeroShare, kind);
    Signature b = randomSignature(rng, n2, spread, zeroShare, kind);
    if (t % 2 == 0 && kind <= 1) matchSum(b, positiveSum(a.weights));
    if (positiveSum(a.weights) == 0 || positiveSum(b.weights) == 0) continue;
    const float got = emdWithCheckedFlows(a, b, euclid);
    const double want = referenceEmd(a, b);
    EXPECT_TRUE(want == 0 ? got == 0 : nearlyEqual(got, want, 2e-6))
        << "problem " << t << ": " << got << " vs " << want;
    ++checked;
  }
  EXPECT_GT(checked, 2500);
}

// Costs and weights spanning more magnitudes than a double can hold at once.
// With unit weights on both sides an optimal flow is a permutation, so the
// least sum over all permutations is the reference.
const double kMagnitudes[] = {1e-30, 1e-12, 1e-3, 1, 7, 1e9, 1e30};
double gTable[5][5];
float tableDistance(const feature_t& a, const feature_t& b) {
  return static_cast<float>(gTable[a.X][b.X]);
}

TEST(Emd, ExactOverExtremeRanges) {
  std::mt19937 rng(7);
  const int n = 5;
  Signature a, b;
  for (int i = 0; i < n; ++i) {
    a.points.push_back({i, 0, 0});
    b.points.push_back({i, 0, 0});
  }
  a.weights.assign(n, 1.0f);
  b.weights.assign(n, 1.0f);
  for (int t = 0; t < 200; ++t) {
    for (auto& row : gTable) {
      for (double& c : row) {
        c = static_cast<float>(kMagnitudes[rng() % 7] * static_cast<double>(1 + rng() % 9));
      }
    }
    std::vector<int> p(n);
    std::iota(p.begin(), p.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    do {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += gTable[i][p[i]];
      best = std::min(best, sum);
    } while (std::next_permutation(p.begin(), p.end()));
    const float got = emdWithCheckedFlows(a, b, tableDistance);
    EXPECT_TRUE(nearlyEqual(got, best / n, 2e-6)) << got << " vs " << best / n;
  }

  // Weights 1e10 and 1e-10 on one side: the light point's move still counts.
  const Signature heavy = histogram({{0, 1e10f}, {1, 1e-10f}});
  const Signature other = histogram({{0, 1e10f}, {2, 2e-10f}});
  const double expected = 1e-10f * 32.0 / static_cast<double>(1e10f);
  EXPECT_FLOAT_EQ(emdWithCheckedFlows(heavy, other, euclid), static_cast<float>(expected));
  EXPECT_FLOAT_EQ(emdWithCheckedFlows(other, heavy, euclid), static_cast<float>(expected));
}

}  // namespace
