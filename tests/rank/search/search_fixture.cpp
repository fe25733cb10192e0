/*
 * Builds seeded collections with queries and ranks them by measuring each searchable image in
 * turn, as the answer a search must match. Descriptors go both into the Collection and into plain
 * vectors that bruteForce walks, in the same order, so a position stands for the same image in
 * both. One generator feeds all the draws, so adding or moving a draw changes those after it.
 */
#include "search_fixture.h"

#include <algorithm>
#include <map>

#include "gendescriptor.h"
#include "palette_index.h"
#include "rank/search/explain.h"

namespace search_fixture {

using Hueloom::Distance;
using Hueloom::GroundDistance;
using Hueloom::Match;
using Hueloom::Query;

// `bins` is an upper limit: a share may use up `left` and end the loop early, and two draws may
// land on one bin. With at least one bin the values add up to the first `left`, 80 to 100, since
// the last share takes the rest.
std::vector<int> randomDescriptor(std::mt19937& rng, int bins) {
  std::vector<int> d(kBins, 0);
  const int centre = static_cast<int>(rng() % kBins);
  int left = 80 + static_cast<int>(rng() % 21);
  for (int k = 0; k < bins && left > 0; ++k) {
    int b = centre;
    // Flips up to three of the low nine bits, which keeps b a valid index only while kBins is a
    // multiple of 512.
    for (int step = 0; step < 3; ++step) b ^= 1 << (rng() % 9);
    const int share = k + 1 == bins ? left : 1 + static_cast<int>(rng() % left);
    d[b] += share;
    d[b] = std::min(d[b], 100);
    left -= share;
  }
  return d;
}

Fixture makeFixture(unsigned seed) {
  std::mt19937 rng(seed);
  Fixture f;
  for (int i = 0; i < 60; ++i) {
    std::vector<int> d;
    bool searchable = true;
    switch (i % 10) {
      case 3:
        // First reached at i = 3, with three descriptors to pick from. A copy of an unsearchable
        // image is itself searchable.
        d = f.descriptors[rng() % f.descriptors.size()];
        break;
      case 7:
        d.assign(kBins, 0);
        break;
      case 9:
        d.assign(kBins, 0);
        searchable = false;
        break;
      default:
        d = randomDescriptor(rng, 1 + static_cast<int>(rng() % 40));
    }
    f.descriptors.push_back(d);
    f.searchable.push_back(searchable);
    f.collection.add(d, searchable);
  }
  for (int q = 0; q < 8; ++q) {
    std::map<int, int> palette;
    const int colours = 1 + q % 5;
    for (int c = 0; c < colours; ++c)
      palette[static_cast<int>(rng() % 0x1000000)] = static_cast<int>(rng() % 60);
    f.queries.push_back(Query{paletteDescriptor(palette), true});
  }
  f.queries.push_back(Query{paletteDescriptor({{0x1040e0, 100}}), true});
  // Families: of many bins and of one, beside colours, with and without a
  // rest, alone.
  std::vector<int> blues, greens;
  for (int b = 0; b < kBins; ++b) {
    // For example b = 47: 47 & 7 is 7 and 47 >> 6 is 0, so it joins blues.
    if ((b & 7) >= 5 && (b >> 6) <= 2) blues.push_back(b);  // much blue, little red
    if (((b >> 3) & 7) >= 5 && (b & 7) <= 2) greens.push_back(b);
  }
  f.queries.push_back(Query{paletteDescriptor({{0xffffff, 30}}), true, {{0, blues, 40}}});
  f.queries.push_back(Query{paletteDescriptor({{0xff0000, 50}}), true, {{1, greens, 50}}});
  f.queries.push_back(Query{std::vector<int>(kBins, 0), true, {{0, blues, 60}, {2, {0}, 10}}});
  f.queries.push_back(Query{std::vector<int>(kBins, 0), true, {{1, greens, 100}}});
  for (int i : {0, 3, 11, 25}) f.queries.push_back(Query{f.descriptors[i], false});
  f.queries.push_back(Query{std::vector<int>(kBins, 0), false});
  f.queries.push_back(Query{randomDescriptor(rng, 200), false});
  return f;
}

std::vector<Match> bruteForce(const Fixture& f, const Query& query, Distance distance) {
  Hueloom::PaletteIndex index;
  std::vector<Match> all;
  for (std::size_t id = 0; id < f.descriptors.size(); ++id) {
    if (!f.searchable[id]) continue;
    std::vector<int> q = query.values, d = f.descriptors[id];
    const float value =
        distance == Distance::kRgb && query.families.empty()
            ? index.histMatchDist(q, d)
            : Hueloom::explainMatch(query, d, GroundDistance::of(distance)).distance;
    all.push_back(Match{static_cast<std::uint32_t>(id), value});
  }
  // Ids were pushed in rising order, so stability alone settles ties, which the duplicates make
  // certain.
  std::stable_sort(all.begin(), all.end(),
                   [](const Match& a, const Match& b) { return a.distance < b.distance; });
  return all;
}

// Distances are printed to six decimals, so two that differ by less can look equal to a test
// comparing this text.
std::string show(const std::vector<Match>& matches) {
  std::string s;
  for (const Match& m : matches)
    s += std::to_string(m.image) + ":" + std::to_string(m.distance) + " ";
  return s;
}

}  // namespace search_fixture
