/*
 * Tests the index from image list to sorted bins. loadPics appends the paths of a list file, then
 * buildIndex turns each path into a descriptor and, for each of the 512 bins, into a list of
 * images sorted by percent and a list of runs of equal percent. The tests read these private
 * tables through PaletteIndexPeer, and expectWellFormed checks that they agree with each other for
 * an index of any size. Images and lists are written to a temporary directory, and printed text is
 * captured and compared.
 */
#include "palette_index.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reporter.h"
#include "common/text.h"
#include "palette_index_peer.h"
#include "test_support.h"

namespace {

using Hueloom::ColorPercent;
using Hueloom::PaletteIndex;
using Hueloom::PaletteIndexPeer;
using Hueloom::SingleColor;
using testing_support::pixelsImage;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

// The centres exist as soon as the index is constructed, before any list is loaded. Each channel
// is level * 32 + 16, so bin 292, with levels 4 4 4, has 144 in all three.
TEST(PaletteIndex, BinCentresRedFirst) {
  PaletteIndex index;
  auto& colors = PaletteIndexPeer::colors(index);
  ASSERT_EQ(colors.size(), 512u);
  const struct {
    int bin;
    cv::Vec3b centre;
  } cases[] = {
      {0, {16, 16, 16}},      {1, {16, 16, 48}},      {8, {16, 48, 16}},     {64, {48, 16, 16}},
      {292, {144, 144, 144}}, {511, {240, 240, 240}}, {480, {240, 144, 16}},
  };
  for (const auto& c : cases) EXPECT_EQ(colors[c.bin], c.centre) << c.bin;
}

// Only the line feed separates paths. Carriage returns, blanks and NULs stay part of the path, and
// an empty line is an empty path. An empty file gives no path at all and still counts as loaded.
TEST(LoadPics, OnePathPerLineFeedByteForByte) {
  const struct {
    std::string content;
    std::vector<std::string> paths;
  } cases[] = {
      {"", {}},
      {"a.png\nb.png\n", {"a.png", "b.png"}},
      {"a.png\nb.png", {"a.png", "b.png"}},  // no final line feed
      {"a.png\r\nb.png\r\n", {"a.png\r", "b.png\r"}},
      {"a.png\n\nb.png\n", {"a.png", "", "b.png"}},
      {"\n", {""}},
      {" a b.png \n", {" a b.png "}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      // A byte-order mark only at the very start of the file is skipped.
      {"\xEF\xBB\xBF"
       "a.png\n\xEF\xBB\xBF"
       "b.png\n",
       {"a.png",
        "\xEF\xBB\xBF"
        "b.png"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\n", {""}},
      {"\xEF\xBB"
       "a\n",
       {"\xEF\xBB"
        "a"}},
      // Lines longer than one read of the file.
      {std::string(200000, 'x') + "\nb\n" + std::string(70000, 'y'),
       {std::string(200000, 'x'), "b", std::string(70000, 'y')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hueloom::quoted(c.content.substr(0, 40)));  // long lines cut short
    TempDir dir;
    writeFile(dir.file("pics.txt"), c.content);
    PaletteIndex index;
    ASSERT_TRUE(index.loadPics(dir.file("pics.txt")));
    EXPECT_EQ(PaletteIndexPeer::fileNames(index), c.paths);
  }
}

// A second list adds to the first instead of replacing it, so file ids already given out by
// position stay valid.
TEST(LoadPics, AppendsToPathsAlreadyRead) {
  TempDir dir;
  writeFile(dir.file("one.txt"), "a\n");
  writeFile(dir.file("two.txt"), "b\nc\n");
  PaletteIndex index;
  ASSERT_TRUE(index.loadPics(dir.file("one.txt")));
  ASSERT_TRUE(index.loadPics(dir.file("two.txt")));
  EXPECT_EQ(PaletteIndexPeer::fileNames(index), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LoadPics, UnreadableListGivesTheCauseAndPrintsNothing) {
  TempDir dir;
  // Creates both the directory that the second case opens as a list and the regular file x, which
  // the third case wrongly uses as a directory.
  writeFile(dir.file("folder/x"), "");
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {dir.file("missing.txt"), "No such file or directory"},
      {dir.file("folder"), "Is a directory"},
      {dir.file("folder/x/y"), "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PaletteIndex index;
    std::string cause;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(index.loadPics(c.path, &cause));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cause, c.cause);
    EXPECT_FALSE(index.loadPics(c.path));  // the cause is optional
  }
}

// The per-bin lists of a built index, checked against what every bin must
// hold whatever order std::sort leaves among equal percentages.
void expectWellFormed(PaletteIndex& index) {
  // For each bin, picIndex holds one entry per image in ascending order of percent, and colorIndex
  // holds one run per distinct percent with the position of its last entry. Sorted percents 0 0 0
  // 3 3 3 7 thus give the runs (0, 2), (3, 5) and (7, 6).
  auto& descriptors = PaletteIndexPeer::descriptors(index);
  auto& picIndex = PaletteIndexPeer::picIndex(index);
  auto& colorIndex = PaletteIndexPeer::colorIndex(index);
  const std::size_t n = PaletteIndexPeer::fileNames(index).size();
  // The sizes are asserted first because the loops below index by them. A failed ASSERT leaves
  // only this function; the calling test goes on.
  ASSERT_EQ(descriptors.size(), n);
  ASSERT_EQ(picIndex.size(), 512u);
  ASSERT_EQ(colorIndex.size(), 512u);
  for (int b = 0; b < 512; ++b) {
    const auto& list = picIndex[b];
    const auto& runs = colorIndex[b];
    ASSERT_EQ(list.size(), n);
    std::set<int> ids;
    std::set<int> percents;
    for (std::size_t p = 0; p < n; ++p) {
      ids.insert(list[p].fileId);
      percents.insert(list[p].colorPercent);
      // Ties the entry back to its image: sorting must move id and percent together.
      EXPECT_EQ(list[p].colorPercent, descriptors[list[p].fileId][b]);
      if (p > 0) {
        EXPECT_LE(list[p - 1].colorPercent, list[p].colorPercent);
      }
    }
    // With n entries, n distinct ids mean that no image is listed twice and none is left out.
    EXPECT_EQ(ids.size(), n) << "bin " << b;
    ASSERT_EQ(runs.size(), percents.size()) << "bin " << b;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      // A run is right when its last entry has the run's percent and the entry after it, if there
      // is one, has another.
      const int last = runs[r].last;
      EXPECT_EQ(list[last].colorPercent, runs[r].colorPercent);
      if (last + 1 < static_cast<int>(n)) {
        EXPECT_NE(list[last + 1].colorPercent, runs[r].colorPercent);
      }
    }
    // An index without images has no runs, and back() on an empty vector is undefined.
    if (n > 0) {
      EXPECT_EQ(runs.back().last, static_cast<int>(n) - 1);
    }
  }
}

TEST(BuildIndex, SortsEveryBinAndRecordsItsRuns) {
  // Red shares of 3, 0, 3, 7, 0 and 3 percent, the rest of each image
  // black, then a seventh image that is missing.
  TempDir dir;
  // The images have 100 pixels, so a pixel count is also a percent.
  const int red[] = {3, 0, 3, 7, 0, 3};
  std::string list;
  for (int i = 0; i < 6; ++i) {
    const std::string name = dir.file("img" + std::to_string(i) + ".png");
    writeImage(
        name,
        pixelsImage(10, 10, {{cv::Vec3b(0, 0, 255), red[i]}, {cv::Vec3b(0, 0, 0), 100 - red[i]}}));
    list += name + "\n";
  }
  list += dir.file("missing.png") + "\n";
  writeFile(dir.file("pics.txt"), list);

  // Declared before the index, so that it is destroyed after it: the index reports to this object
  // while building.
  Hueloom::RecordingReporter reported;
  PaletteIndex index(reported);
  ASSERT_TRUE(index.loadPics(dir.file("pics.txt")));
  testing::internal::CaptureStdout();
  index.buildIndex();
  const std::string err = reported.text();
  // The warning about the missing image goes to the reporter, so standard output holds the build
  // lines and nothing else.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), testing_support::kBuildLines);
  EXPECT_NE(err.find("missing.png"), std::string::npos);
  expectWellFormed(index);

  // Bin 448 (red): the missing image counts 0 there, like images 1 and 4.
  const auto& reds = PaletteIndexPeer::picIndex(index)[448];
  // Compares percents without ids, since the order among images of equal percent is unspecified.
  // Only image 3 has 7 percent, so its id can be checked by position.
  std::vector<int> percents;
  for (const SingleColor& s : reds) percents.push_back(s.colorPercent);
  EXPECT_EQ(percents, (std::vector<int>{0, 0, 0, 3, 3, 3, 7}));
  EXPECT_EQ(reds[6].fileId, 3);
  const auto& redRuns = PaletteIndexPeer::colorIndex(index)[448];
  ASSERT_EQ(redRuns.size(), 3u);
  // Pairs of percent and last position: three zeros end at 2, three threes at 5, the single seven
  // at 6.
  const int expected[][2] = {{0, 2}, {3, 5}, {7, 6}};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    EXPECT_EQ(redRuns[r].colorPercent, expected[r][0]);
    EXPECT_EQ(redRuns[r].last, expected[r][1]);
  }
  // Bin 0 (black): 0 for the missing image, then 93, 97 (three), 100 (two).
  const auto& blackRuns = PaletteIndexPeer::colorIndex(index)[0];
  // The sorted black shares are 0, 93, 97, 97, 97, 100, 100, so the run of 97 ends at position 4.
  ASSERT_EQ(blackRuns.size(), 4u);
  EXPECT_EQ(blackRuns[1].colorPercent, 93);
  EXPECT_EQ(blackRuns[2].last, 4);
  EXPECT_EQ(blackRuns[3].colorPercent, 100);
  // Every other bin: one run of 0 spanning the whole list.
  const auto& blueRuns = PaletteIndexPeer::colorIndex(index)[7];
  ASSERT_EQ(blueRuns.size(), 1u);
  EXPECT_EQ(blueRuns[0].colorPercent, 0);
  EXPECT_EQ(blueRuns[0].last, 6);
}

TEST(BuildIndex, EdgeSizes) {
  // Image 0 is half white and half black; image 1 is all white, with a black count of 0. Two
  // images therefore differ in both bins, while one image gives a single run everywhere.
  for (int images : {0, 1, 2}) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < images; ++i) {
      const std::string name = dir.file(std::to_string(i) + ".png");
      writeImage(name, pixelsImage(
                           1, 2, {{cv::Vec3b(255, 255, 255), 1 + i}, {cv::Vec3b(0, 0, 0), 1 - i}}));
      list += name + "\n";
    }
    writeFile(dir.file("pics.txt"), list);
    PaletteIndex index;
    ASSERT_TRUE(index.loadPics(dir.file("pics.txt")));
    testing::internal::CaptureStdout();
    index.buildIndex();
    index.printDescriptors();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("512\n512\n"), std::string::npos);
    EXPECT_NE(out.find("descriptors size " + std::to_string(images) + "\n"), std::string::npos);
    expectWellFormed(index);
    for (const auto& runs : PaletteIndexPeer::colorIndex(index)) {
      // Even without images the 512 bins exist, each with an empty list and no runs.
      if (images == 0) {
        EXPECT_TRUE(runs.empty());
      }
      if (images == 1) {
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].last, 0);
      }
    }
  }
}

TEST(PaletteIndex, OrdersPerBinListsByPercentageOnly) {
  // The first field is the percent and the second the file id. Equal percents must compare false
  // whatever the ids, because std::sort requires a strict ordering and a comparison that is true
  // both ways is undefined behaviour.
  EXPECT_TRUE(PaletteIndex::myfunction({1, 9}, {2, 0}));
  EXPECT_FALSE(PaletteIndex::myfunction({2, 0}, {2, 9}));
  EXPECT_FALSE(PaletteIndex::myfunction({3, 0}, {2, 9}));
  EXPECT_TRUE(PaletteIndex::myfunction({-1, 0}, {0, 0}));
}

}  // namespace
