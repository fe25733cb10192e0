// Which results are copies of one picture: the size families of Debian's
// wallpaper and icon packages, as descriptors, sizes and paths like theirs,
// collapse; near but different pictures do not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gendescriptor.h"
#include "rank/output/copies.h"
#include "rank/search/explain.h"

namespace {

using Hueloom::CopyCandidate;
using Hueloom::ImageFile;
using Hueloom::ImageSize;

// A file of its own: inode n, bytes from the size.
ImageFile file(std::uint32_t width, std::uint32_t height, std::uint64_t inode,
               std::uint64_t bytes = 0) {
  // Files made here share device 1, so the inode alone sets them apart. Left at 0, bytes becomes
  // 1000 + inode: inodes 1 and 2 weigh 1001 and 1002, so two files have equal bytes only where a
  // case passes the same count or the same inode.
  ImageFile f;
  f.size = {width, height};
  f.device = 1;
  f.inode = inode;
  f.bytes = bytes != 0 ? bytes : 1000 + inode;
  return f;
}

// A picture of two colours, `moved` points of the first moved one level
// up in blue (a resized copy blends neighbouring pixels into nearby bins).
std::vector<int> picture(int moved, int first = 0x2050a0, int second = 0xe0e0e0) {
  // The shares add up to 100 whatever `moved` is: picture(20) holds 40, 20 and 40. `moved` must
  // stay within 0 to 60, or a share turns negative. Adding with += keeps the total even if two of
  // the colours fall into one bin.
  std::vector<int> d(kBins, 0);
  d[colourBin(first)] += 60 - moved;
  // A blue level is 32 wide, so 0x20 is one step: the default 0xa0 becomes 0xc0, the next bin up.
  // A first colour with blue at 0xe0 or above would carry into green instead.
  d[colourBin(first + 0x20)] += moved;
  d[colourBin(second)] += 40;
  return d;
}

// Takes only the total distance from explainMatch, with neither side treated as a palette. The
// table prints it when a case fails, and the checks at the end use it to hold the made-up pictures
// to a realistic spread.
float between(const std::vector<int>& a, const std::vector<int>& b) {
  return Hueloom::explainMatch(a, false, b,
                               Hueloom::GroundDistance::of(Hueloom::Distance::kPerceptual))
      .distance;
}

// Each case lists its results in rank order, as findCopies receives them, and gives the answer
// expected for each. Cases differ in one respect where they can, such as size, name, bytes or
// colours, so a failure points at the rule that broke.
TEST(Copies, SizeFamiliesCollapseNearButDifferentPicturesDoNot) {
  struct Result {
    std::vector<int> descriptor;
    ImageFile file;
    std::string path;
    // Index, within the same case, of the first result that shows this picture, or -1 when the
    // result stands for itself. In the last case the fourth entry expects 1, because its picture
    // first appears at index 1.
    int copyOf;
  };
  const std::vector<int> dark(kBins, 0);
  std::vector<int> black = dark;
  black[0] = 100;
  // Three points short of `black`, so the two descriptors are close but not equal, and the pair
  // has to be kept apart by its aspect ratios: 1920x1440 is 4:3, 1920x1280 is 3:2.
  std::vector<int> black97 = dark;
  black97[0] = 97;
  std::vector<int> white = dark;
  white[colourBin(0xffffff)] = 100;
  const struct {
    const char* name;
    std::vector<Result> results;
  } cases[] = {
      {"Plasma: sizes in a folder",
       {{picture(0), file(2560, 1600, 1), "Kite/contents/images/2560x1600.jpg", -1},
        {picture(20), file(1920, 1200, 2), "Kite/contents/images/1920x1200.jpg", 0},
        {picture(35), file(1280, 800, 3), "Kite/contents/images/1280x800.jpg", 0}}},
      {"MATE: a picture and its sizes by name",
       {{picture(0), file(1920, 1080, 1), "mate/abstract/Elephants.jpg", -1},
        {picture(8), file(3840, 2160, 2), "mate/abstract/Elephants_3840x2160.jpg", 0},
        {picture(12), file(5640, 3172, 3), "mate/abstract/Elephants_5640x3172.jpg", 0}}},
      {"an icon at each size of its theme",
       {{picture(0), file(512, 512, 1), "icons/Adwaita/512x512/places/folder.png", -1},
        {picture(40), file(48, 48, 2), "icons/Adwaita/48x48/places/folder.png", 0},
        {picture(60), file(16, 16, 3), "icons/Adwaita/16x16/places/folder.png", 0}}},
      {"one file under many names (links)",
       {{picture(5), file(2560, 1600, 7), "Kite/contents/images/1280x1024.jpg", -1},
        {picture(5), file(2560, 1600, 7), "Kite/contents/images/800x600.jpg", 0}}},
      {"a copy of the file",
       {{picture(5), file(800, 600, 1, 5000), "holiday/IMG_0001.jpg", -1},
        {picture(5), file(800, 600, 2, 5000), "backup/IMG_0001 (copy).jpg", 0}}},
      {"a near but different picture, same size",
       {{picture(0), file(512, 512, 1), "512x512/places/folder.png", -1},
        {picture(14), file(512, 512, 2), "512x512/places/folder-music.png", -1}}},
      {"white overlays: one size, one descriptor, other pictures",
       {{white, file(1920, 1200, 1, 4000), "mate/abstract/Flow.png", -1},
        {white, file(1920, 1200, 2, 9000), "mate/abstract/Gulp.png", -1}}},
      {"the same colours at another aspect ratio",
       {{black, file(1920, 1440, 1), "MATE-Stripes-Dark.png", -1},
        {black97, file(1920, 1280, 2), "Ubuntu-Mate-Dark-no-logo.png", -1}}},
      {"portrait and landscape of one picture",
       {{picture(0), file(1080, 1920, 1), "Kay/contents/images/1080x1920.png", -1},
        {picture(2), file(5120, 2880, 2), "Kay/contents/images/5120x2880.png", -1}}},
      {"a dark variant under another folder",
       {{picture(0), file(5120, 2880, 1), "Flow/contents/images/5120x2880.jpg", -1},
        {picture(0, 0x102040, 0x303030), file(5120, 2880, 2),
         "Flow/contents/images_dark/5120x2880.jpg", -1}}},
      {"the name of a size but other colours",
       {{picture(0), file(1920, 1080, 1), "sky_1920x1080.jpg", -1},
        {picture(0, 0xa05020), file(3840, 2160, 2), "sky_3840x2160.jpg", -1}}},
      {"sizes not known (WebP)",
       {{picture(0), file(0, 0, 1), "gnome/adwaita-l.webp", -1},
        {picture(0), file(0, 0, 1), "gnome/adwaita-l-link.webp", -1}}},
      {"a copy is of the first of its picture, others between",
       {{picture(0), file(1920, 1080, 1), "a/x.jpg", -1},
        {picture(0, 0xa05020), file(1920, 1080, 2), "b/y.jpg", -1},
        {picture(0), file(1280, 720, 3), "a/x_1280x720.jpg", 0},
        {picture(0, 0xa05020), file(1920, 1080, 2), "c/link.jpg", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CopyCandidate> candidates;
    // A candidate holds pointers to the descriptor and the path, so r must be a reference into
    // c.results. A copy made by the loop would be gone before findCopies reads it.
    for (const Result& r : c.results) candidates.push_back({&r.descriptor, r.file, &r.path});
    const std::vector<int> got = Hueloom::findCopies(candidates);
    // Has to end the test on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(got.size(), c.results.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(got[k], c.results[k].copyOf)
          << c.results[k].path << ", " << between(c.results[0].descriptor, c.results[k].descriptor)
          << " from the first";
  }
  // The families' distances are in the range of the real ones: a resized
  // copy farther than a near picture, within the margin of named copies.
  EXPECT_GT(between(picture(0), picture(60)), 1.5f);
  // Moving all 60 points one blue level is the largest shift in the table, that of the 16x16 icon,
  // so the other resized copies of this picture move less.
  EXPECT_LT(between(picture(0), picture(60)), Hueloom::kNamedCopyDistance);
  // With 14 points moved the other icon is nearer than a true copy with 60 moved. Distance alone
  // cannot part the two, which is why the table also varies sizes and names.
  EXPECT_LT(between(picture(0), picture(14)), 1.5f);
}

TEST(Copies, SizesWrittenInPathsAreLeftOut) {
  // Each pair is a path and what remains of it. A `_`, `-` or `@` before the size goes with it and
  // an upper-case X counts too, but slashes stay, so a folder named 48x48 leaves two slashes in a
  // row.
  const std::pair<const char*, const char*> cases[] = {
      {"images/1920x1080.jpg", "images/.jpg"},
      {"Elephants_3840x2160.jpg", "Elephants.jpg"},
      {"icons/Adwaita/48x48/places/folder.png", "icons/Adwaita//places/folder.png"},
      {"icon-16x16.png", "icon.png"},
      {"logo@512X512.png", "logo.png"},
      {"photo 2x.jpg", "photo 2x.jpg"},  // no digits after the x
      {"x1920x1080", "x"},               // a letter before is no part of the size
      {"IMG_1234.jpg", "IMG_1234.jpg"},
      {"1920x", "1920x"},
      {"", ""},
  };
  for (const auto& [path, left] : cases) EXPECT_EQ(Hueloom::withoutSizes(path), left) << path;
}

}  // namespace
