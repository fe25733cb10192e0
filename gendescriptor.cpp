#include "gendescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "colour_profile.h"
#include "decode_files.h"
#include "decode_messages.h"
#include "emd.h"
#include "utils.h"

using Hueloom::DescriptorKind;

cv::Vec3b binCentre(int bin) {
  HUELOOM_CHECK(bin>=0 && bin<kBins);
  return cv::Vec3b(static_cast<uchar>(32 * (bin >> 6) + 16),
                   static_cast<uchar>(32 * ((bin >> 3) & 7) + 16),
                   static_cast<uchar>(32 * (bin & 7) + 16));
}

int binCentreRgb(int bin) {
  const cv::Vec3b c = binCentre(bin);
  return (c[0] << 16) | (c[1] << 8) | c[2];
}

const feature_t* binCentrePoints() {
  static const std::array<feature_t, kBins> points = [] {
    std::array<feature_t, kBins> built{};
    for (int bin = 0; bin < kBins; ++bin) {
      const cv::Vec3b c = binCentre(bin);
      built[bin] = feature_t{c[0], c[1], c[2]};
    }
    return built;
  }();
  return points.data();
}

int getIndex(const cv::Vec3b& p) {
  int r = p[2] >> 5;
  int g = p[1] >> 5;
  int b = p[0] >> 5;
  return (r * 8 + g) * 8 + b;
}

int getIndex(int rgb) {
  const int bin = colourBin(rgb);
  std::cout << "rgb:" << (bin >> 6) << " " << ((bin >> 3) & 7) << " "
            << (bin & 7) << std::endl;
  return bin;
}

int colourBin(int rgb) {
  int b = (rgb & 0xFF) >> 5;
  int g = ((rgb >> 8) & 0xFF) >> 5;
  int r = ((rgb >> 16) & 0xFF) >> 5;
  return (r * 8 + g) * 8 + b;
}

std::vector<int> paletteDescriptor(const std::map<int, int>& palette,
                                   std::vector<int>* winners) {
  std::vector<int> descriptor(kBins, 0);
  if (winners != nullptr) winners->assign(kBins, -1);
  for (const auto& entry : palette) {
    const int bin = colourBin(entry.first);
    descriptor[bin] = entry.second;
    if (winners != nullptr) (*winners)[bin] = entry.first;
  }
  return descriptor;
}

namespace {

cv::Mat decode(const std::string& filename, int flags = cv::IMREAD_COLOR) {
  // The decoder throws for some damaged or hostile files (a header that
  // declares more pixels than it will allocate, for one); such a file is as
  // undecodable as one it rejects quietly.
  // What the codecs write to descriptor 2 ("Premature end of JPEG file")
  // is left there: the descriptor pool's workers keep it per image.
  try {
    return cv::imread(filename, flags);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

// Adds the pixels of 8-bit BGR rows to per-bin counts, the one loop that
// both ways of decoding feed.
//
// This loop is what the descriptor adds to decoding, so it is written for
// speed: bins are worked out 16 pixels at a time with the library's 128-bit
// vector helpers (split into channels, keep the top three bits of each,
// widen to 16 bits and combine as R*64 + G*8 + B, which is getIndex), and a
// block of 16 pixels that share one bin, common in skies, backgrounds and
// drawings, is counted with one addition. Four interleaved histograms keep
// consecutive pixels of one colour from waiting on each other's increment
// of the same counter.
class BinCounter {
 public:
  void addRow(const uchar* pixels, int n) {
    reserve(n);
    uint32_t* const counts = counts_.data();
    int j = 0;
#if CV_SIMD128
    for (; j + 16 <= n; j += 16) {
      cv::v_uint8x16 b, g, r;
      cv::v_load_deinterleave(pixels + 3 * j, b, g, r);
      countBlock(b, g, r);
    }
#endif
    const cv::Vec3b* row = reinterpret_cast<const cv::Vec3b*>(pixels);
    for (; j < n; ++j) ++counts[getIndex(row[j])];
  }

  // The pixels of 8-bit BGRA rows whose alpha is at least half (128); the
  // others are only counted as hidden. Blocks of 16 pixels that are all
  // visible, the whole of an opaque picture, take addRow's way; blocks
  // all hidden, the background of clip-art, one addition.
  void addVisibleRow(const uchar* pixels, int n) {
    reserve(n);
    uint32_t* const counts = counts_.data();
    int j = 0;
#if CV_SIMD128
    for (; j + 16 <= n; j += 16) {
      cv::v_uint8x16 b, g, r, a;
      cv::v_load_deinterleave(pixels + 4 * j, b, g, r, a);
      // The top bit of every byte of a: alpha >= 128.
      if (cv::v_check_all(a)) {
        countBlock(b, g, r);
        continue;
      }
      if (!cv::v_check_any(a)) {
        hidden_ += 16;
        continue;
      }
      alignas(16) uint16_t block[16];
      alignas(16) uchar alpha[16];
      storeBins(b, g, r, block);
      cv::v_store_aligned(alpha, a);
      for (int k = 0; k < 16; ++k) {
        if (alpha[k] & 0x80) {
          ++counts[block[k]];
        } else {
          ++hidden_;
        }
      }
    }
#endif
    for (; j < n; ++j) {
      const uchar* p = pixels + 4 * j;
      if (p[3] & 0x80) {
        ++counts[getIndex(cv::Vec3b(p[0], p[1], p[2]))];
      } else {
        ++hidden_;
      }
    }
  }

  void addImage(const cv::Mat& image) {
    HUELOOM_CHECK(image.type() == CV_8UC3 || image.type() == CV_8UC4);
    for (int i = 0; i < image.rows; ++i) {
      if (image.channels() == 4) {
        addVisibleRow(image.ptr<uchar>(i), image.cols);
      } else {
        addRow(image.ptr<uchar>(i), image.cols);
      }
    }
  }

  // Moves everything counted so far into *counts, which it replaces.
  void takeInto(decoding::BinCounts* counts) {
    flush();
    *counts = totals_;
    totals_ = decoding::BinCounts();
  }

 private:
  static constexpr int kCounters = 4 * kBins;
  static constexpr uint64_t kMaxPending = UINT32_MAX;

  // A counter of 32 bits holds any image cv::imread accepts by default
  // (at most 2^30 pixels); larger ones, allowed by its settings, are
  // moved to the 64-bit totals before a counter could wrap.
  void reserve(int n) {
    if (pending_ + static_cast<uint64_t>(n) > kMaxPending) flush();
    pending_ += static_cast<uint64_t>(n);
  }

#if CV_SIMD128
  // The bins of 16 pixels, worked out together: the top three bits of
  // each channel, widened to 16 bits and combined as R*64 + G*8 + B, which
  // is getIndex.
  static void binsOf(const cv::v_uint8x16& b, const cv::v_uint8x16& g,
                     const cv::v_uint8x16& r, cv::v_uint16x8* low, cv::v_uint16x8* high) {
    const cv::v_uint8x16 top = cv::v_setall_u8(0xE0);
    cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
    cv::v_expand(b & top, b0, b1);
    cv::v_expand(g & top, g0, g1);
    cv::v_expand(r & top, r0, r1);
    *low = (r0 << 1) | (g0 >> 2) | (b0 >> 5);
    *high = (r1 << 1) | (g1 >> 2) | (b1 >> 5);
  }

  static void storeBins(const cv::v_uint8x16& b, const cv::v_uint8x16& g,
                        const cv::v_uint8x16& r, uint16_t* block) {
    cv::v_uint16x8 low, high;
    binsOf(b, g, r, &low, &high);
    cv::v_store_aligned(block, low);
    cv::v_store_aligned(block + 8, high);
  }

  void countBlock(const cv::v_uint8x16& b, const cv::v_uint8x16& g,
                  const cv::v_uint8x16& r) {
    uint32_t* const counts = counts_.data();
    cv::v_uint16x8 low, high;
    binsOf(b, g, r, &low, &high);
    const uint16_t first = low.get0();
    const cv::v_uint16x8 same = cv::v_setall_u16(first);
    if (cv::v_check_all((low == same) & (high == same))) {
      counts[first] += 16;
      return;
    }
    alignas(16) uint16_t block[16];
    cv::v_store_aligned(block, low);
    cv::v_store_aligned(block + 8, high);
    for (int k = 0; k < 16; k += 4) {
      ++counts[block[k]];
      ++counts[kBins + block[k + 1]];
      ++counts[2 * kBins + block[k + 2]];
      ++counts[3 * kBins + block[k + 3]];
    }
  }
#endif

  void flush() {
    for (int k = 0; k < kBins; ++k) {
      uint64_t c = 0;
      for (int h = 0; h < kCounters; h += kBins) c += counts_[h + k];
      totals_.bins[k] += c;
      totals_.pixels += c;
    }
    totals_.hidden += hidden_;
    counts_.fill(0);
    pending_ = 0;
    hidden_ = 0;
  }

  std::array<uint32_t, kCounters> counts_{};
  uint64_t pending_ = 0;  // pixels given since the last flush, at most
  uint64_t hidden_ = 0;   // of those, hidden ones
  decoding::BinCounts totals_;
};

// The largest image cv::imread decodes: by default 2^20 pixels a side and
// 2^30 pixels in all, or what its environment variables set. The
// row-by-row decoders take only images within both, and leave any other
// to cv::imread, which applies its settings as it reads them.
bool withinImreadLimits(uint64_t width, uint64_t height) {
  struct Limits {
    uint64_t width = uint64_t{1} << 20;
    uint64_t height = uint64_t{1} << 20;
    uint64_t pixels = uint64_t{1} << 30;
  };
  static const Limits limits = [] {
    Limits l;
    const std::pair<const char*, uint64_t*> settings[] = {
        {"OPENCV_IO_MAX_IMAGE_WIDTH", &l.width},
        {"OPENCV_IO_MAX_IMAGE_HEIGHT", &l.height},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", &l.pixels}};
    for (const auto& setting : settings) {
      const char* text = std::getenv(setting.first);
      if (text == nullptr) continue;
      char* end = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(text, &end, 10);
      // A setting read otherwise than plainly leaves nothing to stream.
      if (errno != 0 || end == text || *end != '\0') {
        *setting.second = 0;
      } else if (value < *setting.second) {
        *setting.second = value;
      }
    }
    return l;
  }();
  return width > 0 && height > 0 && width <= limits.width &&
         height <= limits.height && width * height <= limits.pixels;
}

// What a codec said about a file that means its pixels may be missing or
// wrong (decode_messages.h).
using Hueloom::Complaints;

// A stdio stream of its own on the file open on fd, read from the start;
// closing it leaves fd open. Null when the system refuses one.
FILE* openStream(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, "rb");
  if (stream == nullptr) close(copy);
  return stream;
}

// The note of an image whose embedded profile could not be used.
std::string profileNote(const std::string& fault) {
  return "its ICC profile is unusable: " + fault + "; indexed as sRGB";
}

// ---- PNG through libpng ----
//
// The transforms are cv::imread's, found by comparing its pixels with
// libpng's on every colour type and bit depth: palettes and grey expanded
// to 8-bit BGR, 1, 2 and 4-bit grey scaled to 0..255, tRNS and alpha
// dropped without compositing, 16-bit samples cut to their high byte, and
// no gamma or colour profile applied.
//
// The seen pixels differ only where a person's view does: alpha, from the
// alpha channel or from tRNS (a palette's alpha entries, or the one colour
// of a grey or RGB image that stands for transparent, compared at the
// file's own depth), is kept with the pixels as BGRA, its 16-bit values
// cut to their high byte like the samples (so that 32768 and up count);
// and an iCCP profile is applied. gAMA and cHRM without a profile are not
// applied, as cv::imread does not.
//
// An interlaced file is read pass by pass without libpng's interlace
// handling: each of the seven passes delivers its own pixels as short
// rows, every pixel of the image exactly once, so counting them needs one
// row of memory where assembling the image would need all of it.

// The decode's state lives here, outside the function that calls setjmp,
// so that nothing it changes is a local variable that longjmp would leave
// indeterminate.
struct PngDecode {
  FILE* stream = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::jmp_buf jump;
  std::string error;  // the message of the error that ended the decode
  bool readFailed = false;  // the error is ours: the file could not be read
  Complaints complaints;
  std::vector<uchar> row;
  BinCounter* counter = nullptr;
  bool seen = false;  // DescriptorKind::kSeenPixels
  std::string profileWarning;  // libpng's first warning about iCCP, or ""
  bool profileCrcError = false;  // one of them: the chunk's CRC is wrong
  colour::SrgbConversion conversion;
  std::string profileFault;    // why the profile was not applied, or ""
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
void readPngProfile(PngDecode* decode, bool grey, colour::Layout layout) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep data = nullptr;
  png_uint_32 length = 0;
  if (decode->profileCrcError) {
    decode->profileFault = "libpng reported " + quoted(decode->profileWarning);
  } else if (png_get_iCCP(decode->png, decode->info, &name, &compression, &data, &length) != 0 &&
             length > 0) {
    decode->conversion = colour::SrgbConversion(
        std::string(reinterpret_cast<const char*>(data), length), grey, layout);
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

decoding::RowByRow countPng(PngDecode* decode) {
  using decoding::RowByRow;
  decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decode,
                                       onPngError, onPngWarning);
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
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace,
               nullptr, nullptr);
  if (!withinImreadLimits(width, height)) return RowByRow::kNotTaken;

  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool withAlpha =
      decode->seen && ((colour & PNG_COLOR_MASK_ALPHA) || transparency);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_COLOR) && depth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (withAlpha && transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  // Expanding a palette turns its tRNS into alpha, to be dropped too.
  if (!withAlpha && ((colour & PNG_COLOR_MASK_ALPHA) ||
                     (colour == PNG_COLOR_TYPE_PALETTE && transparency)))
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
                   withAlpha ? colour::Layout::kBgra : colour::Layout::kBgr);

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

// ---- JPEG through libjpeg-turbo ----
//
// cv::imread decodes with the library's defaults (the accurate integer
// DCT, fancy upsampling, block smoothing) to BGR, grey expanded to three
// equal channels. For a damaged file the library's own recovery gives the
// pixels: the source inserts an end-of-image marker where the file ends
// ("Premature end of JPEG file"), and the blocks not in the file decode as
// flat grey; whatever follows the last row is not read. Four-component
// files are converted to BGR by cv::imread's own formula, so their pixels
// come from it.
//
// For the seen pixels an ICC profile in APP2 segments is applied to the
// pixels of the three-channel files (grey, YCbCr, RGB). Four-component
// files keep cv::imread's formula and no profile: a CMYK profile is for
// print, and the formula is what every other tool's pixels are held to.

// As PngDecode, the state outside the function that calls setjmp.
struct JpegDecode {
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  std::string error;
  bool complaintsOnly = false;  // reading for the complaints; cv::imread decides
  Complaints complaints;
  std::vector<uchar> rows;
  std::vector<JSAMPROW> rowPointers;
  jpeg_decompress_struct info;
  BinCounter* counter = nullptr;
  bool seen = false;  // DescriptorKind::kSeenPixels
  colour::SrgbConversion conversion;
  std::string profileFault;  // why the profile was not applied, or ""
};

[[noreturn]] void onJpegError(j_common_ptr info) {
  JpegDecode* decode = static_cast<JpegDecode*>(info->client_data);
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  decode->error = message;
  std::longjmp(decode->jump, 1);
}

// Warnings are level -1 (decode_messages.h judges them); levels 0 and up
// are trace messages.
void onJpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  static_cast<JpegDecode*>(info->client_data)->complaints.jpegWarning(info->err->msg_code,
                                                                     message);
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
    decode->conversion = colour::SrgbConversion(
        std::string(reinterpret_cast<const char*>(data), length), grey, colour::Layout::kBgr);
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

decoding::RowByRow countJpeg(JpegDecode* decode, FILE* stream) {
  using decoding::RowByRow;
  j_decompress_ptr info = &decode->info;
  info->err = jpeg_std_error(&decode->errors);
  decode->errors.error_exit = onJpegError;
  decode->errors.emit_message = onJpegMessage;
  decode->errors.output_message = discardJpegMessage;
  jpeg_create_decompress(info);
  info->client_data = decode;
  if (setjmp(decode->jump))
    return decode->complaintsOnly ? RowByRow::kNotTaken : RowByRow::kFailed;

  jpeg_stdio_src(info, stream);
  if (decode->seen) jpeg_save_markers(info, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(info, TRUE);
  const bool threeChannels =
      (info->jpeg_color_space == JCS_GRAYSCALE && info->num_components == 1) ||
      ((info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB) &&
       info->num_components == 3);
  if (!withinImreadLimits(info->image_width, info->image_height))
    return RowByRow::kNotTaken;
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
    }
  }
  // Not finished: cv::imread ignores what follows the last row, whose
  // pixels are all known by now (a bogus marker there is no error to it).
  return RowByRow::kCounted;
}

// The formats whose floating-point samples cv::imread converts to 8 bits
// as they are (OpenEXR, which Debian's OpenCV decodes without being asked
// to, and PFM), and TIFF whose SampleFormat is IEEE floating point, which
// Debian's OpenCV rejects under IMREAD_COLOR at every sample size and
// count. Told from the file's first bytes and, for TIFF, its first
// directory, the page that cv::imread decodes. A LogLuv or LogL TIFF (the
// form OpenCV itself writes three-channel floating-point TIFF in) is
// decoded, by libtiff's conversion to 8 bits, which takes a gamma of 2: a
// pixel stored as 16/48/208 (of 255) comes out as 67/113/211. Only the
// Radiance HDR codec scales its samples as they are meant.
enum class FloatSamples { kNone, kTiff, kLogLuv, kOther };

FloatSamples floatSamples(int fd) {
  unsigned char head[16] = {};
  if (pread(fd, head, sizeof head, 0) < 8) return FloatSamples::kNone;
  if (head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01)
    return FloatSamples::kOther;  // OpenEXR
  if (head[0] == 'P' && (head[1] == 'F' || head[1] == 'f') && std::isspace(head[2]))
    return FloatSamples::kOther;  // PFM
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return FloatSamples::kNone;
  auto number = [little](const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k)
      v |= static_cast<uint64_t>(p[little ? k : bytes - 1 - k]) << (8 * k);
    return v;
  };
  const uint64_t version = number(head + 2, 2);
  if (version != 42 && version != 43) return FloatSamples::kNone;
  const bool big = version == 43;  // BigTIFF: 8-byte counts and offsets
  const int wordSize = big ? 8 : 4;  // of a count, an offset, a value field
  const uint64_t directory = number(head + (big ? 8 : 4), wordSize);
  unsigned char countBytes[8];
  const int countSize = big ? 8 : 2;
  if (pread(fd, countBytes, countSize, static_cast<off_t>(directory)) != countSize)
    return FloatSamples::kNone;
  const uint64_t entries = std::min<uint64_t>(number(countBytes, countSize), 4096);
  const int entrySize = big ? 20 : 12;
  std::vector<unsigned char> table(entries * entrySize);
  const ssize_t got = pread(fd, table.data(), table.size(),
                            static_cast<off_t>(directory + countSize));
  if (got < 0) return FloatSamples::kNone;
  uint64_t sampleFormat = 1, photometric = 0;
  for (uint64_t e = 0; (e + 1) * entrySize <= static_cast<uint64_t>(got); ++e) {
    const unsigned char* entry = table.data() + e * entrySize;
    const uint64_t tag = number(entry, 2);
    if (tag != 262 && tag != 339) continue;  // Photometric, SampleFormat
    // The first SHORT value, which stands for every sample: in the entry
    // when all the values fit there, else where the entry points.
    const uint64_t count = number(entry + 4, wordSize);
    const unsigned char* field = entry + 4 + wordSize;
    unsigned char value[2];
    if (count * 2 <= static_cast<uint64_t>(wordSize)) {
      std::memcpy(value, field, 2);
    } else if (pread(fd, value, 2, static_cast<off_t>(number(field, wordSize))) != 2) {
      return FloatSamples::kNone;
    }
    (tag == 262 ? photometric : sampleFormat) = number(value, 2);
  }
  if (photometric == 32844 || photometric == 32845) return FloatSamples::kLogLuv;
  return sampleFormat == 3 ? FloatSamples::kTiff  // 3: IEEE floating point
                           : FloatSamples::kNone;
}

}  // namespace

namespace decoding {

std::vector<int> percentages(const BinCounts& counts) {
  std::vector<int> descriptor(kBins, 0);
  if (counts.pixels == 0) return descriptor;
  // Divide first, then scale: the product of the rounded quotient lies
  // just below some whole percentages (29/100 * 100 is 28.999...), and
  // the descriptors must truncate exactly so.
  const double total = static_cast<double>(counts.pixels);
  for (int k = 0; k < kBins; ++k)
    descriptor[k] = static_cast<int>(static_cast<double>(counts.bins[k]) / total * 100.0);
  return descriptor;
}

RowByRow countRowByRow(int fd, BinCounts* counts, std::string* note,
                       DescriptorKind kind) {
  *counts = BinCounts();
  note->clear();
  // cv::imread picks its decoder by the file's first bytes.
  unsigned char head[8] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const Hueloom::Signature signature =
      Hueloom::signatureOf(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  const bool png = signature == Hueloom::Signature::kPng;
  const bool jpeg = signature == Hueloom::Signature::kJpeg;
  if (!png && !jpeg) return RowByRow::kNotTaken;
  FILE* stream = openStream(fd);
  if (stream == nullptr) return RowByRow::kNotTaken;

  const bool seen = kind == DescriptorKind::kSeenPixels;
  BinCounter counter;
  RowByRow outcome;
  std::string error;
  std::string profileFault;
  bool ownError = false;  // error is not the codec's but the file's
  if (png) {
    PngDecode decode;
    decode.stream = stream;
    decode.counter = &counter;
    decode.seen = seen;
    outcome = countPng(&decode);
    png_destroy_read_struct(&decode.png, &decode.info, nullptr);
    *note = decode.complaints.note();
    error = decode.error;
    ownError = decode.readFailed;
    profileFault = decode.profileFault;
  } else {
    JpegDecode decode;
    decode.counter = &counter;
    decode.seen = seen;
    outcome = countJpeg(&decode, stream);
    jpeg_destroy_decompress(&decode.info);
    *note = decode.complaints.note();
    error = decode.error;
    profileFault = decode.profileFault;
  }
  std::fclose(stream);
  if (outcome == RowByRow::kFailed) {
    *note = ownError ? error : Hueloom::complaintNote(error, 1, false);
  } else if (outcome == RowByRow::kCounted) {
    counter.takeInto(counts);
    if (counts->pixels + counts->hidden == 0) {
      note->clear();
      outcome = RowByRow::kFailed;
    } else if (!profileFault.empty()) {
      *note = (note->empty() ? "" : *note + "; ") + profileNote(profileFault);
    }
  }
  return outcome;
}

bool countWithImread(int fd, BinCounts* counts, std::string* note, DescriptorKind kind) {
  *counts = BinCounts();
  note->clear();
  // The decoder opens the file again by this name, which is the very file
  // open on fd, whatever has happened to its path since.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (kind == DescriptorKind::kSeenPixels) {
    // The file's own channels, alpha among them. Eight-bit colour and grey
    // are the pixels IMREAD_COLOR gives (grey in three equal channels);
    // 16-bit samples are cut to their high byte, as IMREAD_COLOR's are.
    // Anything else (floating point, two channels) is decoded again as
    // hueloom decodes it, every pixel seen.
    const cv::Mat image = decode(path, cv::IMREAD_UNCHANGED);
    cv::Mat pixels;
    if (image.type() == CV_8UC3 || image.type() == CV_8UC4) {
      pixels = image;
    } else if (image.type() == CV_8UC1) {
      cv::cvtColor(image, pixels, cv::COLOR_GRAY2BGR);
    } else if (image.type() == CV_16UC4) {
      pixels.create(image.rows, image.cols, CV_8UC4);
      for (int i = 0; i < image.rows; ++i) {
        const uint16_t* from = image.ptr<uint16_t>(i);
        uchar* to = pixels.ptr<uchar>(i);
        for (int k = 0; k < 4 * image.cols; ++k) to[k] = static_cast<uchar>(from[k] >> 8);
      }
    }
    if (!pixels.empty()) {
      BinCounter counter;
      counter.addImage(pixels);
      counter.takeInto(counts);
      return counts->pixels + counts->hidden > 0;
    }
  }
  const cv::Mat image = decode(path);
  const FloatSamples samples = floatSamples(fd);
  if (image.empty() || image.type() != CV_8UC3) {
    if (samples == FloatSamples::kTiff)
      *note = "the decoder reads no floating-point TIFF as a colour image";
    return false;
  }
  BinCounter counter;
  counter.addImage(image);
  counter.takeInto(counts);
  if (samples == FloatSamples::kLogLuv)
    *note =
        "its floating-point samples were converted to 8 bits with a gamma "
        "of 2, so its colours index brighter than they are stored";
  else if (samples != FloatSamples::kNone)
    *note =
        "its floating-point samples were not scaled to 8 bits, so samples "
        "of 0 to 1 index as black";
  return counts->pixels > 0;
}

bool storedPixelsAreSeen(int fd) {
  unsigned char head[33];
  if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  const Hueloom::Signature signature = Hueloom::signatureOf(head, sizeof head);
  auto number = [](const unsigned char* p) {
    return static_cast<uint64_t>(p[0]) << 24 | static_cast<uint64_t>(p[1]) << 16 |
           static_cast<uint64_t>(p[2]) << 8 | p[3];
  };
  if (signature == Hueloom::Signature::kPng) {
    // IHDR comes first: its length, its name, then width, height, depth
    // and the colour type at byte 25.
    if (number(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    if (head[25] & PNG_COLOR_MASK_ALPHA) return false;
    off_t at = 8 + 25;  // past the signature and IHDR
    for (int chunk = 0; chunk < 100000; ++chunk) {
      unsigned char header[8];
      if (pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header))
        return false;
      const uint64_t length = number(header);
      if (length > 0x7fffffff) return false;
      if (std::memcmp(header + 4, "IDAT", 4) == 0) return true;
      if (std::memcmp(header + 4, "tRNS", 4) == 0 || std::memcmp(header + 4, "iCCP", 4) == 0)
        return false;
      at += static_cast<off_t>(12 + length);
    }
    return false;
  }
  if (signature != Hueloom::Signature::kJpeg) return false;
  off_t at = 2;
  for (int segment = 0; segment < 100000; ++segment) {
    unsigned char m[18];
    if (pread(fd, m, 2, at) != 2 || m[0] != 0xff) return false;
    const unsigned marker = m[1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xda) return true;  // the first scan: the header is over
    if (marker == 0xd9) return false;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // no length
      at += 2;
      continue;
    }
    const ssize_t got = pread(fd, m + 2, 16, at + 2);
    if (got < 2) return false;
    const unsigned length = static_cast<unsigned>(m[2]) << 8 | m[3];
    if (length < 2) return false;
    if (marker == 0xe2 && got >= 14 && std::memcmp(m + 4, "ICC_PROFILE\0", 12) == 0)
      return false;
    at += 2 + static_cast<off_t>(length);
  }
  return false;
}

}  // namespace decoding

namespace {

// What both descriptors share: the row-by-row decoders, or cv::imread for
// the files they leave to it.
bool countFile(int fd, DescriptorKind kind, decoding::BinCounts* counts, std::string* note) {
  const decoding::RowByRow outcome = decoding::countRowByRow(fd, counts, note, kind);
  bool decoded = outcome == decoding::RowByRow::kCounted;
  if (outcome == decoding::RowByRow::kNotTaken) {
    // The codec's complaints, if the file was read for them, then what
    // cv::imread's pixels are worth.
    const std::string complaints = *note;
    decoded = decoding::countWithImread(fd, counts, note, kind);
    if (decoded && !complaints.empty())
      *note = note->empty() ? complaints : complaints + "; " + *note;
  }
  return decoded;
}

}  // namespace

bool describeFile(int fd, std::vector<int>* descriptor, std::string* note) {
  decoding::BinCounts counts;
  const bool decoded = countFile(fd, DescriptorKind::kStoredPixels, &counts, note);
  *descriptor = decoding::percentages(counts);
  return decoded;
}

bool describeSeenPixels(int fd, std::vector<int>* descriptor, std::string* note) {
  decoding::BinCounts counts;
  const bool decoded = countFile(fd, DescriptorKind::kSeenPixels, &counts, note);
  if (decoded && counts.pixels == 0) {
    descriptor->clear();
    note->clear();
    return true;
  }
  *descriptor = decoding::percentages(counts);
  return decoded;
}

std::vector<int> gendescriptor(std::string filename, bool* decoded) {
  std::vector<int> descriptor(kBins, 0);
  std::string note;
  bool ok = false;
  // Only a regular file is decoded: a FIFO or a device would wait forever.
  const int fd = Hueloom::openRegular(filename, nullptr);
  if (fd >= 0) {
    ok = describeFile(fd, &descriptor, &note);
    close(fd);
  }
  if (decoded != nullptr) *decoded = ok;
  return descriptor;
}
