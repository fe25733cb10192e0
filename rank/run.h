// hueloom-rank's run: the exact nearest images of a collection for every
// query image and palette, as text for people or TSV and JSON Lines for
// scripts, or as a contact sheet.
//
// A run of a parsed command (rank/command_line.h) is a list of steps, each
// of which returns kRunGoesOn or the exit status the run ends with: check
// what is asked of a terminal (a query image typed in, a page of HTML on
// one: exit 2), read the queries (the queries file: exit 2), make the file
// of -o (exit 1), describe the query images (exit 1 at once when none of
// them can be and no other query is left, before the collection is
// touched), read the collection: each list (exit 1), or each folder,
// walked (rank/collection/folder_walk.h; exit 1 when it cannot be opened), open the
// store when there is one (exit 1) (with a store and no list and no
// pics.txt, the store's entries are the collection: DescriptorStore::paths),
// describe the collection (every image, decoded, isolated from the program,
// on --jobs workers; with a store, only when its file is new or changed;
// exit 1 when the store cannot be read), prune the store with --prune,
// rank every query against every image (on --jobs threads, all joined
// before output),
// with --explain find each result's flow (explainMatch), for the html
// format make the thumbnails of the query images and results (each file
// once, by the same workers) and place the page, and write the report in
// the chosen format (exit 1 when it cannot be written; with -o, the file
// is replaced only then, whole). No thread of the run is alive while
// images are decoded.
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
// With --verbose (main sets it on a terminal) the run ends with one
// summary line; indexing ahead and --prune always give their counts. With
// --quiet the warnings are one line that counts them.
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

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "decode/descriptor_pool.h"
#include "rank/command_line.h"

namespace Hueloom {

class DescriptorStore;
class Reporter;
struct StoreReport;

// Reads the lines of a file ("-": standard input) as LineReader splits
// them (common/line_reader.h), at line feeds or, with end '\0', at NUL bytes.
// No line may be longer than 64 KiB, and the lines together may cost the
// run at most memoryBound bytes (0: half of defaultMemoryBudget()), each
// counted as its bytes and the descriptor it will be given, so that an
// endless input ends with a message, not with memory gone. On failure
// returns false, leaves *lines as it was and sets *error to the system's
// reason, or to "line N: ..." or "line N is longer than ..." for the line
// where a bound was passed.
bool readLines(const std::string& path, std::vector<std::string>* lines, std::string* error,
               std::size_t memoryBound = 0, char end = '\n');

// Where the collection's descriptors come from: one per path, handed to
// sink in list order (each image once, gone when the sink returns), each
// warning left to the sink. Without a store every image is decoded
// (describeEach); with one, only the images it holds no entry for, and
// their entries are added to it (descriptor_store.h), *report saying how
// many. Returns false with *error naming the store and the fault when its
// entries cannot be read; nothing has been decoded or handed on then.
bool describeCollection(const std::vector<std::string>& paths, const DecodeOptions& options,
                        Reporter& reporter, DescriptorStore* store, const PackedSink& sink,
                        StoreReport* report, std::string* error);

// Runs a parsed command; returns the exit status. The results go to out,
// or with -o to that file (rank/output/output_file.h), every message (errors,
// warnings, progress) to reporter. The html format links to the images
// relatively when the page is a file in the working directory: the file of
// -o, or else standard output, whatever out is.
int runRank(const RankCommand& command, std::ostream& out, Reporter& reporter);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_RUN_H_
