// Files of the formats hueloom-rank reads through libraries of their own
// (SVG, GIF, HEIC and AVIF, JPEG XL, DNG), made by the tests themselves
// through the libraries' own encoders (giflib, libheif with x265 and aom,
// libjxl, libtiff), so that no command-line tool is needed; and one test
// picture to make them of.
#ifndef HUELOOM_TESTS_FORMAT_FIXTURES_H_
#define HUELOOM_TESTS_FORMAT_FIXTURES_H_

#include <map>
#include <string>

#include <opencv2/core.hpp>

namespace testing_support {

// The test picture, side x side (side a multiple of 4), BGR, or BGRA with
// alpha: the top left quarter red (208, 48, 48: bin 393), the top right
// green (48, 176, 80: bin 106), the bottom left blue (48, 80, 208: bin 86),
// and the bottom right grey (144, 144, 144: bin 292) above white (255:
// bin 511), an eighth each. Each colour lies at its bin's centre or deep
// in it, so lossy coding keeps it there; the white eighth keeps dcraw's
// automatic brightness from brightening a developed raw file (it scales a
// picture until 1% of it is white). With alpha, the grey eighth is
// transparent (alpha 0) and the rest opaque.
cv::Mat testPicture(int side, bool alpha = false);

// The test picture's descriptor, bin to percent, as every lossless format
// gives it: 25, 25, 25, 12, 12; with alpha, of the seen pixels (the grey
// left out): 28, 28, 28, 14.
std::map<int, int> testPictureBins(bool alpha = false);

// An SVG of the test picture, drawn in a viewBox of width x height (the
// aspect it is rendered at); the grey eighth is left out when alpha (the
// canvas shows through). more goes inside the root element, after the
// picture.
std::string testPictureSvg(int width, int height, bool alpha = false, const std::string& more = "");

// A GIF of picture (BGR or BGRA: alpha below 128 is the transparent
// colour key), its colours its table. The logical screen is the picture's
// size unless screen sizes are given, the frame at (left, top); frames - 1
// more frames, all black, follow the first.
struct GifLayout {
  int screenWidth = 0, screenHeight = 0;  // 0: the picture's
  int left = 0, top = 0;
  bool interlaced = false;
  int frames = 1;
};
std::string gifBytes(const cv::Mat& picture, const GifLayout& layout = GifLayout());

// A HEIC (x265) or AVIF (aom) of picture (BGR or BGRA) through libheif's
// encoder: lossy at quality 90, or lossless (4:4:4, RGB); 8 or 10 bits a
// sample; with an ICC profile, or an nclx colour description (primaries
// and transfer H.273 code points, full range) when primaries > 0.
struct HeifOptions {
  bool av1 = false;
  bool lossless = false;
  int bits = 8;
  std::string icc;
  int primaries = 0, transfer = 0;
};
std::string heifBytes(const cv::Mat& picture, const HeifOptions& options = HeifOptions());

// A HEIC whose primary image is a grid of rows x columns tiles, all the one
// tile of tileBytes (heifBytes of a picture of tileSide x tileSide, its
// coded data shared by every tile), its output size width x height as the
// grid says it, and its ispe as ispeWidth x ispeHeight: what a hostile
// file makes of a few hundred bytes.
struct HeifGrid {
  int rows = 2, columns = 2;
  int tileSide = 64;
  int width = 128, height = 128;
  int ispeWidth = 128, ispeHeight = 128;
};
std::string heifGridBytes(const HeifGrid& grid);

// A JPEG XL of picture (BGR or BGRA) through libjxl's encoder: lossy (XYB,
// distance 1) or lossless; 8 or 16 bits a sample; with an ICC profile, or
// sRGB.
struct JxlOptions {
  bool lossless = false;
  bool sixteenBits = false;
  std::string icc;
};
std::string jxlBytes(const cv::Mat& picture, const JxlOptions& options = JxlOptions());

// A DNG of picture (BGR) written with libtiff's DNG tags: an RGGB Bayer
// mosaic of 16-bit samples (12 bits over a black level of 256) whose
// "camera" sees linear sRGB (its ColorMatrix1 is the inverse of sRGB's
// matrix, AsShotNeutral 1 1 1), so that a faithful development gives the
// picture back; in its first directory a preview, an 8-bit RGB picture of
// a quarter of the size whose colours are the picture's plus
// previewShift (B, G, R, each clamped), and the raw image in SubIFD 0; or,
// without a preview, the raw image in the first directory.
// REQUIRES: picture's sides are even.
std::string dngBytes(const cv::Mat& picture, bool preview = true,
                     const cv::Vec3i& previewShift = cv::Vec3i(0, 0, 0));

// A TIFF of picture (BGR, 8 bits, RGB) whose first directory names make as
// the camera maker, as a scanner's or an editor's TIFF may.
std::string tiffWithMake(const cv::Mat& picture, const std::string& make);

// A PNG of picture (cv::imencode's) with an iCCP chunk holding profile
// after its header (none when profile is "").
std::string pngWithProfile(const cv::Mat& picture, const std::string& profile);

// text as a gzip stream (an SVGZ of an SVG).
std::string gzipped(const std::string& text);

// An ICC profile of RGB made by Little CMS: Adobe RGB (1998)'s primaries
// and D65 white with a gamma of 563/256, or Display P3's (P3 primaries,
// D65, the sRGB curve).
std::string adobeRgbProfile();
std::string displayP3Profile();

// The profile of RGB with BT.709's primaries (sRGB's) and a plain gamma of
// 2.4, what an nclx description of BT.709's transfer is taken as.
std::string bt709DisplayProfile();

}  // namespace testing_support

#endif  // HUELOOM_TESTS_FORMAT_FIXTURES_H_
