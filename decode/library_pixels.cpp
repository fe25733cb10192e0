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
// With a finder, a solid background is looked for on the rows too
// (background.h): rows that come whole and in order go to it at once, and
// once one comes out of order the rest are held in a picture, at their
// places, and given to it by finish(); what no piece gives is transparent
// black there. Most images show no background on their first row, which
// ends the search: nothing is held.
class CountingSink : public PixelSink {
 public:
  explicit CountingSink(BackgroundFinder* finder = nullptr) : finder_(finder) {}

  bool begin(const PixelHeader& header, std::string*) override {
    layout_ = header.layout;
    width_ = header.width;
    height_ = header.height;
    if (!header.profile.empty()) {
      conversion_ = SrgbConversion(header.profile, header.grey, header.layout);
      profileFault_ = conversion_.fault();
    }
    if (finder_ != nullptr) finder_->begin(width_, height_);
    return true;
  }

  void pixels(int x, int y, unsigned char* data, int count) override {
    if (conversion_.converts()) conversion_.convert(data, count);
    const bool alpha = layout_ == Layout::kBgra;
    if (alpha) {
      counter_.addVisibleRow(data, count);
    } else {
      counter_.addRow(data, count);
    }
    if (finder_ == nullptr || !finder_->looking()) return;
    if (y < nextRow_) {
      // A row given again (a later pass): what the finder took is stale.
      finder_->giveUp();
      return;
    }
    if (held_.empty() && x == 0 && count == width_ && y == nextRow_) {
      finder_->addRow(data, alpha);
      ++nextRow_;
      return;
    }
    if (held_.empty()) held_ = cv::Mat::zeros(height_, width_, alpha ? CV_8UC4 : CV_8UC3);
    const std::size_t channels = alpha ? 4 : 3;
    std::memcpy(held_.ptr<unsigned char>(y) + static_cast<std::size_t>(x) * channels, data,
                static_cast<std::size_t>(count) * channels);
  }

  void hiddenPixels(uint64_t count) override { counter_.addHidden(count); }

  // After the last piece: the rows not given to the finder yet.
  void finish() {
    if (finder_ == nullptr || !finder_->looking() || nextRow_ >= height_) return;
    const bool alpha = layout_ == Layout::kBgra;
    if (held_.empty()) held_ = cv::Mat::zeros(height_, width_, alpha ? CV_8UC4 : CV_8UC3);
    for (int y = nextRow_; y < height_ && finder_->looking(); ++y)
      finder_->addRow(held_.ptr<unsigned char>(y), alpha);
  }

  BinCounter& counter() { return counter_; }
  const std::string& profileFault() const { return profileFault_; }

 private:
  BackgroundFinder* finder_;
  Layout layout_ = Layout::kBgr;
  int width_ = 0, height_ = 0;
  int nextRow_ = 0;  // the next row the finder takes
  cv::Mat held_;     // the rows from the first piece out of order on
  SrgbConversion conversion_;
  std::string profileFault_;
  BinCounter counter_;
};

// The picture, each piece at its place, its profile applied as the seen
// pixels' is; what no piece gives stays transparent black.
class PictureSink : public PixelSink {
 public:
  bool begin(const PixelHeader& header, std::string*) override {
    if (!header.profile.empty())
      conversion_ = SrgbConversion(header.profile, header.grey, header.layout);
    channels_ = header.layout == Layout::kBgra ? 4 : 3;
    picture_ = cv::Mat::zeros(header.height, header.width, channels_ == 4 ? CV_8UC4 : CV_8UC3);
    return true;
  }

  void pixels(int x, int y, unsigned char* data, int count) override {
    if (conversion_.converts()) conversion_.convert(data, count);
    std::memcpy(picture_.ptr<unsigned char>(y) + static_cast<std::size_t>(x) * channels_, data,
                static_cast<std::size_t>(count) * channels_);
  }

  void hiddenPixels(uint64_t) override {}

  cv::Mat& picture() { return picture_; }

 private:
  SrgbConversion conversion_;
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

}  // namespace

RowByRow countWithLibrary(int fd, BinCounts* counts, std::string* note, Background* background) {
  *counts = BinCounts();
  note->clear();
  if (background != nullptr) *background = Background();
  const Sniffed sniffed = sniffFile(fd);
  if (sniffed.format == LibraryFormat::kNone) return RowByRow::kNotTaken;
  // With background, the finder sees the rows as they come (CountingSink).
  BackgroundFinder finder;
  CountingSink sink(background != nullptr ? &finder : nullptr);
  std::string error;
  const RowByRow outcome = decodeInto(fd, sniffed, kRawDescriptorSize, &sink, note, &error);
  if (outcome != RowByRow::kCounted) {
    *note = outcome == RowByRow::kFailed ? error : std::string();
    return outcome;
  }
  sink.finish();
  sink.counter().takeInto(counts);
  if (background != nullptr) finder.leaveOut(counts, background);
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
