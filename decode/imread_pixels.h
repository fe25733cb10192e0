// Images decoded whole by cv::imread, the way for every file the row-by-row
// decoders (png_rows.h, jpeg_rows.h) leave to it, and the size limits it
// applies, which those decoders keep too.
#ifndef HUELOOM_DECODE_IMREAD_PIXELS_H_
#define HUELOOM_DECODE_IMREAD_PIXELS_H_

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "decode/background.h"
#include "decode/bin_counter.h"
#include "decode/descriptor_kind.h"

namespace Hueloom {

// Whether cv::imread decodes an image of this size: by default 2^20 pixels
// a side and 2^30 pixels in all, or what its environment variables set
// (read once). The row-by-row decoders take only images within both, and
// leave any other to cv::imread, which applies its settings as it reads
// them.
bool withinImreadLimits(uint64_t width, uint64_t height);

// What a decoder of its own says of an image past those limits: "its WHAT
// of W x H pixels is beyond the decoder's size limits" (what: "image",
// "canvas", "sensor image").
std::string beyondImreadLimits(const char* what, uint64_t width, uint64_t height);

// The pixels the seen descriptors take of what cv::imread gave with
// IMREAD_UNCHANGED: 8-bit colour (BGR) and BGRA as they are, grey in three
// equal channels, 16-bit BGRA cut to its high byte (as IMREAD_COLOR cuts
// samples); empty for anything else (floating point, two channels, 16-bit
// without alpha), which is decoded again with IMREAD_COLOR.
cv::Mat seenPixelsOf(const cv::Mat& unchanged);

// Counts the pixels cv::imread(path, IMREAD_COLOR) gives for the regular
// file open on fd, or for kSeenPixels those of IMREAD_UNCHANGED as
// describeSeenPixels says (describe.h); false when it gives none. *note
// says when the decoder converted floating-point samples to 8 bits
// without scaling them (OpenEXR, PFM): samples of 0 to 1, their usual
// range, then index as black; and when it converted them with a gamma
// (LogLuv and LogL TIFF): colours then index brighter. The codec's own
// messages go to descriptor 2, not into the note; a floating-point TIFF of
// IEEE samples, which it rejects, is named as the reason.
//
// For kSeenForeground the pixels are kSeenPixels', with a solid background
// left out (background.h), and *background (when not null) says what was
// left out; it is Background() for the other kinds.
bool countWithImread(int fd, BinCounts* counts, std::string* note,
                     DescriptorKind kind = DescriptorKind::kStoredPixels,
                     Background* background = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_IMREAD_PIXELS_H_
