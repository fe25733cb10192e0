// sRGB colours in CIE XYZ and CIELab, and the CIEDE2000 colour difference:
// the colour science that hueloom-rank's perceptual distance
// (rank/search/ground_distance.h) and the decoders' background rule
// (decode/background.h) share, so that both judge colours alike. sRGB as
// IEC 61966-2-1 defines it, with D65 white.
#ifndef HUELOOM_COMMON_CIELAB_H_
#define HUELOOM_COMMON_CIELAB_H_

#include <array>

namespace Hueloom {

using Coordinates = std::array<double, 3>;

// The sRGB linearisation (IEC 61966-2-1) of an 8-bit value: v / 255 = V;
// V / 12.92 when V <= 0.04045, else ((V + 0.055) / 1.055)^2.4.
double linearFromSrgb(int value);

// m times v.
Coordinates transformed(const double (&m)[3][3], const Coordinates& v);

// The linear R, G, B (0..1) of a packed sRGB colour 0xRRGGBB.
Coordinates linearRgbOf(int rgb);

// The CIE XYZ of a packed sRGB colour, Y of white 1. The white point is
// the matrix's row sums, D65 as sRGB rounds it, so that every grey has
// a* = b* = 0.
Coordinates xyzOf(int rgb);

// L*, a*, b* of a packed sRGB colour, relative to sRGB's white.
Coordinates cieLabOf(int rgb);

// CIEDE2000 (CIE 142-2001) of two CIELab colours, in the formulation of
// Sharma, Wu and Dalal (2005), lightness differences divided by kL (kC =
// kH = 1): >= 0, symmetric, 0 for equal colours.
double ciede2000(const Coordinates& x, const Coordinates& y, double kL = 1);

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_CIELAB_H_
