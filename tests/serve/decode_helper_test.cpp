// The decoding helper, a process of its own: uploads decoded from memory,
// thumbnails made and kept in the store's table, a collection gathered in
// it and carried back whole, and a helper gone failing every request.
#include "serve/decode_helper.h"

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gendescriptor.h"
#include "rank/palettes/palette.h"
#include "rank/store/descriptor_store.h"
#include "rank/store/thumbnail_table.h"
#include "test_support.h"

namespace {

using Hueloom::DecodeHelper;
using Hueloom::Gathered;
using testing_support::TempDir;

// Goes through a file to get encoded bytes. Each call overwrites the same one, so the bytes are
// returned and not the path. Colours are in OpenCV's order of blue, green, red: {0, 0, 255} is
// red.
std::string pngBytes(const TempDir& dir, const cv::Vec3b& colour) {
  const std::string path = dir.file("tmp.png");
  testing_support::writeImage(path, testing_support::flatImage(8, 8, colour));
  return testing_support::readFile(path);
}

TEST(DecodeHelper, UploadsAreDecodedFromMemoryAndNotImagesRefused) {
  TempDir dir;
  DecodeHelper helper;
  std::string error;
  ASSERT_TRUE(helper.start({}, nullptr, &error)) << error;
  std::vector<int> descriptor;
  ASSERT_TRUE(helper.describeBytes(pngBytes(dir, {0, 0, 255}), &descriptor, &error)) << error;
  ASSERT_EQ(descriptor.size(), static_cast<std::size_t>(Hueloom::kBins));
  EXPECT_EQ(Hueloom::colourShares(descriptor).size(), 1u);
  // PNG loses nothing, so a flat image must come back as exactly one colour with the whole 100
  // percent.
  EXPECT_EQ(Hueloom::colourShares(descriptor)[0].second, 100);
  // The second input is a bare PNG signature, which looks right at the start but has no picture
  // after it. Both go to the same helper, so it must still answer after a refusal.
  for (const std::string& bad :
       {std::string("not an image"), std::string("\x89PNG\r\n\x1a\n", 8)}) {
    EXPECT_FALSE(helper.describeBytes(bad, &descriptor, &error));
    EXPECT_NE(error.find("not an image"), std::string::npos) << error;
  }
}

// An upload is described by the run's rule, as the collection is: a page's
// solid background left out by default, counted with --background keep.
TEST(DecodeHelper, UploadsAreDescribedByTheRunsBackgroundRule) {
  TempDir dir;
  // The red square covers 100 of 400 pixels. Counting every pixel gives white 75 and red 25;
  // leaving out the white background leaves red alone at 100.
  cv::Mat page(20, 20, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar(0, 0, 255));
  testing_support::writeImage(dir.file("page.png"), page);
  const std::string bytes = testing_support::readFile(dir.file("page.png"));
  const struct {
    Hueloom::DescriptorKind kind;
    std::size_t colours;
    int first;  // the largest share
  } cases[] = {{Hueloom::DescriptorKind::kSeenForeground, 1, 100},
               {Hueloom::DescriptorKind::kSeenPixels, 2, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Hueloom::HelperSettings settings;
    settings.uploadKind = c.kind;
    // The rule is part of the settings given at the start, so each case starts a helper of its
    // own.
    DecodeHelper helper;
    std::string error;
    ASSERT_TRUE(helper.start(settings, nullptr, &error)) << error;
    std::vector<int> descriptor;
    ASSERT_TRUE(helper.describeBytes(bytes, &descriptor, &error)) << error;
    const auto shares = Hueloom::colourShares(descriptor);
    ASSERT_EQ(shares.size(), c.colours);
    EXPECT_EQ(shares[0].second, c.first);
  }
}

TEST(DecodeHelper, ThumbnailsAreKeptInTheStoreForTheNextStart) {
  TempDir dir;
  const std::string image = dir.file("red.png"), store = dir.file("s.db");
  testing_support::writeImage(image, testing_support::flatImage(300, 100, {0, 0, 255}));
  {
    // Creates the store and closes it again at the end of the block, before the helper is given
    // its path.
    std::unique_ptr<Hueloom::DescriptorStore> opened;
    std::string error;
    ASSERT_TRUE(Hueloom::DescriptorStore::open(store, &opened, &error)) << error;
  }
  std::string first;
  {
    Hueloom::HelperSettings settings;
    settings.storePath = store;
    DecodeHelper helper;
    std::string error;
    ASSERT_TRUE(helper.start(settings, nullptr, &error)) << error;
    ASSERT_TRUE(helper.thumbnail(image, &first, &error)) << error;
    EXPECT_EQ(first.compare(0, 3, "\xff\xd8\xff"), 0);
    // The failed request is given the same string as the one before, so the thumbnail is asked for
    // again below to have its bytes for the later comparison.
    EXPECT_FALSE(helper.thumbnail(dir.file("none.png"), &first, &error));
    ASSERT_TRUE(helper.thumbnail(image, &first, &error));
  }
  // Three requests leave one row: the repeated one adds no second entry and the failed one adds
  // none.
  EXPECT_EQ(testing_support::sql(store, "SELECT count(*), side FROM thumbnail"),
            std::vector<std::string>{"1|" + std::to_string(Hueloom::kServedThumbnailSide)});
  // The store still opens as a store, with the table beside its entries.
  std::unique_ptr<Hueloom::DescriptorStore> reopened;
  std::string error;
  EXPECT_TRUE(Hueloom::DescriptorStore::open(store, &reopened, &error)) << error;
  std::unique_ptr<Hueloom::ThumbnailTable> table;
  ASSERT_TRUE(Hueloom::ThumbnailTable::open(store, &table, &error));
  std::string kept;
  ASSERT_TRUE(table->find(image, Hueloom::kServedThumbnailSide, &kept));
  EXPECT_EQ(kept, first);
  // A changed file's thumbnail is not the old one's, even when the old
  // picture's decode ends after the change (kept as made of the old file).
  Hueloom::FileStatus old;
  // The old file's status must be read before the file is overwritten, since it stands for a
  // decode that began earlier.
  ASSERT_TRUE(Hueloom::regularFileStatus(image, &old));
  testing_support::writeImage(image, testing_support::flatImage(30, 10, {255, 0, 0}));
  // Sets the time outright, so the change does not depend on how finely the file system records
  // times.
  testing_support::setTime(image, 1000000000);
  EXPECT_FALSE(table->find(image, Hueloom::kServedThumbnailSide, &kept));
  // Keeping under the old status succeeds, but the lookup below compares with the file as it is
  // now and must find nothing.
  ASSERT_TRUE(table->keep(image, Hueloom::kServedThumbnailSide, old, first, &error)) << error;
  EXPECT_FALSE(table->find(image, Hueloom::kServedThumbnailSide, &kept));
}

TEST(DecodeHelper, AGatheredCollectionComesBackWhole) {
  Gathered g;
  // Paths are bytes and not text: one holds a byte that is not valid UTF-8 and one is empty, and
  // both must come back unchanged.
  g.paths = {"/a.png", "/b\xff.png", ""};
  g.collection.add(Hueloom::describePalette({{0x336699, 40}, {0xffffff, 60}}), true);
  g.collection.add(std::vector<int>(Hueloom::kBins, 0), false);
  g.collection.add(Hueloom::describePalette({{0x000000, 100}}), true);
  g.backgrounds = {{0, {0xffffff, 6234}}, {2, {0x000000, Hueloom::kMostLeftOut}}};
  Hueloom::HelperSettings settings;
  // Holds g by reference, so g must outlive the gathering. The collection is rebuilt by adding in
  // id order, which gives each image its old id.
  settings.gather = [&g](Gathered* out, std::string*) {
    out->paths = g.paths;
    out->backgrounds = g.backgrounds;
    out->collection = Hueloom::Collection();
    for (std::size_t id = 0; id < g.paths.size(); ++id)
      out->collection.add(g.collection.descriptor(id), g.collection.searchable(id));
    return true;
  };
  DecodeHelper helper;
  std::string error;
  ASSERT_TRUE(helper.start(settings, nullptr, &error)) << error;
  Gathered back;
  ASSERT_TRUE(helper.gather(&back, &error)) << error;
  EXPECT_EQ(back.paths, g.paths);
  ASSERT_EQ(back.collection.size(), 3u);
  for (std::size_t id = 0; id < 3; ++id) {
    EXPECT_EQ(back.collection.descriptor(id), g.collection.descriptor(id)) << id;
    EXPECT_EQ(back.collection.searchable(id), g.collection.searchable(id)) << id;
  }
  EXPECT_EQ(back.backgrounds, g.backgrounds);
  const std::string bytes = Hueloom::encodeGathered(g);
  // One byte missing at either end must make the whole message fail, not yield a shorter
  // collection.
  EXPECT_FALSE(Hueloom::decodeGathered(bytes.substr(1), &back));
  EXPECT_FALSE(Hueloom::decodeGathered(bytes.substr(0, bytes.size() - 1), &back));
  // A background of an id past the images (the last one's id, 2, made 3)
  // is no collection.
  std::string past = bytes;
  // Relies on the last background's id lying twelve bytes from the end. A change to the encoding
  // must move this offset too, or another field would be altered.
  past[past.size() - 12] = 3;
  EXPECT_FALSE(Hueloom::decodeGathered(past, &back));
}

TEST(DecodeHelper, AHelperGoneFailsEveryRequestWithoutHarm) {
  DecodeHelper helper;
  std::string error;
  ASSERT_TRUE(helper.start({}, nullptr, &error)) << error;
  // SIGKILL cannot be caught, so the helper gets no chance to say goodbye, and the caller must
  // find out from the broken exchange.
  kill(helper.pid(), SIGKILL);
  std::vector<int> descriptor;
  EXPECT_FALSE(helper.describeBytes("x", &descriptor, &error));
  EXPECT_EQ(error, "the decoding helper has ended");
  std::string jpeg;
  // A second request after the first failure must fail as well, and must not wait for an answer.
  EXPECT_FALSE(helper.thumbnail("/x.png", &jpeg, &error));
}

}  // namespace
