// hueloom-rank's descriptor, the pixels a person sees: alpha from half up
// counts, on every form of transparency a PNG has and through both ways of
// decoding; an image with no visible pixel; opaque sRGB images keep
// hueloom's descriptor exactly; an image saved in Adobe RGB with its
// profile gives the descriptor of the same image saved in sRGB; broken
// profiles are named once and the pixels taken as sRGB, in the workers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/reporter.h"
#include "common/text.h"
#include "decode/describe.h"
#include "decode/descriptor_pool.h"
#include "decode/files.h"
#include "decode/imread_pixels.h"
#include "gendescriptor.h"
#include "test_support.h"

namespace {

using Hueloom::BinCounts;
using Hueloom::DescriptorKind;
using Hueloom::RowByRow;
using testing_support::pngChunk;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr DescriptorKind kSeen = DescriptorKind::kSeenPixels;

// ---- Fixtures ----

// One pixel as a test states it: colour as R, G, B and alpha, all on the
// file's own scale (0..255, or 0..65535 at 16 bits).
struct Pixel {
  unsigned r, g, b, a;
};

void appendBytes(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// A PNG of colour type colour and depth from rows of samples as the file
// stores them (grey, grey + alpha, RGB, RGBA or palette indexes), with a
// palette and its tRNS alpha, or a tRNS key colour, when given.
struct PngImage {
  int colour;
  int depth;
  std::vector<std::vector<unsigned>> rows;
  std::vector<png_color> palette;
  std::vector<png_byte> paletteAlpha;  // tRNS of a palette (may be shorter)
  const png_color_16* key = nullptr;   // tRNS of grey or RGB
};

std::string pngBytes(const PngImage& image) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng cannot write the fixture");
  png_set_write_fn(png, &bytes, appendBytes, nullptr);
  const int perPixel = image.colour == PNG_COLOR_TYPE_GRAY         ? 1
                       : image.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : image.colour == PNG_COLOR_TYPE_RGB        ? 3
                       : image.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                   : 1;
  const auto width = static_cast<png_uint_32>(image.rows[0].size() / perPixel);
  png_set_IHDR(png, info, width, static_cast<png_uint_32>(image.rows.size()), image.depth,
               image.colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty())
    png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  if (!image.paletteAlpha.empty())
    png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()),
                 nullptr);
  if (image.key != nullptr) png_set_tRNS(png, info, nullptr, 0, image.key);
  png_write_info(png, info);
  for (const std::vector<unsigned>& samples : image.rows) {
    std::vector<png_byte> row;
    if (image.depth < 8) {  // several samples a byte, the first highest
      const std::size_t each = 8 / static_cast<std::size_t>(image.depth);
      row.assign((samples.size() + each - 1) / each, 0);
      for (std::size_t j = 0; j < samples.size(); ++j)
        row[j / each] = static_cast<png_byte>(
            row[j / each] | samples[j] << (8 - image.depth * static_cast<int>(j % each + 1)));
    }
    for (unsigned v : image.depth < 8 ? std::vector<unsigned>() : samples) {
      if (image.depth == 16) row.push_back(static_cast<png_byte>(v >> 8));
      row.push_back(static_cast<png_byte>(v & 0xff));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(&out[0]), &size,
               reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK)
    throw std::runtime_error("zlib cannot compress");
  out.resize(size);
  return out;
}

// The PNG with an iCCP chunk holding profile, right after its header.
std::string withProfile(const std::string& png, const std::string& profile, bool goodCrc = true) {
  const std::string chunk =
      pngChunk("iCCP", std::string("icc\0\0", 5) + deflated(profile), goodCrc);
  return png.substr(0, 8 + 25) + chunk + png.substr(8 + 25);
}

// A JPEG of the BGR image, 4:4:4 at quality 100, with APP2 segments: the
// profile as the library splits it, or the raw segments given.
std::string jpegBytes(const cv::Mat& bgr, const std::string& profile,
                      const std::vector<std::string>& rawApp2 = {}) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  const bool grey = bgr.channels() == 1;
  info.image_width = static_cast<JDIMENSION>(bgr.cols);
  info.image_height = static_cast<JDIMENSION>(bgr.rows);
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < info.num_components; ++c)
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  if (!profile.empty())
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(profile.data()),
                           static_cast<unsigned>(profile.size()));
  for (const std::string& segment : rawApp2)
    jpeg_write_marker(&info, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(segment.data()),
                      static_cast<unsigned>(segment.size()));
  for (int i = 0; i < bgr.rows; ++i) {
    JSAMPROW row = const_cast<JSAMPROW>(bgr.ptr<uchar>(i));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// ---- Profiles, made here by Little CMS ----

std::string profileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, &bytes[0], &size);
  cmsCloseProfile(profile);
  return bytes;
}

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// Adobe RGB (1998): its primaries, D65 white and a gamma of 2.2 (its
// 563/256 rounded, as the issue that asked for it states it).
cmsHPROFILE adobeRgb() {
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return profile;
}

// A grey profile with a linear curve: its greys are far from sRGB's.
cmsHPROFILE linearGrey() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
  cmsFreeToneCurve(linear);
  return profile;
}

// The pixels of image (8-bit BGR or grey) converted from sRGB into the
// space of profile (RGB, or grey for a grey image), as an application
// saving in that space would.
cv::Mat fromSrgb(const cv::Mat& image, const std::string& profile) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE target =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  const bool grey = image.channels() == 1;
  cv::Mat colour = image;
  if (grey) cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
  cmsHTRANSFORM transform = cmsCreateTransform(
      srgb, TYPE_BGR_8, target, grey ? TYPE_GRAY_8 : TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  cv::Mat converted(image.size(), image.type());
  for (int i = 0; i < image.rows; ++i)
    cmsDoTransform(transform, colour.ptr<uchar>(i), converted.ptr<uchar>(i),
                   static_cast<cmsUInt32Number>(image.cols));
  cmsDeleteTransform(transform);
  cmsCloseProfile(target);
  cmsCloseProfile(srgb);
  return converted;
}

// ---- Decoding ----

struct Described {
  bool decoded;
  std::vector<int> values;
  std::string note;
};

Described describeWith(bool (*describe)(int, std::vector<int>*, std::string*),
                       const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  Described d;
  d.decoded = describe(fd, &d.values, &d.note);
  close(fd);
  return d;
}

Described seen(const std::string& path) { return describeWith(Hueloom::describeSeenPixels, path); }
Described stored(const std::string& path) { return describeWith(Hueloom::describeFile, path); }

bool probe(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool same = Hueloom::storedPixelsAreSeen(fd);
  close(fd);
  return same;
}

// What the rule gives: every pixel of alpha at least half of max counted
// in the bin of its colour cut to 8 bits, the others hidden.
BinCounts expectedCounts(const std::vector<Pixel>& pixels, unsigned max) {
  BinCounts counts;
  const unsigned shift = max > 255 ? 8 : 0;
  for (const Pixel& p : pixels) {
    if (2 * p.a < max + 1) {
      ++counts.hidden;
      continue;
    }
    const int rgb = static_cast<int>((p.r >> shift) << 16 | (p.g >> shift) << 8 | (p.b >> shift));
    ++counts.bins[static_cast<std::size_t>(colourBin(rgb))];
    ++counts.pixels;
  }
  return counts;
}

testing::AssertionResult sameCounts(const BinCounts& got, const BinCounts& want) {
  if (got.pixels != want.pixels || got.hidden != want.hidden)
    return testing::AssertionFailure() << got.pixels << " counted and " << got.hidden
                                       << " hidden, not " << want.pixels << " and " << want.hidden;
  for (int k = 0; k < kBins; ++k)
    if (got.bins[k] != want.bins[k])
      return testing::AssertionFailure()
             << "bin " << k << ": " << got.bins[k] << ", not " << want.bins[k];
  return testing::AssertionSuccess();
}

// ---- Visible pixels ----

// Four pixel kinds whose alpha lies at 0, just below half, at half and
// full, in 45-pixel rows (two vector blocks and a tail): a row all full,
// a row all clear, then rows where the kinds take turns.
std::vector<std::vector<int>> kindRows() {
  std::vector<std::vector<int>> rows(6, std::vector<int>(45));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int j = 0; j < 45; ++j)
      rows[i][j] = i == 0 ? 3 : i == 1 ? 0 : static_cast<int>((j + i) % 4);
  return rows;
}

struct AlphaCase {
  std::string name;
  PngImage png;
  std::vector<Pixel> pixels;  // every pixel of the image
  unsigned max;               // of alpha and samples
  // Whether cv::imread gives the alpha: it keeps none for a grey image's
  // tRNS colour, and so counts every pixel of one.
  bool imreadSeesAlpha = true;
};

std::vector<AlphaCase> alphaCases() {
  static const png_color_16 rgbKey = [] {
    png_color_16 k{};
    k.red = 200, k.green = 20, k.blue = 20;
    return k;
  }();
  static const png_color_16 greyKey = [] {
    png_color_16 k{};
    k.gray = 5;  // of 4 bits
    return k;
  }();
  const unsigned alpha8[4] = {0, 127, 128, 255};
  const unsigned alpha16[4] = {0, 32767, 32768, 65535};
  const Pixel colours[4] = {
      {250, 10, 10, 0}, {10, 250, 10, 0}, {10, 10, 250, 0}, {250, 250, 250, 0}};
  const unsigned greys[4] = {20, 100, 170, 240};
  std::vector<AlphaCase> cases;
  auto add = [&](const std::string& name, int colour, int depth,
                 const std::function<void(int kind, std::vector<unsigned>*, Pixel*)>& pixel) {
    AlphaCase c{name, {colour, depth, {}, {}, {}, nullptr}, {}, depth == 16 ? 65535u : 255u, true};
    for (const std::vector<int>& kinds : kindRows()) {
      std::vector<unsigned> row;
      for (int kind : kinds) {
        Pixel p{};
        pixel(kind, &row, &p);
        c.pixels.push_back(p);
      }
      c.png.rows.push_back(row);
    }
    cases.push_back(std::move(c));
  };
  for (int depth : {8, 16}) {
    const unsigned* alpha = depth == 8 ? alpha8 : alpha16;
    const unsigned scale = depth == 8 ? 1 : 257;
    add("RGBA " + std::to_string(depth), PNG_COLOR_TYPE_RGB_ALPHA, depth,
        [&, alpha, scale](int kind, std::vector<unsigned>* row, Pixel* p) {
          const Pixel c = colours[kind];
          *p = {c.r * scale, c.g * scale, c.b * scale, alpha[kind]};
          row->insert(row->end(), {p->r, p->g, p->b, p->a});
        });
    add("grey and alpha " + std::to_string(depth), PNG_COLOR_TYPE_GRAY_ALPHA, depth,
        [&, alpha, scale](int kind, std::vector<unsigned>* row, Pixel* p) {
          const unsigned v = greys[kind] * scale;
          *p = {v, v, v, alpha[kind]};
          row->insert(row->end(), {v, p->a});
        });
  }
  // A palette of five: four with tRNS entries, the fifth beyond the tRNS
  // chunk and so opaque, taken by every seventh full pixel.
  add("palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8,
      [&](int kind, std::vector<unsigned>* row, Pixel* p) {
        const int index = row->size() % 7 == 3 && kind == 3 ? 4 : kind;
        const Pixel c = index == 4 ? Pixel{90, 60, 30, 255} : colours[kind];
        *p = {c.r, c.g, c.b, index == 4 ? 255 : alpha8[kind]};
        row->push_back(static_cast<unsigned>(index));
      });
  for (int k = 0; k < 4; ++k)
    cases.back().png.palette.push_back({static_cast<png_byte>(colours[k].r),
                                        static_cast<png_byte>(colours[k].g),
                                        static_cast<png_byte>(colours[k].b)});
  cases.back().png.palette.push_back({90, 60, 30});
  cases.back().png.paletteAlpha.assign({0, 127, 128, 255});
  // One colour declared transparent: kind 0 has it, the others not.
  add("RGB with a tRNS colour", PNG_COLOR_TYPE_RGB, 8,
      [&](int kind, std::vector<unsigned>* row, Pixel* p) {
        *p = kind == 0 ? Pixel{200, 20, 20, 0}
                       : Pixel{colours[kind].r, colours[kind].g, colours[kind].b, 255};
        if (kind == 2) *p = Pixel{201, 20, 20, 255};  // one level from the key: opaque
        row->insert(row->end(), {p->r, p->g, p->b});
      });
  cases.back().png.key = &rgbKey;
  add("4-bit grey with a tRNS grey", PNG_COLOR_TYPE_GRAY, 4,
      [&](int kind, std::vector<unsigned>* row, Pixel* p) {
        const unsigned level = kind == 0 ? 5u : static_cast<unsigned>(4 + 3 * kind);
        const unsigned v = level * 17;  // 4 bits scaled to 8
        *p = {v, v, v, kind == 0 ? 0u : 255u};
        row->push_back(level);
      });
  cases.back().png.key = &greyKey;
  cases.back().imreadSeesAlpha = false;
  return cases;
}

TEST(SeenPixels, AlphaFromHalfCountsRowByRowAndThroughImread) {
  TempDir dir;
  for (const AlphaCase& c : alphaCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image.png");
    writeFile(path, pngBytes(c.png));
    const BinCounts want = expectedCounts(c.pixels, c.max);
    ASSERT_GT(want.pixels, 0u);
    ASSERT_GT(want.hidden, 0u);

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    BinCounts rows, imread;
    std::string rowNote, imreadNote;
    EXPECT_EQ(Hueloom::countRowByRow(fd, &rows, &rowNote, kSeen), RowByRow::kCounted);
    EXPECT_TRUE(sameCounts(rows, want)) << "row by row";
    EXPECT_TRUE(Hueloom::countWithImread(fd, &imread, &imreadNote, kSeen));
    if (c.imreadSeesAlpha) {
      EXPECT_TRUE(sameCounts(imread, want)) << "through cv::imread";
    } else {
      std::vector<Pixel> opaque = c.pixels;
      for (Pixel& p : opaque) p.a = c.max;
      EXPECT_TRUE(sameCounts(imread, expectedCounts(opaque, c.max))) << "through cv::imread";
    }
    EXPECT_EQ(rowNote + imreadNote, "");
    EXPECT_FALSE(Hueloom::storedPixelsAreSeen(fd));
    close(fd);
    const Described d = seen(path);
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.values, Hueloom::percentages(want));
    // hueloom's own descriptor still counts every pixel.
    EXPECT_NE(stored(path).values, d.values);
  }
}

TEST(SeenPixels, AnImageWithNoVisiblePixelIsLeftOutWithAWarning) {
  TempDir dir;
  PngImage clear{PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, {}, {}, nullptr};
  for (int i = 0; i < 3; ++i) clear.rows.push_back({255, 0, 0, 127, 0, 0, 255, 0});
  const std::string path = dir.file("clear.png");
  writeFile(path, pngBytes(clear));
  const Described d = seen(path);
  EXPECT_TRUE(d.decoded);
  EXPECT_TRUE(d.values.empty());
  EXPECT_EQ(d.note, "");

  Hueloom::DecodeOptions options;
  options.kind = kSeen;
  Hueloom::RecordingReporter reporter;
  const auto images = Hueloom::describeImages({path}, options, reporter);
  EXPECT_FALSE(images[0].decoded);
  EXPECT_TRUE(images[0].noVisiblePixel);
  EXPECT_EQ(images[0].values, std::vector<int>(kBins, 0));
  EXPECT_EQ(reporter.text(), "warning: image " + Hueloom::quoted(path) +
                                 " has no visible pixel (all are more than half "
                                 "transparent); it is left out of the ranking\n");
}

// ---- Opaque sRGB images: hueloom's descriptor exactly ----

cv::Mat patches(int channels) {
  cv::Mat image(32, 48, channels == 1 ? CV_8UC1 : CV_8UC3);
  cv::RNG random(5);
  random.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

std::string srgbProfile() { return profileBytes(cmsCreate_sRGBProfile()); }

TEST(SeenPixels, OpaqueSrgbImagesGetHueloomsDescriptorExactly) {
  TempDir dir;
  const cv::Mat colour = patches(3), grey = patches(1);
  cv::Mat opaque, opaque16;
  cv::cvtColor(colour, opaque, cv::COLOR_BGR2BGRA);
  opaque.convertTo(opaque16, CV_16UC4, 257);
  const std::string srgb = srgbProfile();
  std::vector<unsigned char> png;
  cv::imencode(".png", colour, png);
  const std::string plainPng(png.begin(), png.end());

  const struct {
    std::string name;  // the extension tells cv::imwrite the format
    std::function<void(const std::string&)> write;
    bool provablySame;  // what storedPixelsAreSeen must find
  } cases[] = {
      {"rgb.png", [&](const std::string& p) { cv::imwrite(p, colour); }, true},
      {"grey.png", [&](const std::string& p) { cv::imwrite(p, grey); }, true},
      {"16-bit.png",
       [&](const std::string& p) {
         cv::Mat m;
         colour.convertTo(m, CV_16UC3, 257);
         cv::imwrite(p, m);
       },
       true},
      {"alpha all full.png", [&](const std::string& p) { cv::imwrite(p, opaque); }, false},
      {"16-bit alpha all full.png", [&](const std::string& p) { cv::imwrite(p, opaque16); }, false},
      {"sRGB profile.png", [&](const std::string& p) { writeFile(p, withProfile(plainPng, srgb)); },
       false},
      {"colour.jpg", [&](const std::string& p) { writeFile(p, jpegBytes(colour, "")); }, true},
      {"grey.jpg", [&](const std::string& p) { writeFile(p, jpegBytes(grey, "")); }, true},
      {"sRGB profile.jpg", [&](const std::string& p) { writeFile(p, jpegBytes(colour, srgb)); },
       false},
      {"rgb.webp",
       [&](const std::string& p) {
         cv::imwrite(p, colour, {cv::IMWRITE_WEBP_QUALITY, 101});
       },
       false},
      {"alpha all full.webp",
       [&](const std::string& p) {
         cv::imwrite(p, opaque, {cv::IMWRITE_WEBP_QUALITY, 101});
       },
       false},
      {"alpha all full.tiff", [&](const std::string& p) { cv::imwrite(p, opaque); }, false},
      {"16-bit alpha all full.tiff", [&](const std::string& p) { cv::imwrite(p, opaque16); },
       false},
      {"grey.tiff", [&](const std::string& p) { cv::imwrite(p, grey); }, false},
      {"rgb.bmp", [&](const std::string& p) { cv::imwrite(p, colour); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.write(path);
    const Described want = stored(path);
    ASSERT_TRUE(want.decoded);
    const Described got = seen(path);
    EXPECT_TRUE(got.decoded);
    EXPECT_EQ(got.values, want.values);
    EXPECT_EQ(got.note, want.note);
    EXPECT_EQ(probe(path), c.provablySame);
  }
}

// ---- Profiles ----

TEST(SeenPixels, AnAdobeRgbFileWithItsProfileGivesTheSrgbDescriptor) {
  // Colours at least 6 levels inside their bins, in flat 8 x 8 patches
  // (one JPEG block each), so that the rounding of two conversions and of
  // the JPEG codec keep every pixel in its bin.
  cv::RNG random(11);
  cv::Mat srgb(32, 64, CV_8UC3), srgbGrey(32, 64, CV_8UC1);
  for (int y = 0; y < srgb.rows; y += 8)
    for (int x = 0; x < srgb.cols; x += 8) {
      cv::Vec3b c;
      for (int k = 0; k < 3; ++k)
        c[k] = static_cast<uchar>(32 * random.uniform(0, 8) + random.uniform(6, 27));
      srgb(cv::Rect(x, y, 8, 8)).setTo(c);
      srgbGrey(cv::Rect(x, y, 8, 8)).setTo(c[0]);
    }
  const std::string adobe = profileBytes(adobeRgb());
  const std::string grey = profileBytes(linearGrey());
  const cv::Mat inAdobe = fromSrgb(srgb, adobe);
  const cv::Mat inLinear = fromSrgb(srgbGrey, grey);
  cv::Mat withAlpha;
  cv::cvtColor(inAdobe, withAlpha, cv::COLOR_BGR2BGRA);
  for (int x = 0; x < withAlpha.cols; ++x) withAlpha.at<cv::Vec4b>(0, x)[3] = 0;  // a clear row
  cv::Mat srgbWithAlpha;
  cv::cvtColor(srgb, srgbWithAlpha, cv::COLOR_BGR2BGRA);
  for (int x = 0; x < withAlpha.cols; ++x) srgbWithAlpha.at<cv::Vec4b>(0, x)[3] = 0;

  auto encoded = [](const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
  };
  TempDir dir;
  const struct {
    std::string name;
    std::string bytes;  // in the profile's space
    cv::Mat reference;  // the same image in sRGB, saved without a profile
    int tolerance;      // per bin, in percent
  } cases[] = {
      {"Adobe RGB PNG", withProfile(encoded(inAdobe), adobe), srgb, 0},
      {"Adobe RGB PNG with alpha", withProfile(encoded(withAlpha), adobe), srgbWithAlpha, 0},
      {"Adobe RGB JPEG", jpegBytes(inAdobe, adobe), srgb, 1},
      {"linear grey PNG", withProfile(encoded(inLinear), grey), srgbGrey, 0},
      {"linear grey JPEG", jpegBytes(inLinear, grey), srgbGrey, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image");
    const std::string reference = dir.file("reference.png");
    writeFile(path, c.bytes);
    cv::imwrite(reference, c.reference);
    const Described want = seen(reference);
    const Described got = seen(path);
    ASSERT_TRUE(got.decoded);
    EXPECT_EQ(got.note, "");
    ASSERT_EQ(got.values.size(), want.values.size());
    int worst = 0;
    for (int k = 0; k < kBins; ++k)
      worst = std::max(worst, std::abs(got.values[k] - want.values[k]));
    EXPECT_LE(worst, c.tolerance);
    // Read as sRGB, as hueloom reads it, the same numbers are far off.
    const Described asNumbers = stored(path);
    int far = 0;
    for (int k = 0; k < kBins; ++k) far += std::abs(asNumbers.values[k] - want.values[k]);
    EXPECT_GT(far, 20);
    EXPECT_FALSE(probe(path));
    Hueloom::RecordingReporter reporter;
    // The thumbnail shows what the descriptor counts: the reference's
    // colours, not the numbers read as sRGB.
    const std::vector<Hueloom::Thumbnail> thumbnails =
        Hueloom::makeThumbnails({path, reference}, 200, Hueloom::DecodeOptions(), reporter);
    ASSERT_TRUE(thumbnails[0].made && thumbnails[1].made);
    const auto pixels = [](const Hueloom::Thumbnail& t) {
      return cv::imdecode(std::vector<uchar>(t.jpeg.begin(), t.jpeg.end()), cv::IMREAD_COLOR);
    };
    const cv::Mat shown = pixels(thumbnails[0]), meant = pixels(thumbnails[1]);
    ASSERT_EQ(shown.size(), meant.size());
    EXPECT_LE(cv::norm(shown, meant, cv::NORM_L1) / static_cast<double>(shown.total() * 3), 3.0);
  }
}

// A profile of lcms's making, with one tag removed: it reads, but no
// conversion can be built from it.
std::string withoutTag(cmsHPROFILE profile, cmsTagSignature tag) {
  cmsWriteTag(profile, tag, nullptr);
  return profileBytes(profile);
}

// An APP2 segment of an ICC profile: number seq of count.
std::string iccSegment(int seq, int count, const std::string& data) {
  return std::string("ICC_PROFILE\0", 12) + static_cast<char>(seq) + static_cast<char>(count) +
         data;
}

TEST(SeenPixels, ABrokenProfileIsNamedOnceAndItsPixelsTakenAsSrgb) {
  const cv::Mat colour = patches(3);
  std::vector<unsigned char> encoded;
  cv::imencode(".png", colour, encoded);
  const std::string png(encoded.begin(), encoded.end());
  const std::string adobe = profileBytes(adobeRgb());
  const std::string noise(600, '\x5a');
  const struct {
    std::string name;
    std::string bytes;
    std::string fault;  // the note's clause, from its start
  } cases[] = {
      {"PNG, not a profile", withProfile(png, noise), "libpng reported \"iCCP: "},
      {"PNG, a bad CRC", withProfile(png, adobe, false), "libpng reported \"iCCP: CRC error\""},
      {"PNG, a grey profile on colour", withProfile(png, profileBytes(linearGrey())),
       "libpng reported \"iCCP: "},
      {"PNG, no red curve", withProfile(png, withoutTag(adobeRgb(), cmsSigRedTRCTag)),
       "Little CMS reported \""},
      {"JPEG, not a profile", jpegBytes(colour, noise), "Little CMS reported \""},
      {"JPEG, a Lab profile", jpegBytes(colour, profileBytes(cmsCreateLab4Profile(nullptr))),
       "it is for Lab colours"},
      {"JPEG, a grey profile on colour", jpegBytes(colour, profileBytes(linearGrey())),
       "it is for grey pixels, and the image is in colour"},
      {"JPEG, half a profile", jpegBytes(colour, "", {iccSegment(2, 2, adobe.substr(300))}),
       "its APP2 segments do not make one whole profile"},
      {"JPEG, cut short", jpegBytes(colour, adobe.substr(0, 200)), "Little CMS reported \""},
  };
  TempDir dir;
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paths.push_back(dir.file(std::to_string(paths.size()) + ".img"));
    writeFile(paths.back(), c.bytes);
    const Described got = seen(paths.back());
    const Described asSrgb = stored(paths.back());
    EXPECT_TRUE(got.decoded);
    EXPECT_EQ(got.values, asSrgb.values);
    EXPECT_EQ(asSrgb.note, "");  // hueloom does not read profiles
    const std::string lead = "its ICC profile is unusable: " + c.fault;
    const std::string end = "; indexed as sRGB";
    EXPECT_EQ(got.note.rfind(lead, 0), 0u) << got.note;
    ASSERT_GE(got.note.size(), end.size()) << got.note;
    EXPECT_EQ(got.note.substr(got.note.size() - end.size()), end) << got.note;
  }
  // In the workers, one warning for each, naming the file.
  Hueloom::DecodeOptions options;
  options.kind = kSeen;
  Hueloom::RecordingReporter reporter;
  const auto images = Hueloom::describeImages(paths, options, reporter);
  ASSERT_EQ(reporter.messages().size(), paths.size()) << reporter.text();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(images[i].decoded) << cases[i].name;
    EXPECT_EQ(reporter.messages()[i].text,
              "image " + Hueloom::quoted(paths[i]) + ": " + images[i].note);
  }
}

}  // namespace
