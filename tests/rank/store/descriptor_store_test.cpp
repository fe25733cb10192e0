// The descriptor store: the same results as describeImages after any change
// to the files between runs, errors that leave a user's file alone, runs at
// once, a run killed while it writes, a store that cannot be written, and
// stores of version 1 brought up to date, killed meanwhile, or refused.
//
// Runs that need a process of their own use store_runner; when this test
// runs as root they run as nobody, so that file permissions apply.
#include "rank/store/descriptor_store.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/reporter.h"
#include "common/text.h"
#include "decode/describe.h"
#include "decode/descriptor_pool.h"
#include "file_events.h"
#include "format_fixtures.h"
#include "gendescriptor.h"
#include "rank/store/store_format.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Hueloom::DescriptorStore;
using Hueloom::ImageDescriptor;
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

// The version this build writes, and what it says of a later one.
const std::string kVersion = std::to_string(Hueloom::kStoreVersion);
const std::string kNewerVersion = "has version " + std::to_string(Hueloom::kStoreVersion + 1) +
                                  ", and this build reads only version " + kVersion;
using testing_support::walPages;
using testing_support::writeFile;
using testing_support::writeImage;

// Where the tests that look at descriptors, not at warnings, report.
Hueloom::RecordingReporter quiet;

// 100 pixels in 100 bins: the most bins a descriptor can have.
cv::Mat hundredBins() {
  cv::Mat image(10, 10, CV_8UC3);
  for (int p = 0; p < 100; ++p) {
    const cv::Vec3b c = binCentre(p * 5);  // red, green, blue
    image.at<cv::Vec3b>(p / 10, p % 10) = cv::Vec3b(c[2], c[1], c[0]);
  }
  return image;
}

std::set<std::string> storeKeys(const std::string& store) {
  const auto rows = sql(store, "SELECT CAST(path AS TEXT) FROM image");
  return std::set<std::string>(rows.begin(), rows.end());
}

// A directory of images that every user may read and write, and a list of
// them. Every file's time lies in the past.
class Collection : public FixtureCollection {
 public:
  Collection() : FixtureCollection(0777) {
    add("red.bmp", flatImage(4, 4, {0, 0, 255}));
    add("mix.bmp", hundredBins());
    add("half.bmp", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    add("sub/deep.bmp", flatImage(2, 2, {255, 255, 255}));
    add("odd \r\t\xff.bmp", flatImage(2, 2, {128, 128, 128}));
    writeFile(dir.file("notes.txt"), "not an image\n");
    setTime(dir.file("notes.txt"), kPast);
    list = {"red.bmp",          "mix.bmp",   "half.bmp",   "sub/deep.bmp",
            "odd \r\t\xff.bmp", "notes.txt", "missing.bmp"};
  }

  // Writes the list file and runs store_runner over it, from cwd, as
  // nobody unless told otherwise.
  RunResult run(bool withStore, const std::vector<std::string>& extra = {},
                ChildProcess::Options options = unprivileged()) const {
    const std::string listFile = writeApart("list.txt", listText(list));
    std::vector<std::string> argv{STORE_RUNNER};
    if (withStore) argv.insert(argv.end(), {"--store", store});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(listFile);
    return ChildProcess(cwd.empty() ? dir.path() : cwd, argv, options).wait();
  }

 private:
  static ChildProcess::Options unprivileged() {
    ChildProcess::Options options;
    options.unprivileged = true;
    return options;
  }
};

// The images of a store_runner run and its last line ("reused ...").
struct Parsed {
  std::string images;
  std::string counts;
};

Parsed parse(const RunResult& run) {
  Parsed p;
  const std::size_t last = run.out.rfind("reused ");
  p.images = run.out.substr(0, last == std::string::npos ? run.out.size() : last);
  if (last != std::string::npos) p.counts = run.out.substr(last);
  return p;
}

std::string decodedCount(std::size_t n) { return " decoded " + std::to_string(n) + " "; }

// Whether the store at path opens, with *error set when it does not; it
// is closed again at once.
bool opens(const std::string& path, std::string* error) {
  std::unique_ptr<DescriptorStore> store;
  return DescriptorStore::open(path, &store, error);
}

// A store holding count entries of made-up files.
void makeStore(const std::string& path, int count) {
  std::string error;
  ASSERT_TRUE(opens(path, &error)) << error;
  sql(path, madeUpStoreEntries(count));
}

// --- The same results as without the store, whatever happens to the files ---

TEST(DescriptorStore, GivesWhatDescribeImagesGivesAfterEveryChangeToTheFiles) {
  // The runs are nobody's when this is root: the fixtures must be within reach.
  const std::string unreachable =
      testing_support::whyOtherUserCannotRun({std::filesystem::temp_directory_path().string()});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  // Every run lists missing.bmp, which is decoded (and warned about) each
  // time; "decoded" counts it.
  const struct {
    const char* change;
    std::function<void(Collection&)> before;  // before the first run
    std::function<void(Collection&)> apply;   // between the first and second
    std::size_t decoded;                      // images the second run decodes
    std::size_t decodedAfter;                 // images a third run decodes
    bool sameAsWithout;                       // second run as describeImages alone
    const char* unsettled = nullptr;          // the file apply writes just now
  } cases[] = {
      {"nothing", nullptr, [](Collection&) {}, 1, 1, true},
      {"listed twice", nullptr, [](Collection& c) { c.list.push_back("red.bmp"); }, 1, 1, true},
      {"listed by absolute paths from another directory", nullptr,
       [](Collection& c) {
         for (auto& name : c.list) name = c.path(name);
         c.cwd = "/";
       },
       1, 1, true},
      {"touched, one nanosecond later", nullptr,
       [](Collection& c) { setTime(c.path("red.bmp"), kPast + 10, 1); }, 2, 1, true},
      {"rewritten, same size, new time", nullptr,
       [](Collection& c) {
         c.rewrite("red.bmp", flatImage(4, 4, {255, 0, 0}), kPast + 5);
       },
       2, 1, true},
      {"rewritten, another size, time kept", nullptr,
       [](Collection& c) {
         c.rewrite("red.bmp", flatImage(8, 8, {0, 0, 128}), kPast + 10);
       },
       2, 1, true},
      // The limit of a stat: same size, time set back, other pixels. The
      // old descriptor stays, as the header says.
      {"rewritten, same size, time kept", nullptr,
       [](Collection& c) {
         c.rewrite("red.bmp", flatImage(4, 4, {255, 0, 0}), kPast + 10);
       },
       1, 1, false},
      {"rewritten just now", nullptr,
       [](Collection& c) {
         writeImage(c.path("half.bmp"), flatImage(4, 4, {0, 255, 0}));
       },
       2, 2, true, "half.bmp"},
      {"added", nullptr,
       [](Collection& c) {
         c.add("green.bmp", flatImage(3, 3, {0, 255, 0}));
         c.list.push_back("green.bmp");
       },
       2, 1, true},
      {"deleted", nullptr, [](Collection& c) { fs::remove(c.path("half.bmp")); }, 2, 2, true},
      {"renamed", nullptr,
       [](Collection& c) {
         fs::rename(c.path("half.bmp"), c.path("halves.bmp"));
         c.list[2] = "halves.bmp";
       },
       2, 1, true},
      {"replaced by a directory", nullptr,
       [](Collection& c) {
         fs::remove(c.path("half.bmp"));
         fs::create_directory(c.path("half.bmp"));
       },
       2, 2, true},
      {"made unreadable", nullptr, [](Collection& c) { chmod(c.path("half.bmp").c_str(), 0); }, 2,
       2, true},
      {"made readable again", [](Collection& c) { chmod(c.path("half.bmp").c_str(), 0); },
       [](Collection& c) { chmod(c.path("half.bmp").c_str(), 0644); }, 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    Collection collection;
    if (c.before) c.before(collection);
    const RunResult first = collection.run(true);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(decodedCount(collection.list.size())), std::string::npos) << first.out;

    c.apply(collection);
    RunResult second = collection.run(true);
    // A file written just now has a time that has not settled when the
    // second run reads the clock, unless a loaded machine held that run
    // back until it had: then the change is made again, until a run is
    // seen to end within the settling time of it.
    for (int again = 0; c.unsettled != nullptr; ++again) {
      struct stat info;
      ASSERT_EQ(stat(collection.path(c.unsettled).c_str(), &info), 0);
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const double age = static_cast<double>(now.tv_sec - info.st_mtim.tv_sec) +
                         static_cast<double>(now.tv_nsec - info.st_mtim.tv_nsec) / 1e9;
      if (age < Hueloom::kSettleSeconds) break;
      ASSERT_LT(again, 100) << "no run ended within the settling time of a change";
      c.apply(collection);
      second = collection.run(true);
    }
    const RunResult third = collection.run(true);
    const RunResult without = collection.run(false);
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_NE(parse(second).counts.find(decodedCount(c.decoded)), std::string::npos)
        << parse(second).counts;
    EXPECT_NE(parse(third).counts.find(decodedCount(c.decodedAfter)), std::string::npos)
        << parse(third).counts;
    if (c.sameAsWithout) {
      EXPECT_EQ(parse(second).images, without.out);
      EXPECT_EQ(second.err, without.err);
    } else {
      EXPECT_EQ(parse(second).images, parse(first).images);
      EXPECT_NE(parse(second).images, without.out);
    }
    EXPECT_EQ(parse(third).images, parse(second).images);
    EXPECT_EQ(third.err, second.err);
  }
}

TEST(DescriptorStore, SinkSeesEveryImageOnceInListOrderAndWarningsKeepTheirNotes) {
  Collection c;
  {
    std::string error;
    std::unique_ptr<DescriptorStore> store;
    ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
    std::vector<ImageDescriptor> images;
    ASSERT_TRUE(store->describe({c.path("red.bmp"), c.path("mix.bmp")}, {}, quiet, &images, &error,
                                [](std::size_t, const ImageDescriptor&) {}));
  }
  // A note as a decoder gives it, for a file that decoded with complaints;
  // it is reprinted under whatever name the list gives the file.
  sql(c.store,
      "UPDATE image SET note = CAST('Premature end of JPEG file' AS BLOB) "
      "WHERE CAST(path AS TEXT) LIKE '%/mix.bmp'");
  ASSERT_EQ(chdir(c.dir.path().c_str()), 0);
  const std::vector<std::string> list = {"missing.bmp",     "./mix.bmp", "notes.txt",
                                         c.path("red.bmp"), "half.bmp",  "sub"};
  std::string error;
  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;

  std::vector<std::size_t> order;
  std::vector<ImageDescriptor> seen, images;
  Hueloom::StoreReport report;
  Hueloom::RecordingReporter reported;
  ASSERT_TRUE(store->describe(
      list, {}, reported, &images, &error,
      [&](std::size_t i, const ImageDescriptor& image) {
        order.push_back(i);
        seen.push_back(image);
      },
      &report));
  EXPECT_EQ(reported.text(), "");
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(report.reused, 2u);
  EXPECT_EQ(report.decoded, 4u);
  const std::vector<ImageDescriptor> plain = Hueloom::describeImages(list, {}, quiet);
  ASSERT_EQ(images.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i]);
    EXPECT_EQ(images[i].values, plain[i].values);
    EXPECT_EQ(images[i].decoded, plain[i].decoded);
    EXPECT_EQ(seen[i].values, images[i].values);
    if (i != 1) {
      EXPECT_EQ(images[i].note, plain[i].note);
    }
  }

  Hueloom::RecordingReporter warned;
  ASSERT_TRUE(store->describe(list, {}, warned, &images, &error));
  EXPECT_EQ(warned.text(),
            "warning: cannot decode image \"missing.bmp\": No such file or directory; "
            "its descriptor is all zeros\n"
            "warning: image \"./mix.bmp\": Premature end of JPEG file\n"
            "warning: cannot decode image \"notes.txt\"; its descriptor is all zeros\n"
            "warning: cannot decode image \"sub\": not a regular file; its descriptor "
            "is all zeros\n");
  ASSERT_EQ(chdir("/"), 0);
}

// The entries are read by one scan in key order that steps over a few
// entries nobody listed and seeks past longer gaps: a list of a part of
// the store, in any order, with repeats and files the store has never
// seen, takes exactly its own entries.
TEST(DescriptorStore, AnyPartOfTheStoreInAnyOrderTakesItsOwnEntries) {
  Collection c;
  std::vector<std::string> all;
  for (int k = 0; k < 120; ++k) {
    const std::string name = "many/" + std::to_string(k % 7) + "-" + std::to_string(k) + ".bmp";
    c.add(name,
          flatImage(2, 2,
                    {static_cast<unsigned char>(k * 2), 9, static_cast<unsigned char>(255 - k)}));
    all.push_back(c.path(name));
  }
  std::string error;
  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
  std::vector<ImageDescriptor> images;
  Hueloom::StoreReport report;
  ASSERT_TRUE(store->describe(all, {}, quiet, &images, &error, nullptr, &report)) << error;
  ASSERT_EQ(report.written, all.size());

  std::vector<std::string> part;
  for (std::size_t k = all.size(); k-- > 0;)
    if (k % 23 == 0 || (k >= 40 && k < 60) || k % 5 == 1) part.push_back(all[k]);
  part.push_back(all[17]);
  part.push_back(c.path("red.bmp"));
  part.push_back(c.path("never.bmp"));
  part.push_back(all[40]);
  const std::vector<ImageDescriptor> plain = Hueloom::describeImages(part, {}, quiet);
  ASSERT_TRUE(store->describe(part, {}, quiet, &images, &error, nullptr, &report)) << error;
  EXPECT_EQ(report.reused, part.size() - 2);
  ASSERT_EQ(images.size(), part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    EXPECT_EQ(images[i].values, plain[i].values) << part[i];
    EXPECT_EQ(images[i].decoded, plain[i].decoded) << part[i];
    EXPECT_EQ(images[i].note, plain[i].note) << part[i];
  }
}

// The files a walk need not open: those whose entries would serve an
// image, by their size and time alone (a file rewritten with both kept is
// still known, though it is text now); not those of another size or time,
// of an entry that is no image, or of no entry; and nothing without a
// store, which is not made.
TEST(DescriptorStore, KnownImagesAreTheFilesAnEntryServesAsAnImage) {
  Collection c;
  c.add("clear.png", cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 0)));
  c.add("never.bmp", flatImage(2, 2, {1, 2, 3}));
  std::vector<std::string> described;
  for (const char* name :
       {"red.bmp", "mix.bmp", "half.bmp", "sub/deep.bmp", "notes.txt", "clear.png"})
    described.push_back(c.path(name));
  {
    std::string error;
    std::unique_ptr<DescriptorStore> store;
    ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
    std::vector<ImageDescriptor> images;
    ASSERT_TRUE(store->describe(described, {}, quiet, &images, &error)) << error;
    ASSERT_TRUE(images[5].noVisiblePixel);
  }
  EXPECT_EQ(sql(c.store, "SELECT decoded FROM image WHERE CAST(path AS TEXT) = '" +
                             c.path("notes.txt") + "'"),
            std::vector<std::string>{"0"});
  // Text of the image's size, under its time to the nanosecond.
  struct stat before;
  ASSERT_EQ(stat(c.path("mix.bmp").c_str(), &before), 0);
  writeFile(c.path("mix.bmp"), std::string(static_cast<std::size_t>(before.st_size), 't'));
  setTime(c.path("mix.bmp"), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  setTime(c.path("half.bmp"), kPast + 1000);
  c.rewrite("sub/deep.bmp", flatImage(3, 3, {255, 255, 255}), kPast + 40);

  const struct {
    const char* name;
    bool known;
  } cases[] = {
      {"clear.png", true},  {"half.bmp", false},  {"mix.bmp", true}, {"missing.bmp", false},
      {"never.bmp", false}, {"notes.txt", false}, {"red.bmp", true}, {"sub/deep.bmp", false},
  };
  std::vector<std::string> paths;
  for (const auto& k : cases) paths.push_back(c.path(k.name));
  std::unique_ptr<bool[]> known(new bool[paths.size()]);
  DescriptorStore::knownImages(c.store, paths.data(), paths.size(), known.get());
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(known[i], cases[i].known) << cases[i].name;

  const std::string none = c.dir.file("none.db");
  std::fill(known.get(), known.get() + paths.size(), true);
  DescriptorStore::knownImages(none, paths.data(), paths.size(), known.get());
  EXPECT_EQ(std::count(known.get(), known.get() + paths.size(), true), 0);
  EXPECT_FALSE(fs::exists(none));
}

// The store's entries whose files are there are its collection, in byte
// order of the keys; prune removes the others, judged by one rule.
TEST(DescriptorStore, PruneRemovesTheEntriesOfFilesThatAreGone) {
  Collection c;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e/f.bmp"})
    c.add(name, flatImage(2, 2, {1, 2, 3}));
  const std::vector<std::string> list = {c.path("a.bmp"), c.path("b.bmp"), c.path("c.bmp"),
                                         c.path("d.bmp"), c.path("e/f.bmp")};
  std::string error;
  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
  std::vector<ImageDescriptor> images;
  ASSERT_TRUE(store->describe(list, {}, quiet, &images, &error,
                              [](std::size_t, const ImageDescriptor&) {}));
  std::size_t removed = 99;
  ASSERT_TRUE(store->prune(&removed, &error)) << error;
  EXPECT_EQ(removed, 0u);
  std::vector<std::string> paths{"old"};
  std::size_t gone = 99;
  ASSERT_TRUE(store->paths(&paths, &gone, &error)) << error;
  EXPECT_EQ(paths, list);  // sorted already
  EXPECT_EQ(gone, 0u);

  fs::remove(c.path("a.bmp"));  // gone
  fs::remove(c.path("b.bmp"));  // a directory now
  fs::create_directory(c.path("b.bmp"));
  fs::remove_all(c.path("e"));  // its directory is a file now
  writeFile(c.path("e"), "");
  chmod(c.path("c.bmp").c_str(), 0);  // there, if unreadable
  ASSERT_TRUE(store->paths(&paths, &gone, &error)) << error;
  EXPECT_EQ(paths, (std::vector<std::string>{c.path("c.bmp"), c.path("d.bmp")}));
  EXPECT_EQ(gone, 3u);
  ASSERT_TRUE(store->prune(&removed, &error)) << error;  // d.bmp: not listed, there
  EXPECT_EQ(removed, 3u);
  EXPECT_EQ(storeKeys(c.store), (std::set<std::string>{c.path("c.bmp"), c.path("d.bmp")}));
  ASSERT_TRUE(store->prune(&removed, &error)) << error;
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(sql(c.store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A run stopped midway (DecodeOptions::stopped) has written the entry of
// every image it finished, in batches and at its end, and handed on only
// images in list order; the next run decodes only the rest, and gives
// what describeImages gives.
TEST(DescriptorStore, AStoppedRunKeepsEveryImageItFinished) {
  Collection c;
  const int links = 300;
  c.addLinks("links", links, hundredBins());
  std::vector<std::string> paths;
  for (int i = 0; i < links; ++i) paths.push_back(c.path("links/" + std::to_string(i) + ".bmp"));
  std::string error;
  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
  store->setBatch({64, 1e9});
  Hueloom::DecodeOptions options;
  options.workers = 3;
  std::size_t finished = 0;
  options.finished = [&](std::size_t, const Hueloom::PackedImage&) { ++finished; };
  options.stopped = [&] { return finished >= 100; };
  std::vector<std::size_t> handedOn;
  std::vector<ImageDescriptor> images;
  Hueloom::StoreReport report;
  ASSERT_TRUE(store->describe(
      paths, options, quiet, &images, &error,
      [&](std::size_t i, const ImageDescriptor&) { handedOn.push_back(i); }, &report))
      << error;
  EXPECT_GE(finished, 100u);
  EXPECT_LT(finished, static_cast<std::size_t>(links));
  EXPECT_EQ(report.written, finished);
  EXPECT_EQ(report.unsaved, 0u);
  EXPECT_EQ(storeKeys(c.store).size(), finished);
  for (std::size_t k = 0; k < handedOn.size(); ++k) EXPECT_EQ(handedOn[k], k);
  EXPECT_LE(handedOn.size(), finished);

  Hueloom::DecodeOptions plainOptions;
  ASSERT_TRUE(store->describe(paths, plainOptions, quiet, &images, &error, nullptr, &report));
  EXPECT_EQ(report.reused, finished);
  EXPECT_EQ(report.decoded, links - finished);
  const std::vector<ImageDescriptor> plain = Hueloom::describeImages(paths, {}, quiet);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(images[i].values, plain[i].values);
}

TEST(DescriptorStore, PruningMostEntriesGivesTheirSpaceBack) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  makeStore(path, 2000);  // of files that do not exist
  const auto full = fs::file_size(path);
  std::string error;
  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(path, &store, &error)) << error;
  std::size_t removed = 0;
  ASSERT_TRUE(store->prune(&removed, &error)) << error;
  EXPECT_EQ(removed, 2000u);
  store.reset();
  EXPECT_LT(fs::file_size(path) * 10, full);
  EXPECT_EQ(sql(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// --- Files that are not sound stores: a message, and the file left alone ---

TEST(DescriptorStore, FilesThatAreNotSoundStoresAreNamedAndLeftAlone) {
  TempDir scratch;
  const std::string sound = scratch.file("sound.db");
  makeStore(sound, 1000);
  const std::string store = readFile(sound);
  ASSERT_GT(store.size(), 8 * 4096u);
  const std::string other = scratch.file("other.db");
  sql(other, "PRAGMA journal_mode = WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1);");
  const std::string foreign = readFile(other);
  const std::string newer = scratch.file("newer.db");
  makeStore(newer, 1);
  sql(newer, "PRAGMA user_version = " + std::to_string(Hueloom::kStoreVersion + 1));
  const std::string tableless = scratch.file("tableless.db");
  makeStore(tableless, 1);
  sql(tableless, "DROP TABLE image");
  const std::string noise(4096 * 3, '\x5a');

  // What follows the store's name: the whole message, or its start when
  // the rest is SQLite's account of the damage.
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
    bool whole;
  } cases[] = {
      {"text", "image list\n", "is not a SQLite database", true},
      {"noise", noise, "is not a SQLite database", true},
      {"header only", store.substr(0, 100), "is damaged: ", false},
      {"cut in half", store.substr(0, store.size() / 2), "is damaged: ", false},
      {"a page of noise", patched(store, 3 * 4096, noise.substr(0, 4096)), "is damaged: ", false},
      {"a zeroed page", patched(store, 5 * 4096, std::string(4096, '\0')), "is damaged: ", false},
      {"magic damaged", patched(store, 0, "SQLite format 4"), "is not a SQLite database", true},
      {"foreign, WAL", foreign, "is a SQLite database, but not a descriptor store", true},
      {"another version", readFile(newer), kNewerVersion.c_str(), true},
      {"no table", readFile(tableless), "is damaged: its table is missing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("store.db");
    writeFile(path, c.bytes);
    std::string error;
    // What a failure leaves in *store: nothing, whatever it held.
    std::unique_ptr<DescriptorStore> opened;
    ASSERT_TRUE(DescriptorStore::open(sound, &opened, &error)) << error;
    EXPECT_FALSE(DescriptorStore::open(path, &opened, &error));
    EXPECT_FALSE(opened);
    const std::string lead = "store " + Hueloom::quoted(path) + " " + c.says;
    if (c.whole) {
      EXPECT_EQ(error, lead);
    } else {
      EXPECT_EQ(error.rfind(lead, 0), 0u) << error;
      EXPECT_GT(error.size(), lead.size()) << error;
    }
    EXPECT_EQ(readFile(path), c.bytes);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
  }

  // Paths where no store can be, each refused before anything is made.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  writeFile(dir.file("plain"), "");
  const std::string withNul = dir.file(std::string("a\0b.db", 6));
  const struct {
    std::string path;
    std::string says;
  } refused[] = {
      {dir.path(), "store " + Hueloom::quoted(dir.path()) + " is a directory"},
      {dir.file("fifo"),  // without blocking
       "store " + Hueloom::quoted(dir.file("fifo")) + " is not a regular file"},
      {dir.file("plain/store.db"),
       "cannot open store " + Hueloom::quoted(dir.file("plain/store.db")) + ": Not a directory"},
      {withNul, "store " + Hueloom::quoted(withNul) + " is not a valid path: it holds a NUL byte"},
      {"", "the store's path is empty"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.says);
    std::string error;
    EXPECT_FALSE(opens(r.path, &error));
    EXPECT_EQ(error, r.says);
  }
  EXPECT_FALSE(fs::exists(dir.file("a")));
  std::string error;
  // The folders of a store's path that are missing are made, for its
  // owner alone, as a cache's are (~/.cache/photos.db on a new account).
  EXPECT_TRUE(opens(dir.file("none/deeper/store.db"), &error)) << error;
  for (const char* folder : {"none", "none/deeper"}) {
    struct stat info;
    ASSERT_EQ(stat(dir.file(folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  // A relative path needs a working directory.
  const std::string gone = dir.file("gone");
  ASSERT_TRUE(fs::create_directory(gone));
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_TRUE(fs::remove(gone));
  EXPECT_FALSE(opens("store.db", &error));
  EXPECT_EQ(error, "cannot open store \"store.db\": the working directory is gone");
  // A name that reads as a URI is a file name all the same.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(opens("file:x.db?mode=memory", &error)) << error;
  EXPECT_TRUE(fs::exists(dir.file("file:x.db?mode=memory")));
  ASSERT_EQ(chdir("/"), 0);
  // An empty file becomes a store.
  writeFile(dir.file("empty.db"), "");
  EXPECT_TRUE(opens(dir.file("empty.db"), &error)) << error;
}

TEST(DescriptorStore, AMalformedEntryIsDamageFoundBeforeAnythingIsDecoded) {
  Collection c;
  {
    std::string error;
    std::unique_ptr<DescriptorStore> store;
    ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
    std::vector<ImageDescriptor> images;
    ASSERT_TRUE(store->describe({c.path("red.bmp")}, {}, quiet, &images, &error,
                                [](std::size_t, const ImageDescriptor&) {}));
  }
  const std::string good = sql(c.store, "SELECT hex(bins) FROM image")[0];
  for (const char* change :
       {"bins = X'0C'", "bins = X'0C220C22'", "bins = X'1D320C22'", "bins = X'0C00'",
        "bins = X'0C65'", "bins = X'0C321D33'",
        // What was left out: a rule of none of ours, a colour beyond
        // 0xffffff, a share without a colour or beyond 98%, a colour
        // without a share, a background the rule that keeps them left out.
        "rule = 0", "rule = 3", "rule = 2, background = 16777216, left_out = 5",
        "rule = 2, background = -2, left_out = 5", "rule = 2, background = -1, left_out = 5",
        "rule = 2, background = 255, left_out = 9801", "rule = 2, background = 255, left_out = 0",
        "rule = 1, background = 255, left_out = 5"}) {
    SCOPED_TRACE(change);
    sql(c.store, "UPDATE image SET bins = X'" + good +
                     "', rule = 1, background = -1, left_out = 0; UPDATE image SET " + change);
    const std::string before = readFile(c.store);
    std::string error;
    std::unique_ptr<DescriptorStore> store;
    ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
    std::vector<ImageDescriptor> images;
    bool sinkCalled = false;
    ASSERT_EQ(chdir(c.dir.path().c_str()), 0);
    EXPECT_FALSE(store->describe({"half.bmp", "red.bmp"}, {}, quiet, &images, &error,
                                 [&](std::size_t, const ImageDescriptor&) { sinkCalled = true; }));
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_FALSE(sinkCalled);
    EXPECT_EQ(error, "store " + Hueloom::quoted(c.store) + " is damaged: the entry of " +
                         Hueloom::quoted(c.path("red.bmp")) + " is not a descriptor");
    store.reset();
    EXPECT_EQ(readFile(c.store), before);
  }
}

// --- Which rule made an entry ---

// What a run under kind gives for paths through the store, and how many
// it decoded.
struct Served {
  std::vector<ImageDescriptor> images;
  std::size_t decoded = 0;
};

Served describedThrough(const std::string& storePath, const std::vector<std::string>& paths,
                        Hueloom::DescriptorKind kind) {
  std::string error;
  std::unique_ptr<DescriptorStore> store;
  EXPECT_TRUE(DescriptorStore::open(storePath, &store, &error)) << error;
  Hueloom::DecodeOptions options;
  options.kind = kind;
  Served served;
  Hueloom::StoreReport report;
  EXPECT_TRUE(store->describe(paths, options, quiet, &served.images, &error, nullptr, &report))
      << error;
  served.decoded = report.decoded;
  return served;
}

// An entry serves a run whose rule would make the same descriptor: its
// own, any for an image without a visible pixel or no image at all, and
// --background keep for one whose rule found no background. Every other
// is decoded again and replaced; the run gives what decoding gives.
TEST(DescriptorStore, AnEntryServesTheRulesThatMakeItsDescriptor) {
  constexpr auto kKeep = Hueloom::DescriptorKind::kSeenPixels;
  constexpr auto kLeaveOut = Hueloom::DescriptorKind::kSeenForeground;
  const struct {
    const char* name;
    Hueloom::DescriptorKind first, second;
    std::size_t decoded;  // by the second run
  } cases[] = {
      {"left out, then left out", kLeaveOut, kLeaveOut, 0},
      {"kept, then kept", kKeep, kKeep, 0},
      {"left out, then kept: only the page is decoded again", kLeaveOut, kKeep, 1},
      {"kept, then left out: every image is", kKeep, kLeaveOut, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureCollection files(0755);
    cv::Mat page(12, 12, CV_8UC3, cv::Scalar(255, 255, 255));
    page(cv::Rect(3, 3, 6, 6)).setTo(cv::Scalar(0, 0, 200));
    files.add("page.png", page);
    files.add("half.png", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    files.add("clear.png", cv::Mat(3, 3, CV_8UC4, cv::Scalar(0, 0, 255, 0)));
    writeFile(files.path("notes.txt"), "not an image\n");
    setTime(files.path("notes.txt"), kPast);
    const std::vector<std::string> paths = {files.path("page.png"), files.path("half.png"),
                                            files.path("clear.png"), files.path("notes.txt")};
    ASSERT_EQ(describedThrough(files.store, paths, c.first).decoded, 4u);
    const Served second = describedThrough(files.store, paths, c.second);
    EXPECT_EQ(second.decoded, c.decoded);
    Hueloom::DecodeOptions options;
    options.kind = c.second;
    const std::vector<ImageDescriptor> want = Hueloom::describeImages(paths, options, quiet);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_EQ(second.images[i].values, want[i].values);
      EXPECT_EQ(second.images[i].background, want[i].background);
      EXPECT_EQ(second.images[i].noVisiblePixel, want[i].noVisiblePixel);
    }
    EXPECT_EQ(want[0].background.rgb, c.second == kLeaveOut ? 0xffffff : -1);
    // What was decoded again is kept under the rule that decoded it.
    const std::string rule = c.second == kLeaveOut ? "2" : "1";
    EXPECT_EQ(
        sql(files.store, "SELECT rule FROM image WHERE CAST(path AS TEXT) = '" + paths[0] + "'"),
        std::vector<std::string>{c.decoded > 0          ? rule
                                 : c.first == kLeaveOut ? "2"
                                                        : "1"});
    EXPECT_EQ(describedThrough(files.store, paths, c.second).decoded, 0u);
  }
}

// Stores of versions 2 and 3 held descriptors with backgrounds counted:
// they keep them (these files are of formats both decode as this build
// does), marked so, for --background keep; a run that leaves backgrounds
// out decodes each image that decoded again.
TEST(DescriptorStore, AnEarlierStoreKeepsItsEntriesForTheRuleThatCountsBackgrounds) {
  const std::string counted =
      "brought up to version " + kVersion +
      ": kept the entries of 3 files, made with solid backgrounds counted (as --background keep "
      "makes them; other runs decode them again)";
  const struct {
    int version;
    std::string note;  // after the store's name
  } cases[] = {
      {2, counted},  // nothing of a format decoded anew, changed or gone: nothing to say
      {3, counted},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    FixtureCollection c(0755);
    c.add("page.png", flatImage(4, 4, {255, 255, 255}));
    c.add("half.png", pixelsImage(4, 4, {{{255, 0, 0}, 8}, {{0, 255, 0}, 8}}));
    c.add("clear.png", cv::Mat(3, 3, CV_8UC4, cv::Scalar(0, 0, 255, 0)));
    const std::vector<std::string> paths = {c.path("page.png"), c.path("half.png"),
                                            c.path("clear.png")};
    ASSERT_EQ(describedThrough(c.store, paths, Hueloom::DescriptorKind::kSeenPixels).decoded, 3u);
    sql(c.store, olderStoreSql(k.version));
    std::string error;
    std::unique_ptr<DescriptorStore> store;
    ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
    EXPECT_EQ(store->upgradeNote(), "store " + Hueloom::quoted(c.store) + " " + k.note);
    store.reset();
    EXPECT_EQ(sql(c.store, "PRAGMA user_version"), std::vector<std::string>{kVersion});
    EXPECT_EQ(sql(c.store, "SELECT DISTINCT rule, background, left_out FROM image"),
              std::vector<std::string>{"1|-1|0"});
    EXPECT_EQ(describedThrough(c.store, paths, Hueloom::DescriptorKind::kSeenPixels).decoded, 0u);
    EXPECT_EQ(describedThrough(c.store, paths, Hueloom::DescriptorKind::kSeenForeground).decoded,
              2u);
  }
}

// --- Several processes ---

// A pipe whose ends close on exec unless passed on.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  // Once a child has its end, this process closes its own copy, so that
  // the other end sees the child's end close when it dies.
  void closeEnd(int end) {
    if (fd[end] >= 0) close(fd[end]);
    fd[end] = -1;
  }
  int fd[2] = {-1, -1};
};

TEST(DescriptorStore, TwoRunsAtOnceBothFinishAndTheStoreHoldsWhatEitherWrote) {
  Collection c;
  const int count = 60;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("many/" + std::to_string(i) + ".bmp");
    c.add(names.back(), flatImage(2, 2, {static_cast<uchar>(4 * i), 0, 255}));
  }
  // Overlapping halves.
  auto listFile = [&](const char* file, int from, int to) {
    writeFile(c.path(file), listText({names.begin() + from, names.begin() + to}));
    return c.path(file);
  };
  const std::string a = listFile("a.txt", 0, 40), b = listFile("b.txt", 20, 60);
  const std::string all = listFile("all.txt", 0, 60);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(c.store);
    // Both open the store that neither has made yet, and are let write
    // together once both have described their lists.
    Pipe readyA, readyB, go;
    auto start = [&](const std::string& list, Pipe& ready) {
      ChildProcess::Options options;
      options.keepFds = {ready.fd[1], go.fd[0]};
      return std::make_unique<ChildProcess>(
          c.dir.path(),
          std::vector<std::string>{STORE_RUNNER, "--store", c.store, "--ready-fd",
                                   std::to_string(ready.fd[1]), "--go-fd", std::to_string(go.fd[0]),
                                   list},
          options);
    };
    auto first = start(a, readyA);
    auto second = start(b, readyB);
    readyA.closeEnd(1);
    readyB.closeEnd(1);
    go.closeEnd(0);
    char byte;
    ASSERT_EQ(read(readyA.fd[0], &byte, 1), 1) << first->wait().err;
    ASSERT_EQ(read(readyB.fd[0], &byte, 1), 1) << second->wait().err;
    ASSERT_EQ(write(go.fd[1], "gg", 2), 2);
    const RunResult ra = first->wait(), rb = second->wait();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(ra.err + rb.err, "");
    for (const auto& [run, list] : {std::pair{&ra, a}, std::pair{&rb, b}}) {
      const RunResult alone = ChildProcess(c.dir.path(), {STORE_RUNNER, list}).wait();
      EXPECT_EQ(parse(*run).images, alone.out);
      EXPECT_NE(run->out.find("written 40 unsaved 0"), std::string::npos) << run->out;
    }
    EXPECT_EQ(storeKeys(c.store).size(), 60u);
    const RunResult after =
        ChildProcess(c.dir.path(), {STORE_RUNNER, "--store", c.store, all}).wait();
    EXPECT_NE(after.out.find("reused 60 decoded 0"), std::string::npos) << after.out;
  }
}

// A run writes its entries in batches as the files finish; one killed at
// any moment leaves the store sound, holding whole batches only: it loses
// at most the batch it was making.
TEST(DescriptorStore, ARunKilledAnywhereLosesAtMostItsLastBatch) {
  Collection c;
  makeStore(c.store, 50);
  const std::string before = readFile(c.store);
  // Many names of one image, each an entry of its own.
  const int links = 4000, batch = 1000;
  const std::string linkList = c.addLinks("links", links, hundredBins());
  const std::string wal = c.store + "-wal";

  std::set<int> kept;
  // Killed as the K-th image finishes (the batches due by then written),
  // or once the run has done more to the store after that: grown its WAL
  // file by so many pages (a batch's commit, under way), written the WAL
  // back into the store as it closes it (after the last commit), or
  // removed the WAL. So before the first batch, just after a batch is
  // written, between batches, while one is written, and after the last.
  enum Then { kAtOnce, kWalPages, kStoreWritten, kWalRemoved };
  const struct {
    const char* moment;
    int readyAt;
    Then then;
    int pages;  // kWalPages: the growth of the WAL after the K-th image
    int least;  // entries the store must hold
  } moments[] = {
      {"the first image", 1, kAtOnce, 0, 0},
      {"before the first batch", 999, kAtOnce, 0, 0},
      {"the first batch written", 1000, kAtOnce, 0, 1000},
      {"just after the first batch", 1001, kAtOnce, 0, 1000},
      {"between batches", 1500, kAtOnce, 0, 1000},
      {"the second batch begun", 1999, kWalPages, 1, 1000},
      {"the second batch written", 2000, kAtOnce, 0, 2000},
      {"the third batch begun", 2999, kWalPages, 1, 2000},
      {"the third batch under way", 2999, kWalPages, 20, 2000},
      {"between the third and the last", 3500, kAtOnce, 0, 3000},
      {"the last batch begun", links - 1, kWalPages, 1, 3000},
      {"the last batch under way", links - 1, kWalPages, 10, 3000},
      {"the last batch well under way", links - 1, kWalPages, 40, 3000},
      {"the last batch written", links, kAtOnce, 0, links},
      {"the store closing", links, kStoreWritten, 0, links},
      {"the store closed", links, kWalRemoved, 0, links},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.moment);
    writeFile(c.store, before);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(c.store + suffix);
    FileEvents events({c.dir.path()});
    Pipe ready;
    ChildProcess::Options options;
    options.keepFds = {ready.fd[1]};
    ChildProcess child(
        c.dir.path(),
        {STORE_RUNNER, "--store", c.store, "--batch", std::to_string(batch), "--ready-fd",
         std::to_string(ready.fd[1]), "--ready-at", std::to_string(m.readyAt), linkList},
        options);
    ready.closeEnd(1);
    char byte;
    ASSERT_EQ(read(ready.fd[0], &byte, 1), 1);
    const int pages = walPages(c.store) + m.pages;
    const int storeWrites = events.seen(FileEvents::kWritten, c.store);
    if (m.then == kWalPages)
      events.waitUntil([&] { return walPages(c.store) >= pages; }, child.pid());
    if (m.then == kStoreWritten)
      events.waitFor(FileEvents::kWritten, c.store, storeWrites + 1, child.pid());
    if (m.then == kWalRemoved) events.waitFor(FileEvents::kRemoved, wal, 1, child.pid());
    child.kill(SIGKILL);
    child.wait();

    std::string error;
    ASSERT_TRUE(opens(c.store, &error)) << error;
    EXPECT_EQ(sql(c.store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const int entries = std::stoi(sql(c.store, "SELECT count(*) FROM image")[0]) - 50;
    EXPECT_EQ(entries % batch, 0) << entries;
    EXPECT_GE(entries, m.least) << entries;
    EXPECT_LE(entries, links);
    kept.insert(entries);
  }
  std::string seen;
  for (int k : kept) seen += " " + std::to_string(k);
  std::printf("killed runs kept these numbers of entries:%s\n", seen.c_str());
}

// --- A store that cannot be written ---

// Runs store_runner over the collection as a user who may not write the
// store, in three ways, and checks that the run serves.
TEST(DescriptorStore, AStoreThatCannotBeWrittenServesAndSaysOnceWhatItCouldNotSave) {
  // The runs are nobody's when this is root: the fixtures must be within reach.
  const std::string unreachable =
      testing_support::whyOtherUserCannotRun({std::filesystem::temp_directory_path().string()});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  const struct {
    const char* how;
    bool directoryWritable;
    bool readOnlyMount;
  } cases[] = {
      {"no permission on the file", true, false},
      {"no permission on the file or its directory", false, false},
      {"a read-only file system", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Collection collection;
    ASSERT_EQ(collection.run(true).status, 0);
    collection.add("green.bmp", flatImage(3, 3, {0, 255, 0}));
    collection.list.push_back("green.bmp");
    collection.rewrite("red.bmp", flatImage(4, 4, {255, 0, 0}), kPast + 5);
    const std::string before = readFile(collection.store);

    // The store is the cold run's, made as the runs' user; as root, it
    // becomes root's.
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(collection.store.c_str(), 0, 0), 0);
    }
    chmod(collection.store.c_str(), root ? 0644 : 0444);
    if (!c.directoryWritable) chmod(collection.dir.path().c_str(), root ? 0755 : 0555);
    RunResult run;
    if (c.readOnlyMount) {
      // The collection's directory, read-only, in a mount namespace of the
      // child's own. Needs the right to mount.
      const std::string dir = collection.dir.path();
      ChildProcess::Options options;
      options.beforeExec = [dir]() {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
      };
      run = collection.run(true, {}, options);
      if (run.status == 125) {
        chmod(collection.dir.path().c_str(), 0777);
        GTEST_SKIP() << "cannot mount here";
      }
    } else {
      run = collection.run(true);
    }
    const RunResult prune = collection.run(true, {"--prune"});
    chmod(collection.dir.path().c_str(), 0777);
    const RunResult without = collection.run(false);

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parse(run).images, without.out);
    EXPECT_EQ(run.err, without.err + "warning: cannot save 2 new descriptors in store " +
                           Hueloom::quoted(collection.store) + ": it is read-only\n");
    EXPECT_NE(run.out.find("reused 5 decoded 3 written 0 unsaved 2"), std::string::npos) << run.out;
    EXPECT_EQ(prune.status, 1);
    EXPECT_NE(prune.err.find("cannot prune store " + Hueloom::quoted(collection.store) +
                             ": it is read-only"),
              std::string::npos)
        << prune.err;
    EXPECT_EQ(readFile(collection.store), before);
  }
}

// --- Stores of version 1 ---

// A store of version 1 as that version wrote it: hueloom's descriptors
// (every pixel, profiles ignored) of the list, in a store of this layout
// marked 1.
void makeVersion1Store(const std::string& store, const std::string& cwd,
                       const std::vector<std::string>& list) {
  std::string error;
  std::unique_ptr<DescriptorStore> made;
  ASSERT_TRUE(DescriptorStore::open(store, &made, &error)) << error;
  Hueloom::DecodeOptions options;
  options.decode = [](int fd, std::vector<int>* descriptor, std::string* note,
                      Hueloom::Background*) { return Hueloom::describeFile(fd, descriptor, note); };
  std::vector<ImageDescriptor> images;
  const std::string here = fs::current_path();
  fs::current_path(cwd);
  ASSERT_TRUE(made->describe(list, options, quiet, &images, &error)) << error;
  fs::current_path(here);
  made.reset();
  sql(store, olderStoreSql(1));
}

// A JPEG with an APP2 segment that calls itself an ICC profile.
std::string jpegWithProfileSegment(const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  cv::imencode(".jpg", image, bytes);
  const std::string jpeg(bytes.begin(), bytes.end());
  const std::string data = std::string("ICC_PROFILE\0\1\1", 14) + std::string(64, 'x');
  const std::size_t length = data.size() + 2;
  return jpeg.substr(0, 2) + "\xff\xe2" + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + data + jpeg.substr(2);
}

TEST(DescriptorStore, AStoreOfVersion1KeepsTheEntriesThatStillHoldAndDecodesTheRest) {
  FixtureCollection c(0755);
  cv::Mat cornered(4, 4, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  cornered.at<cv::Vec4b>(0, 0) = cv::Vec4b(255, 0, 0, 0);  // a clear blue pixel
  c.add("opaque.png", flatImage(4, 4, {0, 255, 0}));
  c.add("photo.jpg", pixelsImage(8, 8, {{{200, 30, 30}, 40}, {{30, 30, 200}, 24}}));
  c.add("clear corner.png", cornered);
  c.add("red.bmp", flatImage(4, 4, {0, 0, 255}));
  c.add("changed.png", flatImage(4, 4, {255, 0, 0}));
  c.add("gone.png", flatImage(4, 4, {255, 0, 0}));
  writeFile(c.path("tagged.jpg"), jpegWithProfileSegment(flatImage(8, 8, {40, 40, 40})));
  setTime(c.path("tagged.jpg"), kPast);
  writeFile(c.path("notes.txt"), "not an image\n");
  setTime(c.path("notes.txt"), kPast);
  std::vector<std::string> list = {"opaque.png",  "photo.jpg", "clear corner.png", "red.bmp",
                                   "changed.png", "gone.png",  "tagged.jpg",       "notes.txt"};
  makeVersion1Store(c.store, c.dir.path(), list);
  ASSERT_EQ(sql(c.store, "SELECT count(*) FROM image"), std::vector<std::string>{"8"});
  c.rewrite("changed.png", flatImage(5, 5, {255, 0, 0}), kPast + 1);
  fs::remove(c.path("gone.png"));
  list.erase(list.begin() + 5);

  std::string error;
  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
  EXPECT_EQ(store->upgradeNote(),
            "store " + Hueloom::quoted(c.store) + " brought up to version " + kVersion +
                ": kept the descriptors of 2 opaque images without an ICC profile, made with "
                "solid backgrounds counted (as --background keep makes them; other runs decode "
                "them again); 6 other images are decoded again when next listed");
  EXPECT_EQ(sql(c.store, "PRAGMA user_version"), std::vector<std::string>{kVersion});
  EXPECT_EQ(storeKeys(c.store), (std::set<std::string>{c.path("opaque.png"), c.path("photo.jpg")}));

  // What the store gives is what decoding gives, by the new rule.
  std::vector<std::string> paths;
  for (const std::string& name : list) paths.push_back(c.path(name));
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  const std::vector<ImageDescriptor> decoded = Hueloom::describeImages(paths, options, quiet);
  std::vector<ImageDescriptor> images;
  Hueloom::StoreReport report;
  ASSERT_TRUE(store->describe(paths, options, quiet, &images, &error, nullptr, &report)) << error;
  EXPECT_EQ(report.reused, 2u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(list[i]);
    EXPECT_EQ(images[i].values, decoded[i].values);
    EXPECT_EQ(images[i].decoded, decoded[i].decoded);
    EXPECT_EQ(images[i].note, decoded[i].note);
  }
  EXPECT_NE(decoded[2].values, gendescriptor(paths[2]));  // the clear pixel is left out
  EXPECT_NE(decoded[5].note, "");                         // the profile is named
  store.reset();
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
  EXPECT_EQ(store->upgradeNote(), "");
}

TEST(DescriptorStore, AStoreOfVersion1KilledWhileItIsBroughtUpToDateIsOneVersionOrTheOther) {
  // Many entries, each of a file to look at: half opaque PNG files, which
  // stay, half BMP files, which go.
  FixtureCollection c(0755);
  c.add("links/0.png", flatImage(2, 2, {0, 0, 255}));
  c.add("links/0.bmp", flatImage(2, 2, {0, 0, 255}));
  const int links = 3000;
  for (int i = 1; i < links; ++i)
    for (const char* type : {".png", ".bmp"})
      fs::create_hard_link(c.path(std::string("links/0") + type),
                           c.path("links/" + std::to_string(i) + type));
  const std::string list = c.writeApart("empty.txt", "");
  std::string rows;
  for (const char* type : {".png", ".bmp"}) {
    struct stat info;
    ASSERT_EQ(stat(c.path(std::string("links/0") + type).c_str(), &info), 0);
    const long long ns =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    // Every entry a red descriptor: bin 448 at 100%, 0xe064.
    rows += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(links - 1) + ") INSERT INTO image SELECT CAST('" + c.path("links/") +
            "' || i || '" + type + "' AS BLOB), " + std::to_string(info.st_size) + ", " +
            std::to_string(ns) + ", 1, X'', X'e064' FROM n; ";
  }
  makeStore(c.store, 0);
  sql(c.store, olderStoreSql(1) + rows);
  const std::string before = readFile(c.store);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(c.store + suffix);

  // Killed once the run has done so much: made the WAL file (it opens the
  // store), opened the first, the middle or the last of the files it looks
  // at, grown the WAL by so many pages (its one write transaction's
  // commit, under way), written the WAL back into the store as it closes
  // it, or removed the WAL. Only the last two are known to follow the
  // commit.
  const std::string wal = c.store + "-wal";
  const struct {
    const char* moment;
    FileEvents::Kind kind;  // of the event awaited, or of any for walPages
    std::string file;
    int count;  // of the events on file, or walPages
    bool committed;
  } moments[] = {
      {"the store opened", FileEvents::kMade, wal, 1, false},
      {"the first file looked at", FileEvents::kOpened, c.path("links"), 1, false},
      {"half the files looked at", FileEvents::kOpened, c.path("links"), links, false},
      {"the last file looked at", FileEvents::kOpened, c.path("links"), 2 * links, false},
      {"the commit begun", FileEvents::kWritten, "", 1, false},
      {"the commit under way", FileEvents::kWritten, "", 10, false},
      {"the commit well under way", FileEvents::kWritten, "", 40, false},
      {"the commit nearly done", FileEvents::kWritten, "", 80, false},
      {"the store closing", FileEvents::kWritten, c.store, 1, true},
      {"the store closed", FileEvents::kRemoved, wal, 1, true},
  };
  int untouched = 0, upgraded = 0;
  for (const auto& m : moments) {
    SCOPED_TRACE(m.moment);
    writeFile(c.store, before);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(c.store + suffix);
    FileEvents events({c.dir.path(), c.path("links")});
    ChildProcess child(c.dir.path(), {STORE_RUNNER, "--store", c.store, list});
    if (m.file.empty())
      events.waitUntil([&] { return walPages(c.store) >= m.count; }, child.pid());
    else
      events.waitFor(m.kind, m.file, m.count, child.pid());
    child.kill(SIGKILL);
    child.wait();

    EXPECT_EQ(sql(c.store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::string state = sql(c.store, "PRAGMA user_version")[0] + " " +
                              sql(c.store, "SELECT count(*) FROM image")[0];
    EXPECT_TRUE((!m.committed && state == "1 " + std::to_string(2 * links)) ||
                state == kVersion + " " + std::to_string(links))
        << state;
    (state[0] == '1' ? untouched : upgraded) += 1;
    std::string error;
    EXPECT_TRUE(opens(c.store, &error)) << error;
    EXPECT_EQ(sql(c.store, "SELECT count(*) FROM image WHERE CAST(path AS TEXT) LIKE '%.png'"),
              std::vector<std::string>{std::to_string(links)});
  }
  std::printf("killed upgrades: %d left version 1, %d version %s\n", untouched, upgraded,
              kVersion.c_str());
}

TEST(DescriptorStore, AStoreOfVersion1ThatCannotBeWrittenIsRefusedWithTheCommandToRun) {
  FixtureCollection c(0755);
  c.add("red.bmp", flatImage(4, 4, {0, 0, 255}));
  makeVersion1Store(c.store, c.dir.path(), {"red.bmp"});
  const std::string before = readFile(c.store);
  chmod(c.store.c_str(), 0444);
  chmod(c.dir.path().c_str(), 0555);
  ChildProcess::Options options;
  options.unprivileged = true;
  const std::string list = c.writeApart("list.txt", "red.bmp\n");
  const RunResult run =
      ChildProcess(c.dir.path(), {STORE_RUNNER, "--store", c.store, list}, options).wait();
  chmod(c.dir.path().c_str(), 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "store_runner: store " + Hueloom::quoted(c.store) +
                         " has version 1, and only a run that may write it brings it up to "
                         "version " +
                         kVersion + ": run hueloom-rank --store " + Hueloom::quoted(c.store) +
                         " --list /dev/null once as a user who may write it and its directory\n");
  EXPECT_EQ(readFile(c.store), before);
}

// --- The formats decoded by their own libraries ---

// Files of every format that hueloom-rank decodes through a library of its
// own, each at a fixture time; returns their names.
std::vector<std::string> addEveryNewFormat(FixtureCollection* c) {
  const cv::Mat picture = testing_support::testPicture(32, true);
  testing_support::HeifOptions avif;
  avif.av1 = true;
  const std::pair<const char*, std::string> files[] = {
      {"drawing.svg", testing_support::testPictureSvg(32, 16, true)},
      {"anim.gif", testing_support::gifBytes(picture)},
      {"photo.heic", testing_support::heifBytes(picture)},
      {"web.avif", testing_support::heifBytes(picture, avif)},
      {"web.jxl", testing_support::jxlBytes(picture)},
      {"camera.dng", testing_support::dngBytes(testing_support::testPicture(64))},
  };
  std::vector<std::string> names;
  for (const auto& f : files) {
    testing_support::writeFile(c->path(f.first), f.second);
    setTime(c->path(f.first), kPast + static_cast<time_t>(names.size()));
    names.push_back(f.first);
  }
  return names;
}

// What the store gives is what decoding gives, and the second run takes
// every entry from the store.
TEST(DescriptorStore, KeepsTheNewFormatsAsDecodingGivesThem) {
  FixtureCollection c(0755);
  std::vector<std::string> paths;
  for (const std::string& name : addEveryNewFormat(&c)) paths.push_back(c.path(name));
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  const std::vector<ImageDescriptor> decoded = Hueloom::describeImages(paths, options, quiet);
  std::string error;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the first run" : "the second run");
    std::unique_ptr<DescriptorStore> store;
    ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
    std::vector<ImageDescriptor> images;
    Hueloom::StoreReport report;
    ASSERT_TRUE(store->describe(paths, options, quiet, &images, &error, nullptr, &report)) << error;
    EXPECT_EQ(report.reused, run == 0 ? 0u : paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_TRUE(images[i].decoded) << images[i].note;
      EXPECT_EQ(images[i].values, decoded[i].values);
      EXPECT_EQ(images[i].note, decoded[i].note);
    }
  }
}

// A store of version 2 knew none of these formats: its entries of them go
// (files it could not decode, raw files it read by their first directory),
// and so do those of files changed or gone; every other entry stays.
TEST(DescriptorStore, AStoreOfVersion2DropsTheEntriesOfTheFormatsDecodedAnew) {
  FixtureCollection c(0755);
  c.add("opaque.png", flatImage(4, 4, {0, 255, 0}));
  c.add("red.bmp", flatImage(4, 4, {0, 0, 255}));
  c.add("changed.png", flatImage(4, 4, {255, 0, 0}));
  std::vector<std::string> list = addEveryNewFormat(&c);
  writeFile(c.path("notes.txt"), "not an image\n");
  setTime(c.path("notes.txt"), kPast);
  for (const char* name : {"opaque.png", "red.bmp", "changed.png", "notes.txt"})
    list.push_back(name);
  std::vector<std::string> paths;
  for (const std::string& name : list) paths.push_back(c.path(name));
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  std::string error;
  {
    std::unique_ptr<DescriptorStore> made;
    ASSERT_TRUE(DescriptorStore::open(c.store, &made, &error)) << error;
    std::vector<ImageDescriptor> images;
    ASSERT_TRUE(made->describe(paths, options, quiet, &images, &error)) << error;
  }
  sql(c.store, olderStoreSql(2));
  c.rewrite("changed.png", flatImage(5, 5, {255, 0, 0}), kPast + 1);

  std::unique_ptr<DescriptorStore> store;
  ASSERT_TRUE(DescriptorStore::open(c.store, &store, &error)) << error;
  EXPECT_EQ(store->upgradeNote(),
            "store " + Hueloom::quoted(c.store) + " brought up to version " + kVersion +
                ": kept the entries of 3 files, made with solid backgrounds counted (as "
                "--background keep makes them; other runs decode them again); 7 files of the "
                "formats this build decodes anew "
                "(SVG, GIF, HEIF, AVIF, JPEG XL, camera RAW), or changed or gone since, are "
                "decoded again when next listed");
  EXPECT_EQ(sql(c.store, "PRAGMA user_version"), std::vector<std::string>{kVersion});
  EXPECT_EQ(storeKeys(c.store),
            (std::set<std::string>{c.path("opaque.png"), c.path("red.bmp"), c.path("notes.txt")}));
  std::vector<ImageDescriptor> images;
  Hueloom::StoreReport report;
  ASSERT_TRUE(store->describe(paths, options, quiet, &images, &error, nullptr, &report)) << error;
  EXPECT_EQ(report.reused, 3u);
  EXPECT_EQ(report.decoded, 7u);
}

}  // namespace
