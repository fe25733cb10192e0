// An image's palette: the few colours a person would pick to describe it,
// with their shares and names, made from its descriptor.
//
// How the colours are merged. Every non-zero bin of the descriptor starts
// as a colour of its own: its bin centre, weighing its percentage. The two
// colours nearest to one another (perceivedDifference, perceived_colour.h:
// as the perceptual distance sees them) are merged into one, weighing the
// two together, at their weighted mean in sRGB, again and again while the
// nearest two are near (kNearDifference, the rule of --exclude too). So a
// gradient of neighbouring bins, a sky or a shadow, becomes one colour or
// a few, and colours a person tells apart at a glance stay apart. Then
// each colour, known only up to its bin, is written as the colour a person
// most likely sees there: the own survey colour of a basic term (white's
// #ffffff, red's #e50000; colour_families.h) that falls into its bin and is
// near it (kNearDifference), else the survey colour nearest to it when
// that falls into its bin (the descriptor cannot tell the two apart), else
// as it is. Colours that land in one bin are one colour
// of a palette query, so they become one, weighing both, at the place of
// the heavier.
// The heaviest kMaxPaletteColours are kept, heaviest first, equal weights
// by colour value, greatest first; the share of each colour beyond them
// goes to the kept colour nearest to it, which stays where it is. So the
// percents add up to what the descriptor's do: a palette fed back as a
// query asks for as much of the image as the image has. Last, each colour
// is named as a person would name it (colourName, colour_names.h: the
// colour survey's name nearest to the colour itself); colours of one
// palette that share a name are told apart by a qualifier of lightness
// ("navy blue (darker)", "navy blue (lighter)"), so no two colours of a
// palette are shown with one name.
#ifndef HUELOOM_RANK_PALETTES_IMAGE_PALETTE_H_
#define HUELOOM_RANK_PALETTES_IMAGE_PALETTE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace Hueloom {

constexpr std::size_t kMaxPaletteColours = 12;

struct PaletteColour {
  int rgb = 0;       // 0xRRGGBB
  int percent = 0;   // 1..100
  std::string name;  // the name a person would call it, qualified (above)
};

// The palette of a descriptor, as above; empty when no bin holds 1
// percent or more.
// REQUIRES: descriptor has kBins values, each 0..100, summing to 100 at most.
std::vector<PaletteColour> imagePalette(const std::vector<int>& descriptor);

// The palette as a --palette text: "rrggbb:NN" items joined by ';'.
std::string paletteText(const std::vector<PaletteColour>& palette);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_IMAGE_PALETTE_H_
