#include "rank/palettes/image_palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/check.h"
#include "gendescriptor.h"
#include "rank/palettes/colour_families.h"
#include "rank/palettes/colour_names.h"
#include "rank/palettes/perceived_colour.h"
#include "rank/palettes/survey_colours.h"

namespace Hueloom {

namespace {

// A colour of the palette being made: the weighted mean of its bins'
// centres in sRGB, the colour it is written as, and that colour's point.
struct Cluster {
  double r, g, b;
  int weight;
  Coordinates point;

  int rgb() const {
    const auto level = [](double v) { return static_cast<int>(std::lround(v)); };
    return level(r) << 16 | level(g) << 8 | level(b);
  }
};

Cluster clusterOf(int rgb, int weight) {
  return {double(rgb >> 16 & 0xff), double(rgb >> 8 & 0xff), double(rgb & 0xff), weight,
          perceivedPoint(rgb)};
}

// Merges the two nearest clusters while they are near. There are at most 100 clusters (a descriptor's
// percentages sum to 100 at most), so the plain search for the nearest
// pair, O(n^2) per merge, costs little.
void mergeNear(std::vector<Cluster>* clusters) {
  std::vector<Cluster>& c = *clusters;
  while (c.size() > 1) {
    std::size_t bi = 0, bj = 0;
    double best = kNearDifference;
    bool found = false;
    for (std::size_t i = 0; i < c.size(); ++i)
      for (std::size_t j = i + 1; j < c.size(); ++j) {
        const double d = perceivedDifference(c[i].point, c[j].point);
        if (d <= best && (!found || d < best)) {
          best = d;
          bi = i;
          bj = j;
          found = true;
        }
      }
    if (!found) return;
    Cluster& into = c[bi];
    const Cluster& from = c[bj];
    const double wi = into.weight, wj = from.weight, w = wi + wj;
    into.r = (wi * into.r + wj * from.r) / w;
    into.g = (wi * into.g + wj * from.g) / w;
    into.b = (wi * into.b + wj * from.b) / w;
    into.weight += from.weight;
    into.point = perceivedPoint(into.rgb());
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(bj));
  }
}

// The colour a person most likely sees in rgb's bin, rgb being known only
// up to its bin (a bin centre, or a mean of some): a basic term's own
// survey colour (white's #ffffff) in that bin and near rgb, since those
// are the colours people name first; else the survey colour nearest to
// rgb when it falls into the bin; else rgb.
int likeliestColour(int rgb) {
  const int bin = colourBin(rgb);
  const Coordinates point = perceivedPoint(rgb);
  for (int f = 0; f < kFamilies; ++f) {
    const int basic = familyColour(f);
    if (colourBin(basic) == bin &&
        perceivedDifference(point, perceivedPoint(basic)) <= kNearDifference)
      return basic;
  }
  const int named = nearestSurveyColour(rgb).rgb;
  return colourBin(named) == bin ? named : rgb;
}

// Names each colour as a person would (colourName); colours that share a
// name are told apart by lightness, darkest first: "(darker)" and
// "(lighter)" for two, "(shade 1 of 3)" and on for more.
void nameColours(std::vector<PaletteColour>* palette) {
  std::map<std::string, std::vector<std::size_t>> byName;
  for (std::size_t k = 0; k < palette->size(); ++k) {
    PaletteColour& colour = (*palette)[k];
    colour.name = colourName(colour.rgb);
    byName[colour.name].push_back(k);
  }
  for (auto& [name, places] : byName) {
    if (places.size() < 2) continue;
    std::sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
      const double la = perceivedPoint((*palette)[a].rgb)[0];
      const double lb = perceivedPoint((*palette)[b].rgb)[0];
      return la < lb || (la == lb && (*palette)[a].rgb < (*palette)[b].rgb);
    });
    const std::size_t n = places.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::string qualifier =
          n == 2 ? (k == 0 ? "darker" : "lighter")
                 : "shade " + std::to_string(k + 1) + " of " + std::to_string(n);
      (*palette)[places[k]].name = name + " (" + qualifier + ")";
    }
  }
}

bool heavierFirst(const PaletteColour& a, const PaletteColour& b) {
  return a.percent > b.percent || (a.percent == b.percent && a.rgb > b.rgb);
}

}  // namespace

std::vector<PaletteColour> imagePalette(const std::vector<int>& descriptor) {
  HUELOOM_CHECK(descriptor.size() == kBins);
  std::vector<Cluster> clusters;
  for (int bin = 0; bin < kBins; ++bin) {
    const int value = descriptor[static_cast<std::size_t>(bin)];
    HUELOOM_CHECK(value >= 0 && value <= 100);
    if (value > 0) clusters.push_back(clusterOf(binCentreRgb(bin), value));
  }
  HUELOOM_CHECK(clusters.size() <= 100);
  mergeNear(&clusters);

  // One colour per bin, at the place of the heavier (the first on a tie:
  // the clusters keep the order of their first bins).
  std::map<int, PaletteColour> byBin;
  std::map<int, int> heaviest;  // bin -> weight of the cluster that placed it
  for (const Cluster& cluster : clusters) {
    int rgb = cluster.rgb();
    const int bin = colourBin(rgb);
    rgb = likeliestColour(rgb);
    HUELOOM_CHECK(colourBin(rgb) == bin);
    auto [it, added] = byBin.emplace(bin, PaletteColour{rgb, cluster.weight, ""});
    if (added) {
      heaviest[bin] = cluster.weight;
      continue;
    }
    it->second.percent += cluster.weight;
    if (cluster.weight > heaviest[bin]) {
      heaviest[bin] = cluster.weight;
      it->second.rgb = rgb;
    }
  }
  std::vector<PaletteColour> palette;
  for (auto& [bin, colour] : byBin) palette.push_back(std::move(colour));
  std::sort(palette.begin(), palette.end(), heavierFirst);
  if (palette.size() > kMaxPaletteColours) {
    // The share of each colour left out goes to the kept colour nearest
    // to it, which stays where it is.
    std::vector<Coordinates> kept;
    for (std::size_t k = 0; k < kMaxPaletteColours; ++k)
      kept.push_back(perceivedPoint(palette[k].rgb));
    for (std::size_t i = kMaxPaletteColours; i < palette.size(); ++i) {
      const Coordinates point = perceivedPoint(palette[i].rgb);
      std::size_t nearest = 0;
      for (std::size_t k = 1; k < kept.size(); ++k)
        if (perceivedDifference(point, kept[k]) < perceivedDifference(point, kept[nearest]))
          nearest = k;
      palette[nearest].percent += palette[i].percent;
    }
    palette.resize(kMaxPaletteColours);
    std::sort(palette.begin(), palette.end(), heavierFirst);
  }
  nameColours(&palette);
  return palette;
}

std::string paletteText(const std::vector<PaletteColour>& palette) {
  std::string text;
  for (const PaletteColour& colour : palette) {
    char item[16];
    std::snprintf(item, sizeof item, "%06x:%d", colour.rgb & 0xffffff, colour.percent);
    if (!text.empty()) text += ';';
    text += item;
  }
  return text;
}

}  // namespace Hueloom
