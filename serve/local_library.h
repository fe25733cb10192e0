// The Library of one process: a Searcher over a packed collection and the
// paths of its images, both held, never copied per answer.
//
// Exclusions are a mask per search (SearchRequest::leftOut): finding which
// images hold too much of a colour reads the whole collection, so the
// masks of the latest few exclusion lists asked are kept (kKeptMasks), and
// a page whose exclusions stay put while its colours move pays for its
// mask once.
#ifndef HUELOOM_SERVE_LOCAL_LIBRARY_H_
#define HUELOOM_SERVE_LOCAL_LIBRARY_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rank/search/searcher.h"
#include "serve/library.h"

namespace Hueloom {

constexpr std::size_t kKeptMasks = 8;

class LocalLibrary : public Library {
 public:
  // REQUIRES: searcher's collection has paths.size() images.
  LocalLibrary(std::unique_ptr<Searcher> searcher, std::vector<std::string> paths);

  std::size_t size() const override { return paths_.size(); }
  const std::string& path(std::uint32_t id) const override;
  bool searchable(std::uint32_t id) const override;
  std::size_t searchableCount() const override { return searchable_; }
  std::vector<int> descriptor(std::uint32_t id) const override;
  LibraryAnswer search(const LibraryQuery& query) const override;

  const Searcher& searcher() const { return *searcher_; }

 private:
  struct Mask {
    std::string key;                // the exclusions, as text
    std::vector<std::uint8_t> out;  // per id: left out
    std::size_t total = 0;          // searchable and not left out
  };
  std::shared_ptr<const Mask> maskOf(const std::vector<Exclusion>& exclusions) const;

  const std::unique_ptr<Searcher> searcher_;
  const std::vector<std::string> paths_;
  const std::size_t searchable_;
  mutable std::mutex masksLock_;
  mutable std::list<std::shared_ptr<const Mask>> masks_;  // newest first
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_LOCAL_LIBRARY_H_
