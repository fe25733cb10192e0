// Collections as people keep them, through whole runs of the installed
// hueloom-rank: folders walked, NUL-separated lists, the store as the
// collection, runs ended by a signal, the query images read first, and what
// a run says about the files it leaves out.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "file_events.h"
#include "format_fixtures.h"
#include "formats.h"
#include "rank_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Hueloom::plural;
using testing_support::ChildProcess;
using testing_support::FileEvents;
using testing_support::FixtureCollection;
using testing_support::flatImage;
using testing_support::kPast;
using testing_support::listText;
using testing_support::pixelsImage;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::setTime;
using testing_support::sql;
using testing_support::TempDir;
using testing_support::walPages;
using testing_support::writeFile;

std::vector<std::string> tsvPaths(const std::string& tsv) {
  std::vector<std::string> paths;
  std::size_t at = tsv.find('\n');
  while (at != std::string::npos && at + 1 < tsv.size()) {
    const std::size_t end = tsv.find('\n', at + 1);
    const std::string line = tsv.substr(at + 1, end - at - 1);
    paths.push_back(line.substr(line.rfind('\t') + 1));
    at = end;
  }
  return paths;
}

// --- Folders ---

// A folder with an entry for each rule of a walk, readable by every user.
class Photos : public FixtureCollection {
 public:
  Photos() : FixtureCollection(0755) {
    add("photos/B.bmp", flatImage(3, 3, {255, 0, 0}));
    add("photos/a.bmp", flatImage(3, 3, {0, 0, 255}));
    add("photos/a/b.bmp", flatImage(3, 3, {0, 0, 200}));
    add("photos/a0.bmp", flatImage(3, 3, {0, 255, 0}));
    add("photos/scan.bmp", pixelsImage(3, 3, {{{0, 0, 255}, 5}, {{255, 255, 255}, 4}}));
    fs::rename(path("photos/scan.bmp"), path("photos/scan"));  // no extension
    add("photos/locked/x.bmp", flatImage(3, 3, {1, 1, 1}));
    add("photos/.hidden.bmp", flatImage(3, 3, {0, 0, 255}));
    writeFile(path("photos/notes.jpg"), "to do: sort the photos\n");
    symlink("a", path("photos/alias").c_str());
    mkfifo(path("photos/pipe").c_str(), 0644);
    chmod(path("photos/locked").c_str(), 0700);  // only for its owner
    expected = {"photos/B.bmp", "photos/a.bmp", "photos/a/b.bmp", "photos/a0.bmp", "photos/scan"};
  }
  ~Photos() { chmod(path("photos/locked").c_str(), 0755); }

  std::vector<std::string> expected;  // the images of a walk by nobody
};

TEST(RankCollection, AFolderIsItsImagesInByteOrder) {
  Photos c;
  ChildProcess::Options nobody;
  nobody.unprivileged = true;
  const std::vector<std::string> query{"-p", "0000ff:60;ffffff:40", "-k", "0", "-f", "tsv", "-j",
                                       "2"};
  std::vector<std::string> args{"-l", "photos"};
  args.insert(args.end(), query.begin(), query.end());
  const RunResult walked = rank(c.dir.path(), args, nobody);
  EXPECT_EQ(walked.status, 0) << walked.err;
  std::vector<std::string> expected = c.expected;
  std::sort(expected.begin(), expected.end());  // byte order, the walk's
  EXPECT_EQ(expected, c.expected);
  std::vector<std::string> ranked = tsvPaths(walked.out);
  std::sort(ranked.begin(), ranked.end());
  EXPECT_EQ(ranked, expected);
  // What could not be looked at is named with its cause, in the byte
  // order of the paths; the rest is passed over without a word.
  EXPECT_EQ(walked.err,
            "warning: cannot read folder \"photos/locked\": Permission denied; the files in "
            "it are left out of the ranking\n"
            "warning: \"photos/pipe\" is a FIFO, not a regular file; it is left out of the "
            "ranking\n");

  // The walk gives what a list of the same paths gives, and joins lists
  // and folders in order.
  const std::string list = c.writeApart("list.txt", listText(c.expected));
  args = {"-l", list};
  args.insert(args.end(), query.begin(), query.end());
  const RunResult listed = rank(c.dir.path(), args, nobody);
  EXPECT_EQ(listed.out, walked.out);
  EXPECT_EQ(listed.err, "");
  const std::string one = c.writeApart("one.txt", "photos/a0.bmp\n");
  args = {"-l", one, "-l", "photos/a", "-l", one, "-p", "00ff00:100", "-k", "0", "-f", "tsv"};
  EXPECT_EQ(tsvPaths(rank(c.dir.path(), args).out),
            (std::vector<std::string>{"photos/a0.bmp", "photos/a0.bmp", "photos/a/b.bmp"}));

  // -v tells what the walk passed over.
  args = {"-l", "photos/", "-p", "00ff00:100", "-v"};
  const RunResult verbose = rank(c.dir.path(), args, nobody);
  EXPECT_NE(verbose.err.find("note: folder \"photos/\": 5 images in 2 folders; passed "
                             "over: 1 other files, 1 names starting with '.', 1 links to "
                             "folders\n"),
            std::string::npos)
      << verbose.err;

  // A folder mounted inside itself is walked once: no loop, no twice.
  fs::create_directory(c.path("photos/mirror"));
  ChildProcess::Options mounted;
  const std::string photos = c.path("photos"), mirror = c.path("photos/mirror");
  mounted.beforeExec = [photos, mirror]() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(photos.c_str(), mirror.c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  args = {"-l", "photos", "-p", "00ff00:100", "-k", "0", "-f", "tsv"};
  const RunResult loop = rank(c.dir.path(), args, mounted);
  if (loop.status == 125) GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(loop.status, 0) << loop.err;
  EXPECT_EQ(tsvPaths(loop.out).size(), c.expected.size() + 1);  // locked/x.bmp: root reads it
  EXPECT_NE(loop.err.find("warning: folder \"photos/mirror\" is one already walked (a folder "
                          "mounted twice); it is not walked again\n"),
            std::string::npos)
      << loop.err;
}

TEST(RankCollection, AFolderThatCannotBeOpenedIsAnError) {
  Photos c;
  ChildProcess::Options nobody;
  nobody.unprivileged = true;
  chmod(c.path("photos").c_str(), 0300);  // no reading, for nobody
  const RunResult r = rank(c.dir.path(), {"-l", "photos", "-p", "00ff00:100"}, nobody);
  chmod(c.path("photos").c_str(), 0755);
  if (geteuid() != 0 && r.status == 0) GTEST_SKIP() << "this user reads the folder anyway";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hueloom-rank: cannot read image folder \"photos\": Permission denied\n");
}

// Through a store, the walk takes the store's word for a file it holds as
// an image of the same size and time, and does not open it: text put in
// its place with both kept is listed (and ranked as the image it was),
// while text the store does not know is passed over, and a new time
// brings the reading of its first bytes back.
TEST(RankCollection, AWalkThroughAStoreOpensNoFileTheStoreHoldsAsAnImage) {
  FixtureCollection c(0755);
  c.add("photos/a.bmp", flatImage(3, 3, {255, 0, 0}));
  c.add("photos/b.bmp", flatImage(3, 3, {0, 0, 255}));
  ASSERT_EQ(rank(c.dir.path(), {"-s", c.store, "-l", "photos"}).status, 0);
  struct stat before;
  ASSERT_EQ(stat(c.path("photos/a.bmp").c_str(), &before), 0);
  writeFile(c.path("photos/a.bmp"), std::string(static_cast<std::size_t>(before.st_size), 't'));
  setTime(c.path("photos/a.bmp"), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  writeFile(c.path("photos/c.bmp"), "not an image\n");
  setTime(c.path("photos/c.bmp"), kPast);

  const auto ranked = [&](bool withStore) {
    std::vector<std::string> args{"-l", "photos", "-p", "0000ff:100", "-k", "0", "-f", "tsv"};
    if (withStore) args.insert(args.end(), {"-s", c.store});
    const RunResult r = rank(c.dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return tsvPaths(r.out);
  };
  EXPECT_EQ(ranked(true), (std::vector<std::string>{"photos/a.bmp", "photos/b.bmp"}));
  EXPECT_EQ(ranked(false), std::vector<std::string>{"photos/b.bmp"});
  setTime(c.path("photos/a.bmp"), kPast + 500);
  EXPECT_EQ(ranked(true), std::vector<std::string>{"photos/b.bmp"});
}

// --- NUL-separated lists ---

TEST(RankCollection, NulSeparatedListsTakeAnyName) {
  FixtureCollection c(0755);
  c.add("new\nline.bmp", flatImage(3, 3, {255, 0, 0}));
  c.add("plain.bmp", flatImage(3, 3, {0, 0, 255}));
  c.add(" lead and tab\t.bmp", flatImage(3, 3, {0, 255, 0}));
  const std::string items =
      std::string("new\nline.bmp") + '\0' + "plain.bmp" + '\0' + " lead and tab\t.bmp" + '\0';
  const std::string expected =
      "query\trank\tdistance\tpath\n"
      "1\t1\t0\tnew\\nline.bmp\n"
      "1\t2\t";
  ChildProcess::Options fromInput;
  fromInput.input = items;
  const std::vector<std::string> query{"-p", "0000ff:100", "-k", "0", "-f", "tsv"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), query.begin(), query.end());
    return args;
  };
  const RunResult piped = rank(c.dir.path(), with({"-0", "-l", "-"}), fromInput);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.substr(0, expected.size()), expected) << piped.out;
  EXPECT_EQ(tsvPaths(piped.out).size(), 3u);
  const std::string file = c.writeApart("items", items);
  EXPECT_EQ(rank(c.dir.path(), with({"--null", "-l", file})).out, piped.out);
  // Split at line feeds, the same bytes would be other names: the run
  // says what -0 is for instead.
  const RunResult lines = rank(c.dir.path(), with({"-l", file}));
  EXPECT_EQ(lines.status, 2);
  EXPECT_NE(lines.err.find("needs -0)"), std::string::npos) << lines.err;
}

// --- The store as the collection ---

// A collection indexed into its store, run from a directory of its own
// with no pics.txt.
class Indexed : public FixtureCollection {
 public:
  Indexed() : FixtureCollection(0755) {
    add("red.bmp", flatImage(4, 4, {0, 0, 255}));
    add("blue.bmp", flatImage(4, 4, {255, 0, 0}));
    add("mixed.bmp", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    add("sub/white.bmp", flatImage(2, 2, {255, 255, 255}));
    add("query.bmp", pixelsImage(4, 4, {{{0, 0, 250}, 10}, {{0, 0, 100}, 6}}));
    writeFile(path("notes.txt"), "not an image\n");
    setTime(path("notes.txt"), kPast);
    list = {"red.bmp", "blue.bmp", "mixed.bmp", "sub/white.bmp", "notes.txt"};
    EXPECT_EQ(rank(dir.path(), {"-s", store, "-l", writeApart("pics.txt", listText(list))}).status,
              0);
  }

  // The store's keys, in byte order: what a store-only run ranks.
  std::string keysList() const {
    std::vector<std::string> keys;
    for (const std::string& name : list)
      if (fs::exists(path(name))) keys.push_back(path(name));
    std::sort(keys.begin(), keys.end());
    return writeApart("keys.txt", listText(keys));
  }

  std::vector<std::string> query(const std::string& format) const {
    return {path("query.bmp"), "-p", "0000ff:40;0000c0:60", "-k", "0", "-f", format};
  }

  TempDir elsewhere;  // no pics.txt
};

TEST(RankCollection, TheStoreIsTheCollectionWhenNoListIsGiven) {
  Indexed c;
  for (const std::string& format : rankFormats(kRank)) {
    SCOPED_TRACE(format);
    std::vector<std::string> storeOnly{"-s", c.store}, listed{"-l", c.keysList()};
    for (auto* args : {&storeOnly, &listed}) {
      const auto q = c.query(format);
      args->insert(args->end(), q.begin(), q.end());
    }
    const RunResult fromStore = rank(c.elsewhere.path(), storeOnly);
    const RunResult fromList = rank(c.elsewhere.path(), listed);
    EXPECT_EQ(fromStore.status, 0) << fromStore.err;
    EXPECT_EQ(fromStore.out, fromList.out);
    // The store answers for the file that is no image: it is counted.
    EXPECT_EQ(fromStore.err,
              "note: 1 image cannot be decoded: it is text, not an image (-v lists it)\n");
    EXPECT_EQ(fromList.err, "warning: cannot decode image \"" + c.path("notes.txt") +
                                "\": it is text, not an image; it is left out of the ranking\n");
  }

  // A file gone is left out, with one warning that counts; a file changed
  // is decoded again.
  fs::remove(c.path("blue.bmp"));
  c.rewrite("red.bmp", flatImage(4, 4, {0, 255, 0}), kPast + 100);
  const RunResult fromStore =
      rank(c.elsewhere.path(), {"-s", c.store, "-p", "00ff00:100", "-k", "0", "-f", "tsv", "-v"});
  const RunResult fromList =
      rank(c.elsewhere.path(), {"-l", c.keysList(), "-p", "00ff00:100", "-k", "0", "-f", "tsv"});
  EXPECT_EQ(fromStore.status, 0);
  EXPECT_EQ(fromStore.out, fromList.out);
  EXPECT_EQ(fromStore.err,
            "warning: 1 image of store \"" + c.store +
                "\" no longer exists; it is left out of the ranking (--prune removes its "
                "entry)\n" +
                fromList.err +
                "note: 4 images: 3 from the store, 1 decoded, 1 left out; 1 saved in "
                "store \"" +
                c.store + "\"\n");
  // Pruned, it is gone from the store and nothing is said of it but the count.
  const RunResult pruned = rank(c.elsewhere.path(), {"-s", c.store, "--prune"});
  EXPECT_EQ(pruned.status, 0);
  EXPECT_EQ(pruned.err,
            "note: 1 image cannot be decoded: it is text, not an image (-v lists it)\n"
            "note: pruned 1 entry of files gone from store \"" +
                c.store +
                "\"\n"
                "note: 4 images: 4 from the store, 0 decoded, 1 left out; 0 "
                "saved in store \"" +
                c.store + "\"\n");
  EXPECT_EQ(sql(c.store, "SELECT count(*) FROM image"), std::vector<std::string>{"4"});

  // A pics.txt in the working directory is the list, as without a store.
  writeFile(c.elsewhere.file("pics.txt"), c.path("mixed.bmp") + "\n");
  EXPECT_EQ(
      tsvPaths(rank(c.elsewhere.path(), {"-s", c.store, "-p", "00ff00:100", "-f", "tsv"}).out),
      std::vector<std::string>{c.path("mixed.bmp")});
  fs::remove(c.elsewhere.file("pics.txt"));
  // A store not made yet holds no collection: the missing list is named,
  // and no store is made.
  const RunResult none = rank(c.elsewhere.path(), {"-s", "new.db", "-p", "00ff00:100"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "hueloom-rank: cannot read image list \"pics.txt\": No such file or directory; to "
            "rank a folder give -l DIR\n");
  EXPECT_FALSE(fs::exists(c.elsewhere.file("new.db")));
}

// --- A new user's first runs ---

// What a person new to the program tries first, each answered at once with
// what to do: an image, an archive or a list of NUL-ended names given as
// the list (an image read as paths was thousands of warnings, and exit 0),
// no list and no pics.txt, and a store in folders not made yet, which are
// made, for their owner alone, as a cache's are.
TEST(RankCollection, ANewUsersFirstRunsAreAnsweredWithWhatToDo) {
  FixtureCollection c(0755);
  c.add("photo.jpg", flatImage(8, 8, {200, 90, 40}));
  writeFile(c.path("archive.zip"), std::string("PK\x03\x04\x14\0\0\0", 8) + "names");
  writeFile(c.path("names0.txt"), std::string("photo.jpg\0", 10));
  const std::string usage =
      "\nusage: hueloom-rank [OPTIONS] [QUERY_IMAGE...]\n"
      "Try 'hueloom-rank --help' for more information.\n";
  const std::string folder = "; to rank a folder give -l DIR";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"an image as the list",
       {"-l", "photo.jpg", "-p", "red"},
       2,
       "hueloom-rank: image list \"photo.jpg\" is an image (JPEG), not a list of images" + folder +
           usage},
      {"an image as a list of NUL-ended names",
       {"-0", "-l", "photo.jpg", "-p", "red"},
       2,
       "hueloom-rank: image list \"photo.jpg\" is an image (JPEG), not a list of images" + folder +
           usage},
      {"an image on standard input",
       {"-l", "-", "-p", "red"},
       2,
       "hueloom-rank: image list \"-\" is an image (JPEG), not a list of images" + folder + usage},
      {"an archive as the list",
       {"-l", "archive.zip", "-p", "red"},
       2,
       "hueloom-rank: image list \"archive.zip\" is a file in another format (ZIP), not a list "
       "of images" +
           folder + usage},
      {"NUL-ended names without -0",
       {"-l", "names0.txt", "-p", "red"},
       2,
       "hueloom-rank: image list \"names0.txt\" holds NUL bytes, which no path does (a list whose "
       "names end at NUL bytes, as find -print0 writes them, needs -0)" +
           folder + usage},
      {"NUL-ended names with -0", {"-0", "-l", "names0.txt", "-p", "red", "-k", "1"}, 0, ""},
      {"no list and no pics.txt",
       {"-p", "red"},
       1,
       "hueloom-rank: cannot read image list \"pics.txt\": No such file or directory" + folder +
           "\n"},
      {"a store in folders not made yet",
       {"-s", "cache/hueloom/photos.db", "-l", "list.txt", "-p", "red", "-k", "1"},
       0,
       ""},
  };
  writeFile(c.path("list.txt"), "photo.jpg\n");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ChildProcess::Options options;
    if (k.args[1] == "-") options.input = readFile(c.path("photo.jpg"));  // -l -
    const RunResult r = rank(c.dir.path(), k.args, options);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err, k.err);
    if (k.status == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
  for (const char* made : {"cache", "cache/hueloom"}) {
    struct stat info;
    ASSERT_EQ(stat(c.path(made).c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  EXPECT_EQ(sql(c.path("cache/hueloom/photos.db"), "SELECT count(*) FROM image"),
            std::vector<std::string>{"1"});
}

// --- Runs ended by a signal ---

// What the descriptor fd of process pid is open on ("pipe:[N]", a path).
std::string openOn(const std::string& pid, int fd) {
  std::error_code failed;
  return fs::read_symlink("/proc/" + pid + "/fd/" + std::to_string(fd), failed).string();
}

// Whether process pid is blocked reading the pipe whose end this process
// holds as pipeEnd.
bool readingPipe(pid_t pid, int pipeEnd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  if (!(in >> number >> fd) || number != "0") return false;
  return openOn(std::to_string(pid), static_cast<int>(std::stol(fd, nullptr, 16))) ==
         openOn("self", pipeEnd);
}

// Whether process pid has children: its decoding workers.
bool hasChildren(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::string child;
  return static_cast<bool>(in >> child);
}

// Whether process pid has signal s waiting, not yet taken by its handler.
bool pending(pid_t pid, int s) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ull << (s - 1);
  for (std::string line; std::getline(in, line);)
    if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
        (std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
      return true;
  return false;
}

// A run asked to end while it fills its store says what it kept and ends
// by the signal, at every moment the child's own events choose: before
// its list is read, as its store is made, while it decodes, and as its
// batches' log reaches its first, third, tenth, thirtieth page. The signal
// goes to the run, to its process group (a terminal's Ctrl-C reaches the
// workers too), or as timeout(1) sends it: to the run, then, once the run
// has taken it, to its group again, which the run took as a second
// Ctrl-C and died without a word about half the time.
TEST(RankCollection, ARunEndedBySignalKeepsWhatItFinishedAndSaysSo) {
  FixtureCollection c(0755);
  // Enough that a batch (kBatchEntries, 8192) is written well before the
  // last image.
  const int links = 12000;
  const std::string list =
      c.addLinks("links", links,
                 pixelsImage(10, 10, {{{0, 0, 255}, 50}, {{0, 255, 0}, 30}, {{255, 0, 0}, 20}}));
  enum Moment { kReadingTheList, kStoreMade, kDecoding, kLogWrites };
  enum Send { kToTheRun, kToTheGroup, kAsTimeoutDoes };
  const struct {
    int signal;
    Send send;
    Moment moment;
    int writes;  // kLogWrites: the pages of the WAL file that are the moment
  } cases[] = {
      {SIGINT, kToTheGroup, kReadingTheList, 0}, {SIGINT, kToTheGroup, kDecoding, 0},
      {SIGINT, kToTheGroup, kLogWrites, 1},      {SIGTERM, kToTheRun, kDecoding, 0},
      {SIGTERM, kToTheRun, kLogWrites, 1},       {SIGHUP, kToTheRun, kLogWrites, 1},
      {SIGINT, kAsTimeoutDoes, kStoreMade, 0},   {SIGINT, kAsTimeoutDoes, kDecoding, 0},
      {SIGINT, kAsTimeoutDoes, kLogWrites, 1},   {SIGINT, kAsTimeoutDoes, kLogWrites, 3},
      {SIGINT, kAsTimeoutDoes, kLogWrites, 10},  {SIGINT, kAsTimeoutDoes, kLogWrites, 30},
      {SIGTERM, kAsTimeoutDoes, kDecoding, 0},   {SIGTERM, kAsTimeoutDoes, kLogWrites, 3},
      {SIGTERM, kAsTimeoutDoes, kLogWrites, 30}, {SIGHUP, kAsTimeoutDoes, kLogWrites, 10},
  };
  const RunResult without = rank(c.dir.path(), {"-l", list, "-p", "0000ff:100", "-f", "tsv"});
  ASSERT_EQ(without.status, 0);
  for (const auto& k : cases) {
    const char* sent[] = {"to the run", "to its group", "as timeout does"};
    const char* moment[] = {"reading the list", "the store made", "decoding", "log write"};
    SCOPED_TRACE(std::string(strsignal(k.signal)) + " " + sent[k.send] + " at " + moment[k.moment] +
                 " " + std::to_string(k.writes));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(c.store + suffix);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildProcess::Options options;
    const int readEnd = fds[0];
    options.beforeExec = [readEnd]() {
      // Whatever this process was started with, the signals act.
      struct sigaction standard = {};
      standard.sa_handler = SIG_DFL;
      for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(s, &standard, nullptr) != 0) return false;
      // A group of its own, as a shell's job or timeout's child has.
      return dup2(readEnd, 0) == 0 && setpgid(0, 0) == 0;
    };
    FileEvents events({c.dir.path()});
    // Indexing ahead: the only workers are the collection's.
    ChildProcess child(c.dir.path(), {kRank, "-s", c.store, "-l", "-", "-j", "3"}, options);
    close(fds[0]);
    const pid_t pid = child.pid();
    // What no file event marks (a read begun, a worker forked) is asked
    // again and again.
    auto waitFor = [&](const std::function<bool()>& state) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!state() && child.running() && std::chrono::steady_clock::now() < deadline) {
      }
      return state();
    };
    auto send = [&] {
      if (k.send == kToTheGroup) {
        ::kill(-pid, k.signal);
        return;
      }
      ::kill(pid, k.signal);
      if (k.send != kAsTimeoutDoes) return;
      // Taken (or the run gone), then the copy its group gets.
      while (pending(pid, k.signal) && child.running()) {
      }
      ::kill(-pid, k.signal);
    };
    ASSERT_TRUE(waitFor([&] { return readingPipe(pid, fds[1]); }));
    if (k.moment == kReadingTheList) {
      // Before the collection is known there is nothing to keep: the
      // signal ends the run at once, as it ends any program.
      send();
      const RunResult ended = child.wait();
      close(fds[1]);
      EXPECT_EQ(ended.status, 128 + k.signal) << ended.err;
      EXPECT_EQ(ended.out + ended.err, "");
      EXPECT_FALSE(fs::exists(c.store));
      continue;
    }
    const std::string names = readFile(list);
    ASSERT_EQ(write(fds[1], names.data(), names.size()), static_cast<ssize_t>(names.size()));
    close(fds[1]);
    bool reached = true;
    if (k.moment == kStoreMade) reached = events.waitFor(FileEvents::kMade, c.store, 1, pid);
    if (k.moment == kDecoding) reached = waitFor([&] { return hasChildren(pid); });
    // The log's pages, not its writes: the system merges the events of
    // writes that come faster than a busy test reads them.
    if (k.moment == kLogWrites)
      reached = events.waitUntil([&] { return walPages(c.store) >= k.writes; }, pid);
    ASSERT_TRUE(reached);
    send();
    const RunResult ended = child.wait();
    EXPECT_EQ(ended.status, 128 + k.signal) << ended.err;
    EXPECT_EQ(ended.out, "");
    // The store is sound and holds exactly what the run said it saved.
    EXPECT_EQ(sql(c.store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // A store stopped as it was made may have no table yet.
    const int saved =
        std::stoi(sql(c.store, "SELECT count(*) FROM sqlite_master WHERE name = 'image'")[0]) == 0
            ? 0
            : std::stoi(sql(c.store, "SELECT count(*) FROM image")[0]);
    EXPECT_LE(saved, links);
    if (k.moment == kStoreMade && ended.err.empty()) {
      // Stopped as it made its store, before decoding: nothing to keep.
      EXPECT_EQ(saved, 0);
    } else {
      const std::string named = k.signal == SIGINT    ? "SIGINT"
                                : k.signal == SIGTERM ? "SIGTERM"
                                                      : "SIGHUP";
      EXPECT_EQ(ended.err, "note: stopped by " + named + "; " +
                               plural(saved, "new entry", "new entries") + " saved in store \"" +
                               c.store + "\"\n");
    }
    if (k.moment == kLogWrites) {
      EXPECT_GT(saved, 0);
    }
    // The next run decodes the rest and answers as a run without the store.
    const RunResult next =
        rank(c.dir.path(), {"-s", c.store, "-l", list, "-p", "0000ff:100", "-f", "tsv", "-v"});
    EXPECT_EQ(next.out, without.out);
    EXPECT_EQ(next.err, "note: " + std::to_string(links) + " images: " + std::to_string(saved) +
                            " from the store, " + std::to_string(links - saved) +
                            " decoded, 0 left out; " + std::to_string(links - saved) +
                            " saved in store \"" + c.store + "\"\n");
  }
}

// --- The query images first ---

TEST(RankCollection, TheQueryImagesAreDecodedBeforeTheCollection) {
  FixtureCollection c(0755);
  c.add("red.bmp", flatImage(3, 3, {0, 0, 255}));
  writeFile(c.path("broken.bmp"), "BM, but not really");
  setTime(c.path("broken.bmp"), kPast);
  c.add("query.bmp", flatImage(3, 3, {0, 0, 250}));
  const std::string list = c.writeApart("pics.txt", listText({"red.bmp", "broken.bmp"}));
  const std::string missing =
      "warning: cannot decode query image \"missing.bmp\": No such file or directory; it has "
      "no results\n";
  // No query is left: the run ends before the collection is touched. The
  // store it names is never made, so nothing of the collection was
  // decoded; and the broken image is never heard of.
  RunResult r = rank(c.dir.path(), {"-s", c.store, "-l", list, "missing.bmp", "-v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, missing);
  EXPECT_FALSE(fs::exists(c.store));
  // Another query is left: it is answered, and the warnings come in the
  // order the files were read.
  r = rank(c.dir.path(), {"-s", c.store, "-l", list, "missing.bmp", "query.bmp", "-f", "tsv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tsvPaths(r.out), std::vector<std::string>{"red.bmp"});
  EXPECT_EQ(r.err, missing +
                       "warning: cannot decode image \"broken.bmp\": it is text, not an "
                       "image; it is left out of the ranking\n");
  EXPECT_EQ(sql(c.store, "SELECT count(*) FROM image"), std::vector<std::string>{"2"});
}

// --- What a run says of the files it leaves out ---

TEST(RankCollection, EachFileLeftOutIsSaidWithItsCause) {
  FixtureCollection c(0755);
  c.add("good.bmp", flatImage(3, 3, {0, 0, 255}));
  const struct {
    const char* name;
    std::string bytes;  // none: the file is not there
    const char* cause;
  } files[] = {
      {"poster.eps", "%!PS-Adobe-3.0 EPSF-3.0\n",
       "it is a PostScript document, a format the decoder does not read"},
      {"scan.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
       "it is a PDF document, a format the decoder does not read"},
      {"phone.mov",
       std::string("\0\0\0\x14"
                   "ftypqt  \0\0\0\0qt  ",
                   20),
       "it is an MP4 or QuickTime video, a format the decoder does not read"},
      {"notes.jpg", "groceries: milk, bread\n", "it is text, not an image"},
      {"meta.json", "{\"colour\": \"#0000ff\"}\n", "it is text, not an image"},
      {"new.png", "", "the file is empty"},
      {"missing.png", std::string(), "No such file or directory"},
  };
  std::vector<std::string> names{"good.bmp"};
  std::string warnings;
  for (const auto& f : files) {
    if (std::string(f.cause) != "No such file or directory") {
      writeFile(c.path(f.name), f.bytes);
      setTime(c.path(f.name), kPast);
    }
    names.push_back(f.name);
    warnings += std::string("warning: cannot decode image \"") + f.name + "\": " + f.cause +
                "; it is left out of the ranking\n";
  }
  const std::string list = c.writeApart("pics.txt", listText(names));
  const std::vector<std::string> query{"-l", list, "-p", "0000ff:100", "-f", "tsv"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), query.begin(), query.end());
    return extra;
  };
  const RunResult plain = rank(c.dir.path(), with({}));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, warnings);
  const RunResult verbose = rank(c.dir.path(), with({"-v"}));
  EXPECT_EQ(verbose.out, plain.out);
  EXPECT_EQ(verbose.err, warnings + "note: 8 images: 0 from the store, 8 decoded, 7 left out\n");
  const RunResult quiet = rank(c.dir.path(), with({"--quiet"}));
  EXPECT_EQ(quiet.out, plain.out);
  EXPECT_EQ(quiet.err, "note: 7 warnings not shown (--quiet)\n");
  // From the store the causes are the same, said again for every run.
  ASSERT_EQ(rank(c.dir.path(), with({"-s", c.store})).err, warnings);
  const RunResult stored = rank(c.dir.path(), with({"-s", c.store, "-v"}));
  EXPECT_EQ(stored.out, plain.out);
  EXPECT_EQ(stored.err, warnings +
                            "note: 8 images: 7 from the store, 1 decoded, 7 left "
                            "out; 0 saved in store \"" +
                            c.store + "\"\n");
}

// --- The formats decoded by their own libraries ---

// A folder of the test picture in every format the decoders read by their
// own libraries, and of hostile files of each: every picture is ranked by
// its colours and gets a thumbnail, every hostile file costs only itself,
// with one warning naming it and its cause, and the run ends with status 0.
TEST(RankCollection, EveryFormatIsRankedAndEachHostileFileCostsOnlyItself) {
  FixtureCollection c(0755);
  const cv::Mat picture = testing_support::testPicture(64);
  testing_support::HeifOptions avif;
  avif.av1 = true;
  testing_support::GifLayout hugeScreen;
  hugeScreen.screenWidth = hugeScreen.screenHeight = 65535;
  const std::string heic = testing_support::heifBytes(picture);
  const std::pair<const char*, std::string> pictures[] = {
      {"drawing.svg", testing_support::testPictureSvg(64, 64)},
      {"anim.gif", testing_support::gifBytes(picture)},
      {"phone.heic", heic},
      {"web.avif", testing_support::heifBytes(picture, avif)},
      {"web.jxl", testing_support::jxlBytes(picture)},
      {"camera.dng", testing_support::dngBytes(testing_support::testPicture(128))},
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } hostile[] = {
      {"cut.heic", heic.substr(0, heic.size() / 2),
       "the decoder reported \"Invalid input: No 'meta' box\""},
      {"screen.gif", testing_support::gifBytes(testing_support::testPicture(4), hugeScreen),
       "its canvas of 65535 x 65535 pixels is beyond the decoder's size limits"},
      {"secret.svg",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY s SYSTEM \"file:///etc/hostname\"> "
       "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&s;</text></svg>\n",
       "the decoder reported \"XML parse error: Error domain 1 code 26 on line 3 column 50 of "
       "data: Entity 's' not defined\""},
  };
  std::vector<std::string> names;
  for (const auto& p : pictures) names.push_back(p.first);
  for (const auto& h : hostile) names.push_back(h.name);
  std::sort(names.begin(), names.end());
  for (const auto& p : pictures) writeFile(c.path("library/" + std::string(p.first)), p.second);
  std::string warnings;
  for (const std::string& name : names)
    for (const auto& h : hostile)
      if (name == h.name) {
        writeFile(c.path("library/" + name), h.bytes);
        warnings += "warning: cannot decode image \"" + c.path("library/" + name) +
                    "\": " + h.cause + "; it is left out of the ranking\n";
      }
  const RunResult run =
      rank(c.dir.path(), {"-l", c.path("library"), "-p", "d03030:25", "-k", "0", "-f", "tsv"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, warnings);
  std::vector<std::string> ranked = tsvPaths(run.out), expected;
  std::sort(ranked.begin(), ranked.end());
  for (const auto& p : pictures) expected.push_back(c.path("library/" + std::string(p.first)));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranked, expected);
  // Each picture holds the red asked for: the same short distance.
  for (std::size_t at = run.out.find('\n') + 1; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    EXPECT_LT(std::stod(line.substr(line.find('\t', line.find('\t') + 1) + 1)), 6.0) << line;
    at = end + 1;
  }
  // Their palettes, and a thumbnail of each in the contact sheet.
  const RunResult palette = rank(c.dir.path(), {"--palette-of", c.path("library/anim.gif")});
  EXPECT_EQ(palette.out,
            "d03030:25;39ad48:25;3050d0:25;ffffff:12;929591:12  scarlet, "
            "medium green, warm blue, white, grey  " +
                c.path("library/anim.gif") + "\n");
  const RunResult sheet = rank(c.dir.path(), {"-l", c.path("library"), "-p", "d03030:25", "-k", "0",
                                              "-f", "html", "-o", c.path("sheet.html")});
  EXPECT_EQ(sheet.status, 0);
  EXPECT_EQ(testing_support::occurrences(readFile(c.path("sheet.html")), "data:image/jpeg;base64,"),
            std::size(pictures));
}

// --formats names every format the walk takes for an image, and ends.
TEST(RankCollection, FormatsListsWhatThisBuildReads) {
  TempDir dir;
  const RunResult run = rank(dir.path(), {"--formats"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  for (const char* name : {"PNG", "JPEG", "SVG", "GIF", "HEIC", "AVIF", "JPEG XL", "camera RAW",
                           "CR2", "DNG", "NEF", "TIFF", "WebP", "OpenEXR", "DICOM"})
    EXPECT_NE(run.out.find(name), std::string::npos) << name;
  EXPECT_NE(run.out.find("librsvg 2."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("LibRaw 0."), std::string::npos) << run.out;
}

}  // namespace
