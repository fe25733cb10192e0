// hueloom-rank's command line: what a run is asked to do, checked whole
// before any file is read. (The palette texts it and the queries file give
// are read by rank/palettes/palette_text.h.)
#ifndef HUELOOM_RANK_COMMAND_LINE_H_
#define HUELOOM_RANK_COMMAND_LINE_H_

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rank/palettes/exclusion.h"
#include "rank/palettes/palette.h"
#include "rank/palettes/palette_text.h"
#include "rank/search/ground_distance.h"

namespace Hueloom {

class Reporter;

// What the command line asks for.
struct RankCommand {
  // -l: lists and folders, in order ("-": standard input); none: pics.txt,
  // or with a store and no pics.txt, the store's entries.
  std::vector<std::string> lists;
  bool nullSeparated = false;         // -0: list items end at NUL bytes
  std::vector<std::string> images;    // query images, in argument order
  std::vector<Palette> palettes;      // --palette options, in order, read
  std::vector<Exclusion> exclusions;  // --exclude, in order
  // --palette-of: print the palettes of the images (the QUERY_IMAGE
  // arguments), rank nothing.
  bool paletteOf = false;
  std::string queriesFile;  // "" for none; "-": standard input
  std::size_t top = 10;     // 0: every image
  std::string format = "text";
  Distance distance = Distance::kPerceptual;  // the ground distance
  // --background keep: a solid background counts as the image's colours;
  // by default it is left out (decode/background.h).
  bool keepBackgrounds = false;
  std::string outputFile;  // -o: "" for standard output ("-", /dev/stdout)
  bool explain = false;    // each result's flow (not with tsv)
  bool allCopies = false;  // every copy of a picture shown on its own
  unsigned jobs = 0;       // workers and threads; 0: availableCpus()
  std::string storeFile;   // the descriptor store; "" for none
  // -s given more than once: the stores, in order, searched read only as
  // one collection (storeFile is then ""; see run.h).
  std::vector<std::string> shardStores;
  // --shard K/N: only the K-th of N slices of the collection, the images at
  // positions K, K + N, K + 2N, ... (from 1) of the lists, walks or store
  // entries; 0/0 for the whole collection.
  std::size_t shard = 0, shards = 0;
  // --merge: results files of shards to merge (run.h); nothing else is
  // read then.
  std::vector<std::string> mergeFiles;
  bool topGiven = false;     // -k was given (--merge takes its files' otherwise)
  bool formatGiven = false;  // -f was given (--merge writes its files' otherwise)
  bool prune = false;        // remove the store's entries of files gone
  bool verbose = false;      // -v: the summary, and every warning told
  bool summary = false;      // the summary line: -v, or main's terminal
  bool quiet = false;        // warnings only counted
  // --serve [ADDR:PORT]: serve the collection to a page and an API
  // (serve/serve.h) in place of one answer; "" for the default address.
  bool serve = false;
  std::string serveAddress;
  std::vector<std::string> allowedHosts;  // --allow-host: Host names besides the loopback ones
};

// Parses the command line. Returns nullopt when the run goes on; otherwise
// the exit status: 0 after writing help or the version to out; 2 after
// reporting the usageError naming the argument. serveStores: --serve
// takes -s more than once (hueloom-rank-mpi serves several stores).
std::optional<int> parseRankCommand(int argc, const char* const* argv, RankCommand* command,
                                    std::ostream& out, Reporter& reporter,
                                    bool serveStores = false);

// A bad command line (exit status 2): reports MESSAGE, the usage line and
// where to read more as one error ("hueloom-rank: MESSAGE..."), and returns
// 2.
int usageError(Reporter& reporter, const std::string& message);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COMMAND_LINE_H_
