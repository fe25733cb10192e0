#include "decode/raw_pixels.h"

#include <libraw/libraw.h>
#include <omp.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "decode/imread_pixels.h"
#include "decode/messages.h"

namespace Hueloom {

namespace {

void onDataError(void* data, const char*, const int offset) {
  std::string* note = static_cast<std::string*>(data);
  if (note->empty())
    *note = complaintNote(
        offset < 0 ? "the file ends early" : "damaged data at byte " + std::to_string(offset), 1,
        true);
}

// The developed picture, as LibRaw hands it out, freed by LibRaw.
struct Developed {
  libraw_processed_image_t* image = nullptr;
  ~Developed() {
    if (image != nullptr) LibRaw::dcraw_clear_mem(image);
  }
};

bool develop(LibRaw* raw, RawSize size, std::string* error) {
  libraw_output_params_t& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.output_color = 1;  // sRGB
  p.output_bps = 8;
  p.gamm[0] = 1 / 2.4;  // the sRGB curve: its exponent and linear slope
  p.gamm[1] = 12.92;
  p.user_qual = 3;  // AHD
  p.half_size = size == RawSize::kHalf ? 1 : 0;
  p.no_auto_bright = 0;
  int code = raw->unpack();
  if (code == LIBRAW_SUCCESS) code = raw->dcraw_process();
  // As an allocation that fails in any decoder is told: the worker then
  // tries the image again alone, with the whole budget.
  if (code == LIBRAW_UNSUFFICIENT_MEMORY) throw std::bad_alloc();
  if (code != LIBRAW_SUCCESS) {
    *error = libraryNote(libraw_strerror(code), false);
    return false;
  }
  return true;
}

}  // namespace

bool decodeRaw(int fd, RawSize size, PixelSink* sink, std::string* note, std::string* error,
               bool* notRaw) {
  note->clear();
  *notRaw = false;
  omp_set_num_threads(1);
  // Several hundred KiB: on the heap.
  std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
  raw->set_dataerror_handler(onDataError, note);
  // LibRaw reads by name: the file open on fd, whatever its path is now.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int opened = raw->open_file(path.c_str());
  if (opened != LIBRAW_SUCCESS) {
    *notRaw = opened == LIBRAW_FILE_UNSUPPORTED;
    *error = libraryNote(libraw_strerror(opened), false);
    return false;
  }
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (!withinImreadLimits(sizes.raw_width, sizes.raw_height)) {
    *error = beyondImreadLimits("sensor image", sizes.raw_width, sizes.raw_height);
    return false;
  }
  if (!develop(raw.get(), size, error)) return false;
  int made = LIBRAW_SUCCESS;
  Developed developed;
  developed.image = raw->dcraw_make_mem_image(&made);
  const libraw_processed_image_t* image = developed.image;
  if (image == nullptr || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
      (image->colors != 3 && image->colors != 1) || image->width == 0 || image->height == 0) {
    *error = image == nullptr ? libraryNote(libraw_strerror(made), false)
                              : "LibRaw gave no 8-bit picture";
    return false;
  }
  PixelHeader header;
  header.width = image->width;
  header.height = image->height;
  header.grey = image->colors == 1;
  if (!sink->begin(header, error)) return false;
  const int colors = image->colors;
  std::vector<unsigned char> row(3 * std::size_t{image->width});
  for (int y = 0; y < header.height; ++y) {
    const unsigned char* from =
        image->data + static_cast<std::size_t>(y) * image->width * static_cast<std::size_t>(colors);
    for (std::size_t x = 0; x < image->width; ++x)
      for (int k = 0; k < 3; ++k)
        row[3 * x + static_cast<std::size_t>(k)] = from[x * colors + (colors == 1 ? 0 : 2 - k)];
    sink->pixels(0, y, row.data(), header.width);
  }
  return true;
}

}  // namespace Hueloom
