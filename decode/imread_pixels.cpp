#include "decode/imread_pixels.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace Hueloom {

namespace {

cv::Mat decode(const std::string& filename, int flags = cv::IMREAD_COLOR) {
  // The decoder throws for some damaged or hostile files (a header that
  // declares more pixels than it will allocate, for one); such a file is as
  // undecodable as one it rejects quietly.
  // What the codecs write to descriptor 2 ("Premature end of JPEG file")
  // is left there: the descriptor pool's workers keep it per image.
  try {
    return cv::imread(filename, flags);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

// The formats whose floating-point samples cv::imread converts to 8 bits
// as they are (OpenEXR, which Debian's OpenCV decodes without being asked
// to, and PFM), and TIFF whose SampleFormat is IEEE floating point, which
// Debian's OpenCV rejects under IMREAD_COLOR at every sample size and
// count. Told from the file's first bytes and, for TIFF, its first
// directory, the page that cv::imread decodes. A LogLuv or LogL TIFF (the
// form OpenCV itself writes three-channel floating-point TIFF in) is
// decoded, by libtiff's conversion to 8 bits, which takes a gamma of 2: a
// pixel stored as 16/48/208 (of 255) comes out as 67/113/211. Only the
// Radiance HDR codec scales its samples as they are meant.
enum class FloatSamples { kNone, kTiff, kLogLuv, kOther };

FloatSamples floatSamples(int fd) {
  unsigned char head[16] = {};
  if (pread(fd, head, sizeof head, 0) < 8) return FloatSamples::kNone;
  if (head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01)
    return FloatSamples::kOther;  // OpenEXR
  if (head[0] == 'P' && (head[1] == 'F' || head[1] == 'f') && std::isspace(head[2]))
    return FloatSamples::kOther;  // PFM
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return FloatSamples::kNone;
  auto number = [little](const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k)
      v |= static_cast<uint64_t>(p[little ? k : bytes - 1 - k]) << (8 * k);
    return v;
  };
  const uint64_t version = number(head + 2, 2);
  if (version != 42 && version != 43) return FloatSamples::kNone;
  const bool big = version == 43;    // BigTIFF: 8-byte counts and offsets
  const int wordSize = big ? 8 : 4;  // of a count, an offset, a value field
  const uint64_t directory = number(head + (big ? 8 : 4), wordSize);
  unsigned char countBytes[8];
  const int countSize = big ? 8 : 2;
  if (pread(fd, countBytes, countSize, static_cast<off_t>(directory)) != countSize)
    return FloatSamples::kNone;
  const uint64_t entries = std::min<uint64_t>(number(countBytes, countSize), 4096);
  const int entrySize = big ? 20 : 12;
  std::vector<unsigned char> table(entries * entrySize);
  const ssize_t got =
      pread(fd, table.data(), table.size(), static_cast<off_t>(directory + countSize));
  if (got < 0) return FloatSamples::kNone;
  uint64_t sampleFormat = 1, photometric = 0;
  for (uint64_t e = 0; (e + 1) * entrySize <= static_cast<uint64_t>(got); ++e) {
    const unsigned char* entry = table.data() + e * entrySize;
    const uint64_t tag = number(entry, 2);
    if (tag != 262 && tag != 339) continue;  // Photometric, SampleFormat
    // The first SHORT value, which stands for every sample: in the entry
    // when all the values fit there, else where the entry points.
    const uint64_t count = number(entry + 4, wordSize);
    const unsigned char* field = entry + 4 + wordSize;
    unsigned char value[2];
    if (count * 2 <= static_cast<uint64_t>(wordSize)) {
      std::memcpy(value, field, 2);
    } else if (pread(fd, value, 2, static_cast<off_t>(number(field, wordSize))) != 2) {
      return FloatSamples::kNone;
    }
    (tag == 262 ? photometric : sampleFormat) = number(value, 2);
  }
  if (photometric == 32844 || photometric == 32845) return FloatSamples::kLogLuv;
  return sampleFormat == 3 ? FloatSamples::kTiff  // 3: IEEE floating point
                           : FloatSamples::kNone;
}

// Counts the pixels of image (CV_8UC3 or CV_8UC4) into *counts, with the
// solid background left out when there is a finder, *background then
// saying what was.
void countImage(const cv::Mat& image, BinCounts* counts, Background* background) {
  BinCounter counter;
  counter.addImage(image);
  counter.takeInto(counts);
  if (background == nullptr) return;
  BackgroundFinder finder;
  finder.begin(image.cols, image.rows);
  for (int i = 0; i < image.rows && finder.looking(); ++i)
    finder.addRow(image.ptr<unsigned char>(i), image.channels() == 4);
  finder.leaveOut(counts, background);
}

}  // namespace

cv::Mat seenPixelsOf(const cv::Mat& image) {
  cv::Mat pixels;
  if (image.empty()) return pixels;
  if (image.type() == CV_8UC3 || image.type() == CV_8UC4) {
    pixels = image;
  } else if (image.type() == CV_8UC1) {
    cv::cvtColor(image, pixels, cv::COLOR_GRAY2BGR);
  } else if (image.type() == CV_16UC4) {
    pixels.create(image.rows, image.cols, CV_8UC4);
    for (int i = 0; i < image.rows; ++i) {
      const uint16_t* from = image.ptr<uint16_t>(i);
      unsigned char* to = pixels.ptr<unsigned char>(i);
      for (int k = 0; k < 4 * image.cols; ++k) to[k] = static_cast<unsigned char>(from[k] >> 8);
    }
  }
  return pixels;
}

std::string beyondImreadLimits(const char* what, uint64_t width, uint64_t height) {
  return std::string("its ") + what + " of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels is beyond the decoder's size limits";
}

bool withinImreadLimits(uint64_t width, uint64_t height) {
  struct Limits {
    uint64_t width = uint64_t{1} << 20;
    uint64_t height = uint64_t{1} << 20;
    uint64_t pixels = uint64_t{1} << 30;
  };
  static const Limits limits = [] {
    Limits l;
    const std::pair<const char*, uint64_t*> settings[] = {
        {"OPENCV_IO_MAX_IMAGE_WIDTH", &l.width},
        {"OPENCV_IO_MAX_IMAGE_HEIGHT", &l.height},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", &l.pixels}};
    for (const auto& setting : settings) {
      const char* text = std::getenv(setting.first);
      if (text == nullptr) continue;
      char* end = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(text, &end, 10);
      // A setting read otherwise than plainly leaves nothing to stream.
      if (errno != 0 || end == text || *end != '\0') {
        *setting.second = 0;
      } else if (value < *setting.second) {
        *setting.second = value;
      }
    }
    return l;
  }();
  return width > 0 && height > 0 && width <= limits.width && height <= limits.height &&
         width * height <= limits.pixels;
}

bool countWithImread(int fd, BinCounts* counts, std::string* note, DescriptorKind kind,
                     Background* background) {
  *counts = BinCounts();
  note->clear();
  if (background != nullptr) *background = Background();
  Background ignored;
  Background* const found = kind != DescriptorKind::kSeenForeground ? nullptr
                            : background != nullptr                 ? background
                                                                    : &ignored;
  // The decoder opens the file again by this name, which is the very file
  // open on fd, whatever has happened to its path since.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (kind != DescriptorKind::kStoredPixels) {
    // The file's own channels, alpha among them. Eight-bit colour and grey
    // are the pixels IMREAD_COLOR gives (grey in three equal channels);
    // 16-bit samples are cut to their high byte, as IMREAD_COLOR's are.
    // Anything else (floating point, two channels) is decoded again as
    // hueloom decodes it, every pixel seen.
    const cv::Mat image = decode(path, cv::IMREAD_UNCHANGED);
    const cv::Mat pixels = seenPixelsOf(image);
    if (!pixels.empty()) {
      countImage(pixels, counts, found);
      return counts->pixels + counts->hidden > 0;
    }
  }
  const cv::Mat image = decode(path);
  const FloatSamples samples = floatSamples(fd);
  if (image.empty() || image.type() != CV_8UC3) {
    if (samples == FloatSamples::kTiff)
      *note = "the decoder reads no floating-point TIFF as a colour image";
    return false;
  }
  countImage(image, counts, found);
  if (samples == FloatSamples::kLogLuv)
    *note =
        "its floating-point samples were converted to 8 bits with a gamma "
        "of 2, so its colours index brighter than they are stored";
  else if (samples != FloatSamples::kNone)
    *note =
        "its floating-point samples were not scaled to 8 bits, so samples "
        "of 0 to 1 index as black";
  return counts->pixels > 0;
}

}  // namespace Hueloom
