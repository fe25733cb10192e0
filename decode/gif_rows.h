// GIF files decoded row by row by giflib into a PixelSink (pixel_sink.h):
// the first frame, on the canvas browsers show it on.
//
// The canvas is the logical screen, widened to hold the first frame where
// the frame reaches past it (browsers do so). Only the frame has pixels:
// the canvas around it is transparent (browsers leave it so; the
// background colour is not drawn), given to the sink as hidden pixels, so
// no memory is spent on it. The frame's transparent colour (its Graphic
// Control Extension's) is alpha 0, every other pixel alpha 255; an index
// past the colour table is black. An interlaced frame gives its rows in
// the order the file holds them, each at its place. The other frames of an
// animation are never read, so their number costs nothing.
//
// A frame that ends early keeps the rows it gave; the rest of it is
// hidden, as browsers leave it, and the note says why. A canvas beyond
// cv::imread's size limits (imread_pixels.h) is refused before anything
// is read for its pixels.
#ifndef HUELOOM_DECODE_GIF_ROWS_H_
#define HUELOOM_DECODE_GIF_ROWS_H_

#include <string>

#include "decode/pixel_sink.h"

namespace Hueloom {

// The GIF file open on fd into sink, as BGRA. True when it gave pixels,
// with *note the codec's complaint about a frame cut short, or ""; false
// with *error a clause of a warning.
// REQUIRES: fd is open for reading on a regular file.
bool decodeGif(int fd, PixelSink* sink, std::string* note, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_GIF_ROWS_H_
