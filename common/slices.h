// Work over a range of items, shared out among threads.
#ifndef HUELOOM_COMMON_SLICES_H_
#define HUELOOM_COMMON_SLICES_H_

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace Hueloom {

// Runs work(begin, end) over [0, count) in slices on up to `threads`
// threads, the calling one among them, all joined when it returns; where a
// thread cannot be started, the calling thread does its slice. Slices are
// at least kLeastSlice items, so that a thread's start is paid many times
// over. For work between calls of describeImages: threads may not be
// alive while the decoding workers are forked (decode/descriptor_pool.h).
template <typename Work>
void inSlices(std::size_t count, unsigned threads, const Work& work) {
  constexpr std::size_t kLeastSlice = 4096;
  const std::size_t slices =
      std::max<std::size_t>(1, std::min<std::size_t>(threads, count / kLeastSlice));
  std::vector<std::thread> started;
  std::vector<std::size_t> mine;  // slices the calling thread does as well
  for (std::size_t k = 1; k < slices; ++k) {
    try {
      started.emplace_back(work, count * k / slices, count * (k + 1) / slices);
    } catch (const std::system_error&) {
      mine.push_back(k);
    }
  }
  work(std::size_t{0}, count / slices);
  for (std::size_t k : mine) work(count * k / slices, count * (k + 1) / slices);
  for (std::thread& thread : started) thread.join();
}

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_SLICES_H_
