/*
 * Packs image descriptors into 16-bit items and unpacks them again. The dense add strips the zero
 * bins and hands over to the sparse add, which picks a group by searchability and bin count, then
 * appends the image to that group and to the per-id arrays. Reads by id retrace this: flag and bin
 * count select the group, and the slot gives the place in it.
 */
#include "rank/search/collection.h"

#include <limits>

#include "common/check.h"
#include "common/colour_bins.h"

namespace Hueloom {

void Collection::add(const std::vector<int>& values, bool searchable) {
  HUELOOM_CHECK(values.size() == kBins);
  std::uint16_t bins[kBins];
  int nonZero[kBins];
  std::size_t count = 0;
  for (int b = 0; b < kBins; ++b) {
    if (values[b] == 0) continue;
    bins[count] = static_cast<std::uint16_t>(b);
    nonZero[count++] = values[b];
  }
  add(bins, nonZero, count, searchable);
}

void Collection::add(const std::uint16_t* bins, const int* values, std::size_t count,
                     bool searchable) {
  HUELOOM_CHECK(size() < std::numeric_limits<std::uint32_t>::max() && count <= kBins);
  std::vector<Group>& groups = groups_[searchable ? 1 : 0];
  if (groups.empty()) {
    // One group for each count from 0 to kBins, so the bin count is the index; an image without
    // bins lands in group 0 and stores no items.
    groups.resize(kBins + 1);
    for (std::size_t n = 0; n <= kBins; ++n) groups[n].bins = n;
  }
  Group& g = groups[count];
  const std::size_t place = g.ids.size();
  if (place % Group::kBlock == 0) g.items.resize(g.items.size() + Group::kBlock * count, 0);
  // With count 3, place 18 is lane 2 of block 1: the block starts at 18 / 16 * 3 * 16 = 48, and
  // the items go to 50, 66 and 82.
  std::uint16_t* block = g.items.data() + place / Group::kBlock * count * Group::kBlock;
  int sum = 0;
  for (std::size_t k = 0; k < count; ++k) {
    HUELOOM_CHECK(values[k] > 0 && values[k] <= 100 && bins[k] < kBins);
    HUELOOM_CHECK(k == 0 || bins[k - 1] < bins[k]);
    // The shift binds first: bin 5 at 20 percent becomes 5 | 10240 = 10245.
    block[k * Group::kBlock + place % Group::kBlock] =
        static_cast<std::uint16_t>(bins[k] | values[k] << 9);
    sum += values[k];
  }
  HUELOOM_CHECK(sum <= std::numeric_limits<std::uint16_t>::max());
  slots_.push_back(static_cast<std::uint32_t>(g.ids.size()));
  // size() counts searchable_, so the id must be taken before searchable_ grows below, just as the
  // slot is taken before ids grows.
  g.ids.push_back(static_cast<std::uint32_t>(size()));
  g.sums.push_back(static_cast<std::uint16_t>(sum));
  counts_.push_back(static_cast<std::uint16_t>(count));
  searchable_.push_back(searchable ? 1 : 0);
}

std::size_t Collection::searchableCount() const {
  std::size_t count = 0;
  for (const Group& g : searchableGroups()) count += g.ids.size();
  return count;
}

std::vector<int> Collection::descriptor(std::size_t id) const {
  std::vector<int> values(kBins, 0);
  for (std::size_t k = 0; k < binCount(id); ++k) values[binOf(item(id, k))] = weightOf(item(id, k));
  return values;
}

std::size_t Collection::bytes() const {
  std::size_t total = counts_.capacity() * sizeof(std::uint16_t) +
                      slots_.capacity() * sizeof(std::uint32_t) + searchable_.capacity();
  for (const std::vector<Group>& groups : groups_) {
    total += groups.capacity() * sizeof(Group);
    for (const Group& g : groups)
      total += g.ids.capacity() * sizeof(std::uint32_t) +
               (g.sums.capacity() + g.items.capacity()) * sizeof(std::uint16_t);
  }
  return total;
}

void Collection::reserve(std::size_t images) {
  counts_.reserve(images);
  slots_.reserve(images);
  searchable_.reserve(images);
}

void Collection::shrinkToFit() {
  counts_.shrink_to_fit();
  slots_.shrink_to_fit();
  searchable_.shrink_to_fit();
  for (std::vector<Group>& groups : groups_) {
    for (Group& g : groups) {
      g.ids.shrink_to_fit();
      g.sums.shrink_to_fit();
      g.items.shrink_to_fit();
    }
  }
}

}  // namespace Hueloom
