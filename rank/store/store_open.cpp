#include "rank/store/store_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/check.h"
#include "common/text.h"
#include "rank/store/descriptor_store.h"
#include "rank/store/file_status.h"

namespace Hueloom {

namespace {

// The first bytes of a file that is a SQLite database of ours, before
// SQLite touches it. False, with *error saying what the file is, when it
// may not be opened.
bool checkHeader(const std::string& path, const std::string& name, std::string* error) {
  // A hot journal beside it means that the first page may be half
  // written: SQLite rolls the last change back before anything is read,
  // and the inspection that follows decides.
  struct stat journal;
  if (stat((path + "-journal").c_str(), &journal) == 0 && journal.st_size > 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // the open that follows says why
  unsigned char header[kSqliteHeaderBytes];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = read(fd, header + got, sizeof header - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  switch (fileHeaderOf(header, got)) {
    case FileHeader::kNotSqlite:
      *error = name + " is not a SQLite database";
      return false;
    case FileHeader::kOtherSqlite:
      *error = name + " is a SQLite database, but not a descriptor store";
      return false;
    case FileHeader::kStore:
      break;
  }
  return true;
}

// Whether the folder of path takes a new file; when it does not, false
// with *reason the system's (EACCES, EROFS, ENOENT when the folder is
// missing). SQLite follows a create that fails with a read-only open of
// the same name, and keeps only that open's errno, ENOENT, whatever
// stopped the create.
// REQUIRES: path is absolute.
bool folderTakesNewFiles(const std::string& path, std::string* reason) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
  *reason = std::strerror(errno);
  return false;
}

// Makes the folders of absolute's path that are missing, as a tool that
// keeps a cache does for its file (a store in ~/.cache/ on a new account),
// each of mode 0700: the store names a person's files, for them alone.
// False, with *reason naming the folder and the system's reason, when one
// cannot be made.
// REQUIRES: absolute is absolute.
bool makeMissingFolders(const std::string& absolute, std::string* reason) {
  const std::string::size_type last = absolute.rfind('/');
  struct stat info;
  if (last == 0 || stat(absolute.substr(0, last).c_str(), &info) == 0) return true;
  for (std::string::size_type slash = absolute.find('/', 1); slash != std::string::npos;
       slash = slash == last ? std::string::npos : absolute.find('/', slash + 1)) {
    const std::string folder = absolute.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *reason = "cannot make the folder " + Hueloom::quoted(folder) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Why no way of connecting to the database at absolute opened and read
// it, code the last way's failure, db its connection if it made one: the
// message for connect.
std::string connectFailure(const std::string& absolute, bool exists, const std::string& name,
                           const Database& db, int code) {
  if ((code & 0xff) == SQLITE_NOTADB) return name + " is not a SQLite database";
  if (isCorrupt(code)) return name + " is damaged: " + sqlite3_errstr(code);
  std::string reason;
  if (exists || folderTakesNewFiles(absolute, &reason)) {
    const int system = db ? sqlite3_system_errno(db.get()) : 0;
    reason = system != 0 ? std::strerror(system) : sqlite3_errstr(code);
  }
  return (exists ? "cannot open " : "cannot create ") + name + ": " + reason;
}

// The second step: a connection to the database at path, to be written
// where it can be (unless readOnly), else only read; a WAL database can be read without
// writing only if its -shm file exists or can be made, else only as a
// file nobody changes. A file that is not there yet is made, by the first
// way only. *seen receives what the database holds. False, with *error
// set, when no way opens and reads it.
// REQUIRES: path is not empty.
bool connect(const std::string& path, bool exists, bool readOnly, const std::string& name,
             Database* db, Inspection* seen, std::string* error) {
  HUELOOM_CHECK(!path.empty());
  const std::string absolute = absolutePath(workingDirectory(), path);
  if (absolute.empty()) {
    *error = "cannot open " + name + ": the working directory is gone";
    return false;
  }
  struct Attempt {
    const char* parameters;
    int flags;
  };
  std::string reason;
  if (!exists && !makeMissingFolders(absolute, &reason)) {
    *error = "cannot create " + name + ": " + reason;
    return false;
  }
  const int rw = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  const Attempt attempts[] = {
      {"", rw},
      {"?mode=ro", SQLITE_OPEN_READONLY},
      {"?mode=ro&immutable=1", SQLITE_OPEN_READONLY},
  };
  setUpSqlite();
  for (const Attempt& attempt : attempts) {
    if (readOnly && (attempt.flags & SQLITE_OPEN_READWRITE) != 0) continue;
    db->reset();
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(
        fileUri(absolute, attempt.parameters).c_str(), &handle,
        // One thread at a time uses a store (see descriptor_store.h):
        // SQLite's own locks would only cost a few percent of a warm run.
        attempt.flags | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX, nullptr);
    db->reset(handle);
    if (code != SQLITE_OK) {
      seen->code = code;
    } else {
      sqlite3_busy_timeout(handle, kBusyTimeoutMs);
      *seen = inspect(handle);
    }
    if (!exists || !isCannotWrite(seen->code)) break;
  }
  if (seen->code == SQLITE_OK) return true;
  *error = connectFailure(absolute, exists, name, *db, seen->code);
  return false;
}

// The third step: a blank database that can be written becomes a new
// store, and *seen what it then holds. Anything else is left to verify.
// False, with *error set, when the new store cannot be made; it is then
// as before.
bool createIfBlank(sqlite3* db, const std::string& name, Inspection* seen, std::string* error) {
  if (!seen->blank() || isReadOnly(db)) return true;
  // Made in the rollback journal's mode, so that the file carries the
  // store's marks from its first commit on, then turned to WAL. Two runs
  // may get here at once; the second finds the first's. (A pragma that
  // writes the header, such as auto_vacuum, would leave a file without
  // them for a moment, which another run could see.)
  exec(db, "PRAGMA page_size = 4096");
  if (!exec(db, "BEGIN IMMEDIATE")) {
    *error = "cannot create " + name + ": " + sqlite3_errmsg(db);
    return false;
  }
  *seen = inspect(db);
  if (seen->code != SQLITE_OK || !seen->blank()) {
    exec(db, "COMMIT");
    return true;
  }
  const std::string marks = "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kStoreVersion);
  if (!exec(db, kStoreSchema) || !exec(db, marks.c_str()) || !exec(db, "COMMIT")) {
    *error = "cannot create " + name + ": " + sqlite3_errmsg(db);
    exec(db, "ROLLBACK");
    return false;
  }
  *seen = inspect(db);
  return true;
}

// The database's structural check. False, with *error set, when it fails
// or cannot be run.
bool quickCheck(sqlite3* db, const std::string& name, std::string* error) {
  Statement s(db, "PRAGMA quick_check(1)");
  if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) {
    const int code = sqlite3_extended_errcode(db);
    *error = name +
             (code != SQLITE_OK && !isCorrupt(code) ? " cannot be read: " : " is damaged: ") +
             sqlite3_errmsg(db);
    return false;
  }
  std::string result = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  if (result == "ok") return true;
  std::replace(result.begin(), result.end(), '\n', ' ');
  *error = name + " is damaged: " + result;
  return false;
}

// The fourth step: what the database holds, as seen, is a sound store of
// this version or of an earlier one, or nothing at all (an empty file that
// cannot be written). False, with *error set, when it is not.
bool verify(sqlite3* db, const Inspection& seen, const std::string& name, std::string* error) {
  if (seen.code != SQLITE_OK) {
    *error = name + " cannot be read: " + sqlite3_errstr(seen.code);
    return false;
  }
  if (seen.blank()) return true;
  if (!seen.ours()) {
    *error = name + " is a SQLite database, but not a descriptor store";
    return false;
  }
  if (seen.version < kOldestStoreVersion || seen.version > kStoreVersion) {
    *error = name + " has version " + std::to_string(seen.version) +
             ", and this build reads only version " + std::to_string(kStoreVersion);
    return false;
  }
  if (!seen.hasImageTable) {
    *error = name + " is damaged: its table is missing";
    return false;
  }
  return quickCheck(db, name, error);
}

}  // namespace

std::string storeName(const std::string& path) { return "store " + quoted(path); }

Inspection inspect(sqlite3* db) {
  Inspection seen;
  std::int64_t table = 0;
  const bool own = sqlite3_get_autocommit(db) != 0;
  if ((own && !exec(db, "BEGIN")) || !queryInt(db, "PRAGMA application_id", &seen.applicationId) ||
      !queryInt(db, "PRAGMA user_version", &seen.version) ||
      !queryInt(db, "SELECT count(*) FROM sqlite_schema", &seen.objects) ||
      !queryInt(db,
                "SELECT count(*) FROM sqlite_schema WHERE type = 'table' "
                "AND name = 'image'",
                &table))
    seen.code = sqlite3_extended_errcode(db);
  if (own) exec(db, seen.code == SQLITE_OK ? "COMMIT" : "ROLLBACK");
  seen.hasImageTable = table == 1;
  return seen;
}

bool checkFile(const std::string& path, const std::string& name, bool* exists, std::string* error) {
  HUELOOM_CHECK(!path.empty());
  if (path.find('\0') != std::string::npos) {
    *error = name + " is not a valid path: it holds a NUL byte";
    return false;
  }
  struct stat info;
  *exists = stat(path.c_str(), &info) == 0;
  if (!*exists && errno != ENOENT) {
    *error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  if (*exists && !S_ISREG(info.st_mode)) {
    *error = name + (S_ISDIR(info.st_mode) ? " is a directory" : " is not a regular file");
    return false;
  }
  if (*exists && info.st_size > 0) return checkHeader(path, name, error);
  return true;
}

bool openSound(const std::string& path, const std::string& name, Database* db, Inspection* seen,
               std::string* error, bool readOnly) {
  bool exists = false;
  if (!checkFile(path, name, &exists, error)) return false;
  if (readOnly && !exists) {
    *error = "cannot open " + name + ": " + std::strerror(ENOENT);
    return false;
  }
  return connect(path, exists, readOnly, name, db, seen, error) &&
         createIfBlank(db->get(), name, seen, error) && verify(db->get(), *seen, name, error);
}

void turnToWal(sqlite3* db) {
  if (isReadOnly(db)) return;
  Statement mode(db, "PRAGMA journal_mode");
  if (mode.ok() && sqlite3_step(mode.get()) == SQLITE_ROW &&
      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)), "wal") != 0) {
    sqlite3_reset(mode.get());
    exec(db, "PRAGMA journal_mode = WAL");
  }
  // A commit in WAL mode need not wait for the disk: what a crash of the
  // machine can cost is the last batches' entries, which the next run
  // decodes again, never a sound store. A killed run loses nothing it
  // committed either way.
  exec(db, "PRAGMA synchronous = NORMAL");
}

}  // namespace Hueloom
