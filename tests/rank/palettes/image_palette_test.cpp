// An image's palette merged from its descriptor, and --exclude against a
// brute-force filter.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gendescriptor.h"
#include "rank/palettes/exclusion.h"
#include "rank/palettes/image_palette.h"
#include "rank/palettes/palette_text.h"
#include "rank/palettes/perceived_colour.h"
#include "rank/search/ground_distance.h"
#include "rank/search/ranking.h"

namespace {

// A descriptor from (colour, percent) pairs: each colour's bin holds its
// percent.
std::vector<int> descriptorOf(const std::map<int, int>& colours) {
  std::vector<int> d(kBins, 0);
  for (const auto& [rgb, percent] : colours) d[static_cast<std::size_t>(colourBin(rgb))] += percent;
  return d;
}

TEST(ImagePalette, TwoColoursAreTwoNamedColours) {
  const auto palette = Hueloom::imagePalette(descriptorOf({{0xff0000, 50}, {0x000080, 50}}));
  ASSERT_EQ(palette.size(), 2u);
  // Each bin's centre (#f01010, #101090) written as the colour a person
  // most likely sees there: red's own survey colour, near it in its bin,
  // and the survey colour nearest to the other, in its bin; named by them.
  EXPECT_EQ(Hueloom::paletteText(palette), "e50000:50;0c1793:50");
  EXPECT_EQ(palette[0].name, "red");
  EXPECT_EQ(palette[1].name, "royal");
  EXPECT_TRUE(Hueloom::imagePalette(std::vector<int>(kBins, 0)).empty());
}

// A gradient over neighbouring bins is a few colours, not one per bin; a
// picture of many distinct colours keeps twelve, with every share.
TEST(ImagePalette, NeighboursMergeAndTwelveStay) {
  std::vector<int> sky(kBins, 0);
  for (int level = 0; level < 8; ++level)  // dark blue to light cyan, 16 bins
    for (int step = 0; step < 2; ++step)
      sky[static_cast<std::size_t>(colourBin(level * 0x002000 + step * 0x200000 + 0xe0))] += 6;
  const auto merged = Hueloom::imagePalette(sky);
  EXPECT_LE(merged.size(), 5u) << Hueloom::paletteText(merged);
  int sum = 0;
  for (const auto& c : merged) sum += c.percent;
  EXPECT_EQ(sum, 96);

  const int far[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff, 0x000000,
                     0xffffff, 0x808080, 0x800000, 0x008000, 0x000080, 0xff8000, 0x8000ff,
                     0x0080ff, 0x80ff00, 0xff0080, 0x00ff80, 0x804000, 0x408080};
  std::map<int, int> many;
  for (int rgb : far) many[rgb] = 5;
  const auto twelve = Hueloom::imagePalette(descriptorOf(many));
  EXPECT_EQ(twelve.size(), Hueloom::kMaxPaletteColours);
  sum = 0;
  for (const auto& c : twelve) sum += c.percent;
  EXPECT_EQ(sum, 100);
  for (std::size_t k = 1; k < twelve.size(); ++k)
    EXPECT_GE(twelve[k - 1].percent, twelve[k].percent) << "heaviest first";
}

// Fed back, a palette asks for what the image holds: for images of bin
// colours, its descriptor is the image's own.
TEST(ImagePalette, ReadBackAsAPaletteQuery) {
  const std::map<int, int> images[] = {
      {{0xff0000, 50}, {0x000080, 50}},
      {{0xffffff, 70}, {0x000000, 20}, {0xffd700, 10}},
      {{0x228b22, 33}, {0x87ceeb, 33}, {0x8b4513, 33}},
  };
  for (const auto& colours : images) {
    const std::vector<int> d = descriptorOf(colours);
    const std::string text = Hueloom::paletteText(Hueloom::imagePalette(d));
    Hueloom::Palette palette;
    std::string error;
    ASSERT_TRUE(Hueloom::parsePalette(text, &palette, &error)) << text << ": " << error;
    EXPECT_EQ(Hueloom::describePalette(palette.items), d) << text;
  }
}

TEST(Exclusion, TextsAndTheNearBins) {
  Hueloom::Exclusion e;
  std::string error;
  ASSERT_TRUE(Hueloom::parseExclusion("White", &e, &error));
  EXPECT_EQ(e.rgb, 0xffffff);
  EXPECT_EQ(e.percent, 5);
  ASSERT_TRUE(Hueloom::parseExclusion(" #f00 : 30% ", &e, &error));
  EXPECT_EQ(e.rgb, 0xff0000);
  EXPECT_EQ(e.percent, 30);
  EXPECT_FALSE(Hueloom::parseExclusion("white:", &e, &error));
  EXPECT_EQ(error, "percent \"\" is not a whole number from 0 to 100");
  EXPECT_FALSE(Hueloom::parseExclusion("wite", &e, &error));
  EXPECT_EQ(error, "\"wite\" is not a colour name; did you mean \"white\"?");

  // White's close neighbours are near white; red and mid grey are not.
  const std::vector<int> white = Hueloom::nearBins(0xffffff);
  const auto holds = [&white](int rgb) {
    return std::binary_search(white.begin(), white.end(), colourBin(rgb));
  };
  EXPECT_TRUE(holds(0xffffff));
  EXPECT_TRUE(holds(0xf8f8f8));
  EXPECT_TRUE(holds(0xdcdcdc));
  EXPECT_FALSE(holds(0xff0000));
  EXPECT_FALSE(holds(0x808080));
  // More than the percent leaves an image out; as much does not.
  const Hueloom::ExclusionFilter filter({{0xffffff, 5}});
  EXPECT_FALSE(filter.excludes(descriptorOf({{0xffffff, 5}, {0xff0000, 95}})));
  EXPECT_TRUE(filter.excludes(descriptorOf({{0xffffff, 3}, {0xdcdcdc, 3}, {0xff0000, 94}})));
}

// Ranking with exclusions equals ranking everything and then dropping the
// images a brute-force reading of the rule leaves out.
TEST(Exclusion, EqualsABruteForceFilterOfTheFullRanking) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int> colour(0, 0xffffff), count(1, 5), share(1, 60);
  std::vector<std::vector<int>> descriptors;
  for (int i = 0; i < 300; ++i) {
    std::map<int, int> colours;
    int left = 100;
    for (int k = count(random); k > 0 && left > 0; --k) {
      const int p = std::min(left, share(random));
      // Shared colours, so that many images hold some of the excluded.
      colours[k % 2 == 0 ? colour(random) : (i % 7) * 0x242424] += p;
      left -= p;
    }
    descriptors.push_back(descriptorOf(colours));
  }
  std::vector<Hueloom::Query> queries;
  for (int q = 0; q < 6; ++q)  // palettes, some short of 100 (a rest), and an image
    queries.push_back({descriptorOf({{colour(random), 60}, {(q % 7) * 0x242424, 10 * q}}), q < 5});

  for (int round = 0; round < 8; ++round) {
    std::vector<Hueloom::Exclusion> exclusions;
    for (int k = 0; k <= round % 3; ++k)
      exclusions.push_back({(round + k) % 7 * 0x242424, round % 4 == 0 ? 0 : share(random) / 3});
    // The rule, read plainly: every bin within the threshold of the
    // colour's bin centre.
    std::vector<bool> excluded;
    for (const auto& d : descriptors) {
      bool out = false;
      for (const Hueloom::Exclusion& e : exclusions) {
        const Hueloom::GroundDistance& ground =
            Hueloom::GroundDistance::of(Hueloom::Distance::kPerceptual);
        int held = 0;
        for (int bin = 0; bin < kBins; ++bin)
          if (d[static_cast<std::size_t>(bin)] > 0 &&
              ground.between(colourBin(e.rgb), bin) <= Hueloom::kNearDifference)
            held += d[static_cast<std::size_t>(bin)];
        out = out || held > e.percent;
      }
      excluded.push_back(out);
    }
    const Hueloom::ExclusionFilter filter(exclusions);
    Hueloom::Collection all, kept;
    std::size_t left = 0;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
      EXPECT_EQ(filter.excludes(descriptors[i]), excluded[i]);
      all.add(descriptors[i], true);
      kept.add(descriptors[i], !filter.excludes(descriptors[i]));
      left += excluded[i] ? 0 : 1;
    }
    ASSERT_GT(left, 10u) << "round " << round;
    ASSERT_LT(left, descriptors.size()) << "round " << round;
    for (std::size_t top : {std::size_t(0), std::size_t(7)}) {
      Hueloom::SearchOptions options;
      options.top = top;
      options.threads = 2;
      const auto got = Hueloom::rankQueries(kept, queries, options);
      options.top = 0;
      const auto full = Hueloom::rankQueries(all, queries, options);
      for (std::size_t q = 0; q < queries.size(); ++q) {
        std::vector<Hueloom::Match> expected;
        for (const Hueloom::Match& m : full[q])
          if (!excluded[m.image] && (top == 0 || expected.size() < top)) expected.push_back(m);
        ASSERT_EQ(got[q].size(), expected.size()) << "round " << round << " query " << q;
        for (std::size_t k = 0; k < expected.size(); ++k) {
          EXPECT_EQ(got[q][k].image, expected[k].image);
          EXPECT_EQ(got[q][k].distance, expected[k].distance);
        }
      }
    }
  }
}

}  // namespace
