// JPEG files decoded row by row through libjpeg-turbo, straight into a
// BinCounter.
//
// cv::imread decodes with the library's defaults (the accurate integer
// DCT, fancy upsampling, block smoothing) to BGR, grey expanded to three
// equal channels. For a damaged file the library's own recovery gives the
// pixels: the source inserts an end-of-image marker where the file ends
// ("Premature end of JPEG file"), and the blocks not in the file decode as
// flat grey; whatever follows the last row is not read. Four-component
// files are converted to BGR by cv::imread's own formula, so their pixels
// come from it.
//
// For the seen pixels an ICC profile in APP2 segments is applied to the
// pixels of the three-channel files (grey, YCbCr, RGB). Four-component
// files keep cv::imread's formula and no profile: a CMYK profile is for
// print, and the formula is what every other tool's pixels are held to.
#ifndef HUELOOM_DECODE_JPEG_ROWS_H_
#define HUELOOM_DECODE_JPEG_ROWS_H_

#include <cstdio>

#include "decode/background.h"
#include "decode/bin_counter.h"
#include "decode/colour_profile.h"
#include "decode/row_decode.h"

namespace Hueloom {

// Counts the JPEG file read from stream (at its start) into *counter, the
// seen pixels when seen, and gives finder (when not null, begun here) the
// same rows, so that it may find a background (background.h). kNotTaken
// for an image beyond cv::imread's size limits (imread_pixels.h) or one of
// four components, which is decoded here only for the codec's complaints;
// *notes says what the codec said.
RowByRow countJpegRows(FILE* stream, bool seen, BinCounter* counter, BackgroundFinder* finder,
                       RowNotes* notes);

// What the seen pixels of the JPEG file read from stream (at its start)
// take to be in sRGB, as countJpegRows makes it for BGR rows from the
// APP2 segments of its header; none when it has no usable profile, has
// four components or cannot be read that far. Reads no image data.
SrgbConversion jpegConversion(FILE* stream);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_JPEG_ROWS_H_
