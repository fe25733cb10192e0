/*
 * Runs lists of image paths through a Scheduler and turns each outcome into a descriptor or a
 * thumbnail. The callbacks given to the Scheduler write into a vector sized beforehand, at the
 * index they are handed, so results line up with the input list. Failures become data, a note or a
 * reason beside an empty result, and for descriptors also a warning line unless the caller's sink
 * takes over. A separate clock adds the processor time of child processes to the program's own.
 */
#include "descriptor_pool.h"

#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <utility>

#include "decode_messages.h"
#include "decode_protocol.h"
#include "decode_scheduler.h"
#include "gendescriptor.h"
#include "report.h"
#include "utils.h"

namespace Hueloom {

std::string decodeWarning(const std::string& path,
                          const ImageDescriptor& image) {
  if (!image.decoded) {
    std::string line = "warning: cannot decode image " + quoted(path);
    if (!image.note.empty()) line += ": " + image.note;
    return line + "; its descriptor is all zeros";
  }
  if (image.note.empty()) return std::string();
  return "warning: image " + quoted(path) + ": " + image.note;
}

// Last words are shown only below a warning: a decoded image with an empty note prints nothing,
// even if lastWords holds text.
void reportDecodeWarning(Reporter& reporter, const std::string& path,
                         const ImageDescriptor& image) {
  std::string text = decodeWarning(path, image);
  if (text.empty()) return;
  if (!image.lastWords.empty()) text += shownLastWords(image.lastWords);
  reporter.warning(text);
}

std::vector<ImageDescriptor> describeImages(
    const std::vector<std::string>& paths, const DecodeOptions& options,
    Reporter& reporter, const DescriptorSink& sink) {
  std::vector<ImageDescriptor> images(paths.size());
  ProgressScope progress(reporter, options.progressLabel, paths.size());
  Scheduler scheduler(
      paths, wire::JobKind::kDescriptor, 0, options,
      [&](std::size_t i, Scheduler::Outcome& outcome) {
        ImageDescriptor& image = images[i];
        image.decoded = outcome.ok;
        image.note = std::move(outcome.note);
        image.lastWords = std::move(outcome.lastWords);
        // A failed image still gets kBins values, all 0, which is what its warning line says.
        image.values = outcome.ok ? wire::descriptorFromPayload(outcome.payload)
                                  : std::vector<int>(kBins, 0);
        if (sink) {
          sink(i, image);
        } else {
          reportDecodeWarning(reporter, paths[i], image);
        }
      },
      [&](std::size_t finished) { progress.update(finished); });
  // The callbacks hold references to images and progress, so both must outlive this call.
  scheduler.run();
  return images;
}

std::vector<Thumbnail> makeThumbnails(const std::vector<std::string>& paths,
                                      int maxSide, const DecodeOptions& options) {
  HUELOOM_CHECK(maxSide>0);
  // Each distinct path once.
  std::vector<std::string> distinct;
  std::vector<std::size_t> slot(paths.size());
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A repeated path leaves the map as it was and yields the index of its first occurrence: a, b,
    // a gives distinct a, b and slots 0, 1, 0.
    const auto entry = seen.emplace(paths[i], distinct.size());
    if (entry.second) distinct.push_back(paths[i]);
    slot[i] = entry.first->second;
  }
  std::vector<Thumbnail> made(distinct.size());
  Scheduler scheduler(
      distinct, wire::JobKind::kThumbnail, static_cast<uint32_t>(maxSide), options,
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
  // Copied rather than moved, since several paths may share one slot.
  for (std::size_t i = 0; i < paths.size(); ++i) thumbnails[i] = made[slot[i]];
  return thumbnails;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so a running worker's
// time is not yet in the sum.
std::clock_t processorClock() {
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const long long micros =
      (static_cast<long long>(children.ru_utime.tv_sec) + children.ru_stime.tv_sec) * 1000000LL +
      children.ru_utime.tv_usec + children.ru_stime.tv_usec;
  // Multiplying before dividing keeps fractions of a second: 1,750,000 microseconds count as 1.75
  // * CLOCKS_PER_SEC ticks, not 1.
  return std::clock() +
         static_cast<std::clock_t>(micros * CLOCKS_PER_SEC / 1000000LL);
}

}  // namespace Hueloom
