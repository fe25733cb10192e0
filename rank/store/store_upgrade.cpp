#include "rank/store/store_upgrade.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "decode/files.h"
#include "decode/library_formats.h"
#include "rank/store/file_status.h"

namespace Hueloom {

namespace {

const char kCannotRead[] = " cannot be read: ";
// What a failure to bring the store up to date is said with.
std::string cannotUpgrade() {
  return " cannot be brought up to version " + std::to_string(kStoreVersion) + ": ";
}

// The entries that hold, by key, with the size and time of the file each
// was made of and its decoded column.
struct Made {
  std::int64_t size;
  std::int64_t mtimeNs;
  std::int64_t decoded;
};
using Holding = std::map<std::string, Made>;

// Ends the transaction open on db, if any, with *error the message of its
// last failure (what says how it failed when it is not damage): false.
bool fail(sqlite3* db, const std::string& name, const std::string& what, std::string* error) {
  *error = name + failureAccount(db, what.c_str());
  exec(db, "ROLLBACK");
  return false;
}

// Whether the entry of key, of a store of version from, made from a file
// of that size and time and marked decoded as it is, holds under this
// version: the file is still that file, and this build decodes it as
// version from did. Version 1 held hueloom's descriptors: an entry holds
// when it decoded and its file's headers show a PNG or JPEG that is opaque
// and has no ICC profile (see descriptor_store.h). Version 2 knew nothing
// of the formats decoded by libraries of their own now (SVG, GIF, HEIF,
// JPEG XL, camera RAW): its entries of these, by their first bytes, are
// of files it could not decode or of raw files it read as cv::imread
// reads a TIFF (mostly their preview); every other entry holds.
bool entryHolds(std::int64_t from, const std::string& key, std::int64_t size, std::int64_t mtimeNs,
                std::int64_t decoded) {
  if (from == 1 && decoded != kDecoded) return false;
  struct stat info;
  const int fd = openRegular(key, nullptr, &info);
  if (fd < 0) return false;
  FileStatus status;
  bool holds = statusOf(info, &status) && status.size == size && status.mtimeNs == mtimeNs;
  if (holds)
    holds = from == 1 ? storedPixelsAreSeen(fd) : sniffFile(fd).format == LibraryFormat::kNone;
  close(fd);
  return holds;
}

// Looks at the file of every entry of a store of version from, in a read
// transaction, so that other runs are not held up meanwhile: *holding
// receives the entries that hold. False, with *error set, when they cannot
// be read.
bool lookAtFiles(sqlite3* db, const std::string& name, std::int64_t from, Holding* holding,
                 std::string* error) {
  Statement select(db, "SELECT path, size, mtime_ns, decoded FROM image");
  if (!select.ok() || !exec(db, "BEGIN")) return fail(db, name, kCannotRead, error);
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    sqlite3_stmt* row = select.get();
    std::string key = select.columnBlob(0);
    const Made made{sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2),
                    sqlite3_column_int64(row, 3)};
    if (entryHolds(from, key, made.size, made.mtimeNs, made.decoded))
      holding->emplace(std::move(key), made);
  }
  if (step != SQLITE_DONE) return fail(db, name, kCannotRead, error);
  sqlite3_reset(select.get());
  if (!exec(db, "COMMIT")) return fail(db, name, kCannotRead, error);
  return true;
}

// Within the write transaction: *going receives the keys of the entries
// that do not hold, *entries how many there are in all. An entry written
// since the files were looked at was not looked at, and goes. False, with
// *error set, on a fault; the transaction is then ended.
bool entriesThatGo(sqlite3* db, const std::string& name, const Holding& holding,
                   std::vector<std::string>* going, std::size_t* entries, std::string* error) {
  Statement select(db, "SELECT path, size, mtime_ns, decoded FROM image");
  if (!select.ok()) return fail(db, name, cannotUpgrade(), error);
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    sqlite3_stmt* row = select.get();
    ++*entries;
    std::string key = select.columnBlob(0);
    const auto found = holding.find(key);
    const bool holds = found != holding.end() &&
                       sqlite3_column_int64(row, 3) == found->second.decoded &&
                       sqlite3_column_int64(row, 1) == found->second.size &&
                       sqlite3_column_int64(row, 2) == found->second.mtimeNs;
    if (!holds) going->push_back(std::move(key));
  }
  if (step != SQLITE_DONE) return fail(db, name, cannotUpgrade(), error);
  return true;
}

// Removes the entries of going, gives the table of the earlier version
// the columns of this version, marks the store of this version and commits the write
// transaction. False, with *error set, when that fails; the transaction
// is then rolled back.
bool removeAndMark(sqlite3* db, const std::string& name, const std::vector<std::string>& going,
                   std::string* error) {
  Statement remove(db, "DELETE FROM image WHERE path = ?1");
  if (!remove.ok()) return fail(db, name, cannotUpgrade(), error);
  for (const std::string& key : going) {
    remove.bindBlob(1, key);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return fail(db, name, cannotUpgrade(), error);
    sqlite3_reset(remove.get());
  }
  // Every entry of versions 1 to 3 counts the whole of what is seen.
  const std::string columns = "ALTER TABLE image ADD COLUMN rule INTEGER NOT NULL DEFAULT " +
                              std::to_string(kBackgroundKept) +
                              "; ALTER TABLE image ADD COLUMN background INTEGER NOT NULL "
                              "DEFAULT -1; ALTER TABLE image ADD COLUMN left_out INTEGER NOT "
                              "NULL DEFAULT 0";
  const std::string mark = "PRAGMA user_version = " + std::to_string(kStoreVersion);
  if (!exec(db, columns.c_str()) || !exec(db, mark.c_str()) || !exec(db, "COMMIT"))
    return fail(db, name, cannotUpgrade(), error);
  return true;
}

// What the note says was kept and what goes, for a store of version from.
// Only decoding tells whether an image has a background: the entries kept
// stay, made under the rule that counts it.
std::string upgradeNote(const std::string& name, std::int64_t from, std::size_t kept,
                        std::size_t going) {
  const std::string head = name + " brought up to version " + std::to_string(kStoreVersion) + ": ";
  const std::string counted =
      ", made with solid backgrounds counted (as --background keep makes them; other runs "
      "decode them again)";
  if (from == 1)
    return head + "kept the descriptors of " + plural(kept, "opaque image", "opaque images") +
           " without an ICC profile" + counted + "; " +
           plural(going, "other image is", "other images are") + " decoded again when next listed";
  const std::string entries = "kept the entries of " + plural(kept, "file", "files") + counted;
  if (from == 3 || going == 0) return head + entries;
  return head + entries + "; " + plural(going, "file", "files") +
         " of the formats this build decodes anew (SVG, GIF, HEIF, AVIF, JPEG XL, camera RAW), "
         "or changed or gone since, " +
         (going == 1 ? "is" : "are") + " decoded again when next listed";
}

// Within the write transaction, for a store of version 3, whose entries
// all hold: *entries receives how many there are. False, with *error set,
// on a fault; the transaction is then ended.
bool countEntries(sqlite3* db, const std::string& name, std::size_t* entries, std::string* error) {
  std::int64_t count = 0;
  if (!queryInt(db, "SELECT count(*) FROM image", &count))
    return fail(db, name, cannotUpgrade(), error);
  *entries = static_cast<std::size_t>(count);
  return true;
}

// Brings a sound store of version from up to this version: for versions 1
// and 2 the files are looked at first; then one write transaction removes
// the entries that do not hold, adds the columns and marks the store.
// *note receives what was done, or "" when another run did it first. False,
// with *error set, when it cannot; the store is then as before.
bool upgradeFrom(sqlite3* db, const std::string& name, std::int64_t from, std::string* note,
                 std::string* error) {
  // Version 3 decoded every file as this build does, backgrounds kept.
  const bool looks = from < 3;
  Holding holding;
  if (looks && !lookAtFiles(db, name, from, &holding, error)) return false;
  std::int64_t version = 0;
  if (!exec(db, "BEGIN IMMEDIATE") || !queryInt(db, "PRAGMA user_version", &version))
    return fail(db, name, cannotUpgrade(), error);
  if (version != from) {
    // Another run brought it up meanwhile (versions only go up), perhaps
    // a build of an earlier version, whose steps this one goes on from.
    note->clear();
    if (version == kStoreVersion)
      return exec(db, "COMMIT") || fail(db, name, cannotUpgrade(), error);
    exec(db, "ROLLBACK");
    if (version > kStoreVersion) {
      *error = name + " has version " + std::to_string(version) +
               ", and this build reads only version " + std::to_string(kStoreVersion);
      return false;
    }
    return upgradeFrom(db, name, version, note, error);
  }
  std::vector<std::string> going;
  std::size_t entries = 0;
  if (looks ? !entriesThatGo(db, name, holding, &going, &entries, error)
            : !countEntries(db, name, &entries, error))
    return false;
  if (!removeAndMark(db, name, going, error)) return false;
  *note = upgradeNote(name, from, entries - going.size(), going.size());
  return true;
}

}  // namespace

bool upgradeIfOlder(sqlite3* db, const Inspection& seen, const std::string& path,
                    const std::string& name, std::string* note, std::string* error) {
  note->clear();
  if (seen.blank() || seen.version >= kStoreVersion) return true;
  if (isReadOnly(db)) {
    *error = name + " has version " + std::to_string(seen.version) +
             ", and only a run that may write it brings it up to version " +
             std::to_string(kStoreVersion) + ": run hueloom-rank --store " + quoted(path) +
             " --list /dev/null once as a user who may write it and its directory";
    return false;
  }
  return upgradeFrom(db, name, seen.version, note, error);
}

}  // namespace Hueloom
