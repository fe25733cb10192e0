/*
 * Makes small image files in memory for tests: one picture of flat colour areas, encoded as GIF,
 * HEIF, JPEG XL, DNG, TIFF, PNG or SVG, plus ICC profiles and gzip data to go with them. Pictures
 * come in as OpenCV's 8-bit BGR or BGRA, so the encoders here swap channels to RGB on the way.
 * Most results are built in a std::string, through a library's write callback or by joining bytes;
 * the TIFF-based ones go through a temporary file that is read back and removed. A step that fails
 * its check throws std::runtime_error naming what could not be made.
 */
#include "format_fixtures.h"

#include <gif_lib.h>
#include <jxl/encode.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace testing_support {

namespace {

// In BGR order: kRed is R 208, G 48, B 48, the same colour as rgb(208,48,48) in testPictureSvg().
const cv::Vec3b kRed(48, 48, 208), kGreen(80, 176, 48), kBlue(208, 80, 48), kGrey(144, 144, 144),
    kWhite(255, 255, 255);

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot make the fixture: ") + what);
}

// --- GIF ---

int appendGif(GifFileType* gif, const GifByteType* data, int size) {
  // UserData is the string that gifBytes() hands to EGifOpen. Returning size tells giflib that the
  // whole block was taken; a smaller number would count as a write error.
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  return size;
}

// --- HEIF ---

heif_error appendHeif(heif_context*, const void* data, size_t size, void* user) {
  // user is the string that heif_context_write() was given, so each call adds to the end of the
  // file so far.
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

void heifCheck(const heif_error& e, const char* what) {
  if (e.code != heif_error_Ok)
    throw std::runtime_error(std::string("cannot make the fixture: ") + what + ": " + e.message);
}

// Keeps the low 16 bits, high byte first: 0x1234 becomes the bytes 12 34.
std::string be16(unsigned v) {
  return std::string{static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)};
}

// The size field counts its own four bytes and the type's four: a payload of 4 bytes gives a box
// of size 12. type must have exactly four characters, or the size is wrong.
std::string box(const char* type, const std::string& payload) {
  return bigEndian(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

// A box whose payload starts with one byte of version and three of flags, so it is 12 bytes longer
// than the payload proper.
std::string fullBox(const char* type, int version, uint32_t flags, const std::string& payload) {
  return box(type,
             std::string{static_cast<char>(version), static_cast<char>(flags >> 16 & 0xff),
                         static_cast<char>(flags >> 8 & 0xff), static_cast<char>(flags & 0xff)} +
                 payload);
}

// The whole box of type in a file libheif wrote (its first), or "".
std::string boxIn(const std::string& file, const char* type) {
  // Looks for the type's four letters as plain bytes, without walking the boxes, so nested boxes
  // are found too. The box begins four bytes earlier, at its big-endian size, which covers the
  // header as well: 00 00 00 10 there means 16 bytes in all.
  const std::size_t at = file.find(type);
  if (at == std::string::npos || at < 4) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at - 4);
  const uint32_t size = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  return file.substr(at - 4, size);
}

// --- DNG ---

double linear(int v) {
  // The sRGB curve undone, from 0..255 to 0..1: a short straight part near black, a power of 2.4
  // above it. 0 gives 0 and 255 gives 1.
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Fills the current directory of tif with a mosaic of picture, one sample per pixel. It sets the
// tags and the rows but leaves writing the directory to the caller; false as soon as a row fails.
// picture must be 8-bit BGR.
bool writeRaw(TIFF* tif, const cv::Mat& picture) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.cols);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  const uint16_t dimensions[2] = {2, 2};
  const uint8_t pattern[4] = {0, 1, 1, 2};  // R G / G B
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dimensions);
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
  // These two levels must agree with the scaling of the rows below, or a reader would get black
  // and white wrong.
  const float black[1] = {256};
  const uint32_t white[1] = {4095};
  TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
  std::vector<uint16_t> row(static_cast<std::size_t>(picture.cols));
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      const cv::Vec3b c = picture.at<cv::Vec3b>(y, x);
      // Even rows go R G, odd rows G B, as pattern says. The picture is BGR, so site 0 takes c[2],
      // site 3 takes c[0] and the two greens c[1]; the pixel at x 1, y 1 is site 3 and keeps only
      // its blue.
      const int site = (y % 2) * 2 + x % 2;  // R, G, G, B
      const int v = site == 0 ? c[2] : site == 3 ? c[0] : c[1];
      // Sensor values are linear, so the sRGB curve comes off first. 0 lands on 256 and 255 on
      // 4095; the grey 144 is about 0.279 linear and becomes 1327.
      row[static_cast<std::size_t>(x)] =
          static_cast<uint16_t>(256 + std::lround(linear(v) * (4095 - 256)));
    }
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  return true;
}

// Builds a matrix profile with a D65 white and the same curve for the three channels, and returns
// its bytes. It takes over curve and frees it, so a caller can pass a newly built one and forget
// it.
std::string rgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // Saving to a null buffer only reports the size; the second call fills a string of that size.
  check(profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size), "a profile");
  std::string bytes(size, '\0');
  check(cmsSaveProfileToMem(profile, &bytes[0], &size), "a profile");
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

// Red and green on top, blue at the lower left, and at the lower right grey above white. For a
// side of 64 the grey takes rows 32 to 47 and the white 48 to 63. A side divisible by 4 gives the
// exact shares that testPictureBins() counts on.
cv::Mat testPicture(int side, bool alpha) {
  cv::Mat picture(side, side, CV_8UC3);
  const int half = side / 2;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      picture.at<cv::Vec3b>(y, x) = y < half              ? (x < half ? kRed : kGreen)
                                    : x < half            ? kBlue
                                    : y < half + side / 4 ? kGrey
                                                          : kWhite;
  if (!alpha) return picture;
  cv::Mat withAlpha;
  cv::cvtColor(picture, withAlpha, cv::COLOR_BGR2BGRA);
  // Only the alpha of the grey band goes to 0; its colour values stay underneath, so a reader that
  // ignores alpha still sees grey.
  for (int y = half; y < half + side / 4; ++y)
    for (int x = half; x < side; ++x) withAlpha.at<cv::Vec4b>(y, x)[3] = 0;
  return withAlpha;
}

// Each key packs the top three bits of R, G and B: red (208, 48, 48) gives 6, 1, 1 and 6 * 64 + 1
// * 8 + 1 = 393. The values are percentages of the visible pixels, rounded down. The grey is half
// a quadrant, 12.5, hence 12. With alpha the grey drops out and 7/8 of the picture is left, so a
// quadrant is 25 / 0.875 = 28.57, hence 28.
std::map<int, int> testPictureBins(bool alpha) {
  if (alpha) return {{393, 28}, {106, 28}, {86, 28}, {511, 14}};
  return {{393, 25}, {106, 25}, {86, 25}, {292, 12}, {511, 12}};
}

std::string testPictureSvg(int width, int height, bool alpha, const std::string& more) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  // Divided as doubles, so an odd size is split evenly: a width of 5 gives 2.500000, where an
  // integer division would give 2.
  const std::string halfW = std::to_string(width / 2.0), halfH = std::to_string(height / 2.0),
                    quarterH = std::to_string(height / 4.0),
                    threeQuarterH = std::to_string(height * 3 / 4.0);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 " +
      w + " " + h + "\" shape-rendering=\"crispEdges\">\n";
  auto rect = [&](const std::string& x, const std::string& y, const std::string& rw,
                  const std::string& rh, const char* fill) {
    svg += "  <rect x=\"" + x + "\" y=\"" + y + "\" width=\"" + rw + "\" height=\"" + rh +
           "\" fill=\"" + fill + "\"/>\n";
  };
  rect("0", "0", halfW, halfH, "rgb(208,48,48)");
  rect(halfW, "0", halfW, halfH, "rgb(48,176,80)");
  rect("0", halfH, halfW, halfH, "rgb(48,80,208)");
  // With alpha nothing is painted here, so the band stays transparent, as in testPicture().
  if (!alpha) rect(halfW, halfH, halfW, quarterH, "rgb(144,144,144)");
  rect(halfW, threeQuarterH, halfW, quarterH, "rgb(255,255,255)");
  // more lands inside the svg element after the rectangles, so whatever it draws is painted over
  // them.
  return svg + more + "</svg>\n";
}

// Maps the pixels to indices into a table of at most 256 colours, then writes the frames. The
// first frame holds the picture, at the place layout gives it; later ones cover the same size from
// the corner 0, 0 and hold index 0 throughout.
std::string gifBytes(const cv::Mat& picture, const GifLayout& layout) {
  cv::Mat bgra;
  if (picture.channels() == 4) {
    bgra = picture;
  } else {
    cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
  }
  // The table: the picture's colours, then black; index 0 is the
  // transparent colour where there is one.
  std::vector<GifColorType> colours = {{0, 0, 0}};
  std::vector<GifByteType> indices;
  bool transparent = false;
  for (int y = 0; y < bgra.rows; ++y)
    for (int x = 0; x < bgra.cols; ++x) {
      const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
      // GIF has no partial alpha: below 128 a pixel is transparent, from 128 up it is opaque.
      if (p[3] < 128) {
        transparent = true;
        indices.push_back(0);
        continue;
      }
      const GifColorType c = {p[2], p[1], p[0]};
      // The search skips entry 0, so an opaque black pixel gets an entry of its own and cannot
      // turn transparent. The first opaque colour met gets index 1, the next new one 2.
      auto it = std::find_if(colours.begin() + 1, colours.end(), [&c](const GifColorType& k) {
        return k.Red == c.Red && k.Green == c.Green && k.Blue == c.Blue;
      });
      if (it == colours.end()) it = colours.insert(colours.end(), c);
      indices.push_back(static_cast<GifByteType>(it - colours.begin()));
    }
  // Must come before anything is written: past 255 the indices above would have wrapped around in
  // their one byte.
  check(colours.size() <= 256, "a GIF of at most 256 colours");
  // giflib takes only colour maps whose size is a power of two, so the table is filled up with
  // black.
  colours.resize(256, GifColorType{0, 0, 0});
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, appendGif, &error);
  check(gif != nullptr, "a GIF encoder");
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // Graphics control extensions belong to GIF89a. The version goes out with the screen descriptor,
  // so it has to be chosen before that.
  EGifSetGifVersion(gif, true);
  // A screen size of 0 in layout means the picture's own size.
  const int screenWidth = layout.screenWidth > 0 ? layout.screenWidth : bgra.cols;
  const int screenHeight = layout.screenHeight > 0 ? layout.screenHeight : bgra.rows;
  check(EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map) == GIF_OK, "a GIF screen");
  // All other fields stay 0, so the frames have no delay. The same block is written before each
  // frame, so index 0 is transparent in the later frames too when the picture has transparent
  // pixels.
  GraphicsControlBlock control = {};
  control.TransparentColor = transparent ? 0 : NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  for (int frame = 0; frame < layout.frames; ++frame) {
    check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
              GIF_OK,
          "a GIF extension");
    const bool first = frame == 0;
    check(EGifPutImageDesc(gif, first ? layout.left : 0, first ? layout.top : 0, bgra.cols,
                           bgra.rows, first && layout.interlaced, nullptr) == GIF_OK,
          "a GIF frame");
    // An interlaced frame is written in its four passes' order.
    std::vector<int> order;
    if (first && layout.interlaced) {
      // Every 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1. With 10
      // rows that is 0 8, 4, 2 6, 1 3 5 7 9. giflib writes rows as they come, so the order has to
      // be made here.
      const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < bgra.rows; y += steps[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < bgra.rows; ++y) order.push_back(y);
    }
    std::vector<GifByteType> black(static_cast<std::size_t>(bgra.cols), 0);
    for (int y : order) {
      GifByteType* row = first ? &indices[static_cast<std::size_t>(y) * bgra.cols] : black.data();
      check(EGifPutLine(gif, row, bgra.cols) == GIF_OK, "a GIF row");
    }
  }
  // This writes the trailer and frees gif, so bytes is complete only now and gif must not be used
  // again.
  check(EGifCloseFile(gif, &error) == GIF_OK, "the GIF's end");
  GifFreeMapObject(map);
  return bytes;
}

// Sets up the encoder, copies the picture into a libheif image, attaches the colour description,
// encodes, and writes the file through appendHeif(). Profiles have to be on the image before it is
// encoded.
std::string heifBytes(const cv::Mat& picture, const HeifOptions& options) {
  const bool alpha = picture.channels() == 4;
  const bool deep = options.bits > 8;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heifCheck(heif_context_get_encoder_for_format(
                context, options.av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder),
            "an encoder");
  // Lossless also needs full-resolution chroma: 4:2:0 would average the colour of neighbouring
  // pixels before the encoder saw them.
  if (options.lossless) {
    heifCheck(heif_encoder_set_lossless(encoder, 1), "lossless");
    heif_encoder_set_parameter_string(encoder, "chroma", "444");
  } else {
    heifCheck(heif_encoder_set_lossy_quality(encoder, 90), "the quality");
    // aom 3.6 asserts on 10-bit 4:2:0.
    if (options.av1) heif_encoder_set_parameter_string(encoder, "chroma", "444");
  }
  heif_image* image = nullptr;
  // Above 8 bits each sample takes two bytes, low byte first, which the copy loop below follows.
  const heif_chroma chroma =
      deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heifCheck(heif_image_create(picture.cols, picture.rows, heif_colorspace_RGB, chroma, &image),
            "an image");
  heifCheck(heif_image_add_plane(image, heif_channel_interleaved, picture.cols, picture.rows,
                                 options.bits),
            "a plane");
  int stride = 0;
  // Rows may be padded, so the loop steps by stride and not by the width in bytes.
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const int channels = picture.channels();
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x) {
      const unsigned char* p = picture.ptr<unsigned char>(y) + channels * x;
      const unsigned char rgba[4] = {p[2], p[1], p[0],
                                     alpha ? p[3] : static_cast<unsigned char>(255)};
      for (int k = 0; k < channels; ++k) {
        if (deep) {
          // Widens 8 bits by repeating the top bits at the bottom, so that full stays full. For 10
          // bits 255 becomes 1023, and 208 becomes 208 * 4 + 3 = 835.
          const unsigned v = rgba[k] << (options.bits - 8) | rgba[k] >> (16 - options.bits);
          plane[y * stride + 2 * (channels * x + k)] = static_cast<uint8_t>(v & 0xff);
          plane[y * stride + 2 * (channels * x + k) + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          plane[y * stride + channels * x + k] = rgba[k];
        }
      }
    }
  if (!options.icc.empty())
    heifCheck(
        heif_image_set_raw_color_profile(image, "prof", options.icc.data(), options.icc.size()),
        "a profile");
  heif_encoding_options* encoding = heif_encoding_options_alloc();
  heif_color_profile_nclx* nclx = nullptr;
  // The codes are those of the CICP standard. Lossless without chosen primaries falls back on 1
  // and 13, BT.709 primaries with the sRGB curve.
  if (options.primaries > 0 || options.lossless) {
    nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries =
        static_cast<heif_color_primaries>(options.primaries > 0 ? options.primaries : 1);
    nclx->transfer_characteristics =
        static_cast<heif_transfer_characteristics>(options.primaries > 0 ? options.transfer : 13);
    // Lossless: the samples as RGB (matrix 0), no YCbCr rounding.
    nclx->matrix_coefficients = static_cast<heif_matrix_coefficients>(options.lossless ? 0 : 6);
    nclx->full_range_flag = 1;
    // The image itself is tagged only when the caller chose primaries; for lossless alone the
    // description goes just to the encoder's options.
    if (options.primaries > 0) heifCheck(heif_image_set_nclx_color_profile(image, nclx), "nclx");
    // The options only point at nclx, so it has to live until the image is encoded.
    encoding->output_nclx_profile = nclx;
  }
  heifCheck(heif_context_encode_image(context, image, encoder, encoding, nullptr), "the image");
  std::string bytes;
  heif_writer writer = {1, appendHeif};
  heifCheck(heif_context_write(context, &writer, &bytes), "the file");
  heif_encoding_options_free(encoding);
  if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return bytes;
}

// Encodes one tile with heifBytes(), takes its coded data and decoder configuration, and writes a
// new HEIF file by hand around them. Item 1 is the grid and items 2 and up are the tiles, which
// all point at the same bytes, so even a huge grid stays a small file.
std::string heifGridBytes(const HeifGrid& grid) {
  const std::string tileFile = heifBytes(testPicture(grid.tileSide));
  const std::string hvcC = boxIn(tileFile, "hvcC");
  const std::string mdat = boxIn(tileFile, "mdat");
  check(!hvcC.empty() && mdat.size() > 8, "a tile");
  // The first 8 bytes are the box's size and type; the rest is the coded tile.
  const std::string tile = mdat.substr(8);
  const int tiles = grid.rows * grid.columns;
  // The grid's size has 16-bit fields unless the flag in the second byte is 1, which makes them
  // 32-bit. Rows and columns are stored less one: 2 rows of 3 tiles give the bytes 1 and 2.
  const bool wide = grid.width > 65535 || grid.height > 65535;
  const std::string descriptor =
      std::string{0, static_cast<char>(wide ? 1 : 0), static_cast<char>(grid.rows - 1),
                  static_cast<char>(grid.columns - 1)} +
      (wide ? bigEndian(static_cast<uint32_t>(grid.width)) +
                  bigEndian(static_cast<uint32_t>(grid.height))
            : be16(static_cast<unsigned>(grid.width)) + be16(static_cast<unsigned>(grid.height)));
  const std::string ftyp = box("ftyp", std::string("heic") + bigEndian(0) + "mif1heic");
  // Builds the whole meta box for tile data starting at tileOffset in the file. The offset takes
  // four bytes whatever its value, so the box's size does not depend on it.
  auto meta = [&](uint32_t tileOffset) {
    std::string infos, references, associations, locations;
    infos += fullBox("infe", 2, 0, be16(1) + be16(0) + "grid" + std::string(1, '\0'));
    // One property for the grid: number 3 in ipco, gridIspe.
    associations += be16(1) + std::string{1, 3};
    // The first 1 after the item's number is the construction method: the data lies in the idat
    // box, at offset 0, not at a place in the file.
    locations += be16(1) + be16(1) + be16(0) + be16(1) + bigEndian(0) +
                 bigEndian(static_cast<uint32_t>(descriptor.size()));
    for (int t = 0; t < tiles; ++t) {
      const unsigned id = static_cast<unsigned>(2 + t);
      infos += fullBox("infe", 2, 0, be16(id) + be16(0) + "hvc1" + std::string(1, '\0'));
      references += be16(id);
      // Two properties: number 1, hvcC, with the top bit set to mark it essential, and number 2,
      // tileIspe.
      associations += be16(id) + std::string{2, static_cast<char>(0x81), 2};
      // Construction method 0, an offset from the start of the file; it is the same for each tile.
      locations += be16(id) + be16(0) + be16(0) + be16(1) + bigEndian(tileOffset) +
                   bigEndian(static_cast<uint32_t>(tile.size()));
    }
    const std::string tileIspe = fullBox("ispe", 0, 0,
                                         bigEndian(static_cast<uint32_t>(grid.tileSide)) +
                                             bigEndian(static_cast<uint32_t>(grid.tileSide)));
    // Taken from fields of its own, so a caller can make the declared size differ from the one in
    // the grid's descriptor.
    const std::string gridIspe = fullBox("ispe", 0, 0,
                                         bigEndian(static_cast<uint32_t>(grid.ispeWidth)) +
                                             bigEndian(static_cast<uint32_t>(grid.ispeHeight)));
    // The order hvcC, tileIspe, gridIspe in ipco makes them properties 1, 2 and 3, which the
    // associations above rely on. In iloc, 0x44 says that offsets and lengths take four bytes
    // each, and the 0 after it that there is no base offset. Both counts of tiles + 1 include the
    // grid item.
    return box(
        "meta",
        std::string(4, '\0') +
            fullBox("hdlr", 0, 0, bigEndian(0) + "pict" + std::string(12, '\0') + '\0') +
            fullBox("pitm", 0, 0, be16(1)) +
            fullBox("iloc", 1, 0,
                    std::string{0x44, 0} + be16(static_cast<unsigned>(tiles + 1)) + locations) +
            fullBox("iinf", 0, 0, be16(static_cast<unsigned>(tiles + 1)) + infos) +
            fullBox("iref", 0, 0,
                    box("dimg", be16(1) + be16(static_cast<unsigned>(tiles)) + references)) +
            box("iprp", box("ipco", hvcC + tileIspe + gridIspe) +
                            fullBox("ipma", 0, 0,
                                    bigEndian(static_cast<uint32_t>(tiles + 1)) + associations)) +
            box("idat", descriptor));
  };
  // The offset has to be known before the box that holds it, so meta is built once just for its
  // size. ftyp is 24 bytes; with a meta of 500 the tile starts at 24 + 500 + 8 = 532, the 8 being
  // the header of mdat.
  const std::size_t metaSize = meta(0).size();
  return ftyp + meta(static_cast<uint32_t>(ftyp.size() + metaSize + 8)) + box("mdat", tile);
}

// Describes the picture, then its colours, then adds one frame and drains the encoder. libjxl
// wants the basic info and the colour encoding set before the frame.
std::string jxlBytes(const cv::Mat& picture, const JxlOptions& options) {
  const bool alpha = picture.channels() == 4;
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  check(encoder != nullptr, "a JPEG XL encoder");
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(picture.cols);
  info.ysize = static_cast<uint32_t>(picture.rows);
  info.bits_per_sample = options.sixteenBits ? 16 : 8;
  info.num_color_channels = 3;
  // Alpha counts as an extra channel in JPEG XL, so it needs both these fields and the channel
  // info below.
  info.alpha_bits = alpha ? info.bits_per_sample : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Without the original profile the encoder converts the colours to its own XYB space, which
  // cannot be lossless.
  info.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
  check(JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS, "JPEG XL basic info");
  if (alpha) {
    JxlExtraChannelInfo extra;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &extra);
    extra.bits_per_sample = info.bits_per_sample;
    check(JxlEncoderSetExtraChannelInfo(encoder, 0, &extra) == JXL_ENC_SUCCESS, "JPEG XL alpha");
  }
  if (options.icc.empty()) {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    check(JxlEncoderSetColorEncoding(encoder, &srgb) == JXL_ENC_SUCCESS, "JPEG XL colours");
  } else {
    check(JxlEncoderSetICCProfile(encoder, reinterpret_cast<const uint8_t*>(options.icc.data()),
                                  options.icc.size()) == JXL_ENC_SUCCESS,
          "a JPEG XL profile");
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (options.lossless) {
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  } else {
    JxlEncoderSetFrameDistance(settings, 1.0f);
  }
  const int channels = picture.channels();
  std::vector<uint8_t> bytes8;
  std::vector<uint16_t> bytes16;
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x) {
      const unsigned char* p = picture.ptr<unsigned char>(y) + channels * x;
      // BGRA to RGBA; the 3 is skipped where there is no alpha. Both vectors are filled, and
      // sixteenBits picks the one to pass on.
      for (int k : {2, 1, 0, 3}) {
        if (k == 3 && !alpha) continue;
        bytes8.push_back(p[k]);
        // 257 spreads 0..255 over the full 16 bits: 255 becomes 65535 and 208 becomes 53456.
        bytes16.push_back(static_cast<uint16_t>(p[k] * 257));
      }
    }
  const JxlPixelFormat format = {static_cast<uint32_t>(channels),
                                 options.sixteenBits ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                 JXL_NATIVE_ENDIAN, 0};
  const void* pixels = options.sixteenBits ? static_cast<const void*>(bytes16.data())
                                           : static_cast<const void*>(bytes8.data());
  const std::size_t size = options.sixteenBits ? 2 * bytes16.size() : bytes8.size();
  check(JxlEncoderAddImageFrame(settings, &format, pixels, size) == JXL_ENC_SUCCESS,
        "a JPEG XL frame");
  // Says that no more frames follow; until then the encoder cannot finish the file.
  JxlEncoderCloseInput(encoder);
  std::string out(4096, '\0');
  uint8_t* next = reinterpret_cast<uint8_t*>(&out[0]);
  std::size_t left = out.size();
  JxlEncoderStatus status;
  while ((status = JxlEncoderProcessOutput(encoder, &next, &left)) == JXL_ENC_NEED_MORE_OUTPUT) {
    // resize() may move the bytes, so next is set anew from how many were written. A full buffer
    // of 4096 grows to 8192, and writing goes on at 4096 with 4096 left.
    const std::size_t done = out.size() - left;
    out.resize(2 * out.size());
    next = reinterpret_cast<uint8_t*>(&out[0]) + done;
    left = out.size() - done;
  }
  check(status == JXL_ENC_SUCCESS, "the JPEG XL file");
  out.resize(out.size() - left);
  JxlEncoderDestroy(encoder);
  return out;
}

// Writes a raw mosaic of picture, and with preview a quarter-size RGB image before it as the main
// directory, with the raw data in a SubIFD. picture must be 8-bit BGR.
std::string dngBytes(const cv::Mat& picture, bool preview, const cv::Vec3i& previewShift) {
  char path[] = "/tmp/hueloom-dng-XXXXXX";
  const int fd = mkstemp(path);
  check(fd >= 0, "a temporary DNG");
  // Only the unique name is needed; TIFFOpen opens the file again by path.
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  check(tif != nullptr, "a DNG");
  // sRGB's XYZ (D65) to linear RGB: the camera's matrix, row-major.
  const float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  // Equal camera values are white, so no channel needs a gain of its own.
  const float neutral[3] = {1, 1, 1};
  const unsigned char version[4] = {1, 4, 0, 0};
  const unsigned char backward[4] = {1, 1, 0, 0};
  // These tags go to the first directory written, which is the preview when there is one and the
  // raw image otherwise.
  TIFFSetField(tif, TIFFTAG_MAKE, "Hueloom");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test Sensor");
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Hueloom Test Sensor");
  TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  bool written = true;
  if (preview) {
    const int width = picture.cols / 4, height = picture.rows / 4;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    // A placeholder: having seen a SubIFD count of 1, libtiff puts the next directory there and
    // fills in its offset.
    uint64_t subIfd[1] = {0};
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subIfd);
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const cv::Vec3b c = picture.at<cv::Vec3b>(4 * y, 4 * x);
        // The row is RGB, while the pixel and previewShift are both BGR, hence 2 - k. The sum is
        // clamped, so a shift of 60 on 208 gives 255 rather than wrapping.
        for (int k = 0; k < 3; ++k)
          row[3 * static_cast<std::size_t>(x) + k] =
              static_cast<unsigned char>(std::clamp(c[2 - k] + previewShift[2 - k], 0, 255));
      }
      // Once a row has failed, no further one is tried; the result is checked after the file is
      // gone.
      written = written && TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFWriteDirectory(tif);  // the next one written is SubIFD 0
  }
  written = written && writeRaw(tif, picture);
  TIFFWriteDirectory(tif);
  TIFFClose(tif);
  // Read only after TIFFClose(), which flushes what is still buffered. The file is removed before
  // the check, so a failed write does not leave it behind.
  const std::string bytes = readFile(path);
  unlink(path);
  check(written && !bytes.empty(), "the DNG's rows");
  return bytes;
}

// An uncompressed RGB TIFF in one strip, made by way of a temporary file as in dngBytes(). picture
// must be 8-bit BGR; make is passed as a C string, so it ends at its first NUL.
std::string tiffWithMake(const cv::Mat& picture, const std::string& make) {
  char path[] = "/tmp/hueloom-tiff-XXXXXX";
  const int fd = mkstemp(path);
  check(fd >= 0, "a temporary TIFF");
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  check(tif != nullptr, "a TIFF");
  TIFFSetField(tif, TIFFTAG_MAKE, make.c_str());
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.cols);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, picture.rows);
  bool written = true;
  std::vector<unsigned char> row(3 * static_cast<std::size_t>(picture.cols));
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x)
      for (int k = 0; k < 3; ++k)
        row[3 * static_cast<std::size_t>(x) + k] = picture.at<cv::Vec3b>(y, x)[2 - k];
    written = written && TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  TIFFClose(tif);
  const std::string bytes = readFile(path);
  unlink(path);
  check(written && !bytes.empty(), "the TIFF's rows");
  return bytes;
}

// Encodes picture with OpenCV and splices an iCCP chunk into the result; an empty profile leaves
// the PNG as it was encoded.
std::string pngWithProfile(const cv::Mat& picture, const std::string& profile) {
  std::vector<unsigned char> encoded;
  check(cv::imencode(".png", picture, encoded), "a PNG");
  const std::string png(encoded.begin(), encoded.end());
  if (profile.empty()) return png;
  // The bound covers the worst case; compress() then sets size to the real length, to which the
  // string is cut.
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  std::string deflated(size, '\0');
  check(compress(reinterpret_cast<Bytef*>(&deflated[0]), &size,
                 reinterpret_cast<const Bytef*>(profile.data()),
                 static_cast<uLong>(profile.size())) == Z_OK,
        "a compressed profile");
  deflated.resize(size);
  // 8 bytes of signature and 25 of IHDR (length 4, type 4, data 13, CRC 4) come first; iCCP has to
  // stand before the image data. Its payload is the name icc, a NUL, and a 0 for the compression
  // method. The length 5 is given since a plain C string would stop at the first NUL.
  return png.substr(0, 8 + 25) + pngChunk("iCCP", std::string("icc\0\0", 5) + deflated) +
         png.substr(8 + 25);
}

std::string gzipped(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own.
  check(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
            Z_OK,
        "a gzip stream");
  // Room for the worst case, so that one deflate() call with Z_FINISH reaches the end of the
  // stream.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  check(deflate(&z, Z_FINISH) == Z_STREAM_END, "a gzip stream");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The gamma is 563 / 256 = 2.19921875, the value Adobe RGB defines, not a round 2.2.
std::string adobeRgbProfile() {
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  return rgbProfile(primaries, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

std::string displayP3Profile() {
  const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  // In the order g, a, b, c, d of lcms's type 4: (a * x + b) ^ g from d up, c * x below it. It is
  // the curve that linear() computes.
  const double sRgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return rgbProfile(primaries, cmsBuildParametricToneCurve(nullptr, 4, sRgb));
}

// The primaries of BT.709 with a plain power of 2.4 and no straight part near black, so 0.5 gives
// about 0.19.
std::string bt709DisplayProfile() {
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  return rgbProfile(primaries, cmsBuildGamma(nullptr, 2.4));
}

}  // namespace testing_support
