// What a hueloom-rank run answers: one model that every format reads.
//
// The run fills in one Results step by step (rank/run.h): the queries and
// the image list, the ranking, with --explain the flows behind the
// distances and, for the contact sheet, the thumbnails and where the page
// goes. Every format is a writer over it (formats.h; the contact sheet,
// contact_sheet.h), so a format never recomputes anything and all formats
// show the same ranking. The images' descriptors are not the answer's: it
// refers to the collection they were ranked in, which outlives it (a
// long-lived searcher's, rank/search/searcher.h, serves many answers).
#ifndef HUELOOM_RANK_OUTPUT_RESULTS_H_
#define HUELOOM_RANK_OUTPUT_RESULTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/check.h"
#include "decode/descriptor_pool.h"
#include "rank/collection/image_size.h"
#include "rank/palettes/palette.h"
#include "rank/search/collection.h"
#include "rank/search/explain.h"
#include "rank/search/ground_distance.h"
#include "rank/search/top_k.h"

namespace Hueloom {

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
  // The solid background left out of a query image, or Background().
  Background background;
  // Palette queries: the items, as Palette::items.
  std::vector<PaletteItem> palette;
  std::vector<Match> matches;  // ranked: match k has rank k + 1
  // Per match of the first ones the run looked at for copies (markCopies,
  // copies.h): the size its file declares, and the match it is a copy of,
  // or -1. Shorter than matches, or empty: the matches beyond are no
  // copies, their sizes not read.
  std::vector<ImageSize> sizes;
  std::vector<int> copyOf;
  // When the report is explained: flows[k] is explainMatch(searchQuery of
  // this query, the image's descriptor, the report's distance).flows
  // for matches[k], largest cost first, empty for an infinite distance; a
  // flow from kRestBin is a palette's other colours. Otherwise empty.
  std::vector<std::vector<ColourFlow>> flows;
  // For the contact sheet, indexes into Results::thumbnails, -1 for
  // none: the query image's, and thumbnails[k] for matches[k] (empty when
  // the report has no thumbnails).
  int thumbnail = -1;
  std::vector<int> thumbnails;
};

// The query a RankedQuery is ranked by: a palette's colours and families
// (paletteQuery, palette.h), or a query image's descriptor.
// Whether match k of query is a copy of an earlier one.
inline bool isCopy(const RankedQuery& query, std::size_t k) {
  return k < query.copyOf.size() && query.copyOf[k] >= 0;
}

inline Query searchQuery(const RankedQuery& query) {
  if (query.kind == QueryKind::kPalette) return paletteQuery(query.palette);
  return Query(query.descriptor, false);
}

struct Results {
  std::vector<std::string> paths;  // the image list; image id i is paths[i]
  // The images' descriptors, not owned: they outlive the report. The text
  // and TSV formats do without.
  const Collection* collection = nullptr;
  ImageBackgrounds backgrounds;  // what was left out of the images

  // The background left out of image id, or Background() for none.
  Background backgroundOf(std::size_t id) const { return backgroundAt(backgrounds, id); }
  std::vector<RankedQuery> queries;
  Distance distance = Distance::kPerceptual;  // what ranked them
  bool explained = false;                     // every query's flows are filled in
  bool excluding = false;                     // --exclude was given
  std::size_t excluded = 0;                   // the images it left out of every ranking
  // Text and the contact sheet show each copy of a picture (--all-copies)
  // rather than once, under its first; TSV and JSON list every match.
  bool allCopies = false;

  // What only the contact sheet shows. Relative paths are relative to
  // workingDirectory (absolute); the page is a file in that directory when
  // pageInWorkingDirectory, and then links to them relatively.
  std::string workingDirectory = "/";
  bool pageInWorkingDirectory = false;
  std::vector<Thumbnail> thumbnails;  // each image's once

  // The kBins values of image id `image`. REQUIRES: collection is set.
  std::vector<int> descriptor(std::uint32_t image) const {
    HUELOOM_CHECK(collection != nullptr);
    return collection->descriptor(image);
  }
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_RESULTS_H_
