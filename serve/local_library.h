// The Library of one process: a Searcher over a packed collection, the
// paths of its images and the backgrounds left out of them, all held,
// never copied per answer.
//
// Exclusions are a mask per search (SearchRequest::leftOut), the latest
// few kept (rank/palettes/exclusion_masks.h).
#ifndef HUELOOM_SERVE_LOCAL_LIBRARY_H_
#define HUELOOM_SERVE_LOCAL_LIBRARY_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rank/palettes/exclusion_masks.h"
#include "rank/search/searcher.h"
#include "serve/library.h"

namespace Hueloom {

class LocalLibrary : public Library {
 public:
  // backgrounds: what was left out of the images, by id (as a run's
  // gather step gives them).
  // REQUIRES: searcher's collection has paths.size() images; backgrounds'
  // ids below paths.size(), ascending.
  LocalLibrary(std::unique_ptr<Searcher> searcher, std::vector<std::string> paths,
               ImageBackgrounds backgrounds);

  std::size_t size() const override { return paths_.size(); }
  const std::string& path(std::uint32_t id) const override;
  bool searchable(std::uint32_t id) const override;
  std::size_t searchableCount() const override { return searchable_; }
  std::vector<int> descriptor(std::uint32_t id) const override;
  Background background(std::uint32_t id) const override;
  LibraryAnswer search(const LibraryQuery& query) const override;

  const Searcher& searcher() const { return *searcher_; }

 private:
  const std::unique_ptr<Searcher> searcher_;
  const std::vector<std::string> paths_;
  const ImageBackgrounds backgrounds_;
  const std::size_t searchable_;
  const ExclusionMasks masks_;
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_LOCAL_LIBRARY_H_
