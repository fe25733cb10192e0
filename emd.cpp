// Earth Mover's Distance by the transportation simplex method.
//
// The problem is laid out as a balanced transportation problem: the rows are
// the points of the lighter signature, the columns those of the heavier one,
// and when the sums differ one more row of cost 0 (the slack row) supplies
// the heavier side's surplus. The method keeps a basis, a spanning tree of
// m + n - 1 cells over the m row and n column nodes, with node potentials
// u(i) + v(j) = c(i, j) on every tree cell, and brings in cells of negative
// reduced cost c - u - v until there is none; the flow then is optimal by
// linear programming duality. A start in the manner of Vogel's method
// leaves few pivots to do, and a point alone on its side needs no simplex.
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
// getting eps more and the last column m * eps more, and an amount is the
// pair (real part, multiple of eps), compared lexicographically. Then no
// basis has a cell of flow 0. Removing a tree cell (i, j) splits the nodes
// in two, and its flow is the net demand of the part holding column j. If
// the last column lies there, the eps part of that flow is the number of
// rows in the other part, at least 1 (row i). If not, it is minus the
// number of rows in j's part; when that is 0, the part is column j alone
// and the flow is its demand, which is positive. So every pivot moves a
// positive amount around a cycle of negative cost, the perturbed cost falls
// strictly, no basis comes back, and there are finitely many bases. For
// the same reason the leaving cell is unique (two would leave a basic cell
// of flow 0), and the start never exhausts a row and a column at once
// before its last allocation. The real parts of the final basis are a
// feasible flow of the given problem, and optimality does not depend on
// the flows, so they are optimal.
#include "emd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/check.h"
#include "utils.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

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
    carry = static_cast<std::uint64_t>(s < x.w[k]) | static_cast<std::uint64_t>(t < s);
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
    borrow = static_cast<std::uint64_t>(x.w[k] < y.w[k]) | static_cast<std::uint64_t>(s < borrow);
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
    return static_cast<std::int64_t>(x.w[top]) < static_cast<std::int64_t>(y.w[top]);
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

// Below every difference of two costs: the regret of a row that is done.
template <class Num>
Num least();
template <>
double least<double>() {
  return -std::numeric_limits<double>::infinity();
}
template <>
Wide least<Wide>() {
  Wide r;
  r.w[Wide::kWords - 1] = std::uint64_t{1} << 63;
  return r;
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

// Index of the lowest set bit of x != 0.
int lowestBit(unsigned x) {
#if defined(__GNUC__)
  return __builtin_ctz(x);
#else
  int k = 0;
  while ((x & 1u) == 0) {
    x >>= 1;
    ++k;
  }
  return k;
#endif
}

// Grows v to at least n elements; capacity is kept between calls, so a
// run of calls of similar sizes allocates nothing.
template <class T>
T* room(std::vector<T>& v, int n) {
  if (v.size() < static_cast<std::size_t>(n)) v.resize(n);
  return v.data();
}

// Least of 0 and c[j] - u - v[j] over j < n, the reduced costs of a row; in
// four independent chains, or two-wide vectors for doubles, since this is
// the solver's inner loop. Every path forms (c[j] - u) - v[j] the same way.
template <class Num>
Num rowMinimum(const Num* c, const Num& u, const Num* v, int n) {
  Num r0 = Num(), r1 = Num(), r2 = Num(), r3 = Num();
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const Num x0 = c[j] - u - v[j], x1 = c[j + 1] - u - v[j + 1];
    const Num x2 = c[j + 2] - u - v[j + 2], x3 = c[j + 3] - u - v[j + 3];
    r0 = x0 < r0 ? x0 : r0;
    r1 = x1 < r1 ? x1 : r1;
    r2 = x2 < r2 ? x2 : r2;
    r3 = x3 < r3 ? x3 : r3;
  }
  for (; j < n; ++j) {
    const Num x = c[j] - u - v[j];
    r0 = x < r0 ? x : r0;
  }
  r0 = r1 < r0 ? r1 : r0;
  r2 = r3 < r2 ? r3 : r2;
  return r2 < r0 ? r2 : r0;
}

#if defined(__SSE2__) || defined(_M_X64)
template <>
double rowMinimum<double>(const double* c, const double& u, const double* v, int n) {
  const __m128d uu = _mm_set1_pd(u);
  __m128d r0 = _mm_setzero_pd(), r1 = _mm_setzero_pd();
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128d x0 = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(c + j), uu), _mm_loadu_pd(v + j));
    const __m128d x1 = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(c + j + 2), uu), _mm_loadu_pd(v + j + 2));
    r0 = _mm_min_pd(r0, x0);
    r1 = _mm_min_pd(r1, x1);
  }
  r0 = _mm_min_pd(r0, r1);
  r0 = _mm_min_sd(r0, _mm_unpackhi_pd(r0, r0));
  double r = _mm_cvtsd_f64(r0);
  for (; j < n; ++j) {
    const double x = c[j] - u - v[j];
    r = x < r ? x : r;
  }
  return r;
}
#endif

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
  // that must outlive solve(); slack tells that the last row is the slack
  // row. Fill supply() and demand() before solve().
  void reset(int m, int n, bool slack, const Num* cost) {
    m_ = m;
    slack_ = slack;
    n_ = n;
    cost_ = cost;
    const int nodes = m + n, cells = nodes - 1;
    room(supply_, m);
    room(demand_, n);
    room(cellRow_, cells);
    room(cellCol_, cells);
    room(flow_, cells);
    room(next_, 2 * cells);
    room(prev_, 2 * cells);
    room(head_, nodes);
    room(parent_, nodes);
    room(parentCell_, nodes);
    room(depth_, nodes);
    room(stack_, nodes);
    room(pot_, nodes);
    room(cycle_, nodes);
    room(used_, n);
    room(rowDone_, m);
    room(rowLeft_, m);
    room(keep_, m * kKeep);
    room(kept_, m);
    room(first_, m);
    room(second_, m);
    room(regret_, m);
  }

  Lex<Num>* supply() { return supply_.data(); }
  Lex<Num>* demand() { return demand_.data(); }

  void solve() {
    nextRow_ = 0;
    blockCells_ = std::max(kMinBlock, static_cast<int>(std::sqrt(static_cast<double>(m_) * n_)));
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

  // A start in the manner of Vogel, over the rows only: the row that would
  // lose most by missing its cheapest column (its regret, the second least
  // cost minus the least, over the columns not used up) sends to that
  // column next. Columns get no regrets, since the slack row's zero costs
  // would drown theirs. Every allocation but the last exhausts exactly one
  // row or column, which makes the cells a spanning tree; the perturbation
  // rules out exhausting both before the end. The last row, which is the
  // slack row when there is one, takes whatever is left.
  //
  // Invariant of the loop: every open row's list starts with its two
  // cheapest open columns (one when only one is open), and regret_ is
  // their cost difference; rows done have the least regret possible.
  void start() {
    const int nodes = m_ + n_;
    for (int x = 0; x < nodes; ++x) head_[x] = -1;
    for (int j = 0; j < n_; ++j) used_[j] = 0;
    openColumns_ = n_;
    const int rows = slack_ ? m_ - 1 : m_;  // rows that have regrets
    for (int i = 0; i < rows; ++i) {
      rowLeft_[i] = supply_[i];
      rowDone_[i] = 0;
      rank(i);
      regret_[i] = regretOf(i);
    }
    int cells = 0;
    auto allocate = [&](int i, int j, const Lex<Num>& amount) {
      HUELOOM_CHECK(isPositive(amount));
      cellRow_[cells] = i;
      cellCol_[cells] = j;
      flow_[cells] = amount;
      link(cells);
      ++cells;
    };
    for (int open = rows; open > (slack_ ? 0 : 1);) {
      const int i = mostRegret(rows);
      HUELOOM_CHECK(rowDone_[i] == 0);
      const int j = first_[i];
      if (rowLeft_[i] < demand_[j]) {
        allocate(i, j, rowLeft_[i]);
        demand_[j] = demand_[j] - rowLeft_[i];
        rowDone_[i] = 1;
        first_[i] = second_[i] = -1;
        regret_[i] = least<Num>();
        --open;
        continue;
      }
      allocate(i, j, demand_[j]);
      rowLeft_[i] = rowLeft_[i] - demand_[j];
      used_[j] = 1;
      --openColumns_;
      for (int r = 0; r < rows; ++r) {
        if ((first_[r] == j) | (second_[r] == j)) dropUsed(r);
      }
    }
    int last = m_ - 1;
    if (!slack_) {
      while (rowDone_[last] != 0) --last;
    }
    Lex<Num> left = slack_ ? supply_[last] : rowLeft_[last];
    for (int j = 0; j < n_; ++j) {
      if (used_[j] != 0) continue;
      allocate(last, j, demand_[j]);
      left = left - demand_[j];
    }
    HUELOOM_CHECK(isZero(left));
    HUELOOM_CHECK(cells == m_ + n_ - 1);
  }

  // The first row of greatest regret among rows 0..rows-1. Four chains of
  // conditional moves: a new maximum is as unpredictable as a branch can
  // be, and a single chain would wait on itself at every row.
  int mostRegret(int rows) const {
    int i0 = 0, i1 = 0, i2 = 0, i3 = 0;
    Num m0 = least<Num>(), m1 = m0, m2 = m0, m3 = m0;
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
      const bool b0 = m0 < regret_[r], b1 = m1 < regret_[r + 1];
      const bool b2 = m2 < regret_[r + 2], b3 = m3 < regret_[r + 3];
      m0 = b0 ? regret_[r] : m0;
      i0 = b0 ? r : i0;
      m1 = b1 ? regret_[r + 1] : m1;
      i1 = b1 ? r + 1 : i1;
      m2 = b2 ? regret_[r + 2] : m2;
      i2 = b2 ? r + 2 : i2;
      m3 = b3 ? regret_[r + 3] : m3;
      i3 = b3 ? r + 3 : i3;
    }
    for (; r < rows; ++r) {
      const bool b0 = m0 < regret_[r];
      m0 = b0 ? regret_[r] : m0;
      i0 = b0 ? r : i0;
    }
    // of equal regrets the lower row wins
    auto better = [&](int a, int b) {
      return regret_[a] < regret_[b] || (!(regret_[b] < regret_[a]) && b < a) ? b : a;
    };
    return better(better(i0, i1), better(i2, i3));
  }

  // How many of its cheapest open columns a row keeps listed; refilling
  // the list takes a pass over the row.
  static constexpr int kKeep = 4;

  // Lists the kKeep cheapest open columns of row i, cheapest first (all of
  // them when fewer are open).
  void rank(int i) {
    const Num* c = cost_ + i * n_;
    int* keep = keep_.data() + i * kKeep;
    int count = 0;
    for (int j = 0; j < n_; ++j) {
      if (used_[j] != 0) continue;
      if (count == kKeep && !(c[j] < c[keep[kKeep - 1]])) continue;
      int k = count < kKeep ? count++ : kKeep - 1;
      for (; k > 0 && c[j] < c[keep[k - 1]]; --k) keep[k] = keep[k - 1];
      keep[k] = j;
    }
    kept_[i] = count;
    setFront(i);
  }

  // Copies the head of row i's list to first_ and second_ (-1: none).
  void setFront(int i) {
    const int* keep = keep_.data() + i * kKeep;
    first_[i] = kept_[i] >= 1 ? keep[0] : -1;
    second_[i] = kept_[i] >= 2 ? keep[1] : -1;
  }

  Num regretOf(int i) const {
    const Num* c = cost_ + i * n_;
    return second_[i] >= 0 ? c[second_[i]] - c[first_[i]] : Num();
  }

  // Drops the used columns from row i's list, which leaves the cheapest
  // open ones in order; lists anew when fewer than two of more open
  // columns remain, and updates the regret. A row with supply left always
  // has an open column: the demand left is as large.
  void dropUsed(int i) {
    int* keep = keep_.data() + i * kKeep;
    int count = 0;
    for (int k = 0; k < kept_[i]; ++k) {
      if (used_[keep[k]] == 0) keep[count++] = keep[k];
    }
    kept_[i] = count;
    setFront(i);
    if (count < 2 && count < openColumns_) rank(i);
    HUELOOM_CHECK(kept_[i] >= 1);
    regret_[i] = regretOf(i);
  }

  // Roots the tree at row 0 and sets parent, depth and potentials.
  void buildTree() {
    parent_[0] = -1;
    parentCell_[0] = -1;
    depth_[0] = 0;
    pot_[0] = Num();
    HUELOOM_CHECK(hang(0) == m_ + n_);
  }

  // Given parent, depth and potential of x, sets them for every node that
  // x reaches without its parent cell (its subtree), and returns how many
  // nodes that is, x included.
  int hang(int x) {
    const int nodes = m_ + n_;
    int top = 0, reached = 1;
    stack_[top++] = x;
    while (top > 0) {
      const int y = stack_[--top];
      for (int end = head_[y]; end >= 0; end = next_[end]) {
        const int c = end >> 1;
        if (c == parentCell_[y]) continue;
        HUELOOM_CHECK(reached < nodes);  // a cycle would reach a node twice
        const int z = endNode(end ^ 1);
        parent_[z] = y;
        parentCell_[z] = c;
        depth_[z] = depth_[y] + 1;
        pot_[z] = cost(cellRow_[c], cellCol_[c]) - pot_[y];
        stack_[top++] = z;
        ++reached;
      }
    }
    return reached;
  }

  // Block pricing: rows are scanned round from where the last search
  // stopped, and once a block of at least blockCells_ cells holds a
  // negative reduced cost, the most negative of them enters. Small problems
  // fit in one block, which makes this Dantzig's rule; on large ones it
  // saves most of the scanning. Only a full round without a negative
  // reduced cost ends the method. Basic cells have reduced cost exactly 0
  // and are never chosen. The column is found again only in the best row,
  // where the same arithmetic gives the same value.
  bool price(int& bi, int& bj) {
    Num best = Num();
    bi = -1;
    bj = -1;
    const Num* v = pot_.data() + m_;
    int scanned = 0;
    for (int k = 0; k < m_; ++k) {
      const int i = nextRow_;
      nextRow_ = nextRow_ + 1 < m_ ? nextRow_ + 1 : 0;
      const Num r = rowMinimum(cost_ + i * n_, pot_[i], v, n_);
      if (r < best) {
        best = r;
        bi = i;
      }
      scanned += n_;
      if (bi >= 0 && scanned >= blockCells_) break;
    }
    if (bi < 0) return false;
    const Num* c = cost_ + bi * n_;
    const Num u = pot_[bi];
    for (int j = 0; j < n_; ++j) {
      if (c[j] - u - v[j] == best) {
        bj = j;
        break;
      }
    }
    HUELOOM_CHECK(bj >= 0);
    return true;
  }

  // Brings cell (i, j) into the basis. Its cycle is the cell plus the tree
  // path from column j back to row i; walking it in that direction, a tree
  // cell stepped from its column to its row loses flow, one stepped from
  // its row to its column gains. The leaving cell cuts off a subtree that
  // holds one end of (i, j); only that subtree is hung anew, from that end.
  void pivot(int i, int j) {
    // cycle_ entries: cell * 4 + 2 * (found above column j, not row i)
    // + 1 when the cell loses flow
    int a = i, b = m_ + j, length = 0;
    while (a != b) {
      if (depth_[a] >= depth_[b]) {
        cycle_[length++] = 4 * parentCell_[a] + (a < m_ ? 1 : 0);
        a = parent_[a];
      } else {
        cycle_[length++] = 4 * parentCell_[b] + 2 + (b >= m_ ? 1 : 0);
        b = parent_[b];
      }
    }
    int leaving = -1, leavingEntry = 0;
    for (int k = 0; k < length; ++k) {
      if ((cycle_[k] & 1) == 0) continue;
      const int c = cycle_[k] >> 2;
      if (leaving < 0 || flow_[c] < flow_[leaving]) {
        leaving = c;
        leavingEntry = cycle_[k];
      }
    }
    HUELOOM_CHECK(leaving >= 0);
    const Lex<Num> theta = flow_[leaving];
    for (int k = 0; k < length; ++k) {
      const int c = cycle_[k] >> 2;
      if ((cycle_[k] & 1) != 0) {
        flow_[c] = flow_[c] - theta;
        HUELOOM_CHECK(c == leaving ? isZero(flow_[c]) : isPositive(flow_[c]));
      } else {
        flow_[c] = flow_[c] + theta;
      }
    }
    unlink(leaving);
    cellRow_[leaving] = i;
    cellCol_[leaving] = j;
    flow_[leaving] = theta;
    link(leaving);
    const bool cutBelowRow = (leavingEntry & 2) == 0;
    const int inner = cutBelowRow ? i : m_ + j;
    const int outer = cutBelowRow ? m_ + j : i;
    parent_[inner] = outer;
    parentCell_[inner] = leaving;
    depth_[inner] = depth_[outer] + 1;
    pot_[inner] = cost(i, j) - pot_[outer];
    hang(inner);
  }

  int m_ = 0, n_ = 0;
  bool slack_ = false;
  // pricing: where the next search starts, and its block size; problems of
  // up to kMinBlock cells (32 x 32) are priced whole
  int nextRow_ = 0, blockCells_ = 0;
  static constexpr int kMinBlock = 1024;
  const Num* cost_ = nullptr;
  std::vector<Lex<Num>> supply_, demand_, flow_;
  std::vector<int> cellRow_, cellCol_, next_, prev_, head_, parent_, parentCell_, depth_, stack_,
      cycle_;
  std::vector<Num> pot_;
  // the start's state: columns used up and their count, rows done, a
  // row's supply left, its kept cheapest open columns, their count, the
  // first two of them apart (for a quick scan; -1 when absent or done),
  // and its regret. The flags are int, not char: a store through char may
  // alias anything, which makes the compiler reload every vector's buffer
  // after each flag set in the start's loops.
  std::vector<int> used_;
  int openColumns_ = 0;
  std::vector<int> rowDone_;
  std::vector<Lex<Num>> rowLeft_;
  std::vector<int> keep_, kept_, first_, second_;
  std::vector<Num> regret_;
};

// ---------------------------------------------------------------------------
// Driver

// The ground distance as the caller gave it: a plain function, or one
// with its caller's data.
struct DistFn {
  float (*plain)(const feature_t&, const feature_t&);
  float (*withContext)(const feature_t&, const feature_t&, const void*);
  const void* context;

  float operator()(const feature_t& a, const feature_t& b) const {
    return plain != nullptr ? plain(a, b) : withContext(a, b, context);
  }
};

// The points of one signature that take part, in their original order.
struct Side {
  const feature_t* features = nullptr;
  int count = 0;
  std::vector<int> position;  // in the original signature
  std::vector<float> weight;
  double sum = 0;  // in the original order, as the definition forms it
};

struct Scratch {
  Side side1, side2;
  std::vector<double> d;       // distances (star) or the cost matrix
  std::vector<int> order;      // star: points of the other side by distance
  std::vector<Wide> wideCost;  // the cost matrix of the wide fallback
  Transport<double> fast;
  Transport<Wide> wide;
};

// One per thread: hueloom-rank's search calls the solver from all its
// threads at once, and thread_local keeps them apart without a lock.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Positions t (bit t) among weights[0..15] that hold a weight above 0.
// Most runs of a descriptor are all +0, which one test of the bits rejects.
unsigned positiveMask16(const float* weights) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128 a = _mm_loadu_ps(weights), b = _mm_loadu_ps(weights + 4);
  const __m128 c = _mm_loadu_ps(weights + 8), d = _mm_loadu_ps(weights + 12);
  const __m128i bits = _mm_castps_si128(_mm_or_ps(_mm_or_ps(a, b), _mm_or_ps(c, d)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) == 0xffff) {
    return 0;
  }
  const __m128 zero = _mm_setzero_ps();
  return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(a, zero))) |
         static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(b, zero))) << 4 |
         static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(c, zero))) << 8 |
         static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(d, zero))) << 12;
#else
  unsigned mask = 0;
  for (int t = 0; t < 16; ++t) {
    if (weights[t] > 0) mask |= 1u << t;
  }
  return mask;
#endif
}

// Collects the points that take part: weight above 0, so a negative weight
// and NaN count as 0. Descriptors are mostly zeros, hence the scan by masks
// of 16 weights.
void collect(const signature_t& sig, Side& side, float& wmin) {
  const int n = sig.n;
  const float* weights = sig.Weights;
  side.features = sig.Features;
  room(side.position, n);
  room(side.weight, n);
  int count = 0;
  double sum = 0;
  auto take = [&](int i) {
    const float x = weights[i];
    HUELOOM_CHECK(x <= std::numeric_limits<float>::max());
    side.position[count] = i;
    side.weight[count] = x;
    ++count;
    sum += x;
    wmin = std::min(wmin, x);
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    for (unsigned mask = positiveMask16(weights + i); mask != 0; mask &= mask - 1) {
      take(i + lowestBit(mask));
    }
  }
  for (; i < n; ++i) {
    if (weights[i] > 0) take(i);
  }
  side.count = count;
  side.sum = sum;
}

// Ground distance of point a of the first side and point b of the second.
float distance(const DistFn& dist, const Side& s1, int a, const Side& s2, int b) {
  const float d = dist(s1.features[s1.position[a]], s2.features[s2.position[b]]);
  HUELOOM_CHECK(std::isfinite(d));
  return d;
}

// Collects the flow records: positions in the original signatures, and
// only amounts that are positive as floats.
struct FlowSink {
  flow_t* flows;
  int count = 0;

  void add(const Side& s1, int a, const Side& s2, int b, double amount) {
    const float f = static_cast<float>(amount);
    if (!(f > 0)) return;
    if (flows != nullptr) flows[count] = flow_t{s1.position[a], s2.position[b], f};
    ++count;
  }
};

// One point p against the points q of the other side. Everything p sends
// is interchangeable, so sending to the nearest q first is optimal; when p
// weighs at least the whole other side, every q is filled and no order is
// needed.
double solveStar(const DistFn& dist, bool pInFirst, Scratch& s, FlowSink& out) {
  const Side& ps = pInFirst ? s.side1 : s.side2;
  const Side& qs = pInFirst ? s.side2 : s.side1;
  const int nq = qs.count;
  double* d = room(s.d, nq);
  for (int q = 0; q < nq; ++q) {
    d[q] = pInFirst ? distance(dist, ps, 0, qs, q) : distance(dist, qs, q, ps, 0);
  }
  auto send = [&](int q, double amount) {
    if (pInFirst) {
      out.add(ps, 0, qs, q, amount);
    } else {
      out.add(qs, q, ps, 0, amount);
    }
    return amount * d[q];
  };
  double total = 0;
  if (ps.sum >= qs.sum) {
    for (int q = 0; q < nq; ++q) total += send(q, qs.weight[q]);
    return total;
  }
  int* order = room(s.order, nq);
  for (int q = 0; q < nq; ++q) order[q] = q;
  std::sort(order, order + nq,
            [d](int x, int y) { return d[x] < d[y] || (d[x] == d[y] && x < y); });
  double left = ps.sum;  // what p has still to send
  for (int k = 0; k < nq && left > 0; ++k) {
    const int q = order[k];
    const double amount = std::min<double>(qs.weight[q], left);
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
// flows. Rows are the points of side r, columns those of side c; the slack
// row, when present, is the last row of cost.
template <class Num>
double runTransport(Transport<Num>& t, const Side& r, const Side& c, bool rowsFirst, bool slack,
                    const Num& slackWeight, const Num* cost, FlowSink& out) {
  const int mr = r.count, nc = c.count, m = mr + (slack ? 1 : 0);
  t.reset(m, nc, slack, cost);
  Lex<Num>* supply = t.supply();
  Lex<Num>* demand = t.demand();
  for (int i = 0; i < mr; ++i) supply[i] = {fromFloat<Num>(r.weight[i]), 1};
  if (slack) supply[mr] = {slackWeight, 1};
  for (int j = 0; j < nc; ++j) demand[j] = {fromFloat<Num>(c.weight[j]), 0};
  demand[nc - 1].e = m;
  t.solve();
  double total = 0;
  for (int k = 0; k < t.cells(); ++k) {
    const int i = t.row(k), j = t.col(k);
    if (i >= mr || !(Num() < t.flow(k))) continue;
    const double amount = toDouble(t.flow(k));
    total += amount * toDouble(cost[i * nc + j]);
    if (rowsFirst) {
      out.add(r, i, c, j, amount);
    } else {
      out.add(c, j, r, i, amount);
    }
  }
  return total;
}

double solveGeneral(const DistFn& dist, float wmin, Scratch& s, FlowSink& out) {
  const Side& s1 = s.side1;
  const Side& s2 = s.side2;
  // Rows are the lighter side, so the row-minimum start matches its whole
  // weight, and the slack row, processed last, absorbs the surplus.
  const bool rowsFirst = s1.sum <= s2.sum;
  const Side& r = rowsFirst ? s1 : s2;
  const Side& c = rowsFirst ? s2 : s1;
  const int mr = r.count, nc = c.count;
  const bool slack = s1.sum != s2.sum;
  const int m = mr + (slack ? 1 : 0);
  // cells are indexed by int (and the matrix would need 16 GiB before that)
  HUELOOM_CHECK(static_cast<long long>(m) * nc <= std::numeric_limits<int>::max());
  double* cost = room(s.d, m * nc);
  float cmax = 0, cmin = std::numeric_limits<float>::max();
  for (int i = 0; i < mr; ++i) {
    double* ci = cost + i * nc;
    for (int j = 0; j < nc; ++j) {
      const float d = rowsFirst ? distance(dist, r, i, c, j) : distance(dist, c, j, r, i);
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
  const bool exactWeights = s1.sum + s2.sum <= std::ldexp(floatStep(wmin), 52);
  const bool exactCosts = cmax == 0 || (2.0 * nodes + 1) * cmax <= std::ldexp(floatStep(cmin), 52);
  if (exactWeights && exactCosts) {
    const double slackWeight = rowsFirst ? s2.sum - s1.sum : s1.sum - s2.sum;
    return runTransport(s.fast, r, c, rowsFirst, slack, slackWeight, cost, out);
  }

  // Fallback for extreme ranges: the same method on 320-bit numbers. The
  // sums are redone exactly, which may turn the problem around.
  Wide total1, total2;
  for (int a = 0; a < s1.count; ++a) total1 = total1 + toWide(s1.weight[a]);
  for (int b = 0; b < s2.count; ++b) total2 = total2 + toWide(s2.weight[b]);
  const bool wideFirst = !(total2 < total1);
  const Wide slackWeight = wideFirst ? total2 - total1 : total1 - total2;
  const bool wideSlack = !(slackWeight == Wide());
  const Side& wr = wideFirst ? s1 : s2;
  const Side& wc = wideFirst ? s2 : s1;
  const int wm = wr.count + (wideSlack ? 1 : 0);
  Wide* wcost = room(s.wideCost, wm * wc.count);
  for (int i = 0; i < wr.count; ++i) {
    for (int j = 0; j < wc.count; ++j) {
      const int a = wideFirst ? i : j, b = wideFirst ? j : i;  // sides 1, 2
      const double d = rowsFirst ? cost[a * nc + b] : cost[b * nc + a];
      wcost[i * wc.count + j] = toWide(static_cast<float>(d));
    }
  }
  std::fill(wcost + wr.count * wc.count, wcost + wm * wc.count, Wide());
  return runTransport(s.wide, wr, wc, wideFirst, wideSlack, slackWeight, wcost, out);
}

float solve(const signature_t& Signature1, const signature_t& Signature2, const DistFn& Dist,
            flow_t* Flow, int* FlowSize) {
  HUELOOM_CHECK(Signature1.n >= 1 && Signature2.n >= 1);
  Scratch& s = scratch();
  float wmin = std::numeric_limits<float>::max();
  collect(Signature1, s.side1, wmin);
  collect(Signature2, s.side2, wmin);
  FlowSink out{Flow};
  float result = std::numeric_limits<float>::infinity();
  if (s.side1.count > 0 && s.side2.count > 0) {
    double cost;
    if (s.side1.count == 1 || s.side2.count == 1) {
      cost = solveStar(Dist, s.side1.count == 1, s, out);
    } else {
      cost = solveGeneral(Dist, wmin, s, out);
    }
    const float total = static_cast<float>(std::min(s.side1.sum, s.side2.sum));
    result = static_cast<float>(cost / static_cast<double>(total));
    HUELOOM_CHECK(out.count <= s.side1.count + s.side2.count - 1);
  }
  if (FlowSize != nullptr) *FlowSize = out.count;
  return result;
}

}  // namespace

float emd(const signature_t& Signature1, const signature_t& Signature2,
          float (*Dist)(const feature_t&, const feature_t&), flow_t* Flow, int* FlowSize) {
  HUELOOM_CHECK(Dist != nullptr);
  return solve(Signature1, Signature2, DistFn{Dist, nullptr, nullptr}, Flow, FlowSize);
}

float emd(const signature_t& Signature1, const signature_t& Signature2,
          float (*Dist)(const feature_t&, const feature_t&, const void*), const void* Context,
          flow_t* Flow, int* FlowSize) {
  HUELOOM_CHECK(Dist != nullptr);
  return solve(Signature1, Signature2, DistFn{nullptr, Dist, Context}, Flow, FlowSize);
}
