/*
 * Reads colour exclusions from text and tests image descriptors against them. Construction expands
 * each exclusion's colour once into a list of nearby bins. Each test then only sums descriptor
 * entries over those lists, stopping at the first exclusion exceeded.
 */
#include "rank/exclusion.h"

#include "gendescriptor.h"
#include "rank/lab_colour.h"
#include "rank/palette_text.h"
#include "utils.h"

namespace Hueloom {

bool parseExclusion(const std::string& text, Exclusion* exclusion, std::string* error) {
  const std::size_t colon = text.find(':');
  // Filled locally so that a failed parse leaves *exclusion untouched.
  Exclusion read;
  if (!parseColourText(text.substr(0, colon), &read.rgb, error)) return false;
  read.percent = kDefaultExcludePercent;
  if (colon != std::string::npos &&
      !parsePercentText(text.substr(colon + 1), &read.percent, error))
    return false;
  *exclusion = read;
  return true;
}

std::vector<int> nearBins(int rgb) {
  // Snapped to its bin's centre, so colours sharing a bin get identical lists.
  const Lab centre = labOf(binCentreRgb(colourBin(rgb)));
  std::vector<int> bins;
  for (int bin = 0; bin < kBins; ++bin)
    if (colourDifference(centre, labOf(binCentreRgb(bin))) <= kNearDifference)
      bins.push_back(bin);
  return bins;
}

ExclusionFilter::ExclusionFilter(const std::vector<Exclusion>& exclusions)
    : exclusions_(exclusions) {
  // Keeps bins_[k] parallel to exclusions_[k].
  for (const Exclusion& e : exclusions_) bins_.push_back(nearBins(e.rgb));
}

int ExclusionFilter::share(const std::vector<int>& descriptor, std::size_t k) const {
  HUELOOM_CHECK(descriptor.size()==kBins && k<bins_.size());
  int sum = 0;
  for (int bin : bins_[k]) sum += descriptor[static_cast<std::size_t>(bin)];
  return sum;
}

bool ExclusionFilter::excludes(const std::vector<int>& descriptor) const {
  // Strictly greater: with percent 5, a share of 5 stays and 6 is excluded.
  for (std::size_t k = 0; k < exclusions_.size(); ++k)
    if (share(descriptor, k) > exclusions_[k].percent) return true;
  return false;
}

}  // namespace Hueloom
