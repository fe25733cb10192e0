// What may be opened for decoding, with its cause when it may not, and
// what a file's first bytes say: its signature and the size it declares.
#include "decode/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "test_support.h"

namespace {

using Hueloom::Signature;
using testing_support::bigEndian;
using testing_support::pngChunk;
using testing_support::TempDir;
using testing_support::writeFile;

// Three tests check the file helpers against real files in a temporary directory. The first runs
// each path through statRegular and openRegular and expects both to give the same verdict and the
// same words. The second lowers the process's own descriptor limit around two opens and must put
// it back before anything else needs a file. The third builds PNG and JPEG bytes by hand with u16,
// segment and frame, gives them to signatureOf from memory, and then has declaredSize read the
// same bytes through a descriptor from openRegular.
TEST(DecodeFiles, OnlyARegularFileIsOpenedAndEveryRefusalSaysWhy) {
  TempDir dir;
  writeFile(dir.file("file"), "bytes");
  ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("link-to-dir").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string cause;  // "" when it opens
  } cases[] = {
      {dir.file("file"), ""},
      {dir.file("link"), ""},
      {dir.file("missing"), "No such file or directory"},
      {dir.file("file/inside"), "Not a directory"},
      {dir.path(), "not a regular file"},
      {dir.file("link-to-dir"), "not a regular file"},
      {dir.file("fifo"), "not a regular file"},  // and the open did not wait for a writer
      {"/dev/null", "not a regular file"},
      {dir.file("file") + std::string(1, '\0') + "x", "the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    struct stat info;
    // A marker neither call would write: it must survive a success and be replaced on a refusal.
    std::string statError = "unset", openError = "unset";
    const bool regular = Hueloom::statRegular(c.path, &info, &statError);
    const int fd = Hueloom::openRegular(c.path, &openError, &info);
    EXPECT_EQ(regular, c.cause.empty()) << c.path;
    EXPECT_EQ(fd >= 0, c.cause.empty()) << c.path;
    if (fd >= 0) {
      // The length of "bytes". Through the link it is still 5, so the size is the target's and not
      // the link's own.
      EXPECT_EQ(info.st_size, 5) << c.path;
      // Without this flag, a program started by exec would inherit the open file.
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.path;
      close(fd);
      EXPECT_EQ(statError, "unset") << c.path;
      EXPECT_EQ(openError, "unset") << c.path;
    } else {
      EXPECT_EQ(statError, c.cause) << c.path;
      EXPECT_EQ(openError, c.cause) << c.path;
    }
    EXPECT_EQ(Hueloom::openRegular(c.path, nullptr) >= 0, c.cause.empty()) << c.path;
    // Starts true, so the check below passes only if openRegular clears it, on success as well as
    // on a refusal that has nothing to do with descriptors.
    bool lacked = true;
    const int again = Hueloom::openRegular(c.path, nullptr, nullptr, &lacked);
    if (again >= 0) close(again);
    EXPECT_FALSE(lacked) << c.path;
  }
}

// The scheduler hands an image back to wait when its open fails for want
// of a descriptor, and fails it for any other cause.
TEST(DecodeFiles, AnOpenShortOfDescriptorsSaysSo) {
  TempDir dir;
  writeFile(dir.file("file"), "bytes");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The lowest free descriptor, the one an open takes, as the limit.
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  // The limit is one more than the highest number allowed: if lowest is 5, only 0 to 4 may be
  // used, and all of them are taken. The hard limit stays as it was, so the soft one can be raised
  // again without privilege.
  const rlimit none{static_cast<rlim_t>(lowest), before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  std::string error, missingError;
  // Each flag starts as the opposite of what is expected, so a call that left it alone would fail
  // the test.
  bool lacked = false, missingLacked = true;
  const int fd = Hueloom::openRegular(dir.file("file"), &error, nullptr, &lacked);
  const int missing =
      Hueloom::openRegular(dir.file("missing"), &missingError, nullptr, &missingLacked);
  // Restored before the expectations, so that a failing one cannot leave the rest of the process
  // unable to open files.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, "Too many open files");
  EXPECT_TRUE(lacked);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(missingError, "No such file or directory");
  EXPECT_FALSE(missingLacked);
}

// High byte first, as JPEG stores its numbers: 640 is 0x0280 and gives the bytes 02 80.
std::string u16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

// A JPEG segment: marker, length, data.
std::string segment(unsigned marker, const std::string& data) {
  // The length counts its own two bytes but not the marker's, so "JFIF" is stored with length 6.
  return u16(marker) + u16(static_cast<unsigned>(data.size() + 2)) + data;
}

// The data of a frame header of one grey component.
std::string frame(unsigned width, unsigned height) {
  // Height comes before width here, the reverse of PNG's IHDR. The explicit length 4 keeps the
  // final NUL, where a plain literal would end.
  return std::string(1, '\x08') + u16(height) + u16(width) + std::string("\x01\x01\x11\x00", 4);
}

TEST(DecodeFiles, SignatureAndDeclaredSizeFromTheFirstBytes) {
  const std::string soi = u16(0xffd8);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  const std::string ihdr =
      pngChunk("IHDR", bigEndian(640) + bigEndian(480) + std::string("\x08\x02\0\0\0", 5));
  std::vector<uchar> encoded;
  // cv::Mat takes rows first, so this picture is 61 wide and 45 high; unequal sides expose a swap
  // of the two.
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(45, 61, CV_8UC3, cv::Scalar(1, 2, 3)), encoded));
  // A signature can be known while the size is not. The cut JPEG keeps 7 bytes of its frame
  // segment: marker (2), length (2), precision (1) and height (2), so the width is missing and no
  // size may be reported.
  const struct {
    std::string what;
    std::string bytes;
    Signature signature;
    bool sized;  // declares a size, 640 x 480 unless said
    uint32_t width = 640, height = 480;
  } cases[] = {
      {"PNG", png + ihdr, Signature::kPng, true},
      {"PNG signature alone", png, Signature::kPng, false},
      {"PNG with another chunk first", png + pngChunk("tEXt", std::string("a\0b", 3)) + ihdr,
       Signature::kPng, false},
      {"PNG of no pixels",
       png + pngChunk("IHDR", bigEndian(0) + bigEndian(480) + std::string("\x08\x02\0\0\0", 5)),
       Signature::kPng, false},
      {"JPEG by libjpeg", std::string(encoded.begin(), encoded.end()), Signature::kJpeg, true, 61,
       45},
      {"JPEG, tables and fill bytes before a progressive frame",
       soi + segment(0xffe0, "JFIF") + segment(0xffc4, std::string(20, '\0')) +
           segment(0xffdb, std::string(65, '\0')) + "\xff\xff" + segment(0xffc2, frame(640, 480)),
       Signature::kJpeg, true},
      {"JPEG, scan before any frame", soi + segment(0xffda, "x") + segment(0xffc0, frame(640, 480)),
       Signature::kJpeg, false},
      {"JPEG signature alone", soi + "\xff", Signature::kJpeg, false},
      {"JPEG cut in its frame header", soi + segment(0xffc0, frame(640, 480)).substr(0, 7),
       Signature::kJpeg, false},
      {"two bytes of JPEG", soi, Signature::kNone, false},
      {"JPEG without its third byte", soi + std::string(1, '\0'), Signature::kNone, false},
      {"GIF", "GIF89a" + std::string(20, '\0'), Signature::kNone, false},
      {"empty", "", Signature::kNone, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto* head = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(Hueloom::signatureOf(head, c.bytes.size()), c.signature) << c.what;
    writeFile(dir.file("image"), c.bytes);
    const int fd = Hueloom::openRegular(dir.file("image"), nullptr);
    ASSERT_GE(fd, 0);
    uint32_t width = 0, height = 0;
    bool jpeg = false;
    EXPECT_EQ(Hueloom::declaredSize(fd, &width, &height, &jpeg), c.sized) << c.what;
    close(fd);
    // Where no size is declared, the test asks nothing of the width, height or jpeg outputs.
    if (!c.sized) continue;
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(height, c.height) << c.what;
    EXPECT_EQ(jpeg, c.signature == Signature::kJpeg) << c.what;
  }
}

}  // namespace
