#include "decode/jpeg_rows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
// jpeglib.h first: its configuration decides which codes jerror.h has.
#include <jerror.h>

#include "decode/colour_profile.h"
#include "decode/imread_pixels.h"
#include "decode/messages.h"

namespace Hueloom {

namespace {

// The decode's state lives here, outside the function that calls setjmp,
// so that nothing it changes is a local variable that longjmp would leave
// indeterminate.
struct JpegDecode {
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  std::string error;
  bool complaintsOnly = false;  // reading for the complaints; cv::imread decides
  Complaints complaints;
  std::vector<unsigned char> rows;
  std::vector<JSAMPROW> rowPointers;
  jpeg_decompress_struct info;
  BinCounter* counter = nullptr;
  BackgroundFinder* finder = nullptr;  // null: no background is looked for
  bool seen = false;                   // DescriptorKind::kSeenPixels or kSeenForeground
  SrgbConversion conversion;
  std::string profileFault;  // why the profile was not applied, or ""
};

[[noreturn]] void onJpegError(j_common_ptr info) {
  JpegDecode* decode = static_cast<JpegDecode*>(info->client_data);
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  decode->error = message;
  std::longjmp(decode->jump, 1);
}

// Warnings are level -1 (messages.h judges them); levels 0 and up
// are trace messages.
void onJpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  static_cast<JpegDecode*>(info->client_data)->complaints.jpegWarning(info->err->msg_code, message);
}

void discardJpegMessage(j_common_ptr) {}

bool isIccSegment(const jpeg_saved_marker_ptr marker) {
  static const char kIcc[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
  return marker->marker == JPEG_APP0 + 2 && marker->data_length >= sizeof kIcc &&
         std::memcmp(marker->data, kIcc, sizeof kIcc) == 0;
}

// The profile of the image, from the APP2 segments saved with its header.
// The library puts a profile split over several segments back together,
// and gives none when they do not fit (a number missing or repeated, a
// count that differs); a warning of its own (JWRN_BOGUS_ICC) says so and
// is no complaint about the pixels.
void readJpegProfile(JpegDecode* decode, bool grey) {
  JOCTET* data = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&decode->info, &data, &length)) {
    decode->conversion = SrgbConversion(std::string(reinterpret_cast<const char*>(data), length),
                                        grey, Layout::kBgr);
    std::free(data);
    decode->profileFault = decode->conversion.fault();
    return;
  }
  for (jpeg_saved_marker_ptr m = decode->info.marker_list; m != nullptr; m = m->next)
    if (isIccSegment(m)) {
      decode->profileFault = "its APP2 segments do not make one whole profile";
      return;
    }
}

// The decompressor with this file's handlers; before the caller's setjmp,
// which each caller keeps in its own frame (a longjmp returns to it).
void createJpeg(JpegDecode* decode) {
  j_decompress_ptr info = &decode->info;
  info->err = jpeg_std_error(&decode->errors);
  decode->errors.error_exit = onJpegError;
  decode->errors.emit_message = onJpegMessage;
  decode->errors.output_message = discardJpegMessage;
  jpeg_create_decompress(info);
  info->client_data = decode;
}

// The header of stream, and with seen its ICC segments; after the setjmp.
void readJpegHeader(JpegDecode* decode, FILE* stream) {
  jpeg_stdio_src(&decode->info, stream);
  if (decode->seen) jpeg_save_markers(&decode->info, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&decode->info, TRUE);
}

RowByRow countJpeg(JpegDecode* decode, FILE* stream) {
  j_decompress_ptr info = &decode->info;
  createJpeg(decode);
  if (setjmp(decode->jump)) return decode->complaintsOnly ? RowByRow::kNotTaken : RowByRow::kFailed;
  readJpegHeader(decode, stream);
  const bool threeChannels =
      (info->jpeg_color_space == JCS_GRAYSCALE && info->num_components == 1) ||
      ((info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB) &&
       info->num_components == 3);
  if (!withinImreadLimits(info->image_width, info->image_height)) return RowByRow::kNotTaken;
  if (!threeChannels) {
    // Decoded once more here for the codec's complaints alone: cv::imread
    // gives the pixels, and says nothing. An error ends only the listening.
    decode->complaintsOnly = true;
    jpeg_start_decompress(info);
    decode->rows.resize(static_cast<size_t>(info->output_width) *
                        static_cast<size_t>(info->output_components));
    JSAMPROW row = decode->rows.data();
    while (info->output_scanline < info->output_height) jpeg_read_scanlines(info, &row, 1);
    return RowByRow::kNotTaken;
  }

  if (decode->seen) readJpegProfile(decode, info->num_components == 1);
  info->out_color_space = JCS_EXT_BGR;
  info->dct_method = JDCT_ISLOW;
  info->do_fancy_upsampling = TRUE;
  jpeg_start_decompress(info);
  if (info->output_components != 3) return RowByRow::kNotTaken;
  if (decode->finder != nullptr)
    decode->finder->begin(static_cast<int>(info->output_width),
                          static_cast<int>(info->output_height));
  const size_t stride = 3 * static_cast<size_t>(info->output_width);
  const int band = std::max(1, info->rec_outbuf_height);
  decode->rows.resize(stride * static_cast<size_t>(band));
  for (int k = 0; k < band; ++k)
    decode->rowPointers.push_back(decode->rows.data() + stride * static_cast<size_t>(k));
  while (info->output_scanline < info->output_height) {
    const JDIMENSION got =
        jpeg_read_scanlines(info, decode->rowPointers.data(), static_cast<JDIMENSION>(band));
    for (JDIMENSION k = 0; k < got; ++k) {
      if (decode->conversion.converts())
        decode->conversion.convert(decode->rowPointers[k], static_cast<int>(info->output_width));
      decode->counter->addRow(decode->rowPointers[k], static_cast<int>(info->output_width));
      if (decode->finder != nullptr && decode->finder->looking())
        decode->finder->addRow(decode->rowPointers[k], false);
    }
  }
  // Not finished: cv::imread ignores what follows the last row, whose
  // pixels are all known by now (a bogus marker there is no error to it).
  return RowByRow::kCounted;
}

// The profile's conversion, from the header alone.
// REQUIRES: decode->seen.
bool readProfileOnly(JpegDecode* decode, FILE* stream) {
  j_decompress_ptr info = &decode->info;
  createJpeg(decode);
  if (setjmp(decode->jump)) return false;
  readJpegHeader(decode, stream);
  // Four components are cv::imread's own (see countJpeg): no profile.
  if (info->num_components != 1 && info->num_components != 3) return false;
  readJpegProfile(decode, info->num_components == 1);
  return true;
}

}  // namespace

SrgbConversion jpegConversion(FILE* stream) {
  JpegDecode decode;
  decode.seen = true;
  const bool read = readProfileOnly(&decode, stream);
  jpeg_destroy_decompress(&decode.info);
  return read ? decode.conversion : SrgbConversion();
}

RowByRow countJpegRows(FILE* stream, bool seen, BinCounter* counter, BackgroundFinder* finder,
                       RowNotes* notes) {
  JpegDecode decode;
  decode.counter = counter;
  decode.finder = finder;
  decode.seen = seen;
  const RowByRow outcome = countJpeg(&decode, stream);
  jpeg_destroy_decompress(&decode.info);
  notes->complaints = decode.complaints.note();
  notes->error = decode.error;
  notes->profileFault = decode.profileFault;
  return outcome;
}

}  // namespace Hueloom
