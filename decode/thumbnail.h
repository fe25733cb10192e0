// How a thumbnail shows an image: as the ranking sees it, so that the
// contact sheet never contradicts the colours it explains.
//
// - Colours are sRGB's: the caller applies the image's embedded profile
//   as the seen descriptors do (seenConversion, describe.h) before it
//   hands the pixels here.
// - Transparency is composited as a person sees it, by alpha, over a
//   checkerboard of two light greys (kCheckerLight and kCheckerDark, in
//   squares of kCheckerSquare pixels of the thumbnail): the page behind a
//   thumbnail is light or dark with the reader's scheme, and a checkerboard
//   reads as "clear" on both, where the colour stored under a clear pixel
//   (often black) would look like the image's own.
// - Size: the longest side at most maxSide, by pixel-area averaging of the
//   colours weighted by their alpha (so that the colour stored under clear
//   pixels does not bleed into the edges); a smaller image is enlarged to
//   fit, at most kMostEnlargement times: exactly twice by repeating each
//   pixel, so that an icon stays sharp, less by bilinear interpolation.
#ifndef HUELOOM_DECODE_THUMBNAIL_H_
#define HUELOOM_DECODE_THUMBNAIL_H_

#include <opencv2/core.hpp>

namespace Hueloom {

constexpr int kCheckerSquare = 8;
constexpr unsigned char kCheckerLight = 0xf0;
constexpr unsigned char kCheckerDark = 0xcc;
constexpr double kMostEnlargement = 2.0;

// The pixels of image's thumbnail, 8-bit BGR, its longest side at most
// maxSide (and at most twice the image's), composited and scaled as the
// header says.
// REQUIRES: image is CV_8UC3 or CV_8UC4, not empty; maxSide > 0.
cv::Mat thumbnailPixels(const cv::Mat& image, int maxSide);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_THUMBNAIL_H_
