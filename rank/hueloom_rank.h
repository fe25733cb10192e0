// hueloom-rank: the exact nearest images of a collection for every query
// image and palette, as text for people or TSV and JSON Lines for scripts.
//
// A run: the command line is checked whole (exit 2 on any fault, before any
// file is read), then the palette query file (exit 2), then the image list
// (exit 1), then the store when there is one (exit 1); then every listed
// image and every query image is described (decoded, isolated from the
// program, on --jobs workers; with a store, listed images only when their
// file is new or changed), every query is ranked against every image (on
// --jobs threads, all joined before output), with --explain each result's
// flow is found (explainMatch), for the html format the thumbnails of the
// query images and results are made (each file once, by the same workers),
// and the report is written in the chosen format. No thread of the run is
// alive while images are decoded.
//
// With --store and no query the run only brings the store up to date
// (indexing ahead of the questions) and writes nothing on standard output.
//
// Exit status: 0; 1 when the list cannot be read, the store cannot be
// opened, read or pruned, a query image cannot be decoded (the other
// queries are still answered), the output cannot be written, or, indexing
// ahead, new entries could not be saved; 2 for a bad command line or query
// file.
#ifndef HUELOOM_RANK_HUELOOM_RANK_H_
#define HUELOOM_RANK_HUELOOM_RANK_H_

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "descriptor_pool.h"
#include "rank/exclusion.h"
#include "rank/palette_text.h"

namespace Hueloom {

class DescriptorStore;
class Reporter;
struct StoreReport;

// Reads the lines of a file ("-": standard input) as LineReader splits
// them (line_reader.h). On failure returns false, leaves *lines as it was
// and sets *error to the system's reason.
bool readLines(const std::string& path, std::vector<std::string>* lines,
               std::string* error);

// What the command line asks for.
struct RankCommand {
  std::string listFile = "pics.txt";  // "-": standard input
  std::vector<std::string> images;    // query images, in argument order
  std::vector<std::string> palettes;  // --palette texts, in order (valid)
  std::vector<Exclusion> exclusions;  // --exclude, in order
  // --palette-of: print the palettes of the images (the QUERY_IMAGE
  // arguments), rank nothing.
  bool paletteOf = false;
  std::string queriesFile;            // "" for none; "-": standard input
  std::size_t top = 10;               // 0: every image
  std::string format = "text";
  bool explain = false;  // each result's flow (not with tsv)
  unsigned jobs = 0;  // workers and threads; 0: availableCpus()
  std::string storeFile;  // the descriptor store; "" for none
  bool prune = false;     // remove the store's entries of files gone
};

// Parses the command line. Returns -1 when the run goes on. Otherwise
// returns the exit status: 0 after writing help or the version to out; 2
// after writing to err a message naming the argument and the usage line.
int parseRankCommand(int argc, const char* const* argv, RankCommand* command,
                     std::ostream& out, std::ostream& err);

// Where the collection's descriptors come from: one per path, in list
// order, each warning reported once in list order. Without a store every
// image is decoded; with one, only the images it holds no entry for, and
// their entries are added to it (descriptor_store.h), *report saying how
// many. Returns false with *error naming the store and the fault when its
// entries cannot be read; nothing has been decoded or printed then.
bool describeCollection(const std::vector<std::string>& paths,
                        const DecodeOptions& options, Reporter& reporter,
                        DescriptorStore* store,
                        std::vector<ImageDescriptor>* images,
                        StoreReport* report, std::string* error);

// Runs a parsed command; returns the exit status. The results go to out,
// every message (errors, warnings, progress) to reporter. The html format
// links to the images relatively when standard output is a file in the
// working directory, whatever out is.
int runRank(const RankCommand& command, std::ostream& out, Reporter& reporter);

// main() of hueloom-rank.
int rankMain(int argc, const char* const* argv);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_HUELOOM_RANK_H_
