#include "rank/store/store_upgrade.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "decode/files.h"
#include "rank/store/file_status.h"

namespace Hueloom {

namespace {

const char kCannotRead[] = " cannot be read: ";
// What a failure to bring the store up to date is said with.
std::string cannotUpgrade() {
  return " cannot be brought up to version " + std::to_string(kStoreVersion) + ": ";
}

// The entries that hold, by key, with the size and time of the file each
// was made of.
struct Made {
  std::int64_t size;
  std::int64_t mtimeNs;
};
using Holding = std::map<std::string, Made>;

// Ends the transaction open on db, if any, with *error the message of its
// last failure (what says how it failed when it is not damage): false.
bool fail(sqlite3* db, const std::string& name, const std::string& what, std::string* error) {
  *error = name + failureAccount(db, what.c_str());
  exec(db, "ROLLBACK");
  return false;
}

// Whether the version-1 entry of key, made from a file of that size and
// time, holds under this version: the file is still that file, and its
// headers show that it is opaque and has no ICC profile (see
// descriptor_store.h).
bool version1EntryHolds(const std::string& key, std::int64_t size, std::int64_t mtimeNs) {
  struct stat info;
  const int fd = openRegular(key, nullptr, &info);
  if (fd < 0) return false;
  FileStatus status;
  const bool holds = statusOf(info, &status) && status.size == size && status.mtimeNs == mtimeNs &&
                     Hueloom::storedPixelsAreSeen(fd);
  close(fd);
  return holds;
}

// Looks at the file of every entry that decoded, in a read transaction,
// so that other runs are not held up meanwhile: *holding receives the
// entries that hold. False, with *error set, when they cannot be read.
bool lookAtFiles(sqlite3* db, const std::string& name, Holding* holding, std::string* error) {
  Statement select(db, "SELECT path, size, mtime_ns, decoded FROM image");
  if (!select.ok() || !exec(db, "BEGIN")) return fail(db, name, kCannotRead, error);
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    sqlite3_stmt* row = select.get();
    if (sqlite3_column_int64(row, 3) != kDecoded) continue;
    std::string key = select.columnBlob(0);
    const Made made{sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2)};
    if (version1EntryHolds(key, made.size, made.mtimeNs)) holding->emplace(std::move(key), made);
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
    const bool holds = found != holding.end() && sqlite3_column_int64(row, 3) == kDecoded &&
                       sqlite3_column_int64(row, 1) == found->second.size &&
                       sqlite3_column_int64(row, 2) == found->second.mtimeNs;
    if (!holds) going->push_back(std::move(key));
  }
  if (step != SQLITE_DONE) return fail(db, name, cannotUpgrade(), error);
  return true;
}

// Removes the entries of going, gives the table of version 2 the columns
// of this version, marks the store of this version and commits the write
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
  // Every entry of versions 1 and 2 counts the whole of what is seen.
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

// The entries of version 2 that decoded, in the write transaction.
bool decodedEntries(sqlite3* db, const std::string& name, std::int64_t* count, std::string* error) {
  const std::string query =
      "SELECT count(*) FROM image WHERE decoded = " + std::to_string(kDecoded);
  return queryInt(db, query.c_str(), count) || fail(db, name, cannotUpgrade(), error);
}

// Brings a sound store of version 1 or 2 (from) up to this version: for
// version 1 the files are looked at first; then one write transaction
// removes the entries that do not hold, adds the columns and marks the
// store. *note receives what was done, or "" when another run did it
// first. False, with *error set, when it cannot; the store is then as
// before.
bool upgradeFrom(sqlite3* db, const std::string& name, std::int64_t from, std::string* note,
                 std::string* error) {
  Holding holding;
  if (from == 1 && !lookAtFiles(db, name, &holding, error)) return false;
  std::int64_t version = 0;
  if (!exec(db, "BEGIN IMMEDIATE") || !queryInt(db, "PRAGMA user_version", &version))
    return fail(db, name, cannotUpgrade(), error);
  if (version != from) {
    // Another run brought it up meanwhile (versions only go up).
    note->clear();
    if (version == kStoreVersion)
      return exec(db, "COMMIT") || fail(db, name, cannotUpgrade(), error);
    exec(db, "ROLLBACK");
    return upgradeFrom(db, name, version, note, error);
  }
  std::vector<std::string> going;
  std::size_t entries = 0;
  std::int64_t decoded = 0;
  if (from == 1 && !entriesThatGo(db, name, holding, &going, &entries, error)) return false;
  if (from == 2 && !decodedEntries(db, name, &decoded, error)) return false;
  if (!removeAndMark(db, name, going, error)) return false;
  // Only decoding tells whether an image has a background: the entries
  // stay, made under the rule that counts it.
  const std::string counted =
      " with solid backgrounds counted (as --background keep makes them; other runs decode "
      "them again)";
  *note = name + " brought up to version " + std::to_string(kStoreVersion) + ": ";
  if (from == 1) {
    *note += "kept the descriptors of " +
             plural(entries - going.size(), "opaque image", "opaque images") +
             " without an ICC profile, made" + counted + "; " +
             plural(going.size(), "other image is", "other images are") +
             " decoded again when next listed";
  } else {
    *note += "kept its entries; " +
             plural(static_cast<std::size_t>(decoded), "descriptor was", "descriptors were") +
             " made" + counted;
  }
  return true;
}

}  // namespace

bool upgradeIfOld(sqlite3* db, const Inspection& seen, const std::string& path,
                  const std::string& name, std::string* note, std::string* error) {
  note->clear();
  if (seen.blank() || seen.version == kStoreVersion) return true;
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
