#include "decode/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <new>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/describe.h"
#include "decode/files.h"
#include "decode/imread_pixels.h"
#include "decode/library_pixels.h"
#include "decode/limits.h"
#include "decode/messages.h"
#include "decode/protocol.h"
#include "decode/thumbnail.h"

namespace Hueloom {

namespace {

constexpr int kWorkerSocket = 3;
constexpr int kWorkerOutput = STDERR_FILENO;

// At this quality a thumbnail of 200 pixels averages 5.4 KiB over Debian's
// wallpapers and 3.1 KiB over its clip-art (4.7 and 2.8 KiB at 80, 6.7 and
// 3.6 KiB at 90).
constexpr int kThumbnailQuality = 85;

bool outOfMemory = false;  // an allocation failed during this image

void onNewFailure() {
  outOfMemory = true;
  throw std::bad_alloc();
}

int onOpenCvError(int status, const char*, const char*, const char*, int, void*) {
  if (status == cv::Error::StsNoMem) outOfMemory = true;
  return 0;  // OpenCV throws as usual
}

// What the decoders wrote since the last call, and a clean slate.
std::string takeOutput() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const off_t written = lseek(kWorkerOutput, 0, SEEK_CUR);
  if (written <= 0) return std::string();
  std::string output(std::min(static_cast<std::size_t>(written), kOutputKept), '\0');
  const ssize_t n = pread(kWorkerOutput, &output[0], output.size(), 0);
  output.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (ftruncate(kWorkerOutput, 0) != 0 || lseek(kWorkerOutput, 0, SEEK_SET) != 0)
    _exit(0);  // the program sees the worker go and starts another
  return output;
}

// The image a thumbnail is made of, decoded: 8-bit BGR or BGRA with the
// file's alpha (JPEG has none), or empty when it gives none.
cv::Mat thumbnailSource(int fd, uint32_t maxSide) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int flags = cv::IMREAD_UNCHANGED;
  uint32_t width = 0, height = 0;
  bool jpeg = false;
  if (declaredSize(fd, &width, &height, &jpeg) && jpeg) {
    // libjpeg scales by 1/2, 1/4 or 1/8 while it decodes, far cheaper than
    // decoding the whole picture to shrink it after; take the strongest
    // reduction that keeps the longest side at least maxSide.
    // A JPEG has no alpha, and IMREAD_COLOR's flags turn it by its EXIF
    // orientation.
    const uint32_t longest = std::max(width, height);
    flags = cv::IMREAD_COLOR;
    if (longest / 8 >= maxSide)
      flags = cv::IMREAD_REDUCED_COLOR_8;
    else if (longest / 4 >= maxSide)
      flags = cv::IMREAD_REDUCED_COLOR_4;
    else if (longest / 2 >= maxSide)
      flags = cv::IMREAD_REDUCED_COLOR_2;
  }
  // The formats cv::imread does not read come from their own decoders,
  // their profile applied as the seen descriptor applies it.
  cv::Mat image;
  std::string ignored;
  const RowByRow library = pictureWithLibrary(fd, &image, &ignored);
  if (library == RowByRow::kFailed) return cv::Mat();
  if (library == RowByRow::kNotTaken) {
    image = cv::imread(path, flags);
    if (flags == cv::IMREAD_UNCHANGED) {
      // The file's own channels, as the seen descriptors take them; the
      // rest as hueloom decodes it.
      image = seenPixelsOf(image);
      if (image.empty()) image = cv::imread(path, cv::IMREAD_COLOR);
    }
  }
  if (image.type() != CV_8UC3 && image.type() != CV_8UC4) return cv::Mat();
  return image;
}

// The thumbnail of the file open on fd as the ranking sees it
// (thumbnail.h): its profile applied as the seen descriptors apply it,
// composited and scaled, encoded as JPEG.
bool makeThumbnail(int fd, uint32_t maxSide, std::string* payload) {
  cv::Mat image = thumbnailSource(fd, maxSide);
  if (image.empty()) return false;
  const SrgbConversion conversion =
      seenConversion(fd, image.channels() == 4 ? Layout::kBgra : Layout::kBgr);
  if (conversion.converts())
    for (int i = 0; i < image.rows; ++i)
      conversion.convert(image.ptr<unsigned char>(i), image.cols);
  const cv::Mat small = thumbnailPixels(image, static_cast<int>(maxSide));
  std::vector<uchar> bytes;
  if (!cv::imencode(".jpg", small, bytes,
                    {cv::IMWRITE_JPEG_QUALITY, kThumbnailQuality, cv::IMWRITE_JPEG_OPTIMIZE, 1}))
    return false;
  *payload = wire::thumbnailPayload(static_cast<uint32_t>(small.cols),
                                    static_cast<uint32_t>(small.rows), bytes);
  return true;
}

// Decodes the file open on fd as request asks. In a worker (inWorker) what
// the decoders wrote is judged and cleared; in the program it is left
// where they wrote it.
wire::Reply runJob(const wire::Request& request, int fd, DecodeFunction decode, bool inWorker) {
  wire::Reply reply;
  outOfMemory = false;
  std::string note;
  try {
    if (request.kind == wire::JobKind::kDescriptor) {
      std::vector<int> values;
      Background background;
      reply.ok = decode(fd, &values, &note, &background);
      if (reply.ok)
        reply.payload = values.empty() ? wire::noVisiblePixelPayload()
                                       : wire::descriptorPayload(values, background);
    } else {
      reply.ok = makeThumbnail(fd, request.maxSide, &reply.payload);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
    reply.ok = false;
  } catch (const std::exception&) {
    reply.ok = false;  // cv::Exception included; its memory case is noted above
  }
  const std::string output = inWorker ? takeOutput() : std::string();
  if (!reply.ok) {
    reply.payload.clear();
    reply.outOfMemory = outOfMemory || mentionsMemory(output) || mentionsMemory(note);
  }
  const std::vector<std::string> complaints = pixelComplaints(output);
  if (note.empty() && !complaints.empty())
    note = complaintNote(complaints.front(), complaints.size(), reply.ok);
  reply.note = note;
  return reply;
}

[[noreturn]] void workerMain(DecodeFunction decode, std::size_t limit) {
#ifndef HUELOOM_ASAN
  // Not mallinfo2(): it walks every free chunk of the heap, which the
  // worker inherits whole from the program, and cost milliseconds an image
  // after a run had built and freed its list of 100,000 paths.
  const std::size_t startSize = addressSpace();
#endif
  for (;;) {
    std::string body;
    wire::Request request;
    int fd = -1;
    if (!wire::receiveFrame(kWorkerSocket, &body, &fd) || !wire::decodeRequest(body, &request))
      _exit(0);
    wire::Reply reply;
    if (fd >= 0) {
      reply = runJob(request, fd, decode, true);
      close(fd);
    } else {
      // The program sent the file, and this process had no descriptor free
      // to take it.
      reply.note = std::strerror(fd == -2 ? EMFILE : EBADF);
    }
#ifndef HUELOOM_ASAN
    // What the allocator keeps mapped after an image still counts against
    // the limit; a worker that keeps much is replaced by a fresh one.
    reply.retire = addressSpace() > startSize + limit / 2;
#else
    (void)limit;
#endif
    if (!wire::sendFrame(kWorkerSocket, wire::encodeReply(reply))) _exit(0);
  }
}

// A decoder that calls exit() in a worker ends it with its status, before
// any of the program's exit handlers or static destructors, which run
// after this one (they were registered earlier), can act.
void quitAtOnce(int status, void*) { _exit(status); }

// The program's handlers of the signals that ask a process to stop or that
// report on its children belong to the program. Crash signals keep theirs:
// a sanitizer reports through them.
void defaultSignals() {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes the descriptors from first to last, both included.
void closeRange(int first, int last) {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  const long most = std::min<long>(std::min(sysconf(_SC_OPEN_MAX), 1L << 16), last + 1L);
  for (long fd = first; fd < most; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor but a and b.
void closeAllBut(int a, int b) {
  const int low = std::min(a, b), high = std::max(a, b);
  closeRange(0, low - 1);
  closeRange(low + 1, high - 1);
  closeRange(high + 1, std::numeric_limits<int>::max());
}

// Says why this worker cannot set itself up, in its output file, and ends.
[[noreturn]] void cannotStart(int output) {
  const std::string words = kCannotStartWords + std::string(std::strerror(errno));
  if (write(output, words.data(), words.size()) < 0) _exit(kCannotStart);
  _exit(kCannotStart);
}

}  // namespace

void becomeWorker(pid_t program, int socket, int output, DecodeFunction decode, std::size_t limit) {
  on_exit(quitAtOnce, nullptr);
  defaultSignals();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) _exit(0);
  // Every other descriptor goes first, so that arranging these two needs
  // none that a low limit (ulimit -n) may not grant; then they move out of
  // the way of 0 to 3, whatever numbers they came with.
  closeAllBut(socket, output);
  const int s = socket > kWorkerSocket ? socket : fcntl(socket, F_DUPFD, kWorkerSocket + 1);
  if (s < 0) cannotStart(output);
  const int o = output > kWorkerSocket ? output : fcntl(output, F_DUPFD, kWorkerSocket + 1);
  if (o < 0) cannotStart(output);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0 ||
      dup2(o, STDERR_FILENO) < 0 || dup2(s, kWorkerSocket) < 0)
    cannotStart(o);
  closeRange(kWorkerSocket + 1, std::numeric_limits<int>::max());

  const rlimit noCore{0, 0};  // a crashing decoder leaves no core file
  setrlimit(RLIMIT_CORE, &noCore);
  limitAddressSpace(limit);
  // The workers are the parallelism; threads of OpenCV's would only add
  // stacks and allocator arenas under the limit.
  cv::setNumThreads(0);
  std::set_new_handler(onNewFailure);
  cv::redirectError(onOpenCvError);
  workerMain(decode, limit);
}

wire::Reply decodeHere(const wire::Request& request, int fd, DecodeFunction decode) {
  // The program's own OpenCV calls start no thread pool either (a resize
  // would), as the one-thread rule of fork needs.
  cv::setNumThreads(0);
  return runJob(request, fd, decode, false);
}

std::string lastWordsOf(int output) {
  struct stat info;
  if (fstat(output, &info) != 0 || info.st_size <= 0) return std::string();
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  std::string words(std::min(size, kOutputKept), '\0');
  const ssize_t n = pread(output, &words[0], words.size(), 0);
  words.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (size > words.size()) words += "\n[" + std::to_string(size - words.size()) + " more bytes]";
  return words;
}

}  // namespace Hueloom
