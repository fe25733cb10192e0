// The order of a ranking, the first k matches of any number, and the exact
// merge of rankings.
//
// rankedBefore orders matches by distance, +infinity after every finite
// distance, equal distances by image id: a total order on the matches of
// distinct images. So the first k of a set of matches are one list, however
// the set is split and in whatever order its matches come: each of the
// first k of the union of several parts is among the first k of its own
// part, and merging the parts' first k gives the union's exactly, as one
// ranking over the union would. A search's threads each keep the first k
// of the images they measured (TopK) and the search merges their lists
// (mergeTopK, ranking.h); searches of disjoint parts of a collection
// (shards, under one numbering of its images) merge the same way.
#ifndef HUELOOM_RANK_SEARCH_TOP_K_H_
#define HUELOOM_RANK_SEARCH_TOP_K_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Hueloom {

// One ranked image.
struct Match {
  std::uint32_t image;  // image id
  float distance;       // +infinity when the query or the image weighs nothing
};

// The order of a ranking: distance ascending (+infinity after every finite
// distance), equal distances by image id. Distances are never NaN.
inline bool rankedBefore(const Match& a, const Match& b) {
  return a.distance < b.distance || (!(b.distance < a.distance) && a.image < b.image);
}

// The first k of the matches offered so far, k = 0 keeping all of them.
// Offering costs O(log k); one keeper is one thread's (it takes no lock).
class TopK {
 public:
  explicit TopK(std::size_t k) : k_(k) {}

  // True when m is among the first k so far (a later match may still push
  // it out).
  bool offer(const Match& m) {
    if (k_ == 0 || kept_.size() < k_) {
      kept_.push_back(m);
      if (k_ != 0) std::push_heap(kept_.begin(), kept_.end(), rankedBefore);
      return true;
    }
    if (!rankedBefore(m, kept_.front())) return false;
    std::pop_heap(kept_.begin(), kept_.end(), rankedBefore);
    kept_.back() = m;
    std::push_heap(kept_.begin(), kept_.end(), rankedBefore);
    return true;
  }

  // The matches kept, in ranking order; the keeper is left empty.
  std::vector<Match> take();

 private:
  std::size_t k_;
  // With k_ != 0, a heap whose front is the last of the first k; with
  // k_ == 0, the matches as offered.
  std::vector<Match> kept_;
};

// The first k matches (k = 0: all of them), in ranking order, of lists that
// are each in ranking order: exactly the first k of their concatenation
// sorted by rankedBefore (a match in two lists is there twice). Costs
// O(n log L) for the n matches returned from L lists.
// REQUIRES: every list in ranking order.
std::vector<Match> mergeTopK(const std::vector<std::vector<Match>>& lists, std::size_t k);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_TOP_K_H_
