// How the programs write a user's text, paths, numbers and colours for
// people and for links.
#ifndef HUELOOM_COMMON_TEXT_H_
#define HUELOOM_COMMON_TEXT_H_

#include <cstddef>
#include <string>

namespace Hueloom {

// The text in double quotes, escaped so that a message shows exactly which
// bytes a user's path or query item holds, whatever terminal shows it:
// - '"' and '\' as \" and \\; CR, LF and tab as \r, \n and \t; every
//   other byte below 0x20, and 0x7f, as \xHH;
// - every byte of what is not well-formed UTF-8 (a stray continuation byte,
//   a truncated or overlong sequence, a surrogate, beyond U+10FFFF) as \xHH;
// - an invisible or space-like code point (listed below) as \u{HHHH}, in
//   lower-case hex of four digits or more.
// Everything else, accents, CJK and emoji included, stays as it is.
//
// The invisible or space-like code points:
// - the C1 controls U+0080-U+009F;
// - the spaces other than U+0020: U+00A0, U+1680, U+2000-U+200A, U+202F,
//   U+205F, U+3000, and the separators U+2028 (line), U+2029 (paragraph);
// - the format characters that draw nothing: U+00AD soft hyphen, U+034F
//   combining grapheme joiner, U+061C Arabic letter mark, U+180E Mongolian
//   vowel separator, U+200B-U+200F zero-width space, non-joiner and joiner
//   (also inside an emoji sequence) and the direction marks, U+202A-U+202E
//   direction embeddings and overrides, U+2060-U+206F word joiner,
//   invisible operators, direction isolates and the deprecated format
//   characters, U+FEFF byte-order mark, U+FFF9-U+FFFB interlinear
//   annotation, U+1BCA0-U+1BCA3 shorthand format controls, U+1D173-U+1D17A
//   musical format characters, U+E0000-U+E007F tags;
// - the letters that draw as blank: the Hangul fillers U+115F, U+1160,
//   U+3164, U+FFA0 and the Khmer inherent vowels U+17B4, U+17B5.
// Variation selectors (U+FE00-U+FE0F, U+E0100-U+E01EF, the Mongolian
// U+180B-U+180D and U+180F) stay: they only choose the look of the
// character before them, such as an emoji's colour form.
std::string quoted(const std::string& text);

// The escape that quoted() writes for the character at text[i], or "" when
// it shows as it is ('"' and '\' included: those are quoted()'s own);
// *length receives its bytes (1 for a byte of what is not UTF-8). For
// whoever shows a user's text elsewhere (the contact sheet) by the same
// rule.
// REQUIRES: i < text.size().
std::string visibleEscape(const std::string& text, std::size_t i, std::size_t* length);

// path with every byte but A-Z a-z 0-9 - . _ ~ / as %HH (upper-case hex),
// for a URL or a URI made of a path: no path can then make a scheme, a
// query, a fragment or a parameter of it, and bytes that are not UTF-8
// survive. The separators stay, so "a b/c" is "a%20b/c".
std::string percentEncoded(const std::string& path);

// value as printf's %g writes it: 6 significant digits, "inf" for
// infinity. How distances and shares are written for people (the text
// format, the contact sheet); scripts get the shortest exact form.
std::string sixDigits(double value);

// A packed colour 0xRRGGBB as "#rrggbb" (lower case); bits 24-31 are
// ignored. How colours are written for people and for scripts.
std::string hexColour(int rgb);

// text with the ASCII letters A to Z in lower case, every other byte as
// it is: names people type (colours, families) and HTTP field names.
std::string asciiLower(std::string text);

// A count and what it counts, as messages write it: "1 image", "3 images"
// (plural(n, "image", "images")).
std::string plural(std::size_t n, const char* one, const char* many);

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_TEXT_H_
