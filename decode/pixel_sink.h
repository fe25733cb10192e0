// What the decoders of the formats that cv::imread does not read (SVG, GIF,
// HEIF and AVIF, JPEG XL, camera RAW: library_pixels.h) hand on, and the
// helpers they share.
//
// Each decoder tells its sink the picture first (its size, its layout, the
// ICC profile of its numbers) and then gives it 8-bit BGR or BGRA pixels
// in pieces of rows, each with its place: in any order and any length, as
// the library makes them (GIF's interlace passes, libjxl's stripes). The
// descriptor's sink applies the profile and counts (a histogram does not
// care about order); the thumbnail's sink puts each piece in its place.
#ifndef HUELOOM_DECODE_PIXEL_SINK_H_
#define HUELOOM_DECODE_PIXEL_SINK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/colour_profile.h"

namespace Hueloom {

struct PixelHeader {
  int width = 0;
  int height = 0;
  Layout layout = Layout::kBgr;
  // The samples are grey, given as three equal channels.
  bool grey = false;
  // The ICC profile the numbers are in, as SrgbConversion takes it, or ""
  // for sRGB.
  std::string profile;
};

class PixelSink {
 public:
  virtual ~PixelSink() = default;

  // Called once, before any pixel. False stops the decode, with *error
  // saying why.
  // REQUIRES: header.width > 0, header.height > 0.
  virtual bool begin(const PixelHeader& header, std::string* error) = 0;

  // count pixels of the header's layout, the first at column x of row y,
  // the rest after it on the same row; the sink may change them in place.
  // REQUIRES: begin() returned true; 0 <= x, x + count <= width, 0 <= y <
  // height; every pixel is given at most once.
  virtual void pixels(int x, int y, unsigned char* data, int count) = 0;

  // count pixels of the picture that no piece gives and that no one sees:
  // a GIF's canvas outside its first frame, the rows a damaged file lacks.
  virtual void hiddenPixels(std::uint64_t count) = 0;
};

// RGB or RGBA pixels, as most libraries give them, to BGR or BGRA, in
// place. channels: 3 or 4.
void swapRedBlue(unsigned char* pixels, int count, int channels);

// BGRA or RGBA pixels whose colours are multiplied by their alpha (Cairo's
// surfaces, a HEIF's premultiplied alpha) divided back, rounded, in place,
// so that a half-covered edge keeps its colour.
void unpremultiply(unsigned char* pixels, int count);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_PIXEL_SINK_H_
