#include "rank/run.h"
#include "rank/run_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "common/check.h"
#include "common/reporter.h"
#include "common/text.h"
#include "gendescriptor.h"
#include "rank/collection/folder_walk.h"
#include "rank/collection/list_file.h"
#include "rank/collection/standard_input.h"
#include "rank/describe_collection.h"
#include "rank/interruption.h"
#include "rank/output/copies.h"
#include "rank/output/formats.h"
#include "rank/output/output_file.h"
#include "rank/output/results_merge.h"
#include "rank/palettes/exclusion.h"
#include "rank/palettes/image_palette.h"
#include "rank/run_messages.h"
#include "rank/search/explain.h"
#include "rank/search/searcher.h"
#include "rank/store/descriptor_store.h"
#include "serve/serve.h"

namespace Hueloom {

namespace {

// The longest side of a thumbnail on the contact sheet, in pixels.
constexpr int kThumbnailSide = 200;

// Whether the run has been asked to end (rank/interruption.h).
bool stopAsked() { return interruption() != 0; }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// ---- The steps of a run, in the order they run ----
// Each that can end the run returns the exit status it ends with, or
// nullopt when the run goes on; the others return nothing, or whether all
// went well.

// The palette lines of the queries file (readQueryLines: not blank lines
// nor comments), appended to *palettes; 2 when the file cannot be read or
// a line is no palette.
std::optional<int> readQueriesFile(const std::string& path, Reporter& reporter,
                                   std::vector<Palette>* palettes) {
  std::vector<std::string> lines;
  std::string error;
  if (!readLines(path, &lines, &error)) {
    reporter.error("cannot read queries file " + Hueloom::quoted(path) + ": " + error);
    return 2;
  }
  std::vector<QueryLine> read;
  std::size_t bad = 0;
  if (!readQueryLines(lines, &read, &bad, &error)) {
    reporter.error("queries file " + Hueloom::quoted(path) + ", line " + std::to_string(bad) +
                   ": " + error);
    return 2;
  }
  for (QueryLine& line : read) palettes->push_back(std::move(line.palette));
  return std::nullopt;
}

}  // namespace

DescriptorKind seenKind(const RankCommand& command) {
  return command.keepBackgrounds ? DescriptorKind::kSeenPixels : DescriptorKind::kSeenForeground;
}

// What the command asks of the terminal, if standard input or output is
// one: an image cannot be typed in, and a page of HTML is not for reading
// there; 2 with what to do instead.
std::optional<int> checkTerminals(const RankCommand& command, const Terminals& terminals,
                                  Reporter& reporter) {
  for (const std::string& image : command.images)
    if (image == "-" && terminals.input)
      return usageError(reporter,
                        "query image -: standard input is a terminal; "
                        "pipe an image into it");
  if (command.format == "html" && command.outputFile.empty() && terminals.output)
    return usageError(reporter,
                      "-f html: standard output is a terminal; write the page "
                      "to a file with -o sheet.html");
  return std::nullopt;
}

// Every query, numbered, before any image is read: the query images, the
// --palette options, then the palettes of the queries file.
std::optional<int> readQueries(const RankCommand& command, Reporter& reporter,
                               std::vector<RankedQuery>* queries) {
  std::vector<Palette> palettes = command.palettes;
  if (!command.queriesFile.empty()) {
    if (std::optional<int> ended = readQueriesFile(command.queriesFile, reporter, &palettes))
      return ended;
  }
  queries->clear();
  for (const std::string& image : command.images) {
    RankedQuery q;
    q.kind = QueryKind::kImage;
    q.source = image;
    queries->push_back(std::move(q));
  }
  for (Palette& palette : palettes) {
    RankedQuery q;
    q.kind = QueryKind::kPalette;
    q.source = std::move(palette.text);
    q.label = std::move(palette.label);
    q.descriptor = describePalette(palette.items);
    q.palette = std::move(palette.items);
    queries->push_back(std::move(q));
  }
  if (queries->empty() && !command.queriesFile.empty())
    return usageError(reporter, "no query: the queries file " +
                                    Hueloom::quoted(command.queriesFile) + " has no palette line");
  for (std::size_t i = 0; i < queries->size(); ++i) (*queries)[i].number = i + 1;
  return std::nullopt;
}

// The file of -o, before any image is read, so that a mistyped directory
// costs no decoding; 1 when it cannot be made. Nothing to do for standard
// output.
std::optional<int> openOutput(const std::string& outputFile, Reporter& reporter,
                              OutputFile* output) {
  if (outputFile.empty()) return std::nullopt;
  std::string error;
  if (!output->open(outputFile, &error)) {
    reporter.error("cannot write the results to " + Hueloom::quoted(outputFile) + ": " + error);
    return 1;
  }
  return std::nullopt;
}

namespace {

// The paths of the lists and folders the command names (pics.txt when it
// names none), in order; 1 when one cannot be read. A source that gives
// no path is worth a warning. A folder walked with a store does not open
// the files the store holds as images, unchanged
// (DescriptorStore::knownImages).
std::optional<int> readCollection(const RankCommand& command, bool indexAhead, Reporter& reporter,
                                  std::vector<std::string>* paths) {
  const std::vector<std::string> sources =
      command.lists.empty() ? std::vector<std::string>{"pics.txt"} : command.lists;
  for (const std::string& source : sources) {
    const std::size_t before = paths->size();
    struct stat info;
    const bool folder = source != "-" && source.find('\0') == std::string::npos &&
                        stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::string error;
    if (folder) {
      WalkCounts walked;
      KnownImages known;
      if (!command.storeFile.empty())
        known = [&command](const std::string* files, std::size_t count, bool* images) {
          DescriptorStore::knownImages(command.storeFile, files, count, images);
        };
      if (!walkFolder(source, reporter, nullptr, known, paths, &walked, &error)) {
        reporter.error("cannot read image folder " + Hueloom::quoted(source) + ": " + error);
        return 1;
      }
      if (command.summary)
        reporter.note("folder " + Hueloom::quoted(source) + ": " + std::to_string(walked.images) +
                      " images in " + std::to_string(walked.folders) + " folders; passed over: " +
                      std::to_string(walked.notImages) + " other files, " +
                      std::to_string(walked.hidden) + " names starting with '.', " +
                      std::to_string(walked.folderLinks) + " links to folders");
    } else {
      // An image given as the list (for a folder, or as a query) would
      // be thousands of warnings of its bytes read as paths.
      const std::string notAList = notAListCause(source, command.nullSeparated);
      if (!notAList.empty())
        return usageError(reporter, "image list " + Hueloom::quoted(source) + " " + notAList +
                                        "; to rank a folder give -l DIR");
      std::vector<std::string> items;
      if (!readLines(source, &items, &error, 0, command.nullSeparated ? '\0' : '\n')) {
        // Without -l the list is pics.txt: whoever has none more likely
        // meant a folder.
        if (command.lists.empty() && lstat(source.c_str(), &info) != 0 && errno == ENOENT)
          error += "; to rank a folder give -l DIR";
        reporter.error("cannot read image list " + Hueloom::quoted(source) + ": " + error);
        return 1;
      }
      // NUL-separated items end where find -print0 ends them, whatever
      // the line ends.
      if (!command.nullSeparated) warnOfWindowsLineEnds(reporter, items);
      paths->insert(paths->end(), std::make_move_iterator(items.begin()),
                    std::make_move_iterator(items.end()));
    }
    if (paths->size() == before)
      reporter.warning((folder ? "the folder " + Hueloom::quoted(source) + " holds no image"
                               : "the image list " + Hueloom::quoted(source) + " is empty") +
                       (indexAhead || sources.size() > 1 ? "" : "; no query has results"));
  }
  return std::nullopt;
}

// Whether the command's collection is its store's entries: a store, no
// list, no pics.txt (of any kind) in the working directory, and a store
// file that is there (one not made yet holds no collection, and the
// missing pics.txt is the fault, as without a store).
bool storeIsTheCollection(const RankCommand& command) {
  struct stat info;
  return command.lists.empty() && !command.storeFile.empty() && lstat("pics.txt", &info) != 0 &&
         errno == ENOENT && stat(command.storeFile.c_str(), &info) == 0;
}

// The store's entries whose files exist; the others are left out with one
// warning, unless --prune is to remove them.
std::optional<int> readStoreCollection(const RankCommand& command, bool indexAhead,
                                       DescriptorStore& store, Reporter& reporter,
                                       std::vector<std::string>* paths) {
  std::size_t gone = 0;
  std::string error;
  if (!store.paths(paths, &gone, &error)) {
    reporter.error(error);
    return 1;
  }
  const std::string name = "store " + Hueloom::quoted(command.storeFile);
  if (gone != 0 && !command.prune)
    reporter.warning(std::to_string(gone) +
                     (gone == 1 ? " image of " + name +
                                      " no longer exists; it is left out of the ranking "
                                      "(--prune removes its entry)"
                                : " images of " + name +
                                      " no longer exist; they are left out of the ranking "
                                      "(--prune removes their entries)"));
  if (paths->empty())
    reporter.warning(name + " holds no image" + (indexAhead ? "" : "; no query has results"));
  return std::nullopt;
}

// The store of the command, or none when it names no store; 1 when it
// cannot be opened.
std::optional<int> openStore(const std::string& storeFile, Reporter& reporter,
                             std::unique_ptr<DescriptorStore>* store) {
  if (storeFile.empty()) return std::nullopt;
  std::string error;
  if (!DescriptorStore::open(storeFile, store, &error)) {
    reporter.error(error);
    return 1;
  }
  if (!(*store)->upgradeNote().empty()) reporter.note((*store)->upgradeNote());
  return std::nullopt;
}

// Every image's descriptor (describeCollection), packed into *collection
// as it comes, its warning reported in hueloom-rank's words; *leftOut
// counts those that gave no image. 1 when the store's entries cannot be
// read. Describing starts processes: no thread of ours may run meanwhile.
// Indexing ahead keeps nothing.
//
// While a store is filled, SIGINT, SIGTERM and SIGHUP ask the decoding to
// stop (rank/interruption.h), so that the store keeps every image
// finished: a cold build of a large collection is the one step whose work
// a signal would waste. The status is then 128 + the signal, said with
// what was kept; main ends the process by the signal. Elsewhere a signal
// ends the run at once, as it would any program, since nothing is lost.
std::optional<int> describeList(const std::vector<std::string>& paths, Helpers& helpers,
                                DescriptorKind kind, const std::vector<Exclusion>& exclusions,
                                bool everyWarning, const std::vector<DescriptorStore*>& stores,
                                Reporter& reporter, Collection* collection,
                                ImageBackgrounds* backgrounds, StoreReport* stored,
                                std::size_t* leftOut, std::size_t* excludedCount) {
  // Only a store that is written keeps what a stopped run finished.
  DescriptorStore* const store =
      stores.size() == 1 && !stores.front()->shard() ? stores.front() : nullptr;
  // An excluded image is in the collection, as every listed image is, but
  // takes part in no ranking: the others keep their ids, and so their ties.
  const ExclusionFilter exclusion(exclusions);
  DecodeOptions options;
  options.workers = helpers.jobs;
  options.grant = &helpers.grant;
  options.progressLabel = "describing images";
  options.kind = kind;
  if (store != nullptr) options.stopped = stopAsked;
  if (collection != nullptr) collection->reserve(paths.size());
  *leftOut = 0;
  *excludedCount = 0;
  CollectionWarnings warnings(reporter, everyWarning);
  std::string error;
  bool described;
  {
    std::unique_ptr<InterruptionScope> signals;
    if (store != nullptr) signals = std::make_unique<InterruptionScope>();
    described = describeCollection(
        paths, options, reporter, stores,
        [&](std::size_t i, const PackedImage& image) {
          warnings.add(paths[i], image);
          if (!image.decoded) ++*leftOut;
          if (backgrounds != nullptr && image.background.found())
            backgrounds->emplace_back(i, image.background);
          const bool excluded =
              image.decoded &&
              exclusion.excludes(image.bins.data(), image.values.data(), image.bins.size());
          if (excluded) ++*excludedCount;
          if (collection != nullptr)
            collection->add(image.bins.data(), image.values.data(), image.bins.size(),
                            image.decoded && !excluded);
        },
        stored, &error);
  }
  warnings.finish();
  if (!described) {
    reporter.error(error);
    return 1;
  }
  if (stopAsked()) {
    // What was finished is in the store; the rest is the next run's.
    reporter.note(std::string("stopped by ") + signalName(interruption()) + "; " +
                  plural(stored->written, "new entry", "new entries") + " saved in store " +
                  Hueloom::quoted(store->path()));
    return interruptedStatus(interruption());
  }
  if (collection != nullptr) collection->shrinkToFit();
  return std::nullopt;
}

// Removes the store's entries of files gone, and says how many; false,
// said, when it cannot.
bool pruneStore(DescriptorStore& store, Reporter& reporter) {
  std::string error;
  std::size_t removed = 0;
  if (!store.prune(&removed, &error)) {
    reporter.error(error);
    return false;
  }
  reporter.note("pruned " + std::to_string(removed) + (removed == 1 ? " entry" : " entries") +
                " of files gone from store " + Hueloom::quoted(store.path()));
  return true;
}

// --shard K/N: of *paths, only those at positions K, K + N, K + 2N, ...
// (from 1), in their order; a warning when none is left of a collection.
void keepShard(const RankCommand& command, Reporter& reporter, std::vector<std::string>* paths) {
  if (command.shards == 0) return;
  const bool hadImages = !paths->empty();
  std::size_t kept = 0;
  for (std::size_t i = command.shard - 1; i < paths->size(); i += command.shards, ++kept)
    if (kept != i) (*paths)[kept] = std::move((*paths)[i]);  // a string moved onto itself is lost
  paths->resize(kept);
  if (hadImages && kept == 0)
    reporter.warning("--shard " + std::to_string(command.shard) + "/" +
                     std::to_string(command.shards) + ": the collection has fewer than " +
                     std::to_string(command.shard) + " images, so this shard holds none");
}

// The stores of -s given several times, each opened only to be read, and
// their entries' paths as the collection (DescriptorStore::unionPaths);
// 1, naming the store, when one cannot be opened or read, before anything
// is decoded.
std::optional<int> openShardStores(const RankCommand& command, bool indexAhead, Reporter& reporter,
                                   std::vector<std::unique_ptr<DescriptorStore>>* stores,
                                   std::vector<std::string>* paths) {
  std::vector<DescriptorStore*> opened;
  for (const std::string& file : command.shardStores) {
    std::string error;
    stores->emplace_back();
    if (!DescriptorStore::openShard(file, &stores->back(), &error)) {
      reporter.error(error);
      return 1;
    }
    opened.push_back(stores->back().get());
  }
  std::size_t gone = 0;
  std::string error;
  if (!DescriptorStore::unionPaths(opened, paths, &gone, &error)) {
    reporter.error(error);
    return 1;
  }
  // One store is a share of the stores of an MPI job (rank/shards/).
  const bool one = stores->size() == 1;
  const std::string name = one ? "store " + Hueloom::quoted(stores->front()->path())
                               : "the " + std::to_string(stores->size()) + " stores";
  if (gone != 0)
    reporter.warning(std::to_string(gone) +
                     (gone == 1 ? " image of " + name + " no longer exists; it is"
                                : " images of " + name + " no longer exist; they are") +
                     " left out of the ranking");
  if (paths->empty())
    reporter.warning(name + (one ? " holds" : " hold") + " no image" +
                     (indexAhead ? "" : "; no query has results"));
  return std::nullopt;
}

}  // namespace

// The collection: its paths (the lists and folders, or the store's
// entries) and, unless indexing ahead (collection null), every image's
// descriptor packed into *collection and the backgrounds left out into
// *backgrounds, through the store when there is one,
// which is then pruned with --prune (*incomplete when it cannot be);
// *counts says where they came from. Ends the run when a source or the
// store cannot be read, and always when indexing ahead, with its summary.
std::optional<int> gatherCollection(const RankCommand& command, bool indexAhead, Helpers& helpers,
                                    Reporter& reporter, std::vector<std::string>* paths,
                                    Collection* collection, ImageBackgrounds* backgrounds,
                                    CollectionCounts* counts, bool* incomplete) {
  const bool fromStore = storeIsTheCollection(command);
  if (!fromStore && command.shardStores.empty()) {
    if (std::optional<int> ended = readCollection(command, indexAhead, reporter, paths))
      return ended;
  }
  // The store is opened once the list is known to be there, so that a
  // mistyped list leaves no new store behind, and closed before the
  // search: it holds the collection only.
  std::unique_ptr<DescriptorStore> store;
  std::vector<std::unique_ptr<DescriptorStore>> shardStores;
  if (std::optional<int> ended = openStore(command.storeFile, reporter, &store)) return ended;
  if (fromStore) {
    if (std::optional<int> ended =
            readStoreCollection(command, indexAhead, *store, reporter, paths))
      return ended;
  }
  if (!command.shardStores.empty()) {
    if (std::optional<int> ended =
            openShardStores(command, indexAhead, reporter, &shardStores, paths))
      return ended;
  }
  keepShard(command, reporter, paths);
  std::vector<DescriptorStore*> stores;
  if (store) stores.push_back(store.get());
  for (const auto& shard : shardStores) stores.push_back(shard.get());
  StoreReport stored;
  // --quiet counts every warning.
  const bool everyWarning = command.verbose || command.quiet;
  if (std::optional<int> ended = describeList(
          *paths, helpers, seenKind(command), command.exclusions, everyWarning, stores, reporter,
          collection, backgrounds, &stored, &counts->leftOut, &counts->excluded))
    return ended;
  if (command.prune && !pruneStore(*store, reporter)) *incomplete = true;
  store.reset();
  shardStores.clear();
  counts->images = paths->size();
  counts->fromStore = stored.reused;
  counts->decoded = stored.decoded;
  counts->withStore = !command.storeFile.empty();
  counts->excluding = !command.exclusions.empty();
  counts->saved = stored.written;
  counts->store = command.storeFile;
  // Indexing ahead exists to fill the store: an entry it could not save
  // (the warning has said so) fails it. A query run is served all the same.
  if (indexAhead) {
    reporter.note(summaryLine(*counts));
    return stored.unsaved != 0 || *incomplete ? 1 : 0;
  }
  HUELOOM_CHECK(collection->size() == paths->size());
  return std::nullopt;
}

// The query images' descriptors into their queries (the first
// images.size() of *queries, in order), each distinct path described once;
// "-" through input, which holds it for the rest of the run. An image
// that cannot be decoded keeps no descriptor and gets a note saying why,
// one without a visible pixel keeps none either; each such image is
// warned about once, named as the user did, as a query image that has no
// results or, for palettes, an image that has no palette, with the cause
// its first bytes give when the decoder gave none. Returns whether every
// query image gave a descriptor.
bool describeQueryImages(const std::vector<std::string>& images, Helpers& helpers,
                         DescriptorKind kind, Reporter& reporter, StandardInputImage* input,
                         std::vector<RankedQuery>* queries, bool forPalettes) {
  if (images.empty()) return true;
  std::vector<std::string> distinct;
  std::map<std::string, std::size_t> position;
  for (const std::string& image : images)
    if (position.emplace(image, distinct.size()).second) distinct.push_back(image);

  // "-" is standard input, read into memory; when it cannot be read or
  // held, the image is not decoded and the note says why.
  std::string inputError;
  const auto dash = position.find("-");
  const bool inputUnread = dash != position.end() && !input->read(&inputError);
  std::vector<std::string> paths;
  std::vector<std::size_t> which;  // distinct image of each path
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (dash != position.end() && i == dash->second) {
      if (inputUnread) continue;
      paths.push_back(input->path());
    } else {
      paths.push_back(distinct[i]);
    }
    which.push_back(i);
  }
  DecodeOptions options;
  options.workers = helpers.jobs;
  options.grant = &helpers.grant;
  options.kind = kind;
  std::vector<ImageDescriptor> described(distinct.size());
  std::vector<ImageDescriptor> decoded =
      describeImages(paths, options, reporter, [](std::size_t, const ImageDescriptor&) {});
  for (std::size_t k = 0; k < which.size(); ++k) described[which[k]] = std::move(decoded[k]);
  if (inputUnread) described[dash->second].note = "cannot read standard input: " + inputError;

  std::vector<std::string> decodedFrom(distinct.size());  // "" for none
  for (std::size_t k = 0; k < which.size(); ++k) decodedFrom[which[k]] = paths[k];
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const ImageDescriptor& image = described[i];
    const std::string named =
        std::string(forPalettes ? "image " : "query image ") + Hueloom::quoted(distinct[i]);
    const std::string lacking = forPalettes ? "; it has no palette" : "; it has no results";
    if (image.noVisiblePixel) {
      reporter.warning(named + " has no visible pixel (all are more than half transparent)" +
                       lacking);
    } else if (!image.decoded) {
      std::string line = "cannot decode " + named;
      const std::string cause =
          decodedFrom[i].empty() ? image.note : undecodedCause(decodedFrom[i], image.note);
      if (!cause.empty()) line += ": " + cause;
      reporter.warning(line + lacking);
    } else {
      const std::string warning = decodeWarning(distinct[i], image);
      if (!warning.empty()) reporter.warning(warning);
    }
  }
  HUELOOM_CHECK(queries->size() >= images.size());
  bool all = true;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ImageDescriptor& d = described[position[images[i]]];
    RankedQuery& q = (*queries)[i];
    HUELOOM_CHECK(q.kind == QueryKind::kImage && q.source == images[i]);
    q.descriptor = d.decoded ? d.values : std::vector<int>();
    q.note = d.decoded ? std::string() : d.note;
    q.noVisiblePixel = d.noVisiblePixel;
    q.background = d.background;
    if (q.descriptor.empty()) all = false;
  }
  return all;
}

// The search's threads: --jobs, but no more than the queries that have a
// descriptor and the searchable images give work to.
unsigned searchThreads(unsigned jobs, const std::vector<RankedQuery>& queries,
                       const Collection& collection) {
  const std::size_t ranked = static_cast<std::size_t>(std::count_if(
      queries.begin(), queries.end(), [](const RankedQuery& q) { return !q.descriptor.empty(); }));
  const std::size_t wanted = std::max<std::size_t>(1, ranked * collection.searchableCount());
  return static_cast<unsigned>(std::min<std::size_t>(jobs, wanted));
}

namespace {

// Every query that has a descriptor, ranked by searcher under the report's
// distance: its first `top` images (0: all of them).
void rank(const Searcher& searcher, std::size_t top, Results* report) {
  std::vector<Query> descriptors;
  std::vector<std::size_t> ranked;  // positions in report->queries
  for (std::size_t i = 0; i < report->queries.size(); ++i) {
    const RankedQuery& q = report->queries[i];
    if (q.descriptor.empty()) continue;
    descriptors.push_back(searchQuery(q));
    ranked.push_back(i);
  }
  SearchRequest request;
  request.ground = &GroundDistance::of(report->distance);
  request.count = top;
  std::vector<std::vector<Match>> matches = searcher.rank(descriptors, request);
  for (std::size_t r = 0; r < ranked.size(); ++r)
    report->queries[ranked[r]].matches = std::move(matches[r]);
}

}  // namespace

// Every match's flow, by the same solver on the same signatures as its
// distance, so the two agree bit for bit.
void explainReport(Results* report) {
  const GroundDistance& ground = GroundDistance::of(report->distance);
  for (RankedQuery& q : report->queries) {
    q.flows.clear();
    const Query query = searchQuery(q);
    for (const Match& m : q.matches) {
      MatchExplanation e = explainMatch(query, report->descriptor(m.image), ground);
      HUELOOM_CHECK(e.distance == m.distance || (std::isinf(e.distance) && std::isinf(m.distance)));
      q.flows.push_back(std::move(e.flows));
    }
  }
  report->explained = true;
}

namespace {

// The thumbnails of the decoded query images and of every match, each file
// once however often it is shown. A query image "-" is the copy of
// standard input, held at inputPath.
void addThumbnails(const std::string& inputPath, Helpers& helpers, Reporter& reporter,
                   Results* report) {
  std::vector<std::string> paths;
  std::map<std::string, int> index;
  const auto thumbnail = [&paths, &index](const std::string& path) {
    const auto [it, added] = index.emplace(path, static_cast<int>(paths.size()));
    if (added) paths.push_back(path);
    return it->second;
  };
  for (RankedQuery& q : report->queries) {
    if (q.kind == QueryKind::kImage && !q.descriptor.empty())
      q.thumbnail = thumbnail(q.source == "-" ? inputPath : q.source);
    q.thumbnails.clear();
    for (const Match& m : q.matches) q.thumbnails.push_back(thumbnail(report->paths[m.image]));
  }
  DecodeOptions options;
  options.workers = helpers.jobs;
  options.grant = &helpers.grant;
  options.progressLabel = "making thumbnails";
  // Made by the decoding workers, so that a damaged file costs its
  // thumbnail only.
  report->thumbnails = makeThumbnails(paths, kThumbnailSide, options, reporter);
  HUELOOM_CHECK(report->thumbnails.size() == paths.size());
}

// Where the page goes: relative links when it lands in the working
// directory, as the file output replaces or, without one, standard output.
void placePage(const OutputFile* output, Results* report) {
  std::error_code failed;
  const std::string directory = std::filesystem::current_path(failed).string();
  if (failed || directory.empty() || directory[0] != '/') {
    // The working directory is gone: relative paths named nothing anyway.
    report->workingDirectory = "/";
    report->pageInWorkingDirectory = false;
    return;
  }
  report->workingDirectory = directory;
  report->pageInWorkingDirectory = output != nullptr ? output->inDirectory(directory)
                                                     : outputInDirectory(STDOUT_FILENO, directory);
}

}  // namespace

// The report in the chosen format, on out, which is standard output; 1
// when out does not take all of it.
std::optional<int> writeReport(const Results& report, const std::string& format, std::ostream& out,
                               Reporter& reporter) {
  errno = 0;
  const bool written = findWriter(format)(out, report);
  out.flush();
  if (!written || !out) {
    const int cause = errno;
    std::string message = "cannot write the results to standard output";
    if (cause != 0) message += std::string(": ") + std::strerror(cause);
    reporter.error(message);
    return 1;
  }
  return std::nullopt;
}

// The report in the chosen format into the file of -o, which then takes
// the place of what was there; 1, the file as it was, when any of it
// fails.
std::optional<int> writeReportFile(const Results& report, const RankCommand& command,
                                   OutputFile* output, Reporter& reporter) {
  findWriter(command.format)(output->stream(), report);
  std::string error;
  if (!output->commit(&error)) {
    reporter.error("cannot write the results to " + Hueloom::quoted(command.outputFile) + ": " +
                   error);
    return 1;
  }
  return std::nullopt;
}

namespace {

// --palette-of: the palette of each image, in the order given, on out or
// into the file of -o; 1 when an image cannot be decoded (the others are
// answered) or the palettes cannot be written.
int runPaletteOf(const RankCommand& command, const Terminals& terminals, Helpers& helpers,
                 std::ostream& out, Reporter& reporter) {
  for (const std::string& image : command.images)
    if (image == "-" && terminals.input)
      return usageError(reporter,
                        "image -: standard input is a terminal; "
                        "pipe an image into it");
  OutputFile output;  // -o; until it is committed, FILE stays as it was
  if (std::optional<int> ended = openOutput(command.outputFile, reporter, &output)) return *ended;
  std::vector<RankedQuery> images;
  for (const std::string& image : command.images) {
    RankedQuery q;
    q.kind = QueryKind::kImage;
    q.source = image;
    images.push_back(std::move(q));
  }
  StandardInputImage input;
  const bool allRead = describeQueryImages(command.images, helpers, seenKind(command), reporter,
                                           &input, &images, true);
  std::vector<ImagePaletteReport> palettes;
  for (const RankedQuery& image : images) {
    if (image.descriptor.empty()) continue;
    ImagePaletteReport entry{image.source, imagePalette(image.descriptor), image.background};
    if (entry.colours.empty()) {
      reporter.warning("image " + Hueloom::quoted(image.source) +
                       ": no colour covers 1% of it; it has no palette");
      continue;
    }
    palettes.push_back(std::move(entry));
  }
  const auto write = [&command, &palettes](std::ostream& to) {
    return command.format == "json" ? writePalettesJson(to, palettes)
                                    : writePalettesText(to, palettes);
  };
  if (!command.outputFile.empty()) {
    write(output.stream());
    std::string error;
    if (!output.commit(&error)) {
      reporter.error("cannot write the palettes to " + Hueloom::quoted(command.outputFile) + ": " +
                     error);
      return 1;
    }
    return allRead ? 0 : 1;
  }
  errno = 0;
  const bool written = write(out);
  out.flush();
  if (!written || !out) {
    const int cause = errno;
    std::string message = "cannot write the palettes to standard output";
    if (cause != 0) message += std::string(": ") + std::strerror(cause);
    reporter.error(message);
    return 1;
  }
  return allRead ? 0 : 1;
}

// The first query as the page's palette: a palette's colours, or a query
// image's palette; "" without a query.
std::string pagePalette(const std::vector<RankedQuery>& queries) {
  for (const RankedQuery& q : queries) {
    if (q.kind == QueryKind::kPalette) {
      std::string text;
      for (const PaletteItem& item : q.palette)
        text += (text.empty() ? "" : ";") + hexColour(item.rgb).substr(1) + ":" +
                std::to_string(item.percent);
      return text;
    }
    if (!q.descriptor.empty()) return paletteText(imagePalette(q.descriptor));
  }
  return "";
}

}  // namespace

std::optional<int> readServeSettings(const RankCommand& command, const Helpers& helpers,
                                     const std::vector<RankedQuery>& queries,
                                     ServeSettings* settings, Reporter& reporter) {
  std::string error;
  if (!parseServeAddress(command.serveAddress, &settings->address, &error))
    return usageError(reporter,
                      "--serve " + Hueloom::quoted(command.serveAddress) + ": " + error +
                          " (query images go before --serve, or write --serve=ADDR:PORT)");
  settings->allowedHosts = command.allowedHosts;
  settings->api.defaultCount = command.top;
  settings->api.distance = command.distance;
  for (const Exclusion& x : command.exclusions)
    settings->api.exclusions.push_back(hexColour(x.rgb).substr(1) + ":" +
                                       std::to_string(x.percent));
  settings->api.palette = pagePalette(queries);
  settings->api.store = command.storeFile;
  settings->api.sources = command.lists;
  settings->api.keepBackgrounds = command.keepBackgrounds;
  settings->searchThreads = helpers.jobs;
  settings->limits.threads = std::max(4u, std::min(helpers.jobs, 16u));
  settings->helper.workers = helpers.jobs;
  settings->helper.uploadKind = seenKind(command);
  settings->helper.reporter = &reporter;
  return std::nullopt;
}

namespace {

// --serve: the collection gathered as a run gathers it (without the
// exclusions, which the page asks per search), then served until SIGINT
// or SIGTERM (serve/serve.h); the folders of -l are watched, and gathered
// again in the decoding helper when they change.
int serveRun(const RankCommand& command, Helpers& helpers, const std::vector<RankedQuery>& queries,
             std::ostream& out, Reporter& reporter) {
  ServeSettings settings;
  if (std::optional<int> ended = readServeSettings(command, helpers, queries, &settings, reporter))
    return *ended;
  RankCommand gatherCommand = command;
  gatherCommand.exclusions.clear();
  Gathered gathered;
  CollectionCounts counts;
  bool incomplete = false;
  if (std::optional<int> ended =
          gatherCollection(gatherCommand, false, helpers, reporter, &gathered.paths,
                           &gathered.collection, &gathered.backgrounds, &counts, &incomplete))
    return *ended;
  if (command.verbose) reporter.note(summaryLine(counts));
  for (const std::string& source : command.lists) {
    struct stat info;
    if (source != "-" && stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      settings.watched.push_back(source);
  }
  // The store, which the helper writes, may lie in a watched folder.
  if (!command.storeFile.empty())
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      settings.unwatched.push_back(command.storeFile + suffix);
  settings.helper.storePath = command.storeFile;
  const unsigned jobs = helpers.jobs;
  // Runs in the helper, which may decode: a process without threads.
  settings.helper.gather = [gatherCommand, jobs, &reporter](Gathered* regathered,
                                                            std::string* why) {
    Helpers again;
    again.jobs = jobs;
    CollectionCounts recounted;
    bool partial = false;
    if (gatherCollection(gatherCommand, false, again, reporter, &regathered->paths,
                         &regathered->collection, &regathered->backgrounds, &recounted, &partial)) {
      *why = "the collection cannot be read (see the error above)";
      return false;
    }
    return true;
  };
  return serveCollection(settings, std::move(gathered), out, reporter);
}

// The text of a results file for --merge into *text; false, with *error
// the message naming it, when it cannot be read.
bool readResultsText(const std::string& path, std::string* text, std::string* error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size >= 0 && in) {
      text->resize(static_cast<std::size_t>(size));
      in.read(text->data(), size);
      // A file that grew meanwhile: the rest too.
      if (in.gcount() == size) {
        std::ostringstream rest;
        rest << in.rdbuf();
        *text += rest.str();
        in.clear();
      }
      if (!in.bad()) return true;
    }
  }
  const int cause = errno;
  *error = "cannot read results file " + Hueloom::quoted(path) + ": " +
           (cause != 0 ? std::strerror(cause) : "read error");
  return false;
}

// What the merged report needs for the contact sheet: each palette
// query's palette read again from its text, and the query images
// described by kind.
void describeMergedQueries(Helpers& helpers, DescriptorKind kind, Reporter& reporter,
                           StandardInputImage* input, Results* report) {
  std::vector<RankedQuery> images;
  std::vector<std::string> paths;
  for (RankedQuery& q : report->queries) {
    if (q.kind == QueryKind::kImage) {
      paths.push_back(q.source);
      continue;
    }
    Palette palette;
    std::string ignored;
    if (parsePalette(q.source, &palette, &ignored)) {
      q.palette = palette.items;
      q.descriptor = describePalette(q.palette);
    }
  }
  // The query images come first in every run's numbering.
  std::vector<RankedQuery> queries(report->queries.begin(),
                                   report->queries.begin() + static_cast<long>(paths.size()));
  describeQueryImages(paths, helpers, kind, reporter, input, &queries);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    RankedQuery& q = report->queries[i];
    q.descriptor = queries[i].descriptor;
    q.note = queries[i].note;
    q.noVisiblePixel = queries[i].noVisiblePixel;
    q.background = queries[i].background;
  }
}

// --merge: the results files read, merged (results_merge.h) and written in
// the format asked for, by default the files' own; 1 when a file cannot be
// read or merged, naming it, before anything is written.
int runMerge(const RankCommand& command, Helpers& helpers, std::ostream& out, Reporter& reporter) {
  OutputFile output;
  if (std::optional<int> ended = openOutput(command.outputFile, reporter, &output)) return *ended;
  // The files are read and parsed on --jobs threads, each a file at a
  // time (the merge of 64 shards' 100 results for 1,000 queries reads 340
  // MB); the first file in argument order that fails is the one named.
  std::vector<ResultsFile> files(command.mergeFiles.size());
  std::vector<std::string> errors(files.size());  // "" for a file read
  std::atomic<std::size_t> next{0};
  const auto readFiles = [&] {
    for (std::size_t f; (f = next++) < files.size();) {
      std::string text;
      if (readResultsText(command.mergeFiles[f], &text, &errors[f]) &&
          !readResultsFile(std::move(text), &files[f], &errors[f]))
        errors[f] = "results file " + Hueloom::quoted(command.mergeFiles[f]) + ": " + errors[f];
    }
  };
  std::vector<std::thread> readers;
  for (unsigned t = 1; t < std::min<std::size_t>(helpers.jobs, files.size()); ++t)
    readers.emplace_back(readFiles);
  readFiles();
  for (std::thread& reader : readers) reader.join();
  for (const std::string& error : errors)
    if (!error.empty()) {
      reporter.error(error);
      return 1;
    }
  Results report;
  Collection images;
  std::string error;
  const std::size_t top = !command.topGiven  ? 0
                          : command.top == 0 ? std::numeric_limits<std::size_t>::max()
                                             : command.top;
  if (!mergeResultsFiles(files, command.mergeFiles, top, &report, &images, &error)) {
    reporter.error(error);
    return 1;
  }
  // The files do not say it; the contact sheet names it, as -d says.
  report.distance = command.distance;
  const std::string format = command.formatGiven ? command.format : files.front().format;
  if (files.front().format == "tsv" && format != "tsv") {
    reporter.error("-f " + format +
                   ": TSV results hold only query numbers, distances and paths; merge the "
                   "shards' JSON Lines (-f json) to write " +
                   format);
    return 1;
  }
  // Copies of one picture across the shards, as one run finds them.
  report.allCopies = command.allCopies;
  if (format != "tsv" && report.collection != nullptr) markCopies(&report);
  if (format == "html") {
    StandardInputImage input;
    describeMergedQueries(helpers, seenKind(command), reporter, &input, &report);
    addThumbnails(input.path(), helpers, reporter, &report);
    placePage(command.outputFile.empty() ? nullptr : &output, &report);
  }
  RankCommand written = command;
  written.format = format;
  const std::optional<int> ended = command.outputFile.empty()
                                       ? writeReport(report, format, out, reporter)
                                       : writeReportFile(report, written, &output, reporter);
  return ended ? *ended : 0;
}

// The steps of a run, in order (see the header).
int runSteps(const RankCommand& command, const Terminals& terminals, std::ostream& out,
             Reporter& reporter) {
  Helpers helpers;
  helpers.jobs = command.jobs != 0 ? command.jobs : availableCpus();
  if (command.paletteOf) return runPaletteOf(command, terminals, helpers, out, reporter);
  if (std::optional<int> ended = checkTerminals(command, terminals, reporter)) return *ended;
  if (!command.mergeFiles.empty()) return runMerge(command, helpers, out, reporter);
  Results report;
  if (std::optional<int> ended = readQueries(command, reporter, &report.queries)) return *ended;
  OutputFile output;  // -o; until it is committed, FILE stays as it was
  if (std::optional<int> ended = openOutput(command.outputFile, reporter, &output)) return *ended;
  // No query: only --store is left, and the run brings the store up to
  // date (or serves).
  const bool indexAhead = report.queries.empty() && !command.serve;
  // A fault the run outlives (a query image not decoded, a store not
  // pruned): the rest is answered all the same, and the run ends with 1.
  bool incomplete = false;
  // The query images first: one that cannot be read is known at once, and
  // when no query is left to answer, the collection is never touched.
  StandardInputImage input;  // a query image "-", kept for the thumbnails
  if (!describeQueryImages(command.images, helpers, seenKind(command), reporter, &input,
                           &report.queries)) {
    incomplete = true;
    if (std::none_of(report.queries.begin(), report.queries.end(),
                     [](const RankedQuery& q) { return !q.descriptor.empty(); }))
      return 1;
  }
  if (command.serve) return serveRun(command, helpers, report.queries, out, reporter);
  Collection collection;
  CollectionCounts counts;
  if (std::optional<int> ended = gatherCollection(
          command, indexAhead, helpers, reporter, &report.paths, indexAhead ? nullptr : &collection,
          indexAhead ? nullptr : &report.backgrounds, &counts, &incomplete))
    return *ended;
  const unsigned threads = searchThreads(helpers.jobs, report.queries, collection);
  Searcher searcher(std::move(collection), threads, &helpers.grant, &reporter);
  report.collection = &searcher.collection();
  report.distance = command.distance;
  report.excluding = !command.exclusions.empty();
  report.excluded = counts.excluded;
  rank(searcher, command.top, &report);
  // The search's threads are joined: the workers may start.
  searcher.stop();
  report.allCopies = command.allCopies;
  if (command.format != "tsv") markCopies(&report);
  if (command.explain) explainReport(&report);
  if (command.format == "html") {
    addThumbnails(input.path(), helpers, reporter, &report);
    placePage(command.outputFile.empty() ? nullptr : &output, &report);
  }
  const std::optional<int> ended = command.outputFile.empty()
                                       ? writeReport(report, command.format, out, reporter)
                                       : writeReportFile(report, command, &output, reporter);
  if (ended) return *ended;
  if (command.summary) reporter.note(summaryLine(counts));
  return incomplete ? 1 : 0;
}

}  // namespace

int runRank(const RankCommand& command, const Terminals& terminals, std::ostream& out,
            Reporter& reporter) {
  if (!command.quiet) return runSteps(command, terminals, out, reporter);
  WarningCounter counter(reporter);
  const int status = runSteps(command, terminals, out, counter);
  const std::string line = quietLine(counter.warnings());
  if (!line.empty()) reporter.note(line);
  return status;
}

}  // namespace Hueloom
