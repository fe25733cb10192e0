// What the server searches: the images of a collection by id, and the
// exact ranking of any query over them. The server uses the search only
// through this one small interface, so that another searcher (a cluster's
// shards, a library that grows while served) can stand in for the local
// one (local_library.h).
#ifndef HUELOOM_SERVE_LIBRARY_H_
#define HUELOOM_SERVE_LIBRARY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/background.h"
#include "rank/palettes/exclusion.h"
#include "rank/search/ground_distance.h"
#include "rank/search/top_k.h"

namespace Hueloom {

// One search: a query's descriptor, and which of its ranks.
struct LibraryQuery {
  std::vector<int> values;  // kBins values, as Query (ground_distance.h)
  bool palette = false;
  std::vector<QueryFamily> families;  // a palette's "any blue", as Query's
  Distance distance = Distance::kPerceptual;
  std::vector<Exclusion> exclusions;  // images that hold too much are left out
  std::size_t offset = 0;             // ranks skipped
  std::size_t count = 10;             // ranks answered at most (>= 1)

  // The query the searcher ranks by.
  Query searched() const { return Query{values, palette, families}; }
};

struct LibraryAnswer {
  std::vector<Match> matches;  // ranks offset + 1 ... in order
  std::size_t total = 0;       // the images ranked (searchable, not left out)
};

// Thread-safe: every member may be called from any number of threads at
// once. Ids are 0 to size() - 1 and keep their images for the object's
// life. A library may give ids as its answers bring images back (a
// cluster's, whose images are on other processes): size() then grows, and
// an image has an id once an answer has held it.
class Library {
 public:
  virtual ~Library() = default;
  // The images that have ids.
  virtual std::size_t size() const = 0;
  // The images of the collection, ids or not.
  virtual std::size_t imageCount() const { return size(); }
  // The file of an image, as the collection lists it.
  virtual const std::string& path(std::uint32_t id) const = 0;
  // Whether the image takes part in rankings (it decoded, with a visible
  // pixel).
  virtual bool searchable(std::uint32_t id) const = 0;
  // How many of the collection's are (ids or not).
  virtual std::size_t searchableCount() const = 0;
  // Its kBins values.
  virtual std::vector<int> descriptor(std::uint32_t id) const = 0;
  // The solid background left out of its descriptor (decode/background.h),
  // or Background() when nothing was.
  virtual Background background(std::uint32_t id) const = 0;
  // The ranks the query asks for, exactly those of the full ranking
  // (Searcher, rank/search/searcher.h).
  virtual LibraryAnswer search(const LibraryQuery& query) const = 0;
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_LIBRARY_H_
