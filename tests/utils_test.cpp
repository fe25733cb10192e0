/*
 * Checks the text and distance helpers against tables of inputs and expected results. Each table
 * test walks its rows in one loop with non-fatal expectations, so a failing row is reported with
 * its input and the remaining rows still run. The tests share no state, so their order does not
 * matter.
 */
#include "utils.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emd.h"

namespace {

using Pieces = std::vector<std::string>;

// The last row passes an explicit length of 4, since a plain literal would end at its NUL byte and
// lose ";b".
TEST(Split, KeepsEveryPieceIncludingEmptyOnes) {
  const struct {
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"0000ff:40;0000c0:60", {"0000ff:40", "0000c0:60"}},
      {"abc", {"abc"}},
      {"", {""}},
      {";a;", {"", "a", ""}},
      {";;", {"", "", ""}},
      {"a;;b", {"a", "", "b"}},
      {std::string("a\0;b", 4), {std::string("a\0", 2), "b"}},
  };
  for (const auto& c : cases) {
    // Fresh for each row, because split appends and would otherwise carry over the previous
    // pieces.
    Pieces v;
    split(c.text, ';', v);
    EXPECT_EQ(v, c.pieces) << c.text;
  }
}

TEST(Split, AppendsAfterExistingEntries) {
  Pieces v{"old"};
  split("x:1", ':', v);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(v, (Pieces{"old", "x", "1"}));
}

TEST(Hex2int, ReadsAsStrtolInBase16) {
  const struct {
    std::string text;
    int64_t value;
  } cases[] = {
      {"0000ff", 255},
      {"0x0000FF", 255},
      {"0XfF", 255},
      {"FF8000", 0xff8000},
      {"ff", 255},  // two characters follow the same rule
      {"f", 15},
      {"", 0},
      {"zz", 0},
      {"0x", 0},
      {"  1a", 26},   // leading blanks skipped
      {"12 34", 18},  // reading stops at the first blank
      {"-10", -16},
      {"+10", 16},
      {"1f\r", 31},
      {std::string("1f\0ff", 5), 31},
      {"ffffffffffffffffffff", INT64_MAX},
      {"-ffffffffffffffffffff", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(hex2int(c.text), c.value) << c.text;
}

// 2147483648 still fits the 64-bit read and is clamped afterwards, while 99999999999999999999
// already saturates in strtoll and is then clamped again.
TEST(Myhex2int, ReadsDecimalAsAtoiAndSaturates) {
  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"50", 50},
      {"50%", 50},
      {"abc", 0},
      {"", 0},
      {"  7", 7},
      {"-5", -5},
      {"+3", 3},
      {"40\r", 40},
      {"10 20", 10},
      {"0x10", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(myhex2int(c.text), c.value) << c.text;
}

// A point as a failure names it: (X, Y, Z).
std::string point(const feature_t& f) {
  return "(" + std::to_string(f.X) + ", " + std::to_string(f.Y) + ", " + std::to_string(f.Z) + ")";
}

// Expected values are roots of summed squares: (16, 16, 16) to (16, 48, 48) gives sqrt(32 * 32 +
// 32 * 32) = 45.254833.
TEST(Dist, EuclideanBetweenBinCentres) {
  const struct {
    feature_t a, b;
    float expected;
  } cases[] = {
      {{16, 16, 16}, {16, 16, 16}, 0.0f},
      {{16, 16, 16}, {16, 16, 48}, 32.0f},
      {{16, 16, 16}, {16, 48, 48}, 45.254833f},
      {{16, 16, 16}, {48, 48, 48}, 55.425626f},
      {{16, 16, 16}, {240, 240, 240}, 387.979381f},
      {{240, 240, 240}, {16, 16, 16}, 387.979381f},
      // Far beyond colour coordinates: squares that overflow int.
      {{-1000000000, 0, 0}, {1000000000, 0, 0}, 2e9f},
      {{0, -50000, 0}, {0, 50000, 0}, 100000.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(point(c.a) + " to " + point(c.b));
    // Compares within 4 units in the last place, as the expected decimals are rounded.
    EXPECT_FLOAT_EQ(dist(c.a, c.b), c.expected);
  }
}

}  // namespace
