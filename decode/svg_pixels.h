// SVG drawings rendered by librsvg into a PixelSink (pixel_sink.h).
//
// A drawing has no pixels of its own, so it is drawn at a stated size: its
// longer side kSvgSide pixels, its aspect kept (from its width and height,
// or its viewBox, else a square), on a transparent canvas, whatever size it
// declares. A drawing whose sides differ by more than kSvgSide times is
// drawn on a square. Colours are sRGB's, as SVG's are; no profile.
//
// Nothing outside the drawing is read: it is handed to librsvg as bytes in
// memory with no base file or URL, so librsvg's rule that every reference
// but a data: URL needs a base refuses other files and the network alike
// (an <image> of a file or an http: URL draws nothing, an external entity
// fails the parse, XInclude is dropped unopened). libxml2's limits stay on
// (librsvg's unlimited flag is never given), so an entity expansion bomb
// fails the parse, and librsvg's own limits stop reference bombs (500,000
// referenced elements a render) and loops of <use>. Either ends the
// decode: the drawing is refused, not kept half drawn. No time limit but
// the worker's. An embedded data: image is decoded by gdk-pixbuf, inside
// the worker like everything here.
#ifndef HUELOOM_DECODE_SVG_PIXELS_H_
#define HUELOOM_DECODE_SVG_PIXELS_H_

#include <string>

#include "decode/pixel_sink.h"

namespace Hueloom {

constexpr int kSvgSide = 512;

// librsvg keeps the whole document as a tree: a file larger than this is
// no drawing a collection holds (GNOME's backgrounds are 4 to 131 KiB).
constexpr unsigned long long kMaxSvgBytes = 64ull << 20;

// The size a drawing of width x height (in any unit, either possibly 0 or
// not finite: unknown) is rendered at, by the rule above.
void svgRenderSize(double width, double height, int* renderWidth, int* renderHeight);

// Renders the SVG (or SVGZ) file open on fd into sink as BGRA. True when it
// gave pixels; false with *error a clause of a warning. *note is "": a
// drawing is drawn whole or not at all.
// REQUIRES: fd is open for reading on a regular file.
bool decodeSvg(int fd, PixelSink* sink, std::string* note, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_SVG_PIXELS_H_
