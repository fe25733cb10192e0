// What hueloom-rank answers, and the formats it writes it in.
//
// A run's answer is one RankReport; every format is a writer over it, so a
// format never recomputes anything and all formats show the same ranking.
#ifndef HUELOOM_RANK_OUTPUT_H_
#define HUELOOM_RANK_OUTPUT_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "ranking.h"

namespace Hueloom {

enum class QueryKind { kImage, kPalette };

// One query of a run and its answer.
struct RankedQuery {
  std::size_t number = 0;  // from 1, in command-line order
  QueryKind kind = QueryKind::kPalette;
  std::string source;  // the image path, or the palette text, as given
  // kBins values; empty for a query image that could not be decoded, which
  // has no matches.
  std::vector<int> descriptor;
  std::vector<Match> matches;  // ranked: match k has rank k + 1
};

struct RankReport {
  std::vector<std::string> paths;  // the image list; image id i is paths[i]
  Collection collection;           // the images' descriptors
  std::vector<RankedQuery> queries;
};

// Writes the whole report to out in one format. A failed write shows in
// out's state; writing stops at the next query.
using ReportWriter = void (*)(std::ostream& out, const RankReport& report);

// For each query a heading, "query N: image PATH" or "query N: palette
// TEXT", then one line per match: rank, distance (%g, 6 significant
// digits, "inf"), path, the numbers right-aligned in columns as wide as the
// query's widest, two blanks apart. A blank line between queries.
void writeText(std::ostream& out, const RankReport& report);

// "query\trank\tdistance\tpath", then one line per match; distances by
// shortestFloat, paths by tsvField.
void writeTsv(std::ostream& out, const RankReport& report);

// JSON Lines, one object per query:
//   {"query": N, "kind": "image"|"palette", "source": TEXT, "results": [
//     {"rank": R, "distance": D, "path": P,
//      "colours": [["#rrggbb", PERCENT], ...]}, ...]}
// D by shortestFloat, null when infinite; colours are the image's non-zero
// bins as bin centres, largest share first, equal shares by bin. A path or
// source that is not valid UTF-8 shows its invalid bytes as U+FFFD and is
// followed by "path_hex" or "source_hex": its bytes in hex, so that a
// script can still name the file.
void writeJson(std::ostream& out, const RankReport& report);

// The writer of a format name ("text", "tsv", "json"), or nullptr.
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

#endif  // HUELOOM_RANK_OUTPUT_H_
