#include "serve/local_library.h"

#include "common/check.h"

namespace Hueloom {

LocalLibrary::LocalLibrary(std::unique_ptr<Searcher> searcher, std::vector<std::string> paths)
    : searcher_(std::move(searcher)),
      paths_(std::move(paths)),
      searchable_(searcher_->collection().searchableCount()) {
  HUELOOM_CHECK(searcher_->collection().size() == paths_.size());
}

const std::string& LocalLibrary::path(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return paths_[id];
}

bool LocalLibrary::searchable(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return searcher_->collection().searchable(id);
}

std::vector<int> LocalLibrary::descriptor(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return searcher_->collection().descriptor(id);
}

std::shared_ptr<const LocalLibrary::Mask> LocalLibrary::maskOf(
    const std::vector<Exclusion>& exclusions) const {
  std::string key;
  for (const Exclusion& e : exclusions)
    key += std::to_string(e.rgb) + ":" + std::to_string(e.percent) + ";";
  {
    std::lock_guard<std::mutex> lock(masksLock_);
    for (auto it = masks_.begin(); it != masks_.end(); ++it)
      if ((*it)->key == key) {
        masks_.splice(masks_.begin(), masks_, it);
        return masks_.front();
      }
  }
  // Made outside the lock: two requests may make one mask twice, and
  // neither waits for the other.
  auto mask = std::make_shared<Mask>();
  mask->key = key;
  const Collection& collection = searcher_->collection();
  const ExclusionFilter filter(exclusions);
  mask->out.assign(collection.size(), 0);
  std::vector<std::uint16_t> bins;
  std::vector<int> values;
  for (std::size_t id = 0; id < collection.size(); ++id) {
    if (!collection.searchable(id)) continue;
    const std::size_t count = collection.binCount(id);
    bins.resize(count);
    values.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t item = collection.item(id, k);
      bins[k] = static_cast<std::uint16_t>(Collection::binOf(item));
      values[k] = Collection::weightOf(item);
    }
    if (filter.excludes(bins.data(), values.data(), count))
      mask->out[id] = 1;
    else
      ++mask->total;
  }
  std::lock_guard<std::mutex> lock(masksLock_);
  masks_.push_front(mask);
  if (masks_.size() > kKeptMasks) masks_.pop_back();
  return mask;
}

LibraryAnswer LocalLibrary::search(const LibraryQuery& query) const {
  HUELOOM_CHECK(query.count >= 1);
  SearchRequest request;
  request.ground = &GroundDistance::of(query.distance);
  request.offset = query.offset;
  request.count = query.count;
  LibraryAnswer answer;
  answer.total = searchable_;
  std::shared_ptr<const Mask> mask;
  if (!query.exclusions.empty()) {
    mask = maskOf(query.exclusions);
    request.leftOut = &mask->out;
    answer.total = mask->total;
  }
  // Past the end there is nothing to rank for.
  if (query.offset >= answer.total) return answer;
  answer.matches = searcher_->rankOne(Query{query.values, query.palette}, request);
  return answer;
}

}  // namespace Hueloom
