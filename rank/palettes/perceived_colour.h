// Colours as hueloom-rank's perceptual distance sees them, for naming
// colours, merging an image's colours into a palette and judging which
// colours are near one another: the colour space and the colour difference
// of the perceptual ground distance (ground_distance.h: CIEDE2000 of the
// CIELab coordinates of sRGB colours, lightness differences weighed by
// half), without its cap.
#ifndef HUELOOM_RANK_PALETTES_PERCEIVED_COLOUR_H_
#define HUELOOM_RANK_PALETTES_PERCEIVED_COLOUR_H_

#include "rank/search/ground_distance.h"

namespace Hueloom {

// The coordinates of rgb (0xRRGGBB) in the perceptual distance's space.
Coordinates perceivedPoint(int rgb);

// The perceptual distance's colour difference of two points, uncapped:
// >= 0, symmetric, 0 for equal points.
double perceivedDifference(const Coordinates& x, const Coordinates& y);

// Bins whose centres lie at most this far apart by the perceptual ground
// distance are "near": the same colour to a person looking for it,
// although a side-by-side look tells them apart. It is a third of the
// distance's cap (30), beyond which the ranking counts colours as
// unrelated. Of the bins one level away from a bin in some channels three
// in five are near it, of those two levels away one in six; white is near
// its own bin and the light greys (the bins of #d0d0d0 and #b0b0b0), not
// the mid greys; black is near the darkest greys only.
constexpr double kNearDifference = 10.0;

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_PERCEIVED_COLOUR_H_
