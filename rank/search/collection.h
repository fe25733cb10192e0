// The image list as the search reads it (ranking.h): every image's
// non-zero bins, packed.
#ifndef HUELOOM_RANK_SEARCH_COLLECTION_H_
#define HUELOOM_RANK_SEARCH_COLLECTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Hueloom {

// The descriptors of an image list, packed for ranking: every image keeps
// its non-zero bins and their percentages as one 16-bit item each, the bin
// in the low 9 bits and the percentage (1 to 100) above them. Image id i is
// the i-th image added, the list position.
//
// The images are kept in groups by their number of bins, searchable images
// apart from the others, and within a group in blocks of sixteen, item by
// item: the first items of the block's sixteen images, then their second
// items, and so on. The search streams a group with loops of one length,
// which the processor predicts, in place of a loop whose length changes
// with every image (half the cost of the bound pass went to those
// mispredicted loop ends), and its vector sieve reads one item of sixteen
// images with one load; a ranking does not depend on the order the images
// are visited in.
//
// Filled once, then read: the const members may be called from any number
// of threads at once (the searches of a Searcher, searcher.h, share one).
class Collection {
 public:
  // The images of one number of bins, in the order they were added.
  struct Group {
    static constexpr std::size_t kBlock = 16;  // images a block
    std::size_t bins = 0;                      // of every image of the group
    std::vector<std::uint32_t> ids;
    std::vector<std::uint16_t> sums;  // weight sums, as weightSum
    // Item k of the image at place p is item(p, k); the places of the last
    // block beyond the group's images hold items of 0.
    std::vector<std::uint16_t> items;

    // The first item of the block of place p; item k of its image l is at
    // k * kBlock + l.
    const std::uint16_t* block(std::size_t place) const {
      return items.data() + place / kBlock * bins * kBlock;
    }
    std::uint16_t item(std::size_t place, std::size_t k) const {
      return block(place)[k * kBlock + place % kBlock];
    }
  };

  // Adds the next image. values: kBins percentages, each 0 to 100.
  // An image that is not searchable (one that could not be decoded) keeps
  // its id and takes part in no ranking.
  // REQUIRES: fewer than 2^32 - 1 images so far; values as said.
  void add(const std::vector<int>& values, bool searchable);
  // The same image given by its count non-zero bins, ascending, and their
  // values (as PackedImage holds them, decode/descriptor_pool.h).
  // REQUIRES: as above, bins ascending and below kBins, values 1 to 100.
  void add(const std::uint16_t* bins, const int* values, std::size_t count, bool searchable);

  std::size_t size() const { return searchable_.size(); }
  bool searchable(std::size_t id) const { return searchable_[id] != 0; }
  // The images that take part in a ranking.
  std::size_t searchableCount() const;

  // The items of image id, its non-zero bins ascending.
  std::size_t binCount(std::size_t id) const { return counts_[id]; }
  std::uint16_t item(std::size_t id, std::size_t k) const { return group(id).item(slots_[id], k); }
  static int binOf(std::uint16_t item) { return item & 511; }
  static int weightOf(std::uint16_t item) { return item >> 9; }
  // The sum of the image's percentages (0 when it weighs nothing).
  int weightSum(std::size_t id) const { return group(id).sums[slots_[id]]; }

  // The groups of the searchable images, by number of bins (0 to kBins);
  // some are empty.
  const std::vector<Group>& searchableGroups() const { return groups_[1]; }

  // The kBins values of image id, as they were added.
  std::vector<int> descriptor(std::size_t id) const;

  // Bytes held by the packed data (capacity, not size).
  std::size_t bytes() const;

  // Room for this many images' own fields (not their bins).
  void reserve(std::size_t images);

  // Frees spare capacity once every image is added.
  void shrinkToFit();

 private:
  const Group& group(std::size_t id) const { return groups_[searchable_[id]][counts_[id]]; }

  std::vector<Group> groups_[2];       // [searchable], each by number of bins
  std::vector<std::uint16_t> counts_;  // per id: its number of bins
  std::vector<std::uint32_t> slots_;   // per id: its place in its group
  std::vector<std::uint8_t> searchable_;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_SEARCH_COLLECTION_H_
