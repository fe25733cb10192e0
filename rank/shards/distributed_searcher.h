// One search over a collection spread across the processes of an MPI job:
// each process holds a Searcher (rank/search/searcher.h) over its share of
// the stores, and process 0 asks; every other process serves.
//
// A request is broadcast from process 0 (the queries' descriptors, the
// ground distance, the slice of ranks, the exclusions); each process
// leaves out the images of its own that the exclusions leave out
// (rank/palettes/exclusion_masks.h, the latest few masks kept), ranks the
// request on its own search threads, for the first offset + count ranks
// of its share, and sends those matches with their paths and descriptors
// to process 0, which merges them. Each process numbers its images in byte order of their
// paths, so that its ranking's ties (by image id, top_k.h) are ties by
// path; process 0 merges by distance, then path, and counts a path that
// two processes hold once. That is the order of the images of every store
// together (DescriptorStore::unionPaths), so the answer is exactly that of
// one Searcher over all the stores: each of the first n of the union is
// among the first n of its own share, and two processes that hold a path
// hold one descriptor of it (the entry that matches the file, or the
// file decoded).
//
// Bytes a request costs: the request to every process (kBins 4-byte values
// a query, 8 bytes an exclusion, 4 bytes a query and 8 a family of colours
// for a palette's families, and a header), and from each process the
// count of images it ranked (8 bytes), for each query, a header of 8 bytes
// and, for each match, 14 bytes (with the background left out), its path
// and 2 bytes a non-zero bin (at most 100): a few kilobytes a query for the
// first 10.
//
// Waiting: a process in serve() waits for the next request polling with
// short sleeps after a millisecond (at most 500 us each), not at 100% of a
// CPU as MPI's blocking calls would.
//
// Threads: rank and rankOne may be called from any thread of process 0,
// one search at a time (a mutex takes turns), which MPI allows when it was
// initialised with MPI_THREAD_SERIALIZED or more; serve runs on one thread
// of each other process. A process that fails ends the job (MPI's model):
// the stores are only read, so running the job again is the restart.
#ifndef HUELOOM_RANK_SHARDS_DISTRIBUTED_SEARCHER_H_
#define HUELOOM_RANK_SHARDS_DISTRIBUTED_SEARCHER_H_

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "decode/background.h"
#include "rank/palettes/exclusion.h"
#include "rank/palettes/exclusion_masks.h"
#include "rank/search/collection.h"
#include "rank/search/ranking.h"
#include "rank/search/searcher.h"

namespace Hueloom {

// What a distributed search answers: for every query, its matches, whose
// image ids index paths and images (the matched images only, each once).
struct DistributedAnswer {
  std::vector<std::vector<Match>> matches;
  std::vector<std::string> paths;
  Collection images;
  ImageBackgrounds backgrounds;  // what was left out of the images, by id
  // The images ranked, searchable and not left out, on every process
  // together: a path that two processes hold counts twice here (and is one
  // image in matches).
  std::size_t ranked = 0;
  std::size_t bytesGathered = 0;  // sent to process 0 by every process
  std::size_t bytesSent = 0;      // broadcast by process 0, to each process
};

class DistributedSearcher {
 public:
  // The searcher of this process of comm over local, whose image id i is
  // paths[i], with the background left out of it in backgrounds; local,
  // paths and backgrounds outlive it. Every process of comm makes one.
  // REQUIRES: paths.size() == local.collection().size(), paths in
  // strictly ascending byte order.
  DistributedSearcher(MPI_Comm comm, const Searcher& local, const std::vector<std::string>& paths,
                      const ImageBackgrounds& backgrounds);
  ~DistributedSearcher() = default;
  DistributedSearcher(const DistributedSearcher&) = delete;
  DistributedSearcher& operator=(const DistributedSearcher&) = delete;

  // Whether this is process 0, which asks.
  bool leader() const { return rank_ == 0; }

  // Process 0: for every query, the ranks of the ranking over every
  // process's images that request asks for, as Searcher::rank gives them
  // over all those images together, without the images that exclusions
  // leave out (as a SearchRequest::leftOut of them would). Every other
  // process must be in serve().
  // REQUIRES: leader(); not stopped; request as Searcher's, without
  // leftOut (ids are each process's own).
  DistributedAnswer rank(const std::vector<Query>& queries, const SearchRequest& request,
                         const std::vector<Exclusion>& exclusions = {});
  // The same for one query (answer.matches has one list).
  DistributedAnswer rankOne(const Query& query, const SearchRequest& request,
                            const std::vector<Exclusion>& exclusions = {});

  // Process 0: ends serve() on every other process. Idempotent.
  // REQUIRES: leader().
  void stop();

  // Every other process: answers process 0's requests until it stops.
  // REQUIRES: !leader().
  void serve();

 private:
  // One request on every process: its queries, request and exclusions
  // broadcast from process 0 (there, from the arguments), ranked here,
  // and gathered there into *answer (null elsewhere).
  void search(std::vector<Query>* queries, SearchRequest* request,
              std::vector<Exclusion>* exclusions, DistributedAnswer* answer);

  MPI_Comm comm_;
  int rank_ = 0;
  int size_ = 1;
  const Searcher& local_;
  const std::vector<std::string>& paths_;
  const ImageBackgrounds& backgrounds_;
  const ExclusionMasks masks_;
  std::mutex turn_;  // process 0: one request at a time
  bool stopped_ = false;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SHARDS_DISTRIBUTED_SEARCHER_H_
