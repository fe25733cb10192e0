// The descriptors and thumbnails of many image files, made on every CPU the
// process may use, each decode isolated from the program.
//
// Both programs reach the decoder only through this unit: hueloom for its
// image list and its query image, hueloom-rank for its list, its query
// images and its thumbnails.
//
// How it works. A call forks worker processes (at most one per CPU of the
// affinity mask, at most one per image) and hands them one image at a time,
// the largest first (by the pixels its PNG or JPEG header declares, by its
// file size otherwise), so that one huge image does not start last and
// finish alone. The calling process opens each file and hands the worker
// its descriptor (so a path means what it means to the caller, even
// /proc/self/fd/N); the worker decodes it and sends back the result over a
// socket; the caller gets every result in list order. When the call
// returns, every worker has ended and has been waited for.
//
// Resources. When the system refuses a worker (a process limit refuses the
// fork, a descriptor limit its socket), the call goes on with the workers
// it has, and when it has none, it decodes in the calling process, one
// image at a time, without the isolation, time limit or memory share of a
// worker; either way once said to the reporter, and no image is lost.
//
// Isolation. A worker that crashes, runs out of its memory, or takes longer
// than the timeout costs the one image it held: that image is undecodable,
// with the cause in its note, and a fresh worker takes the next image.
// Whatever a worker's decoders write to its standard output and error is
// kept per image: complaints that mean pixels may be missing or wrong become
// the image's note, and what a crashing worker wrote last (a failed
// assertion, a sanitizer's report) is passed on as its last words.
//
// Memory. All workers together stay within a budget, three quarters of the
// machine's memory (or of the process's cgroup limit, when that is lower).
// Each of W workers may grow by budget / W beyond the size it was forked
// at (an address-space limit, RLIMIT_AS); an image that fails under that
// share, by running out of memory or by crashing, is tried once more at
// the end, alone, with the whole budget. Builds with AddressSanitizer set
// no limit: its shadow memory fills the address space, and its allocator
// deadlocks when a limit makes it fail.
//
// REQUIRES of every call: the calling process has no other thread. Worker
// processes are made by fork, which copies only the calling thread; a lock
// held by any other thread would stay locked in the worker forever.
// Threads that search between calls must be joined before the next call
// (and OpenCV's own thread pool, which outlives its parallel loops, must
// not be used by the program). The check is always on; it waits up to a
// second for threads that are ending, as a thread just joined may still be.
//
// The parts, each a unit of its own:
//   scheduler.h  the program's side: hand-out, deadlines, reaping,
//                       retries alone
//   worker.h     the worker's side: what runs in the child of a fork
//   protocol.h   the bytes between the two
//   messages.h   which of a decoder's words are complaints, and the
//                       notes and last words made of them
//   files.h      what may be opened, and what a file's header says
//   limits.h     CPUs, memory budget, address space, the one thread
//   system_grant.h  what the system granted a run's calls, shared with
//                       hueloom-rank's search threads
#ifndef HUELOOM_DECODE_DESCRIPTOR_POOL_H_
#define HUELOOM_DECODE_DESCRIPTOR_POOL_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// ImageDescriptor::background.
#include "decode/background.h"
// availableCpus() and defaultMemoryBudget(), the defaults of DecodeOptions.
#include "decode/descriptor_kind.h"
#include "decode/limits.h"
// DecodeOptions::grant.
#include "decode/system_grant.h"

namespace Hueloom {

class Reporter;

// The descriptor of one image file, with what happened while decoding it.
struct ImageDescriptor {
  std::vector<int> values;  // kBins truncated percentages; all 0 unless decoded
  bool decoded = false;     // the file gave pixels
  // The file gave pixels, but none that a person sees (kSeenPixels: every
  // alpha below half). Then decoded is false and note is "".
  bool noVisiblePixel = false;
  // When !decoded: why, where it is known ("No such file or directory",
  // "not a regular file", "the decoder crashed (signal 6)", ...), or "".
  // When decoded: what is wrong with the pixels it gave, as a clause of the
  // warning, or "" when there is nothing to say. It never names the path,
  // so it stays true of the same file under another name.
  std::string note;
  // When the decoder crashed: what it wrote to standard error before it
  // died, or "". It goes to standard error after the warning.
  std::string lastWords;
  // When decoded: the solid background left out of values
  // (DescriptorKind::kSeenForeground), or Background() for none.
  Background background;
};

// The same without its zeros, as an image is handed on one at a time:
// the bins whose value is not 0, ascending, and their values. A list of
// a million images keeps a few dozen bytes an image this way, where 512
// values would take 2 KiB.
struct PackedImage {
  std::vector<std::uint16_t> bins;
  std::vector<int> values;  // values[k] is bin bins[k]'s; never 0
  bool decoded = false;     // as ImageDescriptor's
  bool noVisiblePixel = false;
  std::string note;
  std::string lastWords;
  // Given by a store's entry (hueloom-rank's), not decoded now: the run
  // that decoded it told of it then.
  bool stored = false;
  Background background;
};

// The kBins values of a packed image.
std::vector<int> unpackDescriptor(const PackedImage& image);

// The warning line (no line feed) for the image at path, or "" when there
// is nothing to warn about:
//   warning: cannot decode image "PATH": NOTE; its descriptor is all zeros
//   warning: cannot decode image "PATH"; its descriptor is all zeros
//   warning: image "PATH": NOTE
//   warning: image "PATH" has no visible pixel (all are more than half
//     transparent); it is left out of the ranking
// (one line, that last).
std::string decodeWarning(const std::string& path, const ImageDescriptor& image);

// Reports the warning of the image at path, with the decoder's last words
// after it, each line indented and with control bytes escaped; nothing when
// there is no warning.
void reportDecodeWarning(Reporter& reporter, const std::string& path, const ImageDescriptor& image);
void reportDecodeWarning(Reporter& reporter, const std::string& path, const PackedImage& image);

// Reports text, a warning about an image in a program's own words, with
// the decoder's last words (ImageDescriptor::lastWords) after it as
// reportDecodeWarning shows them.
void reportImageWarning(Reporter& reporter, std::string text, const std::string& lastWords);

// Warns once, before the images' own warnings, when the list was saved with
// Windows line ends: a path that ends in a carriage return names no file
// and the same path without it does. Every image of such a list fails with
// a warning whose path looks right; this line says why.
void warnOfWindowsLineEnds(Reporter& reporter, const std::vector<std::string>& paths);

// A decode of the regular file open on fd, with describeFile's contract,
// describeSeenPixels's or describeSeenForeground's (describe.h): an empty
// descriptor with true means no visible pixel; *background receives what
// was left out (Background() for the kinds that leave nothing out).
using DecodeFunction = bool (*)(int fd, std::vector<int>* descriptor, std::string* note,
                                Background* background);

// The programs use the defaults; tests set small values.
struct DecodeOptions {
  unsigned workers = 0;  // decoders at once; 0: availableCpus()
  // The label of describeImages' progress ("LABEL: done of total", as the
  // reporter shows progress); an empty label reports none.
  std::string progressLabel;
  std::size_t memoryBudget = 0;  // bytes; 0: defaultMemoryBudget()
  std::size_t memoryShare = 0;   // bytes of one worker; 0: budget / workers
  double timeoutSeconds = 120;   // wall time one image may take in a worker
  std::size_t batch = 0;         // images describeEach hands one pool; 0: 131072
  // Which descriptor the workers make: hueloom's (describeFile) or
  // hueloom-rank's (describeSeenForeground, or with --background keep
  // describeSeenPixels).
  DescriptorKind kind = DescriptorKind::kStoredPixels;
  // What the workers run for a descriptor in place of kind's decoder, or
  // null. Tests put a decoder here that crashes, hangs or eats memory on
  // command.
  DecodeFunction decode = nullptr;
  // Shared with the run's other calls; null: this call's own.
  SystemGrant* grant = nullptr;
  // Asked whenever an image is done and, while the workers work, at least
  // every kStopLatencyMs; once it returns true, no image is handed out any
  // more, the workers are ended and waited for, and the call returns. No
  // callback hears of the images not done by then (describeImages leaves
  // them ImageDescriptor(), without values). Null: the call goes to the end.
  std::function<bool()> stopped;
  // describeEach (and so describeImages) calls it as images are done, on
  // the calling thread, with how many of the call's are and their share of
  // its work (by the pixels their headers declare, by size otherwise), so
  // that a caller that shows progress of its own counts what finished,
  // the largest first, not what was handed on in list order.
  std::function<void(std::size_t done, double share)> progress;
  // describeEach (and so describeImages) calls it for every image as soon
  // as it is done, in the order the images finish (not list order: the
  // largest are handed out first), before the sink hears of it; the image
  // is gone when it returns. On the calling thread; it must not start
  // threads.
  std::function<void(std::size_t index, const PackedImage& image)> finished;
};

// How long a stop asked for (DecodeOptions::stopped) may wait for workers
// busy with their images.
constexpr int kStopLatencyMs = 200;

// Called once for every image, in list order (index 0, 1, ...), on the
// calling thread, as soon as it and every image before it are done (an
// image tried again alone is done only after all others). It runs while
// workers are being started, so it must not start threads.
using DescriptorSink = std::function<void(std::size_t index, const ImageDescriptor& image)>;

// The descriptor of every path, in list order, the progress reported to
// reporter. Without a sink, the warning of every image that has one is
// reported (reportDecodeWarning) in list order, each once; a sink replaces
// that reporting.
std::vector<ImageDescriptor> describeImages(const std::vector<std::string>& paths,
                                            const DecodeOptions& options, Reporter& reporter,
                                            const DescriptorSink& sink = nullptr);

// What describeEach hands on: every image once, in list order, on the
// calling thread, as DescriptorSink; the image is gone when it returns.
using PackedSink = std::function<void(std::size_t index, const PackedImage& image)>;

// describeImages with a sink, keeping nothing: every image is handed to
// the sink packed and dropped, so that what the call holds does not grow
// with the list (only the images done ahead of one still being decoded
// wait, packed). The sink reports what it wants reported.
// REQUIRES: sink is not null.
void describeEach(const std::vector<std::string>& paths, const DecodeOptions& options,
                  Reporter& reporter, const PackedSink& sink);

// A small JPEG picture of one image file.
struct Thumbnail {
  bool made = false;
  std::string jpeg;  // the JPEG file's bytes, when made
  int width = 0;     // of the thumbnail, when made
  int height = 0;
  std::string reason;  // when !made: why, as ImageDescriptor::note, or ""
};

// The thumbnail of every path, in list order, a shortfall of processes said
// to reporter (nothing else is): the image as hueloom-rank's descriptor
// sees it (thumbnail.h): decoded by cv::imread with its alpha (a JPEG
// turned by its EXIF orientation, and decoded at 1/2, 1/4 or 1/8 when that
// still gives maxSide), or by its own decoder for the formats cv::imread
// does not read (library_pixels.h, a raw file developed at half size), its
// embedded profile applied as the seen pixels' is, composited over a
// checkerboard by alpha, scaled so that its longest side is at most
// maxSide pixels (a small image enlarged at most twice), encoded as JPEG
// of quality 85 (a few KiB at 200 pixels). A path listed more than once is
// decoded once. Made by the same workers, with the same limits, as
// describeImages. REQUIRES: maxSide > 0.
std::vector<Thumbnail> makeThumbnails(const std::vector<std::string>& paths, int maxSide,
                                      const DecodeOptions& options, Reporter& reporter);

// Processor time as std::clock() counts it, plus that of every child
// process this process has waited for (in the programs: the workers, all
// waited for when describeImages returns), so that a timing of decoding
// includes the workers' share.
std::clock_t processorClock();

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_DESCRIPTOR_POOL_H_
