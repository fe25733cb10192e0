/*
 * Reads exclusions from text and decides whether a descriptor holds too much of an excluded
 * colour. The filter turns each colour into a table of near bins when it is made, so judging an
 * image takes one lookup per bin and exclusion.
 */
#include "rank/palettes/exclusion.h"

#include "common/check.h"
#include "gendescriptor.h"
#include "rank/palettes/palette_text.h"
#include "rank/palettes/perceived_colour.h"

namespace Hueloom {

bool parseExclusion(const std::string& text, Exclusion* exclusion, std::string* error) {
  // Without a colon, find() gives npos and substr() takes the whole text as the colour.
  const std::size_t colon = text.find(':');
  // Filled aside, so *exclusion keeps its value when either part fails to parse.
  Exclusion read;
  if (!parseColourText(text.substr(0, colon), &read.rgb, error)) return false;
  read.percent = kDefaultExcludePercent;
  if (colon != std::string::npos && !parsePercentText(text.substr(colon + 1), &read.percent, error))
    return false;
  *exclusion = read;
  return true;
}

std::vector<int> nearBins(int rgb) {
  const float* row = GroundDistance::of(Distance::kPerceptual).row(colourBin(rgb));
  std::vector<int> bins;
  for (int bin = 0; bin < kBins; ++bin)
    if (row[bin] <= kNearDifference) bins.push_back(bin);
  return bins;
}

ExclusionFilter::ExclusionFilter(const std::vector<Exclusion>& exclusions)
    : exclusions_(exclusions) {
  for (const Exclusion& e : exclusions_) {
    // Pushed in the order of exclusions_, so index k means the same exclusion in both.
    std::vector<bool> near(kBins, false);
    for (int bin : nearBins(e.rgb)) near[static_cast<std::size_t>(bin)] = true;
    near_.push_back(std::move(near));
  }
}

int ExclusionFilter::share(const std::uint16_t* bins, const int* values, std::size_t count,
                           std::size_t k) const {
  HUELOOM_CHECK(k < near_.size());
  int sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    HUELOOM_CHECK(bins[i] < kBins);
    if (near_[k][bins[i]]) sum += values[i];
  }
  return sum;
}

bool ExclusionFilter::excludes(const std::uint16_t* bins, const int* values,
                               std::size_t count) const {
  // Strictly more: at 5 percent, a share of 5 stays and 6 is left out. An empty list excludes
  // nothing.
  for (std::size_t k = 0; k < exclusions_.size(); ++k)
    if (share(bins, values, count, k) > exclusions_[k].percent) return true;
  return false;
}

bool ExclusionFilter::excludes(const std::vector<int>& descriptor) const {
  HUELOOM_CHECK(descriptor.size() == kBins);
  std::vector<std::uint16_t> bins;
  std::vector<int> values;
  // Zero bins add nothing to a share, so skipping them does not change the answer.
  for (int bin = 0; bin < kBins; ++bin)
    if (descriptor[static_cast<std::size_t>(bin)] != 0) {
      bins.push_back(static_cast<std::uint16_t>(bin));
      values.push_back(descriptor[static_cast<std::size_t>(bin)]);
    }
  return excludes(bins.data(), values.data(), bins.size());
}

}  // namespace Hueloom
