// What hueloom-rank answers, and the formats it writes it in.
//
// A run's answer is one RankReport; every format is a writer over it, so a
// format never recomputes anything and all formats show the same ranking.
// The run fills in what a format shows beyond the ranking before writing:
// the flows behind the distances (--explain) and, for the contact sheet,
// the thumbnails and where the page goes.
#ifndef HUELOOM_RANK_RANK_OUTPUT_H_
#define HUELOOM_RANK_RANK_OUTPUT_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rank/contact_sheet.h"
#include "rank/explain.h"
#include "rank/image_palette.h"
#include "rank/ranking.h"

namespace Hueloom {

enum class QueryKind { kImage, kPalette };

// One query of a run and its answer.
struct RankedQuery {
  std::size_t number = 0;  // from 1, in command-line order
  QueryKind kind = QueryKind::kPalette;
  std::string source;  // the image path, or the palette text, as given
  std::string label;   // a palette's label (NAME = PALETTE), or ""
  // kBins values; empty for a query image that could not be decoded, which
  // has no matches.
  std::vector<int> descriptor;
  // Why a query image has no descriptor ("No such file or directory"), or
  // "" (the contact sheet shows it; the other formats leave it to the
  // warning).
  std::string note;
  std::vector<Match> matches;  // ranked: match k has rank k + 1
  // When the report is explained: flows[k] is explainMatch(descriptor,
  // the image's descriptor).flows for matches[k], largest cost first, empty
  // for an infinite distance. Otherwise empty.
  std::vector<std::vector<ColourFlow>> flows;
  // Palette queries, for the contact sheet's swatches: the items as the
  // text gives them, each colour once (0xRRGGBB, percent).
  std::vector<std::pair<int, int>> palette;
  // For the contact sheet, indexes into RankReport::thumbnails, -1 for
  // none: the query image's, and thumbnails[k] for matches[k] (empty when
  // the report has no thumbnails).
  int thumbnail = -1;
  std::vector<int> thumbnails;
};

struct RankReport {
  std::vector<std::string> paths;  // the image list; image id i is paths[i]
  Collection collection;           // the images' descriptors
  std::vector<RankedQuery> queries;
  bool explained = false;  // every query's flows are filled in

  // What only the contact sheet shows. Relative paths are relative to
  // workingDirectory (absolute); the page is a file in that directory when
  // pageInWorkingDirectory, and then links to them relatively.
  std::string workingDirectory = "/";
  bool pageInWorkingDirectory = false;
  std::vector<SheetThumbnail> thumbnails;  // each image's once
};

// Writes the whole report to out in one format. A failed write shows in
// out's state; writing stops at the next query.
using ReportWriter = void (*)(std::ostream& out, const RankReport& report);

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
void writeText(std::ostream& out, const RankReport& report);

// "query\trank\tdistance\tpath", then one line per match; distances by
// shortestFloat, paths by tsvField.
void writeTsv(std::ostream& out, const RankReport& report);

// JSON Lines, one object per query:
//   {"query": N, "kind": "image"|"palette", "source": TEXT,
//    "label": LABEL (labelled palettes only), "results": [
//     {"rank": R, "distance": D, "path": P,
//      "colours": [["#rrggbb", PERCENT], ...]}, ...]}
// D by shortestFloat, null when infinite; colours are the image's non-zero
// bins as bin centres, largest share first, equal shares by bin. A path or
// source or label that is not valid UTF-8 shows its invalid bytes as
// U+FFFD and is followed by "path_hex", "source_hex" or "label_hex": its
// bytes in hex, so that a script can still name the file. An explained report adds to each result
//   "flow": [{"from": "#rrggbb", "to": "#rrggbb", "amount": A,
//             "distance": G}, ...]
// the query's bin centre, the image's, the amount moved in the query's
// percentage points and the ground distance, both by shortestFloat, in the
// flows' order; [] for an infinite distance.
void writeJson(std::ostream& out, const RankReport& report);

// The contact sheet (contact_sheet.h) of the report: its thumbnails, its
// flows when explained, links as workingDirectory and
// pageInWorkingDirectory say, each result's palette (imagePalette). A
// query image without a descriptor shows its note.
void writeHtml(std::ostream& out, const RankReport& report);

// The palette of one image, for --palette-of.
struct ImagePaletteReport {
  std::string path;  // as given
  std::vector<PaletteColour> colours;  // imagePalette's, not empty
};

// One line per image: its palette as paletteText writes it, the colours'
// names joined by ", ", the path (displayText), two blanks apart:
//   ff0000:50;000080:50  red, navy  flag.png
void writePalettesText(std::ostream& out, const std::vector<ImagePaletteReport>& palettes);

// JSON Lines, one object per image:
//   {"path": P, "palette": "rrggbb:NN;...",
//    "colours": [{"colour": "#rrggbb", "percent": NN, "name": NAME}, ...]}
// with "path_hex" after a path that is not UTF-8, as writeJson.
void writePalettesJson(std::ostream& out, const std::vector<ImagePaletteReport>& palettes);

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

}  // namespace Hueloom

#endif  // HUELOOM_RANK_RANK_OUTPUT_H_
