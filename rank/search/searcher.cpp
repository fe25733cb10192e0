#include "rank/search/searcher.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/check.h"
#include "rank/search/search_threads.h"

namespace Hueloom {

// Waits for its ticket's turn when made, hands the turn on when it goes.
class Searcher::Turn {
 public:
  explicit Turn(const Searcher& s) : s_(s) {
    std::unique_lock<std::mutex> lock(s_.turnLock_);
    const std::uint64_t ticket = s_.nextTicket_++;
    s_.turnDone_.wait(lock, [&] { return s_.serving_ == ticket; });
  }
  ~Turn() {
    {
      std::lock_guard<std::mutex> lock(s_.turnLock_);
      ++s_.serving_;
    }
    s_.turnDone_.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  const Searcher& s_;
};

Searcher::Searcher(Collection collection, unsigned threads, SystemGrant* grant, Reporter* reporter)
    : collection_(std::move(collection)),
      threads_(std::make_unique<SearchThreads>(threads, grant, reporter)) {}

Searcher::~Searcher() { stop(); }

unsigned Searcher::threads() const {
  const Turn turn(*this);
  return threads_->size();
}

std::vector<std::vector<Match>> Searcher::rank(const std::vector<Query>& queries,
                                               const SearchRequest& request,
                                               SearchStats* stats) const {
  HUELOOM_CHECK(request.ground != nullptr);
  // The first offset + count of the ranking hold the slice: a top-k is the
  // full ranking's first k (top_k.h). A count past any collection asks for
  // every rank.
  SearchOptions options;
  options.ground = request.ground;
  options.leftOut = request.leftOut;
  const bool toTheEnd = request.count == 0 ||
                        request.count > std::numeric_limits<std::size_t>::max() - request.offset;
  options.top = toTheEnd ? 0 : request.offset + request.count;
  std::vector<std::vector<Match>> ranked;
  {
    const Turn turn(*this);
    options.pool = threads_.get();
    ranked = rankQueries(collection_, queries, options, stats);
  }
  for (std::vector<Match>& ranking : ranked)
    ranking.erase(ranking.begin(), ranking.begin() + std::min(request.offset, ranking.size()));
  return ranked;
}

std::vector<Match> Searcher::rankOne(const Query& query, const SearchRequest& request,
                                     SearchStats* stats) const {
  return std::move(rank({query}, request, stats)[0]);
}

void Searcher::stop() {
  const Turn turn(*this);
  threads_->stop();
}

}  // namespace Hueloom
