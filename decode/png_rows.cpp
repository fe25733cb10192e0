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
  BinCounter* counter = nullptr;
  bool seen = false;             // DescriptorKind::kSeenPixels
  std::string profileWarning;    // libpng's first warning about iCCP, or ""
  bool profileCrcError = false;  // one of them: the chunk's CRC is wrong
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
  png_read_update_info(png, info);
  const png_byte channels = withAlpha ? 4 : 3;
  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != channels * static_cast<size_t>(width))
    return RowByRow::kNotTaken;
  if (decode->seen)
    readPngProfile(decode, !(colour & PNG_COLOR_MASK_COLOR),
                   withAlpha ? Layout::kBgra : Layout::kBgr);

  decode->row.resize(png_get_rowbytes(png, info));
  const int passes = interlace == PNG_INTERLACE_ADAM7 ? PNG_INTERLACE_ADAM7_PASSES : 1;
  for (int pass = 0; pass < passes; ++pass) {
    png_uint_32 rows = height, cols = width;
    if (passes > 1) {
      rows = PNG_PASS_ROWS(height, pass);
      cols = PNG_PASS_COLS(width, pass);
      if (rows == 0 || cols == 0) continue;  // libpng skips such a pass
    }
    for (png_uint_32 i = 0; i < rows; ++i) {
      png_read_row(png, decode->row.data(), nullptr);
      if (decode->conversion.converts())
        decode->conversion.convert(decode->row.data(), static_cast<int>(cols));
      if (withAlpha) {
        decode->counter->addVisibleRow(decode->row.data(), static_cast<int>(cols));
      } else {
        decode->counter->addRow(decode->row.data(), static_cast<int>(cols));
      }
    }
  }
  // The chunks after the image data are read as cv::imread reads them: a
  // file damaged there is rejected as a whole.
  png_read_end(png, nullptr);
  return RowByRow::kCounted;
}

}  // namespace

RowByRow countPngRows(FILE* stream, bool seen, BinCounter* counter, RowNotes* notes) {
  PngDecode decode;
  decode.stream = stream;
  decode.counter = counter;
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
