// hueloom-rank's pixels of the formats that cv::imread does not read (SVG,
// GIF, HEIF and AVIF, JPEG XL, camera RAW: library_formats.h says how each
// is known), each decoded by its own library (svg_pixels.h, gif_rows.h,
// heif_pixels.h, jxl_pixels.h, raw_pixels.h): counted into the seen
// descriptor, or made into a picture for a thumbnail. hueloom's descriptor
// never comes this way: it stays what cv::imread gives.
//
// Like every decoder, these run inside the decoding workers
// (descriptor_pool.h), which bound their memory and time and keep a crash
// to the one image.
#ifndef HUELOOM_DECODE_LIBRARY_PIXELS_H_
#define HUELOOM_DECODE_LIBRARY_PIXELS_H_

#include <string>

#include <opencv2/core.hpp>

#include "decode/background.h"
#include "decode/bin_counter.h"
#include "decode/files.h"
#include "decode/library_formats.h"
#include "decode/raw_pixels.h"
#include "decode/row_decode.h"

namespace Hueloom {

// The size a raw file's descriptor is developed at: full. Half size was
// to be taken only if its descriptor differs from the full one by no more
// than nine in ten of Debian's wallpapers differ from their own copies
// saved as JPEG of quality 90 or scaled to half size (2.0% of the pixels
// in another bin, an EMD of 0.26 under the perceptual distance), a
// difference the search already takes for the same picture. On the one
// real camera file Debian ships, rawtran-doc's IMG_5952.CR2, it differs
// by 4.0% of the pixels and an EMD of 0.39, so the descriptor pays the
// full development, about 3.5 times the time (docs/benchmarks.md, "Camera
// RAW: full against half-size development").
constexpr RawSize kRawDescriptorSize = RawSize::kFull;

// The seen pixels of the file open on fd (describeSeenPixels, describe.h)
// when its first bytes name one of these formats: kCounted when it gave
// pixels, visible or not, into *counts, with *note the codec's complaints
// and why a profile or colour description was not applied, or ""; kFailed
// with *note why; kNotTaken for any other file, and for a TIFF that LibRaw
// takes for no raw file, which the other decoders are left to. With
// background, the descriptor of kSeenForeground: the picture is held whole
// (its pieces come in any order) and a solid background found on its rows
// is left out of *counts (background.h), *background saying what was.
// REQUIRES: fd is open for reading on a regular file.
RowByRow countWithLibrary(int fd, BinCounts* counts, std::string* note,
                          Background* background = nullptr);

// The picture of the same file for a thumbnail, as its library decodes it:
// CV_8UC3 or CV_8UC4 (alpha as decoded, the rest of a GIF's canvas
// transparent), its profile applied as the seen pixels' is, a raw file
// developed at half size.
// Outcomes as countWithLibrary's; *note only says why on kFailed.
// REQUIRES: fd is open for reading on a regular file.
RowByRow pictureWithLibrary(int fd, cv::Mat* picture, std::string* note);

// The library that decodes format and its version, as hueloom-rank
// --formats names it ("librsvg 2.54.7"); for kHeif, the decoders libheif
// has for HEVC and AV1 too; "" for kNone.
std::string libraryOf(LibraryFormat format);

// The same for the other formats: libpng or libjpeg-turbo for PNG or JPEG
// (read row by row), OpenCV (cv::imread) for kNone.
std::string libraryOf(Signature signature);

// Whether this build's libheif has a decoder for HEVC (HEIC) or for AV1
// (AVIF).
bool heifDecodesHevc();
bool heifDecodesAv1();

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_LIBRARY_PIXELS_H_
