/*
 * Sorts the colour bins into families by sampling each bin and naming every sample after its
 * nearest survey colour. The result is one table, built on first use and then only read, that
 * holds the shares per bin and the list of bins per family. The share and bin queries read that
 * table, while the terms and their own colours can be had without building it. Building it calls
 * familyColour(), which must therefore never call back into families().
 */
#include "rank/palettes/colour_families.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/check.h"
#include "common/text.h"
#include "gendescriptor.h"
#include "rank/palettes/perceived_colour.h"
#include "rank/palettes/survey_colours.h"

namespace Hueloom {

namespace {

// The position of a term is its family number, used as the index of every array here.
const char* const kTerms[kFamilies] = {"red",  "orange", "yellow", "green", "blue", "purple",
                                       "pink", "brown",  "grey",   "black", "white"};

// The family a survey name ends in, or -1: its last word after a space or
// '/', gray as grey.
int familyOfName(const char* name) {
  // The later of the two separators counts: "navy blue" gives "blue", "blue/green" gives "green",
  // and a name with neither is compared whole.
  const char* cut = std::strrchr(name, ' ');
  const char* slash = std::strrchr(name, '/');
  if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
  const char* head = cut == nullptr ? name : cut + 1;
  if (std::strcmp(head, "gray") == 0) head = "grey";
  for (int f = 0; f < kFamilies; ++f)
    if (std::strcmp(head, kTerms[f]) == 0) return f;
  return -1;
}

struct Families {
  // Indexed by bin, then family. The shares of a bin add up to 1, since each sample is given to
  // exactly one family.
  std::array<std::array<double, kFamilies>, kBins> share{};
  std::array<std::vector<int>, kFamilies> bins;
};

// The sample colours of a bin: levels 4, 12, 20, 28 above its lowest.
constexpr int kSamples = 4;

// Made on first use: 64 colours of each of the 512 bins against the
// survey's 569 names, nearest by the CIELab difference (a few tens of
// milliseconds).
const Families& families() {
  static const Families table = [] {
    std::vector<Coordinates> points;
    std::vector<int> family;
    for (std::size_t k = 0; k < kSurveyColours; ++k) {
      const int f = familyOfName(surveyColours()[k].name);
      // Names that end in no basic term are dropped, so they cannot be the nearest to a sample.
      if (f < 0) continue;
      points.push_back(coordinatesOf(ColourSpace::kCieLab, surveyColours()[k].rgb));
      family.push_back(f);
    }
    Families t;
    for (int b = 0; b < kBins; ++b) {
      const int centre = binCentreRgb(b);
      // A bin spans 32 levels per channel with its centre 16 above the lowest, so a centre level
      // of 48 means 32 to 63, sampled at 36, 44, 52 and 60.
      const int lowest[3] = {(centre >> 16 & 0xff) - 16, (centre >> 8 & 0xff) - 16,
                             (centre & 0xff) - 16};
      for (int r = 0; r < kSamples; ++r)
        for (int g = 0; g < kSamples; ++g)
          for (int u = 0; u < kSamples; ++u) {
            const int rgb = (lowest[0] + 4 + 8 * r) << 16 | (lowest[1] + 4 + 8 * g) << 8 |
                            (lowest[2] + 4 + 8 * u);
            const Coordinates c = coordinatesOf(ColourSpace::kCieLab, rgb);
            double best = std::numeric_limits<double>::infinity();
            int named = 0;
            for (std::size_t k = 0; k < points.size(); ++k) {
              const double d0 = c[0] - points[k][0], d1 = c[1] - points[k][1],
                           d2 = c[2] - points[k][2];
              const double d = d0 * d0 + d1 * d1 + d2 * d2;
              // The squared distance orders the points as the distance would. On a tie the earlier
              // survey colour stays.
              if (d < best) {
                best = d;
                named = family[k];
              }
            }
            // 1/64 is exact in binary, so 32 samples add up to exactly 0.5 and an even split
            // passes the test for both families.
            t.share[b][named] += 1.0 / (kSamples * kSamples * kSamples);
          }
    }
    for (int f = 0; f < kFamilies; ++f) {
      // The own bin is added even below the threshold, so no family is empty. Going through the
      // bins in order adds each once and keeps the list ascending, which inFamily() needs for its
      // binary search.
      const int own = colourBin(familyColour(f));
      for (int b = 0; b < kBins; ++b)
        if (t.share[b][f] >= kFamilyShare || b == own) t.bins[f].push_back(b);
    }
    return t;
  }();
  return table;
}

}  // namespace

const char* familyName(int family) {
  HUELOOM_CHECK(family >= 0 && family < kFamilies);
  return kTerms[family];
}

// Leaves *family untouched when the term is unknown.
bool findFamily(const std::string& term, int* family) {
  std::string lower = asciiLower(term);
  if (lower == "gray") lower = "grey";
  for (int f = 0; f < kFamilies; ++f)
    if (lower == kTerms[f]) {
      *family = f;
      return true;
    }
  return false;
}

std::vector<std::string> familyNames() { return {std::begin(kTerms), std::end(kTerms)}; }

int familyColour(int family) {
  HUELOOM_CHECK(family >= 0 && family < kFamilies);
  static const std::array<int, kFamilies> colours = [] {
    std::array<int, kFamilies> found{};
    for (int f = 0; f < kFamilies; ++f) {
      found[f] = -1;
      for (std::size_t k = 0; k < kSurveyColours; ++k)
        if (std::strcmp(surveyColours()[k].name, kTerms[f]) == 0) found[f] = surveyColours()[k].rgb;
      HUELOOM_CHECK(found[f] >= 0);  // every term is a name of the survey
    }
    return found;
  }();
  return colours[family];
}

// A bin out of range is simply not found, whereas familyShare() checks it.
bool inFamily(int bin, int family) {
  const std::vector<int>& bins = familyBins(family);
  return std::binary_search(bins.begin(), bins.end(), bin);
}

double familyShare(int bin, int family) {
  HUELOOM_CHECK(bin >= 0 && bin < kBins && family >= 0 && family < kFamilies);
  return families().share[bin][family];
}

const std::vector<int>& familyBins(int family) {
  HUELOOM_CHECK(family >= 0 && family < kFamilies);
  return families().bins[family];
}

}  // namespace Hueloom
