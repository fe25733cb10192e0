// A palette query as the user gave it, and the colours of a descriptor as
// every format lists them.
#ifndef HUELOOM_RANK_PALETTES_PALETTE_H_
#define HUELOOM_RANK_PALETTES_PALETTE_H_

#include <string>
#include <utility>
#include <vector>

#include "rank/search/ground_distance.h"

namespace Hueloom {

// One colour of a palette query, as the user gave it: a colour, or a
// family of colours ("any blue", colour_families.h).
struct PaletteItem {
  PaletteItem() = default;
  PaletteItem(int rgb_, int percent_, int family_ = -1)
      : rgb(rgb_), percent(percent_), family(family_) {}

  int rgb = 0;      // 0xRRGGBB; a family's: its term's survey colour
  int percent = 0;  // 0..100
  int family = -1;  // the family, or -1 for a colour
};

// "any blue" for a family's item, "#rrggbb" for a colour's.
std::string itemName(const PaletteItem& item);

// A palette query as read (parsePalette and parsePaletteQuery,
// palette_text.h).
struct Palette {
  std::string text;  // the palette as given (after "NAME =")
  // The colours in the order the text gives them, each once: at its first
  // place, with its last percent.
  std::vector<PaletteItem> items;
  std::string label;  // NAME of NAME = PALETTE, or ""
};

// The descriptor of a palette's colours: paletteDescriptor's
// (gendescriptor.h), the palette query of both programs; families take no
// bin. When winners is given it receives, by the same rule, for every bin
// the colour that set it, or -1.
std::vector<int> describePalette(const std::vector<PaletteItem>& items,
                                 std::vector<int>* winners = nullptr);

// The query of a palette's items: its descriptor and its families, each
// with its bins (ranking.h, ground_distance.h).
Query paletteQuery(const std::vector<PaletteItem>& items);

// The non-zero values of a descriptor (kBins values, or none) as (bin,
// value), largest first, equal values by bin: the order in which every
// format lists an image's colours.
std::vector<std::pair<int, int>> colourShares(const std::vector<int>& descriptor);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_PALETTE_H_
