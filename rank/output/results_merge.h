// Results that hueloom-rank wrote, read back, and the exact merge of those
// of several shards (--merge): the top k of their union, as one run over
// the union would rank it.
//
// What a file says of itself. TSV (formats.h's writeTsv) gives each query's
// number and, for each result, its rank, distance and path; a query with no
// result has no line. JSON Lines (writeJson) gives a line for every query,
// with its kind, source and label, and each result's colours, which are the
// image's whole descriptor (its non-zero bins, as bin centres, and their
// percentages), and the solid background left out of it, as of a query
// image. Neither holds -k: a query has min(k, the shard's images)
// results.
//
// The order of the merge. Equal distances are ordered by path, byte order,
// which is the order of the images of several stores searched together
// (DescriptorStore::unionPaths) and of a walked folder; a path in two
// files is one image, ranked once. The files given in any order merge to
// the same bytes.
//
// No I/O: the caller reads the files and writes the merged Results.
#ifndef HUELOOM_RANK_OUTPUT_RESULTS_MERGE_H_
#define HUELOOM_RANK_OUTPUT_RESULTS_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "rank/output/results.h"
#include "rank/search/collection.h"

namespace Hueloom {

// One result as a file gives it.
struct FileMatch {
  float distance = 0;  // +infinity for "inf" or null
  // The bytes of the path (TSV unescaped, JSON's path_hex), in its file's
  // text or its unescaped paths.
  std::string_view path;
  // JSON: the image's non-zero bins from its colours, each bin << 7 |
  // percent, ascending; TSV: none.
  std::vector<std::uint16_t> bins;
  Background background;  // JSON: the solid background left out; TSV: none
};

// One query as a file gives it.
struct FileQuery {
  std::size_t number = 0;
  QueryKind kind = QueryKind::kPalette;  // JSON only
  std::string source, label;             // JSON only
  Background background;                 // JSON only: left out of a query image
  std::vector<FileMatch> results;        // by rank
};

// A results file read: its format ("tsv" or "json") and its queries, in
// the file's order. Its paths point into text and owned, which it holds
// (a move keeps them where they are).
struct ResultsFile {
  std::string format;
  std::vector<FileQuery> queries;
  std::string text;               // the file as read
  std::deque<std::string> owned;  // the paths that are not as the text has them
};

// Reads the text of a file that hueloom-rank wrote as TSV or JSON Lines
// into *file, telling the format by its first line. False, with *error
// saying what is wrong (without the file's name), when it is neither, is
// cut short (no final line feed), or any line, rank or distance is not as
// the format writes it.
bool readResultsFile(std::string text, ResultsFile* file, std::string* error);

// The merge of files (read by readResultsFile, named by names in
// messages) into *merged: its queries (numbers, and for JSON their kind,
// source and label) with the first top results of the union of the
// files' results for each, in ranking order (distance, then path), and
// their paths and the backgrounds left out of them and of the query
// images; for JSON, *images holds the descriptor of each path, which
// merged->collection then points to. top 0 takes the files' own: the most
// results any query of any file has.
//
// False, with *error naming the file, when a file is of another format
// than the first, holds other queries than the first (JSON: not the same
// numbers, kinds, sources and labels, in order; TSV: a query another file
// has results for and this one, though it has results, lacks), has results
// out of ranking order, or was made with a smaller -k than the others (a
// query with fewer results than another of the same file, or fewer than
// the files' k while its queries' results are not the same images, as a
// shard's whole collection would be); or when top asks for more than the
// files give (a file has exactly its k results where more would be
// needed).
// REQUIRES: names.size() == files.size(), files not empty; merged and
// images not null.
bool mergeResultsFiles(const std::vector<ResultsFile>& files, const std::vector<std::string>& names,
                       std::size_t top, Results* merged, Collection* images, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_RESULTS_MERGE_H_
