#include "decode/png_rows.h"

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "common/text.h"
#include "decode/colour_profile.h"
#include "decode/imread_pixels.h"
#include "decode/messages.h"

namespace Hueloom {

namespace {

// The decode's state lives here, outside the function that calls setjmp,
// so that nothing it changes is a local variable that longjmp would leave
// indeterminate.
struct PngDecode {
  FILE* stream = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::jmp_buf jump;
  std::string error;        // the message of the error that ended the decode
  bool readFailed = false;  // the error is ours: the file could not be read
  Complaints complaints;
  std::vector<unsigned char> row;
  std::vector<unsigned char> image;  // an interlaced image held whole
  std::vector<png_bytep> rows;       // its rows
  BinCounter* counter = nullptr;
  BackgroundFinder* finder = nullptr;  // null: no background is looked for
  bool seen = false;                   // DescriptorKind::kSeenPixels or kSeenForeground
  std::string profileWarning;          // libpng's first warning about iCCP, or ""
  bool profileCrcError = false;        // one of them: the chunk's CRC is wrong
  SrgbConversion conversion;
  std::string profileFault;  // why the profile was not applied, or ""
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  PngDecode* decode = static_cast<PngDecode*>(png_get_error_ptr(png));
  decode->error = message;
  std::longjmp(decode->jump, 1);
}

// libpng's warnings about an ancillary chunk concern metadata that the
// descriptor does not use; the others concern the image data. Those about
// iCCP matter to the seen pixels (readPngProfile).
void onPngWarning(png_structp png, png_const_charp message) {
  PngDecode* decode = static_cast<PngDecode*>(png_get_error_ptr(png));
  decode->complaints.pngWarning(message);
  if (decode->seen && std::strncmp(message, "iCCP: ", 6) == 0) {
    if (decode->profileWarning.empty()) decode->profileWarning = message;
    if (std::strcmp(message + 6, "CRC error") == 0) decode->profileCrcError = true;
  }
}

// The profile of the image, once libpng has read the chunks before the
// image data. libpng drops an iCCP chunk it finds broken (a profile that
// is not whole, one for the wrong colour type), saying why in a warning;
// that warning is then the profile's fault. A chunk whose CRC is wrong it
// keeps, with a warning: its bytes are not the ones written, so it is
// not used either.
void readPngProfile(PngDecode* decode, bool grey, Layout layout) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep data = nullptr;
  png_uint_32 length = 0;
  if (decode->profileCrcError) {
    decode->profileFault = "libpng reported " + quoted(decode->profileWarning);
  } else if (png_get_iCCP(decode->png, decode->info, &name, &compression, &data, &length) != 0 &&
             length > 0) {
    decode->conversion =
        SrgbConversion(std::string(reinterpret_cast<const char*>(data), length), grey, layout);
    decode->profileFault = decode->conversion.fault();
  } else if (!decode->profileWarning.empty()) {
    decode->profileFault = "libpng reported " + quoted(decode->profileWarning);
  }
}

void readPng(png_structp png, png_bytep data, size_t length) {
  PngDecode* decode = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, decode->stream) == length) return;
  decode->readFailed = true;
  png_error(png, std::ferror(decode->stream) ? "cannot read the file"
                                             : "the file ends before the image does");
}

// An interlaced image whose rows take more than this is not looked at for
// a background: its rows come in order only once the whole image is held.
constexpr std::size_t kWholeInterlacedBytes = std::size_t{64} << 20;

// One row of cols pixels as libpng gave it: in sRGB, counted, and looked at
// for a background.
void takeRow(PngDecode* decode, unsigned char* row, png_uint_32 cols, bool withAlpha) {
  if (decode->conversion.converts()) decode->conversion.convert(row, static_cast<int>(cols));
  if (withAlpha) {
    decode->counter->addVisibleRow(row, static_cast<int>(cols));
  } else {
    decode->counter->addRow(row, static_cast<int>(cols));
  }
  if (decode->finder != nullptr && decode->finder->looking())
    decode->finder->addRow(row, withAlpha);
}

// The rows of the image: pass by pass for an interlaced image, every pixel
// once in short rows, one row of memory; with whole, the image is held and
// its rows taken in order after (a background is looked for).
void readRows(PngDecode* decode, png_uint_32 width, png_uint_32 height, bool interlaced, bool whole,
              bool withAlpha) {
  png_structp png = decode->png;
  const std::size_t rowBytes = png_get_rowbytes(png, decode->info);
  if (whole) {
    decode->image.resize(rowBytes * height);
    decode->rows.resize(height);
    for (png_uint_32 i = 0; i < height; ++i) decode->rows[i] = decode->image.data() + rowBytes * i;
    png_read_image(png, decode->rows.data());
    for (png_uint_32 i = 0; i < height; ++i) takeRow(decode, decode->rows[i], width, withAlpha);
    return;
  }
  decode->row.resize(rowBytes);
  const int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
  for (int pass = 0; pass < passes; ++pass) {
    png_uint_32 rows = height, cols = width;
    if (passes > 1) {
      rows = PNG_PASS_ROWS(height, pass);
      cols = PNG_PASS_COLS(width, pass);
      if (rows == 0 || cols == 0) continue;  // libpng skips such a pass
    }
    for (png_uint_32 i = 0; i < rows; ++i) {
      png_read_row(png, decode->row.data(), nullptr);
      takeRow(decode, decode->row.data(), cols, withAlpha);
    }
  }
}

// The profile's conversion for rows of layout, once libpng has read the
// chunks before the image data; no rows are read.
bool readProfileOnly(PngDecode* decode, Layout layout) {
  decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decode, onPngError, onPngWarning);
  if (decode->png == nullptr) return false;
  decode->info = png_create_info_struct(decode->png);
  if (decode->info == nullptr) return false;
  if (setjmp(decode->jump)) return false;
  png_set_read_fn(decode->png, decode, readPng);
  png_read_info(decode->png, decode->info);
  readPngProfile(decode, !(png_get_color_type(decode->png, decode->info) & PNG_COLOR_MASK_COLOR),
                 layout);
  return true;
}

RowByRow countPng(PngDecode* decode) {
  decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decode, onPngError, onPngWarning);
  if (decode->png == nullptr) return RowByRow::kNotTaken;
  decode->info = png_create_info_struct(decode->png);
  if (decode->info == nullptr) return RowByRow::kNotTaken;
  if (setjmp(decode->jump)) return RowByRow::kFailed;

  png_structp png = decode->png;
  png_infop info = decode->info;
  png_set_read_fn(png, decode, readPng);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (!withinImreadLimits(width, height)) return RowByRow::kNotTaken;

  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool withAlpha = decode->seen && ((colour & PNG_COLOR_MASK_ALPHA) || transparency);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_COLOR) && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (withAlpha && transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  // Expanding a palette turns its tRNS into alpha, to be dropped too.
  if (!withAlpha &&
      ((colour & PNG_COLOR_MASK_ALPHA) || (colour == PNG_COLOR_TYPE_PALETTE && transparency)))
    png_set_strip_alpha(png);
  if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  const png_byte channels = withAlpha ? 4 : 3;
  const bool interlaced = interlace == PNG_INTERLACE_ADAM7;
  if (decode->finder != nullptr) {
    if (interlaced && std::size_t{channels} * width * height > kWholeInterlacedBytes)
      decode->finder->giveUp();
    else
      decode->finder->begin(static_cast<int>(width), static_cast<int>(height));
  }
  const bool whole = interlaced && decode->finder != nullptr && decode->finder->looking();
  if (whole) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != channels * static_cast<size_t>(width))
    return RowByRow::kNotTaken;
  if (decode->seen)
    readPngProfile(decode, !(colour & PNG_COLOR_MASK_COLOR),
                   withAlpha ? Layout::kBgra : Layout::kBgr);

  readRows(decode, width, height, interlaced, whole, withAlpha);
  // The chunks after the image data are read as cv::imread reads them: a
  // file damaged there is rejected as a whole.
  png_read_end(png, nullptr);
  return RowByRow::kCounted;
}

}  // namespace

SrgbConversion pngConversion(FILE* stream, Layout layout) {
  PngDecode decode;
  decode.stream = stream;
  decode.seen = true;
  const bool read = readProfileOnly(&decode, layout);
  png_destroy_read_struct(&decode.png, &decode.info, nullptr);
  return read ? decode.conversion : SrgbConversion();
}

RowByRow countPngRows(FILE* stream, bool seen, BinCounter* counter, BackgroundFinder* finder,
                      RowNotes* notes) {
  PngDecode decode;
  decode.stream = stream;
  decode.counter = counter;
  decode.finder = finder;
  decode.seen = seen;
  const RowByRow outcome = countPng(&decode);
  png_destroy_read_struct(&decode.png, &decode.info, nullptr);
  notes->complaints = decode.complaints.note();
  notes->error = decode.error;
  notes->readFailed = decode.readFailed;
  notes->profileFault = decode.profileFault;
  return outcome;
}

}  // namespace Hueloom
