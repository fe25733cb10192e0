// The images of a packed collection that a list of exclusions leaves out,
// as a mask a search takes (SearchRequest::leftOut, searcher.h).
//
// Finding them reads the whole collection, so the masks of the latest few
// exclusion lists asked are kept (kKeptMasks): a page whose exclusions
// stay put while its colours move pays for its mask once. The server's
// library and each process of a distributed search keep one of these.
#ifndef HUELOOM_RANK_PALETTES_EXCLUSION_MASKS_H_
#define HUELOOM_RANK_PALETTES_EXCLUSION_MASKS_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rank/palettes/exclusion.h"
#include "rank/search/collection.h"

namespace Hueloom {

constexpr std::size_t kKeptMasks = 8;

struct ExclusionMask {
  std::string key;                // the exclusions, as text
  std::vector<std::uint8_t> out;  // per id: left out
  std::size_t total = 0;          // searchable and not left out
};

// Thread-safe: of() may be called from any number of threads at once.
class ExclusionMasks {
 public:
  // collection outlives this.
  explicit ExclusionMasks(const Collection& collection) : collection_(collection) {}

  // The mask of exclusions over the collection (out has one entry per
  // image); a mask kept stays valid for as long as it is held.
  std::shared_ptr<const ExclusionMask> of(const std::vector<Exclusion>& exclusions) const;

 private:
  const Collection& collection_;
  mutable std::mutex lock_;
  mutable std::list<std::shared_ptr<const ExclusionMask>> masks_;  // newest first
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_PALETTES_EXCLUSION_MASKS_H_
