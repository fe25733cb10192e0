#include "rank/store/entry_writer.h"

#include <algorithm>
#include <utility>

#include "common/check.h"
#include "common/text.h"
#include "rank/store/sqlite_statement.h"

namespace Hueloom {

namespace {

// What describeImages gives for a file's bytes alone, the same on the next
// run (see descriptor_store.h).
bool dependsOnBytesAlone(const PackedImage& image) {
  return image.decoded || image.noVisiblePixel || image.note.empty();
}

// Adds the entry of the file just decoded at list position i to *added,
// unless none may be written (see EntryWriter::add).
void addEntry(const std::string& path, std::size_t i, const Listed& file, const PackedImage& image,
              std::int64_t nowNs, NewEntries* added) {
  FileStatus after;
  if (!file.usable || !dependsOnBytesAlone(image) || !settled(file.status.mtimeNs, nowNs) ||
      !regularFileStatus(path, &after) || !(after == file.status))
    return;
  Entry entry;
  entry.listed = i;
  entry.at = added->bins.size();
  added->bins += encodeBins(image);
  entry.bytes = static_cast<std::uint16_t>(added->bins.size() - entry.at);
  entry.decoded = decodedValue(image);
  entry.note = image.note;
  entry.background = image.background;
  added->entries.push_back(std::move(entry));
}

// Writes the entries in one transaction, each of the listed file it
// names, into the store named name. False, with *error the whole warning,
// when they cannot be written; the store is then as before. With wait
// false, a store that another run is writing is not waited for.
bool writeEntries(sqlite3* db, const std::string& name, bool readOnly, bool wait, Rule rule,
                  const std::vector<Listed>& listed, NewEntries* added, std::string* error) {
  const auto cannotSave = [&](const std::string& reason) {
    *error = "cannot save " + plural(added->entries.size(), "new descriptor", "new descriptors") +
             " in " + name + ": " + reason;
  };
  if (readOnly) {
    cannotSave("it is read-only");
    return false;
  }
  std::vector<Entry>* entries = &added->entries;
  std::sort(entries->begin(), entries->end(), [&](const Entry& a, const Entry& b) {
    return listed[a.listed].key < listed[b.listed].key;
  });
  if (!wait) sqlite3_busy_timeout(db, 0);
  Statement insert(db,
                   "INSERT OR REPLACE INTO image (path, size, mtime_ns, decoded, "
                   "note, bins, rule, background, left_out) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  bool ok = insert.ok() && exec(db, "BEGIN IMMEDIATE");
  for (std::size_t k = 0; ok && k < entries->size(); ++k) {
    const Entry& entry = (*entries)[k];
    const Listed& file = listed[entry.listed];
    insert.bindBlob(1, file.key);
    sqlite3_bind_int64(insert.get(), 2, file.status.size);
    sqlite3_bind_int64(insert.get(), 3, file.status.mtimeNs);
    sqlite3_bind_int(insert.get(), 4, entry.decoded);
    insert.bindBlob(5, entry.note);
    sqlite3_bind_blob(insert.get(), 6, added->bins.data() + entry.at, entry.bytes, SQLITE_STATIC);
    sqlite3_bind_int(insert.get(), 7, rule);
    sqlite3_bind_int(insert.get(), 8, entry.background.rgb);
    sqlite3_bind_int(insert.get(), 9, entry.background.share);
    ok = sqlite3_step(insert.get()) == SQLITE_DONE;
    sqlite3_reset(insert.get());
  }
  if (ok) ok = exec(db, "COMMIT");
  if (!ok) {
    const int code = sqlite3_extended_errcode(db);
    cannotSave((code & 0xff) == SQLITE_READONLY ? std::string("it is read-only")
                                                : std::string(sqlite3_errmsg(db)));
    exec(db, "ROLLBACK");
  }
  if (!wait) sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return ok;
}

}  // namespace

EntryWriter::EntryWriter(sqlite3* db, const std::string& name, bool readOnly,
                         const StoreBatch& batch, Rule rule, const std::vector<Listed>& listed,
                         std::int64_t nowNs)
    : db_(db),
      name_(name),
      readOnly_(readOnly),
      batch_(batch),
      rule_(rule),
      listed_(listed),
      nowNs_(nowNs),
      dueAt_(batch.entries),
      last_(Clock::now()) {}

void EntryWriter::add(const std::string& path, std::size_t i, const PackedImage& image) {
  HUELOOM_CHECK(i < listed_.size());
  addEntry(path, i, listed_[i], image, nowNs_, &pending_);
  maybeWrite();
}

void EntryWriter::maybeWrite() {
  if (readOnly_ || batch_.entries == 0 || pending_.entries.empty()) return;
  if (pending_.entries.size() < dueAt_ &&
      Clock::now() - last_ < std::chrono::duration<double>(batch_.seconds))
    return;
  std::string ignored;
  if (writeEntries(db_, name_, false, false, rule_, listed_, &pending_, &ignored)) {
    written_ += pending_.entries.size();
    ++batches_;
    pending_ = NewEntries();
  }
  // A batch that failed is tried again with the next one, not at every
  // entry that follows.
  dueAt_ = pending_.entries.size() + batch_.entries;
  last_ = Clock::now();
}

bool EntryWriter::finish(std::string* error) {
  if (pending_.entries.empty()) return true;
  if (!writeEntries(db_, name_, readOnly_, true, rule_, listed_, &pending_, error)) return false;
  written_ += pending_.entries.size();
  ++batches_;
  pending_ = NewEntries();
  return true;
}

}  // namespace Hueloom
