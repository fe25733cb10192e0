// What a file's first bytes say it is, held against the decoders
// themselves: every head that formatOf calls an image is one cv::imread
// has a codec for (cv::haveImageReader) or one hueloom-rank's own decoders
// take (sniffHead), and every other head is one cv::imread has no codec
// for, or one whose codec then refuses it.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "decode/library_formats.h"
#include "format_fixtures.h"
#include "rank/collection/file_format.h"
#include "test_support.h"

namespace {

using Hueloom::FileFormat;
using Hueloom::formatOf;
using Hueloom::unreadFormatCause;
using testing_support::TempDir;
using testing_support::writeFile;

FileFormat of(const std::string& head) {
  return formatOf(reinterpret_cast<const unsigned char*>(head.data()), head.size());
}

std::string le32(unsigned v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// A BMP file header with a DIB header of the given size and pixel depth.
std::string bmpHead(unsigned dibSize, unsigned depth) {
  std::string h = "BM" + le32(70) + le32(0) + le32(54) + le32(dibSize);
  if (dibSize == 12) {
    h += std::string("\x02\x00\x02\x00\x01\x00", 6);
  } else {
    h += le32(2) + le32(2) + std::string("\x01\x00", 2);
  }
  h += std::string{static_cast<char>(depth), 0};
  return h + std::string(16, '\0');
}

const std::string kNul(1, '\0');

TEST(FileFormat, HeadsAsTheDecoderSeesThem) {
  const struct {
    std::string head;
    FileFormat::Kind kind;
    const char* name;  // null for none
  } cases[] = {
      {"\x89PNG\r\n\x1a\n" + kNul, FileFormat::Kind::kImage, "PNG"},
      {"\xFF\xD8\xFF\xE0", FileFormat::Kind::kImage, "JPEG"},
      {"II*" + kNul + "...", FileFormat::Kind::kImage, "TIFF"},
      {"MM" + kNul + "*...", FileFormat::Kind::kImage, "TIFF"},
      {"II+" + kNul + "...", FileFormat::Kind::kImage, "TIFF"},
      {bmpHead(40, 24), FileFormat::Kind::kImage, "BMP"},
      {bmpHead(12, 8), FileFormat::Kind::kImage, "BMP"},
      {bmpHead(124, 32), FileFormat::Kind::kImage, "BMP"},
      {"P6\n4 4\n255\n", FileFormat::Kind::kImage, "Netpbm"},
      {"P1 2 2\n0 1 1 0\n", FileFormat::Kind::kImage, "Netpbm"},
      {"P7\nWIDTH 1\n", FileFormat::Kind::kImage, "Netpbm"},
      {"Pf\n1 1\n-1\n", FileFormat::Kind::kImage, "Netpbm"},
      {"\x59\xA6\x6A\x95....", FileFormat::Kind::kImage, "Sun raster"},
      {std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), FileFormat::Kind::kImage, "JPEG 2000"},
      {"\xFF\x4F\xFF\x51", FileFormat::Kind::kImage, "JPEG 2000"},
      {"\x76\x2f\x31\x01", FileFormat::Kind::kImage, "OpenEXR"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", FileFormat::Kind::kImage, "Radiance"},
      {"#?RGBE\n", FileFormat::Kind::kImage, "Radiance"},
      {std::string(128, '\0') + "DICM", FileFormat::Kind::kImage, "DICOM"},
      // Almost: one byte short of a signature, or the wrong one.
      {"\x89PNG\r\n\x1a", FileFormat::Kind::kUnknown, nullptr},
      {"\xFF\xD8", FileFormat::Kind::kUnknown, nullptr},
      {"BMW 320i, 1998: blue, 140 000 km\n", FileFormat::Kind::kText, nullptr},
      {bmpHead(40, 7), FileFormat::Kind::kUnknown, nullptr},
      {bmpHead(20, 24), FileFormat::Kind::kUnknown, nullptr},
      {"P8\n", FileFormat::Kind::kText, nullptr},
      {"P6x", FileFormat::Kind::kText, nullptr},
      {"#?RGB", FileFormat::Kind::kText, nullptr},
      {std::string(127, '\0') + "DICM", FileFormat::Kind::kUnknown, nullptr},
      // What hueloom-rank's own decoders read (decode/library_formats.h).
      {"GIF89a\x01\x00", FileFormat::Kind::kImage, "GIF"},
      {std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0",
                   16),
       FileFormat::Kind::kImage, "HEIC"},
      {std::string("\0\0\0\x18"
                   "ftypmif1\0\0\0\0",
                   16),
       FileFormat::Kind::kImage, "HEIF"},
      {std::string("\0\0\0\x1c"
                   "ftypavif\0\0\0\0",
                   16),
       FileFormat::Kind::kImage, "AVIF"},
      {std::string("\0\0\0\x18"
                   "ftypcrx \0\0\0\x01",
                   16),
       FileFormat::Kind::kImage, "CR3"},
      {"\xFF\x0A\x00", FileFormat::Kind::kImage, "JPEG XL"},
      {"FUJIFILMCCD-RAW 0201", FileFormat::Kind::kImage, "RAF"},
      {std::string("II*\0\x10\0\0\0CR\x02\0", 12), FileFormat::Kind::kImage, "CR2"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", FileFormat::Kind::kImage, "SVG"},
      {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<!-- drawn -->\n<svg>", FileFormat::Kind::kImage,
       "SVG"},
      {testing_support::gzipped("<svg/>"), FileFormat::Kind::kImage, "SVG"},
      // What the decoders do not read, by name.
      {"%PDF-1.7\n", FileFormat::Kind::kOther, "PDF"},
      {"%!PS-Adobe-3.0\n", FileFormat::Kind::kOther, "PostScript"},
      {std::string("\0\0\0\x20"
                   "ftypisom\0\0\0\0",
                   16),
       FileFormat::Kind::kOther, "MP4"},
      {"8BPS\x00\x01", FileFormat::Kind::kOther, "Photoshop"},
      {"gimp xcf v011", FileFormat::Kind::kOther, "GIMP"},
      {"PK\x03\x04", FileFormat::Kind::kOther, "ZIP"},
      {"\x1f\x8b\x08", FileFormat::Kind::kOther, "gzip"},
      {testing_support::gzipped("a list\n"), FileFormat::Kind::kOther, "gzip"},
      {"<?xml version=\"1.0\"?>\n<plist/>", FileFormat::Kind::kText, nullptr},
      // Text, and what is not.
      {"{\"name\": \"Ocean\", \"colour\": \"#0000ff\"}\n", FileFormat::Kind::kText, nullptr},
      {"Grüße, 日本\r\n\tend\f", FileFormat::Kind::kText, nullptr},
      {"text with a NUL" + kNul, FileFormat::Kind::kUnknown, nullptr},
      {"bell\a", FileFormat::Kind::kUnknown, nullptr},
      {"\xC0\xAF overlong", FileFormat::Kind::kUnknown, nullptr},
      {"\xED\xA0\x80 surrogate", FileFormat::Kind::kUnknown, nullptr},
      {"cut \xE6\x97", FileFormat::Kind::kUnknown, nullptr},
      {"", FileFormat::Kind::kEmpty, nullptr},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.head));
    const FileFormat f = of(c.head);
    EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(c.kind));
    EXPECT_EQ(f.name == nullptr ? std::string("(none)") : std::string(f.name),
              c.name == nullptr ? std::string("(none)") : std::string(c.name));
    // A decoder has a codec for every image; a head that a codec claims
    // and that is no image here is one that codec then refuses.
    writeFile(dir.file("head"), c.head);
    const bool claimed = cv::haveImageReader(dir.file("head"));
    const bool ours =
        Hueloom::sniffHead(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size())
            .format != Hueloom::LibraryFormat::kNone;
    if (f.image()) {
      EXPECT_TRUE(claimed || ours);
    } else if (claimed) {
      EXPECT_TRUE(cv::imread(dir.file("head")).empty()) << "an image passed over";
    }
  }
  // A UTF-8 sequence cut by the end of the bytes looked at is still text.
  const std::string longText = std::string(Hueloom::kHeadBytes - 1, 'a') + "\xE6\x97\xA5";
  EXPECT_EQ(static_cast<int>(of(longText).kind), static_cast<int>(FileFormat::Kind::kText));
}

// Real files the decoder writes are what their bytes say, whatever their
// names; a WebP is known by its chunk, which fake heads cannot give the
// decoder's own test of it.
TEST(FileFormat, FilesTheDecoderWritesAndTheirCauses) {
  TempDir dir;
  const cv::Mat image = testing_support::flatImage(64, 64, {10, 20, 30});
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.webp", "a.bmp", "a.ppm", "a.jp2", "a.ras",
                           "a.hdr", "a.exr"}) {
    SCOPED_TRACE(name);
    cv::Mat written = image;
    if (std::string(name) == "a.hdr" || std::string(name) == "a.exr")
      image.convertTo(written, CV_32FC3, 1.0 / 255);
    ASSERT_TRUE(cv::imwrite(dir.file(name), written));
    const int fd = open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileFormat f;
    int error = 0;
    ASSERT_TRUE(Hueloom::formatOfFile(fd, &f, &error));
    EXPECT_TRUE(f.image()) << (f.name ? f.name : "");
    EXPECT_TRUE(cv::haveImageReader(dir.file(name)));
    EXPECT_EQ(unreadFormatCause(f), "");
    // The offset stays where it was.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
  }
  EXPECT_EQ(unreadFormatCause(of("%PDF-1.4")),
            "it is a PDF document, a format the decoder does not read");
  EXPECT_EQ(unreadFormatCause(of(std::string("\0\0\0\x18"
                                             "ftypqt  ",
                                             12))),
            "it is an MP4 or QuickTime video, a format the decoder does not read");
  EXPECT_EQ(unreadFormatCause(of("pics\n")), "it is text, not an image");
  EXPECT_EQ(unreadFormatCause(of("")), "the file is empty");
  EXPECT_EQ(unreadFormatCause(of("\x01\x02")), "it is no image format the decoder knows");
}

}  // namespace
