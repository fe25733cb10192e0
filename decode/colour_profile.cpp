#include "decode/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "common/check.h"
#include "common/text.h"

namespace Hueloom {

// One profile as the decoders met it, with what it asks. Made once, then
// only read, so that rows of one image, and images sharing a profile, may
// use it alike.
struct SrgbConversion::Prepared {
  Prepared() = default;
  ~Prepared() {
    if (transform != nullptr) cmsDeleteTransform(transform);
    if (context != nullptr) cmsDeleteContext(context);
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  std::string key;  // the profile's bytes, then grey and layout
  cmsContext context = nullptr;
  std::string lcmsError;              // Little CMS's first complaint in this context
  cmsHTRANSFORM transform = nullptr;  // null: sRGB, or not usable
  std::string fault;
};

namespace {

using Prepared = SrgbConversion::Prepared;

// The sRGB profiles in circulation differ from Little CMS's own sRGB, at
// most at the most saturated green: HP's IEC 61966-2.1 (the profile most
// files embed) by 0.51 levels, the v4 "sRGB built-in" by 1.41. The
// nearest space that is not sRGB, sRGB's primaries with a plain 2.2
// gamma, moves colours by 8.5 levels; Adobe RGB and Display P3 by far more.
constexpr float kSrgbTolerance = 2.0f;

// Little CMS reports through the context; its user data is the Prepared's
// lcmsError, which lives as long as the context.
void onLcmsError(cmsContext context, cmsUInt32Number, const char* text) {
  auto* error = static_cast<std::string*>(cmsGetContextUserData(context));
  if (error != nullptr && error->empty() && text != nullptr) *error = text;
}

// The four letters of a colour space signature ('CMYK', 'Lab ').
std::string signatureText(cmsColorSpaceSignature space) {
  const auto value = static_cast<std::uint32_t>(space);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((value >> shift) & 0xff);
    if (c != ' ' && c != '\0') text += c;
  }
  return text;
}

// Whether converting through profile to sRGB moves no colour of the grid
// (see the header) by kSrgbTolerance 8-bit levels or more.
bool describesSrgb(cmsContext context, cmsHPROFILE profile, cmsHPROFILE srgb, bool grey) {
  cmsHTRANSFORM check =
      cmsCreateTransformTHR(context, profile, grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT, srgb,
                            TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (check == nullptr) return false;
  std::vector<float> levels;
  if (grey) {
    for (int v = 0; v < 256; ++v) levels.push_back(static_cast<float>(v));
  } else {
    for (int v = 0; v < 256; v += 16) levels.push_back(static_cast<float>(v));
    levels.push_back(255.0f);
  }
  std::vector<float> in, expected;
  if (grey) {
    for (float v : levels) {
      in.push_back(v / 255.0f);
      expected.insert(expected.end(), {v, v, v});
    }
  } else {
    for (float r : levels)
      for (float g : levels)
        for (float b : levels) {
          in.insert(in.end(), {r / 255.0f, g / 255.0f, b / 255.0f});
          expected.insert(expected.end(), {r, g, b});
        }
  }
  const std::size_t colours = expected.size() / 3;
  std::vector<float> out(expected.size());
  cmsDoTransform(check, in.data(), out.data(), static_cast<cmsUInt32Number>(colours));
  cmsDeleteTransform(check);
  for (std::size_t k = 0; k < out.size(); ++k)
    if (!(std::fabs(out[k] * 255.0f - expected[k]) < kSrgbTolerance)) return false;
  return true;
}

// The 8-bit conversion of rows of layout, in place. A grey profile reads
// the first of the three equal channels and writes all three; alpha, an
// extra channel on both sides, is neither read nor written.
cmsHTRANSFORM rowConversion(cmsContext context, cmsHPROFILE profile, cmsHPROFILE srgb,
                            bool greyProfile, Layout layout) {
  const bool alpha = layout == Layout::kBgra;
  const cmsUInt32Number out = alpha ? TYPE_BGRA_8 : TYPE_BGR_8;
  const cmsUInt32Number in =
      greyProfile
          ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(alpha ? 3 : 2))
          : out;
  return cmsCreateTransformTHR(context, profile, in, srgb, out, INTENT_RELATIVE_COLORIMETRIC, 0);
}

std::shared_ptr<const Prepared> prepare(const std::string& profile, bool grey, Layout layout,
                                        std::string key) {
  auto made = std::make_shared<Prepared>();
  made->key = std::move(key);
  made->context = cmsCreateContext(nullptr, &made->lcmsError);
  if (made->context == nullptr) {
    made->fault = "Little CMS cannot start";
    return made;
  }
  cmsSetLogErrorHandlerTHR(made->context, onLcmsError);
  auto lcmsFault = [&made](const char* otherwise) {
    return made->lcmsError.empty() ? std::string(otherwise)
                                   : "Little CMS reported " + quoted(made->lcmsError);
  };

  cmsHPROFILE source = cmsOpenProfileFromMemTHR(made->context, profile.data(),
                                                static_cast<cmsUInt32Number>(profile.size()));
  if (source == nullptr) {
    made->fault = lcmsFault("Little CMS cannot read it");
    return made;
  }
  const cmsColorSpaceSignature space = cmsGetColorSpace(source);
  const bool greyProfile = space == cmsSigGrayData;
  if (space != cmsSigRgbData && !greyProfile) {
    made->fault = "it is for " + signatureText(space) + " colours";
  } else if (greyProfile && !grey) {
    made->fault = "it is for grey pixels, and the image is in colour";
  } else {
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(made->context);
    if (srgb == nullptr) {
      made->fault = lcmsFault("Little CMS cannot make sRGB");
    } else if (!describesSrgb(made->context, source, srgb, greyProfile)) {
      made->transform = rowConversion(made->context, source, srgb, greyProfile, layout);
      if (made->transform == nullptr)
        made->fault = lcmsFault("no conversion to sRGB can be made from it");
    }
    if (srgb != nullptr) cmsCloseProfile(srgb);
  }
  cmsCloseProfile(source);
  return made;
}

// What this process made for the last profiles it met. Profiles of more
// than kLargest bytes (print profiles with large tables) are not kept.
constexpr std::size_t kKept = 8;
constexpr std::size_t kLargest = std::size_t{1} << 20;

std::mutex cacheLock;
std::deque<std::shared_ptr<const Prepared>>& cache() {
  static auto* kept = new std::deque<std::shared_ptr<const Prepared>>();
  return *kept;
}

}  // namespace

SrgbConversion::SrgbConversion(const std::string& profile, bool grey, Layout layout) {
  std::string key = profile;
  key += grey ? 'g' : 'c';
  key += layout == Layout::kBgra ? '4' : '3';
  {
    std::lock_guard<std::mutex> hold(cacheLock);
    for (const auto& kept : cache())
      if (kept->key == key) {
        prepared_ = kept;
        return;
      }
  }
  prepared_ = prepare(profile, grey, layout, std::move(key));
  if (profile.size() > kLargest) return;
  std::lock_guard<std::mutex> hold(cacheLock);
  cache().push_back(prepared_);
  if (cache().size() > kKept) cache().pop_front();
}

bool SrgbConversion::converts() const {
  return prepared_ != nullptr && prepared_->transform != nullptr;
}

const std::string& SrgbConversion::fault() const {
  static const std::string none;
  return prepared_ != nullptr ? prepared_->fault : none;
}

void SrgbConversion::convert(unsigned char* pixels, int count) const {
  HUELOOM_CHECK(converts());
  if (count > 0)
    cmsDoTransform(prepared_->transform, pixels, pixels, static_cast<cmsUInt32Number>(count));
}

std::string unusableProfileNote(const std::string& fault) {
  return "its ICC profile is unusable: " + fault + "; indexed as sRGB";
}

}  // namespace Hueloom
