// The Library (serve/library.h) of a page served from an MPI job: every
// search is asked of a DistributedSearcher, on process 0, over every
// process's stores.
//
// Ids. Process 0 does not hold the images of the other processes, so ids
// are given as answers bring images back: the first time an answer holds
// a path, it gets the next id (0, 1, ...), with the descriptor the answer
// carried and the background left out of it, and keeps them for the
// library's life. So /api/images/ID, its thumbnail and its file, image=ID
// and explain work for every image a result has shown, and an id no
// answer has given is "no image" (404).
// The ids of one job depend on the order of the searches asked; a new job
// gives new ones (as a restart of hueloom-rank --serve over changed
// folders may). What is kept grows with the distinct images shown, at most
// the collection: the path, the packed non-zero bins (2 bytes each, at
// most 100) and the background (8 bytes) an image. The files are opened by process 0 alone (the file,
// the thumbnail), so the library's paths must be readable there: a shared
// file system, as the stores' recipes assume.
//
// Counts. imageCount() and searchableCount() are the sums of every
// process's, given once at the start; a search's total is the sum of the
// images every process ranked for it (its exclusions applied on each).
// A path that stores of two processes hold counts twice in these, and is
// one image in every answer.
#ifndef HUELOOM_RANK_SHARDS_CLUSTER_LIBRARY_H_
#define HUELOOM_RANK_SHARDS_CLUSTER_LIBRARY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rank/shards/distributed_searcher.h"
#include "serve/library.h"

namespace Hueloom {

class ClusterLibrary : public Library {
 public:
  // searcher outlives this; images and searchable are the job's counts.
  // REQUIRES: searcher.leader().
  ClusterLibrary(DistributedSearcher& searcher, std::size_t images, std::size_t searchable);

  std::size_t size() const override;
  std::size_t imageCount() const override { return images_; }
  const std::string& path(std::uint32_t id) const override;
  // An image with an id has been ranked: it is searchable.
  bool searchable(std::uint32_t id) const override;
  std::size_t searchableCount() const override { return searchable_; }
  std::vector<int> descriptor(std::uint32_t id) const override;
  Background background(std::uint32_t id) const override;
  LibraryAnswer search(const LibraryQuery& query) const override;

 private:
  struct Known {
    std::string path;
    std::vector<std::uint16_t> items;  // as Collection packs them
    Background background;             // left out of it
  };

  DistributedSearcher& searcher_;
  const std::size_t images_, searchable_;
  mutable std::mutex lock_;
  mutable std::deque<Known> known_;  // by id; a deque keeps paths in place
  mutable std::unordered_map<std::string, std::uint32_t> ids_;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SHARDS_CLUSTER_LIBRARY_H_
