// Colour bins and the colour descriptor of one image file.
//
// A colour falls into one of 512 bins of an RGB grid with 3 bits per
// channel: level = channel >> 5 (0..7), bin = R*64 + G*8 + B (0..511)
// (common/colour_bins.h). A descriptor holds, for every bin, the truncated
// percentage of the image's pixels in that bin: (double(count) /
// double(total)) * 100.0 truncated toward zero, so 29 pixels of 100 give 28
// (the product lies just below 29). The elements therefore sum to at most
// 100, and may sum to 0. How files are decoded into one is
// decode/describe.h's.
#ifndef HUELOOM_GENDESCRIPTOR_H_
#define HUELOOM_GENDESCRIPTOR_H_

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/colour_bins.h"

// A point of the EMD solver, defined in emd.h; only the table below needs
// it, by pointer.
struct feature_t;

// Number of colour bins, the length of every descriptor.
using Hueloom::kBins;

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

// The descriptor of the file at filename, as describeFile
// (decode/describe.h) gives it, decoded in this process with nothing
// between the decoder and the program: the descriptor pool
// (decode/descriptor_pool.h) runs that inside its worker processes, which
// is how the programs reach it.
//
// A file that cannot be decoded or has no pixels (missing, empty path, a
// directory, no image, damaged beyond decoding) gives a descriptor of 512
// zeros, and no message. When decoded is not null it tells whether the
// file gave pixels.
std::vector<int> gendescriptor(std::string filename, bool* decoded = nullptr);

#endif  // HUELOOM_GENDESCRIPTOR_H_
