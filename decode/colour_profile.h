// The colours of an image whose file embeds an ICC profile, brought into
// sRGB, the space the colour bins divide, by Little CMS.
//
// The rules, in order:
// - A profile that cannot be used is named by its fault and the pixels are
//   taken as sRGB: Little CMS cannot read it, it is for colours other than
//   RGB or grey (CMYK, Lab, ...), it is a grey profile on a colour image,
//   or no conversion can be built from it.
// - A profile that describes sRGB changes nothing, so that sRGB images keep
//   their exact pixels whichever of the many sRGB profiles they embed
//   (IEC 61966-2.1 as HP published it, v4 ones, compact ones...). A
//   profile describes sRGB when converting through it to Little CMS's
//   sRGB moves no colour of a grid by two 8-bit levels or more: for an RGB
//   profile the 17 x 17 x 17 colours whose channels are each 0, 16, 32,
//   ..., 240 or 255; for a grey profile every one of the 256 greys. The
//   test is made in floating point, so it judges the profile, not the
//   rounding of a conversion. The sRGB profiles found in files differ by
//   1.41 levels at most (at pure green); the nearest other space, sRGB's
//   primaries with a plain 2.2 gamma, by 8.5.
// - Every other profile converts the pixels to sRGB (Little CMS's own,
//   IEC 61966-2.1 with D65 white): relative colorimetric intent, without
//   black point compensation, 8 bits a sample in and out. Alpha is left as
//   it is. A grey image may carry a grey profile or an RGB one (applied to
//   its three equal channels).
//
// A process keeps what it made for the last few profiles it met, so that
// a collection whose files share a profile (a camera's, a phone's) builds
// each conversion once per decoding worker.
#ifndef HUELOOM_DECODE_COLOUR_PROFILE_H_
#define HUELOOM_DECODE_COLOUR_PROFILE_H_

#include <memory>
#include <string>

namespace Hueloom {

// The pixel rows a conversion works on, 8 bits a sample, in memory order.
enum class Layout { kBgr, kBgra };

class SrgbConversion {
 public:
  // No profile: nothing to do.
  SrgbConversion() = default;

  // What the profile (its bytes as the image file holds them) asks of the
  // image's pixels in rows of layout. grey: the image's samples are grey,
  // expanded to three equal channels in the rows.
  SrgbConversion(const std::string& profile, bool grey, Layout layout);

  // True when the profile is usable and not sRGB: convert() must be
  // applied to every row.
  bool converts() const;

  // Why the profile cannot be used, as a clause ("it is for CMYK colours",
  // "Little CMS reported \"...\""), or "" when it can.
  const std::string& fault() const;

  // Converts count pixels in place. REQUIRES: converts().
  void convert(unsigned char* pixels, int count) const;

  struct Prepared;

 private:
  std::shared_ptr<const Prepared> prepared_;
};

// The note of an image whose profile was not applied, for its fault (a
// fault() of SrgbConversion's): "its ICC profile is unusable: FAULT;
// indexed as sRGB".
std::string unusableProfileNote(const std::string& fault);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_COLOUR_PROFILE_H_
