// Text helpers of the query file parser, the ground distance of the ranking,
// and the invariant check used across the program.
#ifndef HUELOOM_UTILS_H_
#define HUELOOM_UTILS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// A point of the EMD solver, defined in emd.h. Only declared here: the
// solver uses this unit's invariant check, so including its header would
// make the two units depend on each other.
struct feature_t;

// Appends to v the pieces of s between occurrences of c. A text with k
// separators gives k + 1 pieces; empty pieces are kept, and an empty text
// gives one empty piece. Entries already in v stay in front.
void split(const std::string& s, char c, std::vector<std::string>& v);

// Reads hexadecimal text as strtol does in base 16: leading white space, an
// optional sign, an optional 0x/0X prefix, then hex digits up to the first
// other character. No digits read as 0; values beyond the signed 64-bit
// range saturate to its nearest end. Short texts follow the same rule
// ("ff" is 255, "" is 0). When end is not null it receives the number of
// characters read, up to the last digit (0 when there was no digit), as
// std::stoi reports it: the text from there on was not read.
int64_t hex2int(const std::string& hexStr, std::size_t* end = nullptr);

// Reads decimal text as atoi does (white space, sign, digits up to the first
// other character; no digits read as 0), except that a value beyond the
// signed 32-bit range saturates to its nearest end instead of being
// undefined. Despite its name it reads decimal. end as for hex2int.
int myhex2int(const std::string& hexStr, std::size_t* end = nullptr);

// Euclidean distance between two points, summed in integer arithmetic and
// rooted in double, then rounded to float. The ground distance of the EMD.
float dist(const feature_t& F1, const feature_t& F2);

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
std::string visibleEscape(const std::string& text, std::size_t i,
                          std::size_t* length);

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

// Invariant checks stay on in every build type: a failure writes the
// condition text, the source file and the line to standard error and aborts.
[[noreturn]] void invariantFailed(const char* condition, const char* file,
                                  int line);
#define HUELOOM_CHECK(condition) \
  ((condition) ? (void)0 : invariantFailed(#condition, __FILE__, __LINE__))

// Runs work(begin, end) over [0, count) in slices on up to `threads`
// threads, the calling one among them, all joined when it returns; where a
// thread cannot be started, the calling thread does its slice. Slices are
// at least kLeastSlice items, so that a thread's start is paid many times
// over. For work between calls of describeImages: threads may not be
// alive while the decoding workers are forked (descriptor_pool.h).
template <typename Work>
void inSlices(std::size_t count, unsigned threads, const Work& work) {
  constexpr std::size_t kLeastSlice = 4096;
  const std::size_t slices =
      std::max<std::size_t>(1, std::min<std::size_t>(threads, count / kLeastSlice));
  std::vector<std::thread> started;
  std::vector<std::size_t> mine;  // slices the calling thread does as well
  for (std::size_t k = 1; k < slices; ++k) {
    try {
      started.emplace_back(work, count * k / slices, count * (k + 1) / slices);
    } catch (const std::system_error&) {
      mine.push_back(k);
    }
  }
  work(std::size_t{0}, count / slices);
  for (std::size_t k : mine) work(count * k / slices, count * (k + 1) / slices);
  for (std::thread& thread : started) thread.join();
}

#endif  // HUELOOM_UTILS_H_
