/*
 * Sorts the matches a keeper holds and merges ranked lists. The merge holds two pointers into each
 * non-empty list and copies matches out one by one, so the lists must stay unchanged until it
 * returns.
 */
#include "rank/search/top_k.h"

#include "common/check.h"

namespace Hueloom {

std::vector<Match> TopK::take() {
  // With k_ != 0 kept_ is already a heap under rankedBefore, which sort_heap needs; with k_ == 0
  // offer() built none, so a full sort is due.
  if (k_ == 0)
    std::sort(kept_.begin(), kept_.end(), rankedBefore);
  else
    std::sort_heap(kept_.begin(), kept_.end(), rankedBefore);
  std::vector<Match> taken;
  taken.swap(kept_);
  return taken;
}

std::vector<Match> mergeTopK(const std::vector<std::vector<Match>>& lists, std::size_t k) {
  // The unused rest of each list, as a heap whose front holds the first
  // of their heads.
  struct Rest {
    const Match* head;
    const Match* end;
  };
  std::vector<Rest> rests;
  std::size_t total = 0;
  for (const std::vector<Match>& list : lists) {
    HUELOOM_CHECK(std::is_sorted(list.begin(), list.end(), rankedBefore));
    total += list.size();
    if (!list.empty()) rests.push_back(Rest{list.data(), list.data() + list.size()});
  }
  const std::size_t wanted = k == 0 ? total : std::min(k, total);
  // Reversed on purpose: the standard heap keeps its greatest element in front, so "later" as
  // "less" brings the first-ranked head there.
  const auto headLater = [](const Rest& a, const Rest& b) {
    return rankedBefore(*b.head, *a.head);
  };
  std::make_heap(rests.begin(), rests.end(), headLater);
  std::vector<Match> merged;
  merged.reserve(wanted);
  while (merged.size() < wanted) {
    if (rests.size() == 1) {  // the last list: the rest of it in order
      // Stays within the list: wanted is at most total, so what is missing is at most what this
      // list has left.
      merged.insert(merged.end(), rests[0].head, rests[0].head + (wanted - merged.size()));
      break;
    }
    std::pop_heap(rests.begin(), rests.end(), headLater);
    Rest& first = rests.back();
    merged.push_back(*first.head);
    if (++first.head == first.end)
      rests.pop_back();
    else
      std::push_heap(rests.begin(), rests.end(), headLater);
  }
  return merged;
}

}  // namespace Hueloom
