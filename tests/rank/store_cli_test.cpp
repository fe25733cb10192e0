// Whole runs of the installed hueloom-rank with --store: the same bytes on
// standard output and standard error as without the store, in every format,
// whatever happens to the files between runs; indexing ahead; two runs at
// once; a run killed while it writes; files that are not stores; a store
// that cannot be written; a store of version 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_events.h"
#include "formats.h"
#include "rank/store/store_format.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::FileEvents;
using testing_support::FixtureCollection;
using testing_support::flatImage;
using testing_support::kPast;
using testing_support::listText;
using testing_support::madeUpStoreEntries;
using testing_support::olderStoreSql;
using testing_support::patched;
using testing_support::pixelsImage;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::setTime;
using testing_support::sql;
using testing_support::TempDir;
using testing_support::walPages;
using testing_support::writeFile;
using testing_support::writeImage;

const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";

// A collection with its list, a query image and a queries file, all with
// times in the past, readable by every user; the store beside them.
class Library : public FixtureCollection {
 public:
  Library() : FixtureCollection(0755) {
    add("red.bmp", flatImage(4, 4, {0, 0, 255}));
    add("blue.bmp", flatImage(4, 4, {255, 0, 0}));
    add("mixed.bmp", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    add("sub/white.bmp", flatImage(2, 2, {255, 255, 255}));
    add("copy of red.bmp", flatImage(4, 4, {0, 0, 255}));
    add("query.bmp", pixelsImage(4, 4, {{{0, 0, 250}, 10}, {{0, 0, 100}, 6}}));
    writeFile(path("notes.txt"), "not an image\n");
    setTime(path("notes.txt"), kPast);
    list = {"red.bmp",   "blue.bmp",        "mixed.bmp",  "sub/white.bmp",
            "notes.txt", "copy of red.bmp", "missing.bmp"};
    queriesFile_ = writeApart("queries.txt", "0000ff:40;0000c0:60\nffffff:70\n");
  }

  // The list file, written from list.
  std::string listFile() const { return writeApart("pics.txt", listText(list)); }

  // The arguments of a query run: the query image and both palettes, every
  // image ranked, in the format given.
  std::vector<std::string> queries(const std::string& format) const {
    return {path("query.bmp"), "-q", queriesFile_, "-k", "0", "-f", format};
  }

  // A run over the list, from cwd (dir when empty), with the store or without.
  RunResult rank(bool withStore, const std::vector<std::string>& args,
                 const ChildProcess::Options& options = ChildProcess::Options()) const {
    std::vector<std::string> argv{kRank, "-l", listFile(), "-j", "3"};
    if (withStore) {
      argv.insert(argv.end(), {"-s", store});
      lastStoreRun = std::time(nullptr);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(cwd.empty() ? dir.path() : cwd, argv, options).wait();
  }

  // When the last run with the store started: it saves only files whose
  // time had settled by then.
  mutable time_t lastStoreRun = 0;

  // The store's entries: key -> "size|mtime_ns".
  std::map<std::string, std::string> entries() const {
    std::map<std::string, std::string> found;
    for (const std::string& row :
         sql(store, "SELECT CAST(path AS TEXT) || '|' || size || '|' || mtime_ns FROM image")) {
      const std::size_t bar = row.find('|');
      found[row.substr(0, bar)] = row.substr(bar + 1);
    }
    return found;
  }

 private:
  std::string queriesFile_;
};

// Every listed file that the last run with the store could save (an image,
// or a file that is no image, whose time had settled when the run began)
// has an entry with its size and time.
void expectStoreCaughtUp(const Library& c) {
  const auto entries = c.entries();
  const time_t now = c.lastStoreRun;
  for (const std::string& name : c.list) {
    const std::string key = name[0] == '/' ? name : c.path(name);
    struct stat info;
    if (stat(key.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::abs(info.st_mtim.tv_sec - now) < 3)
      continue;
    const std::string expected =
        std::to_string(info.st_size) + "|" +
        std::to_string(std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
    const auto it = entries.find(key);
    ASSERT_NE(it, entries.end()) << key;
    EXPECT_EQ(it->second, expected) << key;
  }
}

// The run's arguments with -v, which tells every warning, also of the files
// the store answers for (without it those are counted, the run that
// decoded them having told of them).
std::vector<std::string> toldEach(std::vector<std::string> args) {
  args.push_back("-v");
  return args;
}

// The warnings of a run's standard error, each with the lines of its
// decoder's last words: the notes of what the run did left out.
std::string warningsOf(const std::string& err) {
  std::string kept;
  bool inWarning = false;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    const std::string line = err.substr(at, end - at);
    if (line.rfind("warning: ", 0) == 0) inWarning = true;
    if (line.rfind("note: ", 0) == 0) inWarning = false;
    if (inWarning) kept += line;
    at = end;
  }
  return kept;
}

TEST(RankStore, SameBytesAsWithoutTheStoreAfterEveryChangeToTheFiles) {
  const std::vector<std::string> names = rankFormats(kRank);
  const struct {
    const char* change;
    std::function<void(Library&)> apply;
    // False only where a stat cannot see the change: the store answers as
    // before it.
    bool sameAsWithout;
  } cases[] = {
      {"nothing", [](Library&) {}, true},
      {"touched, one nanosecond later",
       [](Library& c) { setTime(c.path("red.bmp"), kPast + 10, 1); }, true},
      {"touched just now",
       [](Library& c) {
         ASSERT_EQ(utimensat(AT_FDCWD, c.path("mixed.bmp").c_str(), nullptr, 0), 0);
       },
       true},
      {"rewritten, same size, new time",
       [](Library& c) {
         c.rewrite("red.bmp", flatImage(4, 4, {0, 255, 0}), kPast + 5);
       },
       true},
      {"rewritten, another size, old time",
       [](Library& c) {
         c.rewrite("blue.bmp", flatImage(8, 8, {255, 255, 0}), kPast + 20);
       },
       true},
      {"replaced by a file that is no image",
       [](Library& c) {
         writeFile(c.path("blue.bmp"), "text now");
         setTime(c.path("blue.bmp"), kPast + 20);
       },
       true},
      {"added",
       [](Library& c) {
         c.add("sub/green.bmp", flatImage(3, 3, {0, 255, 0}));
         c.list.insert(c.list.begin() + 1, "sub/green.bmp");
       },
       true},
      {"deleted", [](Library& c) { fs::remove(c.path("red.bmp")); }, true},
      {"taken off the list", [](Library& c) { c.list.erase(c.list.begin()); }, true},
      {"listed by absolute paths, from another directory",
       [](Library& c) {
         for (auto& name : c.list) name = c.path(name);
         c.cwd = "/";
       },
       true},
      // The limit of deciding by a stat: same size, the old time set back.
      {"rewritten, same size, old time",
       [](Library& c) {
         c.rewrite("red.bmp", flatImage(4, 4, {0, 255, 0}), kPast + 10);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    Library library;
    // The cold run fills the store, and gives what a run without it gives.
    std::map<std::string, RunResult> before;
    before[names[0]] = library.rank(false, library.queries(names[0]));
    ASSERT_EQ(before[names[0]].status, 0) << before[names[0]].err;
    const RunResult cold = library.rank(true, library.queries(names[0]));
    EXPECT_EQ(cold.out, before[names[0]].out);
    EXPECT_EQ(cold.err, before[names[0]].err);
    expectStoreCaughtUp(library);
    if (!c.sameAsWithout)
      for (const std::string& format : names)
        before[format] = library.rank(false, library.queries(format));

    c.apply(library);
    for (const std::string& format : names) {
      SCOPED_TRACE(format);
      const RunResult with = library.rank(true, toldEach(library.queries(format)));
      const RunResult without = library.rank(false, toldEach(library.queries(format)));
      EXPECT_EQ(with.status, without.status);
      EXPECT_EQ(warningsOf(with.err), warningsOf(without.err));
      if (c.sameAsWithout) {
        EXPECT_EQ(with.out, without.out);
      } else {
        // The contact sheet's thumbnails show the file as it is now.
        if (format != "html") {
          EXPECT_EQ(with.out, before[format].out);
        }
        EXPECT_NE(with.out, without.out);
      }
    }
    if (c.sameAsWithout) expectStoreCaughtUp(library);
  }
}

TEST(RankStore, IndexAheadThenQuery) {
  Library c;
  const RunResult plain = c.rank(false, {"-p", "ff0000:50"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const RunResult index = c.rank(true, {});
  EXPECT_EQ(index.status, 0);
  EXPECT_EQ(index.out, "");
  // The listed images' warnings, then what the run did.
  const std::string warnings =
      "warning: cannot decode image \"notes.txt\": it is text, not an image; "
      "it is left out of the ranking\n"
      "warning: cannot decode image \"missing.bmp\": No such file or directory; "
      "it is left out of the ranking\n";
  EXPECT_EQ(plain.err, warnings);
  EXPECT_EQ(index.err, warnings +
                           "note: 7 images: 0 from the store, 7 decoded, "
                           "2 left out; 6 saved in store \"" +
                           c.store + "\"\n");
  // Every file but the missing one, by its absolute path.
  std::set<std::string> keys;
  for (const auto& [key, status] : c.entries()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{c.path("red.bmp"), c.path("blue.bmp"), c.path("mixed.bmp"),
                                         c.path("sub/white.bmp"), c.path("notes.txt"),
                                         c.path("copy of red.bmp")}));

  // The query run takes what was indexed: red.bmp, changed in a way a stat
  // cannot see, still answers as it was indexed.
  const RunResult answer = c.rank(false, c.queries("tsv"));
  c.rewrite("red.bmp", flatImage(4, 4, {0, 255, 0}), kPast + 10);
  const RunResult query = c.rank(true, c.queries("tsv"));
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(query.out, answer.out);
  // The file the store answers for is counted, having been told of when
  // it was decoded; the missing one is tried, and told of, again.
  EXPECT_EQ(query.err,
            "warning: cannot decode image \"missing.bmp\": No such file or directory; it is left "
            "out of the ranking\n"
            "note: 1 image cannot be decoded: it is text, not an image (-v lists it)\n");

  // Pruning: the entries of files gone go, those of files only off the
  // list stay.
  fs::remove(c.path("blue.bmp"));
  fs::remove_all(c.path("sub"));
  c.list = {"red.bmp"};
  const RunResult pruned = c.rank(true, {"--prune"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out, "");
  EXPECT_EQ(pruned.err, "note: pruned 2 entries of files gone from store \"" + c.store +
                            "\"\n"
                            "note: 1 image: 1 from the store, 0 decoded, 0 left out; "
                            "0 saved in store \"" +
                            c.store + "\"\n");
  keys.clear();
  for (const auto& [key, status] : c.entries()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{c.path("red.bmp"), c.path("mixed.bmp"),
                                         c.path("notes.txt"), c.path("copy of red.bmp")}));

  // An empty list indexes nothing, and says so without speaking of queries.
  c.list.clear();
  const RunResult empty = c.rank(true, {});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err, "warning: the image list \"" + c.listFile() + "\" is empty\n" +
                           "note: 0 images: 0 from the store, 0 decoded, 0 left out; "
                           "0 saved in store \"" +
                           c.store + "\"\n");
}

TEST(RankStore, TwoRunsAtOnceBothFinishAndTheStoreHoldsWhatEitherWrote) {
  Library c;
  const int count = 120;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("many/" + std::to_string(i) + ".bmp");
    c.add(names.back(), flatImage(4, 4, {static_cast<uchar>(2 * i), 0, 255}));
  }
  // Overlapping halves, each written as a list file of its own.
  auto listFile = [&](const std::string& file, int from, int to) {
    writeFile(c.path(file), listText({names.begin() + from, names.begin() + to}));
    return c.path(file);
  };
  const std::string a = listFile("a.txt", 0, 80), b = listFile("b.txt", 40, 120);
  const std::string all = listFile("all.txt", 0, 120);
  auto args = [&](const std::string& list, bool withStore) {
    std::vector<std::string> argv{kRank, "-l",  list, "-p", "0000ff:60;000000:40", "-k", "0",
                                  "-f",  "tsv", "-j", "2"};
    if (withStore) argv.insert(argv.end(), {"-s", c.store});
    return argv;
  };
  const RunResult aloneA = ChildProcess(c.dir.path(), args(a, false)).wait();
  const RunResult aloneB = ChildProcess(c.dir.path(), args(b, false)).wait();
  const RunResult aloneAll = ChildProcess(c.dir.path(), args(all, false)).wait();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(c.store);
    // Both make the store that is not there yet.
    ChildProcess first(c.dir.path(), args(a, true));
    ChildProcess second(c.dir.path(), args(b, true));
    const RunResult ra = first.wait(), rb = second.wait();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(ra.err + rb.err, "");
    EXPECT_EQ(ra.out, aloneA.out);
    EXPECT_EQ(rb.out, aloneB.out);
    EXPECT_EQ(c.entries().size(), static_cast<std::size_t>(count));
    const RunResult after = ChildProcess(c.dir.path(), args(all, true)).wait();
    EXPECT_EQ(after.out, aloneAll.out);
  }
}

// A cold build is written in batches: a run killed while it writes leaves
// a sound store that holds what its batches held, and the next run decodes
// the rest and answers as a run without the store.
TEST(RankStore, ARunKilledWhileWritingLosesAtMostItsLastBatch) {
  Library c;
  ASSERT_EQ(c.rank(true, {}).status, 0);  // every listed file but missing.bmp
  const std::string before = readFile(c.store);
  const std::size_t entriesBefore = c.entries().size();
  // Many names of one image, each an entry of its own.
  const int links = 3000;
  const std::string linkList =
      c.addLinks("links", links,
                 pixelsImage(10, 10, {{{0, 0, 255}, 50}, {{0, 255, 0}, 30}, {{255, 0, 0}, 20}}));
  const std::string wal = c.store + "-wal";

  int landed = 0, between = 0;
  // Killed once the run has begun to commit a batch, grown its WAL file
  // by so many pages (the commit under way), written the WAL back into
  // the store (as it closes it, or because the WAL grew long), or removed
  // the WAL as it closed the store, every batch written.
  enum Then { kWalPages, kStoreWritten, kWalRemoved };
  const struct {
    const char* moment;
    Then then;
    int pages;  // kWalPages: walPages
    bool allKept;
  } moments[] = {
      {"a batch begun", kWalPages, 1, false},
      {"a batch begun, again", kWalPages, 1, false},
      {"a batch under way", kWalPages, 3, false},
      {"a batch further on", kWalPages, 10, false},
      {"a batch well under way", kWalPages, 25, false},
      {"a batch nearly done", kWalPages, 45, false},
      {"the WAL written back", kStoreWritten, 0, false},
      {"the store closed", kWalRemoved, 0, true},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.moment);
    writeFile(c.store, before);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(c.store + suffix);
    FileEvents events({c.dir.path()});
    ChildProcess child(c.dir.path(), {kRank, "-s", c.store, "-l", linkList, "-j", "4"});
    // However long that takes; the WAL is written at commits only.
    bool writing = events.waitUntil([&] { return walPages(c.store) > 0; }, child.pid());
    if (m.then == kWalPages)
      writing =
          writing && events.waitUntil([&] { return walPages(c.store) >= m.pages; }, child.pid());
    if (m.then == kStoreWritten)
      writing = writing && events.waitFor(FileEvents::kWritten, c.store, 1, child.pid());
    if (m.then == kWalRemoved)
      writing = writing && events.waitFor(FileEvents::kRemoved, wal, 1, child.pid());
    child.kill(SIGKILL);
    const RunResult killed = child.wait();
    if (writing && killed.status == 128 + SIGKILL) ++landed;

    EXPECT_EQ(sql(c.store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::size_t entries = c.entries().size();
    EXPECT_GE(entries, entriesBefore);
    EXPECT_LE(entries, entriesBefore + links);
    if (m.allKept) {
      EXPECT_EQ(entries, entriesBefore + links);
    }
    if (entries != entriesBefore && entries != entriesBefore + links) ++between;
    // The store serves the next run as if nothing had happened.
    const RunResult next = c.rank(true, toldEach(c.queries("tsv")));
    const RunResult without = c.rank(false, toldEach(c.queries("tsv")));
    EXPECT_EQ(next.out, without.out);
    EXPECT_EQ(warningsOf(next.err), warningsOf(without.err));
  }
  EXPECT_GT(landed, 0);
  std::printf("killed runs: %d once they had written, %d with some of their batches kept\n", landed,
              between);
}

// Warnings of one kind that would repeat: of the files decoded now, a
// handful are told and one note counts the rest; of those the store
// answers for, told when they were decoded, only the note (a warm run over
// clip-art repeated its 778 "no visible pixel" each time); -v tells each,
// --quiet counts them all.
TEST(RankStore, RepeatedWarningsAreAHandfulAndACount) {
  FixtureCollection c(0755);
  std::vector<std::string> list;
  for (int i = 0; i < 8; ++i) {
    const std::string clear = "clear" + std::to_string(i) + ".png";
    c.add(clear, cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 0)));
    list.push_back(clear);
    list.push_back("missing" + std::to_string(i) + ".png");
  }
  c.add("red.bmp", flatImage(3, 3, {0, 0, 255}));
  list.push_back("red.bmp");
  const std::string listFile = c.writeApart("list.txt", listText(list));
  auto told = [&](const char* what, int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i) {
      if (std::string(what) == "clear")
        lines += "warning: image \"clear" + std::to_string(i) +
                 ".png\" has no visible pixel (all are more than half transparent); it is left "
                 "out of the ranking\n";
      else
        lines += "warning: cannot decode image \"missing" + std::to_string(i) +
                 ".png\": No such file or directory; it is left out of the ranking\n";
    }
    return lines;
  };
  // In list order: clear0, missing0, clear1, ...; each kind's first five.
  std::string firstFive;
  for (int i = 0; i < 5; ++i) firstFive += told("clear", i, i + 1) + told("missing", i, i + 1);
  std::string all;
  for (int i = 0; i < 8; ++i) all += told("clear", i, i + 1) + told("missing", i, i + 1);
  const std::string moreMissing =
      "note: 3 more images cannot be decoded: No such file or directory (-v lists them)\n";
  const struct {
    const char* name;
    bool store;
    std::vector<std::string> args;
    std::string err;
  } runs[] = {
      {"without the store",
       false,
       {},
       firstFive + "note: 3 more images have no visible pixel (-v lists them)\n" + moreMissing},
      {"filling the store",
       true,
       {},
       firstFive + "note: 3 more images have no visible pixel (-v lists them)\n" + moreMissing},
      {"the store answering",
       true,
       {},
       told("missing", 0, 5) + "note: 8 images have no visible pixel (-v lists them)\n" +
           moreMissing},
      {"the store answering, -v",
       true,
       {"-v"},
       all + "note: 17 images: 9 from the store, 8 decoded, 16 left out; 0 saved in store \"" +
           c.store + "\"\n"},
      {"the store answering, --quiet",
       true,
       {"--quiet"},
       "note: 16 warnings not shown (--quiet)\n"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> argv{kRank, "-l", listFile, "-p", "ff0000:100", "-k", "1"};
    if (r.store) argv.insert(argv.end(), {"-s", c.store});
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const RunResult run = ChildProcess(c.dir.path(), argv).wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "query 1: palette ff0000:100\n1  0  red.bmp\n");
    EXPECT_EQ(run.err, r.err);
  }
}

TEST(RankStore, FilesThatAreNotStoresAreNamedAndLeftAlone) {
  Library c;
  TempDir scratch;
  // A store of some pages: many entries of files that are not there.
  const std::string sound = scratch.file("sound.db");
  ASSERT_EQ(ChildProcess(scratch.path(), {kRank, "-s", sound, "-l", "/dev/null"}).wait().status, 0);
  sql(sound, madeUpStoreEntries(1000));
  const std::string store = readFile(sound);
  ASSERT_GT(store.size(), 8 * 4096u);
  const std::string newer = scratch.file("newer.db");
  writeFile(newer, store);
  sql(newer, "PRAGMA user_version = " + std::to_string(Hueloom::kStoreVersion + 1));
  const std::string other = scratch.file("other.db");
  sql(other, "CREATE TABLE t (a); INSERT INTO t VALUES (1);");

  const struct {
    const char* name;
    std::string bytes;
    std::string says;
  } cases[] = {
      {"an image list", "red.bmp\nblue.bmp\n", "is not a SQLite database"},
      {"another program's database", readFile(other),
       "is a SQLite database, but not a descriptor store"},
      {"another version", readFile(newer),
       "has version " + std::to_string(Hueloom::kStoreVersion + 1) +
           ", and this build reads only version " + std::to_string(Hueloom::kStoreVersion)},
      {"a page of zeros", patched(store, 5 * 4096, std::string(4096, '\0')), "is damaged: "},
      {"cut short", store.substr(0, store.size() / 2), "is damaged: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    writeFile(c.store, k.bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", "ff0000:50"}, std::vector<std::string>{}}) {
      const RunResult r = c.rank(true, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string lead = "hueloom-rank: store \"" + c.store + "\" " + k.says;
      EXPECT_EQ(r.err.substr(0, lead.size()), lead) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // that one line only
      EXPECT_EQ(readFile(c.store), k.bytes);
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(c.store + suffix)) << suffix;
    }
  }
  fs::remove(c.store);
  fs::create_directory(c.store);
  const RunResult r = c.rank(true, {"-p", "ff0000:50"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hueloom-rank: store \"" + c.store + "\" is a directory\n");
  // A list that cannot be read is named first, and no store is made.
  const RunResult noList =
      ChildProcess(c.dir.path(), {kRank, "-l", "none.txt", "-s", "new.db"}).wait();
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(noList.err,
            "hueloom-rank: cannot read image list \"none.txt\": No such file or directory\n");
  EXPECT_FALSE(fs::exists(c.path("new.db")));
}

TEST(RankStore, AStoreThatCannotBeWrittenServesWithOneWarning) {
  // The runs are nobody's when this is root: the fixtures must be within reach.
  const std::string unreachable =
      testing_support::whyOtherUserCannotRun({std::filesystem::temp_directory_path().string()});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  Library c;
  ASSERT_EQ(c.rank(true, {}).status, 0);
  c.add("green.bmp", flatImage(3, 3, {0, 255, 0}));
  c.list.push_back("green.bmp");
  c.rewrite("red.bmp", flatImage(4, 4, {255, 0, 0}), kPast + 5);
  // As root the runs are nobody's, and the store root's; else the store
  // and its directory lose their write permission.
  ChildProcess::Options options;
  options.unprivileged = true;
  const bool root = geteuid() == 0;
  chmod(c.store.c_str(), root ? 0644 : 0444);
  if (!root) chmod(c.dir.path().c_str(), 0555);
  const std::string before = readFile(c.store);
  const std::string warning =
      "warning: cannot save 2 new descriptors in store \"" + c.store + "\": it is read-only\n";

  for (const std::string& format : rankFormats(kRank)) {
    SCOPED_TRACE(format);
    const RunResult with = c.rank(true, toldEach(c.queries(format)), options);
    const RunResult without = c.rank(false, toldEach(c.queries(format)), options);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(warningsOf(with.err), warningsOf(without.err) + warning);
  }
  // Indexing ahead saves nothing: it fails.
  const RunResult index = c.rank(true, {}, options);
  EXPECT_EQ(index.status, 1);
  EXPECT_EQ(index.out, "");
  const std::string summary =
      "note: 1 image cannot be decoded: it is text, not an image (-v lists it)\n"
      "note: 8 images: 5 from the store, 3 decoded, 2 left out; "
      "0 saved in store \"" +
      c.store + "\"\n";
  EXPECT_EQ(index.err.substr(index.err.size() - warning.size() - summary.size()),
            warning + summary);
  // Pruning it cannot be done; the queries are answered all the same.
  const RunResult prune = c.rank(true, {"--prune", "-p", "00ff00:100", "-k", "1"}, options);
  EXPECT_EQ(prune.status, 1);
  EXPECT_EQ(prune.out, "query 1: palette 00ff00:100\n1  0  green.bmp\n");
  const std::string message =
      "hueloom-rank: cannot prune store \"" + c.store + "\": it is read-only\n";
  EXPECT_EQ(prune.err.substr(prune.err.size() - message.size()), message) << prune.err;
  chmod(c.dir.path().c_str(), 0755);
  EXPECT_EQ(readFile(c.store), before);
}

TEST(RankStore,
     AStoreOfVersion1IsRefusedWhereItCannotBeWrittenAndBroughtUpToDateByTheCommandNamed) {
  Library c;
  c.add("leaf.png", flatImage(4, 4, {0, 160, 0}));
  c.list.push_back("leaf.png");
  const RunResult without = c.rank(false, {"-p", "00a000:50"});
  ASSERT_EQ(c.rank(true, {}).status, 0);
  sql(c.store, olderStoreSql(1));
  const std::string version1 = readFile(c.store);

  ChildProcess::Options options;
  options.unprivileged = true;
  const bool root = geteuid() == 0;
  chmod(c.store.c_str(), root ? 0644 : 0444);
  if (!root) chmod(c.dir.path().c_str(), 0555);
  const RunResult refused = c.rank(true, {"-p", "00a000:50"}, options);
  chmod(c.store.c_str(), 0644);
  chmod(c.dir.path().c_str(), 0755);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  const std::string command = "hueloom-rank --store \"" + c.store + "\" --list /dev/null";
  EXPECT_EQ(refused.err, "hueloom-rank: store \"" + c.store +
                             "\" has version 1, and only a run that may write it brings it up "
                             "to version " +
                             std::to_string(Hueloom::kStoreVersion) + ": run " + command +
                             " once as a user who may write it and its directory\n");
  EXPECT_EQ(readFile(c.store), version1);

  // The command it names, run by the store's owner.
  const RunResult upgrade =
      ChildProcess(c.dir.path(), {kRank, "--store", c.store, "--list", "/dev/null"}).wait();
  EXPECT_EQ(upgrade.status, 0);
  EXPECT_EQ(upgrade.err,
            "warning: the image list \"/dev/null\" is empty\n"
            "note: store \"" +
                c.store + "\" brought up to version " + std::to_string(Hueloom::kStoreVersion) +
                ": kept the descriptors of 1 opaque image without an ICC profile, made with "
                "solid backgrounds counted (as --background keep makes them; other runs decode "
                "them again); 6 other images are decoded again when next listed\n"
                "note: 0 images: 0 from the store, 0 decoded, 0 left out; 0 saved in "
                "store \"" +
                c.store + "\"\n");
  // The descriptor kept counts backgrounds: --background keep takes it,
  // a run that leaves them out decodes its image again.
  const RunResult kept = c.rank(true, {"--background", "keep", "-p", "00a000:50"}, options);
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.out, without.out);
  EXPECT_EQ(kept.err, without.err + "warning: cannot save 6 new descriptors in store \"" + c.store +
                          "\": it is read-only\n");
  const RunResult after = c.rank(true, {"-p", "00a000:50"}, options);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, without.out);
  EXPECT_EQ(after.err, without.err + "warning: cannot save 7 new descriptors in store \"" +
                           c.store + "\": it is read-only\n");
}

}  // namespace
