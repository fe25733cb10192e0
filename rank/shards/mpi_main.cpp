// hueloom-rank-mpi: one search across the hosts of an MPI job, over stores
// that hueloom-rank made (each, say, a shard: -l LIST --shard K/N -s FILE).
//
//   mpirun -np 4 hueloom-rank-mpi -s shard-1.db ... -s shard-64.db -q queries.txt -f tsv
//
// It takes hueloom-rank's query options. Process r of n opens the stores
// given at places r, r + n, r + 2n, ... (from 0; a process with none
// searches nothing), only to read them, and describes their images as
// hueloom-rank does several stores; process 0 also reads the queries and
// describes the query images. All of that is done before MPI starts,
// since decoding forks worker processes and MPI may run threads of its
// own. Then process 0 asks one DistributedSearcher for every query and
// writes the report: byte for byte what hueloom-rank writes over the same
// stores (-s given for each). A process that fails to open or read its
// stores says why on its standard error, and every process ends with
// status 1 before anything is written.
//
// With --serve [ADDR:PORT], process 0 serves the page and the API of
// hueloom-rank --serve (serve/serve.h) in place of one report, every
// search asked of the DistributedSearcher through a ClusterLibrary
// (cluster_library.h says how ids and counts are given), and the other
// processes answer its searches. Process 0 binds the address and forks
// its decoding helper (uploads, thumbnails) before MPI starts, and every
// process blocks SIGINT and SIGTERM then; on either, process 0 stops the
// server, answering the requests in flight, stops the other processes
// (DistributedSearcher::stop) and every process ends with 0. mpirun sends
// SIGTERM to every process when it is sent SIGINT or SIGTERM itself, so
// Ctrl-C, kill or scancel end the job the same way (mpirun's own status
// is then 1, as after any signal; process 0's is 0). The stores are only
// read, so nothing is watched and nothing is written.
#include <mpi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "rank/collection/standard_input.h"
#include "rank/command_line.h"
#include "rank/output/copies.h"
#include "rank/output/output_file.h"
#include "rank/run_messages.h"
#include "rank/run_steps.h"
#include "rank/search/searcher.h"
#include "rank/shards/cluster_library.h"
#include "rank/shards/distributed_searcher.h"
#include "serve/serve.h"

namespace {

using namespace Hueloom;

const char kLead[] = "hueloom-rank-mpi: ";

const char kHelp[] =
    "usage: mpirun [MPIRUN OPTIONS] hueloom-rank-mpi -s STORE [-s STORE...] [OPTIONS] "
    "[QUERY_IMAGE...]\n"
    "Ranks the images of the stores, spread over the processes of an MPI job,\n"
    "exactly as hueloom-rank -s STORE -s STORE ... would, and writes the same\n"
    "bytes. Process r of n searches the stores given at places r, r+n, ...\n"
    "Options: hueloom-rank's query options (-p, -q, -x, -k, -f text|tsv|json,\n"
    "-d, -o, -e, -j: threads of each process, -v, --quiet); see man hueloom-rank\n"
    "and docs/beyond-one-machine.md.\n"
    "  --serve [ADDR:PORT]  process 0 serves hueloom-rank --serve's page and API\n"
    "                       (--allow-host too) over every process's stores, until\n"
    "                       SIGINT or SIGTERM; the queries given open the page\n";

// This process's place in the job and the job's size, as Open MPI's
// launcher tells them before MPI starts (1 process when run alone).
void placeInJob(int* rank, int* size) {
  const char* r = std::getenv("OMPI_COMM_WORLD_RANK");
  const char* n = std::getenv("OMPI_COMM_WORLD_SIZE");
  *rank = r != nullptr ? std::atoi(r) : 0;
  *size = n != nullptr ? std::atoi(n) : 1;
  if (*size < 1 || *rank < 0 || *rank >= *size) *rank = 0, *size = 1;
}

// What hueloom-rank-mpi takes of hueloom-rank's command line; 2, said,
// otherwise.
std::optional<int> checkCommand(const RankCommand& command, Reporter& reporter) {
  const auto refuse = [&reporter](const std::string& message) {
    reporter.error(message + "\nTry 'hueloom-rank-mpi --help' for more information.");
    return 2;
  };
  if (command.storeFile.empty() && command.shardStores.empty())
    return refuse("give the stores to search: -s STORE, once for each");
  if (!command.lists.empty() || command.shards != 0 || !command.mergeFiles.empty() ||
      command.prune || command.paletteOf)
    return refuse(
        "-l, --shard, --merge, --prune and --palette-of are hueloom-rank's; this program "
        "searches stores");
  if (command.format == "html")
    return refuse(
        "-f html: write -f json, then hueloom-rank --merge FILE -f html -o sheet.html makes "
        "the page");
  if (std::find(command.images.begin(), command.images.end(), "-") != command.images.end() ||
      command.queriesFile == "-")
    return refuse("standard input is not read: give the queries as files");
  if (command.images.empty() && command.palettes.empty() && command.queriesFile.empty() &&
      !command.serve)
    return refuse("no query: give a QUERY_IMAGE, --palette or --queries");
  return std::nullopt;
}

// The queries that have a descriptor, and their places in queries.
std::vector<Query> searchedQueries(const std::vector<RankedQuery>& queries,
                                   std::vector<std::size_t>* places) {
  std::vector<Query> searched;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (queries[i].descriptor.empty()) continue;
    searched.push_back(searchQuery(queries[i]));
    places->push_back(i);
  }
  return searched;
}

// What a process does before MPI starts: its share of the stores
// described, and on process 0 the queries read and described and the file
// of -o made, or with --serve the server's settings read, its address
// bound and its helper forked. Returns the exit status it would end with,
// or nullopt.
struct Prepared {
  Results report;
  std::vector<std::string> paths;
  Collection collection;
  ImageBackgrounds backgrounds;  // of collection's images
  OutputFile output;
  StandardInputImage input;
  bool incomplete = false;
  ServeSettings settings;
  Serving serving;
};

// --serve on process 0: the settings of the command, the page's status
// naming every store.
std::optional<int> readSettings(const RankCommand& command, const Helpers& helpers,
                                Reporter& reporter, Prepared* prepared) {
  if (std::optional<int> ended = readServeSettings(command, helpers, prepared->report.queries,
                                                   &prepared->settings, reporter))
    return ended;
  prepared->settings.api.stores = command.shardStores;
  if (prepared->settings.api.stores.empty())
    prepared->settings.api.stores.push_back(command.storeFile);
  prepared->settings.api.store.clear();
  return std::nullopt;
}

std::optional<int> prepare(const RankCommand& command, int rank, int size, Helpers& helpers,
                           Reporter& reporter, Prepared* prepared) {
  if (rank == 0) {
    if (std::optional<int> ended = readQueries(command, reporter, &prepared->report.queries))
      return ended;
    if (std::optional<int> ended = openOutput(command.outputFile, reporter, &prepared->output))
      return ended;
    // A page opens without the query that gave no descriptor (said).
    if (!describeQueryImages(command.images, helpers, seenKind(command), reporter, &prepared->input,
                             &prepared->report.queries) &&
        !command.serve)
      prepared->incomplete = true;
    if (command.serve)
      if (std::optional<int> ended = readSettings(command, helpers, reporter, prepared))
        return ended;
  }
  std::vector<std::string> stores = command.shardStores;
  if (stores.empty()) stores.push_back(command.storeFile);
  RankCommand share = command;
  share.storeFile.clear();
  share.shardStores.clear();
  // The page asks its exclusions per search.
  if (command.serve) share.exclusions.clear();
  for (std::size_t i = static_cast<std::size_t>(rank); i < stores.size();
       i += static_cast<std::size_t>(size))
    share.shardStores.push_back(stores[i]);
  if (!share.shardStores.empty()) {
    CollectionCounts counts;
    if (std::optional<int> ended = gatherCollection(
            share, false, helpers, reporter, &prepared->paths, &prepared->collection,
            &prepared->backgrounds, &counts, &prepared->incomplete))
      return ended;
  }
  if (!command.serve) return std::nullopt;
  if (rank != 0) {
    // Blocked as process 0 blocks them (Serving::open): mpirun sends every
    // process its SIGTERM, and these end when process 0 stops them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    return std::nullopt;
  }
  // The helper lets go of the collection it does not search.
  const bool open = prepared->serving.open(
      prepared->settings,
      [prepared] {
        std::vector<std::string>().swap(prepared->paths);
        prepared->collection = Collection();
        ImageBackgrounds().swap(prepared->backgrounds);
      },
      reporter);
  return open ? std::nullopt : std::optional<int>(1);
}

// --serve: process 0 serves the page over every process's images until
// SIGINT or SIGTERM, then stops the others.
int serveJob(DistributedSearcher& searcher, const Collection& mine, Reporter& reporter,
             Prepared* prepared) {
  // The job's counts, once: the status's and the page's.
  unsigned long long counts[2] = {mine.size(), mine.searchableCount()};
  unsigned long long job[2] = {0, 0};
  MPI_Reduce(counts, job, 2, MPI_UNSIGNED_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  if (!searcher.leader()) {
    searcher.serve();
    return 0;
  }
  const int status = prepared->serving.serve(
      std::make_shared<ClusterLibrary>(searcher, static_cast<std::size_t>(job[0]),
                                       static_cast<std::size_t>(job[1])),
      std::cout, reporter);
  searcher.stop();
  return status;
}

// Process 0's search of every query, and the report written.
int answer(const RankCommand& command, DistributedSearcher& searcher, Reporter& reporter,
           Prepared* prepared) {
  Results& report = prepared->report;
  std::vector<std::size_t> places;
  const std::vector<Query> queries = searchedQueries(report.queries, &places);
  SearchRequest request;
  request.ground = &GroundDistance::of(command.distance);
  request.count = command.top;
  DistributedAnswer found = searcher.rank(queries, request);
  searcher.stop();
  for (std::size_t q = 0; q < places.size(); ++q)
    report.queries[places[q]].matches = std::move(found.matches[q]);
  report.paths = std::move(found.paths);
  Collection images = std::move(found.images);
  report.collection = &images;
  report.backgrounds = std::move(found.backgrounds);
  report.distance = command.distance;
  // Copies of one picture, as hueloom-rank finds them over the same stores.
  report.allCopies = command.allCopies;
  if (command.format != "tsv") markCopies(&report);
  if (command.explain) explainReport(&report);
  const std::optional<int> ended =
      command.outputFile.empty() ? writeReport(report, command.format, std::cout, reporter)
                                 : writeReportFile(report, command, &prepared->output, reporter);
  if (ended) return *ended;
  return prepared->incomplete ? 1 : 0;
}

int run(int argc, char** argv, Reporter& reporter) {
  RankCommand command;
  std::ostringstream text;
  if (const std::optional<int> status =
          parseRankCommand(argc, argv, &command, text, reporter, true)) {
    std::cout << text.str();
    return *status;
  }
  if (std::optional<int> ended = checkCommand(command, reporter)) return *ended;
  int rank = 0, size = 1;
  placeInJob(&rank, &size);
  Helpers helpers;
  helpers.jobs = command.jobs != 0 ? command.jobs : availableCpus();
  Prepared prepared;
  int status = prepare(command, rank, size, helpers, reporter, &prepared).value_or(0);

  // No worker is forked from here on: MPI may run threads of its own.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  int mpiRank = 0, mpiSize = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &mpiRank);
  MPI_Comm_size(MPI_COMM_WORLD, &mpiSize);
  if (mpiRank != rank || mpiSize != size) {
    reporter.error("this process is " + std::to_string(mpiRank) + " of " + std::to_string(mpiSize) +
                   ", and its launcher said " + std::to_string(rank) + " of " +
                   std::to_string(size) + ": run it with Open MPI's mpirun");
    status = std::max(status, 1);
  }
  if (provided < MPI_THREAD_SERIALIZED) {
    reporter.error("this MPI cannot take calls from more than one thread");
    status = std::max(status, 1);
  }
  // Every process ends with the worst status, before any output, once one
  // has failed (its message said why).
  int worst = 0;
  MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (worst != 0) {
    MPI_Finalize();
    return worst;
  }
  const unsigned threads = std::max(1u, helpers.jobs);
  Searcher local(std::move(prepared.collection), threads, &helpers.grant, &reporter);
  DistributedSearcher searcher(MPI_COMM_WORLD, local, prepared.paths, prepared.backgrounds);
  int ended = 0;
  if (command.serve)
    ended = serveJob(searcher, local.collection(), reporter, &prepared);
  else if (searcher.leader())
    ended = answer(command, searcher, reporter, &prepared);
  else
    searcher.serve();
  local.stop();
  MPI_Finalize();
  return ended;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::cout << kHelp;
      return 0;
    }
    if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::cout << "hueloom-rank-mpi " << HUELOOM_VERSION << '\n';
      return 0;
    }
  }
  Hueloom::ConsoleReporter reporter(kLead);
  if (std::find_if(argv + 1, argv + argc,
                   [](const char* a) { return std::strcmp(a, "--quiet") == 0; }) == argv + argc)
    return run(argc, argv, reporter);
  Hueloom::WarningCounter counter(reporter);
  const int status = run(argc, argv, counter);
  const std::string line = Hueloom::quietLine(counter.warnings());
  if (!line.empty()) reporter.note(line);
  return status;
}
