// JPEG XL files decoded by libjxl into a PixelSink (pixel_sink.h): the
// first frame (of an animation, coalesced), turned as its orientation
// says, with its alpha and its colours' profile.
//
// Colours: a lossy file (XYB) is asked for in sRGB, which libjxl renders it
// in itself (colours outside sRGB clipped), so no profile follows; a
// lossless one comes in its own space, with the ICC profile libjxl gives
// for it (the file's own, or one made from its colour encoding), applied
// as a PNG's is. Samples of more than 8 bits are cut to their high byte;
// floating-point ones are scaled from 0..1 by libjxl. Alpha is divided
// back where it is premultiplied.
//
// libjxl holds the whole frame while it decodes (about 15 bytes a pixel at
// its peak), so the size is held to cv::imread's limits (imread_pixels.h)
// as soon as the header gives it; the pixels then come to the sink in
// stripes, on the calling thread (no parallel runner: the workers are the
// parallelism). A file that ends before its first frame does is refused.
// libjxl 0.7 says why a file is damaged only on standard error, which the
// workers keep per image.
#ifndef HUELOOM_DECODE_JXL_PIXELS_H_
#define HUELOOM_DECODE_JXL_PIXELS_H_

#include <string>

#include "decode/pixel_sink.h"

namespace Hueloom {

// The JPEG XL file open on fd into sink, as BGR, or BGRA when it has alpha.
// True when it gave pixels (*note is then ""); false with *error a clause
// of a warning.
// REQUIRES: fd is open for reading on a regular file.
bool decodeJxl(int fd, PixelSink* sink, std::string* note, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_JXL_PIXELS_H_
