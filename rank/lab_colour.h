// Colours as people see them, for naming colours, merging an image's
// colours into a palette and judging which colours are near one another.
//
// A colour 0xRRGGBB is an sRGB colour (IEC 61966-2-1): its channels are
// decoded by the sRGB transfer function, taken to CIE XYZ by the sRGB
// matrix and to CIELab (CIE 15) under the D65 white of sRGB. The
// difference between two colours is CIEDE2000 (CIE 142-2001), kL = kC =
// kH = 1: about 1 is the smallest difference a person notices side by
// side, about 2.3 a "just noticeable" one.
#ifndef HUELOOM_RANK_LAB_COLOUR_H_
#define HUELOOM_RANK_LAB_COLOUR_H_

namespace Hueloom {

struct Lab {
  double L = 0, a = 0, b = 0;
};

// The CIELab coordinates of rgb (0xRRGGBB; bits 24-31 are ignored).
Lab labOf(int rgb);

// The sRGB colour of a CIELab point, each channel rounded to the nearest
// level and clamped to 0..255 when the point lies outside sRGB.
int rgbOf(const Lab& lab);

// The CIEDE2000 difference of two colours: >= 0, symmetric, 0 for equal
// colours.
double colourDifference(const Lab& x, const Lab& y);

// Colours at most this far apart (colourDifference) are "near": the same
// colour to a person looking for it, although a side-by-side look tells
// them apart. Between the centres of the bins of hueloom's grid
// (gendescriptor.h) it separates a bin's close neighbours from the rest:
// neighbouring bins (one level apart in one channel) lie 0.6 to 27 apart,
// 7.5 at the median; of the bins one level apart in any channels about
// half are near, of those two levels apart one in sixteen.
constexpr double kNearDifference = 10.0;

}  // namespace Hueloom

#endif  // HUELOOM_RANK_LAB_COLOUR_H_
