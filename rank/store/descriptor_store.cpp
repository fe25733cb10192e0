#include "rank/store/descriptor_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "common/check.h"
#include "common/reporter.h"
#include "common/text.h"
#include "rank/store/entry_reader.h"
#include "rank/store/entry_writer.h"
#include "rank/store/file_status.h"
#include "rank/store/sqlite_statement.h"
#include "rank/store/store_format.h"
#include "rank/store/store_open.h"
#include "rank/store/store_upgrade.h"

namespace Hueloom {

namespace {

// The options of a run through a store: the pixels seen, a solid
// background left out when options ask for it, else kept; a store holds
// no other kind.
DecodeOptions storedKind(const DecodeOptions& options) {
  DecodeOptions seen = options;
  if (seen.kind != DescriptorKind::kSeenForeground) seen.kind = DescriptorKind::kSeenPixels;
  return seen;
}

// The third step of describe: the files no entry served are decoded,
// through describeEach, and every image is handed to sink in list order;
// the files decoded go to writer as each is done, in the order they
// finish (writer null: nothing is kept). When options.stopped stops the
// decoding, nothing more is handed on.
void decodeTheRest(const std::vector<std::string>& paths, const std::vector<Listed>& listed,
                   const Served& served, const DecodeOptions& options, Reporter& reporter,
                   const PackedSink& sink, EntryWriter* writer) {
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
    partOptions.progress = [&, first, count](std::size_t done, double share) {
      progress.update(first + done,
                      (static_cast<double>(first) + share * static_cast<double>(count)) /
                          static_cast<double>(toDecode.size()));
    };
    partOptions.finished = [&](std::size_t j, const PackedImage& decoded) {
      const std::size_t i = toDecode[first + j];
      if (writer != nullptr) writer->add(paths[i], i, decoded);
      if (options.finished) options.finished(i, decoded);
    };
    describeEach(decodePaths, partOptions, reporter,
                 [&](std::size_t j, const PackedImage& decoded) {
                   const std::size_t i = toDecode[first + j];
                   handOnServedUpTo(i);
                   sink(i, decoded);
                   next = i + 1;
                 });
  }
  if (!stopped()) handOnServedUpTo(paths.size());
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

// A connection of knownImages to the store at absolute, in *db, within a
// read transaction. False when the store cannot be read now or is not a
// sound store of this version.
bool openKnownReader(const std::string& absolute, Database* db) {
  sqlite3* handle = nullptr;
  const int code =
      sqlite3_open_v2(fileUri(absolute, "?mode=ro").c_str(), &handle,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  db->reset(handle);
  if (code != SQLITE_OK) return false;
  // A reader waits only while another connection rebuilds the store's
  // WAL index (the first to open it after the last one closed), or while
  // a store not in WAL mode is written. The first is the walk's own
  // threads, opening at once, and takes milliseconds; for longer, the
  // files are better read.
  sqlite3_busy_timeout(handle, kKnownImagesWaitMs);
  // The scan reads each page once: a few pages of cache are enough, where
  // every walking thread would otherwise fill the 2 MiB of the default.
  exec(handle, "PRAGMA cache_size = 16");
  if (!exec(handle, "BEGIN")) return false;
  const Inspection seen = inspect(handle);
  return seen.code == SQLITE_OK && seen.ours() && seen.version == kStoreVersion &&
         seen.hasImageTable;
}

// Sets known[i] for the files of keys (each key with its path's position
// in paths, in byte order) that the scan's entries, from the least of the
// keys to the greatest, serve as images. False on a fault.
bool markKnown(Statement& scan, const Reader& reader,
               const std::vector<std::pair<std::string, std::size_t>>& keys,
               const std::string* paths, bool* known) {
  sqlite3_stmt* row = scan.get();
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
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

// The keys whose files are still there into *paths, in order; how many
// are gone into *gone (null: not counted).
void keepExisting(std::vector<std::string> keys, std::vector<std::string>* paths,
                  std::size_t* gone) {
  std::size_t missing = 0;
  for (std::string& key : keys) {
    if (fileGone(key))
      ++missing;
    else
      paths->push_back(std::move(key));
  }
  if (gone != nullptr) *gone = missing;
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

bool DescriptorStore::open(const std::string& path, std::unique_ptr<DescriptorStore>* store,
                           std::string* error) {
  HUELOOM_CHECK(store != nullptr);
  if (path.empty()) {
    store->reset();
    *error = "the store's path is empty";
    return false;
  }
  const std::string name = storeName(path);
  Database db;
  Inspection seen;
  std::string upgradeNote;
  if (!openSound(path, name, &db, &seen, error) ||
      !upgradeIfOlder(db.get(), seen, path, name, &upgradeNote, error)) {
    store->reset();
    return false;
  }
  turnToWal(db.get());
  const bool readOnly = isReadOnly(db.get());
  store->reset(new DescriptorStore(path, name, db.release(), readOnly, !seen.blank()));
  (*store)->upgradeNote_ = std::move(upgradeNote);
  return true;
}

bool DescriptorStore::openShard(const std::string& path, std::unique_ptr<DescriptorStore>* store,
                                std::string* error) {
  HUELOOM_CHECK(store != nullptr);
  store->reset();
  if (path.empty()) {
    *error = "the store's path is empty";
    return false;
  }
  const std::string name = storeName(path);
  Database db;
  Inspection seen;
  std::string upgradeNote;
  // upgradeIfOlder refuses a store of an earlier version on a connection
  // that only reads, naming the command that brings it up to date.
  if (!openSound(path, name, &db, &seen, error, true) ||
      !upgradeIfOlder(db.get(), seen, path, name, &upgradeNote, error))
    return false;
  store->reset(new DescriptorStore(path, name, db.release(), true, !seen.blank()));
  (*store)->shard_ = true;
  return true;
}

bool DescriptorStore::keys(std::vector<std::string>* keys, std::string* error) {
  keys->clear();
  if (!hasTable_) return true;
  Statement select(db_, "SELECT path FROM image ORDER BY path");
  int step = SQLITE_ERROR;
  if (select.ok() && exec(db_, "BEGIN")) {
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) keys->push_back(select.columnBlob(0));
    sqlite3_reset(select.get());
    if (step == SQLITE_DONE && !exec(db_, "COMMIT")) step = SQLITE_ERROR;
  }
  if (step == SQLITE_DONE) return true;
  *error = name_ + failureAccount(db_, " cannot be read: ");
  exec(db_, "ROLLBACK");
  keys->clear();
  return false;
}

bool DescriptorStore::unionPaths(const std::vector<DescriptorStore*>& stores,
                                 std::vector<std::string>* paths, std::size_t* gone,
                                 std::string* error) {
  paths->clear();
  if (gone != nullptr) *gone = 0;
  std::vector<std::string> all, one, merged;
  for (DescriptorStore* store : stores) {
    if (!store->keys(&one, error)) return false;
    // SQLite orders BLOB keys by their bytes, as std::string's < does.
    merged.clear();
    merged.reserve(all.size() + one.size());
    std::merge(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()),
               std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    all.swap(merged);
  }
  keepExisting(std::move(all), paths, gone);
  return true;
}

bool DescriptorStore::describeEachOf(const std::vector<DescriptorStore*>& stores,
                                     const std::vector<std::string>& paths,
                                     const DecodeOptions& options, Reporter& reporter,
                                     const PackedSink& sink, std::string* error,
                                     StoreReport* report) {
  HUELOOM_CHECK(!stores.empty() && static_cast<bool>(sink));
  std::vector<Listed> listed = listedFiles(paths);
  const DecodeOptions seenPixels = storedKind(options);
  const Rule rule = ruleOf(seenPixels.kind);
  Served served;
  served.images.resize(paths.size());
  for (DescriptorStore* store : stores) {
    HUELOOM_CHECK(store->shard_);
    if (store->hasTable_ && !readEntries(store->db_, store->name_, rule, &listed, &served, error))
      return false;
  }
  StoreReport counts;
  counts.reused = static_cast<std::size_t>(
      std::count_if(listed.begin(), listed.end(), [](const Listed& file) { return file.reused; }));
  counts.decoded = paths.size() - counts.reused;
  counts.unsaved = counts.decoded;
  const auto otherRule =
      static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(), [](const Listed& file) {
        return !file.reused && file.otherRule;
      }));
  decodeTheRest(paths, listed, served, seenPixels, reporter, sink, nullptr);
  const std::size_t changed = counts.decoded - otherRule;
  if (changed != 0)
    reporter.warning(plural(changed, "image changed since its store was made is",
                            "images changed since their stores were made are") +
                     " decoded for this run only (stores searched together are only read; "
                     "index them again with -s FILE)");
  if (otherRule != 0)
    reporter.warning(plural(otherRule, "image indexed with the other --background is",
                            "images indexed with the other --background are") +
                     " decoded for this run only (stores searched together are only read; "
                     "index them again with -s FILE and this run's --background)");
  if (report != nullptr) *report = counts;
  return true;
}

bool DescriptorStore::describeEach(const std::vector<std::string>& paths,
                                   const DecodeOptions& options, Reporter& reporter,
                                   const PackedSink& sink, std::string* error,
                                   StoreReport* report) {
  HUELOOM_CHECK(static_cast<bool>(sink));
  const std::int64_t nowNs = clockNs();
  std::vector<Listed> listed = listedFiles(paths);
  const DecodeOptions seenPixels = storedKind(options);
  const Rule rule = ruleOf(seenPixels.kind);
  Served served;
  if (hasTable_ && !readEntries(db_, name_, rule, &listed, &served, error)) return false;
  if (!hasTable_) served.images.resize(paths.size());
  StoreReport counts;
  counts.reused = static_cast<std::size_t>(
      std::count_if(listed.begin(), listed.end(), [](const Listed& file) { return file.reused; }));
  counts.decoded = paths.size() - counts.reused;
  EntryWriter writer(db_, name_, readOnly_, batch_, rule, listed, nowNs);
  decodeTheRest(paths, listed, served, seenPixels, reporter, sink, &writer);
  std::string warning;
  if (!writer.finish(&warning)) reporter.warning(warning);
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
        image.background = packed.background;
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
  std::vector<std::string> all;
  if (!keys(&all, error)) return false;
  keepExisting(std::move(all), paths, gone);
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
  Database db;
  if (!openKnownReader(absolute, &db)) return;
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
    if (!markKnown(scan, reader, keys, paths, known)) return;
  }
}

}  // namespace Hueloom
