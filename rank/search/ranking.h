// The exact nearest images of a collection for many queries.
//
// The distance between a query and an image is the EMD (emd.h) between the
// query's points and the image's non-zero bins under a ground distance of
// ground_distance.h, query first (QueryPoints::emdTo). Under the rgb
// distance it is PaletteIndex::histMatchDist's, bit for bit: the same
// points in the same order and the same float costs, dist between the bin
// centres of binCentrePoints (gendescriptor.h). Only non-zero bins are
// passed to the solver, which ignores bins of weight 0 anyway, so leaving
// them out changes neither its points, nor their order, nor its sums.
//
//
// A ranking is exhaustive: every searchable image of the collection is
// measured or provably outside the result. "Provably" is a lower bound of
// the EMD (bounds.h, where each is proved one). An EMD is skipped only when
// that bound, less a margin far above any rounding of the solver, exceeds
// the distance of a k-th image already found. Skipped images therefore lie
// strictly behind k others, and the result equals the exhaustive one.
//
// A search hands each query's images out to its threads in runs of one
// group (Collection); each thread keeps the first k of the images it
// measured (TopK), every thread holds its bounds against the k-th distance
// found by any (the shared bar), and the threads' lists are merged exactly
// (mergeTopK, top_k.h). The order images are measured in changes only how
// many EMDs are solved, never the result.
#ifndef HUELOOM_RANK_SEARCH_RANKING_H_
#define HUELOOM_RANK_SEARCH_RANKING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rank/search/bounds.h"
#include "rank/search/collection.h"
#include "rank/search/ground_distance.h"
#include "rank/search/top_k.h"

namespace Hueloom {

class Reporter;
class SearchThreads;
struct SystemGrant;

struct SearchOptions {
  // The ground distance; not null, and it outlives the call.
  const GroundDistance* ground = &GroundDistance::of(Distance::kPerceptual);
  std::size_t top = 10;  // results per query; 0: every searchable image
  // Threads at most, the calling thread among them; at least 1; ignored
  // when `pool` is given. When the system refuses one (a process or thread
  // limit), the search runs on those it has, in the end on the calling
  // thread alone, and says so to reporter, once for the run that shares
  // grant (decode/descriptor_pool.h, SearchThreads).
  unsigned threads = 1;
  Reporter* reporter = nullptr;  // null: the shortfall goes unsaid
  SystemGrant* grant = nullptr;  // null: the call's own
  // Started threads to search on (their size() is the number of threads);
  // not owned. Null: the call starts at most options.threads and joins
  // them.
  SearchThreads* pool = nullptr;
  // Skips EMDs by the lower bound; off, every searchable image is measured
  // (for measuring the solver, and for checking the bound).
  bool lowerBound = true;
  // The bounds formed (SearchBound bits); any subset is exact, only the
  // number of EMDs changes.
  unsigned bounds = kEveryBound;
  // Stops at the first bound, cheapest first, that rules the image out;
  // off, every bound is formed and their greatest is compared. Both leave
  // out the same images.
  bool earlyExit = true;
  // The most lanes the vector sieve (wide_sieve.h) may use: 16, 8, or 0
  // for the portable sieve alone; the processor may allow fewer. All leave
  // out the same images.
  unsigned sieveLanes = 16;
  // Images left out of this search alone: image id i takes no part when
  // (*leftOut)[i] != 0, and every other image ranks as it would without
  // them (an exclusion asked per search, where Collection's searchable
  // flags are fixed). Null: none. Not owned; it outlives the call.
  // REQUIRES: leftOut->size() == the collection's size.
  const std::vector<std::uint8_t>* leftOut = nullptr;
};

// What a ranking did, for benchmarks and tests.
struct SearchStats {
  std::uint64_t emds = 0;     // EMDs solved
  std::uint64_t skipped = 0;  // images left out by the lower bound
};

// For every query, its first options.top searchable images in ranking
// order, fewer when the collection has fewer. Runs on options.pool's
// threads, or on options.threads threads at most, all joined before it
// returns: then no thread outlives the call. (The flow behind one of the
// distances is explainMatch's, explain.h, with collection.descriptor(image)
// and the same ground distance.) Calls on one collection may run at once
// from several threads, each on its own pool or none (a pool serves one
// call at a time, SearchThreads::run).
std::vector<std::vector<Match>> rankQueries(const Collection& collection,
                                            const std::vector<Query>& queries,
                                            const SearchOptions& options,
                                            SearchStats* stats = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_RANKING_H_
