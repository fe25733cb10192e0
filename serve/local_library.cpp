/*
 * Answers searches and look-ups by image id from one Searcher, whose collection shares its
 * numbering with the path list and the backgrounds. The constructor checks that numbering once;
 * each look-up by id then checks its id before it reads. A search turns the query into a
 * SearchRequest, narrows it by an exclusion mask if the query has exclusions, and ranks only when
 * there are ranks left to answer.
 */
#include "serve/local_library.h"

#include "common/check.h"

namespace Hueloom {

// searcher_ is declared first in the class and so is initialised first; searchable_ and masks_
// read its collection, not the emptied parameter.
LocalLibrary::LocalLibrary(std::unique_ptr<Searcher> searcher, std::vector<std::string> paths,
                           ImageBackgrounds backgrounds)
    : searcher_(std::move(searcher)),
      paths_(std::move(paths)),
      backgrounds_(std::move(backgrounds)),
      searchable_(searcher_->collection().searchableCount()),
      masks_(searcher_->collection()) {
  HUELOOM_CHECK(searcher_->collection().size() == paths_.size());
  // Strictly ascending: an id listed twice fails too.
  for (std::size_t k = 0; k < backgrounds_.size(); ++k)
    HUELOOM_CHECK(backgrounds_[k].first < paths_.size() &&
                  (k == 0 || backgrounds_[k - 1].first < backgrounds_[k].first));
}

const std::string& LocalLibrary::path(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return paths_[id];
}

bool LocalLibrary::searchable(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return searcher_->collection().searchable(id);
}

std::vector<int> LocalLibrary::descriptor(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return searcher_->collection().descriptor(id);
}

Background LocalLibrary::background(std::uint32_t id) const {
  HUELOOM_CHECK(id < paths_.size());
  return backgroundAt(backgrounds_, id);
}

LibraryAnswer LocalLibrary::search(const LibraryQuery& query) const {
  HUELOOM_CHECK(query.count >= 1);
  SearchRequest request;
  request.ground = &GroundDistance::of(query.distance);
  request.offset = query.offset;
  request.count = query.count;
  LibraryAnswer answer;
  answer.total = searchable_;
  std::shared_ptr<const ExclusionMask> mask;
  if (!query.exclusions.empty()) {
    // mask must live until the ranking ends, because request.leftOut is only a raw pointer into
    // it.
    mask = masks_.of(query.exclusions);
    request.leftOut = &mask->out;
    answer.total = mask->total;
  }
  // Past the end there is nothing to rank for.
  if (query.offset >= answer.total) return answer;
  // With a total of 12, offset 10 leaves ranks 11 and 12 to answer; offset 12 has already
  // returned, with no matches but the total set.
  answer.matches = searcher_->rankOne(query.searched(), request);
  return answer;
}

}  // namespace Hueloom
