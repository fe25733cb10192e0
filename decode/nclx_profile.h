// An ICC profile for colours described by code points (ITU-T H.273: the
// colour primaries and the transfer characteristics), as a HEIF or AVIF
// file's nclx colour box gives them, so that such a file reaches sRGB by
// the one way every embedded profile does: its bytes handed to
// SrgbConversion (colour_profile.h), whose "describes sRGB" rule keeps the
// common case (BT.709 primaries, the sRGB curve) a copy.
//
// The matrix coefficients and the range are not here: the codec applies
// them when it turns YCbCr into RGB.
//
// The curves:
//   13 (IEC 61966-2-1), 2 (unspecified)  sRGB's, what every viewer assumes
//   1, 6, 7, 14, 15 (BT.709, BT.601, SMPTE 240M, BT.2020)  a plain 2.4
//       gamma, the display
//       curve of BT.1886 for a black of 0: these code points name the
//       camera's curve, and displays show such pictures through BT.1886.
//       The camera curve's inverse would lift dark colours by up to 16
//       levels (sRGB 48 becomes 64, another bin), as no viewer shows them.
//   4, 5 (BT.470 M and B/G)  gammas of 2.2 and 2.8
//   8 (linear)               gamma 1
// PQ (16) and HLG (18) describe high dynamic range, which no profile of
// 8-bit colours relative to a white can stand for; they and unknown code
// points get no profile, and a note.
#ifndef HUELOOM_DECODE_NCLX_PROFILE_H_
#define HUELOOM_DECODE_NCLX_PROFILE_H_

#include <string>

namespace Hueloom {

// CIE 1931 xy chromaticities of the three primaries and the white.
struct Chromaticities {
  double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
};

// The chromaticities of an H.273 colour primaries code point: 1 (BT.709,
// sRGB's), 4 (BT.470 M), 5 (BT.470 B/G), 6 and 7 (BT.601 525, SMPTE 240M),
// 8 (film), 9 (BT.2020), 11 (DCI-P3), 12 (Display P3), 22 (EBU 3213).
// False for any other (2, unspecified, among them), with *out BT.709's.
bool chromaticitiesOf(int primaries, Chromaticities* out);

// The ICC profile (its bytes) of RGB numbers with these primaries and
// white and the H.273 transfer characteristic transfer, by Little CMS.
// False, *profile "", with *fault a clause of a warning ("its transfer
// curve is PQ (high dynamic range); indexed as sRGB"), for a curve no such
// profile stands for or when none can be made.
bool profileForCodePoints(const Chromaticities& primaries, int transfer, std::string* profile,
                          std::string* fault);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_NCLX_PROFILE_H_
