// Threads that stay up between searches, so that a query pays for waking
// them and not for starting them (starting 15 threads costs more than a
// whole search of 100,000 images).
//
// The decoding workers are forked and REQUIRE that no other thread runs
// (decode/descriptor_pool.h): a run stops its SearchThreads before it describes
// images or makes thumbnails.
#ifndef HUELOOM_RANK_SEARCH_SEARCH_THREADS_H_
#define HUELOOM_RANK_SEARCH_SEARCH_THREADS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Hueloom {

class Reporter;
struct SystemGrant;

class SearchThreads {
 public:
  // Up to `threads` threads in all, the calling thread of run() among
  // them, and no more than grant allows (grant->helpers beside the calling
  // one). Where the system refuses a thread, there are fewer (in the end
  // the calling thread alone): size() says how many, grant learns it, and
  // reporter is told once for all that share grant. Null grant: the
  // call's own; null reporter: the shortfall goes unsaid.
  // REQUIRES: threads >= 1.
  explicit SearchThreads(unsigned threads, SystemGrant* grant = nullptr,
                         Reporter* reporter = nullptr);
  ~SearchThreads();  // stop()
  SearchThreads(const SearchThreads&) = delete;
  SearchThreads& operator=(const SearchThreads&) = delete;

  // The threads a run uses, the calling one among them; at least 1.
  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Calls work(t) once for every t < size(), t = 0 on the calling thread,
  // and returns when every call has returned. work must not throw.
  // REQUIRES: not called from inside a work, nor from two threads at once.
  void run(const std::function<void(unsigned)>& work);

  // Ends and joins every started thread; afterwards size() is 1 and run()
  // works on the calling thread alone. Idempotent.
  void stop();

 private:
  void serve(unsigned t);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(unsigned)>* work_ = nullptr;
  std::uint64_t round_ = 0;  // rounds handed out
  unsigned running_ = 0;     // started threads still in this round
  bool stopping_ = false;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_SEARCH_THREADS_H_
