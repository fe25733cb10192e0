#include "descriptor_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "report.h"
#include "gendescriptor.h"
#include "utils.h"

#if defined(__SANITIZE_ADDRESS__)
#define HUELOOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HUELOOM_ASAN 1
#endif
#endif

namespace Hueloom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What a worker keeps of its decoders' output for one image, and of a
// crashing worker's last words: enough for any codec's complaints and for a
// sanitizer's report with its stack.
constexpr std::size_t kOutputKept = 64 * 1024;

// At this quality a thumbnail of 200 pixels averages 5.4 KiB over Debian's
// wallpapers and 3.1 KiB over its clip-art (4.7 and 2.8 KiB at 80, 6.7 and
// 3.6 KiB at 90).
constexpr int kThumbnailQuality = 85;

// The text with what would not show escaped as quoted() escapes it, so
// that words a decoder copied from a file cannot drive the terminal.
std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const std::string escape = visibleEscape(text, i, &length);
    out += escape.empty() ? text.substr(i, length) : escape;
    i += length;
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether a decoder's words say it ran out of memory: libjpeg's
// "Insufficient memory", libpng's "Out of memory", OpenCV's "Failed to
// allocate", a sanitizer's "out of memory", a C++ "std::bad_alloc". Other
// mentions of memory (a sanitizer's report of a bad access is full of
// them) do not count.
bool mentionsMemory(const std::string& text) {
  static const char* const kPhrases[] = {
      "out of memory",         "insufficient memory",   "not enough memory",
      "cannot allocate memory", "failed to allocate",    "memory allocation failed",
      "bad_alloc",             "allocation-size-too-big"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* phrase : kPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

// The message of one of OpenCV's log lines, "[ WARN:0@0.235] global
// FILE (LINE) FUNCTION MESSAGE", or "" for a line of no interest.
std::string openCvLogMessage(const std::string& line) {
  if (startsWith(line, "[ INFO") || startsWith(line, "[DEBUG") ||
      startsWith(line, "[VERBOSE"))
    return std::string();
  std::string::size_type at = line.find("] ");
  if (at == std::string::npos) return line;
  const std::string rest = line.substr(at + 2);
  at = rest.find(") ");
  if (at == std::string::npos) return rest;
  at = rest.find(' ', at + 2);  // past the function's name
  return at == std::string::npos ? rest : rest.substr(at + 1);
}

// The lines of a decoder's output that say pixels may be missing or wrong,
// each once, in order. Dropped are notes about metadata, which come with
// files whose pixels are fine (libpng's warnings about ancillary chunks,
// such as "iCCP: known incorrect sRGB profile"; libjpeg's about JFIF
// versions and embedded thumbnails), and OpenCV's own report of a failed
// read, which names the file by its descriptor and repeats the codec.
std::vector<std::string> pixelComplaints(const std::string& output) {
  std::vector<std::string> complaints;
  for (std::string line : lines(output)) {
    if (startsWith(line, "imread_(") || startsWith(line, "> ") ||
        startsWith(line, "OpenCV("))
      continue;
    if (line[0] == '[') line = openCvLogMessage(line);
    if (line.empty()) continue;
    if (startsWith(line, "libpng warning: ")) {
      // An ancillary chunk's name, four letters of which the first is
      // lower-case, heads a warning about it: "iCCP: ...", "tEXt: ...".
      const std::string what = line.substr(16);
      auto letter = [&what](std::size_t k) {
        return std::isalpha(static_cast<unsigned char>(what[k])) != 0;
      };
      const bool ancillaryChunk =
          what.size() > 5 && std::islower(static_cast<unsigned char>(what[0])) &&
          letter(1) && letter(2) && letter(3) && what[4] == ':';
      if (ancillaryChunk || startsWith(what, "Interlace handling")) continue;
    }
    if (startsWith(line, "Warning: unknown JFIF revision number") ||
        startsWith(line, "Warning: thumbnail image size does not match"))
      continue;
    if (std::find(complaints.begin(), complaints.end(), line) == complaints.end())
      complaints.push_back(line);
  }
  return complaints;
}

// The note of an image whose decoder complained: the first complaint
// quoted, how many more there were, and for an image that gave pixels what
// was done (the form describeFile's notes take).
std::string complaintNote(const std::vector<std::string>& complaints,
                          bool decoded) {
  std::string note = "the decoder reported " + quoted(complaints.front());
  const std::size_t more = complaints.size() - 1;
  if (more > 0)
    note += " and " + std::to_string(more) + (more == 1 ? " more complaint" : " more complaints");
  if (decoded) note += "; indexed from the pixels it gave";
  return note;
}

// Opens path for decoding, or says why not. Only a regular file is opened:
// its type is looked at first, since opening some devices acts on them,
// and again on what was opened, since the path may have changed between.
// Opening never blocks.
int openRegular(const std::string& path, std::string* cause) {
  if (path.find('\0') != std::string::npos) {
    *cause = "the path holds a NUL byte";
    return -1;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *cause = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    *cause = "not a regular file";
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *cause = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *cause = "not a regular file";
    return -1;
  }
  return fd;
}

uint32_t bigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The size a PNG or JPEG file declares, read from its header without
// decoding anything; false for other files, or when no size is found.
bool declaredSize(int fd, uint32_t* width, uint32_t* height, bool* jpeg) {
  unsigned char head[24];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n == 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 &&
      std::memcmp(head + 12, "IHDR", 4) == 0) {
    *width = bigEndian32(head + 16);
    *height = bigEndian32(head + 20);
    *jpeg = false;
    return *width > 0 && *height > 0;
  }
  if (n < 4 || head[0] != 0xff || head[1] != 0xd8) return false;
  // Walk the markers up to the frame header; a few reads of a few bytes.
  off_t at = 2;
  for (int step = 0; step < 512; ++step) {
    unsigned char m[9];
    if (pread(fd, m, 4, at) != 4 || m[0] != 0xff) return false;
    const unsigned marker = m[1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xd9 || marker == 0xda) return false;  // no frame before data
    const unsigned length = static_cast<unsigned>(m[2]) << 8 | m[3];
    if (length < 2) return false;
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 &&
                       marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (pread(fd, m, sizeof m, at) != static_cast<ssize_t>(sizeof m)) return false;
      *height = static_cast<uint32_t>(m[5]) << 8 | m[6];
      *width = static_cast<uint32_t>(m[7]) << 8 | m[8];
      *jpeg = true;
      return *width > 0 && *height > 0;
    }
    at += 2 + static_cast<off_t>(length);
  }
  return false;
}

// The order in which images are handed out: by the pixels the header
// declares, by file size when it declares none.
uint64_t decodeWeight(const std::string& path, const struct stat& info) {
  uint64_t weight = static_cast<uint64_t>(info.st_size);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return weight;
  struct stat opened;
  uint32_t width = 0, height = 0;
  bool jpeg = false;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      declaredSize(fd, &width, &height, &jpeg))
    weight = static_cast<uint64_t>(width) * height;
  close(fd);
  return weight;
}

std::size_t memTotal() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::size_t{4} << 30;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

// The lowest memory limit of the cgroups this process is in and their
// ancestors (cgroup v2 memory.max, v1 memory.limit_in_bytes), or 0.
std::size_t cgroupLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::size_t lowest = 0;
  auto consider = [&lowest](const std::string& file) {
    std::ifstream limit(file);
    unsigned long long value = 0;
    if (limit >> value && value > 0 && (lowest == 0 || value < lowest))
      lowest = static_cast<std::size_t>(value);
  };
  for (std::string line; std::getline(in, line);) {
    // hierarchy-ID:controllers:path
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root, file;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    for (;;) {
      consider(root + (path == "/" ? "" : path) + file);
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.rfind('/'));
      if (path.empty()) path = "/";
    }
  }
  return lowest;
}

// Threads of this process, from the kernel's account; 0 when unknown.
int threadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (startsWith(line, "Threads:")) return std::atoi(line.c_str() + 8);
  return 0;
}

// Whether the calling thread is the process's only one, waiting up to a
// second for others to be gone. A thread that has been joined is not gone
// at once: the kernel wakes the joiner early in the thread's exit and
// counts the thread until the exit ends (after a join of four threads, one
// time in about 2,000 here). A thread that still runs after a second is a
// thread the caller did not join.
bool onlyThreadLeft() {
  for (int waited = 0; waited < 1000; ++waited) {
    if (threadCount() <= 1) return true;
    usleep(1000);
  }
  return threadCount() <= 1;
}

#ifndef HUELOOM_ASAN
// Bytes of address space this process has mapped, what RLIMIT_AS limits;
// 0 when unknown. Read after every image a worker decodes, so it is one
// read of a small file, a few microseconds whatever the heap holds. (Under
// AddressSanitizer no address-space limit is set: its shadow memory alone
// exceeds any.)
std::size_t addressSpace() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// ---------------------------------------------------------------------------
// The wire between the program and a worker: frames of a 32-bit length and
// that many bytes, in this machine's byte order (both ends are one binary).
//
//   request: kind (1 byte), maxSide (4 bytes); the image file's
//            descriptor goes with it (SCM_RIGHTS): the program opens
//            every file, so that a path means what it means there
//   reply:   ok, outOfMemory, retire (1 byte each), note length (4 bytes),
//            the note, the payload: for a descriptor kBins 32-bit values,
//            for a thumbnail its width and height (4 bytes each) and the
//            JPEG bytes
//
// The worker holds one request at a time, so when it dies the program
// knows which image it was decoding.

enum class JobKind : uint8_t { kDescriptor = 1, kThumbnail = 2 };

struct Request {
  JobKind kind = JobKind::kDescriptor;
  uint32_t maxSide = 0;
};

struct Reply {
  bool ok = false;
  bool outOfMemory = false;  // the decode failed for want of memory
  bool retire = false;       // the worker has grown; replace it
  std::string note;
  std::string payload;
};

// A reply longer than this is no reply of ours.
constexpr uint32_t kLongestFrame = 256u << 20;

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

template <typename T>
void put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T take(const std::string& in, std::size_t* at) {
  T value{};
  if (*at + sizeof value <= in.size())
    std::memcpy(&value, in.data() + *at, sizeof value);
  *at += sizeof value;
  return value;
}

// Writes one frame; a descriptor other than -1 in passed goes with its
// first byte (SCM_RIGHTS), and the receiver holds a copy of it.
bool sendFrame(int fd, const std::string& body, int passed = -1) {
  std::string frame;
  put(&frame, static_cast<uint32_t>(body.size()));
  frame += body;
  if (passed < 0) return writeAll(fd, frame);
  iovec data{&frame[0], frame.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &passed, sizeof(int));
  ssize_t n;
  while ((n = sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  return writeAll(fd, frame.substr(static_cast<std::size_t>(n)));
}

// Reads one frame. With received, *received is the descriptor that came
// with it (close-on-exec), or -1 for none, or -2 when one came and this
// process had no room for it.
bool receiveFrame(int fd, std::string* body, int* received = nullptr) {
  uint32_t size = 0;
  char* head = reinterpret_cast<char*>(&size);
  std::size_t got = 0;
  if (received != nullptr) {
    *received = -1;
    iovec data{head, sizeof size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    got = static_cast<std::size_t>(n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len >= CMSG_LEN(sizeof(int)))
        std::memcpy(received, CMSG_DATA(c), sizeof(int));
    if (*received < 0 && (message.msg_flags & MSG_CTRUNC) != 0) *received = -2;
  }
  if (!readAll(fd, head + got, sizeof size - got)) return false;
  if (size > kLongestFrame) return false;
  body->resize(size);
  return readAll(fd, &(*body)[0], size);
}

std::string encodeRequest(const Request& request) {
  std::string body;
  put(&body, static_cast<uint8_t>(request.kind));
  put(&body, request.maxSide);
  return body;
}

bool decodeRequest(const std::string& body, Request* request) {
  if (body.size() != 5) return false;
  std::size_t at = 0;
  request->kind = static_cast<JobKind>(take<uint8_t>(body, &at));
  request->maxSide = take<uint32_t>(body, &at);
  return true;
}

std::string encodeReply(const Reply& reply) {
  std::string body;
  put(&body, static_cast<uint8_t>(reply.ok));
  put(&body, static_cast<uint8_t>(reply.outOfMemory));
  put(&body, static_cast<uint8_t>(reply.retire));
  put(&body, static_cast<uint32_t>(reply.note.size()));
  return body + reply.note + reply.payload;
}

bool decodeReply(const std::string& body, Reply* reply) {
  std::size_t at = 0;
  reply->ok = take<uint8_t>(body, &at) != 0;
  reply->outOfMemory = take<uint8_t>(body, &at) != 0;
  reply->retire = take<uint8_t>(body, &at) != 0;
  const uint32_t noteSize = take<uint32_t>(body, &at);
  if (at > body.size() || noteSize > body.size() - at) return false;
  reply->note = body.substr(at, noteSize);
  reply->payload = body.substr(at + noteSize);
  return true;
}

// ---------------------------------------------------------------------------
// Inside a worker. It is a fork of the calling program, so it runs the
// program's own code with everything set up; it never returns into that
// code, never flushes its buffers and never runs its exit handlers (it
// ends with _exit), and it holds no descriptor of the program's but these:

constexpr int kWorkerSocket = 3;  // requests in, replies out
// Descriptors 1 and 2 both write to one in-memory file that the program
// holds too: cleared before each image, read after it, and read by the
// program when the worker dies.
constexpr int kWorkerOutput = STDERR_FILENO;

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

void packDescriptor(const std::vector<int>& values, std::string* payload) {
  HUELOOM_CHECK(values.size()==kBins);
  for (int v : values) put(payload, static_cast<int32_t>(v));
}

bool thumbnailOf(int fd, uint32_t maxSide, std::string* payload) {
  int flags = cv::IMREAD_COLOR;
  uint32_t width = 0, height = 0;
  bool jpeg = false;
  if (declaredSize(fd, &width, &height, &jpeg) && jpeg) {
    // libjpeg scales by 1/2, 1/4 or 1/8 while it decodes, far cheaper than
    // decoding the whole picture to shrink it after; take the strongest
    // reduction that keeps the longest side at least maxSide.
    const uint32_t longest = std::max(width, height);
    if (longest / 8 >= maxSide) flags = cv::IMREAD_REDUCED_COLOR_8;
    else if (longest / 4 >= maxSide) flags = cv::IMREAD_REDUCED_COLOR_4;
    else if (longest / 2 >= maxSide) flags = cv::IMREAD_REDUCED_COLOR_2;
  }
  const cv::Mat image = cv::imread("/proc/self/fd/" + std::to_string(fd), flags);
  if (image.empty() || image.type() != CV_8UC3) return false;
  cv::Mat small = image;
  const int side = static_cast<int>(maxSide);
  const int longest = std::max(image.cols, image.rows);
  if (longest > side) {
    const double scale = static_cast<double>(side) / longest;
    const int cols = std::clamp(static_cast<int>(std::lround(image.cols * scale)), 1, side);
    const int rows = std::clamp(static_cast<int>(std::lround(image.rows * scale)), 1, side);
    cv::resize(image, small, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
  }
  std::vector<uchar> bytes;
  if (!cv::imencode(".jpg", small, bytes,
                    {cv::IMWRITE_JPEG_QUALITY, kThumbnailQuality,
                     cv::IMWRITE_JPEG_OPTIMIZE, 1}))
    return false;
  put(payload, static_cast<uint32_t>(small.cols));
  put(payload, static_cast<uint32_t>(small.rows));
  payload->append(bytes.begin(), bytes.end());
  return true;
}

// Decodes the file open on fd as request asks. In a worker (inWorker) what
// the decoders wrote is judged and cleared; in the program it is left
// where they wrote it.
Reply runJob(const Request& request, int fd, DecodeFunction decode, bool inWorker) {
  Reply reply;
  outOfMemory = false;
  std::string note;
  try {
    if (request.kind == JobKind::kDescriptor) {
      std::vector<int> values;
      reply.ok = decode(fd, &values, &note);
      if (reply.ok) packDescriptor(values, &reply.payload);
    } else {
      reply.ok = thumbnailOf(fd, request.maxSide, &reply.payload);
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
  if (note.empty() && !complaints.empty()) note = complaintNote(complaints, reply.ok);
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
    Request request;
    int fd = -1;
    if (!receiveFrame(kWorkerSocket, &body, &fd) || !decodeRequest(body, &request))
      _exit(0);
    Reply reply;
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
    if (!sendFrame(kWorkerSocket, encodeReply(reply))) _exit(0);
  }
}

// Limits the growth of the worker's address space to limit bytes beyond
// what it has mapped now: the program's libraries and data, shared with
// the program, are not the worker's to pay for.
void limitMemory(std::size_t limit) {
#ifndef HUELOOM_ASAN
  rlimit current{};
  getrlimit(RLIMIT_AS, &current);
  rlim_t wanted = static_cast<rlim_t>(addressSpace() + limit);
  if (current.rlim_max != RLIM_INFINITY && wanted > current.rlim_max)
    wanted = current.rlim_max;
  const rlimit next{wanted, wanted};
  setrlimit(RLIMIT_AS, &next);
#else
  (void)limit;
#endif
}

// A decoder that calls exit() in a worker ends it with its status, before
// any of the program's exit handlers or static destructors, which run
// after this one (they were registered earlier), can act.
void quitAtOnce(int status, void*) { _exit(status); }

// The program's handlers of the signals that ask a process to stop or that
// report on its children belong to the program. Crash signals keep theirs:
// a sanitizer reports through them.
void defaultSignals() {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGCHLD,
                  SIGUSR1, SIGUSR2})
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

// What a worker that cannot set itself up says in its output file before
// it ends with kCannotStart: the program reads it as why the worker could
// not be started, not as an image's fault.
constexpr char kCannotStartWords[] = "hueloom: cannot set up a decoder process: ";
constexpr int kCannotStart = 126;

[[noreturn]] void cannotStart(int output) {
  const std::string words = kCannotStartWords + std::string(std::strerror(errno));
  if (write(output, words.data(), words.size()) < 0) _exit(kCannotStart);
  _exit(kCannotStart);
}

// In the child after fork: the worker's descriptors, limits and handlers,
// then its loop.
[[noreturn]] void becomeWorker(pid_t program, int socket, int output,
                               DecodeFunction decode, std::size_t limit) {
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
  limitMemory(limit);
  // The workers are the parallelism; threads of OpenCV's would only add
  // stacks and allocator arenas under the limit.
  cv::setNumThreads(0);
  std::set_new_handler(onNewFailure);
  cv::redirectError(onOpenCvError);
  workerMain(decode, limit);
}

// ---------------------------------------------------------------------------
// The program's side.

// One job's end: what the caller gets.
struct Outcome {
  bool ok = false;
  std::string note;
  std::string payload;
  std::string lastWords;
};

// What one try of a job in a worker came to.
struct Attempt {
  enum Kind { kReplied, kDied, kTimedOut } kind = kReplied;
  Reply reply;           // kReplied
  int status = -1;       // kDied: as waitpid gives it, or -1 when unknown
  std::string lastWords; // kDied
};

std::string mib(std::size_t bytes) { return std::to_string(bytes / kMiB); }

std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string deathCause(int status) {
  if (status >= 0 && WIFSIGNALED(status))
    return "the decoder crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  if (status >= 0 && WIFEXITED(status))
    return "the decoder crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "the decoder crashed";
}

std::string readLastWords(int output) {
  struct stat info;
  if (fstat(output, &info) != 0 || info.st_size <= 0) return std::string();
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  std::string words(std::min(size, kOutputKept), '\0');
  const ssize_t n = pread(output, &words[0], words.size(), 0);
  words.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (size > words.size())
    words += "\n[" + std::to_string(size - words.size()) + " more bytes]";
  return words;
}

class Pool {
 public:
  using Done = std::function<void(std::size_t index, Outcome& outcome)>;
  using Progress = std::function<void(std::size_t finished)>;

  Pool(const std::vector<std::string>& paths, JobKind kind, uint32_t maxSide,
       const DecodeOptions& options, Reporter& reporter, Done done, Progress progress)
      : paths_(paths), kind_(kind), maxSide_(maxSide), options_(options),
        reporter_(reporter), grant_(options.grant != nullptr ? *options.grant : ownGrant_),
        done_(std::move(done)), progress_(std::move(progress)),
        outcomes_(paths.size()), finished_(paths.size(), 0),
        memoryAtFirstTry_(paths.size(), 0) {
    decode_ = options.decode != nullptr ? options.decode : describeFile;
    // Between a millisecond and about four months: beyond, the deadline
    // would not fit the clock.
    timeout_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        std::clamp(options.timeoutSeconds, 1e-3, 1e7)));
  }

  ~Pool() {
    for (Worker& w : workers_) stop(&w);
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void run();

 private:
  struct Worker {
    pid_t pid = -1;
    int socket = -1;
    int output = -1;         // the worker's standard output and error
    std::size_t limit = 0;   // bytes it may grow by
    long job = -1;           // the image it holds, or -1
    bool alone = false;      // it runs a retry, with no other worker
    Clock::time_point deadline;
  };

  bool start(Worker* w, std::size_t limit);
  void stop(Worker* w);
  Attempt reap(Worker* w, Attempt::Kind kind);
  bool hand(Worker* w, std::size_t job, int fd);
  // Opens the image and hands it to the idle worker w. A file that cannot
  // be opened is finished with the cause and w stays idle, unless this
  // process has no descriptor left: then w is stopped, as if the system
  // had refused it, and the image waits again.
  void give(Worker* w, std::size_t job, bool alone, std::size_t limit);
  std::size_t alive() const;
  void refused(const std::string& cause);
  Outcome decodeHere(std::size_t job);
  void settle(std::size_t job, const Attempt& attempt, bool alone, std::size_t limit);
  void finish(std::size_t job, Outcome outcome);
  void wait();

  const std::vector<std::string>& paths_;
  const JobKind kind_;
  const uint32_t maxSide_;
  const DecodeOptions& options_;
  Reporter& reporter_;
  SystemGrant ownGrant_;
  SystemGrant& grant_;
  const Done done_;
  const Progress progress_;
  DecodeFunction decode_ = nullptr;
  Clock::duration timeout_{};
  std::size_t budget_ = 0;
  std::size_t share_ = 0;
  std::string startFailure_;  // why the last worker could not be started
  std::size_t asked_ = 0;     // workers the call asked for
  std::size_t allowed_ = 0;   // workers it may have: fewer once one is refused

  std::vector<Outcome> outcomes_;
  std::vector<char> finished_;
  std::vector<char> memoryAtFirstTry_;  // its first try ran out of memory
  std::size_t finishedCount_ = 0;
  std::size_t nextInOrder_ = 0;
  std::deque<std::size_t> pending_;  // largest first
  std::deque<std::size_t> retries_;  // to try again alone
  std::vector<Worker> workers_;
};

bool Pool::start(Worker* w, std::size_t limit) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    startFailure_ = std::strerror(errno);
    return false;
  }
  const int output = memfd_create("hueloom-decoder-output", MFD_CLOEXEC);
  if (output < 0) {
    startFailure_ = std::strerror(errno);
    close(sockets[0]);
    close(sockets[1]);
    return false;
  }
  // The child would write out whatever these buffers hold with its own
  // output; empty them first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t program = getpid();
  const pid_t pid = fork();
  if (pid == 0) becomeWorker(program, sockets[1], output, decode_, limit);
  close(sockets[1]);
  if (pid < 0) {
    startFailure_ = std::strerror(errno);
    close(sockets[0]);
    close(output);
    return false;
  }
  w->pid = pid;
  w->socket = sockets[0];
  w->output = output;
  w->limit = limit;
  w->job = -1;
  w->alone = false;
  return true;
}

void Pool::stop(Worker* w) {
  if (w->pid < 0) return;
  close(w->socket);  // the worker reads the end of its requests and ends
  if (w->job >= 0) kill(w->pid, SIGKILL);
  while (waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(w->output);
  *w = Worker();
}

Attempt Pool::reap(Worker* w, Attempt::Kind kind) {
  Attempt attempt;
  attempt.kind = kind;
  if (kind == Attempt::kTimedOut) kill(w->pid, SIGKILL);
  int status = 0;
  pid_t got;
  while ((got = waitpid(w->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  attempt.status = got == w->pid ? status : -1;
  if (kind == Attempt::kDied) attempt.lastWords = readLastWords(w->output);
  close(w->socket);
  close(w->output);
  *w = Worker();
  return attempt;
}

bool Pool::hand(Worker* w, std::size_t job, int fd) {
  Request request;
  request.kind = kind_;
  request.maxSide = maxSide_;
  w->job = static_cast<long>(job);
  w->deadline = Clock::now() + timeout_;
  return sendFrame(w->socket, encodeRequest(request), fd);
}

void Pool::give(Worker* w, std::size_t job, bool alone, std::size_t limit) {
  std::string cause;
  errno = 0;
  const int fd = openRegular(paths_[job], &cause);
  if (fd < 0) {
    const int error = errno;
    if (!alone && (error == EMFILE || error == ENFILE)) {
      // The workers hold this process's descriptors; one fewer frees two.
      stop(w);
      refused(cause);
      pending_.push_front(job);
      return;
    }
    Outcome outcome;
    outcome.note = cause;
    finish(job, std::move(outcome));
    return;
  }
  const bool sent = hand(w, job, fd);
  close(fd);
  if (!sent) settle(job, reap(w, Attempt::kDied), alone, limit);
}

std::size_t Pool::alive() const {
  std::size_t n = 0;
  for (const Worker& w : workers_) n += w.pid >= 0;
  return n;
}

// The system refused a worker: the call goes on with those alive, and with
// none in this process. Said once for the run.
void Pool::refused(const std::string& cause) {
  allowed_ = alive();
  grant_.helpers = std::min<unsigned>(grant_.helpers, static_cast<unsigned>(allowed_));
  if (grant_.cause.empty()) grant_.cause = cause;
  if (allowed_ == 0 && !grant_.saidNone) {
    grant_.saidNone = grant_.saidFewer = true;
    reporter_.warning("warning: the system refused every decoder process (" + cause +
                      "); decoding in this process, where a decoder that crashes ends "
                      "the run");
  } else if (allowed_ > 0 && !grant_.saidFewer) {
    grant_.saidFewer = true;
    reporter_.warning("warning: the system refused a decoder process (" + cause +
                      "); decoding on " + std::to_string(allowed_) + " of the " +
                      std::to_string(asked_) + " processes asked");
  }
}

// An image decoded in this process, the last resort when no worker can be
// had: nothing stands between the decoder and the program, and what the
// decoders write goes where the program's messages go.
Outcome Pool::decodeHere(std::size_t job) {
  Outcome outcome;
  const int fd = openRegular(paths_[job], &outcome.note);
  if (fd < 0) return outcome;
  // The program's own OpenCV calls start no thread pool either (a resize
  // would), as the one-thread rule of fork needs.
  cv::setNumThreads(0);
  Request request;
  request.kind = kind_;
  request.maxSide = maxSide_;
  const Reply reply = runJob(request, fd, decode_, false);
  close(fd);
  outcome.ok = reply.ok;
  outcome.note = reply.note;
  outcome.payload = reply.payload;
  if (!reply.ok && reply.outOfMemory && reply.note.empty())
    outcome.note = "the decoder ran out of memory";
  return outcome;
}

void Pool::finish(std::size_t job, Outcome outcome) {
  outcomes_[job] = std::move(outcome);
  finished_[job] = 1;
  ++finishedCount_;
  if (progress_) progress_(finishedCount_);
  while (nextInOrder_ < paths_.size() && finished_[nextInOrder_]) {
    done_(nextInOrder_, outcomes_[nextInOrder_]);
    outcomes_[nextInOrder_] = Outcome();
    ++nextInOrder_;
  }
}

void Pool::settle(std::size_t job, const Attempt& attempt, bool alone,
                  std::size_t limit) {
  const bool replied = attempt.kind == Attempt::kReplied;
  const bool died = attempt.kind == Attempt::kDied;
  const bool memory = (replied && !attempt.reply.ok && attempt.reply.outOfMemory) ||
                      (died && mentionsMemory(attempt.lastWords));
  // A worker that could not set itself up never tried the image: the
  // system refused the worker, not the image.
  const std::string lead = kCannotStartWords;
  if (died && attempt.status >= 0 && WIFEXITED(attempt.status) &&
      WEXITSTATUS(attempt.status) == kCannotStart &&
      attempt.lastWords.compare(0, lead.size(), lead) == 0) {
    const std::string cause = attempt.lastWords.substr(lead.size());
    refused(cause);
    if (!alone) {
      pending_.push_front(job);
      return;
    }
    Outcome outcome;
    outcome.note = "cannot start a decoder process: " + cause;
    finish(job, std::move(outcome));
    return;
  }
  // A crash under a share may be a decoder that met the limit and did not
  // check what its allocation returned: it gets the whole budget too.
  if (!alone && share_ < budget_ && (memory || died)) {
    memoryAtFirstTry_[job] = memory;
    retries_.push_back(job);
    return;
  }
  Outcome outcome;
  if (replied && attempt.reply.ok) {
    outcome.ok = true;
    outcome.note = attempt.reply.note;
    outcome.payload = attempt.reply.payload;
  } else if (memory || (alone && memoryAtFirstTry_[job] && replied &&
                        attempt.reply.note.empty())) {
    outcome.note = "the decoder needed more than " + mib(limit) + " MiB";
  } else if (replied) {
    outcome.note = attempt.reply.note;
  } else if (died) {
    outcome.note = deathCause(attempt.status);
    outcome.lastWords = attempt.lastWords;
  } else {
    outcome.note = "the decoder took longer than " + seconds(options_.timeoutSeconds) + " s";
  }
  finish(job, std::move(outcome));
}

// Waits for the next reply, death or deadline among the busy workers, and
// settles it.
void Pool::wait() {
  std::vector<pollfd> polls;
  std::vector<Worker*> polled;
  Clock::time_point nearest = Clock::time_point::max();
  for (Worker& w : workers_) {
    if (w.pid < 0 || w.job < 0) continue;
    polls.push_back(pollfd{w.socket, POLLIN, 0});
    polled.push_back(&w);
    nearest = std::min(nearest, w.deadline);
  }
  HUELOOM_CHECK(!polls.empty());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
  const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
      left.count(), 0, 1000 * 1000));
  const int ready = poll(polls.data(), polls.size(), ms);
  if (ready < 0 && errno != EINTR) HUELOOM_CHECK(errno==EINTR);

  const Clock::time_point now = Clock::now();
  for (std::size_t k = 0; k < polls.size(); ++k) {
    Worker* w = polled[k];
    const std::size_t job = static_cast<std::size_t>(w->job);
    const bool alone = w->alone;
    const std::size_t limit = w->limit;
    if (ready > 0 && polls[k].revents != 0) {
      std::string body;
      Attempt attempt;
      if (receiveFrame(w->socket, &body) && decodeReply(body, &attempt.reply)) {
        w->job = -1;
        if (attempt.reply.retire) stop(w);
        settle(job, attempt, alone, limit);
      } else {
        settle(job, reap(w, Attempt::kDied), alone, limit);
      }
    } else if (now >= w->deadline) {
      settle(job, reap(w, Attempt::kTimedOut), alone, limit);
    }
  }
}

void Pool::run() {
  const std::size_t n = paths_.size();
  // What is known without decoding is settled here: a path that does not
  // name a regular file never reaches a worker.
  std::vector<std::pair<uint64_t, std::size_t>> order;
  for (std::size_t i = 0; i < n; ++i) {
    std::string cause;
    struct stat info;
    if (paths_[i].find('\0') != std::string::npos) {
      cause = "the path holds a NUL byte";
    } else if (stat(paths_[i].c_str(), &info) != 0) {
      cause = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      cause = "not a regular file";
    } else {
      order.emplace_back(decodeWeight(paths_[i], info), i);
      continue;
    }
    Outcome outcome;
    outcome.note = cause;
    finish(i, std::move(outcome));
  }
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& entry : order) pending_.push_back(entry.second);

  // fork copies the calling thread only (see the header).
  HUELOOM_CHECK(onlyThreadLeft());

  const unsigned wanted = options_.workers > 0 ? options_.workers : availableCpus();
  asked_ = std::min<std::size_t>(wanted, pending_.size());
  // No more than an earlier call of the run could have.
  const std::size_t count = std::min<std::size_t>(asked_, grant_.helpers);
  allowed_ = count;
  if (count == 0 && !grant_.saidNone) refused(grant_.cause);
  budget_ = options_.memoryBudget > 0 ? options_.memoryBudget : defaultMemoryBudget();
#ifndef HUELOOM_ASAN
  // A limit this process already runs under bounds its workers too.
  rlimit inherited{};
  if (getrlimit(RLIMIT_AS, &inherited) == 0 && inherited.rlim_max != RLIM_INFINITY) {
    const std::size_t size = addressSpace();
    const std::size_t room =
        inherited.rlim_max > size ? static_cast<std::size_t>(inherited.rlim_max) - size : 0;
    budget_ = std::min(budget_, room);
  }
#endif
  share_ = options_.memoryShare > 0 ? std::min(options_.memoryShare, budget_)
                                    : budget_ / std::max<std::size_t>(count, 1);
  workers_.resize(count);
  for (Worker& w : workers_) {
    if (start(&w, share_)) continue;
    refused(startFailure_);
    break;
  }

  while (finishedCount_ < n) {
    // Hand out the next images, starting workers in place of those gone,
    // as many as the system grants.
    for (Worker& w : workers_) {
      while (!pending_.empty() && !(w.pid >= 0 && w.job >= 0)) {
        if (w.pid < 0) {
          if (alive() >= allowed_) break;
          if (!start(&w, share_)) {
            refused(startFailure_);
            break;
          }
        }
        const std::size_t job = pending_.front();
        pending_.pop_front();
        give(&w, job, false, share_);
      }
    }
    bool busy = false;
    for (Worker& w : workers_) {
      if (w.pid >= 0 && w.job < 0 && pending_.empty()) stop(&w);  // idle for good
      busy = busy || (w.pid >= 0 && w.job >= 0);
    }
    if (!busy && !pending_.empty()) {
      // Not one worker can be had: the rest is decoded here.
      HUELOOM_CHECK(allowed_==0);
      while (!pending_.empty()) {
        const std::size_t job = pending_.front();
        pending_.pop_front();
        finish(job, decodeHere(job));
      }
      continue;
    }
    if (!busy && !retries_.empty()) {
      // Every other worker has ended: the retry has the budget to itself.
      // It failed in a worker once, so it is not decoded in this process.
      const std::size_t job = retries_.front();
      retries_.pop_front();
      Worker& w = workers_.front();
      HUELOOM_CHECK(w.pid<0);
      if (!start(&w, budget_)) {
        refused(startFailure_);
        Outcome outcome;
        outcome.note = "cannot start a decoder process: " + startFailure_;
        finish(job, std::move(outcome));
        continue;
      }
      w.alone = true;
      give(&w, job, true, budget_);
      continue;
    }
    // Every image is finished, pending, held by a worker or to be retried.
    HUELOOM_CHECK(busy || finishedCount_==n);
    if (busy) wait();
  }
}

}  // namespace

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

void reportDecodeWarning(Reporter& reporter, const std::string& path,
                         const ImageDescriptor& image) {
  std::string text = decodeWarning(path, image);
  if (text.empty()) return;
  if (!image.lastWords.empty()) {
    text += "\n  the decoder's last words:";
    for (const std::string& line : lines(image.lastWords))
      text += "\n    " + visible(line);
  }
  reporter.warning(text);
}

void warnOfWindowsLineEnds(Reporter& reporter,
                           const std::vector<std::string>& paths) {
  const auto exists = [](const std::string& path) {
    struct stat info;
    return path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0;
  };
  for (const std::string& path : paths) {
    if (path.empty() || path.back() != '\r') continue;
    const std::string stem = path.substr(0, path.size() - 1);
    if (exists(path) || !exists(stem)) continue;
    reporter.warning("warning: the image list has Windows line ends: " +
                     quoted(path) + " names no file, " + quoted(stem) +
                     " does; save the list with LF line ends");
    return;
  }
}

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::size_t defaultMemoryBudget() {
  std::size_t memory = memTotal();
  const std::size_t limit = cgroupLimit();
  if (limit > 0 && limit < memory) memory = limit;
  return memory / 4 * 3;
}

std::vector<ImageDescriptor> describeImages(
    const std::vector<std::string>& paths, const DecodeOptions& options,
    Reporter& reporter, const DescriptorSink& sink) {
  std::vector<ImageDescriptor> images(paths.size());
  ProgressScope progress(reporter, options.progressLabel, paths.size());
  Pool pool(
      paths, JobKind::kDescriptor, 0, options, reporter,
      [&](std::size_t i, Outcome& outcome) {
        ImageDescriptor& image = images[i];
        image.decoded = outcome.ok;
        image.note = std::move(outcome.note);
        image.lastWords = std::move(outcome.lastWords);
        image.values.assign(kBins, 0);
        if (outcome.ok) {
          HUELOOM_CHECK(outcome.payload.size()==kBins * sizeof(int32_t));
          std::size_t at = 0;
          for (int& v : image.values) v = take<int32_t>(outcome.payload, &at);
        }
        if (sink) {
          sink(i, image);
        } else {
          reportDecodeWarning(reporter, paths[i], image);
        }
      },
      [&](std::size_t finished) { progress.update(finished); });
  pool.run();
  return images;
}

std::vector<Thumbnail> makeThumbnails(const std::vector<std::string>& paths,
                                      int maxSide, const DecodeOptions& options,
                                      Reporter& reporter) {
  HUELOOM_CHECK(maxSide>0);
  // Each distinct path once.
  std::vector<std::string> distinct;
  std::vector<std::size_t> slot(paths.size());
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto entry = seen.emplace(paths[i], distinct.size());
    if (entry.second) distinct.push_back(paths[i]);
    slot[i] = entry.first->second;
  }
  std::vector<Thumbnail> made(distinct.size());
  Pool pool(
      distinct, JobKind::kThumbnail, static_cast<uint32_t>(maxSide), options, reporter,
      [&](std::size_t i, Outcome& outcome) {
        Thumbnail& thumbnail = made[i];
        if (!outcome.ok) {
          thumbnail.reason = std::move(outcome.note);
          return;
        }
        std::size_t at = 0;
        thumbnail.made = true;
        thumbnail.width = static_cast<int>(take<uint32_t>(outcome.payload, &at));
        thumbnail.height = static_cast<int>(take<uint32_t>(outcome.payload, &at));
        HUELOOM_CHECK(at<=outcome.payload.size());
        thumbnail.jpeg = outcome.payload.substr(at);
      },
      nullptr);
  pool.run();
  std::vector<Thumbnail> thumbnails(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) thumbnails[i] = made[slot[i]];
  return thumbnails;
}

std::clock_t processorClock() {
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const long long micros =
      (static_cast<long long>(children.ru_utime.tv_sec) + children.ru_stime.tv_sec) * 1000000LL +
      children.ru_utime.tv_usec + children.ru_stime.tv_usec;
  return std::clock() +
         static_cast<std::clock_t>(micros * CLOCKS_PER_SEC / 1000000LL);
}

}  // namespace Hueloom
