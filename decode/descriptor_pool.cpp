/*
 * Runs Schedulers over lists of image paths and turns their outcomes into packed descriptors, full
 * descriptors or thumbnails, along with the warnings about them. describeEach splits the list into
 * batches and runs one Scheduler per batch, whose callbacks unpack each payload into a reused
 * PackedImage and pass it on under its index in the whole list. describeImages is a sink on top of
 * it that expands and keeps every image, while makeThumbnails runs a single Scheduler over the
 * distinct paths.
 */
#include "decode/descriptor_pool.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "common/check.h"
#include "common/colour_bins.h"
#include "common/reporter.h"
#include "common/text.h"
#include "decode/messages.h"
#include "decode/protocol.h"
#include "decode/scheduler.h"

namespace Hueloom {

namespace {

// Images one scheduler takes at a time (describeEach) by default: small
// enough that a batch's waiting results stay a few tens of MiB, large
// enough that the workers' start (a fork each, once a batch) is lost in
// the decoding.
constexpr std::size_t kBatch = std::size_t{1} << 17;

// The warning of an image that did (not) decode with this note.
std::string warningLine(const std::string& path, bool decoded, bool noVisiblePixel,
                        const std::string& note) {
  // Tested before decoded, which is false for such an image too: in the other order it would be
  // reported as undecodable.
  if (noVisiblePixel)
    return "image " + quoted(path) +
           " has no visible pixel (all are more than half transparent); it is "
           "left out of the ranking";
  if (!decoded) {
    std::string line = "cannot decode image " + quoted(path);
    if (!note.empty()) line += ": " + note;
    return line + "; its descriptor is all zeros";
  }
  if (note.empty()) return std::string();
  return "image " + quoted(path) + ": " + note;
}

void reportWarning(Reporter& reporter, const std::string& path, bool decoded, bool noVisiblePixel,
                   const std::string& note, const std::string& lastWords) {
  const std::string text = warningLine(path, decoded, noVisiblePixel, note);
  // Last words are shown only beneath a warning; when there is no warning text they are dropped.
  if (!text.empty()) reportImageWarning(reporter, text, lastWords);
}

// The packed image of an outcome, into *image, whose vectors keep their
// capacity.
void packOutcome(const Scheduler::Outcome& outcome, PackedImage* image) {
  // The payload is examined only when the outcome is ok, and decoded is derived from this result,
  // so the two flags are never both true.
  image->noVisiblePixel = outcome.ok && wire::isNoVisiblePixel(outcome.payload);
  image->decoded = outcome.ok && !image->noVisiblePixel;
  image->note = image->noVisiblePixel ? std::string() : outcome.note;
  image->lastWords = outcome.lastWords;
  // The image is reused, so everything from the previous one is cleared first; otherwise a failed
  // image would carry its predecessor's bins and background.
  image->bins.clear();
  image->values.clear();
  image->background = Background();
  if (image->decoded)
    wire::descriptorFromPayload(outcome.payload, &image->bins, &image->values, &image->background);
}

}  // namespace

void reportImageWarning(Reporter& reporter, std::string text, const std::string& lastWords) {
  if (!lastWords.empty()) text += shownLastWords(lastWords);
  reporter.warning(text);
}

std::string decodeWarning(const std::string& path, const ImageDescriptor& image) {
  return warningLine(path, image.decoded, image.noVisiblePixel, image.note);
}

void reportDecodeWarning(Reporter& reporter, const std::string& path,
                         const ImageDescriptor& image) {
  reportWarning(reporter, path, image.decoded, image.noVisiblePixel, image.note, image.lastWords);
}

void reportDecodeWarning(Reporter& reporter, const std::string& path, const PackedImage& image) {
  reportWarning(reporter, path, image.decoded, image.noVisiblePixel, image.note, image.lastWords);
}

// Starts from kBins zeros and fills in the listed bins: bins {3, 40} with values {60, 39} give 60
// at index 3, 39 at index 40 and 0 elsewhere. Every bin must be below kBins, since it indexes the
// vector directly.
std::vector<int> unpackDescriptor(const PackedImage& image) {
  HUELOOM_CHECK(image.bins.size() == image.values.size());
  std::vector<int> values(kBins, 0);
  for (std::size_t k = 0; k < image.bins.size(); ++k) values[image.bins[k]] = image.values[k];
  return values;
}

void describeEach(const std::vector<std::string>& paths, const DecodeOptions& given,
                  Reporter& reporter, const PackedSink& sink) {
  HUELOOM_CHECK(static_cast<bool>(sink));
  // The batches share what the system grants, as the calls of a run do.
  SystemGrant grant;
  // A copy, so that the local grant can be filled in; that grant is declared outside the loop and
  // so outlives every batch's scheduler.
  DecodeOptions options = given;
  if (options.grant == nullptr) options.grant = &grant;
  ProgressScope progress(reporter, options.progressLabel, paths.size());
  PackedImage image;  // one image at a time: its vectors keep their capacity
  PackedImage finishedImage;
  // Batch by batch, so that what waits for its turn in list order (and
  // what the scheduler keeps of every image) is bounded by a batch, not
  // by the list; the largest images of each batch go first.
  const std::size_t batch = options.batch > 0 ? options.batch : kBatch;
  // With 300000 paths and the default batch, the batches start at 0, 131072 and 262144, and the
  // last holds 37856 images.
  for (std::size_t first = 0; first < paths.size(); first += batch) {
    // Asked again here because a stop ends only the scheduler that is running; without this the
    // loop would go on to start one for the next batch.
    if (options.stopped && options.stopped()) return;
    const auto done = [&](std::size_t j, Scheduler::Outcome& outcome) {
      packOutcome(outcome, &image);
      sink(first + j, image);
    };
    Scheduler::Finished finished;
    // Stays null when the caller did not ask for it, which spares packing every image a second
    // time.
    if (options.finished) {
      finished = [&](std::size_t j, const Scheduler::Outcome& outcome) {
        packOutcome(outcome, &finishedImage);
        options.finished(first + j, finishedImage);
      };
    }
    const std::size_t count = std::min(batch, paths.size() - first);
    // A batch's share of the whole, as its share of the images.
    const auto reportProgress = [&, first, count](std::size_t finishedHere, double share) {
      // In the second of two batches of 100, a share of 0.5 gives (100 + 0.5 * 100) / 200 = 0.75.
      // The divisor is never 0, as an empty list does not enter the loop.
      const double whole = (static_cast<double>(first) + share * static_cast<double>(count)) /
                           static_cast<double>(paths.size());
      progress.update(first + finishedHere, whole);
      if (options.progress) options.progress(first + finishedHere, whole);
    };
    Scheduler scheduler(paths.data() + first, count, wire::JobKind::kDescriptor, 0, options,
                        reporter, done, reportProgress, finished);
    scheduler.run();
  }
}

void warnOfWindowsLineEnds(Reporter& reporter, const std::vector<std::string>& paths) {
  const auto exists = [](const std::string& path) {
    struct stat info;
    // stat reads the path only up to its first NUL byte, so a path containing one would be tested
    // under a shorter name.
    return path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0;
  };
  for (const std::string& path : paths) {
    if (path.empty() || path.back() != '\r') continue;
    const std::string stem = path.substr(0, path.size() - 1);
    // Both tests are needed: a file whose name really ends in a carriage return is no mistake, and
    // a stem that is missing too says nothing about line ends.
    if (exists(path) || !exists(stem)) continue;
    reporter.warning("the image list has Windows line ends: " + quoted(path) + " names no file, " +
                     quoted(stem) + " does; save the list with LF line ends");
    return;
  }
}

std::vector<ImageDescriptor> describeImages(const std::vector<std::string>& paths,
                                            const DecodeOptions& options, Reporter& reporter,
                                            const DescriptorSink& sink) {
  std::vector<ImageDescriptor> images(paths.size());
  describeEach(paths, options, reporter, [&](std::size_t i, const PackedImage& packed) {
    ImageDescriptor& image = images[i];
    image.decoded = packed.decoded;
    image.noVisiblePixel = packed.noVisiblePixel;
    image.note = packed.note;
    image.lastWords = packed.lastWords;
    image.background = packed.background;
    // Expanded for images that failed as well: their bins are empty, so values still has kBins
    // elements, all 0.
    image.values = unpackDescriptor(packed);
    if (sink) {
      sink(i, image);
    } else {
      reportDecodeWarning(reporter, paths[i], image);
    }
  });
  return images;
}

std::vector<Thumbnail> makeThumbnails(const std::vector<std::string>& paths, int maxSide,
                                      const DecodeOptions& options, Reporter& reporter) {
  HUELOOM_CHECK(maxSide > 0);
  // Each distinct path once.
  std::vector<std::string> distinct;
  std::vector<std::size_t> slot(paths.size());
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // emplace leaves an existing entry alone, so a repeated path gets the slot of its first
    // occurrence: a, b, a gives distinct a, b and slots 0, 1, 0.
    const auto entry = seen.emplace(paths[i], distinct.size());
    if (entry.second) distinct.push_back(paths[i]);
    slot[i] = entry.first->second;
  }
  // Sized in advance, so that the callback can write by index in whatever order it is called; an
  // entry it never reaches stays made == false.
  std::vector<Thumbnail> made(distinct.size());
  Scheduler scheduler(
      distinct.data(), distinct.size(), wire::JobKind::kThumbnail, static_cast<uint32_t>(maxSide),
      options, reporter,
      [&](std::size_t i, Scheduler::Outcome& outcome) {
        Thumbnail& thumbnail = made[i];
        if (!outcome.ok) {
          thumbnail.reason = std::move(outcome.note);
          return;
        }
        uint32_t width = 0, height = 0;
        wire::thumbnailFromPayload(outcome.payload, &width, &height, &thumbnail.jpeg);
        thumbnail.made = true;
        thumbnail.width = static_cast<int>(width);
        thumbnail.height = static_cast<int>(height);
      },
      nullptr);
  scheduler.run();
  std::vector<Thumbnail> thumbnails(paths.size());
  // Copied, not moved, because several paths may share one slot.
  for (std::size_t i = 0; i < paths.size(); ++i) thumbnails[i] = made[slot[i]];
  return thumbnails;
}

std::clock_t processorClock() {
  // RUSAGE_CHILDREN covers only children already waited for, so the time of a worker still running
  // is absent.
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const long long micros =
      (static_cast<long long>(children.ru_utime.tv_sec) + children.ru_stime.tv_sec) * 1000000LL +
      children.ru_utime.tv_usec + children.ru_stime.tv_usec;
  // Multiplying before dividing keeps fractions of a second: 1500000 microseconds count as one and
  // a half times CLOCKS_PER_SEC, where dividing first would give just one.
  return std::clock() + static_cast<std::clock_t>(micros * CLOCKS_PER_SEC / 1000000LL);
}

}  // namespace Hueloom
