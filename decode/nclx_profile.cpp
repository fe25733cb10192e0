/*
 * Builds an ICC profile from H.273 code points in two steps: chromaticitiesOf looks up primaries
 * and white, and profileForCodePoints joins such a set to a tone curve and has Little CMS write
 * the profile to memory. The second step takes chromaticities, not a code point, so the two are
 * called in that order. No state is kept between calls, and the Little CMS objects made here are
 * released before returning.
 */
#include "decode/nclx_profile.h"

#include <lcms2.h>

namespace Hueloom {

namespace {

constexpr double kD65X = 0.3127, kD65Y = 0.3290;
constexpr double kIlluminantCX = 0.310, kIlluminantCY = 0.316;

// The curve from a number to linear light for an H.273 transfer
// characteristic (the header says which and why), or null.
cmsToneCurve* curveOf(int transfer) {
  switch (transfer) {
    case 2:
    case 13: {
      // Type 4: Y = (aX + b)^g for X >= d, cX below: sRGB's piecewise curve.
      const double sRgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      // The array is in the order g, a, b, c, d. An input of 0.5 gives ((0.5 + 0.055) /
      // 1.055)^2.4, about 0.214.
      return cmsBuildParametricToneCurve(nullptr, 4, sRgb);
    }
    case 1:
    case 6:
    case 7:
    case 14:
    case 15:
      return cmsBuildGamma(nullptr, 2.4);
    case 4:
      return cmsBuildGamma(nullptr, 2.2);
    case 5:
      return cmsBuildGamma(nullptr, 2.8);
    case 8:
      return cmsBuildGamma(nullptr, 1.0);
    default:
      return nullptr;
  }
}

}  // namespace

bool chromaticitiesOf(int primaries, Chromaticities* out) {
  switch (primaries) {
    case 1:
      *out = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65X, kD65Y};
      return true;
    case 4:
      *out = {0.67, 0.33, 0.21, 0.71, 0.14, 0.08, kIlluminantCX, kIlluminantCY};
      return true;
    case 5:
      *out = {0.64, 0.33, 0.29, 0.60, 0.15, 0.06, kD65X, kD65Y};
      return true;
    case 6:
    case 7:
      *out = {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65X, kD65Y};
      return true;
    case 8:
      *out = {0.681, 0.319, 0.243, 0.692, 0.145, 0.049, kIlluminantCX, kIlluminantCY};
      return true;
    case 9:
      *out = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65X, kD65Y};
      return true;
    // The primaries are those of 12; only the white differs.
    case 11:
      *out = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};
      return true;
    case 12:
      *out = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65X, kD65Y};
      return true;
    case 22:
      *out = {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, kD65X, kD65Y};
      return true;
    // *out gets the same numbers as for 1, so only the result tells a fallback from a real match.
    default:
      *out = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65X, kD65Y};
      return false;
  }
}

bool profileForCodePoints(const Chromaticities& c, int transfer, std::string* profile,
                          std::string* fault) {
  // Cleared before the first return, so that no failure leaves a caller's old bytes behind.
  profile->clear();
  cmsToneCurve* curve = curveOf(transfer);
  if (curve == nullptr) {
    *fault = transfer == 16   ? "its transfer curve is PQ (high dynamic range); indexed as sRGB"
             : transfer == 18 ? "its transfer curve is HLG (high dynamic range); indexed as sRGB"
                              : "its transfer characteristic " + std::to_string(transfer) +
                                    " is not one a profile is made for; indexed as sRGB";
    return false;
  }
  const cmsCIExyY white = {c.whiteX, c.whiteY, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE made = cmsCreateRGBProfile(&white, &primaries, curves);
  // The three entries of curves are one object, so it is freed once; the profile keeps its own
  // copy.
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // With a null buffer the call only reports the size needed; the second call writes the bytes.
  bool saved = made != nullptr && cmsSaveProfileToMem(made, nullptr, &size) && size > 0;
  if (saved) {
    profile->resize(size);
    saved = cmsSaveProfileToMem(made, &(*profile)[0], &size);
  }
  if (made != nullptr) cmsCloseProfile(made);
  if (!saved) {
    // The resize above may have left bytes that are no profile.
    profile->clear();
    *fault = "no profile can be made of its colour description; indexed as sRGB";
  }
  return saved;
}

}  // namespace Hueloom
