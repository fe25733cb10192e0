// Earth Mover's Distance by the transportation simplex method.
//
// The problem is laid out as a balanced transportation problem: the rows are
// the points of the lighter signature, the columns those of the heavier one,
// and when the sums differ one more row of cost 0 (the slack row) supplies
// the heavier side's surplus. The method keeps a basis, a spanning tree of
// m + n - 1 cells over the m row and n column nodes, with node potentials
// u(i) + v(j) = c(i, j) on every tree cell, and pivots in the cell of least
// reduced cost c - u - v until none is negative; the flow then is optimal
// by linear programming duality.
//
// Exactness. Every quantity the method compares is formed without rounding:
// before solving, emd() proves from the extremes of the weights and of the
// costs that each flow, potential and reduced cost is an integer multiple
// of a power of two small enough to be held exactly in a double; when that
// proof fails (weights or distances spanning a very wide range of
// magnitudes) the same code runs on 320-bit fixed-point numbers, in which
// every finite float and every sum the method forms is exact.
//
// Termination. Degenerate bases (basic cells of flow 0) are avoided, not
// handled: supplies and demands are perturbed symbolically, every row
// getting eps more and the last column m * eps more, and a flow is the pair
// (real part, multiple of eps) compared lexicographically. In the perturbed
// problem every basic cell of every feasible basis carries a positive flow
// (removing a tree cell splits the rows into two groups, and the eps part
// of its flow counts the rows on one side, which is never empty), so each
// pivot moves a positive amount along a cycle of negative cost, the
// perturbed cost falls strictly, no basis can come back, and there are
// finitely many bases. The leaving cell is unique for the same reason. The
// real parts of the final basis are a feasible flow of the given problem,
// and optimality does not depend on the flows, so they are optimal.
#include "emd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Checks of the solver's invariants stay on in release builds; each one is
// cheap next to the work around it.
[[noreturn]] void emdCheckFailed(const char* condition, const char* file,
                                 int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}
#define EMD_CHECK(condition) \
  ((condition) ? (void)0 : emdCheckFailed(#condition, __FILE__, __LINE__))

// ---------------------------------------------------------------------------
// Numbers

// Two's complement fixed point with unit 2^-149, the step of the smallest
// subnormal float. A finite float needs at most 278 bits here, a sum of
// 2^32 of them 310 bits, so 320 bits hold every flow, potential and reduced
// cost exactly and nothing ever wraps.
struct Wide {
  static constexpr int kWords = 5;
  std::uint64_t w[kWords] = {};  // least significant word first

  bool negative() const { return (w[kWords - 1] >> 63) != 0; }
};

Wide operator+(const Wide& x, const Wide& y) {
  Wide r;
  std::uint64_t carry = 0;
  for (int k = 0; k < Wide::kWords; ++k) {
    const std::uint64_t s = x.w[k] + y.w[k];
    const std::uint64_t t = s + carry;
    carry = static_cast<std::uint64_t>(s < x.w[k]) |
            static_cast<std::uint64_t>(t < s);
    r.w[k] = t;
  }
  return r;
}

Wide operator-(const Wide& x, const Wide& y) {
  Wide r;
  std::uint64_t borrow = 0;
  for (int k = 0; k < Wide::kWords; ++k) {
    const std::uint64_t s = x.w[k] - y.w[k];
    const std::uint64_t t = s - borrow;
    borrow = static_cast<std::uint64_t>(x.w[k] < y.w[k]) |
             static_cast<std::uint64_t>(s < borrow);
    r.w[k] = t;
  }
  return r;
}

bool operator==(const Wide& x, const Wide& y) {
  for (int k = 0; k < Wide::kWords; ++k) {
    if (x.w[k] != y.w[k]) return false;
  }
  return true;
}

bool operator<(const Wide& x, const Wide& y) {
  const int top = Wide::kWords - 1;
  if (x.w[top] != y.w[top]) {
    return static_cast<std::int64_t>(x.w[top]) <
           static_cast<std::int64_t>(y.w[top]);
  }
  for (int k = top - 1; k >= 0; --k) {
    if (x.w[k] != y.w[k]) return x.w[k] < y.w[k];
  }
  return false;
}

Wide toWide(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const std::uint32_t biased = (bits >> 23) & 0xffu;
  std::uint64_t mantissa = bits & 0x7fffffu;
  int shift = 0;  // f = mantissa * 2^(shift - 149)
  if (biased != 0) {
    mantissa |= 0x800000u;
    shift = static_cast<int>(biased) - 1;
  }
  Wide r;
  const int word = shift / 64, bit = shift % 64;
  r.w[word] = mantissa << bit;
  if (bit != 0) r.w[word + 1] = mantissa >> (64 - bit);
  return (bits >> 31) != 0 ? Wide() - r : r;
}

double toDouble(const Wide& x) {
  const bool negative = x.negative();
  const Wide m = negative ? Wide() - x : x;
  int k = Wide::kWords - 1;
  while (k > 0 && m.w[k] == 0) --k;
  double v = std::ldexp(static_cast<double>(m.w[k]), 64 * k - 149);
  if (k > 0) v += std::ldexp(static_cast<double>(m.w[k - 1]), 64 * (k - 1) - 149);
  return negative ? -v : v;
}

double toDouble(double x) { return x; }

template <class Num>
Num fromFloat(float f);
template <>
double fromFloat<double>(float f) {
  return f;
}
template <>
Wide fromFloat<Wide>(float f) {
  return toWide(f);
}

// A perturbed amount a + e * eps, eps a positive infinitesimal.
template <class Num>
struct Lex {
  Num a{};
  int e = 0;
};

template <class Num>
bool operator<(const Lex<Num>& x, const Lex<Num>& y) {
  if (x.a < y.a) return true;
  if (y.a < x.a) return false;
  return x.e < y.e;
}

template <class Num>
Lex<Num> operator+(const Lex<Num>& x, const Lex<Num>& y) {
  return {x.a + y.a, x.e + y.e};
}

template <class Num>
Lex<Num> operator-(const Lex<Num>& x, const Lex<Num>& y) {
  return {x.a - y.a, x.e - y.e};
}

template <class Num>
bool isPositive(const Lex<Num>& x) {
  return Lex<Num>() < x;
}

template <class Num>
bool isZero(const Lex<Num>& x) {
  return x.a == Num() && x.e == 0;
}

// Grows v to at least n elements; capacity is kept between calls, so a
// run of calls of similar sizes allocates nothing.
template <class T>
T* room(std::vector<T>& v, int n) {
  if (v.size() < static_cast<std::size_t>(n)) v.resize(n);
  return v.data();
}

// ---------------------------------------------------------------------------
// Transportation simplex

// Solves the balanced problem: minimise sum c(i, j) x(i, j) subject to row
// sums supply(i) and column sums demand(j), for the perturbed amounts the
// caller sets. Nodes 0..m-1 are the rows, m..m+n-1 the columns.
//
// Invariants between pivots:
//  - the basic cells 0..m+n-2 form a spanning tree of the m + n nodes;
//  - every basic flow is positive (lexicographically);
//  - the tree, rooted at row 0, is described by parent, parentCell and
//    depth, and pot holds potentials with pot(row) + pot(column) equal to
//    the cost of every basic cell, pot(row 0) = 0.
template <class Num>
class Transport {
 public:
  // Takes an m x n problem with m, n >= 1 and a row-major m * n cost matrix
  // that must outlive solve(). Fill supply() and demand() before solve().
  void reset(int m, int n, const Num* cost) {
    m_ = m;
    n_ = n;
    cost_ = cost;
    const int nodes = m + n, cells = nodes - 1;
    supply_ = room(supplyStore_, m);
    demand_ = room(demandStore_, n);
    cellRow_ = room(cellRowStore_, cells);
    cellCol_ = room(cellColStore_, cells);
    flow_ = room(flowStore_, cells);
    next_ = room(nextStore_, 2 * cells);
    prev_ = room(prevStore_, 2 * cells);
    head_ = room(headStore_, nodes);
    parent_ = room(parentStore_, nodes);
    parentCell_ = room(parentCellStore_, nodes);
    depth_ = room(depthStore_, nodes);
    stack_ = room(stackStore_, nodes);
    pot_ = room(potStore_, nodes);
    cycle_ = room(cycleStore_, nodes);
    active_ = room(activeStore_, n);
  }

  Lex<Num>* supply() { return supply_; }
  Lex<Num>* demand() { return demand_; }

  void solve() {
    start();
    buildTree();
    int i, j;
    while (price(i, j)) pivot(i, j);
  }

  int cells() const { return m_ + n_ - 1; }
  int row(int cell) const { return cellRow_[cell]; }
  int col(int cell) const { return cellCol_[cell]; }
  const Num& flow(int cell) const { return flow_[cell].a; }

 private:
  const Num& cost(int i, int j) const { return cost_[i * n_ + j]; }

  // A cell has two ends in the adjacency lists: end 2c at its row node,
  // end 2c + 1 at its column node.
  int endNode(int end) const {
    const int c = end >> 1;
    return (end & 1) != 0 ? m_ + cellCol_[c] : cellRow_[c];
  }

  void link(int c) {
    for (int end = 2 * c; end <= 2 * c + 1; ++end) {
      const int x = endNode(end);
      next_[end] = head_[x];
      prev_[end] = -1;
      if (head_[x] >= 0) prev_[head_[x]] = end;
      head_[x] = end;
    }
  }

  void unlink(int c) {
    for (int end = 2 * c; end <= 2 * c + 1; ++end) {
      if (prev_[end] >= 0) {
        next_[prev_[end]] = next_[end];
      } else {
        head_[endNode(end)] = next_[end];
      }
      if (next_[end] >= 0) prev_[next_[end]] = prev_[end];
    }
  }

  // Row-minimum start: each row in turn sends its supply to the cheapest
  // columns still short of their demand. Every allocation but the last
  // exhausts exactly one row or column, which makes the cells a spanning
  // tree; the perturbation rules out exhausting both before the end. A
  // slack row, placed last by the caller, takes whatever is left.
  void start() {
    const int nodes = m_ + n_;
    for (int x = 0; x < nodes; ++x) head_[x] = -1;
    int active = n_;
    for (int j = 0; j < n_; ++j) active_[j] = j;
    int cells = 0;
    auto allocate = [&](int i, int j, const Lex<Num>& amount) {
      EMD_CHECK(isPositive(amount));
      cellRow_[cells] = i;
      cellCol_[cells] = j;
      flow_[cells] = amount;
      link(cells);
      ++cells;
    };
    for (int i = 0; i + 1 < m_; ++i) {
      Lex<Num> left = supply_[i];
      for (;;) {
        EMD_CHECK(active > 0);
        int best = 0;
        for (int k = 1; k < active; ++k) {
          if (cost(i, active_[k]) < cost(i, active_[best])) best = k;
        }
        const int j = active_[best];
        if (left < demand_[j]) {
          allocate(i, j, left);
          demand_[j] = demand_[j] - left;
          break;
        }
        allocate(i, j, demand_[j]);
        left = left - demand_[j];
        active_[best] = active_[--active];
      }
    }
    Lex<Num> left = supply_[m_ - 1];
    for (int k = 0; k < active; ++k) {
      allocate(m_ - 1, active_[k], demand_[active_[k]]);
      left = left - demand_[active_[k]];
    }
    EMD_CHECK(isZero(left));
    EMD_CHECK(cells == m_ + n_ - 1);
  }

  // Roots the tree at row 0 and sets parent, depth and potentials.
  void buildTree() {
    const int nodes = m_ + n_;
    parent_[0] = -1;
    parentCell_[0] = -1;
    depth_[0] = 0;
    pot_[0] = Num();
    int top = 0, reached = 1;
    stack_[top++] = 0;
    while (top > 0) {
      const int x = stack_[--top];
      for (int end = head_[x]; end >= 0; end = next_[end]) {
        const int c = end >> 1;
        if (c == parentCell_[x]) continue;
        EMD_CHECK(reached < nodes);  // a cycle would reach a node twice
        const int y = endNode(end ^ 1);
        parent_[y] = x;
        parentCell_[y] = c;
        depth_[y] = depth_[x] + 1;
        pot_[y] = cost(cellRow_[c], cellCol_[c]) - pot_[x];
        stack_[top++] = y;
        ++reached;
      }
    }
    EMD_CHECK(reached == nodes);
  }

  // Dantzig's rule: the cell of most negative reduced cost. Basic cells have
  // reduced cost exactly 0 and are never chosen.
  bool price(int& bi, int& bj) const {
    Num best = Num();
    bi = -1;
    bj = -1;
    const Num* v = pot_ + m_;
    for (int i = 0; i < m_; ++i) {
      const Num* c = cost_ + i * n_;
      const Num u = pot_[i];
      for (int j = 0; j < n_; ++j) {
        const Num r = c[j] - u - v[j];
        if (r < best) {
          best = r;
          bi = i;
          bj = j;
        }
      }
    }
    return bi >= 0;
  }

  // Brings cell (i, j) into the basis. Its cycle is the cell plus the tree
  // path from column j back to row i; walking it in that direction, a tree
  // cell stepped from its column to its row loses flow, one stepped from
  // its row to its column gains.
  void pivot(int i, int j) {
    int a = i, b = m_ + j, length = 0;
    // cycle_ holds cell * 2 + 1 for cells that lose flow, cell * 2 for gains
    while (a != b) {
      if (depth_[a] >= depth_[b]) {
        cycle_[length++] = 2 * parentCell_[a] + (a < m_ ? 1 : 0);
        a = parent_[a];
      } else {
        cycle_[length++] = 2 * parentCell_[b] + (b >= m_ ? 1 : 0);
        b = parent_[b];
      }
    }
    int leaving = -1;
    for (int k = 0; k < length; ++k) {
      if ((cycle_[k] & 1) == 0) continue;
      const int c = cycle_[k] >> 1;
      if (leaving < 0 || flow_[c] < flow_[leaving]) leaving = c;
    }
    EMD_CHECK(leaving >= 0);
    const Lex<Num> theta = flow_[leaving];
    for (int k = 0; k < length; ++k) {
      const int c = cycle_[k] >> 1;
      if ((cycle_[k] & 1) != 0) {
        flow_[c] = flow_[c] - theta;
        EMD_CHECK(c == leaving ? isZero(flow_[c]) : isPositive(flow_[c]));
      } else {
        flow_[c] = flow_[c] + theta;
      }
    }
    unlink(leaving);
    cellRow_[leaving] = i;
    cellCol_[leaving] = j;
    flow_[leaving] = theta;
    link(leaving);
    buildTree();
  }

  int m_ = 0, n_ = 0;
  const Num* cost_ = nullptr;
  Lex<Num>* supply_ = nullptr;
  Lex<Num>* demand_ = nullptr;
  int* cellRow_ = nullptr;
  int* cellCol_ = nullptr;
  Lex<Num>* flow_ = nullptr;
  int* next_ = nullptr;
  int* prev_ = nullptr;
  int* head_ = nullptr;
  int* parent_ = nullptr;
  int* parentCell_ = nullptr;
  int* depth_ = nullptr;
  int* stack_ = nullptr;
  Num* pot_ = nullptr;
  int* cycle_ = nullptr;
  int* active_ = nullptr;

  std::vector<Lex<Num>> supplyStore_, demandStore_, flowStore_;
  std::vector<int> cellRowStore_, cellColStore_, nextStore_, prevStore_,
      headStore_, parentStore_, parentCellStore_, depthStore_, stackStore_,
      cycleStore_, activeStore_;
  std::vector<Num> potStore_;
};

// ---------------------------------------------------------------------------
// Driver

using DistFn = float (*)(const feature_t&, const feature_t&);

struct Scratch {
  std::vector<int> k1, k2;     // positions of the points that take part
  std::vector<float> w1, w2;   // their weights
  std::vector<double> d;       // distances (star) or the cost matrix
  std::vector<int> order;      // star: points of the other side by distance
  std::vector<Wide> wideCost;  // the cost matrix of the wide fallback
  Transport<double> fast;
  Transport<Wide> wide;
};

// The program is single-threaded; thread_local keeps concurrent callers
// apart all the same.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Collects the points that take part (weight above 0; NaN counts as 0 like
// a negative weight) and returns their weight sum.
double collect(const signature_t& sig, std::vector<int>& k,
               std::vector<float>& w, float& wmin) {
  EMD_CHECK(sig.n >= 0);
  k.clear();
  w.clear();
  double sum = 0;
  for (int i = 0; i < sig.n; ++i) {
    const float x = sig.Weights[i];
    if (!(x > 0)) continue;
    EMD_CHECK(x <= std::numeric_limits<float>::max());
    k.push_back(i);
    w.push_back(x);
    sum += x;
    wmin = std::min(wmin, x);
  }
  return sum;
}

float checkedDistance(DistFn dist, const feature_t& a, const feature_t& b) {
  const float d = dist(a, b);
  EMD_CHECK(std::isfinite(d));
  return d;
}

// Records one flow between positions in the original signatures.
void emit(flow_t* flows, int& count, int from, int to, double amount) {
  const float f = static_cast<float>(amount);
  if (!(f > 0)) return;
  if (flows != nullptr) flows[count] = flow_t{from, to, f};
  ++count;
}

// One point p against the points q of the other side. Everything p sends
// is interchangeable, so sending to the nearest q first is optimal; when p
// weighs at least the whole other side, every q is filled and no order is
// needed.
double solveStar(const signature_t& s1, const signature_t& s2, DistFn dist,
                 bool pInFirst, double sp, double sq, Scratch& s,
                 flow_t* flows, int& count) {
  const std::vector<int>& kq = pInFirst ? s.k2 : s.k1;
  const std::vector<float>& wq = pInFirst ? s.w2 : s.w1;
  const int p = pInFirst ? s.k1[0] : s.k2[0];
  const int nq = static_cast<int>(kq.size());
  double* d = room(s.d, nq);
  for (int q = 0; q < nq; ++q) {
    d[q] = pInFirst ? checkedDistance(dist, s1.Features[p], s2.Features[kq[q]])
                    : checkedDistance(dist, s1.Features[kq[q]], s2.Features[p]);
  }
  auto send = [&](int q, double amount) {
    if (pInFirst) {
      emit(flows, count, p, kq[q], amount);
    } else {
      emit(flows, count, kq[q], p, amount);
    }
    return amount * d[q];
  };
  double total = 0;
  if (sp >= sq) {
    for (int q = 0; q < nq; ++q) total += send(q, wq[q]);
    return total;
  }
  int* order = room(s.order, nq);
  for (int q = 0; q < nq; ++q) order[q] = q;
  std::sort(order, order + nq, [d](int x, int y) {
    return d[x] < d[y] || (d[x] == d[y] && x < y);
  });
  double left = sp;  // invariant: left > 0 is what p has still to send
  for (int k = 0; k < nq && left > 0; ++k) {
    const int q = order[k];
    const double amount = std::min<double>(wq[q], left);
    total += send(q, amount);
    left -= amount;
  }
  return total;
}

// Step of the float grid at x > 0: every float of magnitude x or more is an
// integer multiple of it.
double floatStep(float x) {
  int e;
  std::frexp(x, &e);  // x lies in [2^(e-1), 2^e)
  return std::ldexp(1.0, std::max(e - 24, -149));
}

// Sets up and solves the transportation problem in Num, then reports the
// flows. Rows are the points k_r with weights w_r, columns k_c, w_c; the
// slack row, when present, is the last row of cost.
template <class Num>
double runTransport(Transport<Num>& t, bool rowsFirst, int mr, int nc,
                    const int* kr, const float* wr, const int* kc,
                    const float* wc, bool slack, const Num& slackWeight,
                    const Num* cost, flow_t* flows, int& count) {
  const int m = mr + (slack ? 1 : 0);
  t.reset(m, nc, cost);
  Lex<Num>* supply = t.supply();
  Lex<Num>* demand = t.demand();
  for (int i = 0; i < mr; ++i) supply[i] = {fromFloat<Num>(wr[i]), 1};
  if (slack) supply[mr] = {slackWeight, 1};
  for (int j = 0; j < nc; ++j) demand[j] = {fromFloat<Num>(wc[j]), 0};
  demand[nc - 1].e = m;
  t.solve();
  double total = 0;
  for (int c = 0; c < t.cells(); ++c) {
    const int i = t.row(c), j = t.col(c);
    if (i >= mr || !(Num() < t.flow(c))) continue;
    const double amount = toDouble(t.flow(c));
    total += amount * toDouble(cost[i * nc + j]);
    if (rowsFirst) {
      emit(flows, count, kr[i], kc[j], amount);
    } else {
      emit(flows, count, kc[j], kr[i], amount);
    }
  }
  return total;
}

double solveGeneral(const signature_t& s1, const signature_t& s2, DistFn dist,
                    double sum1, double sum2, float wmin, Scratch& s,
                    flow_t* flows, int& count) {
  // Rows are the lighter side, so the row-minimum start matches its whole
  // weight, and the slack row, processed last, absorbs the surplus.
  const bool rowsFirst = sum1 <= sum2;
  const std::vector<int>& kr = rowsFirst ? s.k1 : s.k2;
  const std::vector<int>& kc = rowsFirst ? s.k2 : s.k1;
  const std::vector<float>& wr = rowsFirst ? s.w1 : s.w2;
  const std::vector<float>& wc = rowsFirst ? s.w2 : s.w1;
  const int mr = static_cast<int>(kr.size());
  const int nc = static_cast<int>(kc.size());
  const bool slack = sum1 != sum2;
  const int m = mr + (slack ? 1 : 0);
  double* cost = room(s.d, m * nc);
  float cmax = 0, cmin = std::numeric_limits<float>::max();
  for (int i = 0; i < mr; ++i) {
    double* ci = cost + i * nc;
    for (int j = 0; j < nc; ++j) {
      const float d =
          rowsFirst ? checkedDistance(dist, s1.Features[kr[i]], s2.Features[kc[j]])
                    : checkedDistance(dist, s1.Features[kc[j]], s2.Features[kr[i]]);
      const float a = std::fabs(d);
      cmax = std::max(cmax, a);
      if (a > 0) cmin = std::min(cmin, a);
      ci[j] = d;
    }
  }
  if (slack) std::fill(cost + mr * nc, cost + m * nc, 0.0);

  // Doubles are exact when every value formed is an integer multiple of
  // the finest grid step below 2^52 steps: flows stay within the weight
  // sums, potentials within (nodes - 1) * cmax, reduced costs within
  // (2 * nodes - 1) * cmax.
  const int nodes = m + nc;
  const bool exactWeights = sum1 + sum2 <= std::ldexp(floatStep(wmin), 52);
  const bool exactCosts =
      cmax == 0 || (2.0 * nodes + 1) * cmax <= std::ldexp(floatStep(cmin), 52);
  if (exactWeights && exactCosts) {
    const double slackWeight = rowsFirst ? sum2 - sum1 : sum1 - sum2;
    return runTransport(s.fast, rowsFirst, mr, nc, kr.data(), wr.data(),
                        kc.data(), wc.data(), slack, slackWeight, cost, flows,
                        count);
  }

  // Fallback for extreme ranges: the same method on 320-bit numbers. The
  // sums are redone exactly, which may reorient the problem.
  Wide total1, total2;
  for (float x : s.w1) total1 = total1 + toWide(x);
  for (float x : s.w2) total2 = total2 + toWide(x);
  const bool wideFirst = !(total2 < total1);
  const Wide slackWeight = wideFirst ? total2 - total1 : total1 - total2;
  const bool wideSlack = !(slackWeight == Wide());
  const std::vector<int>& kwr = wideFirst ? s.k1 : s.k2;
  const std::vector<int>& kwc = wideFirst ? s.k2 : s.k1;
  const std::vector<float>& wwr = wideFirst ? s.w1 : s.w2;
  const std::vector<float>& wwc = wideFirst ? s.w2 : s.w1;
  const int wmr = static_cast<int>(kwr.size());
  const int wnc = static_cast<int>(kwc.size());
  const int wm = wmr + (wideSlack ? 1 : 0);
  Wide* wcost = room(s.wideCost, wm * wnc);
  for (int i = 0; i < wmr; ++i) {
    for (int j = 0; j < wnc; ++j) {
      // cost holds the distance of first-side point a and second-side
      // point b at row a or b, depending on rowsFirst
      const int a = wideFirst ? i : j, b = wideFirst ? j : i;
      const double d = rowsFirst ? cost[a * nc + b] : cost[b * nc + a];
      wcost[i * wnc + j] = toWide(static_cast<float>(d));
    }
  }
  std::fill(wcost + wmr * wnc, wcost + wm * wnc, Wide());
  return runTransport(s.wide, wideFirst, wmr, wnc, kwr.data(), wwr.data(),
                      kwc.data(), wwc.data(), wideSlack, slackWeight, wcost,
                      flows, count);
}

}  // namespace

float emd(const signature_t& Signature1, const signature_t& Signature2,
          float (*Dist)(const feature_t&, const feature_t&), flow_t* Flow,
          int* FlowSize) {
  EMD_CHECK(Dist != nullptr);
  Scratch& s = scratch();
  float wmin = std::numeric_limits<float>::max();
  const double sum1 = collect(Signature1, s.k1, s.w1, wmin);
  const double sum2 = collect(Signature2, s.k2, s.w2, wmin);
  int count = 0;
  float result = std::numeric_limits<float>::infinity();
  if (!s.k1.empty() && !s.k2.empty()) {
    double cost;
    if (s.k1.size() == 1 || s.k2.size() == 1) {
      const bool pInFirst = s.k1.size() == 1;
      cost = solveStar(Signature1, Signature2, Dist, pInFirst,
                       pInFirst ? sum1 : sum2, pInFirst ? sum2 : sum1, s, Flow,
                       count);
    } else {
      cost = solveGeneral(Signature1, Signature2, Dist, sum1, sum2, wmin, s,
                          Flow, count);
    }
    const float total = static_cast<float>(std::min(sum1, sum2));
    result = static_cast<float>(cost / static_cast<double>(total));
    EMD_CHECK(count <= static_cast<int>(s.k1.size() + s.k2.size()) - 1);
  }
  if (FlowSize != nullptr) *FlowSize = count;
  return result;
}
