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
// A ranking is exhaustive: every searchable image of the collection is
// measured or provably outside the result. "Provably" is a lower bound of
// the EMD, LB = max(LB_image, LB_query) / F, for any ground distance
// c(i, j) >= 0 between query point i and image point j (it need not be a
// metric). Proof: let f be an optimal flow, of total F = min(sum of query
// weights u, sum of image weights w), and n(j) = min_i c(i, j), the
// distance from image point j to its nearest query point. Then
//   sum_ij f(i,j) c(i,j) >= sum_j g(j) n(j),  g(j) = sum_i f(i,j),
// where 0 <= g(j) <= w(j) and sum_j g(j) = F. The least value of the right
// side over all such g is LB_image: fill the points of least n(j) first, up
// to w(j) each, until F is placed (the exchange argument of the fractional
// knapsack: moving weight from a dearer point to a cheaper one that has
// room never raises the sum). The same with the query points, m(i) =
// min_j c(i, j) and capacities u(i), gives LB_query. Both bound the
// optimal cost from below, so their maximum over F bounds the EMD.
// A palette with a rest (ground_distance.h) of weight R = T - S > 0 against
// an image of weight T weighs T too, so every image unit moves, S of them
// to the palette's own points and R to the rest. Let n(j) now be the
// distance from image point j to its nearest palette point but the rest,
// and r(j) its rest cost. Merging the palette's points into one source of
// capacity S at cost n(j) only lowers the optimum, and that problem is
//   sum_j w(j) r(j) + least sum_j h(j) (n(j) - r(j)),
//   0 <= h(j) <= w(j), sum_j h(j) = S,
// h(j) being what goes to the palette's source: the same cheapest-first
// fill, now with n(j) - r(j), gives its least value, and it replaces
// LB_image then (it is never smaller: it has a constraint more).
// That transport is balanced: each palette point i sends exactly u(i), the
// rest exactly R, each image bin receives exactly w(j). So for any alpha(i),
// gamma, beta(j) with alpha(i) + beta(j) <= c(i, j) and gamma + beta(j) <=
// r(j), the cost of every flow is at least sum_i u(i) alpha(i) + R gamma +
// sum_j w(j) beta(j) (weak duality: bound each cost by its two terms and
// sum with the equalities). The dual bound takes gamma = 0, beta(j) =
// min(n(j) - t, r(j)) for the saving t = n(j) - r(j) at which the fill
// above stops, and alpha(i) = min_j c(i, j) - beta(j), the most each
// alpha may be: feasible by construction, whatever t. With every alpha(i)
// = t it is the dual of the merged problem, worth LB_image at this t; and
// alpha(i) >= t, since c(i, j) - beta(j) >= n(j) - (n(j) - t). So it is
// never below LB_image. A query without a rest that weighs no more than
// the image is the same problem with r(j) = 0: the image units it does not
// take go to a rest that costs nothing, and the fill sends F = the query's
// weight at n(j).
// The reused dual bound holds for any alpha(i) at all: with
// beta(j) = min_i (c(i, j) - alpha(i)) over the query points that weigh
// something, every alpha(i) + beta(j) <= c(i, j), and weak duality gives
// sum_i u(i) alpha(i) + sum_j w(j) beta(j) <= the optimal cost when both
// sides weigh the same (a palette's rest counted among its points). When
// the image weighs more, its points need not all be filled: the
// dual's beta(j) must be <= 0 (each takes min(0, ...)); when the query
// weighs more, alpha(i) <= 0 (each alpha is taken as min(alpha, 0)). The
// search takes the alphas from the optimal flows of the last images it
// measured (potentials along their flows), which makes the bound nearly
// the EMD for images like those: a library's near copies and bursts. A
// bound below 0 rules nothing out (no distance is below 0), and the
// relative margin below only lowers one above. An EMD is skipped only when that bound, less a
// margin far above any rounding of the solver, exceeds the distance of a
// k-th image already found. Skipped images therefore lie strictly behind k
// others, and the result equals the exhaustive one.
#ifndef HUELOOM_RANK_SEARCH_RANKING_H_
#define HUELOOM_RANK_SEARCH_RANKING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rank/search/ground_distance.h"

namespace Hueloom {

// The descriptors of an image list, packed for ranking: every image keeps
// its non-zero bins and their percentages as one 16-bit item each, the bin
// in the low 9 bits and the percentage (1 to 100) above them. Image id i is
// the i-th image added, the list position.
//
// The images are kept in groups by their number of bins, searchable images
// apart from the others, and within a group in blocks of sixteen, item by
// item: the first items of the block's sixteen images, then their second
// items, and so on. The search streams a group with loops of one length,
// which the processor predicts, in place of a loop whose length changes
// with every image (half the cost of the bound pass went to those
// mispredicted loop ends), and its vector sieve reads one item of sixteen
// images with one load; a ranking does not depend on the order the images
// are visited in.
class Collection {
 public:
  // The images of one number of bins, in the order they were added.
  struct Group {
    static constexpr std::size_t kBlock = 16;  // images a block
    std::size_t bins = 0;                      // of every image of the group
    std::vector<std::uint32_t> ids;
    std::vector<std::uint16_t> sums;  // weight sums, as weightSum
    // Item k of the image at place p is item(p, k); the places of the last
    // block beyond the group's images hold items of 0.
    std::vector<std::uint16_t> items;

    // The first item of the block of place p; item k of its image l is at
    // k * kBlock + l.
    const std::uint16_t* block(std::size_t place) const {
      return items.data() + place / kBlock * bins * kBlock;
    }
    std::uint16_t item(std::size_t place, std::size_t k) const {
      return block(place)[k * kBlock + place % kBlock];
    }
  };

  // Adds the next image. values: kBins percentages, each 0 to 100.
  // An image that is not searchable (one that could not be decoded) keeps
  // its id and takes part in no ranking.
  void add(const std::vector<int>& values, bool searchable);
  // The same image given by its count non-zero bins, ascending, and their
  // values (as PackedImage holds them, decode/descriptor_pool.h).
  void add(const std::uint16_t* bins, const int* values, std::size_t count, bool searchable);

  std::size_t size() const { return searchable_.size(); }
  bool searchable(std::size_t id) const { return searchable_[id] != 0; }

  // The items of image id, its non-zero bins ascending.
  std::size_t binCount(std::size_t id) const { return counts_[id]; }
  std::uint16_t item(std::size_t id, std::size_t k) const { return group(id).item(slots_[id], k); }
  static int binOf(std::uint16_t item) { return item & 511; }
  static int weightOf(std::uint16_t item) { return item >> 9; }
  // The sum of the image's percentages (0 when it weighs nothing).
  int weightSum(std::size_t id) const { return group(id).sums[slots_[id]]; }

  // The groups of the searchable images, by number of bins (0 to kBins);
  // some are empty.
  const std::vector<Group>& searchableGroups() const { return groups_[1]; }

  // The kBins values of image id, as they were added.
  std::vector<int> descriptor(std::size_t id) const;

  // Bytes held by the packed data (capacity, not size).
  std::size_t bytes() const;

  // Room for this many images' own fields (not their bins).
  void reserve(std::size_t images);

  // Frees spare capacity once every image is added.
  void shrinkToFit();

 private:
  const Group& group(std::size_t id) const { return groups_[searchable_[id]][counts_[id]]; }

  std::vector<Group> groups_[2];       // [searchable], each by number of bins
  std::vector<std::uint16_t> counts_;  // per id: its number of bins
  std::vector<std::uint32_t> slots_;   // per id: its place in its group
  std::vector<std::uint8_t> searchable_;
};

// One ranked image.
struct Match {
  std::uint32_t image;  // image id
  float distance;       // +infinity when the query or the image weighs nothing
};

// The order of a ranking: distance ascending (+infinity after every finite
// distance), equal distances by image id.
inline bool rankedBefore(const Match& a, const Match& b) {
  return a.distance < b.distance || (!(b.distance < a.distance) && a.image < b.image);
}

class Reporter;
struct SystemGrant;

// A query: kBins values (any values >= 0), and whether they are a
// palette's percentages, which may have a rest (ground_distance.h), rather
// than an image's histogram.
struct Query {
  std::vector<int> values;
  bool palette = false;
};

// The lower bounds of the EMD that may rule an image out, cheapest first.
enum SearchBound : unsigned {
  // LB_image with the dearest units left out in place of the sort: the
  // sum of all image weights times their n(j) (for a palette with a rest,
  // its form with n(j) - r(j)) less the units beyond the flow (beyond S)
  // at the two largest n(j) (n(j) - r(j)): as many of them as the bin of
  // the largest weighs at that cost, the others at the second largest. It
  // never exceeds LB_image: the cheapest-first fill is that sum less the
  // dearest units it leaves out, of which no more than one bin's weight
  // costs the largest and none of the others more than the second. It
  // costs one pass and no sort.
  kCheapImageBound = 1,
  kImageBound = 2,  // LB_image (or its form for a palette with a rest)
  kQueryBound = 4,  // LB_query, for queries of at most 64 points
  // The dual bound above, started from LB_image's fill, for a query of
  // at most 64 points with a rest or weighing no more than the image;
  // never below LB_image.
  kDualBound = 8,
  // The reused dual bound above, from the query-side potentials of the
  // last few EMDs the thread solved for this query; for a query of at most
  // 64 points.
  kReusedDual = 16,
  kEveryBound = 31,
};

class SearchThreads;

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
// and the same ground distance.)
std::vector<std::vector<Match>> rankQueries(const Collection& collection,
                                            const std::vector<Query>& queries,
                                            const SearchOptions& options,
                                            SearchStats* stats = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_RANKING_H_
