// A collection searched many times: the packed collection and the threads
// that search it, made once and asked for any number of rankings (a run's
// queries all at once, a server's one request after another, a shard's
// each query it is sent).
//
// Thread-safe: any number of threads may call rank, rankOne, threads and
// stop at once. Searches take turns on the searcher's threads, one at a
// time, in the order they were asked (each search runs on every thread, so
// taking turns costs no throughput, and first come first served keeps a
// server's slowest answer near its clients times one search); the
// collection is only read.
#ifndef HUELOOM_RANK_SEARCH_SEARCHER_H_
#define HUELOOM_RANK_SEARCH_SEARCHER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rank/search/collection.h"
#include "rank/search/ground_distance.h"
#include "rank/search/ranking.h"
#include "rank/search/top_k.h"

namespace Hueloom {

class Reporter;
class SearchThreads;
struct SystemGrant;

// What one search asks for besides its queries: the ground distance, and
// which ranks of each query's full ranking. The answer holds ranks
// offset + 1 to offset + count of the ranking of every searchable image,
// exactly those ranks (the same images, distances and order), fewer or
// none past its end: a page can fetch a ranking a slice at a time.
struct SearchRequest {
  // Not null; it outlives the call.
  const GroundDistance* ground = &GroundDistance::of(Distance::kPerceptual);
  std::size_t offset = 0;  // ranks left out before the answer
  std::size_t count = 10;  // ranks answered at most; 0: every rank after offset
  // Images left out of this search alone, as SearchOptions::leftOut
  // (ranking.h): the ranks are those of the ranking without them. Null:
  // none. REQUIRES: leftOut->size() == collection().size().
  const std::vector<std::uint8_t>* leftOut = nullptr;
};

class Searcher {
 public:
  // Takes collection and starts up to `threads` search threads, the
  // calling thread of each search among them, within grant; where the
  // system refuses one there are fewer, as SearchThreads says, and reporter
  // is told. Null grant: the searcher's own; null reporter: the shortfall
  // goes unsaid.
  // REQUIRES: threads >= 1.
  Searcher(Collection collection, unsigned threads, SystemGrant* grant = nullptr,
           Reporter* reporter = nullptr);
  ~Searcher();  // stop()
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // The images searched, as given; unchanged for the searcher's life.
  const Collection& collection() const { return collection_; }

  // The threads a search runs on, the calling one among them; 1 once
  // stopped.
  unsigned threads() const;

  // For every query, the ranks of its ranking that request asks for, in
  // ranking order (rankQueries, ranking.h). stats, when not null, has the
  // search's counts added to it, during the search's turn.
  // REQUIRES: request.ground is not null; each query as Query says.
  std::vector<std::vector<Match>> rank(const std::vector<Query>& queries,
                                       const SearchRequest& request,
                                       SearchStats* stats = nullptr) const;
  // The same for one query.
  std::vector<Match> rankOne(const Query& query, const SearchRequest& request,
                             SearchStats* stats = nullptr) const;

  // Ends and joins the search threads, so that the process may fork (the
  // decoding workers REQUIRE that no other thread runs,
  // decode/descriptor_pool.h); later searches run on the calling thread
  // alone, and the collection stays. Waits for a search under way.
  // Idempotent.
  void stop();

 private:
  // A turn on threads_, in the order asked: held by a search, by stop and
  // by threads.
  class Turn;

  const Collection collection_;
  mutable std::mutex turnLock_;
  mutable std::condition_variable turnDone_;
  mutable std::uint64_t nextTicket_ = 0;  // the ticket of the next to ask
  mutable std::uint64_t serving_ = 0;     // the ticket whose turn it is
  const std::unique_ptr<SearchThreads> threads_;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_SEARCHER_H_
