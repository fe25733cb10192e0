#include "decode/svg_pixels.h"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "decode/files.h"
#include "decode/messages.h"

namespace Hueloom {

namespace {

// What a decode holds, released in reverse.
struct Held {
  GInputStream* stream = nullptr;
  RsvgHandle* handle = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cairo = nullptr;
  GError* error = nullptr;
  ~Held() {
    if (cairo != nullptr) cairo_destroy(cairo);
    if (surface != nullptr) cairo_surface_destroy(surface);
    if (handle != nullptr) g_object_unref(handle);
    if (stream != nullptr) g_object_unref(stream);
    if (error != nullptr) g_error_free(error);
  }
};

std::string libraryError(const GError* error, const char* otherwise) {
  return libraryNote(error != nullptr ? error->message : otherwise, false);
}

// The drawing's own size, in pixels at 96 dpi where it gives one, else its
// viewBox's; 0 x 0 when it gives neither.
void intrinsicSize(RsvgHandle* handle, double* width, double* height) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, width, height)) return;
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength w, h;
  RsvgRectangle viewBox;
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox,
                                       &viewBox);
  *width = hasViewBox ? viewBox.width : 0;
  *height = hasViewBox ? viewBox.height : 0;
}

}  // namespace

void svgRenderSize(double width, double height, int* renderWidth, int* renderHeight) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) ||
      std::max(width, height) / std::min(width, height) > kSvgSide) {
    *renderWidth = *renderHeight = kSvgSide;
    return;
  }
  const double shorter = kSvgSide * std::min(width, height) / std::max(width, height);
  const int other = std::max(1, static_cast<int>(std::lround(shorter)));
  *renderWidth = width >= height ? kSvgSide : other;
  *renderHeight = width >= height ? other : kSvgSide;
}

bool decodeSvg(int fd, PixelSink* sink, std::string* note, std::string* error) {
  note->clear();
  std::string bytes;
  if (!readWhole(fd, kMaxSvgBytes, &bytes, error)) return false;
  Held held;
  // The stream reads the bytes in place, no copy; they outlive it.
  held.stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  // No base file: only data: URLs may be referenced. No flags: libxml2's
  // limits stay on.
  held.handle = rsvg_handle_new_from_stream_sync(held.stream, nullptr, RSVG_HANDLE_FLAGS_NONE,
                                                 nullptr, &held.error);
  if (held.handle == nullptr) {
    *error = libraryError(held.error, "librsvg cannot read it");
    return false;
  }
  // 96 dpi, librsvg's and browsers' default, decides only the aspect of a
  // drawing sized in physical units.
  rsvg_handle_set_dpi(held.handle, 96.0);
  double width = 0, height = 0;
  intrinsicSize(held.handle, &width, &height);
  PixelHeader header;
  svgRenderSize(width, height, &header.width, &header.height);
  header.layout = Layout::kBgra;
  held.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, header.width, header.height);
  held.cairo = cairo_create(held.surface);
  if (cairo_status(held.cairo) != CAIRO_STATUS_SUCCESS) {
    *error = complaintNote(cairo_status_to_string(cairo_status(held.cairo)), 1, false);
    return false;
  }
  const RsvgRectangle viewport = {0, 0, static_cast<double>(header.width),
                                  static_cast<double>(header.height)};
  if (!rsvg_handle_render_document(held.handle, held.cairo, &viewport, &held.error)) {
    *error = libraryError(held.error, "librsvg cannot draw it");
    return false;
  }
  cairo_surface_flush(held.surface);
  if (!sink->begin(header, error)) return false;
  // Cairo's ARGB32 is one native word a pixel, its colours premultiplied:
  // B, G, R, A in memory on a little-endian machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Cairo's ARGB32 read as BGRA");
  unsigned char* data = cairo_image_surface_get_data(held.surface);
  const int stride = cairo_image_surface_get_stride(held.surface);
  for (int y = 0; y < header.height; ++y) {
    unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    unpremultiply(row, header.width);
    sink->pixels(0, y, row, header.width);
  }
  return true;
}

}  // namespace Hueloom
