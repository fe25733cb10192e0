// The row-by-row PNG and JPEG decoders against cv::imread, the reference:
// the same pixels per bin on every variant of the two formats, the same
// files rejected when damaged, and the notes a file gets.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#include <opencv2/imgcodecs.hpp>

#include "decode/describe.h"
#include "decode/imread_pixels.h"
#include "gendescriptor.h"
#include "test_support.h"

namespace {

using Hueloom::BinCounts;
using Hueloom::RowByRow;
using testing_support::bigEndian;
using testing_support::pngChunk;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

const char* name(RowByRow outcome) {
  switch (outcome) {
    case RowByRow::kCounted:
      return "counted";
    case RowByRow::kFailed:
      return "failed";
    case RowByRow::kNotTaken:
      return "not taken";
  }
  return "?";
}

// Both ways of counting one file.
struct BothWays {
  RowByRow rows;
  BinCounts rowCounts;
  std::string rowNote;
  bool imread;
  BinCounts imreadCounts;
  std::string imreadNote;
};

BothWays countBothWays(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  BothWays both;
  both.rows = Hueloom::countRowByRow(fd, &both.rowCounts, &both.rowNote);
  both.imread = Hueloom::countWithImread(fd, &both.imreadCounts, &both.imreadNote);
  close(fd);
  return both;
}

// The row-by-row decoder took the file and agrees with cv::imread: the
// same pixel count in every bin, or both rejected it. With orImread, a
// file it leaves to cv::imread (one whose signature is damaged) agrees.
testing::AssertionResult sameAsImread(const BothWays& both, bool orImread = false) {
  if (both.rows == RowByRow::kNotTaken && orImread) return testing::AssertionSuccess();
  if (both.rows == RowByRow::kNotTaken)
    return testing::AssertionFailure() << "the row-by-row decoder did not take it";
  if (both.rows == RowByRow::kFailed) {
    if (!both.imread) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "rejected row by row, decoded by cv::imread (" << both.rowNote << ")";
  }
  if (!both.imread)
    return testing::AssertionFailure() << "decoded row by row, rejected by cv::imread";
  if (both.rowCounts.pixels != both.imreadCounts.pixels)
    return testing::AssertionFailure() << both.rowCounts.pixels << " pixels row by row, "
                                       << both.imreadCounts.pixels << " by cv::imread";
  for (int k = 0; k < kBins; ++k)
    if (both.rowCounts.bins[k] != both.imreadCounts.bins[k])
      return testing::AssertionFailure()
             << "bin " << k << ": " << both.rowCounts.bins[k] << " row by row, "
             << both.imreadCounts.bins[k] << " by cv::imread";
  return testing::AssertionSuccess();
}

BothWays countBytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.file("image");
  writeFile(path, bytes);
  return countBothWays(path);
}

// ---- PNG written by libpng, for the variants cv::imwrite cannot write ----

struct PngVariant {
  int colour;  // PNG_COLOR_TYPE_*
  int depth;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  png_uint_32 width = 45;     // two blocks of 16 pixels and a tail
  png_uint_32 height = 19;
};

std::string describe(const PngVariant& variant) {
  return "colour type " + std::to_string(variant.colour) + ", " + std::to_string(variant.depth) +
         " bits, " + std::to_string(variant.width) + "x" + std::to_string(variant.height) +
         (variant.interlaced ? ", interlaced" : "") + (variant.transparency ? ", tRNS" : "");
}

void appendBytes(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// Random samples, every fourth row one repeated byte (long runs of one
// bin); palettes of random colours.
std::string pngBytes(const PngVariant& variant, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng cannot write the fixture");
  png_set_write_fn(png, &bytes, appendBytes, nullptr);
  png_set_IHDR(png, info, variant.width, variant.height, variant.depth, variant.colour,
               variant.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int maxSample = (1 << variant.depth) - 1;
  if (variant.colour == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(1u << variant.depth);
    std::vector<png_byte> alpha(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k) {
      palette[k] = {static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                    static_cast<png_byte>(random())};
      alpha[k] = static_cast<png_byte>(k % 2 ? 0 : random());
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (variant.transparency)
      png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  } else if (variant.transparency) {
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(random() % (maxSample + 1));
    key.red = key.green = key.blue = key.gray;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::vector<png_byte>> rows(variant.height, std::vector<png_byte>(rowBytes));
  for (png_uint_32 i = 0; i < variant.height; ++i) {
    const png_byte repeated = static_cast<png_byte>(random());
    for (png_byte& b : rows[i]) b = i % 4 == 0 ? repeated : static_cast<png_byte>(random());
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// The PNG with extra chunks right after its header chunk.
std::string withChunks(const std::string& png, const std::string& chunks) {
  const std::size_t afterHeader = 8 + 25;
  return png.substr(0, afterHeader) + chunks + png.substr(afterHeader);
}

// Every colour type at every bit depth it allows, plain and interlaced,
// with and without transparency where the type has a tRNS form.
std::vector<PngVariant> everyPngVariant() {
  const struct {
    int colour;
    std::vector<int> depths;
    bool tRNS;
  } types[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, true}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true},
      {PNG_COLOR_TYPE_RGB, {8, 16}, true},           {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}, false},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
  };
  std::vector<PngVariant> variants;
  for (const auto& type : types)
    for (int depth : type.depths)
      for (bool interlaced : {false, true})
        for (bool transparency : {false, true}) {
          if (transparency && !type.tRNS) continue;
          PngVariant variant{type.colour, depth};
          variant.interlaced = interlaced;
          variant.transparency = transparency;
          variants.push_back(variant);
        }
  return variants;
}

TEST(RowByRow, PngOfEveryColourTypeAndDepthMatchesImread) {
  TempDir dir;
  uint32_t seed = 1;
  for (const PngVariant& variant : everyPngVariant()) {
    const BothWays both = countBytes(dir, pngBytes(variant, seed++));
    EXPECT_EQ(both.rows, RowByRow::kCounted) << describe(variant);
    EXPECT_TRUE(sameAsImread(both)) << describe(variant);
    EXPECT_EQ(both.rowNote, "") << describe(variant);
    EXPECT_EQ(both.rowCounts.pixels, uint64_t{variant.width} * variant.height) << describe(variant);
  }
}

TEST(RowByRow, InterlacedPngOfEverySmallSizeMatchesImread) {
  // Below 8 x 8 pixels some of the seven passes are empty.
  TempDir dir;
  for (png_uint_32 width = 1; width <= 9; ++width)
    for (png_uint_32 height = 1; height <= 9; ++height)
      for (int depth : {2, 8}) {
        PngVariant variant{depth == 8 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, depth, true};
        variant.width = width;
        variant.height = height;
        const BothWays both = countBytes(dir, pngBytes(variant, width * 16 + height));
        EXPECT_TRUE(sameAsImread(both)) << describe(variant);
        EXPECT_EQ(both.rowCounts.pixels, uint64_t{width} * height) << describe(variant);
      }
}

// ---- JPEG written by libjpeg ----

struct JpegVariant {
  std::string name;
  int components;                // of the input: 1 grey, 3 RGB, 4 CMYK
  J_COLOR_SPACE stored;          // the colour space in the file
  int hSample = 2, vSample = 2;  // of the first component; the others 1
  bool progressive = false;
  bool arithmetic = false;
  unsigned restartRows = 0;
};

std::string jpegBytes(const JpegVariant& variant, int width = 61, int height = 45) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = variant.components;
  info.in_color_space = variant.components == 1   ? JCS_GRAYSCALE
                        : variant.components == 3 ? JCS_RGB
                                                  : JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, variant.stored);
  jpeg_set_quality(&info, 85, TRUE);
  info.comp_info[0].h_samp_factor = variant.hSample;
  info.comp_info[0].v_samp_factor = variant.vSample;
  for (int c = 1; c < info.num_components; ++c)
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  if (variant.progressive) jpeg_simple_progression(&info);
  info.arith_code = variant.arithmetic ? TRUE : FALSE;
  info.restart_in_rows = static_cast<int>(variant.restartRows);
  jpeg_start_compress(&info, TRUE);
  // Smooth gradients with noise: colours across many bins.
  std::mt19937 random(7);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * variant.components);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j)
      for (int c = 0; c < variant.components; ++c)
        row[static_cast<size_t>(j) * variant.components + c] =
            static_cast<JSAMPLE>((i * 5 + j * 3 * (c + 1) + static_cast<int>(random() % 24)) % 256);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

TEST(RowByRow, JpegVariantsMatchImread) {
  const JpegVariant variants[] = {
      {"baseline 4:2:0", 3, JCS_YCbCr, 2, 2},
      {"baseline 4:2:2", 3, JCS_YCbCr, 2, 1},
      {"baseline 4:4:4", 3, JCS_YCbCr, 1, 1},
      {"baseline 4:4:0", 3, JCS_YCbCr, 1, 2},
      {"baseline 4:1:1", 3, JCS_YCbCr, 4, 1},
      {"progressive 4:2:0", 3, JCS_YCbCr, 2, 2, true},
      {"progressive 4:4:4", 3, JCS_YCbCr, 1, 1, true},
      {"grey", 1, JCS_GRAYSCALE, 1, 1},
      {"progressive grey", 1, JCS_GRAYSCALE, 1, 1, true},
      {"grey from colour", 3, JCS_GRAYSCALE, 1, 1},
      {"RGB without a transform", 3, JCS_RGB, 1, 1},
      {"arithmetic coding", 3, JCS_YCbCr, 2, 2, false, true},
      {"restart markers", 3, JCS_YCbCr, 2, 2, false, false, 1},
  };
  TempDir dir;
  for (const JpegVariant& variant : variants) {
    const BothWays both = countBytes(dir, jpegBytes(variant));
    EXPECT_EQ(both.rows, RowByRow::kCounted) << variant.name;
    EXPECT_TRUE(sameAsImread(both)) << variant.name;
    EXPECT_EQ(both.rowNote, "") << variant.name;
    EXPECT_EQ(both.rowCounts.pixels, 61u * 45u) << variant.name;
  }
}

TEST(RowByRow, FourComponentJpegIsLeftToImread) {
  // cv::imread converts CMYK and YCCK to BGR by a formula of its own; the
  // codec's complaints about such a file are still heard.
  TempDir dir;
  for (const JpegVariant& variant :
       {JpegVariant{"CMYK", 4, JCS_CMYK, 1, 1}, JpegVariant{"YCCK", 4, JCS_YCCK, 2, 2}}) {
    const std::string whole = jpegBytes(variant);
    for (const std::string& bytes : {whole, whole.substr(0, whole.size() / 2)}) {
      const bool cut = bytes.size() < whole.size();
      const std::string what = variant.name + (cut ? ", cut short" : "");
      const std::string path = dir.file("image.jpg");
      writeFile(path, bytes);
      const BothWays both = countBothWays(path);
      EXPECT_EQ(both.rows, RowByRow::kNotTaken) << what;
      ASSERT_TRUE(both.imread) << what;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      std::vector<int> descriptor;
      std::string note;
      EXPECT_TRUE(Hueloom::describeFile(fd, &descriptor, &note)) << what;
      close(fd);
      EXPECT_EQ(descriptor, Hueloom::percentages(both.imreadCounts)) << what;
      EXPECT_EQ(note.rfind("the decoder reported \"Premature end of JPEG file\"", 0) == 0, cut)
          << what << ": " << note;
    }
  }
}

// A JPEG segment (marker, then data) inserted after the JFIF segment.
std::string withSegment(const std::string& jpeg, unsigned char marker, const std::string& data) {
  const std::size_t app0End =
      4 + (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8 |
           static_cast<unsigned char>(jpeg[5]));
  const std::size_t length = data.size() + 2;
  const std::string segment = std::string(1, '\xff') + static_cast<char>(marker) +
                              static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) +
                              data;
  return jpeg.substr(0, app0End) + segment + jpeg.substr(app0End);
}

TEST(RowByRow, MetadataCvImreadReadsToo) {
  // cv::imread turns a JPEG by its EXIF orientation (which moves pixels,
  // never changes their count per bin) and must not trip over a broken
  // one; a DICOM signature at byte 128 does not take a PNG or a JPEG away
  // from their codecs.
  TempDir dir;
  const std::string jpeg = jpegBytes({"baseline", 3, JCS_YCbCr, 2, 2});
  PngVariant rgb{PNG_COLOR_TYPE_RGB, 8};
  const std::string png = pngBytes(rgb, 9);
  const std::string tiffHeader = std::string("MM\0*", 4) + bigEndian(8);
  auto exif = [&](const std::string& directory) {
    return std::string("Exif\0\0", 6) + tiffHeader + directory;
  };
  const std::string rotated =  // one entry: Orientation (0x0112), SHORT, 6
      exif(std::string("\0\1\x01\x12\0\3\0\0\0\1\0\6\0\0", 14) + bigEndian(0));
  const std::string pastTheEnd =  // Orientation's value far beyond the data
      exif(std::string("\0\1\x01\x12\0\3\0\0\x10\0", 10) + bigEndian(0x7fffff00) + bigEndian(0));
  const std::string endless = exif(std::string("\xff\xff", 2));  // 65535 entries, none there
  const std::string dicm = "DICM";
  const std::string pngText =
      "Comment" + std::string(1, '\0') + std::string(128 - 33 - 8 - 8, 'x') + dicm + "yy";
  const std::string jpegComment = std::string(128 - 20 - 4, 'x') + dicm + "yy";
  const struct {
    std::string what;
    std::string bytes;
  } cases[] = {
      {"JPEG turned by EXIF", withSegment(jpeg, 0xe1, rotated)},
      {"JPEG with an EXIF value past its end", withSegment(jpeg, 0xe1, pastTheEnd)},
      {"JPEG with an EXIF directory past its end", withSegment(jpeg, 0xe1, endless)},
      {"PNG with DICM at byte 128", withChunks(png, pngChunk("tEXt", pngText))},
      {"JPEG with DICM at byte 128", withSegment(jpeg, 0xfe, jpegComment)},
  };
  for (const auto& c : cases) {
    if (c.what.find("DICM") != std::string::npos) {
      ASSERT_EQ(c.bytes.substr(128, 4), dicm) << c.what;
    }
    const BothWays both = countBytes(dir, c.bytes);
    EXPECT_EQ(both.rows, RowByRow::kCounted) << c.what << ": " << name(both.rows);
    EXPECT_TRUE(sameAsImread(both)) << c.what;
    EXPECT_EQ(both.rowNote, "") << c.what;
  }
  // The orientation was read: cv::imread gives the 61 x 45 image standing.
  writeFile(dir.file("turned.jpg"), cases[0].bytes);
  const cv::Mat turned = cv::imread(dir.file("turned.jpg"), cv::IMREAD_COLOR);
  EXPECT_EQ(turned.cols, 45);
  EXPECT_EQ(turned.rows, 61);
}

// ---- Damaged files ----

TEST(RowByRow, DamagedFilesGiveWhatImreadGives) {
  TempDir dir;
  PngVariant interlaced{PNG_COLOR_TYPE_RGB, 8, true};
  interlaced.width = 11;
  interlaced.height = 7;
  const std::string png = pngBytes(interlaced, 3);
  const std::string progressive = jpegBytes({"progressive", 3, JCS_YCbCr, 2, 2, true});
  const std::string baseline = jpegBytes({"baseline", 3, JCS_YCbCr, 2, 1});

  // Cut short at every length (every third for JPEG): cv::imread rejects a
  // PNG that ends before its last chunk, and decodes a JPEG with grey
  // where its data ends.
  for (std::size_t n = 0; n < png.size(); ++n)
    EXPECT_TRUE(sameAsImread(countBytes(dir, png.substr(0, n)), true)) << "PNG cut at " << n;
  for (const std::string* jpeg : {&progressive, &baseline})
    for (std::size_t n = 3; n < jpeg->size(); n += 3)
      EXPECT_TRUE(sameAsImread(countBytes(dir, jpeg->substr(0, n)), true))
          << (jpeg == &baseline ? "baseline" : "progressive") << " JPEG cut at " << n;

  // One bit flipped in every byte of the JPEGs; in the PNG, one byte of the
  // compressed image data changed with its checksum mended, so that zlib
  // and the row filters see the damage.
  for (const std::string* jpeg : {&progressive, &baseline})
    for (std::size_t at = 2; at < jpeg->size(); ++at) {
      std::string damaged = *jpeg;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
      EXPECT_TRUE(sameAsImread(countBytes(dir, damaged), true))
          << (jpeg == &baseline ? "baseline" : "progressive") << " JPEG, bit flipped at " << at;
    }
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(png[idat - 2])) << 8) |
                          static_cast<unsigned char>(png[idat - 1]);
  const std::string data = png.substr(idat + 4, length);
  for (std::size_t at = 0; at < data.size(); ++at) {
    std::string damagedData = data;
    damagedData[at] = static_cast<char>(damagedData[at] ^ (0x11 << (at % 4)));
    const std::string damaged =
        png.substr(0, idat - 4) + pngChunk("IDAT", damagedData) + png.substr(idat + 4 + length + 4);
    EXPECT_TRUE(sameAsImread(countBytes(dir, damaged))) << "PNG data changed at " << at;
  }
}

TEST(RowByRow, NotesSayWhatTheCodecSaidAboutThePixels) {
  TempDir dir;
  const std::string png = pngBytes({PNG_COLOR_TYPE_RGB_ALPHA, 8}, 5);
  const std::string jpeg = jpegBytes({"baseline", 3, JCS_YCbCr, 2, 2});
  // libjpeg writes its JFIF segment first, its quantization tables next.
  const std::size_t app0End =
      4 + (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8 |
           static_cast<unsigned char>(jpeg[5]));
  // A PNG whose palette is shorter than its indexes reach.
  std::string shortPalette = pngBytes({PNG_COLOR_TYPE_PALETTE, 8}, 6);
  const std::size_t plte = shortPalette.find("PLTE");
  shortPalette = shortPalette.substr(0, plte - 4) + pngChunk("PLTE", std::string(12, '\x40')) +
                 shortPalette.substr(plte + 4 + 3 * 256 + 4);
  std::string damagedIdat = png;  // the checksum of its last chunk of image data
  damagedIdat[damagedIdat.size() - 12 - 1] ^= 0x20;
  // Two rows of two red pixels, and seven bytes more in the compressed data.
  const std::string rows =
      std::string("\0\xff\0\0\xff\0\0", 7) + std::string("\0\xff\0\0\xff\0\0", 7);
  const std::string extra = rows + std::string(7, '\0');
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(extra.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(extra.data()),
                     static_cast<uLong>(extra.size())),
            Z_OK);
  const std::string tooMuchData =
      std::string("\x89PNG\r\n\x1a\n", 8) +
      pngChunk("IHDR", bigEndian(2) + bigEndian(2) + std::string("\x08\x02\0\0\0", 5)) +
      pngChunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize)) +
      pngChunk("IEND", "");
  const struct {
    std::string what;
    std::string bytes;
    RowByRow outcome;
    std::string note;
  } cases[] = {
      {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), RowByRow::kCounted,
       "the decoder reported \"Premature end of JPEG file\"; indexed from the pixels it gave"},
      {"JPEG cut in its image data", jpeg.substr(0, jpeg.size() - 100), RowByRow::kCounted,
       "the decoder reported \"Premature end of JPEG file\" and 1 more complaint; indexed "
       "from the pixels it gave"},
      {"JPEG with junk between two segments",
       jpeg.substr(0, app0End) + "junk" + jpeg.substr(app0End), RowByRow::kCounted,
       "the decoder reported \"Corrupt JPEG data: 4 extraneous bytes before marker 0xdb\"; "
       "indexed from the pixels it gave"},
      {"PNG with more image data than its rows hold", tooMuchData, RowByRow::kCounted,
       "the decoder reported \"IDAT: Too much image data\"; indexed from the pixels it gave"},
      {"PNG with indexes beyond its palette", shortPalette, RowByRow::kCounted, ""},
      // Metadata: a colour profile libpng refuses, a text chunk whose
      // checksum is wrong. libpng warns about both; the pixels are whole.
      {"PNG with a broken colour profile",
       withChunks(png, pngChunk("iCCP", std::string("profile\0\0", 9) + "not zlib data")),
       RowByRow::kCounted, ""},
      {"PNG with a damaged text chunk",
       withChunks(png, pngChunk("tEXt", std::string("Title\0x", 7), false)), RowByRow::kCounted,
       ""},
      // Chunks cv::imread does not apply: significant bits, gamma.
      {"PNG with 3 significant bits", withChunks(png, pngChunk("sBIT", "\3\3\3\3")),
       RowByRow::kCounted, ""},
      {"PNG with a gamma of 1.0", withChunks(png, pngChunk("gAMA", bigEndian(100000))),
       RowByRow::kCounted, ""},
      {"PNG without its last byte", png.substr(0, png.size() - 1), RowByRow::kFailed,
       "the file ends before the image does"},
      {"PNG with a damaged header",
       png.substr(0, 8) + pngChunk("IHDR", png.substr(16, 13), false) + png.substr(33),
       RowByRow::kFailed, "the decoder reported \"IHDR: CRC error\""},
      {"PNG with a wrong checksum on its image data", damagedIdat, RowByRow::kFailed,
       "the decoder reported \"IDAT: CRC error\""},
      {"JPEG without its image", jpeg.substr(0, 2) + jpeg.substr(jpeg.size() - 2),
       RowByRow::kFailed, "the decoder reported \"JPEG datastream contains no image\""},
  };
  for (const auto& c : cases) {
    const BothWays both = countBytes(dir, c.bytes);
    // The row-by-row codecs' messages reach the note, never descriptor 2
    // (where cv::imread's codecs write theirs, for the workers to keep).
    const int fd = open(dir.file("image").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BinCounts counts;
    std::string note;
    testing::internal::CaptureStderr();
    Hueloom::countRowByRow(fd, &counts, &note);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    close(fd);
    EXPECT_EQ(both.rows, c.outcome) << c.what << ": " << name(both.rows);
    EXPECT_TRUE(sameAsImread(both)) << c.what;
    EXPECT_EQ(both.rowNote, c.note) << c.what;
  }
}

TEST(RowByRow, ImagesBeyondImreadsSizeLimitAreLeftToIt) {
  // 40000 x 30000 pixels, more than the 2^30 cv::imread takes by default;
  // one bit a pixel, so the file stays small.
  PngVariant huge{PNG_COLOR_TYPE_GRAY, 1};
  huge.width = 40000;
  huge.height = 30000;
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_set_write_fn(png, &bytes, appendBytes, nullptr);
  png_set_IHDR(png, info, huge.width, huge.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(huge.width / 8, 0);
  for (png_uint_32 i = 0; i < huge.height; ++i) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);

  TempDir dir;
  const BothWays both = countBytes(dir, bytes);
  EXPECT_EQ(both.rows, RowByRow::kNotTaken);
  EXPECT_FALSE(both.imread);
}

// ---- Floating-point samples ----

// An uncompressed little-endian TIFF of 32-bit floating-point samples, one
// strip; with 3 samples a pixel its per-sample tags point outside the
// directory.
std::string floatTiff(int samples, float value) {
  const uint32_t width = 4, height = 3;
  auto le = [](uint64_t v, int bytes) {
    std::string s;
    for (int k = 0; k < bytes; ++k) s += static_cast<char>(v >> (8 * k));
    return s;
  };
  std::string pixels;
  for (uint32_t k = 0; k < width * height * static_cast<uint32_t>(samples); ++k) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    pixels += le(bits, 4);
  }
  const int entries = 11;
  const uint32_t directory = 8;
  const uint32_t extra = directory + 2 + 12 * entries + 4;  // per-sample arrays
  const uint32_t data = extra + 2 * 6;
  auto entry = [&](int tag, int type, uint32_t count, uint32_t value32) {
    return le(static_cast<uint64_t>(tag), 2) + le(static_cast<uint64_t>(type), 2) + le(count, 4) +
           le(value32, 4);
  };
  auto perSample = [&](int tag, uint16_t v, uint32_t at) {
    return samples == 1 ? entry(tag, 3, 1, v) : entry(tag, 3, 3, at);
  };
  std::string tiff = "II" + le(42, 2) + le(directory, 4) + le(entries, 2);
  tiff += entry(256, 4, 1, width) + entry(257, 4, 1, height) + perSample(258, 32, extra) +
          entry(259, 3, 1, 1) + entry(262, 3, 1, samples == 1 ? 1 : 2) + entry(273, 4, 1, data) +
          entry(277, 3, 1, static_cast<uint32_t>(samples)) + entry(278, 4, 1, height) +
          entry(279, 4, 1, static_cast<uint32_t>(pixels.size())) + entry(284, 3, 1, 1) +
          perSample(339, 3, extra + 6);
  tiff += le(0, 4);
  tiff += le(32, 2) + le(32, 2) + le(32, 2) + le(3, 2) + le(3, 2) + le(3, 2);
  return tiff + pixels;
}

TEST(DescribeFile, FloatingPointSamplesConvertedOtherwiseThanScaledAreNoted) {
  const std::string unscaled =
      "its floating-point samples were not scaled to 8 bits, so samples of 0 to 1 "
      "index as black";
  const std::string gamma =
      "its floating-point samples were converted to 8 bits with a gamma of 2, so its "
      "colours index brighter than they are stored";
  TempDir dir;
  const cv::Mat samples(3, 5, CV_32FC3, cv::Scalar(0.25, 0.5, 0.75));
  writeImage(dir.file("image.pfm"), samples);
  writeImage(dir.file("image.exr"), samples);
  writeImage(dir.file("logluv.tiff"), samples);  // OpenCV writes LogLuv
  // The hunt's pixel: 16/48/208 of 255, which comes out as 67/113/211.
  writeImage(dir.file("hunt.tiff"),
             cv::Mat(2, 2, CV_32FC3, cv::Scalar(16 / 255.0, 48 / 255.0, 208 / 255.0)));
  writeImage(dir.file("image.hdr"), samples);
  writeImage(dir.file("eight-bit.tiff"), cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
  writeFile(dir.file("grey-float.tif"), floatTiff(1, 0.5f));
  writeFile(dir.file("rgb-float.tif"), floatTiff(3, 0.5f));
  const struct {
    std::string file;
    bool decoded;
    std::string note;
  } cases[] = {
      // All samples of 0.25 to 0.75: black.
      {"image.pfm", true, unscaled},
      {"image.exr", true, unscaled},
      // Converted by libtiff with a gamma of 2: brighter than stored.
      {"logluv.tiff", true, gamma},
      {"hunt.tiff", true, gamma},
      // Scaled to 8 bits by its codec, or 8 bits to begin with.
      {"image.hdr", true, ""},
      {"eight-bit.tiff", true, ""},
      // IEEE floating-point TIFF: cv::imread gives no colour image.
      {"grey-float.tif", false, "the decoder reads no floating-point TIFF as a colour image"},
      {"rgb-float.tif", false, "the decoder reads no floating-point TIFF as a colour image"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.file);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.file;
    std::vector<int> descriptor;
    std::string note;
    EXPECT_EQ(Hueloom::describeFile(fd, &descriptor, &note), c.decoded) << c.file;
    EXPECT_EQ(note, c.note) << c.file;
    BinCounts counts;
    std::string ignored;
    EXPECT_EQ(Hueloom::countWithImread(fd, &counts, &ignored), c.decoded) << c.file;
    close(fd);
    EXPECT_EQ(descriptor, Hueloom::percentages(counts)) << c.file;
    if (c.note == unscaled) {
      EXPECT_EQ(descriptor[0], 100) << c.file;
    }
    if (c.file == "hunt.tiff") {
      // B, G, R 16/48/208 lie in bin 392 (levels 6, 1, 0 of R, G, B);
      // 67/113/211 in bin 410 (6, 3, 2).
      EXPECT_EQ(descriptor[getIndex(cv::Vec3b(16, 48, 208))], 0);
      EXPECT_EQ(descriptor[getIndex(cv::Vec3b(67, 113, 211))], 100);
    }
  }
}

}  // namespace
