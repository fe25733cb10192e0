// HEIC, HEIF and AVIF files decoded by libheif (with the HEVC and AV1
// decoders Debian builds into it: libde265, dav1d, aom) into a PixelSink
// (pixel_sink.h): the primary image, with its alpha and its colours'
// profile.
//
// libheif decodes a whole image at once (a grid of tiles included), so
// its size (the primary image's, as its file declares it: a grid's whole
// size) is held to cv::imread's limits (imread_pixels.h) before anything
// is decoded, and libheif's own limits apply as it reads the file (32768
// pixels a side, 512 MiB a block of memory, 20,000 items). Tiles are
// decoded on the calling thread: the workers are the parallelism.
//
// Colours: an ICC profile ("prof" or "rICC") is handed on as it is, like a
// PNG's; an nclx colour description becomes the profile its code points
// describe (nclx_profile.h), none for sRGB's own; neither, sRGB. Alpha
// comes from the auxiliary alpha image, divided back where the file says
// its colours are premultiplied. Samples of more than 8 bits are cut to
// their top 8.
#ifndef HUELOOM_DECODE_HEIF_PIXELS_H_
#define HUELOOM_DECODE_HEIF_PIXELS_H_

#include <string>

#include "decode/pixel_sink.h"

namespace Hueloom {

// The HEIF file open on fd into sink, as BGR, or BGRA when it has alpha.
// True when it gave pixels, with *note what libheif warned of while giving
// them, or why the colour description was not applied, or ""; false with
// *error a clause of a warning.
// REQUIRES: fd is open for reading on a regular file.
bool decodeHeif(int fd, PixelSink* sink, std::string* note, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_HEIF_PIXELS_H_
