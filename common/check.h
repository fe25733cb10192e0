// The invariant check used across both programs.
#ifndef HUELOOM_COMMON_CHECK_H_
#define HUELOOM_COMMON_CHECK_H_

// Invariant checks stay on in every build type: a failure writes the
// condition text, the source file and the line to standard error and aborts.
// Preconditions a header states as REQUIRES: are checked with it.

namespace Hueloom {

[[noreturn]] void invariantFailed(const char* condition, const char* file, int line);

}  // namespace Hueloom

#define HUELOOM_CHECK(condition) \
  ((condition) ? (void)0 : ::Hueloom::invariantFailed(#condition, __FILE__, __LINE__))

#endif  // HUELOOM_COMMON_CHECK_H_
