// hueloom-rank's run: the exact nearest images of a collection for every
// query image and palette, as text for people or TSV and JSON Lines for
// scripts, or as a contact sheet.
//
// A run of a parsed command (rank/command_line.h) is a list of steps, each
// of which that can end the run returns the exit status it ends with, or
// nothing when the run goes on: check what is asked of a terminal (a query
// image typed in, a page of HTML on one: exit 2), read the queries (the
// queries file: exit 2), make the file of -o (exit 1), describe the query
// images (exit 1 at once when none of them can be and no other query is
// left, before the collection is touched), read the collection: each list
// (exit 1), or each folder, walked (rank/collection/folder_walk.h; exit 1
// when it cannot be opened), open the store when there is one (exit 1)
// (with a store and no list and no pics.txt, the store's entries are the
// collection: DescriptorStore::paths), describe the collection (every
// image, decoded, isolated from the program, on --jobs workers; with a
// store, only when its file is new or changed; exit 1 when the store cannot
// be read), prune the store with --prune, rank every query against every
// image (a Searcher on --jobs threads, rank/search/searcher.h, stopped
// before output), with --explain find each result's flow (explainMatch),
// for the html format make the thumbnails of the query images and results
// (each file once, by the same workers) and place the page, and write the
// report in the chosen format (exit 1 when it cannot be written; with -o,
// the file is replaced only then, whole). No thread of the run is alive
// while images are decoded.
//
// With --store and no query the run only brings the store up to date
// (indexing ahead of the questions), says what it did on standard error,
// and writes nothing on standard output.
// With --palette-of it describes the images given, as query images, and
// writes their palettes (image_palette.h) instead of ranking anything.
// With --exclude the images it leaves out (exclusion.h) are in the
// collection but in no ranking.
//
// Messages. A file of the collection that gives no image is left out of
// every ranking, and its warning says so and why (rank/run_messages.h).
// With --verbose, or on a terminal (main), the run ends with one summary
// line; indexing ahead and --prune always give their counts. Of a kind of
// warning about the collection's images that repeats, a handful are told
// and one note counts the rest, those the store answers for only counted
// (CollectionWarnings, rank/run_messages.h); --verbose tells every one.
// With --quiet the warnings are one line that counts them.
//
// A run asked to end (rank/interruption.h: SIGINT, SIGTERM, SIGHUP) while
// it fills its store stops at the next image: the store keeps every image
// finished, nothing is written on standard output, and the status is 128
// + the signal (main then ends the process by it). At any other moment the
// signal ends the run at once, as it would any program: nothing is lost.
//
// Exit status: 0; 1 when a list or folder cannot be read, the store cannot
// be opened, read or pruned, a query image cannot be decoded (the other
// queries are still answered), the output cannot be written, or, indexing
// ahead, new entries could not be saved; 2 for a bad command line or query
// file; 128 + the signal for a run asked to end.
#ifndef HUELOOM_RANK_RUN_H_
#define HUELOOM_RANK_RUN_H_

#include <ostream>

#include "rank/command_line.h"

namespace Hueloom {

class Reporter;

// Which of the process's standard streams are terminals, as main finds
// them: a run asks of neither what a terminal cannot give or take.
struct Terminals {
  bool input = false;   // standard input
  bool output = false;  // standard output
};

// Runs a parsed command; returns the exit status. The results go to out,
// or with -o to that file (rank/output/output_file.h), every message (errors,
// warnings, progress) to reporter. terminals says what standard input and
// output are (out being standard output when the run writes no file of -o).
// The html format links to the images relatively when the page is a file
// in the working directory: the file of -o, or else standard output,
// whatever out is.
int runRank(const RankCommand& command, const Terminals& terminals, std::ostream& out,
            Reporter& reporter);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_RUN_H_
