/*
 * Splits a palette query into a descriptor for its plain colours and a list of bins for each
 * family, and lists a descriptor's non-zero bins by weight.
 */
#include "rank/palettes/palette.h"

#include <algorithm>
#include <map>

#include "common/check.h"
#include "common/text.h"
#include "gendescriptor.h"
#include "rank/palettes/colour_families.h"

namespace Hueloom {

std::string itemName(const PaletteItem& item) {
  if (item.family >= 0) return std::string("any ") + familyName(item.family);
  return hexColour(item.rgb);
}

std::vector<int> describePalette(const std::vector<PaletteItem>& items, std::vector<int>* winners) {
  std::map<int, int> colours;
  // A colour given twice keeps its later percent, not the sum; with families alone the map stays
  // empty.
  for (const PaletteItem& item : items)
    if (item.family < 0) colours[item.rgb] = item.percent;
  return ::paletteDescriptor(colours, winners);
}

Query paletteQuery(const std::vector<PaletteItem>& items) {
  Query query(describePalette(items), true);
  for (const PaletteItem& item : items)
    if (item.family >= 0)
      query.families.push_back(QueryFamily{item.family, familyBins(item.family), item.percent});
  return query;
}

std::vector<std::pair<int, int>> colourShares(const std::vector<int>& descriptor) {
  HUELOOM_CHECK(descriptor.empty() || descriptor.size() == kBins);
  std::vector<std::pair<int, int>> shares;
  for (int bin = 0; bin < static_cast<int>(descriptor.size()); ++bin)
    if (descriptor[bin] > 0) shares.emplace_back(bin, descriptor[bin]);
  // Bins were gathered in ascending order and the sort is stable, so ties stay by bin: (3, 20),
  // (7, 50), (9, 20) becomes 7, 3, 9.
  std::stable_sort(shares.begin(), shares.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return shares;
}

}  // namespace Hueloom
