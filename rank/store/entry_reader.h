// Reading the entries of a run's listed files: every usable file whose
// entry has its size and time is served from the store, its descriptor
// kept packed until it is handed on in list order.
//
// Internal to rank/store.
#ifndef HUELOOM_RANK_STORE_ENTRY_READER_H_
#define HUELOOM_RANK_STORE_ENTRY_READER_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/descriptor_pool.h"
#include "rank/store/file_status.h"
#include "rank/store/store_format.h"

namespace Hueloom {

// The descriptors the store served, packed, until they are handed on in
// list order: a few dozen bytes an image.
struct Served {
  static constexpr std::uint32_t kNoNote = UINT32_MAX;
  struct Image {
    std::uint64_t at = 0;  // its first code in codes
    std::uint8_t count = 0;
    Decoded decoded = kNoPixels;
    std::uint32_t note = kNoNote;  // in notes
    Background background;
  };
  std::vector<Image> images;         // by list position; reused ones only
  std::vector<std::uint16_t> codes;  // bin << 7 | value, entry by entry
  std::vector<std::string> notes;    // the entries' notes that are not ""

  // The image at list position i into *image.
  // REQUIRES: i < images.size().
  void unpack(std::size_t i, PackedImage* image) const;
};

// The second step of describe: fills *served (an image for every listed
// file) and sets (*listed)[i].reused for every usable file whose entry has
// its size and time and serves the run's rule, wanted (entryServes); the
// keys of those are freed. A file already reused (served by another store
// read before, with *served of the list's size) is passed over: several
// stores serve one list, each file from the first that has its entry. The
// entries are read in
// key order by one scan that steps from entry to entry while the listed
// keys follow each other in the store and seeks past gaps, in one read
// transaction. False, with *error naming the store (name) and the fault,
// when an entry cannot be read or is not a descriptor.
bool readEntries(sqlite3* db, const std::string& name, Rule wanted, std::vector<Listed>* listed,
                 Served* served, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_ENTRY_READER_H_
