// Writing the entries of a run's decoded files: each file that may have an
// entry (see descriptor_store.h) gets one, written in batches while the
// decoding goes on, each batch one transaction, the last when it ends.
//
// Internal to rank/store.
#ifndef HUELOOM_RANK_STORE_ENTRY_WRITER_H_
#define HUELOOM_RANK_STORE_ENTRY_WRITER_H_

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/descriptor_pool.h"
#include "rank/store/descriptor_store.h"
#include "rank/store/file_status.h"
#include "rank/store/store_format.h"

namespace Hueloom {

// One entry to be written: of the listed file at position listed, its
// encoded bins at [at, at + bytes) of NewEntries::bins.
struct Entry {
  std::size_t listed = 0;
  std::size_t at = 0;
  std::uint16_t bytes = 0;
  Decoded decoded = kNoPixels;
  std::string note;
  Background background;
};

// The entries to be written, their bins one after the other: what a run
// that decodes a million files keeps of them is a few dozen bytes each.
struct NewEntries {
  std::vector<Entry> entries;
  std::string bins;
};

class EntryWriter {
 public:
  // The writer of the entries of a run over listed, into the store named
  // name whose connection is db, as batch says, each marked as made under
  // rule; nowNs is the clock when the run began, which decides whether a
  // file has settled.
  EntryWriter(sqlite3* db, const std::string& name, bool readOnly, const StoreBatch& batch,
              Rule rule, const std::vector<Listed>& listed, std::int64_t nowNs);

  // Takes the entry of the file just decoded at list position i, as image,
  // unless none may be written (see descriptor_store.h): the file was not
  // usable, its result is not its bytes' alone, it has not settled, or it
  // changed while it was decoded. Then writes a batch when one is due; a
  // batch that cannot be written now (another run is writing) joins the
  // next.
  // REQUIRES: i < listed.size(); path is listed[i]'s.
  void add(const std::string& path, std::size_t i, const PackedImage& image);

  // Writes what is left, waiting for other runs up to kBusyTimeoutMs.
  // False, with *error the whole warning ("cannot save N new descriptors
  // in store "PATH": REASON"), when it cannot be written.
  bool finish(std::string* error);

  std::size_t written() const { return written_; }
  std::size_t batches() const { return batches_; }
  std::size_t unsaved() const { return pending_.entries.size(); }

 private:
  using Clock = std::chrono::steady_clock;

  void maybeWrite();

  sqlite3* db_;
  std::string name_;
  bool readOnly_;
  StoreBatch batch_;
  Rule rule_;
  const std::vector<Listed>& listed_;
  std::int64_t nowNs_;
  std::size_t dueAt_;       // entries pending that make a batch due
  Clock::time_point last_;  // of the last batch written or tried
  NewEntries pending_;
  std::size_t written_ = 0;
  std::size_t batches_ = 0;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_ENTRY_WRITER_H_
