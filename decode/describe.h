// The descriptor of one image file, decoded in this process: hueloom's (every
// pixel as stored) or hueloom-rank's (the pixels seen, in sRGB). The
// descriptor pool (descriptor_pool.h) runs these inside its worker
// processes, which is how the programs reach them.
//
// A descriptor holds, for every colour bin (common/colour_bins.h), the
// truncated percentage of the image's pixels in that bin:
// (double(count) / double(total)) * 100.0 truncated toward zero, so 29
// pixels of 100 give 28 (the product lies just below 29). The elements
// therefore sum to at most 100, and may sum to 0.
#ifndef HUELOOM_DECODE_DESCRIBE_H_
#define HUELOOM_DECODE_DESCRIBE_H_

#include <string>
#include <vector>

#include "decode/background.h"
#include "decode/bin_counter.h"
#include "decode/colour_profile.h"
#include "decode/descriptor_kind.h"
#include "decode/row_decode.h"

namespace Hueloom {

// Descriptor of the regular file open on fd, decoded in this process as
// cv::imread(path, IMREAD_COLOR) decodes it. Returns whether the file gave
// pixels; *descriptor always receives kBins values (all 0 when it did not).
// *note receives, as a clause of a warning (descriptor_pool.h), what the
// codec said that means the pixels may be missing or wrong, or that the
// decoder converted floating-point samples to 8 bits other than by
// scaling 0..1 to 0..255, or "". When the
// file gave no pixels, *note says why where the codec gave a reason worth
// repeating, or is "". The note never names the file. The file is read
// from its start whatever fd's offset, which is left anywhere; fd stays
// open. The row-by-row decoders write nothing to standard error; the
// codecs under cv::imread write their messages to descriptor 2, where the
// descriptor pool's workers keep them per image (descriptor_pool.h).
//
// PNG and JPEG files, nearly every file of a real collection, are decoded
// row by row straight into the histogram through libpng and libjpeg-turbo
// (png_rows.h, jpeg_rows.h), the libraries cv::imread itself calls, with
// the transforms it applies: a large image costs a few rows of memory,
// not the whole picture. Every other file, and every variant of the two
// whose pixels cv::imread makes by a formula of its own (CMYK and YCCK
// JPEG) or that it would judge by settings of its own (an image beyond its
// size limits), is decoded by cv::imread whole (imread_pixels.h). Either
// way the descriptor is the one cv::imread's pixels give, for damaged
// files too.
// REQUIRES: fd is open for reading on a regular file.
bool describeFile(int fd, std::vector<int>* descriptor, std::string* note);

// hueloom-rank's descriptor of the same file (DescriptorKind::kSeenPixels):
// the same decoders, counting only the pixels whose alpha is at least
// half, in sRGB, so the percentages are of the visible pixels.
//
// Alpha and colour profile, by the way the file is decoded:
// - PNG, row by row: the alpha channel, or tRNS (a palette's alpha
//   entries; the colour that a grey or RGB image declares transparent);
//   the iCCP profile.
// - JPEG, row by row: no alpha; the ICC profile of its APP2 segments.
// - SVG, GIF, HEIF and AVIF, JPEG XL and camera RAW, known by their first
//   bytes (library_formats.h), through their own libraries
//   (library_pixels.h): the alpha and the profile or colour description
//   each format has, as the decoder's header there says. describeFile
//   leaves them to cv::imread, which reads none of them but the raw files
//   inside a TIFF, of which it gives the first directory (mostly a
//   preview).
// - Every other file through cv::imread(IMREAD_UNCHANGED): the alpha
//   channel it gives (WebP, TIFF, PNG beyond the row-by-row decoders...);
//   no profile is read, so the numbers are taken as sRGB, as they are for
//   a file without one. A four-component JPEG (CMYK, YCCK) keeps
//   cv::imread's formula and no profile.
// A profile that describes sRGB changes nothing; one that cannot be used
// leaves the pixels as sRGB and the note says why ("its ICC profile is
// unusable: ...; indexed as sRGB") after any complaint of the codec's.
// The rules of colour_profile.h decide.
//
// Returns whether the file gave pixels. When none of them is visible,
// returns true with *descriptor empty and *note ""; otherwise *descriptor
// receives kBins values, all 0 when it returns false. For an opaque image
// without a profile other than sRGB, of a format that both read the same
// way (any but those of library_pixels.h), the result is describeFile's.
// REQUIRES: fd is open for reading on a regular file.
bool describeSeenPixels(int fd, std::vector<int>* descriptor, std::string* note);

// hueloom-rank's default descriptor (DescriptorKind::kSeenForeground):
// describeSeenPixels's, with the pixels of a solid background left out by
// the rule of background.h; *background says what was left out, or is
// Background() when nothing was (then the descriptor is
// describeSeenPixels's). The background is found on the same rows the
// descriptor counts, in sRGB: row by row for PNG and JPEG (an interlaced
// PNG is then held whole, up to 64 MiB of rows, and larger ones keep
// their background), whole by cv::imread or by the formats' own libraries
// (library_pixels.h) for the rest.
// REQUIRES: fd is open for reading on a regular file; background is not
// null.
bool describeSeenForeground(int fd, std::vector<int>* descriptor, std::string* note,
                            Background* background);

// What the seen pixels of the file open on fd take to be in sRGB, for rows
// of layout: the conversion its embedded profile asks for, as the seen
// descriptors apply it (a PNG's iCCP, a JPEG's APP2 segments; JPEG rows
// are BGR), or none (no profile, an sRGB one, one that cannot be used,
// another format). For what is made of a file besides its descriptor, as
// its thumbnail. The file is read from its start; fd stays open.
SrgbConversion seenConversion(int fd, Layout layout);

// Counts a PNG or JPEG file row by row, the pixels of kind: the first of
// the two ways describeFile counts pixels, exposed so that tests and
// benchmarks can hold the row-by-row decoders against cv::imread
// (countWithImread, imread_pixels.h). *counts and *note are as
// describeFile's or describeSeenPixels's (the note of kNotTaken may hold
// the codec's complaints about a file that cv::imread is to decode).
// kCounted when the file gave pixels, visible or not. For kSeenForeground
// the background is left out of *counts and said in *background (when not
// null) as describeSeenForeground says it.
RowByRow countRowByRow(int fd, BinCounts* counts, std::string* note,
                       DescriptorKind kind = DescriptorKind::kStoredPixels,
                       Background* background = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_DESCRIBE_H_
