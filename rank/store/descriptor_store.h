// A persistent store of image descriptors, so that a collection is decoded
// once and asked about many times.
//
// The store is one SQLite database file. Each entry belongs to one image
// file, named by its absolute path, and holds what describeImages
// (decode/descriptor_pool.h) gave for it together with the file's size and
// modification time at that moment. A run stats every listed file, takes
// the entries whose size and time still match, decodes only the other
// files, through describeEach, and writes their entries in batches
// while it decodes (see below). The descriptors are hueloom-rank's, of
// one of two rules (decode/descriptor_kind.h): a solid background left out
// (kSeenForeground, the default) or kept (kSeenPixels, --background
// keep); each entry records the rule that made it. The descriptors and
// warnings a run gives are those describeImages would give for the same
// list and kind.
//
// Keys. An entry's key is the path as listed, made absolute by prefixing
// the working directory, with empty and "." components dropped; ".." and
// symbolic links are kept as written. Runs from different directories
// that name a file by the same absolute path share its entry. Resolving
// links (realpath) would give two names of one file one entry, but costs
// a system call per path component of every listed file on every run;
// two entries cost only room, since each is checked against the file its
// own path reaches.
//
// When an entry is used. A listed file's entry is used when the file is a
// regular file this process may read (as its mode bits say, or the system
// when they seem to forbid it) and its size and modification time
// (to the nanosecond) equal the entry's, and the entry serves the run's
// rule: it was made under that rule, or it is one that no rule changes (a
// file without a visible pixel, or no image), or the run keeps
// backgrounds and the entry's rule found none to leave out, which makes
// the same descriptor. Any other entry's file is decoded again under the
// run's rule, and its entry replaced: runs that change the rule back and
// forth decode the images that have a background each time. A file
// replaced by another of the
// same size whose modification time was set to the old one (cp -p,
// touch -r, rsync -t onto a same-sized file) cannot be told from the
// original, and keeps the original's descriptor: the price of deciding by
// a stat alone, which is what makes a warm run fast.
//
// When an entry is written. Only for a regular file that this process may
// read, that had the same status (device, inode, size, times) before and
// after its decode, whose modification time lies at least kSettleSeconds
// away from the clock, and whose result is a property of its bytes: it
// decoded (its note, if any, kept with it), it has no visible pixel, or
// the decoder found no image in it and gave no cause. A failure with a
// cause (a system error, a decoder crash, a time or memory limit) may not
// recur, so such a file is
// decoded again by the next run. The settling time keeps a file that is
// being written from being stored under a time its next write may share:
// file systems take modification times from a clock that ticks a few
// milliseconds at a time, or whole seconds on some.
//
// The file. One table, an entry a row: its key, the size and modification
// time of the file it was made of, the descriptor, its bins packed two
// bytes each, the rule that made it and the background it left out
// (rank/store/store_format.h lays the bytes out, and holds the version,
// 3, and the mark that tells a store from other SQLite files).
//
// Older versions are never rebuilt behind the user's back, nor refused
// when they can be brought up to date: the run that opens one and may
// write it brings it up to this version in one transaction, so that a run
// killed meanwhile leaves it as it was. Version 2, the table without the
// rule and the background, held descriptors with backgrounds counted: its
// entries are kept, marked as made under that rule, so --background keep
// serves them as they are, and a run that leaves backgrounds out (the
// default) decodes each image again when it next lists it, since only
// decoding tells whether an image has a background.
//
// Version 1, version 2's table, held hueloom's descriptors (every pixel,
// the stored colour of transparent ones included, profiles ignored): the
// run that brings it up to date keeps the entries that still hold as
// version 2's and removes the others. An entry still holds when it decoded and its file,
// with the entry's size and time, is a PNG or JPEG that
// storedPixelsAreSeen (decode/files.h) finds opaque and without
// an ICC profile: for such a file both descriptors are one, by the
// decoders' own rule. Every other file (transparency or a profile
// possible, another format, changed, not there, not readable) is decoded
// again when it is next listed. A store of an older version that cannot
// be written is refused, with the command that brings it up to date.
//
// Batches. The entries of a run are written as its files finish decoding,
// a batch at a time, each batch one transaction: once kBatchEntries
// entries wait, or kBatchSeconds have passed since the last batch. So a
// cold run over a large collection that is stopped (describe's
// DecodeOptions::stopped) keeps every image it finished, and one that is
// killed loses at most its last batch; the next run decodes only the
// rest. A batch costs a commit and the pages it writes again (its keys
// fall all over the table, as the files finish in no order of theirs):
// the 8,121 clip-art PNGs of openclipart-png take 12 batches, 100,000
// files of a hundred pixels 13, each within the noise of one transaction
// (bench/store_bench batches). Commits do not wait for the disk
// (synchronous NORMAL): a crash of the machine may cost the last batches,
// which the next run decodes again, never a sound store.
//
// Concurrency and failures. The database is in WAL mode with a busy
// timeout: runs read while another writes, and a run that must wait for
// another's write waits up to kBusyTimeoutMs for its last batch (the
// batches before it do not wait: one that finds the store busy joins the
// next). A run killed at any moment leaves the store as it was after one
// of its batches (or before the first), never in between. A store that
// cannot be written (read-only medium, no permission, or still locked
// after the timeout) serves what it holds; the files it could not take
// are decoded for this run only, and one warning says so.
//
// A DescriptorStore is used from one thread at a time.
#ifndef HUELOOM_RANK_STORE_DESCRIPTOR_STORE_H_
#define HUELOOM_RANK_STORE_DESCRIPTOR_STORE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "decode/descriptor_pool.h"

struct sqlite3;

namespace Hueloom {

class Reporter;

// How far a file's modification time must lie from the clock for its
// entry to be written.
constexpr int kSettleSeconds = 2;
// How long a run waits for another run's write to end.
constexpr int kBusyTimeoutMs = 60000;
// When a batch of new entries is written (see the header).
constexpr std::size_t kBatchEntries = 8192;
constexpr double kBatchSeconds = 1.0;

// How a run writes its new entries: a batch when entries wait or seconds
// have passed since the last one; entries 0 writes them all in one
// transaction at the end (for measuring what batches cost).
struct StoreBatch {
  std::size_t entries = kBatchEntries;
  double seconds = kBatchSeconds;
};

// What one describe() did besides describing.
struct StoreReport {
  std::size_t reused = 0;   // images whose entry matched their file
  std::size_t decoded = 0;  // images given to describeImages
  std::size_t written = 0;  // entries written
  std::size_t unsaved = 0;  // entries that could not be written
  std::size_t batches = 0;  // transactions the written entries took
};

class DescriptorStore {
 public:
  // Opens the store at path (absolute or relative to the working
  // directory) into *store, creating it when no file is there; an empty
  // file becomes a new store too. Returns false, with *store empty and
  // *error set to a message that names the file, when path is empty or
  // not a regular file, when it cannot be created or read (the reason
  // from the system), when it is not a SQLite database, is a SQLite
  // database of something else, is a store of another version than this
  // one, 2 or 1, or is damaged (the database's own structural check
  // fails), and when a store of an older version cannot be written or
  // brought up to date. The file is left exactly as it was in every one
  // of these cases: nothing is written before the file is known to be a
  // sound store of this version or an older one. A store of an older
  // version is brought up to this version (see above), and upgradeNote()
  // says so. A store that cannot be written is opened for reading.
  // REQUIRES: store is not null.
  static bool open(const std::string& path, std::unique_ptr<DescriptorStore>* store,
                   std::string* error);
  // Opens the store at path only to read it, as one of several searched
  // as one collection (each a shard of it): as open, but the file must be
  // there, is never made, changed or turned to WAL mode, and a store of an
  // earlier version, which only a run that writes it brings up to date, is
  // refused with the command that does. readOnly() is then true.
  // REQUIRES: store is not null.
  static bool openShard(const std::string& path, std::unique_ptr<DescriptorStore>* store,
                        std::string* error);
  ~DescriptorStore();
  DescriptorStore(const DescriptorStore&) = delete;
  DescriptorStore& operator=(const DescriptorStore&) = delete;

  // The path as given to open().
  const std::string& path() const { return path_; }
  // True when this store can only be read.
  bool readOnly() const { return readOnly_; }
  // True when it was opened by openShard.
  bool shard() const { return shard_; }
  // What open() did to bring the store up to this version, a message for
  // Reporter::note ("store \"F\" brought up to version 3: ..."), or
  // "" when it found the store of this version (or another run did it).
  const std::string& upgradeNote() const { return upgradeNote_; }

  // describeEach(paths, options, reporter, sink) through the store, the
  // kind of options kSeenForeground when it is, else kSeenPixels: the
  // same images handed to the sink likewise (every image once, in list
  // order, on this thread, as soon as it and every image before it are
  // done), what the store served packed as it is stored, so that nothing
  // grows with the list but a few dozen bytes an image. Every listed
  // file is looked at by one stat, on every CPU (threads that are joined
  // before anything is decoded), and the entries are read in key order.
  // Only the files without a matching entry are decoded, through
  // describeEach, so on every core and isolated as it decodes; their
  // progress shows as options.progressLabel, and options.finished hears of
  // each (with its index in paths) as it is done. Their entries are
  // written in batches as they finish (see the header). When some cannot
  // be written, one warning follows the images' own:
  //   warning: cannot save N new descriptors in store "PATH": REASON
  // When options.stopped stops the decoding, the entries of the files
  // finished are written, and the images after the first unfinished one
  // are not handed to the sink. Returns false, with *error naming the
  // store and the fault, when its entries cannot be read (a damaged page,
  // a malformed entry); nothing has been decoded, written or passed to the
  // sink then.
  // REQUIRES: sink is not null.
  bool describeEach(const std::vector<std::string>& paths, const DecodeOptions& options,
                    Reporter& reporter, const PackedSink& sink, std::string* error,
                    StoreReport* report = nullptr);

  // describeImages(paths, options, reporter, sink) through the store, as
  // describeEach: the same descriptors in *images, the sink called
  // likewise, without a sink the same warnings reported in list order.
  // For tests and measurements; a program keeps the images packed.
  bool describe(const std::vector<std::string>& paths, const DecodeOptions& options,
                Reporter& reporter, std::vector<ImageDescriptor>* images, std::string* error,
                const DescriptorSink& sink = nullptr, StoreReport* report = nullptr);

  // Removes the entries whose files no longer exist: the path does not
  // resolve (ENOENT, ENOTDIR) or names something other than a regular
  // file. A file the system cannot reach for another reason (EACCES, EIO)
  // keeps its entry. Note that the files of an unmounted drive do not
  // exist. When the freed pages are a quarter of the file or more, the
  // file is rewritten without them (VACUUM). Returns false, with *error
  // set, when the store is read-only or the removal fails; the store is
  // then as before. *removed, when not null, receives the number of
  // entries removed.
  bool prune(std::size_t* removed, std::string* error);

  // The paths of the store's entries whose files exist, in byte order (the
  // order of the keys): the store as a collection. *gone (when not null)
  // receives how many entries are of files that no longer exist, as prune
  // judges them. Returns false, with *error naming the store and the
  // fault, when the entries cannot be read.
  bool paths(std::vector<std::string>* paths, std::size_t* gone, std::string* error);

  // Several stores as one collection (shards, each opened by openShard):
  // the keys of all their entries whose files exist, as paths() judges
  // them, each key once however many stores hold it (a path in two shards
  // is one image), in byte order. That order is the key order of all the
  // entries together, so it does not depend on how they were split among
  // the stores nor on the order the stores are given in; a ranking's ties
  // follow it. *gone (when not null) receives how many distinct keys are of
  // files gone. False, with *error naming the store and the fault, when
  // one store's entries cannot be read.
  static bool unionPaths(const std::vector<DescriptorStore*>& stores,
                         std::vector<std::string>* paths, std::size_t* gone, std::string* error);

  // describeEach through several stores at once, each only read: a usable
  // listed file whose entry in any of them has its size and time is served
  // from that entry; the others are decoded for this run only, and one
  // warning says how many, once they are decoded:
  //   warning: N images changed since their stores were made are decoded
  //   for this run only (stores searched together are only read; index
  //   them again with -s FILE)
  // Which store serves a file does not matter: two entries with the file's
  // size and time are of the same file, and so (by the rule above) hold
  // the same descriptor. *report counts as describeEach's, written 0.
  // REQUIRES: stores not empty, each opened by openShard; sink not null.
  static bool describeEachOf(const std::vector<DescriptorStore*>& stores,
                             const std::vector<std::string>& paths, const DecodeOptions& options,
                             Reporter& reporter, const PackedSink& sink, std::string* error,
                             StoreReport* report = nullptr);

  // How describe writes its entries; the default is StoreBatch().
  void setBatch(const StoreBatch& batch) { batch_ = batch; }

  // Which of the files at paths[0..count) the store at storePath holds as
  // images, for a walk (folder_walk.h's KnownImages) that then need not
  // read their first bytes: sets known[i] for each that describe would
  // serve from an entry that decoded or has no visible pixel (a usable
  // file with the entry's size and time, judged by one stat as describe
  // judges it), and leaves the others false. A file of no such entry is
  // not even stated. The store takes a file of an entry's size and time
  // for the file the entry was made of; the walk takes its word too, so
  // that a warm run over a folder opens no file, as one over a list does
  // not.
  //
  // The entries are read by a connection of its own that only reads, in
  // one read transaction, a few thousand paths at a time, each time
  // stepping through the keys from the least of theirs to the greatest:
  // safe from any number of threads at once, and before the store is
  // opened, so that a run that must not make or change it (a list further
  // on that cannot be read) makes and changes nothing.
  // Nothing is known when storePath holds no sound store of this version
  // or it cannot be read now (open, which follows, says why). The file is
  // never made nor written; a store in WAL mode may gain the -wal and -shm
  // files any reader gives it. Another run may change the store meanwhile:
  // an entry read here was the store's word at one moment, which is all
  // describe asks of an entry too.
  static void knownImages(const std::string& storePath, const std::string* paths, std::size_t count,
                          bool* known);

 private:
  DescriptorStore(std::string path, std::string name, sqlite3* db, bool readOnly, bool hasTable);

  // Every key of the store, in byte order, into *keys. False, with *error
  // naming the store, when they cannot be read.
  bool keys(std::vector<std::string>* keys, std::string* error);

  std::string path_;
  std::string name_;  // store "PATH", as every message names the store
  sqlite3* db_;
  bool readOnly_;
  bool hasTable_;  // false only for an empty file that cannot be written
  bool shard_ = false;
  std::string upgradeNote_;
  StoreBatch batch_;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_DESCRIPTOR_STORE_H_
