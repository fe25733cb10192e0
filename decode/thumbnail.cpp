/*
 * Turns a decoded picture into thumbnail pixels. The size is settled first; a picture with alpha
 * is then premultiplied, scaled, and laid over the checkerboard, while an opaque one is only
 * scaled. The checkerboard comes last so that its squares keep their size whatever the scale.
 */
#include "decode/thumbnail.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/check.h"

namespace Hueloom {

namespace {

// BGRA with its colours multiplied by their alpha (rounded), so that
// averaging weighs each colour by how much of it shows.
cv::Mat premultiplied(const cv::Mat& image) {
  cv::Mat out(image.size(), CV_8UC4);
  for (int i = 0; i < image.rows; ++i) {
    const unsigned char* from = image.ptr<unsigned char>(i);
    unsigned char* to = out.ptr<unsigned char>(i);
    for (int k = 0; k < image.cols; ++k, from += 4, to += 4) {
      const unsigned a = from[3];
      for (int c = 0; c < 3; ++c) to[c] = static_cast<unsigned char>((from[c] * a + 127) / 255);
      to[3] = from[3];
    }
  }
  return out;
}

// Premultiplied BGRA over the checkerboard, as BGR.
cv::Mat overChecker(const cv::Mat& image) {
  cv::Mat out(image.size(), CV_8UC3);
  for (int i = 0; i < image.rows; ++i) {
    const unsigned char* from = image.ptr<unsigned char>(i);
    unsigned char* to = out.ptr<unsigned char>(i);
    for (int k = 0; k < image.cols; ++k, from += 4, to += 3) {
      const bool light = ((i / kCheckerSquare) + (k / kCheckerSquare)) % 2 == 0;
      const unsigned behind = light ? kCheckerLight : kCheckerDark;
      // The colour already carries its alpha, so only the square behind is weighted: white at
      // alpha 128 over the light square gives 128 + 120 = 248.
      const unsigned clear = 255u - from[3];
      for (int c = 0; c < 3; ++c)
        to[c] = static_cast<unsigned char>(std::min(255u, from[c] + (behind * clear + 127) / 255));
    }
  }
  return out;
}

}  // namespace

cv::Mat thumbnailPixels(const cv::Mat& image, int maxSide) {
  HUELOOM_CHECK(!image.empty() && (image.type() == CV_8UC3 || image.type() == CV_8UC4) &&
                maxSide > 0);
  const int longest = std::max(image.cols, image.rows);
  const double scale = std::min(static_cast<double>(maxSide) / longest, kMostEnlargement);
  // A thin side never rounds to nothing: 1000 x 1 at maxSide 200 has scale 0.2 and becomes 200 x
  // 1.
  const auto side = [&](int length) {
    const double most = std::min(static_cast<double>(maxSide), kMostEnlargement * length);
    return static_cast<int>(std::clamp(std::lround(length * scale), 1L, std::lround(most)));
  };
  const cv::Size size(side(image.cols), side(image.rows));
  const bool alpha = image.channels() == 4;
  const cv::Mat pixels = alpha ? premultiplied(image) : image;
  // No pixels are copied here: an opaque image already at its final size is returned sharing the
  // caller's data.
  cv::Mat scaled = pixels;
  if (size != image.size()) {
    // The exact comparison holds because std::min yields the constant itself when it caps: a side
    // of 48 at maxSide 200 gives 2, not 4.17.
    const int interpolation = scale < 1                   ? cv::INTER_AREA
                              : scale == kMostEnlargement ? cv::INTER_NEAREST
                                                          : cv::INTER_LINEAR;
    cv::resize(pixels, scaled, size, 0, 0, interpolation);
  }
  return alpha ? overChecker(scaled) : scaled;
}

}  // namespace Hueloom
