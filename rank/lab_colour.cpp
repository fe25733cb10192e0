/*
 * Takes sRGB colours to CIELab and back, and measures how far apart two Lab points lie. labOf
 * undoes the sRGB transfer, applies the matrix to XYZ, divides by the white and applies f; rgbOf
 * walks the same steps backwards, so the constants and matrices of the two must stay matched.
 * colourDifference works on Lab points alone.
 */
#include "rank/lab_colour.h"

#include <algorithm>
#include <cmath>

namespace Hueloom {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The D65 white of sRGB in XYZ, Y = 1.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

// Levels 0 to 10 take the straight part, since 10 / 255 = 0.0392 is under 0.04045 and 11 / 255 =
// 0.0431 is over it.
double linear(int level) {
  const double v = level / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// A negative value, which rgbOf can get for a point outside sRGB, takes the straight branch, so
// pow never sees it; the clamp then makes it 0.
int encoded(double linearValue) {
  const double v = linearValue <= 0.0031308
                       ? 12.92 * linearValue
                       : 1.055 * std::pow(linearValue, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// CIELab's f and its inverse, with the linear part near black.
constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;

double f(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

double fInverse(double v) {
  const double cube = v * v * v;
  return cube > kEpsilon ? cube : (116.0 * v - 16.0) / kKappa;
}

double degrees(double radians) { return radians * 180.0 / kPi; }
double radians(double degrees) { return degrees * kPi / 180.0; }

// The hue angle of (a, b) in degrees, 0..360; 0 for a grey.
double hue(double b, double a) {
  if (a == 0 && b == 0) return 0;
  const double h = degrees(std::atan2(b, a));
  return h < 0 ? h + 360.0 : h;
}

}  // namespace

Lab labOf(int rgb) {
  const double r = linear((rgb >> 16) & 0xff), g = linear((rgb >> 8) & 0xff),
               b = linear(rgb & 0xff);
  // Each row sums to about the white's coordinate (0.95047, 1, 1.08883), so equal channels give a
  // and b of about 0.
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = f(x / kWhiteX), fy = f(y / kWhiteY), fz = f(z / kWhiteZ);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

int rgbOf(const Lab& lab) {
  const double fy = (lab.L + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
  const double x = kWhiteX * fInverse(fx), y = kWhiteY * fInverse(fy),
               z = kWhiteZ * fInverse(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return (encoded(r) << 16) | (encoded(g) << 8) | encoded(b);
}

double colourDifference(const Lab& x, const Lab& y) {
  // CIEDE2000, term by term as the CIE defines it.
  const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
  const double cMean = (c1 + c2) / 2.0;
  const double cMean7 = std::pow(cMean, 7.0);
  // Stretches a by up to half for colours near grey; g is close to 0 once the mean chroma is well
  // above 25.
  const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * x.a, a2 = (1.0 + g) * y.a;
  const double c1p = std::hypot(a1, x.b), c2p = std::hypot(a2, y.b);
  const double h1p = hue(x.b, a1), h2p = hue(y.b, a2);

  const double dL = y.L - x.L;
  const double dC = c2p - c1p;
  double dh = 0;
  if (c1p * c2p != 0) {
    // Goes the short way round the circle: hues 350 and 20 give -330, then 30.
    dh = h2p - h1p;
    if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
  }
  const double dH = 2.0 * std::sqrt(c1p * c2p) * std::sin(radians(dh / 2.0));

  const double lMean = (x.L + y.L) / 2.0;
  const double cpMean = (c1p + c2p) / 2.0;
  // A grey's hue is 0, so with one the sum is already the other colour's hue and is not halved.
  // Otherwise 350 and 20, more than 180 apart and summing to 370, give 5 rather than 185.
  double hMean = h1p + h2p;
  if (c1p * c2p != 0) {
    if (std::fabs(h1p - h2p) <= 180) hMean /= 2.0;
    else if (h1p + h2p < 360) hMean = (hMean + 360.0) / 2.0;
    else hMean = (hMean - 360.0) / 2.0;
  }
  const double t = 1.0 - 0.17 * std::cos(radians(hMean - 30.0)) +
                   0.24 * std::cos(radians(2.0 * hMean)) +
                   0.32 * std::cos(radians(3.0 * hMean + 6.0)) -
                   0.20 * std::cos(radians(4.0 * hMean - 63.0));
  const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
  const double cpMean7 = std::pow(cpMean, 7.0);
  const double rC = 2.0 * std::sqrt(cpMean7 / (cpMean7 + std::pow(25.0, 7.0)));
  const double l50 = (lMean - 50.0) * (lMean - 50.0);
  const double sL = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double sC = 1.0 + 0.045 * cpMean;
  const double sH = 1.0 + 0.015 * cpMean * t;
  const double rT = -std::sin(radians(2.0 * dTheta)) * rC;
  const double termL = dL / sL, termC = dC / sC, termH = dH / sH;
  // The rT product can be negative; max keeps a sum rounded below 0 from turning into NaN.
  return std::sqrt(std::max(0.0, termL * termL + termC * termC + termH * termH +
                                     rT * termC * termH));
}

}  // namespace Hueloom
