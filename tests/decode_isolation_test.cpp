// Whole runs over files that crash a decoder, block a reader or decode
// with complaints: each costs its own image, and standard output is what
// it would be without them, on one CPU or many.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "decode/descriptor_pool.h"
#include "test_support.h"

namespace {

using testing_support::pixelsImage;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

// Blue is random and green and red are ramps of 4 per column and per row, which the cast would
// wrap to 0 at index 64; the callers stay below that, at 48 or less. A given seed always yields
// the same pixels, because the standard fixes the output of mt19937.
cv::Mat noise(int rows, int cols, unsigned seed) {
  std::mt19937 random(seed);
  cv::Mat image(rows, cols, CV_8UC3);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      image.at<cv::Vec3b>(i, j) = cv::Vec3b(static_cast<uchar>(random()), static_cast<uchar>(j * 4),
                                            static_cast<uchar>(i * 4));
  return image;
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a", and an empty string gives
// an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (auto end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start))
    out.push_back(text.substr(start, end - start));
  return out;
}

// A file with the DICOM signature ("DICM" at byte 128) and nothing else:
// OpenCV hands it to GDCM, whose assertion aborts the decoding process.
void writeDicomSignature(const std::string& path) {
  writeFile(path, std::string(128, '\0') + "DICM");
}

TEST(DecodeIsolation, HardInputsCostTheirOwnImageOnly) {
  TempDir dir;
  writeImage(dir.file("red.png"), pixelsImage(2, 2, {{cv::Vec3b(0, 0, 255), 4}}));
  cv::Mat photo(256, 256, CV_8UC3);  // 16 blocks, 16 bins
  // Integer division makes every 64 by 64 block one flat colour: row 130 gives 130 / 64 * 64 + 16
  // = 144, so each ramp takes just the values 16, 80, 144 and 208.
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j)
      photo.at<cv::Vec3b>(i, j) = cv::Vec3b(static_cast<uchar>(i / 64 * 64 + 16),
                                            static_cast<uchar>(j / 64 * 64 + 16), 200);
  writeImage(dir.file("photo.jpg"), photo);
  writeImage(dir.file("green.png"), pixelsImage(1, 3, {{cv::Vec3b(0, 255, 0), 3}}));
  writeDicomSignature(dir.file("scan.png"));
  // Opening a FIFO for reading waits until a writer comes, and none ever does here, so a plain
  // open would hang the run.
  ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  const std::string bytes = readFile(dir.file("photo.jpg"));
  // The first six tenths keep the JPEG header but end inside the pixel data, so the decoder has
  // something to give and something to complain about.
  writeFile(dir.file("cut.jpg"), bytes.substr(0, bytes.size() * 6 / 10));
  writeFile(dir.file("test_result/query.txt"), "ff0000:50;00ff00:20\n00ff00:100\n");

  // The order matters: the checks below expect the warnings as scan.png first, pipe.png second to
  // last and cut.jpg last.
  writeFile(dir.file("pics.txt"), "red.png\nscan.png\nphoto.jpg\npipe.png\ncut.jpg\ngreen.png\n");
  const auto run = runProgram(dir.path(), {"red.png"});
  // Without the crash and the FIFO: all-zero descriptors in their place,
  // and everything else the same.
  ASSERT_EQ(unlink(dir.file("scan.png").c_str()), 0);
  ASSERT_EQ(unlink(dir.file("pipe.png").c_str()), 0);
  // The list still names the two deleted files, so this run also has six entries and every image
  // keeps its position.
  const auto reference = runProgram(dir.path(), {"red.png"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, reference.out);
  // Equal outputs alone would also pass if both runs had stopped early.
  EXPECT_NE(run.out.find("descriptors size 6\n"), std::string::npos);
  const std::vector<std::string> err = lines(run.err);
  // Four is the least the indexing below needs: two lines from the front and two from the back.
  ASSERT_GE(err.size(), 4u) << run.err;
  EXPECT_EQ(err[0],
            "warning: cannot decode image \"scan.png\": the decoder crashed (signal 6); "
            "its descriptor is all zeros");
  // Then the decoder's last words, indented, and the other two warnings.
  EXPECT_EQ(err[1], "  the decoder's last words:");
  EXPECT_NE(run.err.find("Assertion"), std::string::npos) << run.err;
  EXPECT_EQ(err[err.size() - 2],
            "warning: cannot decode image \"pipe.png\": not a regular file; its "
            "descriptor is all zeros");
  // The codec may have said more after its first complaint.
  const std::string cut =
      "warning: image \"cut.jpg\": the decoder reported \"Premature end of JPEG file\"";
  const std::string indexed = "; indexed from the pixels it gave";
  EXPECT_EQ(err.back().substr(0, cut.size()), cut) << err.back();
  EXPECT_EQ(err.back().substr(err.back().size() - indexed.size()), indexed) << err.back();
  // Whatever lies between those four lines must be the indented last words. Writing k + 2 < size
  // avoids subtracting from an unsigned size.
  for (std::size_t k = 2; k + 2 < err.size(); ++k) EXPECT_EQ(err[k].rfind("    ", 0), 0u) << err[k];
}

TEST(DecodeIsolation, CrashingOrBlockingQueryImageEndsWithStatus1) {
  TempDir dir;
  writeImage(dir.file("red.png"), pixelsImage(1, 1, {{cv::Vec3b(0, 0, 255), 1}}));
  writeDicomSignature(dir.file("scan.png"));
  ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  writeFile(dir.file("pics.txt"), "red.png\n");
  writeFile(dir.file("test_result/query.txt"), "ff0000:100\n");
  for (const char* query : {"scan.png", "pipe.png"}) {
    const auto run = runProgram(dir.path(), {query});
    EXPECT_EQ(run.status, 1) << query;
    // The reason after the colon differs between the two files, so only the start is compared.
    EXPECT_EQ(run.err.rfind(std::string("warning: cannot decode image \"") + query + "\": ", 0), 0u)
        << run.err;
    // The palette query is still answered although the image query failed.
    EXPECT_NE(run.out.find("query palette is: ff0000:100\n"), std::string::npos) << query;
  }
}

TEST(DecodeIsolation, StandardOutputTheSameOnOneCpuAndOnAll) {
  if (Hueloom::availableCpus() < 2) GTEST_SKIP() << "one CPU: one worker either way";
  TempDir dir;
  std::mt19937 random(9);
  std::string list;
  for (int k = 0; k < 300; ++k) {
    const std::string name = std::to_string(k) + (k % 3 ? ".png" : ".jpg");
    // Eight names (7, 48, 89 and so on to 294) are listed without a file, so both runs also have
    // warnings to print.
    if (k % 41 != 7) {
      const int rows = 1 + static_cast<int>(random() % 48);
      const int cols = 1 + static_cast<int>(random() % 48);
      writeImage(dir.file(name), noise(rows, cols, static_cast<unsigned>(k)));
    }
    list += name + "\n";
  }
  writeFile(dir.file("pics.txt"), list);
  writeImage(dir.file("query.png"), noise(20, 30, 1000));
  std::string palettes;
  for (int k = 0; k < 40; ++k) {
    char line[32];
    // The two weights always sum to 61, from 1 and 60 up to 40 and 21.
    std::snprintf(line, sizeof line, "%06x:%d;%06x:%d\n",
                  static_cast<unsigned>(random() % 0x1000000), 1 + k,
                  static_cast<unsigned>(random() % 0x1000000), 60 - k);
    palettes += line;
  }
  writeFile(dir.file("test_result/query.txt"), palettes);

  // The run on one CPU inherits this process's affinity, narrowed to its
  // first CPU for the time of the run.
  cpu_set_t allowed, first;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  CPU_ZERO(&first);
  // Takes the first CPU this process may use, which need not be CPU 0.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &first);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
  const auto one = runProgram(dir.path(), {"query.png"});
  // The full set returns before anything is checked, so a failed expectation cannot leave later
  // tests pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  const auto all = runProgram(dir.path(), {"query.png"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(one.out, all.out);
  // Warnings must therefore not depend on which worker finishes first.
  EXPECT_EQ(one.err, all.err);
  EXPECT_NE(one.out.find("descriptors size 300\n"), std::string::npos);
}

}  // namespace
