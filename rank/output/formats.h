// The formats hueloom-rank writes its answer in.
//
// Every format is a writer over the run's one Results (results.h):
// text for people, TSV and JSON Lines for scripts, and the contact sheet
// (contact_sheet.h).
#ifndef HUELOOM_RANK_OUTPUT_FORMATS_H_
#define HUELOOM_RANK_OUTPUT_FORMATS_H_

#include <ostream>
#include <string>
#include <vector>

#include "rank/output/results.h"
#include "rank/palettes/image_palette.h"

namespace Hueloom {

// Writes the whole report to out in one format. Returns whether out took
// all of it: false once out has failed, and then writing stops at the next
// query. (What out still buffers shows when it is flushed.)
using ReportWriter = bool (*)(std::ostream& out, const Results& report);

// For each query a heading, "query N: image PATH", "query N: palette
// TEXT" or, for a labelled palette, "query N: palette LABEL = TEXT", then one line per match: rank, distance (%g, 6 significant
// digits, "inf"), path, the numbers right-aligned in columns as wide as the
// query's widest, two blanks apart. A blank line between queries.
// Explained, each match's flows follow it, a line each, indented to the
// distance column: amount (%g) and "%", the query's bin centre, " -> ",
// the image's, the ground distance (%g), two blanks apart, amounts and
// distances right-aligned as wide as the match's widest:
//   1  135.916  images/sea.jpg
//      37%  #1010f0 -> #90d0f0  230.755
//      21%  #1010d0 -> #105090  90.5097
// Copies of one picture (copies.h) show once, at the first one's rank,
// the others left out (their ranks are not shown) and named on a line
// under it, indented as the flows are, before them: "also " and, for each,
// its size where it differs from the shown one's ("3840×2160 ", U+00D7) and
// its path (from the shown image's folder when it is in it), ", " between
// them. With Results::allCopies every match has its line, as before.
// Explained, a solid background left out of a match, or of an image query,
// is said on a line of its own after that line and before its flows, or
// after the heading, indented likewise (leftOutText):
//      left out: background #ffffff, 62%
bool writeText(std::ostream& out, const Results& report);

// "query\trank\tdistance\tpath", then one line per match; distances by
// shortestFloat, paths by tsvField.
bool writeTsv(std::ostream& out, const Results& report);

// JSON Lines, one object per query:
//   {"query": N, "kind": "image"|"palette", "source": TEXT,
//    "label": LABEL (labelled palettes only), "results": [
//     {"rank": R, "distance": D, "path": P, "size": [W, H],
//      "copyOf": R0, "colours": [["#rrggbb", PERCENT], ...]}, ...]}
// "size" is the one the file's header declares, when it declares one
// (image_size.h); "copyOf" the rank of the result this one is a copy of
// (copies.h), only for a copy: every result is listed, copies too.
// D by shortestFloat, null when infinite; colours are the image's non-zero
// bins as bin centres, largest share first, equal shares by bin. A path,
// source or label that is not valid UTF-8 shows its invalid bytes as
// U+FFFD and is followed by "path_hex", "source_hex" or "label_hex": its
// bytes in hex, so that a script can still name the file. An image query,
// or a result, whose solid background was left out has after its source,
// or its path,
//   "background": {"colour": "#rrggbb", "percent": P}
// the background's colour and its share of the visible pixels in percent
// with up to two decimals (Background's share / 100). An explained report adds to each result
//   "flow": [{"from": "#rrggbb", "to": "#rrggbb", "amount": A,
//             "distance": G}, ...]
// the query's bin centre ("other" for a palette's rest, "any blue" for a
// family), the image's, the amount moved in the image's percentage points
// and the ground distance, both by shortestFloat, in the
// flows' order; [] for an infinite distance.
bool writeJson(std::ostream& out, const Results& report);

// The contact sheet of the report (writeContactSheet, contact_sheet.h).
bool writeHtml(std::ostream& out, const Results& report);

// The palette of one image, for --palette-of.
struct ImagePaletteReport {
  std::string path;                    // as given
  std::vector<PaletteColour> colours;  // imagePalette's, not empty
  Background background;               // what was left out of the image
};

// One line per image: its palette as paletteText writes it, the colours'
// names joined by ", ", the path (displayText), two blanks apart:
//   ff0000:50;000080:50  red, navy  flag.png
// Returns whether out took all of it, as a ReportWriter.
bool writePalettesText(std::ostream& out, const std::vector<ImagePaletteReport>& palettes);

// JSON Lines, one object per image:
//   {"path": P, "palette": "rrggbb:NN;...",
//    "colours": [{"colour": "#rrggbb", "percent": NN, "name": NAME}, ...]}
// with "path_hex" after a path that is not UTF-8, as writeJson, and
// "background" after the colours when one was left out, as writeJson
// writes it. Returns whether out took all of it.
bool writePalettesJson(std::ostream& out, const std::vector<ImagePaletteReport>& palettes);

// What was left out of an image, as people read it: "background #ffffff,
// 62%", the share rounded to a whole percent ("<1%" below a half).
// REQUIRES: background.found().
std::string leftOutText(const Background& background);

// A flow's query side as the outputs write it: its bin centre "#rrggbb",
// "other" for a palette's rest, or a family's "any blue".
std::string flowSource(int bin);

// The "background" object of writeJson for a background left out, as it
// writes it: {"colour":"#rrggbb","percent":P}. For other JSON answers
// (the live page's) that must say the same in the same numbers.
// REQUIRES: background.found().
std::string backgroundJsonText(const Background& background);

// Whether a format shows flows: every format but tsv, whose four columns
// have no place for them.
bool formatExplains(const std::string& format);

// The writer of a format name ("text", "tsv", "json", "html"), or nullptr.
ReportWriter findWriter(const std::string& format);

// The format names, in the order help lists them.
std::vector<std::string> formatNames();

// A path or text as text output shows it: as it is, unless it is empty,
// starts with a double quote, starts or ends with a blank, or holds
// something else that quoted() (utils.h) escapes: a control character,
// bytes that are not UTF-8, an invisible or space-like code point. Then as
// quoted() writes it, in double quotes, escaped, as warnings name it.
std::string displayText(const std::string& text);

// A TSV field: tab, line feed, carriage return and backslash written as
// \t, \n, \r and \\.
std::string tsvField(const std::string& text);

// The shortest text that reads back to the same float (std::to_chars);
// "inf" for +infinity.
std::string shortestFloat(float value);

// A float as the JSON formats write it: shortestFloat, null for +infinity.
std::string jsonFloat(float value);

// Whether text is valid UTF-8 (else JSON shows its bad bytes as U+FFFD and
// adds a KEY_hex field of hexBytes).
bool validUtf8(const std::string& text);
// The bytes of text as lower-case hex digits, two a byte.
std::string hexBytes(const std::string& text);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_FORMATS_H_
