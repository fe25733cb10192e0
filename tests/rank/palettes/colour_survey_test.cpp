// The colour survey's names as hueloom-rank shows and reads them, and the
// families of colours its basic terms make.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gendescriptor.h"
#include "rank/palettes/colour_families.h"
#include "rank/palettes/colour_names.h"
#include "rank/palettes/image_palette.h"
#include "rank/palettes/survey_colours.h"

namespace {

using Hueloom::colourName;
using Hueloom::SurveyColour;

// Every name shown is the survey's own for the survey's own colour, and a
// person's for the colours that misled as CSS names of their bins.
TEST(SurveyNames, EachColourItsOwnNameAndThoseThatMisled) {
  std::size_t shown = 0;
  for (std::size_t k = 0; k < Hueloom::kSurveyColours; ++k) {
    const SurveyColour& c = Hueloom::surveyColours()[k];
    if (!Hueloom::shownSurveyName(c)) continue;
    ++shown;
    EXPECT_EQ(colourName(c.rgb), c.name) << "rank " << c.rank;
  }
  EXPECT_GT(shown, 900u);
  const struct {
    int rgb;
    const char* name;
  } cases[] = {
      {0x3a1e6f, "dark indigo"},  // a violet: was midnightblue, its bin's
      {0x301030, "eggplant"},     // nearly black: was purple
      {0xf06910, "orange"},       // bright orange: was chocolate
      {0x228b22, "emerald green"}, {0xffffff, "white"}, {0x808080, "medium grey"},
  };
  for (const auto& c : cases) EXPECT_EQ(colourName(c.rgb), c.name) << std::hex << c.rgb;
}

// Crude words are never shown, though typed they are read.
TEST(SurveyNames, CrudeNamesAreReadNotShown) {
  int rgb = 0;
  ASSERT_TRUE(Hueloom::findSurveyName("puke green", &rgb));
  EXPECT_EQ(rgb, 0x9aae07);
  for (std::size_t k = 0; k < Hueloom::kSurveyColours; ++k) {
    const SurveyColour& c = Hueloom::surveyColours()[k];
    const std::string name = colourName(c.rgb);
    for (const char* word :
         {"puke", "poop", "shit", "vomit", "snot", "booger", "barf", "diarrhea", "ugly"})
      EXPECT_EQ(name.find(word), std::string::npos) << c.name << " shown as " << name;
  }
  EXPECT_TRUE(Hueloom::shownSurveyName({"poolside blue", 0, 0}));  // a word, not a part
  EXPECT_FALSE(Hueloom::shownSurveyName({"baby poo", 0, 0}));
}

// -p reads CSS names first, then the survey's, any case, blanks ignored.
TEST(SurveyNames, ReadBesideCssNamesWhichWinAClash) {
  const struct {
    const char* text;
    int rgb;
  } cases[] = {
      {"navy blue", 0x001146},  {"Navy Blue", 0x001146},
      {"navyblue", 0x001146},   {"robin's egg blue", 0x98eff9},
      {"blue/green", 0x0f9b8e}, {"green", 0x008000},  // CSS's, not the survey's #15b01a
      {"teal", 0x008080},                             // CSS's, not #029386
      {"dusty rose", 0xc0737a},
  };
  for (const auto& c : cases) {
    int rgb = -1;
    ASSERT_TRUE(Hueloom::findColourName(c.text, &rgb)) << c.text;
    EXPECT_EQ(rgb, c.rgb) << c.text;
  }
  int rgb = -1;
  EXPECT_FALSE(Hueloom::findColourName("navy bleu", &rgb));
  EXPECT_FALSE(Hueloom::findColourName(std::string(300, 'a'), &rgb));
  EXPECT_EQ(rgb, -1);
}

// No two colours of one palette share a name: a qualifier of lightness
// tells them apart.
TEST(SurveyNames, APaletteNamesEachColourOnce) {
  // Three greys beyond the merge's reach of one another that one name
  // covers would need a third qualifier; two blues far apart do not.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> bins;  // bin, percent
  };
  const std::vector<Case> cases = {
      {"two near purples", {{colourBin(0x3a1e6f), 50}, {colourBin(0x301050), 50}}},
      {"many colours",
       {{0, 20},
        {1, 10},
        {2, 10},
        {9, 10},
        {73, 10},
        {146, 10},
        {219, 10},
        {292, 10},
        {365, 5},
        {438, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> descriptor(kBins, 0);
    for (const auto& [bin, percent] : c.bins) descriptor[bin] = percent;
    const auto palette = Hueloom::imagePalette(descriptor);
    std::set<std::string> names;
    std::string shown;
    for (const auto& colour : palette) {
      shown += colour.name + "; ";
      EXPECT_TRUE(names.insert(colour.name).second) << shown;
    }
  }
  std::vector<int> twoDark(kBins, 0);
  twoDark[0] = 50;                    // #101010
  twoDark[colourBin(0x301030)] = 50;  // a dark purple, far enough not to merge
  const auto palette = Hueloom::imagePalette(twoDark);
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_NE(palette[0].name, palette[1].name);
}

// Each family holds the survey's colour of its own term and the plain
// colours people name at a glance, and the bins most of whose colours it
// names; a bin is in two families at most.
TEST(ColourFamilies, EveryBinInAFamilyTheTermsOwnColourInIts) {
  std::vector<int> families(kBins, 0);
  for (int f = 0; f < Hueloom::kFamilies; ++f) {
    SCOPED_TRACE(Hueloom::familyName(f));
    const std::vector<int>& members = Hueloom::familyBins(f);
    ASSERT_FALSE(members.empty());
    for (int b : members) {
      ++families[b];
      EXPECT_TRUE(Hueloom::familyShare(b, f) >= Hueloom::kFamilyShare ||
                  b == colourBin(Hueloom::familyColour(f)))
          << "bin " << b;
    }
    EXPECT_TRUE(Hueloom::inFamily(colourBin(Hueloom::familyColour(f)), f));
    int found = -1;
    ASSERT_TRUE(Hueloom::findFamily(Hueloom::familyName(f), &found));
    EXPECT_EQ(found, f);
  }
  std::size_t inOne = 0;
  for (int b = 0; b < kBins; ++b) {
    EXPECT_LE(families[b], 2) << "bin " << b;
    inOne += families[b] >= 1 ? 1 : 0;
    double shares = 0;
    for (int f = 0; f < Hueloom::kFamilies; ++f) shares += Hueloom::familyShare(b, f);
    EXPECT_NEAR(shares, 1.0, 1e-9) << "bin " << b;
  }
  EXPECT_GT(inOne, static_cast<std::size_t>(kBins) * 3 / 4);  // most colours have a family
  const struct {
    int rgb;
    const char* family;
  } cases[] = {
      {0x0000ff, "blue"},   {0x000080, "blue"},  {0x4682b4, "blue"},   {0x87ceeb, "blue"},
      {0x228b22, "green"},  {0xff0000, "red"},   {0xff8000, "orange"}, {0xffff00, "yellow"},
      {0x800080, "purple"}, {0xff69b4, "pink"},  {0x8b4513, "brown"},  {0x808080, "grey"},
      {0x000000, "black"},  {0xffffff, "white"},
  };
  for (const auto& c : cases) {
    int f = -1;
    ASSERT_TRUE(Hueloom::findFamily(c.family, &f));
    EXPECT_TRUE(Hueloom::inFamily(colourBin(c.rgb), f)) << std::hex << c.rgb << " " << c.family;
  }
  EXPECT_FALSE(Hueloom::inFamily(colourBin(0x0000ff), 0));  // no red
  int f = -1;
  EXPECT_TRUE(Hueloom::findFamily("Gray", &f));
  EXPECT_STREQ(Hueloom::familyName(f), "grey");
  EXPECT_FALSE(Hueloom::findFamily("teal", &f));
}

}  // namespace
