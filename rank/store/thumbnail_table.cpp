/*
 * Caches JPEGs in a SQLite table through one connection. Both find and keep turn the path into an
 * absolute key; keep stores the size and time it is handed, and find compares them with the file's
 * present ones before giving out the bytes, so a changed file counts as a miss. The table is
 * created by keep when it is lacking.
 */
#include "rank/store/thumbnail_table.h"

#include <sqlite3.h>

#include "rank/store/file_status.h"
#include "rank/store/sqlite_statement.h"
#include "rank/store/store_format.h"

namespace Hueloom {

const char kThumbnailSchema[] =
    "CREATE TABLE IF NOT EXISTS thumbnail ("
    " path BLOB NOT NULL,"
    " side INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " jpeg BLOB NOT NULL,"
    " PRIMARY KEY (path, side)"
    ") STRICT, WITHOUT ROWID";

bool ThumbnailTable::open(const std::string& storePath, std::unique_ptr<ThumbnailTable>* table,
                          std::string* error) {
  setUpSqlite();
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing store is a failure, not a new empty database.
  const int code = sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (code != SQLITE_OK) {
    *error = "cannot open the thumbnails of store \"" + storePath + "\": " + sqlite3_errstr(code);
    // SQLite may hand out a handle even when the open fails, and it has to be closed too; closing
    // null does nothing.
    sqlite3_close(db);
    return false;
  }
  // A lock held by another connection is waited for up to 2 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 2000);
  table->reset(new ThumbnailTable(db));
  return true;
}

ThumbnailTable::~ThumbnailTable() { sqlite3_close(db_); }

bool ThumbnailTable::find(const std::string& path, int side, std::string* jpeg) {
  FileStatus status;
  if (!regularFileStatus(path, &status)) return false;
  Statement s(db_, "SELECT size, mtime_ns, jpeg FROM thumbnail WHERE path = ? AND side = ?");
  if (!s.ok()) return false;  // no table yet
  const std::string key = absoluteKey(workingDirectory(), path);
  s.bindBlob(1, key);
  sqlite3_bind_int(s.get(), 2, side);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
  if (sqlite3_column_int64(s.get(), 0) != status.size ||
      sqlite3_column_int64(s.get(), 1) != status.mtimeNs)
    return false;
  *jpeg = s.columnBlob(2);
  return true;
}

bool ThumbnailTable::keep(const std::string& path, int side, const FileStatus& madeOf,
                          const std::string& jpeg, std::string* error) {
  if (!created_) {
    if (!exec(db_, kThumbnailSchema)) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    created_ = true;
  }
  // The primary key is path and side, so a new thumbnail replaces the stale one of that side
  // alone.
  Statement s(db_, "INSERT OR REPLACE INTO thumbnail VALUES (?, ?, ?, ?, ?)");
  const std::string key = absoluteKey(workingDirectory(), path);
  s.bindBlob(1, key);
  sqlite3_bind_int(s.get(), 2, side);
  sqlite3_bind_int64(s.get(), 3, madeOf.size);
  sqlite3_bind_int64(s.get(), 4, madeOf.mtimeNs);
  s.bindBlob(5, jpeg);
  if (!s.ok() || sqlite3_step(s.get()) != SQLITE_DONE) {
    *error = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

}  // namespace Hueloom
