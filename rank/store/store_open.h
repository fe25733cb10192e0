// Opening a store, step by step: what lies at the path is looked at
// before SQLite sees it, a connection is made (to write where it can, else
// to read), a blank database becomes a new store, what the database holds
// is checked, and a sound store that can be written is turned to WAL mode.
// Nothing is written before the file is known to be a sound store of this
// version or of an earlier one (store_upgrade.h brings that up to date
// between the check and WAL mode).
//
// Every step returns false with a whole message in *error when the store
// cannot be opened; every message names the store as storeName does.
//
// Internal to rank/store.
#ifndef HUELOOM_RANK_STORE_STORE_OPEN_H_
#define HUELOOM_RANK_STORE_STORE_OPEN_H_

#include <cstdint>
#include <string>

#include "rank/store/sqlite_statement.h"
#include "rank/store/store_format.h"

namespace Hueloom {

// The store as messages name it: store "PATH".
std::string storeName(const std::string& path);

// What a file opened as a database holds.
struct Inspection {
  int code = SQLITE_OK;  // the first failure reading it
  std::int64_t applicationId = 0;
  std::int64_t version = 0;
  std::int64_t objects = 0;  // tables, indexes, ... of any kind
  bool hasImageTable = false;

  bool blank() const { return applicationId == 0 && version == 0 && objects == 0; }
  bool ours() const { return applicationId == kStoreApplicationId; }
};

// What the database of db holds, read from one snapshot (in a read
// transaction of its own unless one is open already): another run may be
// making the store meanwhile.
Inspection inspect(sqlite3* db);

// The first step: what lies at path, before SQLite sees it. *exists tells
// whether a file is there; false, with *error set, when path is not a
// valid path, cannot be looked at, is not a regular file, or is a file
// that is not a store of ours by its first bytes (a database in WAL mode
// would gain a -wal and a -shm file from SQLite's open, and its pending
// changes would be written into it on closing).
// REQUIRES: path is not empty.
bool checkFile(const std::string& path, const std::string& name, bool* exists, std::string* error);

// Every step up to a sound store: checkFile, then a connection to the
// database at path (made when no file is there) in *db, a blank database
// that can be written made a new store, and its structure checked. *seen
// receives what the database holds: a sound store of this version or of
// an earlier one, or nothing at all (an empty file that cannot be written).
// False, with *error set, when it is none of these or cannot be read; the
// file is then as it was. readOnly: the database is only read, never made
// (no file there is a failure), and a blank one stays blank.
// REQUIRES: path is not empty.
bool openSound(const std::string& path, const std::string& name, Database* db, Inspection* seen,
               std::string* error, bool readOnly = false);

// The last step: a store that can be written is turned to WAL mode, its
// commits not waiting for the disk. Only a store known sound may be, since
// that rewrites its header. Should the change fail, the store keeps the
// mode it had.
void turnToWal(sqlite3* db);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_STORE_OPEN_H_
