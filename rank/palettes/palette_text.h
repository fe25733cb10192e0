// Palettes as people write them: hueloom-rank's --palette, the lines of
// its queries files, and the colours of --exclude. (hueloom reads its own
// query file its own way, which does not change.)
//
// A palette is items separated by ';' or ',' (outside parentheses);
// blanks (space, tab, carriage return) around items and fields are
// ignored and empty items are skipped; at least one item is needed. An
// item is COLOUR, COLOUR:PERCENT or COLOUR PERCENT (blanks for the ':', as
// people type "red 40%"). A COLOUR is
//   RRGGBB, #RRGGBB, 0xRRGGBB   six hex digits, either case
//   #RGB                        CSS's three digits, each doubled: #00f is 0000ff
//   NAME                        a CSS colour name (colour_names.h), any case,
//                               blanks inside ignored: Forest Green; or,
//                               where no CSS name is spelt so, a name of
//                               the colour survey: navy blue, dusty rose
//   rgb(), hsl()                as CSS Color 4 writes them, any case, and
//                               rgba(), hsla(): rgb(255 0 0), rgb(255, 0, 0),
//                               rgb(100% 0% 0%), hsl(120 100% 50%),
//                               hsl(120deg, 100%, 50%); "none" for 0; an
//                               alpha only when opaque (1, 100%); values out
//                               of range are refused, not clamped
//   any FAMILY                  every colour people call FAMILY, one of
//                               red, orange, yellow, green, blue, purple,
//                               pink, brown, grey (gray), black, white
//                               (colour_families.h): any blue
// and a PERCENT a whole number from 0 to 100, a '%' after it allowed.
// Items without a percent share equally what the percents given leave of
// 100: red;blue is ff0000:50;0000ff:50, red:30;blue is ff0000:30;0000ff:70,
// and when the rest does not divide, the first of them take one point
// more (red;blue;lime is 34, 33, 33). A colour may be given once, in any
// spelling: grey:70;gray:40 is refused, naming both items. The percents
// given add up to 100 at most.
//
// Every text is a user's and untrusted: any length, any bytes. Reading is
// linear in its size; a suggestion costs a bounded amount of work however
// long the text (suggestions.h); a message shows at most kEchoBytes of a
// piece of the text, escaped as quoted() escapes it (utils.h).
#ifndef HUELOOM_RANK_PALETTES_PALETTE_TEXT_H_
#define HUELOOM_RANK_PALETTES_PALETTE_TEXT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "rank/palettes/palette.h"

namespace Hueloom {

// The most bytes of a user's text that a message shows.
constexpr std::size_t kEchoBytes = 48;

// text as quoted() writes it when it is at most kEchoBytes long; otherwise
// its first kEchoBytes or fewer (whole UTF-8 characters) quoted, then
// "...".
std::string echoed(const std::string& text);

// Reads one COLOUR (blanks around it ignored) into *rgb (0xRRGGBB). On
// failure returns false and sets *error to what the text is not, what was
// expected and, where one is close, the fix ("blu" is not a colour name;
// did you mean "blue"?).
bool parseColourText(const std::string& text, int* rgb, std::string* error);

// Reads one PERCENT (blanks around it ignored, a '%' after it allowed)
// into *percent. On failure returns false with *error as parseColourText's.
bool parsePercentText(const std::string& text, int* percent, std::string* error);

// Reads a palette. On success sets *palette to the text, no label, and
// its colours (Palette::items: in the order of their first items, each
// with the percent its last item gives it or its share). On failure
// returns false, leaves *palette as it was and sets *error to what is
// wrong, naming the piece of the text.
bool parsePalette(const std::string& text, Palette* palette, std::string* error);

// Reads NAME = PALETTE or PALETTE, as parsePalette does but for the label. The label is the text before the '=',
// blanks around it dropped, and may not be empty; the palette is the text
// after it, blanks around it dropped; a text holds one '=' at most. On
// failure returns false and sets *error as parsePalette does.
bool parsePaletteQuery(const std::string& text, Palette* palette, std::string* error);

// The lines of a queries file:
//   blank         nothing but blanks: skipped
//   comment       its first non-blank character is '#' followed by a
//                 blank or by the end of the line: skipped (so #1e90ff:40
//                 is a colour, # sunset is a comment)
//   palette       every other line: a palette query (parsePaletteQuery),
//                 a carriage return at its end dropped
enum class QueryLineKind { kBlank, kComment, kPalette };
QueryLineKind queryLineKind(const std::string& line);

// A palette query of a queries file, and its line, numbered from 1.
struct QueryLine {
  std::size_t line = 0;
  Palette palette;
};

// The palette queries of a file's lines, in order. On failure returns
// false, sets *line to the number of the first line that is not one (from
// 1) and *error to why; a line that starts with '#' and is no palette is
// told how a comment starts.
bool readQueryLines(const std::vector<std::string>& lines, std::vector<QueryLine>* queries,
                    std::size_t* line, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_PALETTE_TEXT_H_
