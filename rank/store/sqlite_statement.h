// The few ways the store speaks to SQLite: a connection and a prepared
// statement that clean up after themselves, a statement run for its
// effect or for one integer, and what SQLite's result codes mean to the
// store.
//
// Internal to rank/store.
#ifndef HUELOOM_RANK_STORE_SQLITE_STATEMENT_H_
#define HUELOOM_RANK_STORE_SQLITE_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Hueloom {

// A connection, closed when it goes.
struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// A prepared statement, finalized when it goes; not ok() when sql could
// not be prepared.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  // Binds the bytes, which must outlive the statement's next step.
  void bindBlob(int column, const std::string& bytes);
  // The column of the current row as bytes ("" for NULL).
  std::string columnBlob(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Sets SQLite up for this program before its first connection, once
// (see the definition); any thread may call it at any time.
void setUpSqlite();

// Runs sql, statements and all, for its effect; false when one fails.
bool exec(sqlite3* db, const char* sql);

// The one integer row of a pragma or query, or false.
bool queryInt(sqlite3* db, const char* sql, std::int64_t* value);

// Whether the connection may only read its main database.
bool isReadOnly(sqlite3* db);

// The file name as a URI, with parameters ("", "?mode=ro", ...) after it,
// so that no part of the name is ever read as a URI parameter (this
// SQLite reads "file:" names as URIs on its own).
// REQUIRES: absolutePath is absolute.
std::string fileUri(const std::string& absolutePath, const char* parameters);

// Codes that mean the file is not a sound database.
bool isCorrupt(int code);

// Codes that mean this process cannot write where the database or its
// WAL files lie, so that a more modest way of opening may still read it.
bool isCannotWrite(int code);

// What the last failure on db says of the database, for a message that
// names it first: " is damaged: " and SQLite's message when the failure
// is damage (isCorrupt), else otherwise (" cannot be read: ", ...) and
// the message.
std::string failureAccount(sqlite3* db, const char* otherwise);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_SQLITE_STATEMENT_H_
