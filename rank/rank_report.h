// What a hueloom-rank run answers: one model that every format reads.
//
// The run fills in one RankReport step by step (rank/run.h): the queries and
// the image list, the collection's descriptors, the ranking, with --explain
// the flows behind the distances and, for the contact sheet, the thumbnails
// and where the page goes. Every format is a writer over it (rank_output.h;
// the contact sheet, contact_sheet.h), so a format never recomputes anything
// and all formats show the same ranking.
#ifndef HUELOOM_RANK_RANK_REPORT_H_
#define HUELOOM_RANK_RANK_REPORT_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "descriptor_pool.h"
#include "rank/explain.h"
#include "rank/ranking.h"

namespace Hueloom {

// One colour of a palette query, as the user gave it.
struct PaletteItem {
  int rgb;      // 0xRRGGBB
  int percent;  // 0..100
};

// A palette query as read (parsePalette and parsePaletteQuery,
// rank/palette_text.h).
struct Palette {
  std::string text;   // the palette as given (after "NAME =")
  // The colours in the order the text gives them, each once: at its first
  // place, with its last percent.
  std::vector<PaletteItem> items;
  std::string label;  // NAME of NAME = PALETTE, or ""
};

// The descriptor of a palette's items: paletteDescriptor's (gendescriptor.h),
// the palette query of both programs. When winners is given it receives, by
// the same rule, for every bin the colour that set it, or -1.
std::vector<int> describePalette(const std::vector<PaletteItem>& items,
                                 std::vector<int>* winners = nullptr);

// The non-zero values of a descriptor (kBins values, or none) as (bin,
// value), largest first, equal values by bin: the order in which every
// format lists an image's colours.
std::vector<std::pair<int, int>> colourShares(const std::vector<int>& descriptor);

enum class QueryKind { kImage, kPalette };

// One query of a run and its answer.
struct RankedQuery {
  std::size_t number = 0;  // from 1, in command-line order
  QueryKind kind = QueryKind::kPalette;
  // The image path, or the palette text, as given; an image query "-" is
  // standard input.
  std::string source;
  std::string label;  // a palette's label (Palette::label), or ""
  // kBins values; empty for a query image that could not be decoded, which
  // has no matches.
  std::vector<int> descriptor;
  // Why a query image has no descriptor ("No such file or directory"), or
  // "" (the contact sheet shows it; the other formats leave it to the
  // warning).
  std::string note;
  // The query image decoded, but has no visible pixel: no descriptor.
  bool noVisiblePixel = false;
  // Palette queries: the items, as Palette::items.
  std::vector<PaletteItem> palette;
  std::vector<Match> matches;  // ranked: match k has rank k + 1
  // When the report is explained: flows[k] is explainMatch(descriptor,
  // kind == kPalette, the image's descriptor, the report's distance).flows
  // for matches[k], largest cost first, empty for an infinite distance; a
  // flow from kRestBin is a palette's other colours. Otherwise empty.
  std::vector<std::vector<ColourFlow>> flows;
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
  Distance distance = Distance::kPerceptual;  // what ranked them
  bool explained = false;  // every query's flows are filled in

  // What only the contact sheet shows. Relative paths are relative to
  // workingDirectory (absolute); the page is a file in that directory when
  // pageInWorkingDirectory, and then links to them relatively.
  std::string workingDirectory = "/";
  bool pageInWorkingDirectory = false;
  std::vector<Thumbnail> thumbnails;  // each image's once
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_RANK_REPORT_H_
