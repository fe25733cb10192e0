// --exclude: leaving out the images that hold too much of a colour.
//
// An image holds PCT percent of a colour when the percentages of its
// descriptor (gendescriptor.h: of its visible pixels, per bin, truncated)
// add up to PCT over the bins near the colour: the bins at most
// kNearDifference (perceived_colour.h) from the colour's own bin by the
// perceptual ground distance (ground_distance.h), that bin included. Bins, not the colour itself, because a
// descriptor knows its pixels only by bin: every colour of one bin is one
// colour to the ranking, and so it is here. An image is left out when it
// holds more than PCT percent of any excluded colour.
//
// Leaving out is exact: an image left out takes no part in any ranking,
// and every other image ranks as it would without the exclusion (the
// rankings' ties go by list position, which does not change).
#ifndef HUELOOM_RANK_PALETTES_EXCLUSION_H_
#define HUELOOM_RANK_PALETTES_EXCLUSION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Hueloom {

struct Exclusion {
  int rgb = 0;      // 0xRRGGBB
  int percent = 5;  // 0..100: an image with more than this is left out
};

// The percent when --exclude gives none.
constexpr int kDefaultExcludePercent = 5;

// Reads COLOUR or COLOUR:PCT: a colour and a percent as a palette item
// writes them (palette_text.h), the percent kDefaultExcludePercent when
// none is given. On failure returns false and sets *error to what is wrong.
bool parseExclusion(const std::string& text, Exclusion* exclusion, std::string* error);

// The bins near the colour rgb, ascending.
std::vector<int> nearBins(int rgb);

// Decides for one descriptor whether any of a list of exclusions leaves it
// out; the near bins of each colour are found once.
class ExclusionFilter {
 public:
  explicit ExclusionFilter(const std::vector<Exclusion>& exclusions);

  // The percent of the colour of exclusion k that an image holds, given
  // by its count non-zero bins and their values (as PackedImage holds
  // them, decode/descriptor_pool.h).
  // REQUIRES: every bin < kBins; k < the exclusions' count.
  int share(const std::uint16_t* bins, const int* values, std::size_t count, std::size_t k) const;

  // Whether some exclusion leaves the image out.
  bool excludes(const std::uint16_t* bins, const int* values, std::size_t count) const;
  // The same for kBins values. REQUIRES: descriptor has kBins values.
  bool excludes(const std::vector<int>& descriptor) const;

 private:
  std::vector<Exclusion> exclusions_;
  // near_[k][bin]: whether bin is near the colour of exclusion k.
  std::vector<std::vector<bool>> near_;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_EXCLUSION_H_
