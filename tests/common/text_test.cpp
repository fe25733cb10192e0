/*
 * Pins down the text forms that three functions give to colours, paths and names. The expectations
 * are plain calls on values built in place, so the tests share no state and need no order. The
 * percent form is checked against every byte value, and the quoted form against UTF-8 sequences at
 * the edges of what must be escaped.
 */
#include "common/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Hueloom::hexColour;
using Hueloom::percentEncoded;
using Hueloom::quoted;

TEST(HexColour, SixLowerCaseDigitsHighByteIgnored) {
  EXPECT_EQ(hexColour(0x0000ff), "#0000ff");
  EXPECT_EQ(hexColour(0xABCDEF), "#abcdef");
  EXPECT_EQ(hexColour(0), "#000000");
  // The cast makes a negative int; its top byte ff must be dropped rather than widen the result
  // past six digits.
  EXPECT_EQ(hexColour(static_cast<int>(0xff102030u)), "#102030");
}

TEST(PercentEncoded, EveryByteButTheUnreservedAndSlash) {
  const std::string kept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  for (int b = 0; b < 256; ++b) {
    // A std::string of length one can also hold NUL, where a C string would be empty and so be
    // found in kept at once.
    const std::string byte(1, static_cast<char>(b));
    char hex[4];
    // Four chars hold the percent sign, two upper-case digits and the closing NUL.
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(b));
    EXPECT_EQ(percentEncoded(byte), kept.find(byte) != std::string::npos ? byte : hex)
        << "byte " << b;
  }
  EXPECT_EQ(percentEncoded("/a b/x?mode=ro#f"), "/a%20b/x%3Fmode%3Dro%23f");
  EXPECT_EQ(percentEncoded(""), "");
}

TEST(Quoted, ShowsBlanksAndControlBytes) {
  EXPECT_EQ(quoted("a b.png "), "\"a b.png \"");
  EXPECT_EQ(quoted("x.png\r"), "\"x.png\\r\"");
  // The length is given because the literal has a NUL inside, at which a plain C string would end.
  EXPECT_EQ(quoted(std::string("a\0b\x7f", 4)), "\"a\\x00b\\x7f\"");
  EXPECT_EQ(quoted("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(quoted("\n\t"), "\"\\n\\t\"");
}

TEST(Quoted, EscapesWhatDoesNotShowAndNothingElse) {
  const struct {
    std::string text;
    std::string shown;  // between the quotes
  } cases[] = {
      // Printable text of any script stays.
      {"caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x8E\xA8.png",
       "caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x8E\xA8.png"},
      {"\xC2\xA1\xE2\x80\x90\xE2\x80\xA7\xE2\x81\xB0\xEF\xBB\xBE",  // U+00A1 U+2010 U+2027 U+2070 U+FEFE
       "\xC2\xA1\xE2\x80\x90\xE2\x80\xA7\xE2\x81\xB0\xEF\xBB\xBE"},
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F"},  // a variation selector
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                  // U+10FFFF, the last code point
      // Invisible and space-like code points, at the ends of their ranges.
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u{0080}\\u{009f}\\u{00a0}"},
      {"\xC2\xAD\xCD\x8F\xD8\x9C", "\\u{00ad}\\u{034f}\\u{061c}"},
      {"\xE1\x85\x9F\xE1\x85\xA0\xE1\x9A\x80\xE1\x9E\xB4\xE1\x9E\xB5\xE1\xA0\x8E",
       "\\u{115f}\\u{1160}\\u{1680}\\u{17b4}\\u{17b5}\\u{180e}"},
      {"\xE2\x80\x80\xE2\x80\x8B\xE2\x80\x8D\xE2\x80\x8F", "\\u{2000}\\u{200b}\\u{200d}\\u{200f}"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAE\xE2\x80\xAF", "\\u{2028}\\u{2029}\\u{202e}\\u{202f}"},
      {"\xE2\x81\x9F\xE2\x81\xA0\xE2\x81\xA6\xE2\x81\xAF", "\\u{205f}\\u{2060}\\u{2066}\\u{206f}"},
      {"\xE3\x80\x80\xE3\x85\xA4\xEF\xBB\xBF\xEF\xBE\xA0\xEF\xBF\xB9\xEF\xBF\xBB",
       "\\u{3000}\\u{3164}\\u{feff}\\u{ffa0}\\u{fff9}\\u{fffb}"},
      {"\xF0\x9B\xB2\xA0\xF0\x9D\x85\xB3\xF0\x9D\x85\xBA\xF3\xA0\x80\x81\xF3\xA0\x81\xBF",
       "\\u{1bca0}\\u{1d173}\\u{1d17a}\\u{e0001}\\u{e007f}"},
      // Ill-formed UTF-8, one byte at a time; what follows is read afresh.
      {"a\x80"
       "b\xBF",
       "a\\x80b\\xbf"},                                                  // stray continuation
      {"\xC3(\xE2\x82\xF0\x9F\x8E", "\\xc3(\\xe2\\x82\\xf0\\x9f\\x8e"},  // cut short
      {"\xC0\x80\xC1\xBF\xE0\x80\x80\xF0\x80\x80\x80",                   // overlong
       "\\xc0\\x80\\xc1\\xbf\\xe0\\x80\\x80\\xf0\\x80\\x80\\x80"},
      {"\xED\xA0\x80\xED\xBF\xBF", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},  // surrogates
      {"\xF4\x90\x80\x80\xF5\xFF", "\\xf4\\x90\\x80\\x80\\xf5\\xff"},  // beyond U+10FFFF
      {"\xE2\x80\xC2\xA0", "\\xe2\\x80\\u{00a0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), "\"" + c.shown + "\"") << quoted(c.text);
}

}  // namespace
