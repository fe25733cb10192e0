#include "decode/heif_pixels.h"

#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "decode/files.h"
#include "decode/imread_pixels.h"
#include "decode/messages.h"
#include "decode/nclx_profile.h"

namespace Hueloom {

namespace {

// The reader libheif pulls the file through: pread at a position of its
// own, so that the descriptor's offset never moves.
struct Source {
  int fd;
  int64_t size;
  int64_t position = 0;
  // libheif keeps a pointer to it, and reads through it while it decodes.
  heif_reader reader = {};
};

int64_t sourcePosition(void* user) { return static_cast<Source*>(user)->position; }

int sourceRead(void* data, size_t size, void* user) {
  Source* source = static_cast<Source*>(user);
  std::size_t got = 0;
  std::string error;
  if (!readAt(source->fd, static_cast<uint64_t>(source->position), data, size, &got, &error) ||
      got != size)
    return 1;
  source->position += static_cast<int64_t>(got);
  return 0;
}

int sourceSeek(int64_t position, void* user) {
  Source* source = static_cast<Source*>(user);
  if (position < 0 || position > source->size) return 1;
  source->position = position;
  return 0;
}

// A file does not grow while it is decoded: a size past its end is past it
// for good.
heif_reader_grow_status sourceWait(int64_t target, void* user) {
  return target <= static_cast<Source*>(user)->size ? heif_reader_grow_status_size_reached
                                                    : heif_reader_grow_status_size_beyond_eof;
}

struct Held {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = nullptr;
  heif_color_profile_nclx* nclx = nullptr;
  ~Held() {
    if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
    if (options != nullptr) heif_decoding_options_free(options);
    if (image != nullptr) heif_image_release(image);
    if (handle != nullptr) heif_image_handle_release(handle);
    if (context != nullptr) heif_context_free(context);
  }
};

// The error's note; an allocation that failed is told as every decoder's
// is, so that the worker tries the image again alone, with the whole
// budget (libheif reports its size limits under the same code).
std::string errorNote(const heif_error& e) {
  if (e.code == heif_error_Memory_allocation_error &&
      e.subcode != heif_suberror_Security_limit_exceeded)
    throw std::bad_alloc();
  return libraryNote(e.message, false);
}

// The profile of the primary image's numbers into *profile ("" for sRGB);
// *note says why a colour description was not applied.
void readProfile(Held* held, std::string* profile, std::string* note) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(held->handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    profile->resize(heif_image_handle_get_raw_color_profile_size(held->handle));
    if (!profile->empty() &&
        heif_image_handle_get_raw_color_profile(held->handle, &(*profile)[0]).code == heif_error_Ok)
      return;
    profile->clear();
  }
  if (heif_image_handle_get_nclx_color_profile(held->handle, &held->nclx).code != heif_error_Ok ||
      held->nclx == nullptr)
    return;
  const heif_color_profile_nclx& nclx = *held->nclx;
  const int primaries = nclx.color_primaries;
  const int transfer = nclx.transfer_characteristics;
  // sRGB's primaries and curve, or unspecified ones (what encoders write by
  // default): nothing to apply.
  if ((primaries == 1 || primaries == 2) && (transfer == 13 || transfer == 2)) return;
  Chromaticities c;
  // libheif's own chromaticities only for a code point the table lacks:
  // they are 0 for unspecified.
  if (!chromaticitiesOf(primaries, &c) && nclx.color_primary_red_x > 0)
    c = {nclx.color_primary_red_x,   nclx.color_primary_red_y,  nclx.color_primary_green_x,
         nclx.color_primary_green_y, nclx.color_primary_blue_x, nclx.color_primary_blue_y,
         nclx.color_primary_white_x, nclx.color_primary_white_y};
  std::string fault;
  if (!profileForCodePoints(c, transfer, profile, &fault)) *note = fault;
}

// Reads the file's structure into held: its primary image's handle. False
// with *error set. source outlives the context, which reads through it.
bool openPrimary(int fd, Source* source, Held* held, std::string* error) {
  heif_reader& reader = source->reader;
  reader.reader_api_version = 1;
  reader.get_position = sourcePosition;
  reader.read = sourceRead;
  reader.seek = sourceSeek;
  reader.wait_for_file_size = sourceWait;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = "its size cannot be read";
    return false;
  }
  source->size = static_cast<int64_t>(info.st_size);
  held->context = heif_context_alloc();
  if (held->context == nullptr) {
    *error = "libheif cannot start";
    return false;
  }
  heif_context_set_max_decoding_threads(held->context, 0);
  heif_error e = heif_context_read_from_reader(held->context, &reader, source, nullptr);
  if (e.code == heif_error_Ok)
    e = heif_context_get_primary_image_handle(held->context, &held->handle);
  if (e.code != heif_error_Ok) {
    *error = errorNote(e);
    return false;
  }
  const int width = heif_image_handle_get_width(held->handle);
  const int height = heif_image_handle_get_height(held->handle);
  if (width <= 0 || height <= 0 ||
      !withinImreadLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    *error = beyondImreadLimits("image", static_cast<uint64_t>(std::max(width, 0)),
                                static_cast<uint64_t>(std::max(height, 0)));
    return false;
  }
  return true;
}

// The rows of a decoded interleaved image to sink.
void handRows(const uint8_t* plane, int stride, int shift, const PixelHeader& header, bool deep,
              bool premultiplied, PixelSink* sink) {
  const int channels = header.layout == Layout::kBgra ? 4 : 3;
  std::vector<unsigned char> row(static_cast<std::size_t>(channels) *
                                 static_cast<std::size_t>(header.width));
  for (int y = 0; y < header.height; ++y) {
    const uint8_t* from = plane + static_cast<std::ptrdiff_t>(y) * stride;
    if (deep) {
      // 16-bit words, little-endian, holding values of the image's own
      // depth (0..1023 at 10 bits): their top 8 bits.
      for (std::size_t k = 0; k < row.size(); ++k) {
        const unsigned v = unsigned{from[2 * k]} | unsigned{from[2 * k + 1]} << 8;
        row[k] = static_cast<unsigned char>(std::min(255u, v >> shift));
      }
    } else {
      std::copy(from, from + row.size(), row.begin());
    }
    if (premultiplied) unpremultiply(row.data(), header.width);
    swapRedBlue(row.data(), header.width, channels);
    sink->pixels(0, y, row.data(), header.width);
  }
}

}  // namespace

bool decodeHeif(int fd, PixelSink* sink, std::string* note, std::string* error) {
  note->clear();
  Source source{fd, 0};
  Held held;
  if (!openPrimary(fd, &source, &held, error)) return false;
  const bool alpha = heif_image_handle_has_alpha_channel(held.handle) != 0;
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(held.handle) > 8;
  PixelHeader header;
  readProfile(&held, &header.profile, note);

  held.options = heif_decoding_options_alloc();
  const heif_chroma chroma =
      deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const heif_error e =
      heif_decode_image(held.handle, &held.image, heif_colorspace_RGB, chroma, held.options);
  if (e.code != heif_error_Ok) {
    *error = errorNote(e);
    return false;
  }
  heif_error warning;
  if (heif_image_get_decoding_warnings(held.image, 0, &warning, 1) > 0)
    *note = libraryNote(warning.message, true) + (note->empty() ? "" : "; " + *note);

  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(held.image, heif_channel_interleaved, &stride);
  // The decoded image's own size: the file's transformations (a rotation,
  // a crop) may have changed it.
  header.width = heif_image_get_width(held.image, heif_channel_interleaved);
  header.height = heif_image_get_height(held.image, heif_channel_interleaved);
  if (plane == nullptr || header.width <= 0 || header.height <= 0) {
    *error = "libheif gave no pixels";
    return false;
  }
  header.layout = alpha ? Layout::kBgra : Layout::kBgr;
  if (!sink->begin(header, error)) return false;
  const int shift =
      deep ? heif_image_get_bits_per_pixel_range(held.image, heif_channel_interleaved) - 8 : 0;
  handRows(plane, stride, std::max(shift, 0), header, deep,
           alpha && heif_image_is_premultiplied_alpha(held.image) != 0, sink);
  return true;
}

}  // namespace Hueloom
