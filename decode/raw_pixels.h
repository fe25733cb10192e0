// Camera raw files (CR2, CR3, NEF, ARW, DNG, ORF, RW2, RAF, PEF, ...)
// developed by LibRaw into a PixelSink (pixel_sink.h), as dcraw develops
// them: the camera's white balance as shot (daylight's where the file has
// none), demosaicked (AHD), the camera's colour matrix into sRGB's
// primaries, the sRGB curve (LibRaw's default is BT.709's, which would
// darken every colour), and dcraw's automatic brightness (the picture
// scaled so that 1% of its pixels are white, as dcraw and LibRaw's own
// tools do by default). 8-bit BGR, in sRGB: no profile follows. The
// picture is turned as the camera held it.
//
// The embedded preview, many times faster to decode, is not used: on the
// one real camera file Debian ships (rawtran-doc's IMG_5952.CR2, a Canon
// EOS 30D) the camera's own rendering puts 75% of the pixels in another
// bin than the development does (a mean CIEDE2000 of 14: the camera's tone
// curve crushes a forest to black), and no check of their agreement can be
// made without developing first.
//
// Half size takes each 2 x 2 block of the sensor as one pixel, without
// demosaicking: a quarter of the pixels in about a third of the time. Which
// size a descriptor takes is kRawDescriptorSize (library_pixels.h says
// why); a thumbnail, far smaller than either, takes half size.
//
// LibRaw's parallel loops run on one thread (omp_set_num_threads(1)
// before every decode): Debian builds it with OpenMP, whose threads would
// spin on every CPU in every worker, at 20 to 30 times the processor time
// of the decode itself, and would outlive the decode in the program (the
// last resort of decoding there) where fork requires one thread. LibRaw's
// complaints about damaged data, which it would write to standard error,
// become the note. The sensor's size is held to cv::imread's limits
// (imread_pixels.h) before anything is unpacked.
#ifndef HUELOOM_DECODE_RAW_PIXELS_H_
#define HUELOOM_DECODE_RAW_PIXELS_H_

#include <string>

#include "decode/pixel_sink.h"

namespace Hueloom {

enum class RawSize { kFull, kHalf };

// Develops the raw file open on fd into sink at size. True when it gave
// pixels, with *note LibRaw's first complaint about its data, or "";
// false with *error a clause of a warning, and *notRaw true when LibRaw
// takes the file for no raw file at all (a TIFF that a camera maker's
// name made look like one), which cv::imread may then decode.
// REQUIRES: fd is open for reading on a regular file.
bool decodeRaw(int fd, RawSize size, PixelSink* sink, std::string* note, std::string* error,
               bool* notRaw);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_RAW_PIXELS_H_
