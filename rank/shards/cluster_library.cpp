/*
 * Turns the answers of a distributed search into a growing table of images that can be looked up
 * by id. search() asks the searcher, then files each path it has not met before; path(),
 * descriptor() and background() read that table after checking the id against its size. ids_ and
 * known_ grow together under lock_.
 */
#include "rank/shards/cluster_library.h"

#include <utility>

#include "common/check.h"
#include "common/colour_bins.h"

namespace Hueloom {

ClusterLibrary::ClusterLibrary(DistributedSearcher& searcher, std::size_t images,
                               std::size_t searchable)
    : searcher_(searcher), images_(images), searchable_(searchable) {
  HUELOOM_CHECK(searcher.leader());
}

std::size_t ClusterLibrary::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return known_.size();
}

// The reference stays valid after the lock is released: search() only appends to the deque and
// never changes a stored entry.
const std::string& ClusterLibrary::path(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(lock_);
  HUELOOM_CHECK(id < known_.size());
  return known_[id].path;
}

bool ClusterLibrary::searchable(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(lock_);
  HUELOOM_CHECK(id < known_.size());
  return true;
}

std::vector<int> ClusterLibrary::descriptor(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(lock_);
  HUELOOM_CHECK(id < known_.size());
  std::vector<int> values(kBins, 0);
  for (std::uint16_t item : known_[id].items)
    values[static_cast<std::size_t>(Collection::binOf(item))] = Collection::weightOf(item);
  return values;
}

Background ClusterLibrary::background(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(lock_);
  HUELOOM_CHECK(id < known_.size());
  return known_[id].background;
}

LibraryAnswer ClusterLibrary::search(const LibraryQuery& query) const {
  HUELOOM_CHECK(query.count >= 1);
  SearchRequest request;
  request.ground = &GroundDistance::of(query.distance);
  request.offset = query.offset;
  request.count = query.count;
  const DistributedAnswer found = searcher_.rankOne(query.searched(), request, query.exclusions);
  LibraryAnswer answer;
  answer.total = found.ranked;
  // Taken only after rankOne returns, so lookups by id need not wait while the processes rank.
  std::lock_guard<std::mutex> lock(lock_);
  for (const Match& m : found.matches[0]) {
    const std::string& path = found.paths[m.image];
    // The next free id is used only if the path is new: with 3 images known, a new path gets id 3
    // and becomes known_[3].
    const auto [at, added] = ids_.emplace(path, static_cast<std::uint32_t>(known_.size()));
    if (added) {
      Known image{path, {}, backgroundAt(found.backgrounds, m.image)};
      for (std::size_t k = 0; k < found.images.binCount(m.image); ++k)
        image.items.push_back(found.images.item(m.image, k));
      known_.push_back(std::move(image));
    }
    answer.matches.push_back(Match{at->second, m.distance});
  }
  return answer;
}

}  // namespace Hueloom
