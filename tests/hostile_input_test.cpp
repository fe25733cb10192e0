// Whole runs on damaged images, hostile list and query files: the run
// completes, every unreadable image gets one warning, nothing is lost.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "test_support.h"

namespace {

using testing_support::bigEndian;
using testing_support::occurrences;
using testing_support::pixelsImage;
using testing_support::pngChunk;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

// A PNG whose header declares width x height RGB pixels, with valid chunk
// checksums, and whose data is cut short.
std::string pngDeclaring(uint32_t width, uint32_t height) {
  // The length 5 is given explicitly because the bytes include NULs, at which a plain C string
  // would end.
  const std::string header =
      bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
         pngChunk("IDAT", std::string(16, '\0'));
}

// Damaged and hostile files, each unreadable, named as pics.txt lists them.
std::vector<std::string> writeHostileImages(const TempDir& dir) {
  // The whole images are written first because the truncated ones are cut from their bytes. They
  // are not among the names returned, but the tests use good.png as a readable query or list
  // entry.
  const cv::Mat photo = pixelsImage(16, 16, {{cv::Vec3b(10, 200, 30), 256}});
  writeImage(dir.file("good.jpg"), photo);
  writeImage(dir.file("good.png"), photo);
  // A fixed seed makes the noise the same in every run, so a failure can be repeated.
  std::mt19937 random(5);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  writeFile(dir.file("truncated.jpg"), readFile(dir.file("good.jpg")).substr(0, 100));
  writeFile(dir.file("truncated.png"), readFile(dir.file("good.png")).substr(0, 60));
  writeFile(dir.file("zero.png"), "");
  writeFile(dir.file("text.png"), "just some words\n");
  writeFile(dir.file("noise.jpg"), noise);
  // A file of a few dozen bytes that claims 10,000,000,000 pixels, or 30 GB at three bytes each.
  writeFile(dir.file("huge.png"), pngDeclaring(100000, 100000));
  // The width is the largest signed 32-bit number; a row of three bytes per pixel would need
  // 6,442,450,941 bytes, more than 32 bits can count.
  writeFile(dir.file("wide.png"), pngDeclaring(0x7fffffffu, 1));
  mkdir(dir.file("folder.png").c_str(), 0755);
  // The name of 5000 letters must stay last, since the list test finds its cause through
  // bad.back(). It is longer than file systems accept, so opening it fails before any content
  // matters.
  return {
      "truncated.jpg", "truncated.png", "zero.png",   "text.png",  "noise.jpg",
      "huge.png",      "wide.png",      "folder.png", "/dev/null", std::string(5000, 'x') + ".png"};
}

TEST(HostileInput, DamagedImagesInTheListGetOneWarningEach) {
  TempDir dir;
  const std::vector<std::string> bad = writeHostileImages(dir);
  // Unusual but readable: an alpha channel and 16-bit samples. They stand in the list with the
  // damaged files and must give no warning.
  cv::Mat alpha(4, 4, CV_8UC4, cv::Scalar(0, 0, 255, 128));
  cv::Mat deep(4, 4, CV_16UC3, cv::Scalar(0, 65535, 0));
  writeImage(dir.file("alpha.png"), alpha);
  writeImage(dir.file("deep.png"), deep);
  std::string list = "good.png\nalpha.png\ndeep.png\n";
  for (const std::string& name : bad) list += name + "\n";
  writeFile(dir.file("pics.txt"), list);

  const auto run = runProgram(dir.path(), {"good.png"});
  // Unreadable images in the list leave the status at 0; the next test shows that an unreadable
  // query image makes it 1.
  EXPECT_EQ(run.status, 0);
  // Where the cause is known, before decoding or from the codec's own
  // words, the warning gives it.
  const std::map<std::string, std::string> causes = {
      {"truncated.jpg", ": the decoder reported \"JPEG datastream contains no image\""},
      {"truncated.png", ": the file ends before the image does"},
      {"wide.png", ": the decoder reported \"Invalid IHDR data\""},
      {"folder.png", ": not a regular file"},
      {"/dev/null", ": not a regular file"},
      {bad.back(), ": File name too long"},
  };
  // Built in list order and compared with the whole of standard error, so a missing, repeated,
  // reordered or additional message fails. Four names have no entry in causes (zero.png, text.png,
  // noise.jpg and huge.png) and expect the warning without a reason.
  std::string expected;
  for (const std::string& name : bad) {
    const auto cause = causes.find(name);
    expected += "warning: cannot decode image \"" + name + "\"" +
                (cause == causes.end() ? "" : cause->second) + "; its descriptor is all zeros\n";
  }
  EXPECT_EQ(run.err, expected);
  // Unreadable images keep their place with a descriptor of zeros: 3 readable and 10 damaged ones
  // make 13.
  EXPECT_NE(run.out.find("descriptors size " + std::to_string(3 + bad.size()) + "\n"),
            std::string::npos);
  // The last 12 characters are exactly this line. No query file exists in this directory, so
  // nothing may follow the heading of the palette queries.
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "hist search\n");
}

TEST(HostileInput, DamagedQueryImageEndsTheCompleteRunWithStatus1) {
  TempDir dir;
  const std::vector<std::string> bad = writeHostileImages(dir);
  writeFile(dir.file("pics.txt"), "good.png\n");
  writeFile(dir.file("test_result/query.txt"), "00ff00:10\n");
  for (const std::string& name : bad) {
    const auto run = runProgram(dir.path(), {name});
    // Keeps the name of 5000 letters from flooding the failure message.
    const std::string shown = name.substr(0, 40);
    EXPECT_EQ(run.status, 1) << shown;
    // The line feed put in front lets a warning on the very first line match too, so that only
    // warnings at the start of a line count.
    EXPECT_EQ(occurrences("\n" + run.err, "\nwarning: "), 1u) << shown;
    // The image query searched nothing; the palette query ran after it.
    EXPECT_NE(run.out.find("candidate groups:0\n"), std::string::npos) << shown;
    EXPECT_NE(run.out.find("query palette is: 00ff00:10\n"), std::string::npos) << shown;
    // One heading comes from the image query, which found nothing, and one from the palette query.
    EXPECT_EQ(occurrences(run.out, "similar images are: \n"), 2u) << shown;
  }
}

TEST(HostileInput, ListsOfEmptyLinesAndWithoutFinalLineFeed) {
  TempDir dir;
  writeImage(dir.file("q.png"), pixelsImage(1, 1, {{cv::Vec3b(1, 2, 3), 1}}));
  // Each empty line is an empty path and still takes a place in the index, so 50000 line feeds
  // mean 50000 warnings and 50000 descriptors.
  writeFile(dir.file("pics.txt"), std::string(50000, '\n'));
  auto run = runProgram(dir.path(), {"q.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(occurrences(run.err, "warning: cannot decode image \"\": No such file or directory;"),
            50000u);
  EXPECT_NE(run.out.find("descriptors size 50000\n"), std::string::npos);

  // The last path counts without a line feed after it, and a path listed twice is indexed twice.
  writeFile(dir.file("pics.txt"), "q.png\nq.png");
  run = runProgram(dir.path(), {"q.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("descriptors size 2\n"), std::string::npos);
}

TEST(HostileInput, HostileQueryFilesRunToTheEnd) {
  static const char kNulBytesText[] = "ff\0:1\0;\0:\0\n\0\0\n:";
  // The explicit length keeps the NULs inside the text, and the - 1 drops the one that ends the
  // literal. Built from the pointer alone, the string would be just "ff".
  const std::string kNulBytes(kNulBytesText, sizeof kNulBytesText - 1);
  std::mt19937 random(11);
  std::string garbage(20000, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  // One line of 200000 items, such as "0:0;4099:1;8198:2". The colours repeat after 4096 items,
  // but with another percent, since 4096 % 7 is 1: item 4096 is "0:1", so the line also holds
  // duplicates that disagree.
  std::string longLine;
  for (int i = 0; i < 200000; ++i)
    longLine += (i ? ";" : "") + std::to_string(i % 4096 * 4099) + ":" + std::to_string(i % 7);
  std::string manyLines;
  for (int i = 0; i < 3000; ++i) manyLines += "ff0000:" + std::to_string(i % 101) + "\n";
  const struct {
    std::string name;
    std::string content;
    // The greatest size_t marks a case without a fixed count, as random bytes give no number of
    // lines worth stating. For the NUL bytes and the separators, the counts 2 and 3 equal the
    // number of lines that contain a colon.
    std::size_t palettes;  // query lines echoed
  } cases[] = {
      {"garbage", garbage, static_cast<std::size_t>(-1)},
      {"nul bytes", kNulBytes, 2},
      {"long line", longLine + "\n", 1},
      {"only separators", ":\n;\n::::\n;;;;\n:;:\n", 3},
      {"signs blanks huge", " -ff : -5 ;+0x7f:+9;ffffffffffffffffffffff:99999999999999\n", 1},
      {"many lines", manyLines, 3000},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The 3000 queries run against an empty image list, so this case also covers searching an
    // index without images.
    writeFile(dir.file("pics.txt"), c.name == "many lines" ? "" : "q.png\n");
    writeImage(dir.file("q.png"), pixelsImage(2, 1, {{cv::Vec3b(0, 0, 255), 2}}));
    writeFile(dir.file("test_result/query.txt"), c.content);
    const auto run = runProgram(dir.path(), {"q.png"});
    EXPECT_EQ(run.status, 0) << c.name;
    if (c.palettes != static_cast<std::size_t>(-1)) {
      EXPECT_EQ(occurrences(run.out, "query palette is: "), c.palettes) << c.name;
    }
    // Every query line echoed is followed by its palette listing.
    EXPECT_EQ(occurrences(run.out, "query palette is: "), occurrences(run.out, "query palette:\n"))
        << c.name;
  }
}

}  // namespace
