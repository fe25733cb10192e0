/*
 * Prints a failed check to standard error, flushes it and aborts, so it never returns.
 */
#include "common/check.h"

#include <cstdio>
#include <cstdlib>

namespace Hueloom {

void invariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "invariant failed: %s, file %s, line %d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Hueloom
