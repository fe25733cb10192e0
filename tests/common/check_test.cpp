/*
 * Checks in a child process that a false HUELOOM_CHECK reports its condition and place, then dies.
 */
#include "common/check.h"

#include <gtest/gtest.h>

namespace {

TEST(InvariantCheckDeathTest, NamesConditionFileAndLineThenAborts) {
  int images = 3;
  EXPECT_DEATH(HUELOOM_CHECK(images == 4),
               "invariant failed: images == 4, file .*check_test.cpp, line [0-9]+");
}

}  // namespace
