// Whole runs of the installed hueloom-rank on small pictures made like the
// wallpapers that looked wrong to a newcomer: one picture at many sizes
// filling the list, names of the colours' bins, a family of colours, and a
// picture short of 100 by truncation coming first for it.
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rank_run.h"
#include "test_support.h"

namespace {

using testing_support::pixelsImage;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;
using P = std::vector<std::pair<cv::Vec3b, int>>;

using testing_support::lines;

cv::Vec3b bgr(int rgb) {
  return cv::Vec3b(static_cast<uchar>(rgb & 0xff), static_cast<uchar>(rgb >> 8 & 0xff),
                   static_cast<uchar>(rgb >> 16));
}

// "navy gives Kite three times": a wallpaper package links a dozen size
// names to one picture; the run shows it once, the other names under it.
TEST(LookAgain, APictureLinkedUnderManySizesShowsOnce) {
  TempDir dir;
  const std::string images = "Kite/contents/images/";
  writeImage(dir.file(images + "2560x1600.png"), pixelsImage(16, 10, P{{bgr(0x1a2a6c), 160}}));
  for (const char* name : {"1920x1080.png", "1280x800.png"})
    ASSERT_EQ(symlink("2560x1600.png", dir.file(images + name).c_str()), 0);
  writeImage(dir.file("Kite/contents/screenshot.png"),
             pixelsImage(16, 10, P{{bgr(0x87ceeb), 160}}));
  const RunResult r = rank(dir.path(), {"-p", "navy", "-l", "Kite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "query 1: palette navy\n"
            "1  11.1615  Kite/contents/images/1280x800.png\n"
            "   also 1920x1080.png, 2560x1600.png\n"
            "4       30  Kite/contents/screenshot.png\n");
}

// "#ff0000:40, #ffffff put a white picture with a green logo first, ahead
// of pure white ones": its shares truncate to 99 and it skipped the red.
// It is as far as the whites now, and ranks among them by list position.
TEST(LookAgain, AShortfallByTruncationComesFirstNoMore) {
  TempDir dir;
  writeImage(dir.file("white.png"), pixelsImage(20, 10, P{{bgr(0xffffff), 200}}));
  writeImage(dir.file("logo.png"),
             pixelsImage(20, 10, P{{bgr(0xffffff), 151}, {bgr(0x2e8b57), 49}}));  // 75 + 24
  writeFile(dir.file("list.txt"), "white.png\nlogo.png\n");
  RunResult r = rank(dir.path(), {"-p", "#ff0000:40, #ffffff", "-l", "list.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "query 1: palette #ff0000:40, #ffffff\n1  12  white.png\n2  12  logo.png\n");
  // rgb keeps hueloom's partial matching: the logo's missing point is left out.
  r = rank(dir.path(), {"-p", "#ff0000:40, #ffffff", "-l", "list.txt", "-d", "rgb", "-f", "tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 3u);
  EXPECT_NE(r.out.find("\t1\t"), std::string::npos);
}

// "midnightblue, purple, midnightblue": names by the colours' bins, and one
// name twice in a palette. The survey's names, nearest to the colours, each
// once.
TEST(LookAgain, PalettesNamedAsPeopleNameColoursEachOnce) {
  TempDir dir;
  writeImage(dir.file("violet.png"), pixelsImage(10, 10, P{{bgr(0x3a1e6f), 100}}));
  writeImage(dir.file("orange.png"), pixelsImage(10, 10, P{{bgr(0xf06910), 100}}));
  writeImage(dir.file("dusk.png"),
             pixelsImage(10, 10, P{{bgr(0x3a1e6f), 40}, {bgr(0x301030), 30}, {bgr(0x1a1a50), 30}}));
  const RunResult r = rank(dir.path(), {"--palette-of", "violet.png", "orange.png", "dusk.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  for (const std::string& line : out) {
    SCOPED_TRACE(line);
    for (const char* css : {"midnightblue", "chocolate", "rebeccapurple"})
      EXPECT_EQ(line.find(css), std::string::npos);
  }
  EXPECT_NE(out[1].find("  orange  "), std::string::npos);
  // The names of the dusk's colours, each once.
  const std::string names = out[2].substr(out[2].find("  ") + 2);
  std::set<std::string> seen;
  std::istringstream list(names.substr(0, names.rfind("  ")));
  for (std::string name; std::getline(list, name, ',');)
    EXPECT_TRUE(seen.insert(name[0] == ' ' ? name.substr(1) : name).second) << names;
  const std::string palette = out[2].substr(0, out[2].find("  "));
  EXPECT_EQ(seen.size(),
            static_cast<std::size_t>(std::count(palette.begin(), palette.end(), ';') + 1))
      << out[2];
  EXPECT_GE(seen.size(), 2u) << out[2];
}

// "Any blue": a share of every colour people call blue, navy and sky alike,
// before a red picture of the same white and a grey one.
TEST(LookAgain, AnyBlueFindsEveryBlue) {
  TempDir dir;
  const int blues[] = {0x000080, 0x87ceeb, 0x4682b4};
  const char* names[] = {"navy.png", "sky.png", "steel.png"};
  for (int k = 0; k < 3; ++k)
    writeImage(dir.file(names[k]),
               pixelsImage(10, 10, P{{bgr(blues[k]), 40}, {bgr(0xffffff), 60}}));
  writeImage(dir.file("red.png"), pixelsImage(10, 10, P{{bgr(0xe00000), 40}, {bgr(0xffffff), 60}}));
  writeImage(dir.file("grey.png"), pixelsImage(10, 10, P{{bgr(0x808080), 100}}));
  writeFile(dir.file("list.txt"), "red.png\ngrey.png\nnavy.png\nsky.png\nsteel.png\n");
  const RunResult r =
      rank(dir.path(), {"-p", "any blue:40;white:60", "-l", "list.txt", "-f", "tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  std::set<std::string> firstThree;
  for (int k = 1; k <= 3; ++k) firstThree.insert(out[k].substr(out[k].rfind('\t') + 1));
  EXPECT_EQ(firstThree, (std::set<std::string>{"navy.png", "sky.png", "steel.png"})) << r.out;
  EXPECT_NE(out[1].find("\t0\t"), std::string::npos) << "a blue of the family is 0 away";
}

}  // namespace
