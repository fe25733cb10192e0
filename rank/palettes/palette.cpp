#include "rank/palettes/palette.h"

#include <algorithm>
#include <map>

#include "common/check.h"
#include "gendescriptor.h"

namespace Hueloom {

std::vector<int> describePalette(const std::vector<PaletteItem>& items, std::vector<int>* winners) {
  std::map<int, int> colours;
  for (const PaletteItem& item : items) colours[item.rgb] = item.percent;
  return ::paletteDescriptor(colours, winners);
}

std::vector<std::pair<int, int>> colourShares(const std::vector<int>& descriptor) {
  HUELOOM_CHECK(descriptor.empty() || descriptor.size() == kBins);
  std::vector<std::pair<int, int>> shares;
  for (int bin = 0; bin < static_cast<int>(descriptor.size()); ++bin)
    if (descriptor[bin] > 0) shares.emplace_back(bin, descriptor[bin]);
  std::stable_sort(shares.begin(), shares.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return shares;
}

}  // namespace Hueloom
