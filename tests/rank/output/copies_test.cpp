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
using Hueloom::ImageSize;

// A picture of two colours, `moved` points of the first moved one level
// up in blue (a resized copy blends neighbouring pixels into nearby bins).
std::vector<int> picture(int moved, int first = 0x2050a0, int second = 0xe0e0e0) {
  std::vector<int> d(kBins, 0);
  d[colourBin(first)] += 60 - moved;
  d[colourBin(first + 0x20)] += moved;
  d[colourBin(second)] += 40;
  return d;
}

float between(const std::vector<int>& a, const std::vector<int>& b) {
  return Hueloom::explainMatch(a, false, b,
                               Hueloom::GroundDistance::of(Hueloom::Distance::kPerceptual))
      .distance;
}

TEST(Copies, SizeFamiliesCollapseNearButDifferentPicturesDoNot) {
  struct Result {
    std::vector<int> descriptor;
    ImageSize size;
    std::string path;
    int copyOf;
  };
  const std::vector<int> dark(kBins, 0);
  std::vector<int> black = dark;
  black[0] = 100;
  std::vector<int> black97 = dark;
  black97[0] = 97;
  const struct {
    const char* name;
    std::vector<Result> results;
  } cases[] = {
      {"Plasma: sizes in a folder",
       {{picture(0), {2560, 1600}, "Kite/contents/images/2560x1600.jpg", -1},
        {picture(20), {1920, 1200}, "Kite/contents/images/1920x1200.jpg", 0},
        {picture(35), {1280, 800}, "Kite/contents/images/1280x800.jpg", 0}}},
      {"MATE: a picture and its sizes by name",
       {{picture(0), {1920, 1080}, "mate/abstract/Elephants.jpg", -1},
        {picture(8), {3840, 2160}, "mate/abstract/Elephants_3840x2160.jpg", 0},
        {picture(12), {5640, 3172}, "mate/abstract/Elephants_5640x3172.jpg", 0}}},
      {"an icon at each size of its theme",
       {{picture(0), {512, 512}, "icons/Adwaita/512x512/places/folder.png", -1},
        {picture(40), {48, 48}, "icons/Adwaita/48x48/places/folder.png", 0},
        {picture(60), {16, 16}, "icons/Adwaita/16x16/places/folder.png", 0}}},
      {"one file under many names (links)",
       {{picture(5), {2560, 1600}, "Kite/contents/images/1280x1024.jpg", -1},
        {picture(5), {2560, 1600}, "Kite/contents/images/800x600.jpg", 0}}},
      {"a near but different picture, same size",
       {{picture(0), {512, 512}, "512x512/places/folder.png", -1},
        {picture(14), {512, 512}, "512x512/places/folder-music.png", -1}}},
      {"the same colours at another aspect ratio",
       {{black, {1920, 1440}, "MATE-Stripes-Dark.png", -1},
        {black97, {1920, 1280}, "Ubuntu-Mate-Dark-no-logo.png", -1}}},
      {"portrait and landscape of one picture",
       {{picture(0), {1080, 1920}, "Kay/contents/images/1080x1920.png", -1},
        {picture(2), {5120, 2880}, "Kay/contents/images/5120x2880.png", -1}}},
      {"a dark variant under another folder",
       {{picture(0), {5120, 2880}, "Flow/contents/images/5120x2880.jpg", -1},
        {picture(0, 0x102040, 0x303030),
         {5120, 2880},
         "Flow/contents/images_dark/5120x2880.jpg",
         -1}}},
      {"the name of a size but other colours",
       {{picture(0), {1920, 1080}, "sky_1920x1080.jpg", -1},
        {picture(0, 0xa05020), {3840, 2160}, "sky_3840x2160.jpg", -1}}},
      {"sizes not known (WebP)",
       {{picture(0), {}, "gnome/adwaita-l.webp", -1},
        {picture(0), {}, "gnome/adwaita-d.webp", -1}}},
      {"a copy is of the first of its picture, others between",
       {{picture(0), {1920, 1080}, "a/x.jpg", -1},
        {picture(0, 0xa05020), {1920, 1080}, "b/y.jpg", -1},
        {picture(0), {1280, 720}, "a/x_1280x720.jpg", 0},
        {picture(0, 0xa05020), {1920, 1080}, "c/copy.jpg", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CopyCandidate> candidates;
    for (const Result& r : c.results) candidates.push_back({&r.descriptor, r.size, &r.path});
    const std::vector<int> got = Hueloom::findCopies(candidates);
    ASSERT_EQ(got.size(), c.results.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(got[k], c.results[k].copyOf)
          << c.results[k].path << ", " << between(c.results[0].descriptor, c.results[k].descriptor)
          << " from the first";
  }
  // The families' distances are in the range the rule is for: a resized
  // copy beyond kCopyDistance (names needed), a near picture below the
  // widest margin.
  EXPECT_GT(between(picture(0), picture(12)), Hueloom::kCopyDistance);
  EXPECT_GT(between(picture(0), picture(60)), 1.5f);
  EXPECT_LT(between(picture(0), picture(60)), Hueloom::kNamedCopyDistance);
  EXPECT_LT(between(picture(0), picture(14)), 1.5f);
}

TEST(Copies, SizesWrittenInPathsAreLeftOut) {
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
