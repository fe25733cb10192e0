// PNG files decoded row by row through libpng, straight into a BinCounter.
//
// The transforms are cv::imread's, found by comparing its pixels with
// libpng's on every colour type and bit depth: palettes and grey expanded
// to 8-bit BGR, 1, 2 and 4-bit grey scaled to 0..255, tRNS and alpha
// dropped without compositing, 16-bit samples cut to their high byte, and
// no gamma or colour profile applied.
//
// The seen pixels differ only where a person's view does: alpha, from the
// alpha channel or from tRNS (a palette's alpha entries, or the one colour
// of a grey or RGB image that stands for transparent, compared at the
// file's own depth), is kept with the pixels as BGRA, its 16-bit values
// cut to their high byte like the samples (so that 32768 and up count);
// and an iCCP profile is applied. gAMA and cHRM without a profile are not
// applied, as cv::imread does not.
//
// An interlaced file is read pass by pass without libpng's interlace
// handling: each of the seven passes delivers its own pixels as short
// rows, every pixel of the image exactly once, so counting them needs one
// row of memory where assembling the image would need all of it.
#ifndef HUELOOM_DECODE_PNG_ROWS_H_
#define HUELOOM_DECODE_PNG_ROWS_H_

#include <cstdio>

#include "decode/background.h"
#include "decode/bin_counter.h"
#include "decode/colour_profile.h"
#include "decode/row_decode.h"

namespace Hueloom {

// Counts the PNG file read from stream (at its start) into *counter, the
// seen pixels when seen, and gives finder (when not null) the same rows
// in order, so that it may find a background (background.h); finder is
// begun here. An interlaced image is then decoded whole to give its rows
// in order, or, when its rows would take more than 64 MiB, not looked at
// (finder gives up). kNotTaken for an image beyond cv::imread's size
// limits (imread_pixels.h) or one whose rows libpng would not give as
// 8-bit BGR(A); *notes says what the codec said.
RowByRow countPngRows(FILE* stream, bool seen, BinCounter* counter, BackgroundFinder* finder,
                      RowNotes* notes);

// What the seen pixels of the PNG file read from stream (at its start)
// take to be in sRGB, as countPngRows makes it for rows of layout from the
// chunks before the image data; none when the file has no usable profile
// or cannot be read that far. Reads no image data.
SrgbConversion pngConversion(FILE* stream, Layout layout);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_PNG_ROWS_H_
