// The steps of hueloom-rank's run (rank/run.h) that a run spread over
// processes shares with it: the MPI program (rank/shards/) reads and
// describes its queries, gathers its share of the collection, and writes
// its report by these very steps, so that its output is byte for byte the
// one process's. Each step that can end the run returns the exit status it
// ends with, or nullopt when the run goes on.
#ifndef HUELOOM_RANK_RUN_STEPS_H_
#define HUELOOM_RANK_RUN_STEPS_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decode/descriptor_kind.h"
#include "decode/system_grant.h"
#include "rank/command_line.h"
#include "rank/output/output_file.h"
#include "rank/output/results.h"
#include "rank/run.h"
#include "rank/run_messages.h"
#include "rank/search/collection.h"
#include "serve/serve.h"

namespace Hueloom {

class Reporter;
class StandardInputImage;

// The workers and threads a run asks for (--jobs), and what the system has
// granted it so far, shared by every step that starts them: a step asks for
// no more than an earlier one could have, and a shortfall is said once.
struct Helpers {
  unsigned jobs = 1;
  SystemGrant grant;
};

// What the command asks of the terminal, if standard input or output is
// one: an image cannot be typed in, and a page of HTML is not for reading
// there; 2 with what to do instead.
std::optional<int> checkTerminals(const RankCommand& command, const Terminals& terminals,
                                  Reporter& reporter);

// Every query, numbered, before any image is read: the query images, the
// --palette options, then the palettes of the queries file; 2 when the
// queries file cannot be read or holds no palette.
std::optional<int> readQueries(const RankCommand& command, Reporter& reporter,
                               std::vector<RankedQuery>* queries);

// The file of -o, made before any image is read; 1 when it cannot be.
// Nothing to do for standard output.
std::optional<int> openOutput(const std::string& outputFile, Reporter& reporter,
                              OutputFile* output);

// The kind of descriptor the command's images are described by: the
// pixels seen, a solid background left out unless --background keep.
DescriptorKind seenKind(const RankCommand& command);

// The query images' descriptors, of kind, into their queries (the first
// images.size() of *queries, in order), with the background each left
// out, each warned about once when it gives none; "-" through input.
// Returns whether every one gave a descriptor. Starts decoding workers: no
// other thread may run.
bool describeQueryImages(const std::vector<std::string>& images, Helpers& helpers,
                         DescriptorKind kind, Reporter& reporter, StandardInputImage* input,
                         std::vector<RankedQuery>* queries, bool forPalettes = false);

// The collection of the command: its paths (the lists and folders, the
// store's entries, or those of the several stores of shardStores, then
// --shard's slice) and, unless indexing ahead (collection null), every
// image's descriptor packed into *collection, by the command's rule
// (seenKind), and the backgrounds left out into *backgrounds (null: not
// kept); *counts says where they came from. Ends the run when a source or
// a store cannot be read, and always when indexing ahead. Starts decoding
// workers: no other thread may run.
std::optional<int> gatherCollection(const RankCommand& command, bool indexAhead, Helpers& helpers,
                                    Reporter& reporter, std::vector<std::string>* paths,
                                    Collection* collection, ImageBackgrounds* backgrounds,
                                    CollectionCounts* counts, bool* incomplete);

// The search's threads: jobs, but no more than the queries that have a
// descriptor and the searchable images give work to.
unsigned searchThreads(unsigned jobs, const std::vector<RankedQuery>& queries,
                       const Collection& collection);

// Every match's flow (explainMatch), from the report's collection.
void explainReport(Results* report);

// The report in format on out, which is standard output; 1 when out does
// not take all of it.
std::optional<int> writeReport(const Results& report, const std::string& format, std::ostream& out,
                               Reporter& reporter);

// The report in the command's format into the file of -o, which then takes
// the place of what was there; 1, the file as it was, when any of it fails.
std::optional<int> writeReportFile(const Results& report, const RankCommand& command,
                                   OutputFile* output, Reporter& reporter);

// --serve's settings of the command (serve/serve.h): its address (2 when
// it cannot be read), the page's defaults (-k, -d, -x, the first query's
// palette, -s and -l as the status names them), the threads and the
// decoders of helpers.jobs; no folder to watch and no store the helper
// keeps thumbnails in (the caller says).
std::optional<int> readServeSettings(const RankCommand& command, const Helpers& helpers,
                                     const std::vector<RankedQuery>& queries,
                                     ServeSettings* settings, Reporter& reporter);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_RUN_STEPS_H_
