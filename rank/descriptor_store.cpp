#include "rank/descriptor_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "decode_files.h"
#include "report.h"
#include "gendescriptor.h"
#include "utils.h"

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
    return device == o.device && inode == o.inode && size == o.size &&
           mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
  }
};

bool nanoseconds(const timespec& t, std::int64_t* ns) {
  constexpr std::int64_t kBillion = 1000000000;
  if (t.tv_sec > INT64_MAX / kBillion - 1 || t.tv_sec < INT64_MIN / kBillion + 1)
    return false;
  *ns = static_cast<std::int64_t>(t.tv_sec) * kBillion + t.tv_nsec;
  return true;
}

// The status of the regular file at path. False when the path holds a NUL
// byte (the system would see another path), cannot be stated, is not a
// regular file, or has times beyond the 64-bit nanosecond range.
bool regularFileStatus(const std::string& path, FileStatus* status) {
  struct stat info;
  if (path.empty() || !statRegular(path, &info, nullptr)) return false;
  status->device = info.st_dev;
  status->inode = info.st_ino;
  status->size = static_cast<std::int64_t>(info.st_size);
  return nanoseconds(info.st_mtim, &status->mtimeNs) &&
         nanoseconds(info.st_ctim, &status->ctimeNs);
}

// Whether this process may open path for reading: the decoder's open
// would fail otherwise, whatever an entry says.
bool readable(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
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

// The entry key of a listed path (see the header): absolute, with empty
// and "." components dropped. "" when the path is relative and there is no
// working directory, or when it is empty.
std::string absoluteKey(const std::string& cwd, const std::string& path) {
  if (path.empty() || (path[0] != '/' && cwd.empty())) return std::string();
  const std::string whole = path[0] == '/' ? path : cwd + "/" + path;
  std::string key;
  key.reserve(whole.size());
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
  return key.empty() ? std::string("/") : key;
}

// --- Descriptors ---

// Values are truncated percentages, so a bin fits 7 bits beside its 9-bit
// index: two bytes a non-zero bin.
std::string encodeBins(const std::vector<int>& values) {
  HUELOOM_CHECK(values.size() == static_cast<std::size_t>(kBins));
  std::string bins;
  for (int b = 0; b < kBins; ++b) {
    const int v = values[b];
    if (v == 0) continue;
    HUELOOM_CHECK(v > 0 && v <= 100);
    const unsigned code = static_cast<unsigned>(b) << 7 | static_cast<unsigned>(v);
    bins += static_cast<char>(code >> 8);
    bins += static_cast<char>(code & 0xff);
  }
  return bins;
}

// The values of an entry's bins, or false when they are not a descriptor:
// an odd length, bins out of order, a value outside 1..100, a sum above
// 100, or any bin at all for a file that did not decode.
bool decodeBins(const unsigned char* bins, int bytes, bool decoded,
                std::vector<int>* values) {
  values->assign(kBins, 0);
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
    (*values)[bin] = value;
  }
  return sum <= 100;
}

// What describeImages gives for a file's bytes alone, the same on the next
// run (see the header).
bool dependsOnBytesAlone(const ImageDescriptor& image) {
  return image.decoded || image.note.empty();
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
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bindBlob(int column, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, column, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_STATIC);
  }
  std::string columnBlob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data), bytes);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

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
  if ((own && !exec(db, "BEGIN")) ||
      !queryInt(db, "PRAGMA application_id", &seen.applicationId) ||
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
  if (stat((path + "-journal").c_str(), &journal) == 0 && journal.st_size > 0)
    return true;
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
  const std::int64_t id = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(header[68]) << 24 | header[69] << 16 |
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
bool checkFile(const std::string& path, const std::string& name, bool* exists,
               std::string* error) {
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
  std::string absolute = path;
  if (path[0] != '/') {
    const std::string cwd = workingDirectory();
    if (cwd.empty()) {
      *error = "cannot open " + name + ": the working directory is gone";
      return false;
    }
    absolute = cwd + "/" + path;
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
  for (const Attempt& attempt : attempts) {
    db->reset();
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(
        fileUri(absolute, attempt.parameters).c_str(), &handle,
        attempt.flags | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE, nullptr);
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
    const int system = *db ? sqlite3_system_errno(db->get()) : 0;
    const std::string reason =
        system != 0 ? std::strerror(system) : sqlite3_errstr(seen->code);
    *error = (exists ? "cannot open " : "cannot create ") + name + ": " + reason;
  }
  return false;
}

// The third step: a blank database that can be written becomes a new
// store, and *seen what it then holds. Anything else is left to verify.
// False, with *error set, when the new store cannot be made; it is then
// as before.
bool createIfBlank(sqlite3* db, const std::string& name, Inspection* seen,
                   std::string* error) {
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
  const std::string marks =
      "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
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
    *error = name + (code != SQLITE_OK && !isCorrupt(code) ? " cannot be read: "
                                                            : " is damaged: ") +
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
// this version, or nothing at all (an empty file that cannot be written).
// False, with *error set, when it is not.
bool verify(sqlite3* db, const Inspection& seen, const std::string& name,
            std::string* error) {
  if (seen.code != SQLITE_OK) {
    *error = name + " cannot be read: " + sqlite3_errstr(seen.code);
    return false;
  }
  if (seen.blank()) return true;
  if (!seen.ours()) {
    *error = name + " is a SQLite database, but not a descriptor store";
    return false;
  }
  if (seen.version != kStoreVersion) {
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
      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)),
                  "wal") != 0) {
    sqlite3_reset(mode.get());
    exec(db, "PRAGMA journal_mode = WAL");
  }
}

// --- Describing ---

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One entry to be written.
struct Entry {
  std::string key;
  FileStatus status;
  bool decoded = false;
  std::string note;
  std::string bins;
};

// A listed file as it is before anything is decoded. An entry can be used
// or written only for a usable file.
struct Listed {
  std::string key;
  FileStatus status;
  bool usable = false;
  bool reused = false;  // its entry matched, and gave its descriptor
};

// The first step of describe: every listed file looked at once.
std::vector<Listed> listedFiles(const std::vector<std::string>& paths) {
  const std::string cwd = workingDirectory();
  std::vector<Listed> listed(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Listed& file = listed[i];
    file.key = absoluteKey(cwd, paths[i]);
    file.usable = !file.key.empty() && regularFileStatus(paths[i], &file.status) &&
                  readable(paths[i]);
  }
  return listed;
}

// The second step: fills (*images)[i] and sets (*listed)[i].reused for
// every usable file whose entry has its size and time. The entries are
// looked up in key order, so that pages are read in order, in one read
// transaction. False, with *error set, on a fault.
bool readEntries(sqlite3* db, const std::string& name, std::vector<Listed>* listed,
                 std::vector<ImageDescriptor>* images, std::string* error) {
  std::vector<std::size_t> byKey;
  for (std::size_t i = 0; i < listed->size(); ++i)
    if ((*listed)[i].usable) byKey.push_back(i);
  if (byKey.empty()) return true;
  std::sort(byKey.begin(), byKey.end(), [&](std::size_t a, std::size_t b) {
    return (*listed)[a].key < (*listed)[b].key;
  });
  Statement select(db, "SELECT size, mtime_ns, decoded, note, bins FROM image "
                       "WHERE path = ?1");
  std::string fault;  // an entry that is not a descriptor
  bool ok = select.ok() && exec(db, "BEGIN");
  for (std::size_t k = 0; ok && k < byKey.size(); ++k) {
    Listed& file = (*listed)[byKey[k]];
    select.bindBlob(1, file.key);
    const int step = sqlite3_step(select.get());
    sqlite3_stmt* row = select.get();
    if (step == SQLITE_ROW && sqlite3_column_int64(row, 0) == file.status.size &&
        sqlite3_column_int64(row, 1) == file.status.mtimeNs) {
      ImageDescriptor& image = (*images)[byKey[k]];
      const std::int64_t decoded = sqlite3_column_int64(row, 2);
      image.decoded = decoded == 1;
      image.note = select.columnBlob(3);
      const auto* bins = static_cast<const unsigned char*>(sqlite3_column_blob(row, 4));
      if ((decoded != 0 && decoded != 1) ||
          !decodeBins(bins, sqlite3_column_bytes(row, 4), image.decoded, &image.values)) {
        fault = "the entry of " + quoted(file.key) + " is not a descriptor";
        ok = false;
      }
      file.reused = true;
    } else if (step != SQLITE_ROW && step != SQLITE_DONE) {
      ok = false;
    }
    sqlite3_reset(row);
  }
  if (ok) ok = exec(db, "COMMIT");
  if (ok) return true;
  const int code = sqlite3_extended_errcode(db);
  if (!fault.empty())
    *error = name + " is damaged: " + fault;
  else
    *error = name + (isCorrupt(code) ? " is damaged: " : " cannot be read: ") +
             sqlite3_errmsg(db);
  exec(db, "ROLLBACK");
  return false;
}

// The entry of a file just decoded, or false when none may be written (see
// the header): the file was not usable, its result is not its bytes' alone,
// it has not settled, or it changed while it was decoded.
bool entryOf(const std::string& path, const Listed& file, const ImageDescriptor& image,
             std::int64_t nowNs, Entry* entry) {
  FileStatus after;
  if (!file.usable || !dependsOnBytesAlone(image) || !settled(file.status.mtimeNs, nowNs) ||
      !regularFileStatus(path, &after) || !(after == file.status))
    return false;
  entry->key = file.key;
  entry->status = file.status;
  entry->decoded = image.decoded;
  entry->note = image.note;
  entry->bins = encodeBins(image.values);
  return true;
}

// The third step: the files no entry served are decoded, through
// describeImages, into *images, and every image is handed on in list
// order. Returns the entries that may be written of the files decoded.
std::vector<Entry> decodeTheRest(const std::vector<std::string>& paths,
                                 const std::vector<Listed>& listed, std::int64_t nowNs,
                                 const DecodeOptions& options, Reporter& reporter,
                                 const DescriptorSink& sink,
                                 std::vector<ImageDescriptor>* images) {
  std::vector<std::size_t> toDecode;
  std::vector<std::string> decodePaths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (listed[i].reused) continue;
    toDecode.push_back(i);
    decodePaths.push_back(paths[i]);
  }
  // When describeImages gives the image at i, all before it are known.
  std::size_t next = 0;  // the first image not handed on yet
  auto handOn = [&](std::size_t i, const ImageDescriptor& image) {
    if (sink) {
      sink(i, image);
    } else {
      reportDecodeWarning(reporter, paths[i], image);
    }
  };
  auto handOnReusedUpTo = [&](std::size_t end) {
    for (; next < end; ++next) handOn(next, (*images)[next]);
  };
  std::vector<Entry> entries;
  if (!toDecode.empty()) {
    std::vector<ImageDescriptor> decoded = describeImages(
        decodePaths, options, reporter, [&](std::size_t j, const ImageDescriptor& image) {
          const std::size_t i = toDecode[j];
          handOnReusedUpTo(i);
          Entry entry;
          if (entryOf(paths[i], listed[i], image, nowNs, &entry))
            entries.push_back(std::move(entry));
          handOn(i, image);
          next = i + 1;
        });
    for (std::size_t j = 0; j < toDecode.size(); ++j)
      (*images)[toDecode[j]] = std::move(decoded[j]);
  }
  handOnReusedUpTo(paths.size());
  return entries;
}

// The last step: the entries written in one transaction. False, with
// *error set, when they cannot be written; the store is then as before.
bool writeEntries(sqlite3* db, bool readOnly, const std::string& name,
                  std::vector<Entry>* entries, std::string* error) {
  auto cannot = [&](const std::string& reason) {
    *error = "cannot save " + plural(entries->size(), "new descriptor", "new descriptors") +
             " in " + name + ": " + reason;
    return false;
  };
  if (readOnly) return cannot("it is read-only");
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  Statement insert(db, "INSERT OR REPLACE INTO image (path, size, mtime_ns, decoded, "
                       "note, bins) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  bool ok = insert.ok() && exec(db, "BEGIN IMMEDIATE");
  for (std::size_t k = 0; ok && k < entries->size(); ++k) {
    const Entry& entry = (*entries)[k];
    insert.bindBlob(1, entry.key);
    sqlite3_bind_int64(insert.get(), 2, entry.status.size);
    sqlite3_bind_int64(insert.get(), 3, entry.status.mtimeNs);
    sqlite3_bind_int(insert.get(), 4, entry.decoded ? 1 : 0);
    insert.bindBlob(5, entry.note);
    insert.bindBlob(6, entry.bins);
    ok = sqlite3_step(insert.get()) == SQLITE_DONE;
    sqlite3_reset(insert.get());
  }
  if (ok) ok = exec(db, "COMMIT");
  if (ok) return true;
  const int code = sqlite3_extended_errcode(db);
  cannot((code & 0xff) == SQLITE_READONLY ? std::string("it is read-only")
                                          : std::string(sqlite3_errmsg(db)));
  exec(db, "ROLLBACK");
  return false;
}

}  // namespace

DescriptorStore::DescriptorStore(std::string path, std::string name, sqlite3* db,
                                 bool readOnly, bool hasTable)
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
  if (!checkFile(path, name, &exists, error) ||
      !connect(path, exists, name, &db, &seen, error) ||
      !createIfBlank(db.get(), name, &seen, error) || !verify(db.get(), seen, name, error))
    return nullptr;
  turnToWal(db.get());
  const bool readOnly = isReadOnly(db.get());
  return std::unique_ptr<DescriptorStore>(
      new DescriptorStore(path, name, db.release(), readOnly, !seen.blank()));
}

bool DescriptorStore::describe(const std::vector<std::string>& paths,
                               const DecodeOptions& options, Reporter& reporter,
                               std::vector<ImageDescriptor>* images,
                               std::string* error, const DescriptorSink& sink,
                               StoreReport* report) {
  const std::int64_t nowNs = clockNs();
  std::vector<Listed> listed = listedFiles(paths);
  images->assign(paths.size(), ImageDescriptor());
  if (hasTable_ && !readEntries(db_, name_, &listed, images, error)) {
    images->clear();
    return false;
  }
  StoreReport counts;
  counts.reused = static_cast<std::size_t>(std::count_if(
      listed.begin(), listed.end(), [](const Listed& file) { return file.reused; }));
  counts.decoded = paths.size() - counts.reused;
  std::vector<Entry> entries =
      decodeTheRest(paths, listed, nowNs, options, reporter, sink, images);
  if (!entries.empty()) {
    std::string failure;
    if (writeEntries(db_, readOnly_, name_, &entries, &failure)) {
      counts.written = entries.size();
    } else {
      counts.unsaved = entries.size();
      reporter.warning("warning: " + failure);
    }
  }
  if (report != nullptr) *report = counts;
  return true;
}

bool DescriptorStore::prune(std::size_t* removed, std::string* error) {
  if (removed != nullptr) *removed = 0;
  if (readOnly_) {
    *error = "cannot prune " + name_ + ": it is read-only";
    return false;
  }
  if (!hasTable_) return true;

  auto gone = [](const std::string& key) {
    struct stat info;
    if (stat(key.c_str(), &info) == 0) return !S_ISREG(info.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
  };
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
      if (gone(key)) missing.push_back(std::move(key));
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
    if (!gone(key)) continue;  // back since it was looked at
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
  if (queryInt(db_, "PRAGMA page_count", &pages) &&
      queryInt(db_, "PRAGMA freelist_count", &free) && 4 * free > pages)
    exec(db_, "VACUUM");
  return true;
}

}  // namespace Hueloom
