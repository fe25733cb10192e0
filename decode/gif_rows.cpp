#include "decode/gif_rows.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/files.h"
#include "decode/imread_pixels.h"
#include "decode/messages.h"

namespace Hueloom {

namespace {

struct Source {
  int fd;
  uint64_t offset = 0;
};

// giflib's reader: the next bytes of the file, by pread, so that the
// descriptor is neither moved nor handed to giflib (DGifOpenFileHandle
// would close it).
int readGif(GifFileType* gif, GifByteType* into, int size) {
  Source* source = static_cast<Source*>(gif->UserData);
  std::size_t got = 0;
  std::string error;
  if (size < 0 ||
      !readAt(source->fd, source->offset, into, static_cast<std::size_t>(size), &got, &error))
    return 0;
  source->offset += got;
  return static_cast<int>(got);
}

struct Held {
  GifFileType* gif = nullptr;
  ~Held() {
    int ignored;
    if (gif != nullptr) DGifCloseFile(gif, &ignored);
  }
};

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "giflib error " + std::to_string(code);
}

// The transparent colour of the first frame, from the extensions before
// it, which are read up to its image descriptor. False, *error set, when
// the file ends or holds no image first.
bool readToFirstFrame(GifFileType* gif, int* transparent, std::string* error) {
  *transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      *error = libraryNote(gifError(gif->Error), false);
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      *error = "it holds no image";
      return false;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
      *error = libraryNote(gifError(gif->Error), false);
      return false;
    }
    GraphicsControlBlock control;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      *transparent = control.TransparentColor;
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
        *error = libraryNote(gifError(gif->Error), false);
        return false;
      }
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    *error = libraryNote(gifError(gif->Error), false);
    return false;
  }
  return true;
}

// The row of the frame that its k-th row in the file is: interlaced
// frames hold rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then
// the odd ones.
int frameRow(int k, int height, bool interlaced) {
  if (!interlaced) return k;
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows =
        height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (k < rows) return kStart[pass] + k * kStep[pass];
    k -= rows;
  }
  return height;  // past the frame: not reached for k < height
}

}  // namespace

bool decodeGif(int fd, PixelSink* sink, std::string* note, std::string* error) {
  note->clear();
  Source source{fd};
  int code = 0;
  Held held;
  held.gif = DGifOpen(&source, readGif, &code);
  if (held.gif == nullptr) {
    *error = libraryNote(gifError(code), false);
    return false;
  }
  GifFileType* gif = held.gif;
  int transparent = NO_TRANSPARENT_COLOR;
  if (!readToFirstFrame(gif, &transparent, error)) return false;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr) {
    *error = "it has no colour table";
    return false;
  }
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    *error = "its first frame has no pixels";
    return false;
  }
  const uint64_t width = std::max<uint64_t>(
      static_cast<uint64_t>(std::max(gif->SWidth, 0)),
      uint64_t{static_cast<unsigned>(frame.Left)} + static_cast<unsigned>(frame.Width));
  const uint64_t height = std::max<uint64_t>(
      static_cast<uint64_t>(std::max(gif->SHeight, 0)),
      uint64_t{static_cast<unsigned>(frame.Top)} + static_cast<unsigned>(frame.Height));
  if (!withinImreadLimits(width, height)) {
    *error = beyondImreadLimits("canvas", width, height);
    return false;
  }
  PixelHeader header;
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.layout = Layout::kBgra;
  if (!sink->begin(header, error)) return false;
  const uint64_t framePixels =
      uint64_t{static_cast<unsigned>(frame.Width)} * static_cast<unsigned>(frame.Height);
  sink->hiddenPixels(width * height - framePixels);

  // The table as BGRA, all 256 entries whatever its size.
  unsigned char palette[256][4] = {};
  for (int i = 0; i < 256; ++i) {
    if (i < map->ColorCount) {
      palette[i][0] = map->Colors[i].Blue;
      palette[i][1] = map->Colors[i].Green;
      palette[i][2] = map->Colors[i].Red;
    }
    palette[i][3] = i == transparent ? 0 : 255;
  }
  std::vector<GifPixelType> indices(static_cast<std::size_t>(frame.Width));
  std::vector<unsigned char> row(4 * indices.size());
  for (int k = 0; k < frame.Height; ++k) {
    if (DGifGetLine(gif, indices.data(), frame.Width) == GIF_ERROR) {
      // Browsers show what was decoded and leave the rest transparent.
      const std::string complaint = gifError(gif->Error);
      if (k == 0) {
        *error = libraryNote(complaint, false);
        return false;
      }
      *note = libraryNote(complaint, true);
      sink->hiddenPixels(static_cast<uint64_t>(frame.Height - k) *
                         static_cast<unsigned>(frame.Width));
      return true;
    }
    for (std::size_t x = 0; x < indices.size(); ++x)
      std::memcpy(&row[4 * x], palette[indices[x]], 4);
    sink->pixels(frame.Left, frame.Top + frameRow(k, frame.Height, frame.Interlace), row.data(),
                 frame.Width);
  }
  return true;
}

}  // namespace Hueloom
