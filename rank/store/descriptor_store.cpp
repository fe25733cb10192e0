#include "rank/store/descriptor_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/check.h"
#include "common/reporter.h"
#include "common/slices.h"
#include "common/text.h"
#include "decode/files.h"
#include "gendescriptor.h"

namespace Hueloom {

namespace {

const char kSchema[] =
    "CREATE TABLE image ("
    " path BLOB PRIMARY KEY,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " decoded INTEGER NOT NULL,"
    " note BLOB NOT NULL,"
    " bins BLOB NOT NULL"
    ") STRICT, WITHOUT ROWID";

// --- Files ---

// What decides whether a file is still the one an entry was made from
// (size, modification time), and what else must hold still while it is
// decoded for the entry to be written (device, inode, change time).
struct FileStatus {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;

  bool operator==(const FileStatus& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs &&
           ctimeNs == o.ctimeNs;
  }
};

bool nanoseconds(const timespec& t, std::int64_t* ns) {
  constexpr std::int64_t kBillion = 1000000000;
  if (t.tv_sec > INT64_MAX / kBillion - 1 || t.tv_sec < INT64_MIN / kBillion + 1) return false;
  *ns = static_cast<std::int64_t>(t.tv_sec) * kBillion + t.tv_nsec;
  return true;
}

// The status the stat of a regular file gave.
bool statusOf(const struct stat& info, FileStatus* status) {
  status->device = info.st_dev;
  status->inode = info.st_ino;
  status->size = static_cast<std::int64_t>(info.st_size);
  return nanoseconds(info.st_mtim, &status->mtimeNs) && nanoseconds(info.st_ctim, &status->ctimeNs);
}

// The status of the regular file at path. False when the path holds a NUL
// byte (the system would see another path), cannot be stated, is not a
// regular file, or has times beyond the 64-bit nanosecond range.
bool regularFileStatus(const std::string& path, FileStatus* status) {
  struct stat info;
  return !path.empty() && statRegular(path, &info, nullptr) && statusOf(info, status);
}

// Who this process is, for reading permissions off a stat.
class Reader {
 public:
  Reader() : user_(geteuid()), group_(getegid()) {
    const int n = getgroups(0, nullptr);
    if (n > 0) {
      groups_.resize(static_cast<std::size_t>(n));
      groups_.resize(static_cast<std::size_t>(std::max(0, getgroups(n, groups_.data()))));
    }
  }

  // Whether this process may open the file at path, whose stat is info,
  // for reading: the decoder's open would fail otherwise, whatever an
  // entry says. The mode bits decide when they allow it, as they do for
  // nearly every file, which spares a second system call a file; only
  // when they seem to forbid it does the system decide (an access control
  // list may allow what the bits do not, root may read anything). A list
  // that forbids what the bits allow is not seen: such a file keeps its
  // entry, and the decoder's own open fails on the next change.
  bool mayRead(const std::string& path, const struct stat& info) const {
    if (user_ == 0) return true;
    mode_t bit = S_IROTH;
    if (info.st_uid == user_)
      bit = S_IRUSR;
    else if (info.st_gid == group_ ||
             std::find(groups_.begin(), groups_.end(), info.st_gid) != groups_.end())
      bit = S_IRGRP;
    return (info.st_mode & bit) != 0 || faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
  }

 private:
  uid_t user_;
  gid_t group_;
  std::vector<gid_t> groups_;
};

// Whether the file an entry was made of no longer exists (see prune).
bool fileGone(const std::string& key) {
  struct stat info;
  if (stat(key.c_str(), &info) == 0) return !S_ISREG(info.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

std::int64_t clockNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t ns = 0;
  HUELOOM_CHECK(nanoseconds(now, &ns));
  return ns;
}

bool settled(std::int64_t mtimeNs, std::int64_t nowNs) {
  constexpr std::int64_t kSettleNs = kSettleSeconds * std::int64_t{1000000000};
  return mtimeNs <= nowNs - kSettleNs || mtimeNs >= nowNs + kSettleNs;
}

// The working directory, or "" when it has none (removed while we run).
std::string workingDirectory() {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  return dir;
}

// path as an absolute path, from cwd when it is relative; "" when it is
// relative and there is no working directory.
// REQUIRES: path is not empty.
std::string absolutePath(const std::string& cwd, const std::string& path) {
  HUELOOM_CHECK(!path.empty());
  if (path[0] == '/') return path;
  return cwd.empty() ? std::string() : cwd + "/" + path;
}

// The entry key of a listed path (see the header): absolute, with empty
// and "." components dropped. "" when the path is relative and there is no
// working directory, or when it is empty.
std::string absoluteKey(const std::string& cwd, const std::string& path) {
  if (path.empty() || (path[0] != '/' && cwd.empty())) return std::string();
  const bool relative = path[0] != '/';
  std::string key;
  key.reserve((relative ? cwd.size() + 1 : 0) + path.size());
  // Made of the components of cwd, when path is relative, then of path's,
  // with no copy of the two joined: a run makes the key of every file.
  const auto addComponents = [&key](const std::string& whole) {
    std::size_t start = 0;
    while (start <= whole.size()) {
      std::size_t end = whole.find('/', start);
      if (end == std::string::npos) end = whole.size();
      const std::size_t length = end - start;
      if (length != 0 && !(length == 1 && whole[start] == '.')) {
        key += '/';
        key.append(whole, start, length);
      }
      start = end + 1;
    }
  };
  if (relative) addComponents(cwd);
  addComponents(path);
  return key.empty() ? std::string("/") : key;
}

// --- Descriptors ---

// Values are truncated percentages, so a bin fits 7 bits beside its 9-bit
// index: two bytes a non-zero bin.
std::string encodeBins(const PackedImage& image) {
  std::string bins;
  for (std::size_t k = 0; k < image.bins.size(); ++k) {
    const int v = image.values[k];
    HUELOOM_CHECK(v > 0 && v <= 100 && image.bins[k] < kBins);
    const unsigned code = static_cast<unsigned>(image.bins[k]) << 7 | static_cast<unsigned>(v);
    bins += static_cast<char>(code >> 8);
    bins += static_cast<char>(code & 0xff);
  }
  return bins;
}

// What the decoded column holds.
enum Decoded : std::uint8_t { kNoPixels = 0, kDecoded = 1, kNoVisiblePixel = 2 };

Decoded decodedValue(const PackedImage& image) {
  return image.decoded ? kDecoded : image.noVisiblePixel ? kNoVisiblePixel : kNoPixels;
}

// Appends the codes (bin << 7 | value) of an entry's bins to *codes, or
// returns false when they are not a descriptor: an odd length, bins out of
// order, a value outside 1..100, a sum above 100, or any bin at all for a
// file that did not decode.
bool decodeBins(const unsigned char* bins, int bytes, bool decoded,
                std::vector<std::uint16_t>* codes) {
  if (bytes % 2 != 0 || (!decoded && bytes != 0)) return false;
  int previous = -1;
  int sum = 0;
  for (int k = 0; k < bytes; k += 2) {
    const unsigned code = static_cast<unsigned>(bins[k]) << 8 | bins[k + 1];
    const int bin = static_cast<int>(code >> 7);
    const int value = static_cast<int>(code & 0x7f);
    if (bin <= previous || value < 1 || value > 100) return false;
    sum += value;
    previous = bin;
    codes->push_back(static_cast<std::uint16_t>(code));
  }
  return sum <= 100;
}

// What describeImages gives for a file's bytes alone, the same on the next
// run (see the header).
bool dependsOnBytesAlone(const PackedImage& image) {
  return image.decoded || image.noVisiblePixel || image.note.empty();
}

// --- SQLite ---

// A connection, closed when it goes.
struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bindBlob(int column, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
  std::string columnBlob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), bytes);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Sets SQLite up for this program before its first connection, once: no
// count of the memory SQLite holds, which nothing here asks for, and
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

// The one integer row of a pragma or query, or false.
bool queryInt(sqlite3* db, const char* sql, std::int64_t* value) {
  Statement s(db, sql);
  if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(s.get(), 0);
  return true;
}

bool isReadOnly(sqlite3* db) { return sqlite3_db_readonly(db, "main") == 1; }

// The file name as a URI, so that no part of it is ever read as a URI
// parameter (this SQLite reads "file:" names as URIs on its own).
std::string fileUri(const std::string& absolutePath, const char* parameters) {
  return "file:" + percentEncoded(absolutePath) + parameters;
}

bool isCorrupt(int code) {
  return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

// Codes that mean this process cannot write where the database or its
// WAL files lie, so that a more modest way of opening may still read it.
bool isCannotWrite(int code) {
  return (code & 0xff) == SQLITE_READONLY || (code & 0xff) == SQLITE_CANTOPEN ||
         (code & 0xff) == SQLITE_PERM;
}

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

Inspection inspect(sqlite3* db) {
  Inspection seen;
  std::int64_t table = 0;
  // All from one snapshot: another run may be making the store meanwhile.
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

// --- Opening, step by step ---
//
// Each step returns false, with a whole message in *error, when open must
// fail; every message names the store as storeName does.

// The store as messages name it.
std::string storeName(const std::string& path) { return "store " + quoted(path); }

// The first bytes of a file that is a SQLite database of ours, before
// SQLite touches it: a database in WAL mode would gain a -wal and a -shm
// file, and its pending changes would be written into it on closing.
// False, with *error saying what the file is, when it may not be opened.
bool checkHeader(const std::string& path, const std::string& name, std::string* error) {
  // A hot journal beside it means that the first page may be half
  // written: SQLite rolls the last change back before anything is read,
  // and the inspection that follows decides.
  struct stat journal;
  if (stat((path + "-journal").c_str(), &journal) == 0 && journal.st_size > 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // the open that follows says why
  unsigned char header[100];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = read(fd, header + got, sizeof header - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) {
    *error = name + " is not a SQLite database";
    return false;
  }
  const std::int64_t id =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header[68]) << 24 | header[69] << 16 |
                                header[70] << 8 | header[71]);
  if (id != kStoreApplicationId) {
    *error = name + " is a SQLite database, but not a descriptor store";
    return false;
  }
  return true;
}

// The first step: what lies at path, before SQLite sees it. *exists tells
// whether a file is there; false, with *error set, when path is not a
// valid path, cannot be looked at, is not a regular file, or is a file
// that is not a store of ours.
// REQUIRES: path is not empty.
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

// Why the folder of path takes no new file: the errno of the refusal
// (EACCES, EROFS, ENOENT when the folder is missing), or 0. SQLite follows
// a create that fails with a read-only open of the same name, and keeps
// only that open's errno, ENOENT, whatever stopped the create.
// REQUIRES: path is absolute.
int folderRefusal(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// The second step: a connection to the database at path, to be written
// where it can be, else only read; a WAL database can be read without
// writing only if its -shm file exists or can be made, else only as a
// file nobody changes. A file that is not there yet is made, by the first
// way only. *seen receives what the database holds. False, with *error
// set, when no way opens and reads it.
// REQUIRES: path is not empty.
bool connect(const std::string& path, bool exists, const std::string& name, Database* db,
             Inspection* seen, std::string* error) {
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
  const int rw = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  const Attempt attempts[] = {
      {"", rw},
      {"?mode=ro", SQLITE_OPEN_READONLY},
      {"?mode=ro&immutable=1", SQLITE_OPEN_READONLY},
  };
  setUpSqlite();
  for (const Attempt& attempt : attempts) {
    db->reset();
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(
        fileUri(absolute, attempt.parameters).c_str(), &handle,
        // One thread at a time uses a store (see the header): SQLite's own
        // locks would only cost a few percent of a warm run.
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
  if ((seen->code & 0xff) == SQLITE_NOTADB) {
    *error = name + " is not a SQLite database";
  } else if (isCorrupt(seen->code)) {
    *error = name + " is damaged: " + sqlite3_errstr(seen->code);
  } else {
    int system = *db ? sqlite3_system_errno(db->get()) : 0;
    if (!exists && folderRefusal(absolute) != 0) system = folderRefusal(absolute);
    const std::string reason = system != 0 ? std::strerror(system) : sqlite3_errstr(seen->code);
    *error = (exists ? "cannot open " : "cannot create ") + name + ": " + reason;
  }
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
  if (!exec(db, kSchema) || !exec(db, marks.c_str()) || !exec(db, "COMMIT")) {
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
// this version or of version 1, or nothing at all (an empty file that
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
  if (seen.version != kStoreVersion && seen.version != 1) {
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

// The last step: a store that can be written is turned to WAL mode. Only
// a store known sound is, since that rewrites its header. Should the
// change fail, the store keeps the mode it had.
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

// --- Describing ---

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One entry to be written: of the listed file at position listed, its
// encoded bins at [at, at + bytes) of NewEntries::bins.
struct Entry {
  std::size_t listed = 0;
  std::size_t at = 0;
  std::uint16_t bytes = 0;
  Decoded decoded = kNoPixels;
  std::string note;
};

// The entries to be written, their bins one after the other: what a run
// that decodes a million files keeps of them is a few dozen bytes each.
struct NewEntries {
  std::vector<Entry> entries;
  std::string bins;
};

// A listed file as it is before anything is decoded. An entry can be used
// or written only for a usable file.
struct Listed {
  std::string key;  // freed once its entry served
  FileStatus status;
  bool usable = false;
  bool reused = false;  // its entry matched, and gave its descriptor
};

// The descriptors the store served, packed, until they are handed on in
// list order: a few dozen bytes an image.
struct Served {
  static constexpr std::uint32_t kNoNote = UINT32_MAX;
  struct Image {
    std::uint64_t at = 0;  // its first code in codes
    std::uint8_t count = 0;
    Decoded decoded = kNoPixels;
    std::uint32_t note = kNoNote;  // in notes
  };
  std::vector<Image> images;         // by list position; reused ones only
  std::vector<std::uint16_t> codes;  // bin << 7 | value, entry by entry
  std::vector<std::string> notes;    // the entries' notes that are not ""

  // The image at list position i into *image.
  void unpack(std::size_t i, PackedImage* image) const {
    const Image& served = images[i];
    image->bins.clear();
    image->values.clear();
    for (std::size_t k = 0; k < served.count; ++k) {
      const std::uint16_t code = codes[served.at + k];
      image->bins.push_back(static_cast<std::uint16_t>(code >> 7));
      image->values.push_back(code & 0x7f);
    }
    image->decoded = served.decoded == kDecoded;
    image->noVisiblePixel = served.decoded == kNoVisiblePixel;
    if (served.note == kNoNote)
      image->note.clear();
    else
      image->note = notes[served.note];
    image->lastWords.clear();
  }
};

// Whether the file at path is one an entry may serve or be made of: a
// regular file this process may read, of times within the 64-bit
// nanosecond range; its status, from one stat, into *status.
bool usableStatus(const Reader& reader, const std::string& path, FileStatus* status) {
  struct stat info;
  return statRegular(path, &info, nullptr) && statusOf(info, status) && reader.mayRead(path, info);
}

// The first step of describe: every listed file looked at once, by one
// stat, on every CPU.
std::vector<Listed> listedFiles(const std::vector<std::string>& paths) {
  const std::string cwd = workingDirectory();
  const Reader reader;
  std::vector<Listed> listed(paths.size());
  inSlices(paths.size(), availableCpus(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Listed& file = listed[i];
      file.key = absoluteKey(cwd, paths[i]);
      file.usable = !file.key.empty() && usableStatus(reader, paths[i], &file.status);
      // No entry is read or written for a file that is not usable.
      if (!file.usable) std::string().swap(file.key);
    }
  });
  return listed;
}

// Orders an entry's key, as SQLite orders BLOBs, against a listed key.
int compareKey(const void* row, int rowBytes, const std::string& key) {
  const std::size_t n = std::min(static_cast<std::size_t>(rowBytes), key.size());
  const int c = n == 0 ? 0 : std::memcmp(row, key.data(), n);
  if (c != 0) return c;
  return rowBytes < static_cast<int>(key.size()) ? -1 : rowBytes > static_cast<int>(key.size());
}

// How long knownImages waits for the store to be readable.
constexpr int kKnownImagesWaitMs = 1000;

// The connections of knownImages open now that have read the store. While
// one is, the store's WAL index is built and stays so, since an open
// connection keeps it. One that opens when none is may have to build it,
// and must do so alone: connections of one process that open a store at
// once while its index is being built fail to read it now and then
// (SQLITE_IOERR_SHMSIZE: one of 15 walking threads in 3 walks of 30), and
// their files would all be read.
std::mutex firstReader;
std::atomic<int> openReaders{0};

// After this many entries that no listed file wants, the scan seeks to the
// next listed key instead of stepping on: a list of a part of a large
// store does not read all of it.
constexpr int kStepsBeforeSeek = 16;

// The second step: fills *served and sets (*listed)[i].reused for every
// usable file whose entry has its size and time. The entries are read in
// key order by one scan that steps from entry to entry while the listed
// keys follow each other in the store and seeks past gaps, in one read
// transaction. False, with *error set, on a fault.
bool readEntries(sqlite3* db, const std::string& name, std::vector<Listed>* listed, Served* served,
                 std::string* error) {
  std::vector<std::size_t> byKey;
  for (std::size_t i = 0; i < listed->size(); ++i)
    if ((*listed)[i].usable) byKey.push_back(i);
  served->images.assign(listed->size(), Served::Image());
  if (byKey.empty()) return true;
  std::sort(byKey.begin(), byKey.end(),
            [&](std::size_t a, std::size_t b) { return (*listed)[a].key < (*listed)[b].key; });
  Statement scan(db,
                 "SELECT path, size, mtime_ns, decoded, note, bins FROM image "
                 "WHERE path >= ?1 ORDER BY path");
  std::string fault;  // an entry that is not a descriptor
  bool ok = scan.ok() && exec(db, "BEGIN");
  sqlite3_stmt* row = scan.get();
  std::size_t k = 0;                // the first listed key not looked up yet
  int unwanted = kStepsBeforeSeek;  // entries passed since the last seek
  while (ok && k < byKey.size()) {
    if (unwanted >= kStepsBeforeSeek) {
      sqlite3_reset(row);
      scan.bindBlob(1, (*listed)[byKey[k]].key);
      unwanted = 0;
    }
    const int step = sqlite3_step(row);
    if (step == SQLITE_DONE) break;  // no entry at or past key k
    if (step != SQLITE_ROW) {
      ok = false;
      break;
    }
    const void* rowKey = sqlite3_column_blob(row, 0);
    const int rowKeyBytes = sqlite3_column_bytes(row, 0);
    while (k < byKey.size() && compareKey(rowKey, rowKeyBytes, (*listed)[byKey[k]].key) > 0)
      ++k;  // no entry
    if (k == byKey.size()) break;
    if (compareKey(rowKey, rowKeyBytes, (*listed)[byKey[k]].key) < 0) {
      ++unwanted;
      continue;
    }
    unwanted = 0;
    const std::int64_t size = sqlite3_column_int64(row, 1);
    const std::int64_t mtimeNs = sqlite3_column_int64(row, 2);
    const std::int64_t decoded = sqlite3_column_int64(row, 3);
    // A path listed twice is one key: every listing of it takes the entry.
    for (const std::string& key = (*listed)[byKey[k]].key;
         k < byKey.size() && (*listed)[byKey[k]].key == key; ++k) {
      Listed& file = (*listed)[byKey[k]];
      if (size != file.status.size || mtimeNs != file.status.mtimeNs) continue;
      Served::Image& image = served->images[byKey[k]];
      image.at = served->codes.size();
      const auto* bins = static_cast<const unsigned char*>(sqlite3_column_blob(row, 5));
      if ((decoded != kNoPixels && decoded != kDecoded && decoded != kNoVisiblePixel) ||
          !decodeBins(bins, sqlite3_column_bytes(row, 5), decoded == kDecoded, &served->codes)) {
        fault = "the entry of " + quoted(file.key) + " is not a descriptor";
        ok = false;
        break;
      }
      image.decoded = static_cast<Decoded>(decoded);
      image.count = static_cast<std::uint8_t>(served->codes.size() - image.at);
      if (sqlite3_column_bytes(row, 4) > 0) {
        image.note = static_cast<std::uint32_t>(served->notes.size());
        served->notes.push_back(scan.columnBlob(4));
      }
      file.reused = true;
    }
  }
  sqlite3_reset(row);
  if (ok) ok = exec(db, "COMMIT");
  if (ok) {
    // A served file's key is not needed again; what is kept of the list
    // shrinks to what writing new entries needs.
    for (Listed& file : *listed)
      if (file.reused) std::string().swap(file.key);
    served->codes.shrink_to_fit();
    return true;
  }
  const int code = sqlite3_extended_errcode(db);
  if (!fault.empty())
    *error = name + " is damaged: " + fault;
  else
    *error = name + (isCorrupt(code) ? " is damaged: " : " cannot be read: ") + sqlite3_errmsg(db);
  exec(db, "ROLLBACK");
  return false;
}

// Adds the entry of the file just decoded at list position i to *added,
// unless none may be written (see the header): the file was not usable,
// its result is not its bytes' alone, it has not settled, or it changed
// while it was decoded.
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
  added->entries.push_back(std::move(entry));
}

// Writes the entries in one transaction, each of the listed file it
// names. False, with *error set to the reason, when they cannot be
// written; the store is then as before. With wait false, a store that
// another run is writing is not waited for.
bool writeEntries(sqlite3* db, bool readOnly, bool wait, const std::vector<Listed>& listed,
                  NewEntries* added, std::string* error) {
  if (readOnly) {
    *error = "it is read-only";
    return false;
  }
  std::vector<Entry>* entries = &added->entries;
  std::sort(entries->begin(), entries->end(), [&](const Entry& a, const Entry& b) {
    return listed[a.listed].key < listed[b.listed].key;
  });
  if (!wait) sqlite3_busy_timeout(db, 0);
  Statement insert(db,
                   "INSERT OR REPLACE INTO image (path, size, mtime_ns, decoded, "
                   "note, bins) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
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
    ok = sqlite3_step(insert.get()) == SQLITE_DONE;
    sqlite3_reset(insert.get());
  }
  if (ok) ok = exec(db, "COMMIT");
  if (!ok) {
    const int code = sqlite3_extended_errcode(db);
    *error = (code & 0xff) == SQLITE_READONLY ? std::string("it is read-only")
                                              : std::string(sqlite3_errmsg(db));
    exec(db, "ROLLBACK");
  }
  if (!wait) sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return ok;
}

// The entries of a run's decoded files, written in batches while the
// decoding goes on (see the header), the last when it ends.
class EntryWriter {
 public:
  EntryWriter(sqlite3* db, bool readOnly, const StoreBatch& batch,
              const std::vector<Listed>& listed)
      : db_(db),
        readOnly_(readOnly),
        batch_(batch),
        listed_(listed),
        dueAt_(batch.entries),
        last_(Clock::now()) {}

  // The entries waiting for their batch: addEntry adds to them.
  NewEntries* pending() { return &pending_; }

  // Writes the batch when it is due. A batch that cannot be written now
  // (another run is writing) joins the next.
  void maybeWrite() {
    if (readOnly_ || batch_.entries == 0 || pending_.entries.empty()) return;
    if (pending_.entries.size() < dueAt_ &&
        Clock::now() - last_ < std::chrono::duration<double>(batch_.seconds))
      return;
    std::string ignored;
    if (writeEntries(db_, false, false, listed_, &pending_, &ignored)) {
      written_ += pending_.entries.size();
      ++batches_;
      pending_ = NewEntries();
    }
    // A batch that failed is tried again with the next one, not at every
    // entry that follows.
    dueAt_ = pending_.entries.size() + batch_.entries;
    last_ = Clock::now();
  }

  // Writes what is left, waiting for other runs up to kBusyTimeoutMs.
  // False, with *reason set, when it cannot be written.
  bool finish(std::string* reason) {
    if (pending_.entries.empty()) return true;
    if (!writeEntries(db_, readOnly_, true, listed_, &pending_, reason)) return false;
    written_ += pending_.entries.size();
    ++batches_;
    pending_ = NewEntries();
    return true;
  }

  std::size_t written() const { return written_; }
  std::size_t batches() const { return batches_; }
  std::size_t unsaved() const { return pending_.entries.size(); }

 private:
  using Clock = std::chrono::steady_clock;

  sqlite3* db_;
  bool readOnly_;
  StoreBatch batch_;
  const std::vector<Listed>& listed_;
  std::size_t dueAt_;       // entries pending that make a batch due
  Clock::time_point last_;  // of the last batch written or tried
  NewEntries pending_;
  std::size_t written_ = 0;
  std::size_t batches_ = 0;
};

// The third step: the files no entry served are decoded, through
// describeEach, and every image is handed to sink in list order; the
// entries that may be written of the files decoded go to writer as each
// file is done, in the order they finish. When options.stopped stops the
// decoding, nothing more is handed on.
void decodeTheRest(const std::vector<std::string>& paths, const std::vector<Listed>& listed,
                   const Served& served, std::int64_t nowNs, const DecodeOptions& options,
                   Reporter& reporter, const PackedSink& sink, EntryWriter* writer) {
  std::vector<std::size_t> toDecode;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (!listed[i].reused) toDecode.push_back(i);
  const auto stopped = [&] { return options.stopped && options.stopped(); };
  // When describeEach gives the image at i, all before it are known.
  std::size_t next = 0;  // the first image not handed on yet
  PackedImage image;
  auto handOnServedUpTo = [&](std::size_t end) {
    for (; next < end; ++next) {
      served.unpack(next, &image);
      sink(next, image);
    }
  };
  // The paths to decode are copied a part at a time, so that a list of
  // millions of files the store does not serve is not held twice; each
  // part is one call, its progress a part of the whole.
  constexpr std::size_t kPart = std::size_t{1} << 17;
  std::vector<std::string> decodePaths;
  ProgressScope progress(reporter, options.progressLabel, toDecode.size());
  DecodeOptions partOptions = options;
  partOptions.progressLabel.clear();
  for (std::size_t first = 0; first < toDecode.size() && !stopped(); first += kPart) {
    const std::size_t count = std::min(kPart, toDecode.size() - first);
    decodePaths.clear();
    for (std::size_t j = 0; j < count; ++j) decodePaths.push_back(paths[toDecode[first + j]]);
    partOptions.finished = [&](std::size_t j, const PackedImage& decoded) {
      const std::size_t i = toDecode[first + j];
      addEntry(paths[i], i, listed[i], decoded, nowNs, writer->pending());
      writer->maybeWrite();
      if (options.finished) options.finished(i, decoded);
    };
    describeEach(decodePaths, partOptions, reporter,
                 [&](std::size_t j, const PackedImage& decoded) {
                   const std::size_t i = toDecode[first + j];
                   handOnServedUpTo(i);
                   sink(i, decoded);
                   next = i + 1;
                   progress.update(first + j + 1);
                 });
  }
  if (!stopped()) handOnServedUpTo(paths.size());
}

// --- Stores of version 1 ---

// Whether the version-1 entry of key, made from a file of that size and
// time, holds under this version: the file is still that file, and its
// headers show that it is opaque and has no ICC profile (see the header).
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

// Brings a sound store of version 1 up to this version in one write
// transaction: the entries that still hold stay, the others go, and the
// store is marked. The files are looked at before the transaction, so that
// other runs are not held up meanwhile; an entry written in between was not
// looked at and goes. Returns false with *error, the end of a message that
// starts with the store's name, when it cannot; the store is then as
// before. *note receives what was done, or "" when another run did it
// first.
bool upgradeFromVersion1(sqlite3* db, const std::string& name, std::string* note,
                         std::string* error) {
  auto fault = [&](const char* what) {
    const int code = sqlite3_extended_errcode(db);
    *error = std::string(isCorrupt(code) ? " is damaged: " : what) + sqlite3_errmsg(db);
    exec(db, "ROLLBACK");
    return false;
  };
  struct Made {
    std::int64_t size;
    std::int64_t mtimeNs;
  };
  std::map<std::string, Made> holding;
  {
    Statement select(db, "SELECT path, size, mtime_ns, decoded FROM image");
    if (!select.ok() || !exec(db, "BEGIN")) return fault(" cannot be read: ");
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
      sqlite3_stmt* row = select.get();
      if (sqlite3_column_int64(row, 3) != kDecoded) continue;
      std::string key = select.columnBlob(0);
      const Made made{sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2)};
      if (version1EntryHolds(key, made.size, made.mtimeNs)) holding.emplace(std::move(key), made);
    }
    if (step != SQLITE_DONE) return fault(" cannot be read: ");
    sqlite3_reset(select.get());
    if (!exec(db, "COMMIT")) return fault(" cannot be read: ");
  }

  const char* const kCannot = " cannot be brought up to version 2: ";
  if (!exec(db, "BEGIN IMMEDIATE")) return fault(kCannot);
  std::int64_t version = 0;
  if (!queryInt(db, "PRAGMA user_version", &version)) return fault(kCannot);
  if (version != 1) {
    note->clear();
    return exec(db, "COMMIT") || fault(kCannot);
  }
  std::vector<std::string> going;
  std::size_t entries = 0;
  {
    Statement select(db, "SELECT path, size, mtime_ns, decoded FROM image");
    if (!select.ok()) return fault(kCannot);
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
      sqlite3_stmt* row = select.get();
      ++entries;
      std::string key = select.columnBlob(0);
      const auto found = holding.find(key);
      const bool holds = found != holding.end() && sqlite3_column_int64(row, 3) == kDecoded &&
                         sqlite3_column_int64(row, 1) == found->second.size &&
                         sqlite3_column_int64(row, 2) == found->second.mtimeNs;
      if (!holds) going.push_back(std::move(key));
    }
    if (step != SQLITE_DONE) return fault(kCannot);
  }
  Statement remove(db, "DELETE FROM image WHERE path = ?1");
  if (!remove.ok()) return fault(kCannot);
  for (const std::string& key : going) {
    remove.bindBlob(1, key);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return fault(kCannot);
    sqlite3_reset(remove.get());
  }
  const std::string mark = "PRAGMA user_version = " + std::to_string(kStoreVersion);
  if (!exec(db, mark.c_str()) || !exec(db, "COMMIT")) return fault(kCannot);
  *note = name + " brought up to version " + std::to_string(kStoreVersion) +
          ": kept the descriptors of " +
          plural(entries - going.size(), "opaque image", "opaque images") +
          " without an ICC profile; " + plural(going.size(), "other image is", "other images are") +
          " decoded again when next listed";
  return true;
}

// The step after verify: a store of version 1 is brought up to this
// version, or refused when this run cannot write it. *note receives what
// was done, or "".
bool upgradeIfVersion1(sqlite3* db, const Inspection& seen, const std::string& path,
                       const std::string& name, std::string* note, std::string* error) {
  note->clear();
  if (seen.blank() || seen.version != 1) return true;
  if (isReadOnly(db)) {
    *error = name +
             " has version 1, and only a run that may write it brings it up to "
             "version " +
             std::to_string(kStoreVersion) + ": run hueloom-rank --store " + quoted(path) +
             " --list /dev/null once as a user who may write it and its "
             "directory";
    return false;
  }
  std::string why;
  if (upgradeFromVersion1(db, name, note, &why)) return true;
  *error = name + why;
  return false;
}

}  // namespace

DescriptorStore::DescriptorStore(std::string path, std::string name, sqlite3* db, bool readOnly,
                                 bool hasTable)
    : path_(std::move(path)),
      name_(std::move(name)),
      db_(db),
      readOnly_(readOnly),
      hasTable_(hasTable) {}

DescriptorStore::~DescriptorStore() { sqlite3_close(db_); }

std::unique_ptr<DescriptorStore> DescriptorStore::open(const std::string& path,
                                                       std::string* error) {
  if (path.empty()) {
    *error = "the store's path is empty";
    return nullptr;
  }
  const std::string name = storeName(path);
  bool exists = false;
  Database db;
  Inspection seen;
  std::string upgradeNote;
  if (!checkFile(path, name, &exists, error) || !connect(path, exists, name, &db, &seen, error) ||
      !createIfBlank(db.get(), name, &seen, error) || !verify(db.get(), seen, name, error) ||
      !upgradeIfVersion1(db.get(), seen, path, name, &upgradeNote, error))
    return nullptr;
  turnToWal(db.get());
  const bool readOnly = isReadOnly(db.get());
  std::unique_ptr<DescriptorStore> store(
      new DescriptorStore(path, name, db.release(), readOnly, !seen.blank()));
  store->upgradeNote_ = std::move(upgradeNote);
  return store;
}

bool DescriptorStore::describeEach(const std::vector<std::string>& paths,
                                   const DecodeOptions& options, Reporter& reporter,
                                   const PackedSink& sink, std::string* error,
                                   StoreReport* report) {
  HUELOOM_CHECK(static_cast<bool>(sink));
  const std::int64_t nowNs = clockNs();
  std::vector<Listed> listed = listedFiles(paths);
  Served served;
  if (hasTable_ && !readEntries(db_, name_, &listed, &served, error)) return false;
  if (!hasTable_) served.images.resize(paths.size());
  StoreReport counts;
  counts.reused = static_cast<std::size_t>(
      std::count_if(listed.begin(), listed.end(), [](const Listed& file) { return file.reused; }));
  counts.decoded = paths.size() - counts.reused;
  DecodeOptions seenPixels = options;
  seenPixels.kind = DescriptorKind::kSeenPixels;
  EntryWriter writer(db_, readOnly_, batch_, listed);
  decodeTheRest(paths, listed, served, nowNs, seenPixels, reporter, sink, &writer);
  std::string reason;
  if (!writer.finish(&reason))
    reporter.warning("cannot save " +
                     plural(writer.unsaved(), "new descriptor", "new descriptors") + " in " +
                     name_ + ": " + reason);
  counts.written = writer.written();
  counts.unsaved = writer.unsaved();
  counts.batches = writer.batches();
  if (report != nullptr) *report = counts;
  return true;
}

bool DescriptorStore::describe(const std::vector<std::string>& paths, const DecodeOptions& options,
                               Reporter& reporter, std::vector<ImageDescriptor>* images,
                               std::string* error, const DescriptorSink& sink,
                               StoreReport* report) {
  std::vector<ImageDescriptor> described(paths.size());
  const bool ok = describeEach(
      paths, options, reporter,
      [&](std::size_t i, const PackedImage& packed) {
        ImageDescriptor& image = described[i];
        image.decoded = packed.decoded;
        image.noVisiblePixel = packed.noVisiblePixel;
        image.note = packed.note;
        image.lastWords = packed.lastWords;
        image.values = unpackDescriptor(packed);
        if (sink)
          sink(i, image);
        else
          reportDecodeWarning(reporter, paths[i], image);
      },
      error, report);
  if (!ok) {
    images->clear();
    return false;
  }
  *images = std::move(described);
  return true;
}

bool DescriptorStore::prune(std::size_t* removed, std::string* error) {
  if (removed != nullptr) *removed = 0;
  if (readOnly_) {
    *error = "cannot prune " + name_ + ": it is read-only";
    return false;
  }
  if (!hasTable_) return true;

  auto fail = [&]() {
    *error = "cannot prune " + name_ + ": " + sqlite3_errmsg(db_);
    exec(db_, "ROLLBACK");
    return false;
  };

  std::vector<std::string> missing;
  {
    Statement select(db_, "SELECT path FROM image");
    if (!select.ok() || !exec(db_, "BEGIN")) return fail();
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
      std::string key = select.columnBlob(0);
      if (fileGone(key)) missing.push_back(std::move(key));
    }
    if (step != SQLITE_DONE) return fail();
    sqlite3_reset(select.get());
    if (!exec(db_, "COMMIT")) return fail();
  }
  if (missing.empty()) return true;

  Statement remove(db_, "DELETE FROM image WHERE path = ?1");
  if (!remove.ok() || !exec(db_, "BEGIN IMMEDIATE")) return fail();
  std::size_t count = 0;
  for (const std::string& key : missing) {
    if (!fileGone(key)) continue;  // back since it was looked at
    remove.bindBlob(1, key);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return fail();
    count += static_cast<std::size_t>(sqlite3_changes(db_));
    sqlite3_reset(remove.get());
  }
  if (!exec(db_, "COMMIT")) return fail();
  if (removed != nullptr) *removed = count;
  // Freed pages serve later entries; when they are a good part of the
  // file, it is rewritten without them. Should that fail (another run is
  // writing), the store is as sound, only larger.
  std::int64_t pages = 0, free = 0;
  if (queryInt(db_, "PRAGMA page_count", &pages) && queryInt(db_, "PRAGMA freelist_count", &free) &&
      4 * free > pages)
    exec(db_, "VACUUM");
  return true;
}

bool DescriptorStore::paths(std::vector<std::string>* paths, std::size_t* gone,
                            std::string* error) {
  paths->clear();
  if (gone != nullptr) *gone = 0;
  if (!hasTable_) return true;
  Statement select(db_, "SELECT path FROM image ORDER BY path");
  std::vector<std::string> found;
  std::size_t missing = 0;
  int step = SQLITE_ERROR;
  if (select.ok() && exec(db_, "BEGIN")) {
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
      std::string key = select.columnBlob(0);
      if (fileGone(key)) {
        ++missing;
      } else {
        found.push_back(std::move(key));
      }
    }
    sqlite3_reset(select.get());
    if (step == SQLITE_DONE && !exec(db_, "COMMIT")) step = SQLITE_ERROR;
  }
  if (step != SQLITE_DONE) {
    const int code = sqlite3_extended_errcode(db_);
    *error =
        name_ + (isCorrupt(code) ? " is damaged: " : " cannot be read: ") + sqlite3_errmsg(db_);
    exec(db_, "ROLLBACK");
    return false;
  }
  *paths = std::move(found);
  if (gone != nullptr) *gone = missing;
  return true;
}

void DescriptorStore::knownImages(const std::string& storePath, const std::string* paths,
                                  std::size_t count, bool* known) {
  std::fill(known, known + count, false);
  if (count == 0 || storePath.empty()) return;
  const std::string cwd = workingDirectory();
  const std::string absolute = absolutePath(cwd, storePath);
  bool exists = false;
  std::string ignored;
  if (absolute.empty() || !checkFile(storePath, storeName(storePath), &exists, &ignored) || !exists)
    return;
  setUpSqlite();
  std::unique_lock<std::mutex> alone(firstReader, std::defer_lock);
  if (openReaders.load() == 0) {
    alone.lock();
    if (openReaders.load() != 0) alone.unlock();  // another has read it meanwhile
  }
  sqlite3* handle = nullptr;
  const int code =
      sqlite3_open_v2(fileUri(absolute, "?mode=ro").c_str(), &handle,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  const Database db(handle);
  if (code != SQLITE_OK) return;
  // A reader waits only while another connection rebuilds the store's
  // WAL index (the first to open it after the last one closed), or while
  // a store not in WAL mode is written. The first is the walk's own
  // threads, opening at once, and takes milliseconds; for longer, the
  // files are better read.
  sqlite3_busy_timeout(handle, kKnownImagesWaitMs);
  // The scan reads each page once: a few pages of cache are enough, where
  // every walking thread would otherwise fill the 2 MiB of the default.
  exec(db.get(), "PRAGMA cache_size = 16");
  if (!exec(db.get(), "BEGIN")) return;
  const Inspection seen = inspect(db.get());
  if (seen.code != SQLITE_OK || !seen.ours() || seen.version != kStoreVersion ||
      !seen.hasImageTable)
    return;
  // Counted while db is open: counted goes first.
  struct Counted {
    Counted() { ++openReaders; }
    ~Counted() { --openReaders; }
  } counted;
  if (alone.owns_lock()) alone.unlock();
  Statement scan(db.get(),
                 "SELECT path, size, mtime_ns FROM image WHERE path >= ?1 AND "
                 "path <= ?2 AND decoded IN (?3, ?4) ORDER BY path");
  if (!scan.ok()) return;
  sqlite3_bind_int(scan.get(), 3, kDecoded);
  sqlite3_bind_int(scan.get(), 4, kNoVisiblePixel);
  const Reader reader;
  sqlite3_stmt* row = scan.get();
  // The paths a part at a time, so that what is held of their keys stays
  // small however many a thread is asked about; each part is one scan of
  // the keys from its least to its greatest, in byte order, each key with
  // its path's position. A fault ends the scans: what they found before
  // stands, and the rest is read. Closing the connection ends the read
  // transaction.
  constexpr std::size_t kPart = 4096;
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t first = 0; first < count; first += kPart) {
    keys.clear();
    for (std::size_t i = first; i < std::min(count, first + kPart); ++i) {
      std::string key = absoluteKey(cwd, paths[i]);
      if (!key.empty()) keys.emplace_back(std::move(key), i);
    }
    if (keys.empty()) continue;
    // A walk's files come in this order already.
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    sqlite3_reset(row);
    scan.bindBlob(1, keys.front().first);
    scan.bindBlob(2, keys.back().first);
    int step = SQLITE_ROW;
    for (std::size_t k = 0; k < keys.size() && (step = sqlite3_step(row)) == SQLITE_ROW;) {
      const void* rowKey = sqlite3_column_blob(row, 0);
      const int rowKeyBytes = sqlite3_column_bytes(row, 0);
      while (k < keys.size() && compareKey(rowKey, rowKeyBytes, keys[k].first) > 0) ++k;
      const std::int64_t size = sqlite3_column_int64(row, 1);
      const std::int64_t mtimeNs = sqlite3_column_int64(row, 2);
      for (; k < keys.size() && compareKey(rowKey, rowKeyBytes, keys[k].first) == 0; ++k) {
        FileStatus status;
        known[keys[k].second] = usableStatus(reader, paths[keys[k].second], &status) &&
                                status.size == size && status.mtimeNs == mtimeNs;
      }
    }
    if (step != SQLITE_ROW && step != SQLITE_DONE) return;
  }
}

}  // namespace Hueloom
