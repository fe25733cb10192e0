// hueloom-rank's descriptor of the formats cv::imread does not read (SVG,
// GIF, HEIC and AVIF, JPEG XL, camera RAW), each through its own library:
// the decoder chosen by the first bytes; one test picture in every format
// giving its colours; transparency; profiles and colour descriptions
// applied; damaged and hostile files refused or kept as they should be,
// each with its cause; hueloom's descriptor of them left to cv::imread.
#include "decode/library_pixels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/colour_bins.h"
#include "common/reporter.h"
#include "decode/describe.h"
#include "decode/descriptor_pool.h"
#include "decode/library_formats.h"
#include "decode/limits.h"
#include "decode/svg_pixels.h"
#include "format_fixtures.h"
#include "test_support.h"

namespace {

using Hueloom::LibraryFormat;
using testing_support::TempDir;
using testing_support::testPicture;
using testing_support::testPictureBins;
using testing_support::writeFile;

struct Described {
  bool decoded = false;
  std::map<int, int> bins;  // the non-zero ones
  bool noVisiblePixel = false;
  std::string note;
};

Described describe(const std::string& bytes, bool seen = true) {
  TempDir dir;
  writeFile(dir.file("file"), bytes);
  const int fd = open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the fixture");
  Described d;
  std::vector<int> values;
  d.decoded = seen ? Hueloom::describeSeenPixels(fd, &values, &d.note)
                   : Hueloom::describeFile(fd, &values, &d.note);
  close(fd);
  d.noVisiblePixel = d.decoded && values.empty();
  for (std::size_t k = 0; k < values.size(); ++k)
    if (values[k] != 0) d.bins[static_cast<int>(k)] = values[k];
  return d;
}

// Every bin of either within tolerance points of the other's.
::testing::AssertionResult near(const std::map<int, int>& got, const std::map<int, int>& want,
                                int tolerance) {
  std::map<int, int> all = want;
  for (const auto& b : got) all.emplace(b.first, 0);
  for (const auto& b : all) {
    const int g = got.count(b.first) ? got.at(b.first) : 0;
    const int w = want.count(b.first) ? want.at(b.first) : 0;
    if (std::abs(g - w) > tolerance)
      return ::testing::AssertionFailure()
             << "bin " << b.first << ": " << g << ", not " << w << " within " << tolerance;
  }
  return ::testing::AssertionSuccess();
}

std::string half(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

uint32_t read32(const std::string& s, std::size_t at, bool little) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v |= uint32_t{static_cast<unsigned char>(s[at + (little ? k : 3 - k)])} << (8 * k);
  return v;
}

// The HEIF file with every ispe property's size made side x side.
std::string withIspe(std::string heif, uint32_t side) {
  for (std::size_t at = heif.find("ispe"); at != std::string::npos; at = heif.find("ispe", at + 4))
    heif = testing_support::patched(
        heif, at + 8, testing_support::bigEndian(side) + testing_support::bigEndian(side));
  return heif;
}

// The DNG (raw image in its first directory) with that image's width and
// height made side x side, at the type each tag has.
std::string withRawSize(std::string dng, uint32_t side) {
  const uint32_t directory = read32(dng, 4, true);
  const unsigned entries = static_cast<unsigned char>(dng[directory]) |
                           static_cast<unsigned char>(dng[directory + 1]) << 8;
  for (unsigned e = 0; e < entries; ++e) {
    const std::size_t at = directory + 2 + 12 * e;
    const unsigned tag =
        static_cast<unsigned char>(dng[at]) | static_cast<unsigned char>(dng[at + 1]) << 8;
    if (tag != 256 && tag != 257) continue;
    const bool isShort = dng[at + 2] == 3;
    const uint32_t value = isShort ? std::min<uint32_t>(side, 65535) : side;
    std::string bytes;
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(value >> (8 * k) & 0xff);
    dng = testing_support::patched(
        dng, at + 8, bytes.substr(0, isShort ? 2 : 4) + std::string(isShort ? 2 : 0, '\0'));
  }
  return dng;
}

// A JPEG XL codestream whose header declares side x side pixels (H.273
// aside, JPEG XL's SizeHeader: not div8, a 30-bit height minus one, ratio
// 1:1; then all-default image metadata), and nothing after it.
std::string jxlDeclaring(uint32_t side) {
  std::vector<bool> bits;
  auto put = [&bits](uint32_t value, int count) {
    for (int k = 0; k < count; ++k) bits.push_back((value >> k & 1) != 0);
  };
  put(0, 1);  // div8
  put(3, 2);  // the U32's fourth distribution: 30 bits
  put(side - 1, 30);
  put(1, 3);  // ratio 1:1
  put(1, 1);  // all_default metadata
  std::string out = "\xFF\x0A";
  for (std::size_t at = 0; at < bits.size(); at += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8 && at + k < bits.size(); ++k) byte |= bits[at + k] << k;
    out += static_cast<char>(byte);
  }
  return out + std::string(64, '\0');
}

TEST(LibraryFormats, FirstBytesChooseTheDecoder) {
  const std::string svg = testing_support::testPictureSvg(20, 10);
  const struct {
    const char* name;
    std::string head;
    LibraryFormat format;
    const char* named;
  } cases[] = {
      {"GIF87a", "GIF87a\x01\x00\x01\x00", LibraryFormat::kGif, "GIF"},
      {"GIF89a", "GIF89a\x01\x00\x01\x00", LibraryFormat::kGif, "GIF"},
      {"HEIC",
       std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24),
       LibraryFormat::kHeif, "HEIC"},
      {"mif1 listing avif",
       std::string("\0\0\0\x18"
                   "ftypmif1\0\0\0\0mif1avif",
                   24),
       LibraryFormat::kHeif, "AVIF"},
      {"mif1 alone",
       std::string("\0\0\0\x14"
                   "ftypmif1\0\0\0\0mif1",
                   20),
       LibraryFormat::kHeif, "HEIF"},
      {"CR3",
       std::string("\0\0\0\x18"
                   "ftypcrx \0\0\0\x01"
                   "crx isom",
                   24),
       LibraryFormat::kRaw, "CR3"},
      {"an MP4 video",
       std::string("\0\0\0\x18"
                   "ftypisom\0\0\0\0isomiso2",
                   24),
       LibraryFormat::kNone, nullptr},
      {"JPEG XL codestream", "\xFF\x0A\xFA", LibraryFormat::kJxl, "JPEG XL"},
      {"JPEG XL container", std::string("\0\0\0\x0cJXL \r\n\x87\n", 12), LibraryFormat::kJxl,
       "JPEG XL"},
      {"RAF", "FUJIFILMCCD-RAW 0201", LibraryFormat::kRaw, "RAF"},
      {"ORF", "IIRO\x08\0\0\0", LibraryFormat::kRaw, "ORF"},
      {"RW2", std::string("IIU\0\x08\0\0\0", 8), LibraryFormat::kRaw, "RW2"},
      {"CRW", std::string("II\x1a\0\0\0HEAPCCDR", 14), LibraryFormat::kRaw, "CRW"},
      {"CR2", std::string("II*\0\x10\0\0\0CR\x02\0", 12), LibraryFormat::kRaw, "CR2"},
      {"a plain TIFF", std::string("II*\0\x08\0\0\0\0\0", 10), LibraryFormat::kNone, nullptr},
      {"SVG", svg, LibraryFormat::kSvg, "SVG"},
      {"SVG, a byte-order mark and a comment first",
       "\xEF\xBB\xBF\n<!-- drawn -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       LibraryFormat::kSvg, "SVG"},
      {"SVG whose doctype's entities push the root past the head",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" [\n" +
           std::string(600, ' ') + "]>\n<svg/>",
       LibraryFormat::kSvg, "SVG"},
      {"SVGZ", testing_support::gzipped(svg), LibraryFormat::kSvg, "SVG"},
      {"gzip of text", testing_support::gzipped("not a drawing\n"), LibraryFormat::kNone, nullptr},
      {"XML of another kind", "<?xml version=\"1.0\"?>\n<plist/>", LibraryFormat::kNone, nullptr},
      {"PNG", "\x89PNG\r\n\x1a\n", LibraryFormat::kNone, nullptr},
      {"JPEG", "\xFF\xD8\xFF\xE0", LibraryFormat::kNone, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Hueloom::Sniffed s =
        Hueloom::sniffHead(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size());
    EXPECT_EQ(static_cast<int>(s.format), static_cast<int>(c.format));
    EXPECT_EQ(s.name == nullptr ? "(none)" : std::string(s.name),
              c.named == nullptr ? "(none)" : std::string(c.named));
  }
}

// A TIFF's first directory may lie anywhere (libtiff writes it after the
// pixels): the file is read where it lies. A maker's name is only a hint:
// a TIFF that LibRaw takes for no raw file stays cv::imread's.
TEST(LibraryFormats, ATiffIsACamerasByItsFirstDirectoryWhereverItLies) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    LibraryFormat format;
    const char* named;
    bool byMake;
  } cases[] = {
      {"DNG", testing_support::dngBytes(testPicture(64)), LibraryFormat::kRaw, "DNG", false},
      {"NIKON's name on a scan",
       testing_support::tiffWithMake(testPicture(16), "NIKON CORPORATION"), LibraryFormat::kRaw,
       "NEF", true},
      {"a scanner maker's", testing_support::tiffWithMake(testPicture(16), "Epson Scan"),
       LibraryFormat::kNone, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(read32(c.bytes, 4, true), Hueloom::kSniffBytes);  // beyond the head
    writeFile(dir.file("tiff"), c.bytes);
    const int fd = open(dir.file("tiff").c_str(), O_RDONLY | O_CLOEXEC);
    const Hueloom::Sniffed s = Hueloom::sniffFile(fd);
    close(fd);
    EXPECT_EQ(static_cast<int>(s.format), static_cast<int>(c.format));
    EXPECT_EQ(s.name == nullptr ? "(none)" : std::string(s.name),
              c.named == nullptr ? "(none)" : std::string(c.named));
    EXPECT_EQ(s.byMake, c.byMake);
  }
  // LibRaw refuses the scan with a camera maker's name: cv::imread reads it.
  const Described scan = describe(cases[1].bytes);
  EXPECT_TRUE(scan.decoded) << scan.note;
  EXPECT_EQ(scan.bins, testPictureBins());
}

// One picture in every format gives its colours: exactly where the format
// is lossless, within 2 points a bin where it is lossy (quality 90,
// distance 1) or developed from a sensor's mosaic (demosaicking blurs the
// edges between colours).
TEST(LibraryPixels, OnePictureInEveryFormatGivesItsColours) {
  const cv::Mat picture = testPicture(64);
  using testing_support::GifLayout;
  using testing_support::HeifOptions;
  using testing_support::JxlOptions;
  GifLayout interlaced;
  interlaced.interlaced = true;
  HeifOptions avif, lossless, avifLossless, tenBits;
  avif.av1 = avifLossless.av1 = true;
  lossless.lossless = avifLossless.lossless = true;
  tenBits.bits = 10;
  JxlOptions jxlLossless, jxl16;
  jxlLossless.lossless = jxl16.lossless = true;
  jxl16.sixteenBits = true;
  const struct {
    const char* name;
    std::string bytes;
    int tolerance;
  } cases[] = {
      {"GIF", testing_support::gifBytes(picture), 0},
      {"GIF, interlaced", testing_support::gifBytes(picture, interlaced), 0},
      {"SVG", testing_support::testPictureSvg(64, 64), 0},
      {"SVGZ", testing_support::gzipped(testing_support::testPictureSvg(64, 64)), 0},
      {"HEIC", testing_support::heifBytes(picture), 2},
      {"HEIC, 10 bits", testing_support::heifBytes(picture, tenBits), 2},
      {"HEIC, lossless", testing_support::heifBytes(picture, lossless), 0},
      {"AVIF", testing_support::heifBytes(picture, avif), 2},
      {"AVIF, lossless", testing_support::heifBytes(picture, avifLossless), 0},
      {"JPEG XL", testing_support::jxlBytes(picture), 2},
      {"JPEG XL, lossless", testing_support::jxlBytes(picture, jxlLossless), 0},
      {"JPEG XL, 16 bits", testing_support::jxlBytes(picture, jxl16), 0},
      {"DNG, developed", testing_support::dngBytes(testPicture(128)), 2},
      {"DNG without a preview", testing_support::dngBytes(testPicture(128), false), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Described d = describe(c.bytes);
    ASSERT_TRUE(d.decoded) << d.note;
    EXPECT_EQ(d.note, "");
    EXPECT_TRUE(near(d.bins, testPictureBins(), c.tolerance));
  }
}

// hueloom's descriptor stays cv::imread's: none of these but a raw file in
// a TIFF, whose first directory (here its preview, 40 levels off in red)
// it reads, where hueloom-rank develops the sensor's data.
TEST(LibraryPixels, HueloomsDescriptorOfThemIsCvImreadsStill) {
  EXPECT_FALSE(describe(testing_support::gifBytes(testPicture(16)), false).decoded);
  EXPECT_FALSE(describe(testing_support::testPictureSvg(16, 16), false).decoded);
  EXPECT_FALSE(describe(testing_support::heifBytes(testPicture(16)), false).decoded);
  EXPECT_FALSE(describe(testing_support::jxlBytes(testPicture(16)), false).decoded);
  const std::string dng = testing_support::dngBytes(testPicture(128), true, cv::Vec3i(0, 0, 40));
  const Described stored = describe(dng, false);
  ASSERT_TRUE(stored.decoded) << stored.note;
  EXPECT_EQ(stored.bins.count(393), 0u);  // the preview's red is (248, 48, 48)
  EXPECT_EQ(stored.bins.at(457), 25);
  EXPECT_TRUE(near(describe(dng).bins, testPictureBins(), 2));
}

// Transparent pixels are left out, whatever the format says them with;
// the canvas around a GIF's first frame is transparent; a drawing that
// covers nothing has no visible pixel.
TEST(LibraryPixels, TransparencyAsEachFormatHasIt) {
  const cv::Mat picture = testPicture(64, true);
  using testing_support::HeifOptions;
  using testing_support::JxlOptions;
  HeifOptions avif;
  avif.av1 = true;
  JxlOptions lossless;
  lossless.lossless = true;
  testing_support::GifLayout offset;
  offset.screenWidth = offset.screenHeight = 128;
  offset.left = 32;
  offset.top = 64;
  const struct {
    const char* name;
    std::string bytes;
    std::map<int, int> bins;
    int tolerance;
  } cases[] = {
      {"GIF's colour key", testing_support::gifBytes(picture), testPictureBins(true), 0},
      {"a GIF's frame smaller than its screen", testing_support::gifBytes(testPicture(64), offset),
       testPictureBins(), 0},
      {"SVG's canvas", testing_support::testPictureSvg(64, 64, true), testPictureBins(true), 0},
      {"HEIC's alpha image", testing_support::heifBytes(picture), testPictureBins(true), 2},
      {"AVIF's alpha image", testing_support::heifBytes(picture, avif), testPictureBins(true), 2},
      {"JPEG XL's alpha", testing_support::jxlBytes(picture), testPictureBins(true), 2},
      {"JPEG XL's alpha, lossless", testing_support::jxlBytes(picture, lossless),
       testPictureBins(true), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Described d = describe(c.bytes);
    ASSERT_TRUE(d.decoded) << d.note;
    EXPECT_TRUE(near(d.bins, c.bins, c.tolerance));
  }
  const Described empty = describe("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\"/>");
  EXPECT_TRUE(empty.noVisiblePixel);
  EXPECT_EQ(empty.note, "");
}

// The colours a profile or colour description gives the numbers reach
// sRGB as a PNG's iCCP profile does: the same numbers, in a PNG with the
// same profile, give the descriptor to hold them against. BT.709's
// transfer is taken as displays show it, a gamma of 2.4 (BT.1886).
TEST(LibraryPixels, ProfilesAndColourDescriptionsAreApplied) {
  const cv::Mat picture = testPicture(64);
  // Greys whose bins a 2.4 gamma moves (40 to 28, 100 to 92), where it
  // leaves the test picture's, losslessly.
  cv::Mat greys(64, 64, CV_8UC3, cv::Scalar(40, 40, 40));
  greys(cv::Rect(32, 0, 32, 64)).setTo(cv::Scalar(100, 100, 100));
  const std::string adobe = testing_support::adobeRgbProfile();
  using testing_support::HeifOptions;
  using testing_support::JxlOptions;
  HeifOptions heicIcc, avifIcc, p3, bt709;
  heicIcc.icc = avifIcc.icc = adobe;
  avifIcc.av1 = p3.av1 = bt709.av1 = true;
  p3.primaries = 12;
  p3.transfer = 13;
  bt709.primaries = 1;
  bt709.transfer = 1;
  bt709.lossless = true;
  JxlOptions jxlIcc, jxlLosslessIcc;
  jxlIcc.icc = jxlLosslessIcc.icc = adobe;
  jxlLosslessIcc.lossless = true;
  const struct {
    const char* name;
    const cv::Mat& picture;
    std::string bytes;
    std::string profile;  // of the PNG to hold it against
    int tolerance;
  } cases[] = {
      {"HEIC's ICC profile", picture, testing_support::heifBytes(picture, heicIcc), adobe, 2},
      {"AVIF's ICC profile", picture, testing_support::heifBytes(picture, avifIcc), adobe, 2},
      {"AVIF's nclx Display P3", picture, testing_support::heifBytes(picture, p3),
       testing_support::displayP3Profile(), 2},
      {"AVIF's nclx BT.709, lossless", greys, testing_support::heifBytes(greys, bt709),
       testing_support::bt709DisplayProfile(), 0},
      // libjxl renders XYB into sRGB itself, clipping the wider gamut.
      {"JPEG XL's ICC profile, lossy", picture, testing_support::jxlBytes(picture, jxlIcc), adobe,
       3},
      {"JPEG XL's ICC profile, lossless", picture,
       testing_support::jxlBytes(picture, jxlLosslessIcc), adobe, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Described png = describe(testing_support::pngWithProfile(c.picture, c.profile));
    const Described plain = describe(testing_support::pngWithProfile(c.picture, ""));
    ASSERT_TRUE(png.decoded);
    ASSERT_NE(png.bins, plain.bins);  // the profile moves colours
    const Described d = describe(c.bytes);
    ASSERT_TRUE(d.decoded) << d.note;
    EXPECT_EQ(d.note, "");
    EXPECT_TRUE(near(d.bins, png.bins, c.tolerance));
  }
}

// What cannot be applied is said, and the numbers are taken as sRGB.
TEST(LibraryPixels, AColourDescriptionNotAppliedIsNamed) {
  const cv::Mat picture = testPicture(64);
  std::string damaged = testing_support::adobeRgbProfile();
  for (std::size_t k = 128; k < damaged.size(); ++k) damaged[k] = 'x';  // its tag table
  testing_support::HeifOptions broken, pq;
  broken.icc = damaged;
  pq.av1 = true;
  pq.primaries = 9;
  pq.transfer = 16;
  const struct {
    const char* name;
    std::string bytes;
    const char* note;
  } cases[] = {
      {"a damaged ICC profile", testing_support::heifBytes(picture, broken),
       "its ICC profile is unusable: Little CMS reported \"Too many tags (2021161080)\"; indexed "
       "as sRGB"},
      {"PQ", testing_support::heifBytes(picture, pq),
       "its transfer curve is PQ (high dynamic range); indexed as sRGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Described d = describe(c.bytes);
    ASSERT_TRUE(d.decoded) << d.note;
    EXPECT_EQ(d.note, c.note);
    EXPECT_TRUE(near(d.bins, testPictureBins(), 2));
  }
}

// Damaged and hostile files: each refused with its cause, or decoded as
// far as it goes with the codec's complaint, never anything read from
// outside a drawing; every case ends (the bombs are stopped by the
// libraries' limits or by ours, before their memory is spent).
TEST(LibraryPixels, DamagedAndHostileFilesEachWithItsCause) {
  TempDir dir;
  testing_support::writeImage(dir.file("red.png"), testing_support::flatImage(8, 8, {0, 0, 255}));
  const cv::Mat picture = testPicture(64);
  testing_support::HeifOptions avif;
  avif.av1 = true;
  testing_support::GifLayout hugeScreen, manyFrames;
  hugeScreen.screenWidth = hugeScreen.screenHeight = 65535;
  manyFrames.frames = 10000;
  testing_support::HeifGrid hugeGrid;
  hugeGrid.width = hugeGrid.height = 60000;
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY a0 \"haha\">\n";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\"><text>&a12;</text></svg>\n";
  std::string useBomb =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"9\" height=\"9\"><defs><rect id=\"u0\" width=\"1\" height=\"1\"/>";
  for (int i = 1; i <= 8; ++i) {
    useBomb += "<g id=\"u" + std::to_string(i) + "\">";
    for (int k = 0; k < 10; ++k) useBomb += "<use xlink:href=\"#u" + std::to_string(i - 1) + "\"/>";
    useBomb += "</g>";
  }
  useBomb += "</defs><use xlink:href=\"#u8\"/></svg>";
  const std::string useLoop =
      "<g id=\"a\"><use xlink:href=\"#b\"/></g><g id=\"b\"><use xlink:href=\"#a\"/></g>"
      "<use xlink:href=\"#a\"/><use id=\"self\" xlink:href=\"#self\"/>";
  const std::string outside = "<image width=\"64\" height=\"64\" xlink:href=\"file://" +
                              dir.file("red.png") +
                              "\"/><image width=\"64\" height=\"64\" xlink:href=\"red.png\"/>"
                              "<image width=\"64\" height=\"64\" "
                              "xlink:href=\"http://127.0.0.1:9/red.png\"/>";
  const struct {
    const char* name;
    std::string bytes;
    bool decoded;
    const char* note;  // the whole note, or its start and end about a '*'
  } cases[] = {
      {"GIF cut in its image data", half(testing_support::gifBytes(testPicture(256))), true,
       "the decoder reported \"Failed to read from given file\"; indexed from the pixels it gave"},
      {"GIF cut in its colour table", half(testing_support::gifBytes(picture)), false,
       "the decoder reported \"No screen descriptor detected\""},
      {"SVG cut", half(testing_support::testPictureSvg(64, 64)), false,
       "the decoder reported \"XML parse error: *"},
      {"HEIC cut", half(testing_support::heifBytes(picture)), false,
       "the decoder reported \"Invalid input: *"},
      {"AVIF cut", half(testing_support::heifBytes(picture, avif)), false,
       "the decoder reported \"Invalid input: *"},
      {"JPEG XL cut", half(testing_support::jxlBytes(picture)), false, "libjxl cannot decode it"},
      {"DNG cut", half(testing_support::dngBytes(testPicture(128))), false,
       "the decoder reported \"Unsupported file format or not RAW file\""},
      {"GIF declaring a 65535 x 65535 screen",
       testing_support::gifBytes(testPicture(4), hugeScreen), false,
       "its canvas of 65535 x 65535 pixels is beyond the decoder's size limits"},
      {"HEIC declaring 40000 x 40000", withIspe(testing_support::heifBytes(picture), 40000), false,
       "the decoder reported \"Memory allocation error: Security limit exceeded: Image size "
       "40000x40000 exceeds the maximum image size 32768x32768\""},
      {"HEIF grid declaring 60000 x 60000", testing_support::heifGridBytes(hugeGrid), false,
       "the decoder reported \"Memory allocation error: Security limit exceeded: Image size "
       "60000x60000 exceeds the maximum image size 32768x32768\""},
      {"JPEG XL declaring 2^20 + 1 a side", jxlDeclaring((1u << 20) + 1), false,
       "its image of 1048577 x 1048577 pixels is beyond the decoder's size limits"},
      {"DNG declaring 100000 x 100000",
       withRawSize(testing_support::dngBytes(testPicture(64), false), 100000), false,
       "the decoder reported \"Unsupported file format or not RAW file\""},
      {"SVG declaring 2000000 x 1000000, drawn at 512 x 256",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000000\" height=\"1000000\">"
       "<rect width=\"1000000\" height=\"1000000\" fill=\"rgb(208,48,48)\"/>"
       "<rect x=\"1000000\" width=\"1000000\" height=\"1000000\" fill=\"rgb(48,80,208)\"/></svg>",
       true, ""},
      {"SVG reaching for a file and the network",
       testing_support::testPictureSvg(64, 64, false, outside), true, ""},
      {"SVG with an external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY secret SYSTEM "
       "\"file:///etc/hostname\"> ]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
       "width=\"9\"><text>&secret;</text></svg>\n",
       false, "the decoder reported \"XML parse error: *Entity 'secret' not defined\""},
      {"SVG entity expansion bomb", laughs, false,
       "the decoder reported \"XML parse error: *Detected an entity reference loop\""},
      {"SVG with endless loops of <use>", testing_support::testPictureSvg(64, 64, false, useLoop),
       true, ""},
      {"SVG <use> bomb (10^8 instances)", useBomb, false,
       "the decoder reported \"exceeded more than 500000 referenced elements\""},
      {"GIF of 10,000 frames", testing_support::gifBytes(testPicture(8), manyFrames), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Described d = describe(c.bytes);
    EXPECT_EQ(d.decoded, c.decoded) << d.note;
    const std::string note = c.note;
    const std::size_t star = note.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(d.note, note);
    } else {
      const std::string after = note.substr(star + 1);
      EXPECT_EQ(d.note.substr(0, star), note.substr(0, star));
      EXPECT_TRUE(d.note.size() >= star + after.size() &&
                  d.note.compare(d.note.size() - after.size(), after.size(), after) == 0)
          << d.note;
    }
    if (c.decoded) {
      EXPECT_EQ(d.bins.count(448), 0u);  // no red of the file beside it
    }
  }
  // Its colours as the drawing's declared size gives them: halves.
  EXPECT_EQ(describe(cases[12].bytes).bins, (std::map<int, int>{{393, 50}, {86, 50}}));
  EXPECT_EQ(describe(cases[13].bytes).bins, testPictureBins());
  EXPECT_EQ(describe(cases[18].bytes).bins, testPictureBins());
}

// librsvg keeps a drawing whole in memory: a file beyond the size limit is
// refused before a byte of it is read.
TEST(LibraryPixels, AnSvgPastTheSizeLimitIsRefusedUnread) {
  TempDir dir;
  writeFile(dir.file("big.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  ASSERT_EQ(truncate(dir.file("big.svg").c_str(), static_cast<off_t>(Hueloom::kMaxSvgBytes + 1)),
            0);
  const int fd = open(dir.file("big.svg").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<int> values;
  std::string note;
  EXPECT_FALSE(Hueloom::describeSeenPixels(fd, &values, &note));
  close(fd);
  EXPECT_EQ(note, "the file is larger than 64 MiB");
}

// Files of every format in the workers of a fresh process, each starved
// of memory: what each library does then costs its own image, with its
// cause, and the PNG beside them is decoded. libjxl crashes (it does not
// check its allocations), LibRaw and librsvg run out of memory, libheif's
// AV1 decoder fails, and its HEVC decoder (libde265) waits for ever for
// the helper thread that could not be started, until the time limit.
// (GIF is counted in a row of memory, so it is not among them.)
TEST(LibraryPixels, EachDecoderFailsInItsWorkerAlone) {
#ifdef HUELOOM_ASAN
  GTEST_SKIP() << "AddressSanitizer sets no memory limit on the workers";
#endif
  TempDir dir;
  const cv::Mat picture = testPicture(512);
  testing_support::HeifOptions avif;
  avif.av1 = true;
  std::string dots;
  for (int i = 0; i < 20000; ++i)
    dots += "<rect x=\"" + std::to_string(i % 200) + "\" y=\"" + std::to_string(i / 200) +
            "\" width=\"1\" height=\"1\"/>";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"drawing.svg", testing_support::testPictureSvg(200, 100, false, dots)},
      {"photo.heic", testing_support::heifBytes(picture)},
      {"photo.avif", testing_support::heifBytes(picture, avif)},
      {"photo.jxl", testing_support::jxlBytes(picture)},
      {"photo.dng", testing_support::dngBytes(picture)},
  };
  // The time limit ends the decoder that never ends; the others fail
  // within milliseconds.
  std::vector<std::string> argv = {DECODE_RUNNER, std::to_string(1u << 20), "2", "3"};
  for (const auto& f : files) {
    writeFile(dir.file(f.name), f.bytes);
    argv.push_back(dir.file(f.name));
  }
  testing_support::writeImage(dir.file("good.png"), testing_support::flatImage(2, 2, {0, 0, 255}));
  argv.push_back(dir.file("good.png"));
  const testing_support::RunResult run = testing_support::runCommand(dir.path(), argv);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(run.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), argv.size() - 4) << run.out;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    SCOPED_TRACE(files[k].name);
    EXPECT_EQ(lines[k].substr(0, lines[k].find(' ', 2) + 1), std::to_string(k) + " 0 ");
    EXPECT_NE(lines[k].find("\"the decoder "), std::string::npos) << lines[k];
  }
  EXPECT_EQ(lines.back(), "5 1 \"\"");
}

// A thumbnail's picture has its colour description applied as the seen
// pixels have (a BT.709 transfer moves the greys 40 and 100 to about 28 and
// 92), so that the sheet shows what was ranked.
TEST(LibraryPixels, ThePictureOfAThumbnailHasItsProfileApplied) {
  cv::Mat greys(64, 64, CV_8UC3, cv::Scalar(40, 40, 40));
  greys(cv::Rect(32, 0, 32, 64)).setTo(cv::Scalar(100, 100, 100));
  testing_support::HeifOptions bt709;
  bt709.av1 = true;
  bt709.primaries = 1;
  bt709.transfer = 1;
  bt709.lossless = true;
  TempDir dir;
  writeFile(dir.file("greys.avif"), testing_support::heifBytes(greys, bt709));
  const int fd = open(dir.file("greys.avif").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  cv::Mat picture;
  std::string note;
  EXPECT_EQ(Hueloom::pictureWithLibrary(fd, &picture, &note), Hueloom::RowByRow::kCounted) << note;
  close(fd);
  ASSERT_EQ(picture.type(), CV_8UC3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(picture.at<cv::Vec3b>(10, 10)[c], 28, 3);
    EXPECT_NEAR(picture.at<cv::Vec3b>(10, 50)[c], 92, 3);
  }
}

// The default descriptor of every format: a page's solid background left
// out as of a PNG (the square's colour alone remains, the page's share
// said), and a picture without one described exactly as the seen pixels.
TEST(LibraryPixels, EveryFormatLeavesOutASolidBackground) {
  cv::Mat page(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(16, 16, 32, 32)).setTo(cv::Scalar(208, 16, 16));  // #1010d0
  const cv::Mat picture = testPicture(64);
  const std::string pageSvg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
      "<rect width=\"64\" height=\"64\" fill=\"#ffffff\"/>"
      "<rect x=\"16\" y=\"16\" width=\"32\" height=\"32\" fill=\"#1010d0\"/></svg>";
  testing_support::HeifOptions avif;
  avif.av1 = true;
  testing_support::GifLayout interlaced;
  interlaced.interlaced = true;
  const struct {
    const char* name;
    std::string page, picture;
  } formats[] = {
      {"SVG", pageSvg, testing_support::testPictureSvg(64, 64)},
      {"GIF", testing_support::gifBytes(page), testing_support::gifBytes(picture)},
      // Its rows out of order: those after the first pass are held.
      {"GIF, interlaced", testing_support::gifBytes(page, interlaced),
       testing_support::gifBytes(picture, interlaced)},
      {"HEIC", testing_support::heifBytes(page), testing_support::heifBytes(picture)},
      {"AVIF", testing_support::heifBytes(page, avif), testing_support::heifBytes(picture, avif)},
      {"JPEG XL", testing_support::jxlBytes(page), testing_support::jxlBytes(picture)},
      {"camera RAW", testing_support::dngBytes(page), testing_support::dngBytes(picture)},
  };
  const auto foreground = [](const std::string& bytes, Hueloom::Background* background,
                             std::vector<int>* values) {
    TempDir dir;
    writeFile(dir.file("file"), bytes);
    const int fd = open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the fixture");
    std::string note;
    const bool decoded = Hueloom::describeSeenForeground(fd, values, &note, background);
    close(fd);
    return decoded;
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    Hueloom::Background background;
    std::vector<int> values;
    ASSERT_TRUE(foreground(f.page, &background, &values));
    ASSERT_TRUE(background.found());
    EXPECT_NEAR(background.rgb >> 16 & 0xff, 255, 8);
    EXPECT_NEAR(background.rgb & 0xff, 255, 8);
    EXPECT_NEAR(background.share, 7500, 500);  // of the page's 4096 pixels, 3072
    const int square = Hueloom::binOfChannels(0x10, 0x10, 0xd0);
    EXPECT_GE(values[static_cast<std::size_t>(square)], 80) << "the square's bin";

    ASSERT_TRUE(foreground(f.picture, &background, &values));
    EXPECT_FALSE(background.found());
    std::map<int, int> bins;
    for (std::size_t k = 0; k < values.size(); ++k)
      if (values[k] != 0) bins[static_cast<int>(k)] = values[k];
    EXPECT_EQ(bins, describe(f.picture).bins);
  }
}

// Thumbnails of every format, by the same decoders in the workers: the
// picture's own shape (a drawing's aspect; a raw file turned and developed
// at half size, 128 pixels a side, then enlarged to 200 as any small image
// is, at most twice), its colours where they are.
TEST(LibraryPixels, EveryFormatGivesAThumbnail) {
  TempDir dir;
  const cv::Mat picture = testPicture(256);
  testing_support::HeifOptions avif;
  avif.av1 = true;
  const struct {
    const char* name;
    std::string bytes;
    int width, height;
  } files[] = {
      {"drawing.svg", testing_support::testPictureSvg(200, 100), 200, 100},
      {"anim.gif", testing_support::gifBytes(picture), 200, 200},
      {"photo.heic", testing_support::heifBytes(picture), 200, 200},
      {"photo.avif", testing_support::heifBytes(picture, avif), 200, 200},
      {"photo.jxl", testing_support::jxlBytes(picture), 200, 200},
      {"photo.dng", testing_support::dngBytes(picture), 200, 200},
  };
  std::vector<std::string> paths;
  for (const auto& f : files) {
    writeFile(dir.file(f.name), f.bytes);
    paths.push_back(dir.file(f.name));
  }
  Hueloom::DecodeOptions options;
  options.workers = 3;
  Hueloom::RecordingReporter reporter;
  const std::vector<Hueloom::Thumbnail> thumbnails =
      Hueloom::makeThumbnails(paths, 200, options, reporter);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(files[k].name);
    const Hueloom::Thumbnail& t = thumbnails[k];
    ASSERT_TRUE(t.made) << t.reason;
    EXPECT_EQ(t.width, files[k].width);
    EXPECT_EQ(t.height, files[k].height);
    const cv::Mat back =
        cv::imdecode(std::vector<uchar>(t.jpeg.begin(), t.jpeg.end()), cv::IMREAD_COLOR);
    ASSERT_EQ(back.cols, t.width);
    const cv::Vec3b red = back.at<cv::Vec3b>(t.height / 4, t.width / 4);
    const cv::Vec3b blue = back.at<cv::Vec3b>(3 * t.height / 4, t.width / 4);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(red[c], cv::Vec3b(48, 48, 208)[c], 16) << "the red quarter";
      EXPECT_NEAR(blue[c], cv::Vec3b(208, 80, 48)[c], 16) << "the blue quarter";
    }
  }
}

}  // namespace
