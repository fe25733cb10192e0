// What the machine and the process allow the decoding workers: the CPUs,
// the memory all of them may use together, each worker's address space,
// the descriptors left, and the one thread that fork requires of the
// caller.
//
// Memory is counted as address space, what RLIMIT_AS limits: a worker is
// a fork of the program, so it starts with the program's libraries and
// heap mapped, and may grow by its share of the budget beyond them.
// Builds with AddressSanitizer set no address-space limit: its shadow
// memory alone fills more address space than any budget, and its allocator
// deadlocks when a limit makes an allocation fail.
#ifndef HUELOOM_DECODE_LIMITS_H_
#define HUELOOM_DECODE_LIMITS_H_

#include <cstddef>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define HUELOOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HUELOOM_ASAN 1
#endif
#endif

namespace Hueloom {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned availableCpus();

// Bytes all decoders of a call may use together: three quarters of the
// machine's memory, or of the memory limit of the process's cgroup when
// that is lower.
std::size_t defaultMemoryBudget();

// The budget of one call: asked bytes, or defaultMemoryBudget() when asked
// is 0; no more than the room an address-space limit this process already
// runs under leaves above what it has mapped, since that limit bounds its
// workers too (not under AddressSanitizer, which sets no limits).
std::size_t decodeBudget(std::size_t asked);

// Bytes of address space this process has mapped, what RLIMIT_AS limits;
// 0 when unknown. One read of a small file, a few microseconds whatever
// the heap holds, so a worker reads it after every image.
std::size_t addressSpace();

// Limits the calling process's address space to growth bytes beyond what
// it has mapped now (and never beyond a hard limit it already has): the
// program's libraries and data, which a worker shares with the program,
// are not the worker's to pay for. Nothing under AddressSanitizer.
void limitAddressSpace(std::size_t growth);

// How many more descriptors this process may open now: its descriptor
// limit (ulimit -n) less those open; the most a size_t holds when unknown.
std::size_t spareDescriptors();

// Whether the calling thread is the process's only one, by the kernel's
// account, waiting up to a second for others to be gone. A thread that has
// been joined is not gone at once: the kernel wakes the joiner early in the
// thread's exit and counts the thread until the exit ends (after a join of
// four threads, one time in about 2,000 here). A thread that still runs
// after a second is one the caller did not join. When counted is given,
// it is told every count of the threads as the check makes it, before the
// check acts on it: a test holds a thread until the check has seen it.
bool onlyThreadLeft(const std::function<void(int threads)>& counted = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_LIMITS_H_
