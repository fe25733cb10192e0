/*
 * Takes a packed sRGB colour through linear RGB and XYZ to CIELab, and measures how far apart two
 * CIELab colours are. Each conversion builds on the one before it: cieLabOf calls xyzOf, which
 * puts the result of linearRgbOf through the matrix. No state is kept between calls.
 */
#include "common/cielab.h"

#include <algorithm>
#include <cmath>

namespace Hueloom {

namespace {

constexpr double kPi = 3.14159265358979323846;

// sRGB's primaries and white (IEC 61966-2-1): linear RGB to CIE XYZ, Y of
// white 1.
constexpr double kSrgbToXyz[3][3] = {
    {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};

}  // namespace

double linearFromSrgb(int value) {
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Coordinates transformed(const double (&m)[3][3], const Coordinates& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Coordinates linearRgbOf(int rgb) {
  return {linearFromSrgb((rgb >> 16) & 0xff), linearFromSrgb((rgb >> 8) & 0xff),
          linearFromSrgb(rgb & 0xff)};
}

Coordinates xyzOf(int rgb) { return transformed(kSrgbToXyz, linearRgbOf(rgb)); }

Coordinates cieLabOf(int rgb) {
  // White goes through the same matrix as the colour, so a grey's three ratios agree up to
  // rounding and a* and b* come out at 0 or next to it.
  const Coordinates xyz = xyzOf(rgb), white = xyzOf(0xffffff);
  const double delta = 6.0 / 29.0;
  auto f = [delta](double t) {
    // The straight line avoids the cube root's endless slope at 0 and meets it at delta^3, about
    // 0.0089. Black gives f = 4/29, hence L* = 116 * 4/29 - 16 = 0.
    return t > delta * delta * delta ? std::cbrt(t) : t / (3 * delta * delta) + 4.0 / 29.0;
  };
  const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ciede2000(const Coordinates& x, const Coordinates& y, double kL) {
  const double degree = kPi / 180;
  const double c1 = std::hypot(x[1], x[2]), c2 = std::hypot(y[1], y[2]);
  const double cMean = (c1 + c2) / 2, cMean7 = std::pow(cMean, 7);
  // Stretches a* by up to half for colours near grey; g falls towards 0 as the mean chroma grows
  // past 25.
  const double g = 0.5 * (1 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7))));
  const double a1 = (1 + g) * x[1], a2 = (1 + g) * y[1];
  const double cp1 = std::hypot(a1, x[2]), cp2 = std::hypot(a2, y[2]);
  auto hue = [degree](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = std::atan2(b, a) / degree;
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(x[2], a1), h2 = hue(y[2], a2);
  const double dL = y[0] - x[0], dC = cp2 - cp1;
  double dh = 0;
  // Takes the shorter way round the hue circle: hues 350 and 10 give -340, then 20. A grey has no
  // hue, so dh stays 0 with one.
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh * degree / 2);
  const double lMean = (x[0] + y[0]) / 2, cpMean = (cp1 + cp2) / 2;
  // With a grey, whose hue is set to 0, the sum is already the other colour's hue and must not be
  // halved. Otherwise the mean lies on the shorter arc: 350 and 10 give (360 - 360) / 2 = 0, not
  // 180.
  double hMean = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) <= 180)
      hMean = (h1 + h2) / 2;
    else if (h1 + h2 < 360)
      hMean = (h1 + h2 + 360) / 2;
    else
      hMean = (h1 + h2 - 360) / 2;
  }
  const double t = 1 - 0.17 * std::cos((hMean - 30) * degree) +
                   0.24 * std::cos(2 * hMean * degree) + 0.32 * std::cos((3 * hMean + 6) * degree) -
                   0.20 * std::cos((4 * hMean - 63) * degree);
  const double dTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
  const double cpMean7 = std::pow(cpMean, 7);
  const double rc = 2 * std::sqrt(cpMean7 / (cpMean7 + std::pow(25.0, 7)));
  const double l50 = (lMean - 50) * (lMean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cpMean, sh = 1 + 0.015 * cpMean * t;
  const double rt = -std::sin(2 * dTheta * degree) * rc;
  const double l = dL / (kL * sl), c = dC / sc, h = dH / sh;
  // Rounding could push the sum just below 0, where the square root would be NaN.
  return std::sqrt(std::max(0.0, l * l + c * c + h * h + rt * c * h));
}

}  // namespace Hueloom
