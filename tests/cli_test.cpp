// Whole runs of the program: standard output, standard error and exit
// status for the run sequence and its bad inputs.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testing_support::descriptorLine;
using testing_support::kBuildLines;
using testing_support::kNoCandidates;
using testing_support::pixelsImage;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

// The list file exists, though empty, so the missing argument alone accounts for status 2, and
// empty standard output shows that no build lines were printed.
TEST(Cli, WithoutArgumentPrintsUsageAndBuildsNothing) {
  TempDir dir;
  writeFile(dir.file("pics.txt"), "");
  const auto run = runProgram(dir.path(), {});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("usage: hueloom QUERY_IMAGE", 0), 0u) << run.err;
}

TEST(Cli, UnreadableImageListEndsWithItsMessageAndStatus1) {
  for (bool asDirectory : {false, true}) {
    TempDir dir;
    // Writing pics.txt/x makes pics.txt itself a directory; in the first pass it is absent. Each
    // pass takes a fresh TempDir, so neither case sees the other's files.
    if (asDirectory) writeFile(dir.file("pics.txt/x"), "");
    const auto run = runProgram(dir.path(), {"q.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "error reading file list file\n");
  }
}

// Standard output that takes nothing: the run says why, with the reason
// of the write that failed, and ends with 1.
TEST(Cli, StandardOutputThatCannotBeWrittenIsSaidWithItsReason) {
  TempDir dir;
  writeFile(dir.file("pics.txt"), "");
  // A decodable query and a readable, empty list leave the refused output as the cause of status
  // 1. Pixels are in OpenCV's blue, green, red order, so (0, 0, 255) is red.
  writeImage(dir.file("q.png"), pixelsImage(1, 1, {{cv::Vec3b(0, 0, 255), 1}}));
  // Through the shell: reading /dev/full back would never end.
  const auto run = testing_support::runCommand(
      dir.path(), {"sh", "-c", "exec \"$0\" q.png >/dev/full", HUELOOM_BINARY});
  // sh hands the word after its command string to the script as $0, and exec replaces the shell
  // with the program, so this is the program's own status.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: could not write standard output: No space left on device\n");
}

TEST(Cli, EmptyCollectionWithoutQueryFile) {
  TempDir dir;
  writeFile(dir.file("pics.txt"), "");
  writeImage(dir.file("q.png"), pixelsImage(1, 1, {{cv::Vec3b(0, 0, 255), 1}}));
  // Both argument lists must give the same output: words after the query image change nothing.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"q.png"}, {"q.png", "ignored", "args"}}) {
    const auto run = runProgram(dir.path(), args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Red falls in bin 448: each channel has eight levels of width 32, 255 / 32 gives 7, and 7 *
    // 64 + 0 * 8 + 0 = 448. Only that bin is non-zero, so there is one search, with percent 100.
    // Without a query file nothing follows the hist search heading.
    EXPECT_EQ(run.out, std::string(kBuildLines) +
                           "descriptors size 0\n"
                           "image search image\n"
                           "query descriptors:\n" +
                           descriptorLine({{448, 100}}) + "\n" + "query percent 100\n" +
                           kNoCandidates + "hist search\n");
  }
}

TEST(Cli, UnreadableListedImagesAreWarnedAboutAndIndexedAsZeros) {
  TempDir dir;
  // q.png is a good image, so the entries "q.png " and "q.png\r" fail only through their extra
  // last byte, which must not be trimmed.
  writeImage(dir.file("q.png"), pixelsImage(1, 1, {{cv::Vec3b(0, 0, 0), 1}}));
  writeFile(dir.file("bad.png"), "not an image");
  // An empty path, a path with a trailing blank and one with a CR.
  writeFile(dir.file("pics.txt"), "bad.png\n\nq.png \nq.png\r\n");
  const auto run = runProgram(dir.path(), {"q.png"});
  EXPECT_EQ(run.status, 0);
  // bad.png exists and its content is at fault, so its warning carries no system reason, unlike
  // the three paths that name no file. The line-end warning precedes those of the images.
  EXPECT_EQ(
      run.err,
      "warning: the image list has Windows line ends: \"q.png\\r\" names no file, \"q.png\" does; save the list with LF line ends\n"
      "warning: cannot decode image \"bad.png\"; its descriptor is all zeros\n"
      "warning: cannot decode image \"\": No such file or directory; its descriptor is all zeros\n"
      "warning: cannot decode image \"q.png \": No such file or directory; its descriptor is all zeros\n"
      "warning: cannot decode image \"q.png\\r\": No such file or directory; its descriptor is all zeros\n");
  // Four lines give four descriptors: an image that fails keeps its place, so ids still follow the
  // order of the list.
  EXPECT_NE(run.out.find("descriptors size 4\n"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "hist search\n");
}

TEST(Cli, UnreadableQueryImageSearchesZerosThenFinishesWithStatus1) {
  TempDir dir;
  writeFile(dir.file("pics.txt"), "");
  // The palette query needs no image, which lets the test show that the run goes on to it after
  // the query image has failed.
  writeFile(dir.file("test_result/query.txt"), "0000ff:40\n");
  const auto run = runProgram(dir.path(), {"no such.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "warning: cannot decode image \"no such.png\": No such file or directory; its descriptor is all zeros\n");
  // An all-zero descriptor has no bin to search, so no query percent line stands before the first
  // kNoCandidates, while the palette search further down has its own, with 40.
  EXPECT_EQ(run.out, std::string(kBuildLines) +
                         "descriptors size 0\n"
                         "image search image\n"
                         "query descriptors:\n" +
                         descriptorLine({}) + "\n" + kNoCandidates +
                         "hist search\n"
                         "query palette is: 0000ff:40\n"
                         "rgb,percent:255,40\n"
                         "query palette:\n"
                         "255:40;\n"
                         "rgb:0 0 7\n"
                         "query percent 40\n" +
                         kNoCandidates);
}

TEST(Cli, QueryFileLinesItemsAndWarnings) {
  TempDir dir;
  writeFile(dir.file("pics.txt"), "");
  writeImage(dir.file("q.png"), pixelsImage(1, 1, {{cv::Vec3b(0, 0, 0), 1}}));
  writeFile(dir.file("test_result/query.txt"),
            "no colon here\n"
            "\n"
            ";ff:0;;0000ff:5;\n"         // empty items: skipped silently
            "bad;;also:bad:too\r\n"      // no valid item: echoed, not searched
            "0x101010:30;000000:20\r");  // no final line feed; one bin
  const auto run = runProgram(dir.path(), {"q.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.err,
      "warning: query line 4: skipping item \"bad\", which is not colour:percent\n"
      "warning: query line 4: skipping item \"also:bad:too\\r\", which is not colour:percent\n");
  const std::string palettes = run.out.substr(run.out.find("hist search\n"));
  EXPECT_EQ(palettes,
            "hist search\n"
            "query palette is: ;ff:0;;0000ff:5;\n"
            "rgb,percent:255,0\n"
            "rgb,percent:255,5\n"
            "query palette:\n"
            "255:5;\n"
            "rgb:0 0 7\n"
            "query percent 5\n" +
                std::string(kNoCandidates) +
                "query palette is: bad;;also:bad:too\r\n"
                "query palette:\n"
                "query palette is: 0x101010:30;000000:20\r\n"
                "rgb,percent:1052688,30\n"
                "rgb,percent:0,20\n"
                "query palette:\n"
                "0:20;\n"
                "1052688:30;\n"
                "rgb:0 0 0\n"
                "rgb:0 0 0\n"
                "query percent 30\n" +
                kNoCandidates);
}

// Five images: a and e pure red, b half red and half blue, c pure blue, d
// missing. With so few images std::sort leaves equal percentages in list
// order, so bin 448 (red) lists ids 2, 3, 1, 0, 4 with runs (0, 1),
// (50, 2), (100, 4), and bin 7 (blue) lists 0, 3, 4, 1, 2.
// Red and blue, and red and green, lie 224 * sqrt(2) = 316.784 apart.
TEST(Cli, RanksCandidatesEndToEnd) {
  TempDir dir;
  const cv::Vec3b red(0, 0, 255), blue(255, 0, 0);
  writeImage(dir.file("a.png"), pixelsImage(1, 1, {{red, 1}}));
  writeImage(dir.file("b.png"), pixelsImage(1, 2, {{red, 1}, {blue, 1}}));
  writeImage(dir.file("c.png"), pixelsImage(1, 1, {{blue, 1}}));
  // Four pixels instead of one: percentages do not depend on image size, so e ties with a.
  writeImage(dir.file("e.png"), pixelsImage(2, 2, {{red, 4}}));
  writeImage(dir.file("q.png"), pixelsImage(1, 1, {{red, 1}}));
  // d.png is listed but never written, so it takes id 3 with a descriptor of zeros, and its
  // distance prints as inf.
  writeFile(dir.file("pics.txt"), "a.png\nb.png\nc.png\nd.png\ne.png\n");
  writeFile(dir.file("test_result/query.txt"),
            "00ff00:30\n"
            "ff0000:50;0000ff:50\n");
  const auto run = runProgram(dir.path(), {"q.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.err,
      "warning: cannot decode image \"d.png\": No such file or directory; its descriptor is all zeros\n");
  // A window runs from two places before the last position of the chosen run to one place after
  // it. For red at 50 that position is 2, giving places 0 to 3; for blue at 50 it is 3, giving 1
  // to 4. b is half red and half blue, so its distance to pure red is 0.5 * 0 + 0.5 * 316.784 =
  // 158.392. The similar images go by rising distance with one name for each distance, the last
  // candidate winning: in the last search a and c tie at 158.392 and c stays.
  EXPECT_EQ(run.out, std::string(kBuildLines) +
                         "descriptors size 5\n"
                         "image search image\n"
                         "query descriptors:\n" +
                         descriptorLine({{448, 100}}) + "\n" +
                         // Red at 100 reaches the final run: no "get it"; the window
                         // 2..5 is clamped to 2, 3, 4, 4, which repeats image e.
                         "query percent 100\n"
                         "0\n50\n100\n"
                         "candidate groups:1\n"
                         "candidate images are: \n"
                         "b.png 158.392\n"
                         "a.png 0\n"
                         "e.png 0\n"
                         "e.png 0\n"
                         "similar images are: \n"
                         "e.png 0\n"
                         "b.png 158.392\n"
                         "hist search\n"
                         // Green is in no image: one run of 0, window 2, 3, 4, 4;
                         // d weighs nothing, c and e tie and e stays.
                         "query palette is: 00ff00:30\n"
                         "rgb,percent:65280,30\n"
                         "query palette:\n"
                         "65280:30;\n"
                         "rgb:0 7 0\n"
                         "query percent 30\n"
                         "0\n"
                         "candidate groups:1\n"
                         "candidate images are: \n"
                         "c.png 316.784\n"
                         "d.png inf\n"
                         "e.png 316.784\n"
                         "e.png 316.784\n"
                         "similar images are: \n"
                         "e.png 316.784\n"
                         "d.png inf\n"
                         // Two bins, two groups: [3, 4, 1, 2] then [2, 3, 1, 0];
                         // the merge gives [0, 1, 2, 3] and drops 4.
                         "query palette is: ff0000:50;0000ff:50\n"
                         "rgb,percent:16711680,50\n"
                         "rgb,percent:255,50\n"
                         "query palette:\n"
                         "255:50;\n"
                         "16711680:50;\n"
                         "rgb:0 0 7\n"
                         "rgb:7 0 0\n"
                         "query percent 50\n"
                         "0\n50\nget it\n"
                         "query percent 50\n"
                         "0\n50\nget it\n"
                         "candidate groups:2\n"
                         "candidate images are: \n"
                         "a.png 158.392\n"
                         "b.png 0\n"
                         "c.png 158.392\n"
                         "d.png inf\n"
                         "similar images are: \n"
                         "b.png 0\n"
                         "c.png 158.392\n"
                         "d.png inf\n");
}

}  // namespace
