#include "decode/library_pixels.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <opencv2/core/version.hpp>

#include <cstring>

#include "decode/gif_rows.h"
#include "decode/heif_pixels.h"
#include "decode/jxl_pixels.h"
#include "decode/svg_pixels.h"

// libjpeg-turbo's version is a bare number in its configuration header.
#define HUELOOM_TEXT(x) #x
#define HUELOOM_VERSION_TEXT(x) HUELOOM_TEXT(x)

namespace Hueloom {

namespace {

// The seen pixels: the profile applied, then counted, alpha from half up.
class CountingSink : public PixelSink {
 public:
  bool begin(const PixelHeader& header, std::string*) override {
    layout_ = header.layout;
    if (!header.profile.empty()) {
      conversion_ = SrgbConversion(header.profile, header.grey, header.layout);
      profileFault_ = conversion_.fault();
    }
    return true;
  }

  void pixels(int, int, unsigned char* data, int count) override {
    if (conversion_.converts()) conversion_.convert(data, count);
    if (layout_ == Layout::kBgra) {
      counter_.addVisibleRow(data, count);
    } else {
      counter_.addRow(data, count);
    }
  }

  void hiddenPixels(uint64_t count) override { counter_.addHidden(count); }

  BinCounter& counter() { return counter_; }
  const std::string& profileFault() const { return profileFault_; }

 private:
  Layout layout_ = Layout::kBgr;
  SrgbConversion conversion_;
  std::string profileFault_;
  BinCounter counter_;
};

// The picture, each piece at its place, its profile applied as the seen
// pixels' is; what no piece gives stays transparent black. With
// alwaysAlpha (for the seen descriptor, whose background is found on rows
// in order) the picture is BGRA whatever the layout, an opaque piece's
// pixels given full alpha, so that what no piece gives stays hidden.
class PictureSink : public PixelSink {
 public:
  explicit PictureSink(bool alwaysAlpha = false) : alwaysAlpha_(alwaysAlpha) {}

  bool begin(const PixelHeader& header, std::string*) override {
    layout_ = header.layout;
    if (!header.profile.empty()) {
      conversion_ = SrgbConversion(header.profile, header.grey, header.layout);
      profileFault_ = conversion_.fault();
    }
    channels_ = header.layout == Layout::kBgra || alwaysAlpha_ ? 4 : 3;
    picture_ = cv::Mat::zeros(header.height, header.width, channels_ == 4 ? CV_8UC4 : CV_8UC3);
    return true;
  }

  void pixels(int x, int y, unsigned char* data, int count) override {
    if (conversion_.converts()) conversion_.convert(data, count);
    unsigned char* to = picture_.ptr<unsigned char>(y) + static_cast<std::size_t>(x) * channels_;
    if (channels_ == 4 && layout_ == Layout::kBgr) {
      for (int k = 0; k < count; ++k, to += 4, data += 3) {
        std::memcpy(to, data, 3);
        to[3] = 255;
      }
      return;
    }
    std::memcpy(to, data, static_cast<std::size_t>(count) * channels_);
  }

  void hiddenPixels(uint64_t) override {}

  cv::Mat& picture() { return picture_; }
  const std::string& profileFault() const { return profileFault_; }

 private:
  bool alwaysAlpha_;
  Layout layout_ = Layout::kBgr;
  SrgbConversion conversion_;
  std::string profileFault_;
  int channels_ = 3;
  cv::Mat picture_;
};

// Decodes the file open on fd, of the format sniffed, into sink.
RowByRow decodeInto(int fd, const Sniffed& sniffed, RawSize rawSize, PixelSink* sink,
                    std::string* note, std::string* error) {
  bool decoded = false;
  switch (sniffed.format) {
    case LibraryFormat::kNone:
      return RowByRow::kNotTaken;
    case LibraryFormat::kSvg:
      decoded = decodeSvg(fd, sink, note, error);
      break;
    case LibraryFormat::kGif:
      decoded = decodeGif(fd, sink, note, error);
      break;
    case LibraryFormat::kHeif:
      decoded = decodeHeif(fd, sink, note, error);
      break;
    case LibraryFormat::kJxl:
      decoded = decodeJxl(fd, sink, note, error);
      break;
    case LibraryFormat::kRaw: {
      bool notRaw = false;
      decoded = decodeRaw(fd, rawSize, sink, note, error, &notRaw);
      // A TIFF that only looked like a camera's is a picture of its own.
      if (notRaw && sniffed.byMake) return RowByRow::kNotTaken;
      break;
    }
  }
  return decoded ? RowByRow::kCounted : RowByRow::kFailed;
}

// countWithLibrary with a solid background left out: the picture held,
// since the libraries give their pieces in any order, then counted and
// looked at row by row.
RowByRow countWholeWithLibrary(int fd, const Sniffed& sniffed, BinCounts* counts, std::string* note,
                               Background* background) {
  PictureSink sink(true);
  std::string error;
  const RowByRow outcome = decodeInto(fd, sniffed, kRawDescriptorSize, &sink, note, &error);
  if (outcome != RowByRow::kCounted) {
    *note = outcome == RowByRow::kFailed ? error : std::string();
    return outcome;
  }
  const cv::Mat& picture = sink.picture();
  BinCounter counter;
  counter.addImage(picture);
  counter.takeInto(counts);
  BackgroundFinder finder;
  finder.begin(picture.cols, picture.rows);
  for (int i = 0; i < picture.rows && finder.looking(); ++i)
    finder.addRow(picture.ptr<unsigned char>(i), true);
  finder.leaveOut(counts, background);
  if (!sink.profileFault().empty())
    *note = (note->empty() ? "" : *note + "; ") + unusableProfileNote(sink.profileFault());
  return RowByRow::kCounted;
}

}  // namespace

RowByRow countWithLibrary(int fd, BinCounts* counts, std::string* note, Background* background) {
  *counts = BinCounts();
  note->clear();
  if (background != nullptr) *background = Background();
  const Sniffed sniffed = sniffFile(fd);
  if (sniffed.format == LibraryFormat::kNone) return RowByRow::kNotTaken;
  if (background != nullptr) return countWholeWithLibrary(fd, sniffed, counts, note, background);
  CountingSink sink;
  std::string error;
  const RowByRow outcome = decodeInto(fd, sniffed, kRawDescriptorSize, &sink, note, &error);
  if (outcome != RowByRow::kCounted) {
    *note = outcome == RowByRow::kFailed ? error : std::string();
    return outcome;
  }
  sink.counter().takeInto(counts);
  if (!sink.profileFault().empty())
    *note = (note->empty() ? "" : *note + "; ") + unusableProfileNote(sink.profileFault());
  return RowByRow::kCounted;
}

RowByRow pictureWithLibrary(int fd, cv::Mat* picture, std::string* note) {
  *picture = cv::Mat();
  note->clear();
  const Sniffed sniffed = sniffFile(fd);
  if (sniffed.format == LibraryFormat::kNone) return RowByRow::kNotTaken;
  PictureSink sink;
  std::string complaints, error;
  const RowByRow outcome = decodeInto(fd, sniffed, RawSize::kHalf, &sink, &complaints, &error);
  if (outcome == RowByRow::kFailed) *note = error;
  if (outcome == RowByRow::kCounted) *picture = sink.picture();
  return outcome;
}

bool heifDecodesHevc() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }
bool heifDecodesAv1() { return heif_have_decoder_for_format(heif_compression_AV1) != 0; }

std::string libraryOf(LibraryFormat format) {
  switch (format) {
    case LibraryFormat::kNone:
      break;
    case LibraryFormat::kSvg:
      return "librsvg " + std::to_string(rsvg_major_version) + "." +
             std::to_string(rsvg_minor_version) + "." + std::to_string(rsvg_micro_version);
    case LibraryFormat::kGif:
      return "giflib " + std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
             std::to_string(GIFLIB_RELEASE);
    case LibraryFormat::kHeif: {
      std::string text = std::string("libheif ") + heif_get_version();
      std::string codecs;
      const struct {
        heif_compression_format format;
        const char* name;
      } kCodecs[] = {{heif_compression_HEVC, "HEVC"}, {heif_compression_AV1, "AV1"}};
      for (const auto& codec : kCodecs) {
        const heif_decoder_descriptor* decoder = nullptr;
        if (heif_get_decoder_descriptors(codec.format, &decoder, 1) < 1 || decoder == nullptr)
          continue;
        codecs += std::string(codecs.empty() ? "" : "; ") + codec.name + ": " +
                  heif_decoder_descriptor_get_name(decoder);
      }
      return codecs.empty() ? text : text + " (" + codecs + ")";
    }
    case LibraryFormat::kJxl: {
      const uint32_t version = JxlDecoderVersion();
      return "libjxl " + std::to_string(version / 1000000) + "." +
             std::to_string(version / 1000 % 1000) + "." + std::to_string(version % 1000);
    }
    case LibraryFormat::kRaw:
      return std::string("LibRaw ") + LibRaw::version();
  }
  return std::string();
}

std::string libraryOf(Signature signature) {
  switch (signature) {
    case Signature::kPng:
      return std::string("libpng ") + png_get_libpng_ver(nullptr);
    case Signature::kJpeg:
      return "libjpeg-turbo " HUELOOM_VERSION_TEXT(LIBJPEG_TURBO_VERSION);
    case Signature::kNone:
      break;
  }
  return "OpenCV " CV_VERSION;
}

}  // namespace Hueloom
