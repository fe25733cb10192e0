// operator new and delete replaced by malloc and free with a count of the
// bytes held: bench_support.h's heapHeld and heapPeak. The vectors of the
// index and of the ranking's collection all come from here, so the peak
// shows whether a build ever holds two copies of anything (a vector
// growing by reallocation briefly holds its old and new buffers).
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_support.h"

namespace {

// Atomic, because a codec or a search thread may allocate too.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

}  // namespace

namespace bench {

std::size_t heapHeld() { return held.load(); }
std::size_t heapPeak() { return peak.load(); }
void resetHeapPeak() { peak = held.load(); }

}  // namespace bench

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = held += malloc_usable_size(p);
  std::size_t most = peak.load();
  while (now > most && !peak.compare_exchange_weak(most, now)) {
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  held -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
