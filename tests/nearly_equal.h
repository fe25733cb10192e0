// The one tolerance by which the tests and the benchmarks hold two
// computations of a number against each other when they round differently:
// our solver against LEMON's, a distance against the cost of its flows.
// Header only, so that a benchmark needs no test library for it.
#ifndef HUELOOM_TESTS_NEARLY_EQUAL_H_
#define HUELOOM_TESTS_NEARLY_EQUAL_H_

#include <algorithm>
#include <cmath>

namespace testing_support {

// Whether a and b differ by at most relative times the larger of their
// magnitudes (so 0 is nearly equal to 0 only).
inline bool nearlyEqual(double a, double b, double relative) {
  return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace testing_support

#endif  // HUELOOM_TESTS_NEARLY_EQUAL_H_
