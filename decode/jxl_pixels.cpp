#include "decode/jxl_pixels.h"

#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB, which libjxl itself holds

#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/files.h"
#include "decode/imread_pixels.h"

namespace Hueloom {

namespace {

// The file is given to libjxl this much at a time.
constexpr std::size_t kChunk = 256 * 1024;

struct Decode {
  PixelSink* sink = nullptr;
  int channels = 3;
  bool deep = false;  // 16-bit samples
  std::vector<unsigned char> row;
};

// libjxl's stripes: count pixels of RGB(A) at (x, y), to 8-bit BGR(A).
void onPixels(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
  Decode* decode = static_cast<Decode*>(opaque);
  const std::size_t samples = count * static_cast<std::size_t>(decode->channels);
  decode->row.resize(samples);
  if (decode->deep) {
    const uint16_t* from = static_cast<const uint16_t*>(pixels);
    for (std::size_t k = 0; k < samples; ++k)
      decode->row[k] = static_cast<unsigned char>(from[k] >> 8);
  } else {
    std::memcpy(decode->row.data(), pixels, samples);
  }
  swapRedBlue(decode->row.data(), static_cast<int>(count), decode->channels);
  decode->sink->pixels(static_cast<int>(x), static_cast<int>(y), decode->row.data(),
                       static_cast<int>(count));
}

struct Held {
  JxlDecoder* decoder = nullptr;
  ~Held() {
    if (decoder != nullptr) JxlDecoderDestroy(decoder);
  }
};

// The header's size, layout and the pixel format asked of libjxl, from the
// basic information. False, with *error set, past the size limits.
bool takeBasicInfo(const JxlBasicInfo& info, PixelHeader* header, JxlPixelFormat* format,
                   Decode* decode, std::string* error) {
  // Orientations 5 to 8 turn the picture by a quarter: its sides swap.
  const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
  const uint32_t width = turned ? info.ysize : info.xsize;
  const uint32_t height = turned ? info.xsize : info.ysize;
  if (!withinImreadLimits(width, height)) {
    *error = beyondImreadLimits("image", width, height);
    return false;
  }
  // Grey comes as three equal channels when three are asked for.
  decode->channels = info.alpha_bits > 0 ? 4 : 3;
  decode->deep = info.bits_per_sample > 8 && info.exponent_bits_per_sample == 0;
  format->num_channels = static_cast<uint32_t>(decode->channels);
  format->data_type = decode->deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
  header->width = static_cast<int>(width);
  header->height = static_cast<int>(height);
  header->layout = decode->channels == 4 ? Layout::kBgra : Layout::kBgr;
  header->grey = info.num_color_channels == 1;
  return true;
}

// The profile of the pixels as they will come, once libjxl knows the
// colour encoding: sRGB for a lossy file, asked for here.
void takeColour(JxlDecoder* decoder, const JxlBasicInfo& info, PixelHeader* header) {
  if (!info.uses_original_profile) {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1);
    JxlDecoderSetPreferredColorProfile(decoder, &srgb);
  }
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0)
    return;
  header->profile.resize(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                     reinterpret_cast<uint8_t*>(&header->profile[0]),
                                     size) != JXL_DEC_SUCCESS)
    header->profile.clear();
}

// Gives libjxl the next chunk of the file after what it has not used yet.
// False, with *error set, when the file cannot be read.
bool feed(JxlDecoder* decoder, int fd, std::vector<unsigned char>* input, uint64_t* offset,
          bool* ended, std::string* error) {
  const std::size_t left = JxlDecoderReleaseInput(decoder);
  input->erase(input->begin(), input->end() - static_cast<std::ptrdiff_t>(left));
  const std::size_t kept = input->size();
  input->resize(kept + kChunk);
  std::size_t got = 0;
  if (!readAt(fd, *offset, input->data() + kept, kChunk, &got, error)) return false;
  *offset += got;
  input->resize(kept + got);
  JxlDecoderSetInput(decoder, input->data(), input->size());
  if (got < kChunk) {
    JxlDecoderCloseInput(decoder);
    *ended = true;
  }
  return true;
}

}  // namespace

bool decodeJxl(int fd, PixelSink* sink, std::string* note, std::string* error) {
  note->clear();
  Held held;
  // No memory manager: libjxl 0.7 passes only its bookkeeping through one,
  // not its pixel planes, so it would bound nothing; the worker's address
  // space does.
  held.decoder = JxlDecoderCreate(nullptr);
  if (held.decoder == nullptr) {
    *error = "libjxl cannot start";
    return false;
  }
  JxlDecoder* decoder = held.decoder;
  if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                             JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE) != JXL_DEC_SUCCESS) {
    *error = "libjxl cannot start";
    return false;
  }
  std::vector<unsigned char> input;
  uint64_t offset = 0;
  bool ended = false, begun = false;
  JxlBasicInfo info{};
  JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  Decode decode;
  decode.sink = sink;
  PixelHeader header;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      if (ended) {
        *error = "the file ends before its first frame does";
        return false;
      }
      if (!feed(decoder, fd, &input, &offset, &ended, error)) return false;
    } else if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS ||
          !takeBasicInfo(info, &header, &format, &decode, error)) {
        if (error->empty()) *error = "libjxl cannot read its header";
        return false;
      }
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      takeColour(decoder, info, &header);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      if (!begun && !sink->begin(header, error)) return false;
      begun = true;
      if (JxlDecoderSetImageOutCallback(decoder, &format, onPixels, &decode) != JXL_DEC_SUCCESS) {
        *error = "libjxl refuses the pixel format asked";
        return false;
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      return true;  // the first frame; the rest of an animation is not read
    } else if (status == JXL_DEC_SUCCESS) {
      *error = "it holds no frame";
      return false;
    } else {
      *error = "libjxl cannot decode it";
      return false;
    }
  }
}

}  // namespace Hueloom
