/*
 * Keeps helper threads waiting between pieces of work, the calling thread taking part as number 0.
 * A run publishes its work and a new round under the mutex, wakes the helpers, does its own share
 * and waits for theirs. Stopping wakes the helpers once more to leave their loop, then joins them.
 */
#include "rank/search/search_threads.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/check.h"
#include "common/reporter.h"
#include "decode/descriptor_pool.h"

namespace Hueloom {

SearchThreads::SearchThreads(unsigned threads, SystemGrant* runGrant, Reporter* reporter) {
  HUELOOM_CHECK(threads >= 1);
  SystemGrant ownGrant;
  SystemGrant& grant = runGrant != nullptr ? *runGrant : ownGrant;
  // No more than the run has been granted: helpers beside this thread.
  const unsigned asked = std::min(threads, grant.helpers == ~0u ? threads : grant.helpers + 1);
  // With threads 8 and grant.helpers 3, asked is 4 and three helpers start; ~0u is tested apart
  // because adding 1 would wrap to 0.
  threads_.reserve(asked - 1);
  std::string refusal;
  for (unsigned t = 1; t < asked; ++t) {
    try {
      threads_.emplace_back(&SearchThreads::serve, this, t);
    } catch (const std::system_error& e) {
      refusal = e.code().message();  // the ones started share the work
      break;
    }
  }
  if (refusal.empty()) return;
  grant.helpers = std::min(grant.helpers, static_cast<unsigned>(threads_.size()));
  if (grant.cause.empty()) grant.cause = refusal;
  if (!grant.saidFewer && reporter != nullptr)
    reporter->warning("the system refused a thread for the search (" + refusal + "); searched on " +
                      std::to_string(size()) + " of the " + std::to_string(asked) +
                      " threads asked");
  grant.saidFewer = true;
}

SearchThreads::~SearchThreads() { stop(); }

void SearchThreads::serve(unsigned t) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Comparing rounds lets a helper take each one once, and still join one announced before it
    // began to wait.
    wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    const std::function<void(unsigned)>& work = *work_;
    lock.unlock();
    work(t);
    lock.lock();
    if (--running_ == 0) done_.notify_one();
  }
}

void SearchThreads::run(const std::function<void(unsigned)>& work) {
  if (threads_.empty()) {
    work(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    HUELOOM_CHECK(running_ == 0 && !stopping_);
    work_ = &work;
    running_ = static_cast<unsigned>(threads_.size());
    ++round_;
  }
  wake_.notify_all();
  work(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // The helpers use the caller's work by reference, so it must outlive the last of them.
  done_.wait(lock, [&] { return running_ == 0; });
  work_ = nullptr;
}

void SearchThreads::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared only after the joins, so that no helper misses it; a later run then works on the
  // calling thread alone.
  stopping_ = false;
}

}  // namespace Hueloom
