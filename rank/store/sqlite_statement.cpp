#include "rank/store/sqlite_statement.h"

#include <mutex>

#include "common/check.h"
#include "common/text.h"

namespace Hueloom {

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

void Statement::bindBlob(int column, const std::string& bytes) {
  sqlite3_bind_blob(stmt_, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

std::string Statement::columnBlob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int bytes = sqlite3_column_bytes(stmt_, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), bytes);
}

// No count of the memory SQLite holds, which nothing here asks for, and
// which costs a lock that every allocation of every connection takes. The
// walk's threads read the store at once (knownImages), and with the count
// they spent more time waiting for each other than reading: a part of a
// walk of 100,000 files took 80 ms instead of 30. Where SQLite was set up
// already (by another part of the process), it stays as it is.
void setUpSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool queryInt(sqlite3* db, const char* sql, std::int64_t* value) {
  Statement s(db, sql);
  if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(s.get(), 0);
  return true;
}

bool isReadOnly(sqlite3* db) { return sqlite3_db_readonly(db, "main") == 1; }

std::string fileUri(const std::string& absolutePath, const char* parameters) {
  HUELOOM_CHECK(!absolutePath.empty() && absolutePath[0] == '/');
  return "file:" + percentEncoded(absolutePath) + parameters;
}

bool isCorrupt(int code) {
  return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

bool isCannotWrite(int code) {
  return (code & 0xff) == SQLITE_READONLY || (code & 0xff) == SQLITE_CANTOPEN ||
         (code & 0xff) == SQLITE_PERM;
}

std::string failureAccount(sqlite3* db, const char* otherwise) {
  const int code = sqlite3_extended_errcode(db);
  return (isCorrupt(code) ? " is damaged: " : otherwise) + std::string(sqlite3_errmsg(db));
}

}  // namespace Hueloom
