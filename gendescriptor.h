// Colour bins and the colour descriptor of one image file.
//
// A colour falls into one of 512 bins of an RGB grid with 3 bits per
// channel: level = channel >> 5 (0..7), bin = R*64 + G*8 + B (0..511).
// A descriptor holds, for every bin, the truncated percentage of the image's
// pixels in that bin: (double(count) / double(total)) * 100.0 truncated
// toward zero, so 29 pixels of 100 give 28 (the product lies just below 29).
// The elements therefore sum to at most 100, and may sum to 0.
#ifndef HUELOOM_GENDESCRIPTOR_H_
#define HUELOOM_GENDESCRIPTOR_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "descriptor_kind.h"

// A point of the EMD solver, defined in emd.h; only the table below needs
// it, by pointer.
struct feature_t;

// Number of colour bins, the length of every descriptor.
constexpr int kBins = 512;

// Centre of colour bin 0..511: 32 * level + 16 in each channel, element 0
// red, 1 green, 2 blue (the reverse of a decoded pixel's order). Every
// distance between descriptors is measured between these points.
cv::Vec3b binCentre(int bin);

// The same centre as a packed colour 0xRRGGBB, as colours are written.
int binCentreRgb(int bin);

// The kBins bin centres as the solver's points, point b bin b's centre, red
// in X, green in Y, blue in Z: the one table that every EMD between
// descriptors is solved on (histMatchDist, hueloom-rank's ranking and its
// flows), so that their distances agree bit for bit. Built once, on first
// use (from any thread); never changes after.
const feature_t* binCentrePoints();

// Bin of a decoded pixel (element 0 blue, 1 green, 2 red).
int getIndex(const cv::Vec3b& p);

// Bin of a packed colour 0xRRGGBB; bits 24-31 are ignored. Writes the line
// "rgb:R G B" (the three levels) to standard output.
int getIndex(int rgb);

// The same bin as getIndex(int), without the line.
int colourBin(int rgb);

// Descriptor of a query palette (packed colour -> percent): every colour's
// bin holds its percent, all other bins 0; of colours in one bin the
// greatest colour wins, being visited last. The palette query of both
// programs starts from it. When winners is given it receives kBins values:
// for every bin the colour that set it, or -1 when no colour falls in it
// (what hueloom-rank's contact sheet draws for a palette's bin).
std::vector<int> paletteDescriptor(const std::map<int, int>& palette,
                                   std::vector<int>* winners = nullptr);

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
// row by row straight into the histogram through libpng and libjpeg-turbo,
// the libraries cv::imread itself calls, with the transforms it applies:
// a large image costs a few rows of memory, not the whole picture. Every
// other file, and every variant of the two whose pixels cv::imread makes
// by a formula of its own (CMYK and YCCK JPEG) or that it would judge by
// settings of its own (an image beyond its size limits), is decoded by
// cv::imread whole. Either way the descriptor is the one cv::imread's
// pixels give, for damaged files too.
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
// without a profile other than sRGB, the result is describeFile's.
// REQUIRES: fd is open for reading on a regular file.
bool describeSeenPixels(int fd, std::vector<int>* descriptor, std::string* note);

// The two ways describeFile counts pixels, exposed so that tests and
// benchmarks can hold the row-by-row decoders against cv::imread.
namespace decoding {

// The pixels of one decoded image, per colour bin.
struct BinCounts {
  std::array<uint64_t, kBins> bins{};
  uint64_t pixels = 0;  // the sum of bins
  // Pixels given but not counted: alpha below half (kSeenPixels only).
  uint64_t hidden = 0;
};

// The descriptor of counts (all 0 when it holds no pixels).
std::vector<int> percentages(const BinCounts& counts);

enum class RowByRow {
  kCounted,      // the file gave pixels
  kFailed,       // the codec rejected the file; cv::imread rejects it too
  kNotTaken,     // not a PNG or JPEG that is decoded this way
};

// Counts a PNG or JPEG file row by row, the pixels of kind. *counts and
// *note are as describeFile's or describeSeenPixels's (the note of
// kNotTaken may hold the codec's complaints about a file that cv::imread
// is to decode). kCounted when the file gave pixels, visible or not.
RowByRow countRowByRow(int fd, BinCounts* counts, std::string* note,
                       Hueloom::DescriptorKind kind = Hueloom::DescriptorKind::kStoredPixels);

// Counts the pixels cv::imread(path, IMREAD_COLOR) gives, or for
// kSeenPixels those of IMREAD_UNCHANGED as describeSeenPixels says; false
// when it gives none. *note says when the decoder converted floating-point samples
// to 8 bits without scaling them (OpenEXR, PFM): samples of 0 to 1, their
// usual range, then index as black; and when it converted them with a
// gamma (LogLuv and LogL TIFF): colours then index brighter. The codec's
// own messages go to descriptor 2, not into the note; a floating-point
// TIFF of IEEE samples, which it rejects, is named as the reason.
bool countWithImread(int fd, BinCounts* counts, std::string* note,
                     Hueloom::DescriptorKind kind = Hueloom::DescriptorKind::kStoredPixels);

// Whether the file's two descriptors are provably one, by its headers
// alone: a PNG with no alpha channel (colour types 4 and 6) and no tRNS or
// iCCP chunk before its image data, or a JPEG with no APP2 ICC_PROFILE
// segment before its first scan. False for every other file and for one
// whose headers cannot be walked. Only chunk and segment headers are read
// (no library parses anything), so it is safe outside the decoding
// workers; the descriptor store decides by it which descriptors of an
// earlier version still hold.
bool storedPixelsAreSeen(int fd);

}  // namespace decoding

// Decodes in this process, with nothing between the decoder and the
// program: the descriptor pool (descriptor_pool.h) runs it inside its
// worker processes, which is how the programs reach it.
//
// A file that cannot be decoded or has no pixels (missing, empty path, a
// directory, no image, damaged beyond decoding) gives a descriptor of 512
// zeros, and no message. When decoded is not null it tells whether the
// file gave pixels.
std::vector<int> gendescriptor(std::string filename, bool* decoded = nullptr);

#endif  // HUELOOM_GENDESCRIPTOR_H_
