// Palettes as people write them: the forms that mean the same palette, the
// mistakes and the fixes their messages name, the lines of a queries file,
// and texts no person writes (long, binary, huge).
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/suggestions.h"
#include "gendescriptor.h"
#include "rank/palettes/colour_names.h"
#include "rank/palettes/palette_text.h"

namespace {

using Hueloom::parsePalette;
using Palette = std::map<int, int>;  // colour -> percent

// Flattens the items into a map, so two palettes compare equal whatever the order of their items.
// An item's family is dropped, and a repeated colour would collapse into one entry holding the
// last percent.
Palette coloursOf(const Hueloom::Palette& palette) {
  Palette colours;
  for (const Hueloom::PaletteItem& item : palette.items) colours[item.rgb] = item.percent;
  return colours;
}

// For texts that must parse. It checks with EXPECT, not ASSERT, because ASSERT can only be used in
// a function returning void; after a failed parse the caller still gets a map, with the failure
// already recorded.
Palette read(const std::string& text) {
  Hueloom::Palette palette;
  std::string error;
  EXPECT_TRUE(parsePalette(text, &palette, &error)) << text << ": " << error;
  // The text is kept exactly as given, blanks, case and stray separators included, and is not
  // rewritten into a normal form.
  EXPECT_EQ(palette.text, text);
  return coloursOf(palette);
}

// For texts that must be refused: returns the message for the caller to compare, and checks on the
// way that a failed parse leaves the caller's palette as it was.
std::string mistake(const std::string& text) {
  // Filled beforehand with values that no text here gives, so that a parser writing items or text
  // before it finds the mistake would be noticed. An empty palette could not show a clearing.
  Hueloom::Palette palette{"before", {{1, 1}}, "label"};
  std::string error;
  EXPECT_FALSE(parsePalette(text, &palette, &error)) << text;
  EXPECT_EQ(palette.text, "before") << "changed on failure: " << text;
  EXPECT_EQ(coloursOf(palette), (Palette{{1, 1}})) << "changed on failure: " << text;
  return error;
}

// Each pair is one palette. (That equal palettes rank alike is shown
// through the program, in rank_palette_cli_test.cpp.)
const std::pair<const char*, const char*> kSamePalettes[] = {
    {"#00f:40", "0000ff:40"},
    {"#00F:40", "0000ff:40"},
    {"#1e90ff:40", "1e90ff:40"},
    {"0X0000FF:40", "0000ff:40"},
    {"navy:60;white:40", "000080:60;ffffff:40"},
    {"NAVY:60; White :40", "000080:60;ffffff:40"},
    {"forest green", "forestgreen"},
    {" Forest\tGreen :100", "228b22:100"},
    {"RebeccaPurple:10", "663399:10"},
    {"aqua", "cyan"},
    {"gray:20", "grey:20"},
    {"0000ff:40%", "0000ff:40"},
    {"0000ff: 40 %", "0000ff:40"},
    {"0000ff", "0000ff:100"},
    {"red;blue", "ff0000:50;0000ff:50"},
    {"red:30;blue", "ff0000:30;0000ff:70"},
    {"red;blue;lime", "ff0000:34;0000ff:33;00ff00:33"},
    {"red:100;blue", "ff0000:100;0000ff:0"},
    {"0000ff:40,ff0000:20", "0000ff:40;ff0000:20"},
    {"navy, white", "000080:50;ffffff:50"},
    {";;0000ff:40;,", "0000ff:40"},
    {"0000ff:007", "0000ff:7"},
    // A colour, blanks and a percent: the ':' left out.
    {"#ff0000 40%", "ff0000:40"},
    {"red 40%", "ff0000:40"},
    {"red 40; navy", "ff0000:40;000080:60"},
    {"forest green\t40", "228b22:40"},
    // CSS Color 4's functions, in their modern and legacy forms.
    {"rgb(255 0 0)", "ff0000"},
    {"rgb(255,0,0)", "ff0000"},
    {"RGB( 255 , 128 , 0 ):40", "ff8000:40"},
    {"rgb(100% 50% 0%)", "ff8000"},
    {"rgb(255 none 0)", "ff0000"},
    {"rgba(255, 0, 0, 1)", "ff0000"},
    {"rgb(255 0 0 / 100%)", "ff0000"},
    {"rgb(127.6 0 0)", "800000"},
    {"rgb(255, 0, 0) 30%, rgb(0 0 255)", "ff0000:30;0000ff:70"},
    {"hsl(120 100% 50%)", "00ff00"},
    {"hsl(120, 100%, 25%)", "008000"},
    {"hsl(120deg 100 25)", "008000"},
    {"hsla(0.5turn, 100%, 50%, 1) 20%", "00ffff:20"},
    {"hsl(-120 100% 50%)", "0000ff"},
    {"hsl(0 0% 50%)", "808080"},
    {" 0000ff : 40 ;\t00ff00:60\r", "0000ff:40;00ff00:60"},
};

// Percents left out share what the others leave, and units that do not divide go to the earlier
// items: "red;blue;lime" splits 100 into 33 each with 1 over, giving 34, 33 and 33. "red:100;blue"
// leaves nothing, yet blue stays as an item of 0.
TEST(PaletteText, FormsThatMeanTheSamePalette) {
  for (const auto& [text, same] : kSamePalettes) {
    EXPECT_EQ(read(text), read(same)) << text << " = " << same;
    // Two empty maps would compare equal, so the pair's equality alone does not show that anything
    // was read.
    EXPECT_FALSE(read(text).empty()) << text;
  }
  // The items keep the order of the text, each colour at its first place.
  Hueloom::Palette palette;
  std::string error;
  // The maps above lose the order, so this part looks at the items themselves. White comes first
  // but can get its 40 only once navy's 60 is known, so shares are worked out after all the items
  // are read.
  ASSERT_TRUE(parsePalette("white;navy:60", &palette, &error));
  ASSERT_EQ(palette.items.size(), 2u);
  EXPECT_EQ(palette.items[0].rgb, 0xffffff);
  EXPECT_EQ(palette.items[0].percent, 40);
  EXPECT_EQ(palette.items[1].rgb, 0x000080);
  EXPECT_EQ(palette.items[1].percent, 60);
}

// Messages are compared whole, so a change of wording must be made here too. Some rows also fix
// which mistake is told when a text holds two: "grey:70;gray:40" adds up to 110, but the repeated
// colour is what gets reported. Repeats are found by the colour's value, not its spelling, as
// "red" and "#f00" show.
TEST(PaletteText, MistakesSayWhatWasExpectedAndTheFix) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"blu:50", "\"blu\" is not a colour name; did you mean \"blue\"?"},
      {"nvy:40", "\"nvy\" is not a colour name; did you mean \"navy\"?"},
      {"navy:60;whte:40", "\"whte\" is not a colour name; did you mean \"white\"?"},
      {"gry", "\"gry\" is not a colour name; did you mean \"gray\" or \"grey\"?"},
      {"pruple", "\"pruple\" is not a colour name; did you mean \"purple\"?"},
      {"light goldenrod yelow",
       "\"light goldenrod yelow\" is not a colour name; did you mean "
       "\"lightgoldenrodyellow\"?"},
      {"sunset",
       "\"sunset\" is not a colour; give a CSS colour name (navy), RRGGBB, "
       "#RRGGBB or #RGB"},
      {"0000ff:140", "percent 140 is above 100; percents run from 0 to 100"},
      {"0000ff:0140%", "percent 0140 is above 100; percents run from 0 to 100"},
      {"0000ff:99999999999999999999999",
       "percent 99999999999999999999999 is above 100; percents run from 0 to 100"},
      {"red:80;blue:30", "the percents add up to 110; they may add up to 100 at most"},
      {"red:80;blue:30;lime", "the percents add up to 110; they may add up to 100 at most"},
      {"0000ff:-5", "percent \"-5\" is not a whole number from 0 to 100"},
      {"0000ff:+5", "percent \"+5\" is not a whole number from 0 to 100"},
      {"0000ff:4.5", "percent \"4.5\" is not a whole number from 0 to 100"},
      {"0000ff:50%%", "percent \"50%%\" is not a whole number from 0 to 100"},
      {"red:",
       "item \"red:\" has no percent after ':'; write \"red:NN\", or \"red\" alone "
       "to share what the other items leave"},
      {":40", "item \":40\" has no colour before ':'"},
      {"0000ff:1:2",
       "item \"0000ff:1:2\" has more than one ':'; an item is COLOUR or "
       "COLOUR:PERCENT"},
      {"red 140%", "percent 140 is above 100; percents run from 0 to 100"},
      {"grey:70;gray:40",
       "items \"grey:70\" and \"gray:40\" are the same colour (#808080); give each colour once"},
      {"red:20; navy; #f00 30%",
       "items \"red:20\" and \"#f00 30%\" are the same colour (#ff0000); give each colour once"},
      {"rgb(255 0 0 / 50%)",
       "\"rgb(255 0 0 / 50%)\": a palette's colours are opaque; leave the alpha out"},
      {"rgb(300 0 0)",
       "\"rgb(300 0 0)\": each of red, green and blue runs from 0 to 255 (or 0% to 100%)"},
      {"rgb(255 0)",
       "\"rgb(255 0)\" is not a colour; write rgb(R G B) or rgb(R, G, B), each 0 to 255 or 0% "
       "to 100%"},
      {"rgb(255, 0 0)",
       "\"rgb(255, 0 0)\" is not a colour; write rgb(R G B) or rgb(R, G, B), each 0 to 255 or 0% "
       "to 100%"},
      {"hsl(120 150% 50%)",
       "\"hsl(120 150% 50%)\": hsl(H S L) or hsl(H, S%, L%), H in degrees, S and L 0% to 100%"},
      {"fff:40",
       "\"fff\": three hex digits are a colour after '#' (#fff); or give six "
       "(ffffff)"},
      {"ff:40", "\"ff\" has 2 hex digits; a colour has 6 (RRGGBB)"},
      {"0000fff:40", "\"0000fff\" has 7 hex digits; a colour has 6 (RRGGBB)"},
      {"#00ff:40", "\"#00ff\" has 4 hex digits; a colour has 6 (#RRGGBB) or 3 (#RGB)"},
      {"0xfff:40", "\"0xfff\" has 3 hex digits; a colour has 6 (0xRRGGBB)"},
      {"00000g:40", "\"00000g\" is not a hex colour: \"g\" is no hex digit"},
      {"00 0ff:40", "\"00 0ff\" is not a hex colour: \" \" is no hex digit"},
      {"#0x0000ff:40", "\"#0x0000ff\" is not a hex colour: \"x\" is no hex digit"},
      {"#navy:40", "\"#navy\" is not a hex colour; did you mean \"navy\"?"},
      {"#sunset", "\"#sunset\" is not a hex colour: \"s\" is no hex digit"},
      {"", "no colour; a palette is COLOUR or COLOUR:PERCENT items separated by ';' or ','"},
      {" ; ,", "no colour; a palette is COLOUR or COLOUR:PERCENT items separated by ';' or ','"},
  };
  // A percent of 23 digits must get the same "above 100" message as 140, with its digits echoed,
  // so the value may not wrap round or be refused as no number.
  for (const auto& c : cases) EXPECT_EQ(mistake(c.text), c.error) << c.text;
}

// What is echoed is escaped and short, whatever the text holds.
// "any FAMILY" items: every colour people call FAMILY, beside colours and
// survey names; a family misspelt, unknown or missing is named.
TEST(PaletteText, FamiliesOfColours) {
  // The family numbers are places in the list that the messages below print, counted from 0: green
  // is 3, blue 4, grey 8 and white 10. Reordering the families would change these rows.
  const struct {
    const char* text;
    std::vector<std::tuple<int, int, int>> items;  // family or -1, rgb (colours), percent
  } cases[] = {
      {"any blue:40;white:30", {{4, 0, 40}, {-1, 0xffffff, 30}}},
      {" ANY  Gray ", {{8, 0, 100}}},
      {"any blue 40; white", {{4, 0, 40}, {-1, 0xffffff, 60}}},
      {"any blue;navy blue", {{4, 0, 50}, {-1, 0x001146, 50}}},
      {"any green:20;#00ff00:20;any white", {{3, 0, 20}, {-1, 0x00ff00, 20}, {10, 0, 60}}},
  };
  // Families take part in the sharing as colours do: "any green:20;#00ff00:20;any white" leaves 60
  // for white. That row also shows that a family and a colour lying within it are not a repeat.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Hueloom::Palette palette;
    std::string error;
    ASSERT_TRUE(parsePalette(c.text, &palette, &error)) << error;
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same k.
    ASSERT_EQ(palette.items.size(), c.items.size());
    for (std::size_t k = 0; k < c.items.size(); ++k) {
      const auto& [family, rgb, percent] = c.items[k];
      EXPECT_EQ(palette.items[k].family, family) << k;
      EXPECT_EQ(palette.items[k].percent, percent) << k;
      // The 0 in a family's row only fills the tuple; the rgb of a family item is not checked.
      if (family < 0) {
        EXPECT_EQ(palette.items[k].rgb, rgb) << k;
      }
    }
  }
  // A bare "any" is told apart from an unknown family, with or without a percent after it. A
  // repeated family is found after case is ignored, while the message quotes both items as they
  // were typed.
  const std::pair<const char*, const char*> mistakes[] = {
      {"any",
       "\"any\" needs a family of colours after it: any red, orange, yellow, green, "
       "blue, purple, pink, brown, grey, black or white"},
      {"any:40;red",
       "\"any\" needs a family of colours after it: any red, orange, yellow, "
       "green, blue, purple, pink, brown, grey, black or white"},
      {"any bleu:40", "\"bleu\" is not a family of colours; did you mean \"blue\"?"},
      {"any teal",
       "\"teal\" is not a family of colours; the families are red, orange, yellow, "
       "green, blue, purple, pink, brown, grey, black or white"},
      {"any blue:60;red:50", "the percents add up to 110; they may add up to 100 at most"},
      {"any red:10, Any Red:30",
       "items \"any red:10\" and \"Any Red:30\" are the same family "
       "(any red); give each family once"},
  };
  for (const auto& [text, message] : mistakes) EXPECT_EQ(mistake(text), message) << text;
  // A word that starts with "any" is a colour's, not a family's.
  EXPECT_EQ(mistake("anyblue"), "\"anyblue\" is not a colour name; did you mean \"any blue\"?");
}

TEST(PaletteText, EchoesAreEscapedAndBounded) {
  // The byte 0xff is no valid UTF-8, so it is shown as an escape. The suggestion works on the raw
  // text, where that byte is one edit away from "blue".
  EXPECT_EQ(mistake("bl\xffue:10"), "\"bl\\xffue\" is not a colour name; did you mean \"blue\"?");
  // The length 9 is given because a string built from the pointer alone would end at the zero byte
  // and read as a valid "0000ff:4".
  EXPECT_EQ(mistake(std::string("0000ff:4\0", 9)),
            "percent \"4\\x00\" is not a whole number from 0 to 100");
  // A newline is not trimmed as blanks, tabs and a carriage return are, so it stays part of the
  // name and makes it unknown.
  EXPECT_EQ(mistake("red\n:10"), "\"red\\n\" is not a colour name; did you mean \"red\"?");
  // A long name: its first 48 bytes, then "...", and no suggestion.
  const std::string longName(100000, 'z');
  EXPECT_EQ(mistake(longName + ":10"), "\"" + std::string(48, 'z') +
                                           "\"... is not a colour; give a CSS colour name "
                                           "(navy), RRGGBB, #RRGGBB or #RGB");
  // Not cut inside a character: "é" is two bytes.
  std::string accents;
  // Thirty characters make 60 bytes, enough to pass the limit of 48.
  for (int i = 0; i < 30; ++i) accents += "\xc3\xa9";
  // 48 bytes are exactly 24 characters, so the cut falls between two of them and the full limit is
  // used.
  EXPECT_EQ(Hueloom::echoed(accents), "\"" + accents.substr(0, 48) + "\"...");
  // The leading "x" shifts each character by one byte, so byte 48 would be the first half of one.
  // The cut moves back to 47 bytes: the "x" and 23 characters.
  EXPECT_EQ(Hueloom::echoed("x" + accents), "\"x" + accents.substr(0, 46) + "\"...");
}

// Texts no person types: huge, many items, random bytes. Each gets an
// answer or a short error; none takes long (the suggestion's work is
// bounded whatever the text).
TEST(PaletteText, HugeAndRandomTextsGetAnAnswerOrAShortError) {
  // The sum of these percents is far above 100 as well, but the repeat is named, and with its
  // first two items only, so the message does not grow with the text.
  std::string manyItems;
  for (int i = 0; i < 10000; ++i) manyItems += "red:1;";
  EXPECT_EQ(mistake(manyItems + "blue"),
            "items \"red:1\" and \"red:1\" are the same colour (#ff0000); give each colour once");
  // Distinct colours of 0 percent each: the total stays 0, so the number of items alone is tested.
  // All 10000 must remain, which shows that an item of 0 percent is not dropped.
  std::string manyColours;
  for (int i = 0; i < 10000; ++i) {
    char item[16];
    // Six hex digits, ":0," and the closing zero byte take 10 of the 16 bytes, as i stays below
    // 10000 and never needs more than the six digits.
    std::snprintf(item, sizeof item, "%06x:0,", i);
    manyColours += item;
  }
  EXPECT_EQ(read(manyColours).size(), 10000u);
  // The same colours at 1 percent each. The message gives the full total of 10000, so adding goes
  // on after 100 is passed.
  std::string overfull;
  for (int i = 0; i < 10000; ++i) {
    char item[16];
    std::snprintf(item, sizeof item, "%06x:1;", i);
    overfull += item;
  }
  EXPECT_EQ(mistake(overfull), "the percents add up to 10000; they may add up to 100 at most");
  // One name of 50000 bytes made of near misses for "blue". The bound of 200 holds only if the
  // echo is cut and the suggestions stay few.
  std::string words;
  for (int i = 0; i < 10000; ++i) words += "bleu ";
  EXPECT_LT(mistake(words).size(), 200u);
  // These 64 bytes end in a real colour name, which must not make the message longer.
  const std::string nearName = std::string(60, 'a') + "blue";  // long, near nothing
  EXPECT_LT(mistake(nearName).size(), 200u);

  // A fixed seed repeats the same texts from run to run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(17);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 80);
  // Weighted towards characters that palettes are made of, so that some texts come near to parsing
  // or do parse; evenly random bytes would mostly fail at the first item.
  const std::string alphabet = "0123456789abcdefABCDEF#:;,% xX\t\rredblunavygt";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
      // Values below 200 pick from the alphabet by remainder, so 50 in an alphabet of 44 gives
      // index 6, the digit '6'. The rest, 200 to 255, go in as raw bytes outside ASCII. A length
      // of 0 tests the empty text.
      const int b = byte(random);
      text +=
          b < 200 ? alphabet[static_cast<std::size_t>(b) % alphabet.size()] : static_cast<char>(b);
    }
    // Hides the function read() within this loop. That helper demands success, while either
    // outcome is allowed here, so parsePalette is called directly.
    Hueloom::Palette read;
    std::string error;
    if (parsePalette(text, &read, &error)) {
      const Palette palette = coloursOf(read);
      // coloursOf would merge a repeated colour, so a map smaller than the list of items means one
      // slipped through.
      EXPECT_EQ(palette.size(), read.items.size()) << "each colour once: " << text;
      int sum = 0;
      for (const auto& [rgb, percent] : palette) {
        EXPECT_TRUE(rgb >= 0 && rgb <= 0xffffff) << text;
        EXPECT_TRUE(percent >= 0 && percent <= 100) << text;
        sum += percent;
      }
      // At most 100, not exactly: a palette whose items all give a percent may fall short, as
      // "0000ff:40" does.
      EXPECT_LE(sum, 100) << text;
      EXPECT_FALSE(palette.empty()) << text;
    } else {
      EXPECT_FALSE(error.empty()) << text;
      // Looser than the 200 above, since a message may quote two items and an escaped byte such as
      // \xff takes four characters.
      EXPECT_LT(error.size(), 400u) << text;
    }
  }
}

// A '#' starts a comment only when a blank or the line's end follows it; otherwise it belongs to a
// colour such as "#1e90ff". The kind is judged by form alone: "#sunset: warm" counts as a palette,
// and its mistake is found when it is parsed.
TEST(PaletteText, QueryLinesCommentsAndLabels) {
  using Hueloom::QueryLineKind;
  const struct {
    const char* line;
    QueryLineKind kind;
  } kinds[] = {
      {"", QueryLineKind::kBlank},
      {" \t\r", QueryLineKind::kBlank},
      {"#", QueryLineKind::kComment},
      {"# sunset: warm tones", QueryLineKind::kComment},
      {"  #\tx", QueryLineKind::kComment},
      {"#\r", QueryLineKind::kComment},
      {"#1e90ff:40", QueryLineKind::kPalette},
      {"#sunset: warm", QueryLineKind::kPalette},
      {"red", QueryLineKind::kPalette},
      {"sunset = red", QueryLineKind::kPalette},
  };
  for (const auto& c : kinds) EXPECT_EQ(Hueloom::queryLineKind(c.line), c.kind) << c.line;

  std::vector<Hueloom::QueryLine> queries;
  std::size_t bad = 0;
  std::string error;
  // Six lines give three queries: comments and blank lines are passed over, but still counted.
  ASSERT_TRUE(
      Hueloom::readQueryLines({"# palettes for the living room", "", "sunset = orange:40; gold",
                               "#1e90ff:40\r", "  sea and sky=navy,#87ceeb  ", "   # the end"},
                              &queries, &bad, &error))
      << error;
  ASSERT_EQ(queries.size(), 3u);
  // Counted from 1, so the number matches what an editor shows: the third line, after a comment
  // and a blank one.
  EXPECT_EQ(queries[0].line, 3u);
  EXPECT_EQ(queries[0].palette.label, "sunset");
  EXPECT_EQ(queries[0].palette.text, "orange:40; gold");
  // The label is split off before the palette is parsed, and gold takes the 60 that orange leaves.
  EXPECT_EQ(coloursOf(queries[0].palette), (Palette{{0xffa500, 40}, {0xffd700, 60}}));
  EXPECT_EQ(queries[1].line, 4u);
  EXPECT_EQ(queries[1].palette.label, "");
  EXPECT_EQ(queries[1].palette.text, "#1e90ff:40");  // the carriage return dropped
  // Blanks around the label and the palette are trimmed, while those inside the label stay.
  EXPECT_EQ(queries[2].palette.label, "sea and sky");
  EXPECT_EQ(queries[2].palette.text, "navy,#87ceeb");

  // The line is again counted from 1. Some messages add a hint that only makes sense in a queries
  // file, such as how a comment line starts.
  const struct {
    std::vector<std::string> lines;
    std::size_t line;
    const char* error;
  } mistakes[] = {
      {{"# fine", "#sunset: warm tones"},
       2,
       "\"#sunset\" is not a hex colour: \"s\" is no hex digit (a comment line starts with "
       "\"# \")"},
      {{"red", " = blue"}, 2, "nothing before '='; a label is written NAME = PALETTE"},
      {{"sunset ="},
       1,
       "no colour; a palette is COLOUR or COLOUR:PERCENT items separated by "
       "';' or ','"},
      {{"red=40"}, 1, "\"red=40\": a percent follows a ':'; did you mean \"red:40\"?"},
      {{"no colon, ignored"},
       1,
       "\"no colon\" is not a colour; give a CSS colour name (navy), "
       "RRGGBB, #RRGGBB or #RGB"},
      {{"a = b = red"},
       1,
       "\"a = b = red\" has more than one '='; a label is written "
       "NAME = PALETTE"},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(m.lines));
    // Starts with one default entry so that both adding and clearing would show. In the row "red",
    // " = blue" the first line is good, yet its query must not be left behind when the second
    // fails.
    std::vector<Hueloom::QueryLine> none{Hueloom::QueryLine()};
    EXPECT_FALSE(Hueloom::readQueryLines(m.lines, &none, &bad, &error));
    EXPECT_EQ(bad, m.line);
    EXPECT_EQ(error, m.error);
    EXPECT_EQ(none.size(), 1u) << "changed on failure";
  }
}

TEST(ColourNames, TheTableOfCssColourFour) {
  const Hueloom::NamedColour* table = Hueloom::namedColours();
  // Compared as strings, since comparing two char pointers would order addresses. Strictly less
  // rules out a repeated name as well as a wrong order.
  for (std::size_t i = 1; i < Hueloom::kNamedColours; ++i)
    EXPECT_LT(std::string(table[i - 1].name), table[i].name) << "sorted, each once";
  int rgb = 0;
  const std::pair<const char*, int> samples[] = {
      {"aliceblue", 0xf0f8ff}, {"rebeccapurple", 0x663399}, {"yellowgreen", 0x9acd32},
      {"gray", 0x808080},      {"green", 0x008000},         {"lightgoldenrodyellow", 0xfafad2}};
  for (const auto& [name, value] : samples) {
    // rgb is shared by all the samples, so a failed lookup stops the test before a value left from
    // the previous name is compared.
    ASSERT_TRUE(Hueloom::findColourName(name, &rgb)) << name;
    EXPECT_EQ(rgb, value) << name;
  }
  // Both are CSS colour keywords, but neither stands for a fixed opaque colour: one is fully
  // clear, the other depends on the element's own text colour.
  EXPECT_FALSE(Hueloom::findColourName("transparent", &rgb));
  EXPECT_FALSE(Hueloom::findColourName("currentcolor", &rgb));
  // A name is matched whole; ending in "red" is not enough.
  EXPECT_FALSE(Hueloom::findColourName(std::string(30, 'a') + "red", &rgb));
}

// Swapped neighbours count as one edit, so "pruple" is 1 from "purple". A distance above the limit
// is returned as limit + 1, whatever its true size: "a" and "abcdefgh" are 7 apart, but a limit of
// 3 gives 4.
TEST(Suggestions, EditDistanceAndClosestWords) {
  using Hueloom::editDistance;
  const struct {
    const char* a;
    const char* b;
    std::size_t limit, distance;
  } cases[] = {
      {"", "", 2, 0},
      {"blue", "blue", 2, 0},
      {"blu", "blue", 2, 1},
      {"pruple", "purple", 2, 1},
      {"pallete", "palette", 3, 2},
      {"kitten", "sitting", 5, 3},
      {"kitten", "sitting", 2, 3},  // limit + 1
      {"a", "abcdefgh", 3, 4},      // the sizes alone exceed the limit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b, c.limit), c.distance) << c.a << " " << c.b;
    // The distance must not depend on which word comes first, even when the limit cuts it short.
    EXPECT_EQ(editDistance(c.b, c.a, c.limit), c.distance) << c.b << " " << c.a;
  }
  const std::vector<std::string> options{"--palette", "--palette-of", "--top", "--store"};
  // "--palette" is 2 edits away and "--palette-of" 5, so the longer option is not offered although
  // it starts alike.
  EXPECT_EQ(Hueloom::closestWords("--pallete", options), (std::vector<std::string>{"--palette"}));
  EXPECT_EQ(Hueloom::closestWords("--stor", options), (std::vector<std::string>{"--store"}));
  EXPECT_TRUE(Hueloom::closestWords("--colour", options).empty());
  // One edit apart, but a word of 65 bytes gets no suggestion; this limit on length keeps the work
  // small for huge texts.
  EXPECT_TRUE(Hueloom::closestWords(std::string(65, '-'), {std::string(64, '-')}).empty());
  EXPECT_EQ(Hueloom::didYouMean({"a", "b", "c"}), "did you mean \"a\", \"b\" or \"c\"?");
  // The second argument turns the quotes off, which suits options that are easily told from the
  // words around them.
  EXPECT_EQ(Hueloom::didYouMean({"--top"}, false), "did you mean --top?");
  // With nothing to suggest the result is an empty string, not a question without words.
  EXPECT_EQ(Hueloom::didYouMean({}), "");
}

}  // namespace
