#include "rank/search/ranking.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "common/check.h"
#include "emd.h"
#include "rank/search/search_threads.h"
#include "rank/search/wide_sieve.h"

namespace Hueloom {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Images a work item of a search holds at most.
constexpr std::size_t kLongestRun = 1024;

// Working arrays of one thread.
struct Scratch {
  ReusedDuals duals;
  flow_t flows[2 * kBins + 2];
  std::uint16_t items[kBins];  // of the image being measured
  // The solver points of one image, as imagePoints fills them.
  feature_t features[kBins];
  float weights[kBins];
  BoundSpace bounds;
  std::uint32_t kept[kLongestRun + 16];  // what a sieve kept of a run (wideSieve's room)
};

// Fills s with the solver points of the image of n items.
void imagePoints(const std::uint16_t* items, int n, Scratch& s) {
  for (int j = 0; j < n; ++j) {
    s.features[j] = QueryPoints::imagePoint(Collection::binOf(items[j]));
    s.weights[j] = static_cast<float>(Collection::weightOf(items[j]));
  }
}

// The distance that `top` images of one query, found by any thread,
// already reach: the bar every thread's bounds are held against. Each
// thread's own top would do too, but with many threads each one's k-th is
// far behind the k-th of all (on 15 threads, about the 150th), and the
// images between cost an EMD each.
class SharedBar {
 public:
  explicit SharedBar(std::size_t top) : top_(top) {}

  // +infinity until `top` distances were offered (always, for a top of 0).
  float load() const { return bar_.load(std::memory_order_relaxed); }

  // A distance measured; most are behind the bar and take no lock.
  void offer(float distance) {
    if (top_ == 0 || !(distance < load())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (distances_.size() < top_) {
      distances_.push_back(distance);
      std::push_heap(distances_.begin(), distances_.end());
    } else if (distance < distances_.front()) {
      std::pop_heap(distances_.begin(), distances_.end());
      distances_.back() = distance;
      std::push_heap(distances_.begin(), distances_.end());
    }
    if (distances_.size() == top_) bar_.store(distances_.front(), std::memory_order_relaxed);
  }

 private:
  const std::size_t top_;
  std::atomic<float> bar_{kInfinity};
  std::mutex mutex_;
  std::vector<float> distances_;  // the least `top` so far, a max-heap
};

// A work item's images: a run of places of one group.
struct Run {
  const Collection::Group* group;
  std::size_t begin, end;  // places in the group
};

// The runs every query's images are handed out in to `threads` threads:
// the first run of every group, then the second of every group, and so
// on, so that the bar falls soonest, the first images measured being of
// every kind, not only those of few colours. Runs start at a block
// (Collection), and are short enough that every thread gets several.
std::vector<Run> handOutRuns(const Collection& collection, std::size_t searchable,
                             unsigned threads) {
  const std::size_t chunk =
      std::clamp<std::size_t>(searchable / (4 * std::size_t{threads}), 16, kLongestRun) /
      Collection::Group::kBlock * Collection::Group::kBlock;
  std::vector<Run> runs;
  std::vector<const Collection::Group*> pending;  // groups with runs to hand out
  for (const Collection::Group& g : collection.searchableGroups())
    if (!g.ids.empty()) pending.push_back(&g);
  for (std::size_t begin = 0; !pending.empty(); begin += chunk) {
    for (const Collection::Group* g : pending)
      runs.push_back(Run{g, begin, std::min(g->ids.size(), begin + chunk)});
    pending.erase(
        std::remove_if(pending.begin(), pending.end(),
                       [&](const Collection::Group* g) { return g->ids.size() <= begin + chunk; }),
        pending.end());
  }
  return runs;
}

// Takes the newest of the thread's alphas for the run about to be searched
// (ReusedDuals::forRun), when the reused dual bound is formed.
void startRun(const PreparedQuery& q, const SearchOptions& options, ReusedDuals& duals) {
  duals.forRun = (options.bounds & kReusedDual) != 0 && q.stride != 0 && duals.count > 0;
  if (duals.forRun) {
    std::copy_n(duals.alpha[duals.newest], kQuerySideBins, duals.runAlpha);
    duals.runSlot = duals.newest;
    duals.runKept = duals.kept;
  }
}

// The places to look at closer, in s.kept: the run's images the cheap
// bound does not rule out against the bar as it stands (`start`), or all
// of them. Returns their number.
std::size_t sieveRun(const PreparedQuery& q, const Run& run, float start,
                     const SearchOptions& options, Scratch& s) {
  const Collection::Group& g = *run.group;
  std::size_t count = 0;
  ReusedDuals& duals = s.duals;
  if (options.lowerBound && options.earlyExit && start < kInfinity &&
      (options.bounds & kCheapImageBound) != 0) {
    const unsigned lanes = std::min(options.sieveLanes, widestSieve());
    if (lanes >= 8 && !q.wide.costs.empty()) {
      // The reused dual costs the sieve a second lookup an item: worth
      // it only when the cheap bound alone passes on many images.
      const bool second = duals.forRun && duals.sieveDualOn;
      if (second && duals.sieveDualOf != duals.kept) {
        duals.sieveDual = sieveDual(q, duals.runAlpha);
        duals.sieveDualOf = duals.kept;
      }
      std::size_t cheapKept = 0;
      count = wideSieve(lanes >= 16 ? 16 : 8, q.wide, second ? &duals.sieveDual : nullptr, g,
                        run.begin, run.end, start, s.kept, &cheapKept);
      const std::size_t size = run.end - run.begin;
      duals.sieveDualOn = second ? (cheapKept - count) * 16 >= size : cheapKept * 8 > size;
    } else {
      count = sieve(q, g, run.begin, run.end, start, s.kept);
    }
  } else {
    for (std::size_t k = run.begin; k < run.end; ++k)
      s.kept[count++] = static_cast<std::uint32_t>(k);
  }
  return count;
}

// What one thread did.
struct ThreadCounts {
  std::uint64_t solved = 0, left = 0;
};

// One work item: the images of run for query q, each ruled out by the
// bounds against the bar or measured, and offered to the thread's keeper
// and the bar.
void searchRun(const PreparedQuery& q, const Run& run, const SearchOptions& options, TopK& keeper,
               SharedBar& bar, Scratch& s, ThreadCounts* counts) {
  const Collection::Group& g = *run.group;
  const int n = static_cast<int>(g.bins);
  const std::uint8_t* leftOut = options.leftOut != nullptr ? options.leftOut->data() : nullptr;
  if (q.sum == 0 || n == 0) {  // one side weighs nothing
    for (std::size_t k = run.begin; k < run.end; ++k)
      if (leftOut == nullptr || leftOut[g.ids[k]] == 0) keeper.offer(Match{g.ids[k], kInfinity});
    return;
  }
  startRun(q, options, s.duals);
  const std::size_t count = sieveRun(q, run, bar.load(), options, s);
  // Counted here, where they stay in registers, and added once.
  std::uint64_t left = run.end - run.begin - count, solved = 0;
  const bool reuse = (options.bounds & kReusedDual) != 0 && q.stride != 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = s.kept[i];
    // Left out before it is measured, so that it never lowers the bar.
    if (leftOut != nullptr && leftOut[g.ids[k]] != 0) {
      ++left;
      continue;
    }
    const std::uint16_t* block = g.block(k) + k % Collection::Group::kBlock;
    std::uint16_t* items = s.items;
    for (int j = 0; j < n; ++j) items[j] = block[j * Collection::Group::kBlock];
    const float known = bar.load();
    if (options.lowerBound && known < kInfinity &&
        ruledOut(q, items, n, g.sums[k], known, options.bounds, options.earlyExit, s.duals,
                 s.bounds)) {
      ++left;
      continue;
    }
    imagePoints(items, n, s);
    int flowCount = 0;
    const float d = q.points.emdTo(s.features, s.weights, n, reuse ? s.flows : nullptr,
                                   reuse ? &flowCount : nullptr);
    if (reuse) keepDuals(q, items, n, s.flows, flowCount, &s.duals);
    ++solved;
    if (keeper.offer(Match{g.ids[k], d})) bar.offer(d);
  }
  counts->left += left;
  counts->solved += solved;
}

// The first `top` of each query (0: all) from the threads' lists, lists[qi
// * threads + t] thread t's for query qi, each in ranking order; the lists
// are emptied.
std::vector<std::vector<Match>> mergeThreads(std::vector<std::vector<Match>>& lists,
                                             std::size_t queries, unsigned threads,
                                             std::size_t top) {
  std::vector<std::vector<Match>> results(queries);
  std::vector<std::vector<Match>> query(threads);
  for (std::size_t qi = 0; qi < queries; ++qi) {
    for (unsigned t = 0; t < threads; ++t) query[t] = std::move(lists[qi * threads + t]);
    results[qi] = mergeTopK(query, top);
  }
  return results;
}

}  // namespace

std::vector<std::vector<Match>> rankQueries(const Collection& collection,
                                            const std::vector<Query>& queries,
                                            const SearchOptions& options, SearchStats* stats) {
  HUELOOM_CHECK(options.threads >= 1 && options.ground != nullptr);
  HUELOOM_CHECK(options.leftOut == nullptr || options.leftOut->size() == collection.size());
  const std::size_t searchable = collection.searchableCount();
  // A top that takes every image keeps everything and needs no bar.
  const std::size_t top = options.top >= searchable ? 0 : options.top;

  std::vector<PreparedQuery> prepared;
  prepared.reserve(queries.size());
  for (const Query& query : queries) prepared.emplace_back(query, *options.ground);
  const std::size_t nq = prepared.size();

  // The threads: the caller's, or ones started for this call alone.
  std::unique_ptr<SearchThreads> own;
  SearchThreads* pool = options.pool;
  if (pool == nullptr) {
    const std::size_t wanted = std::max<std::size_t>(1, nq * searchable);
    own = std::make_unique<SearchThreads>(
        static_cast<unsigned>(std::min<std::size_t>(options.threads, wanted)), options.grant,
        options.reporter);
    pool = own.get();
  }
  const unsigned threads = pool->size();

  // Work items: query-major runs, so that the threads share one query's
  // bar while it is being lowered.
  const std::vector<Run> runs = handOutRuns(collection, searchable, threads);
  const std::size_t chunks = runs.size();
  const std::size_t workItems = nq * chunks;
  std::vector<std::unique_ptr<SharedBar>> bars;
  for (std::size_t qi = 0; qi < nq; ++qi) bars.push_back(std::make_unique<SharedBar>(top));
  std::vector<TopK> keepers(nq * threads, TopK(top));
  std::vector<std::vector<Match>> kept(nq * threads);  // keepers[i].take()
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> emds{0}, skipped{0};
  const std::function<void(unsigned)> work = [&](unsigned t) {
    const auto scratch = std::make_unique<Scratch>();
    Scratch& s = *scratch;
    ThreadCounts counts;
    for (std::size_t item; (item = next.fetch_add(1)) < workItems;) {
      const std::size_t qi = item / chunks;
      if (s.duals.query != qi) {
        s.duals = ReusedDuals{};
        s.duals.query = qi;
      }
      searchRun(prepared[qi], runs[item % chunks], options, keepers[qi * threads + t], *bars[qi], s,
                &counts);
    }
    // Each thread puts its own lists in ranking order, all at once.
    for (std::size_t qi = 0; qi < nq; ++qi)
      kept[qi * threads + t] = keepers[qi * threads + t].take();
    emds += counts.solved;
    skipped += counts.left;
  };
  pool->run(work);

  if (stats != nullptr) {
    stats->emds += emds;
    stats->skipped += skipped;
  }
  return mergeThreads(kept, nq, threads, top);
}

}  // namespace Hueloom
