/*
 * Looks up the mask of an exclusion list by its text, or reads the collection to make it, keeping
 * recently used masks in front.
 */
#include "rank/palettes/exclusion_masks.h"

namespace Hueloom {

std::shared_ptr<const ExclusionMask> ExclusionMasks::of(
    const std::vector<Exclusion>& exclusions) const {
  // The order of the list counts: the same exclusions in another order make another key.
  std::string key;
  for (const Exclusion& e : exclusions)
    key += std::to_string(e.rgb) + ":" + std::to_string(e.percent) + ";";
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = masks_.begin(); it != masks_.end(); ++it)
      if ((*it)->key == key) {
        // Moves the node without copying, so the mask used longest ago drifts to the back.
        masks_.splice(masks_.begin(), masks_, it);
        return masks_.front();
      }
  }
  // Made outside the lock: two requests may make one mask twice, and
  // neither waits for the other.
  auto mask = std::make_shared<ExclusionMask>();
  mask->key = key;
  const ExclusionFilter filter(exclusions);
  mask->out.assign(collection_.size(), 0);
  std::vector<std::uint16_t> bins;
  std::vector<int> values;
  for (std::size_t id = 0; id < collection_.size(); ++id) {
    // Its entry stays 0, yet it is not counted in total.
    if (!collection_.searchable(id)) continue;
    const std::size_t count = collection_.binCount(id);
    bins.resize(count);
    values.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t item = collection_.item(id, k);
      bins[k] = static_cast<std::uint16_t>(Collection::binOf(item));
      values[k] = Collection::weightOf(item);
    }
    if (filter.excludes(bins.data(), values.data(), count))
      mask->out[id] = 1;
    else
      ++mask->total;
  }
  std::lock_guard<std::mutex> lock(lock_);
  masks_.push_front(mask);
  // Drops just the list's reference, so a caller still holding the mask can go on using it.
  if (masks_.size() > kKeptMasks) masks_.pop_back();
  return mask;
}

}  // namespace Hueloom
