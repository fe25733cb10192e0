/*
 * Runs both ends of the socket between the server and the decoding process it forks. On the
 * server's side start forks the child, and the three requests go through ask, which holds a lock
 * from question to answer so that two threads cannot mix their bytes on the one stream. On the
 * child's side serveRequests loops: it reads a message, picks the work by the first byte and sends
 * back a status with a result or an error text. Numbers travel in the machine's own byte order, as
 * both ends are the same program. After a broken exchange the socket is closed for good and later
 * requests fail at once.
 */
#include "serve/decode_helper.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/check.h"
#include "common/reporter.h"
#include "rank/store/thumbnail_table.h"

namespace Hueloom {

namespace {

// These are the first byte of a message: the kind of a request on the way in, the status on the
// way back. With kFailed the payload is the error text.
constexpr std::uint8_t kDescribe = 'D', kThumbnail = 'T', kGather = 'G';
constexpr std::uint8_t kOk = 0, kFailed = 1;

// Says nothing: the helper's decodes for one request report by their
// answer alone.
class QuietReporter final : public Reporter {
 public:
  void report(Kind, const std::string&) override {}
};

// To a socket, without SIGPIPE when the other side is gone; or to a file.
bool writeAll(int fd, const void* data, std::size_t size, bool socket = true) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = socket ? send(fd, p, size, MSG_NOSIGNAL) : write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // One call may take only part of the bytes, hence the loop; a result of 0 counts as failure,
    // so the loop cannot spin without progress.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 is the end of the stream, so a message cut short fails just as a read error
    // does.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A message: one byte, then the payload's size (8 bytes) and the payload.
bool sendMessage(int fd, std::uint8_t head, const std::string& payload) {
  const std::uint64_t size = payload.size();
  return writeAll(fd, &head, 1) && writeAll(fd, &size, sizeof size) &&
         writeAll(fd, payload.data(), payload.size());
}

bool receiveMessage(int fd, std::uint8_t* head, std::string* payload) {
  std::uint64_t size = 0;
  if (!readAll(fd, head, 1) || !readAll(fd, &size, sizeof size)) return false;
  payload->resize(size);
  // For an empty payload this reads nothing and succeeds at once.
  return readAll(fd, &(*payload)[0], payload->size());
}

void putU32(std::string* out, std::uint32_t v) { out->append(reinterpret_cast<char*>(&v), 4); }

// REQUIRES *at <= in.size(), or the unsigned subtraction would wrap. On false neither *at nor *v
// is changed. The copy is by memcpy because paths of any length leave the offset unaligned.
bool getU32(const std::string& in, std::size_t* at, std::uint32_t* v) {
  if (in.size() - *at < 4) return false;
  std::memcpy(v, in.data() + *at, 4);
  *at += 4;
  return true;
}

// The helper's side of one upload: the bytes in a memfd, decoded by one
// worker, by kind.
std::uint8_t describeUpload(const std::string& bytes, DescriptorKind kind, std::string* answer) {
  // The forked workers inherit the descriptor, and opening it through /proc/self/fd gives them an
  // offset of their own at 0, though the write below leaves this one at the end.
  const int fd = memfd_create("hueloom-upload", MFD_CLOEXEC);
  if (fd < 0 || !writeAll(fd, bytes.data(), bytes.size(), false)) {
    *answer = std::string("cannot hold the upload: ") + std::strerror(errno);
    // The message is built before this close, which could change errno.
    if (fd >= 0) close(fd);
    return kFailed;
  }
  DecodeOptions options;
  options.workers = 1;
  options.kind = kind;
  QuietReporter quiet;
  const std::vector<ImageDescriptor> described =
      describeImages({"/proc/self/fd/" + std::to_string(fd)}, options, quiet,
                     [](std::size_t, const ImageDescriptor&) {});
  close(fd);
  const ImageDescriptor& d = described.at(0);
  // Tested before decoded, so that such an image gets this reason and not the general one below.
  if (d.noVisiblePixel) {
    *answer = "the image has no visible pixel";
    return kFailed;
  }
  if (!d.decoded) {
    *answer = "not an image the decoders read" + (d.note.empty() ? "" : " (" + d.note + ")");
    return kFailed;
  }
  answer->clear();
  for (int v : d.values) answer->push_back(static_cast<char>(v));
  return kOk;
}

std::uint8_t makeThumbnail(const std::string& path, ThumbnailTable* table, std::string* answer) {
  if (table != nullptr && table->find(path, kServedThumbnailSide, answer)) return kOk;
  // The file as it was before the decode: what a thumbnail kept is of.
  FileStatus before;
  // When this is false the decode is still tried, and a thumbnail it gives is sent but not kept.
  const bool regular = regularFileStatus(path, &before);
  DecodeOptions options;
  options.workers = 1;
  QuietReporter quiet;
  const std::vector<Thumbnail> made = makeThumbnails({path}, kServedThumbnailSide, options, quiet);
  if (!made.at(0).made) {
    *answer = made[0].reason.empty() ? "the image cannot be decoded" : made[0].reason;
    return kFailed;
  }
  *answer = made[0].jpeg;
  std::string ignored;
  // A store that cannot take it costs the next start its decode only.
  if (table != nullptr && regular)
    table->keep(path, kServedThumbnailSide, before, *answer, &ignored);
  return kOk;
}

// Leaves by _exit alone, so the child never returns into the server's code and never runs the exit
// handlers or flushes the stdio buffers it copied from the server.
[[noreturn]] void serveRequests(int fd, const HelperSettings& settings) {
  // Ctrl-C reaches the whole process group: the server decides when the
  // helper ends, by closing the socket; it ends with the server at the
  // latest.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Linux sends this signal when the thread that forked the helper ends, so start belongs on a
  // thread that lasts as long as the server.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::unique_ptr<ThumbnailTable> table;
  std::string error;
  // Without a table thumbnails are still served, decoded anew for each request.
  if (!settings.storePath.empty() && !ThumbnailTable::open(settings.storePath, &table, &error))
    table.reset();
  for (;;) {
    std::uint8_t kind = 0;
    std::string payload, answer;
    if (!receiveMessage(fd, &kind, &payload)) _exit(0);
    std::uint8_t status = kFailed;
    if (kind == kDescribe) {
      status = describeUpload(payload, settings.uploadKind, &answer);
    } else if (kind == kThumbnail) {
      status = makeThumbnail(payload, table.get(), &answer);
    } else if (kind == kGather && settings.gather) {
      Gathered gathered;
      // On false the status stays kFailed and answer carries the gather's own error text.
      if (settings.gather(&gathered, &answer)) {
        answer = encodeGathered(gathered);
        status = kOk;
      }
    } else {
      answer = "not a request of the helper";
    }
    if (!sendMessage(fd, status, answer)) _exit(0);
  }
}

}  // namespace

std::string encodeGathered(const Gathered& gathered) {
  HUELOOM_CHECK(gathered.paths.size() == gathered.collection.size());
  std::string out;
  putU32(&out, static_cast<std::uint32_t>(gathered.paths.size()));
  for (std::size_t id = 0; id < gathered.paths.size(); ++id) {
    const std::string& path = gathered.paths[id];
    putU32(&out, static_cast<std::uint32_t>(path.size()));
    out += path;
    const std::size_t count = gathered.collection.binCount(id);
    // The top bit says whether the image is searchable, the rest is the bin count: a searchable
    // image of 3 bins gives 0x80000003, followed by 6 bytes of items.
    putU32(&out, static_cast<std::uint32_t>(count) |
                     (gathered.collection.searchable(id) ? 0x80000000u : 0u));
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t item = gathered.collection.item(id, k);
      out.append(reinterpret_cast<const char*>(&item), 2);
    }
  }
  // Then the backgrounds: their count, and each one's id, colour, share.
  putU32(&out, static_cast<std::uint32_t>(gathered.backgrounds.size()));
  // The ids must already ascend strictly here, as decodeGathered refuses them otherwise.
  for (const auto& [id, background] : gathered.backgrounds) {
    HUELOOM_CHECK(id < gathered.paths.size() && background.found());
    putU32(&out, static_cast<std::uint32_t>(id));
    putU32(&out, static_cast<std::uint32_t>(background.rgb));
    putU32(&out, static_cast<std::uint32_t>(background.share));
  }
  return out;
}

// On false *gathered may be partly filled and is not to be used.
bool decodeGathered(const std::string& bytes, Gathered* gathered) {
  std::size_t at = 0;
  std::uint32_t images = 0;
  if (!getU32(bytes, &at, &images)) return false;
  gathered->paths.clear();
  gathered->collection = Collection();
  gathered->collection.reserve(images);
  std::vector<std::uint16_t> bins;
  std::vector<int> values;
  for (std::uint32_t id = 0; id < images; ++id) {
    std::uint32_t size = 0, head = 0;
    if (!getU32(bytes, &at, &size) || bytes.size() - at < size) return false;
    gathered->paths.push_back(bytes.substr(at, size));
    at += size;
    if (!getU32(bytes, &at, &head)) return false;
    const std::size_t count = head & 0x7fffffffu;
    if (count > 512 || bytes.size() - at < 2 * count) return false;
    bins.resize(count);
    values.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      std::uint16_t item = 0;
      std::memcpy(&item, bytes.data() + at + 2 * k, 2);
      bins[k] = static_cast<std::uint16_t>(Collection::binOf(item));
      values[k] = Collection::weightOf(item);
      // Bins must ascend strictly, so a repeated bin is refused: 4, 7, 7 fails at the third.
      if (values[k] < 1 || values[k] > 100 || (k > 0 && bins[k] <= bins[k - 1])) return false;
    }
    at += 2 * count;
    gathered->collection.add(bins.data(), values.data(), count, (head & 0x80000000u) != 0);
  }
  gathered->collection.shrinkToFit();
  gathered->backgrounds.clear();
  std::uint32_t backgrounds = 0;
  if (!getU32(bytes, &at, &backgrounds) || backgrounds > images) return false;
  for (std::uint32_t k = 0; k < backgrounds; ++k) {
    std::uint32_t id = 0, rgb = 0, share = 0;
    if (!getU32(bytes, &at, &id) || !getU32(bytes, &at, &rgb) || !getU32(bytes, &at, &share))
      return false;
    // Ids ascending, as backgroundAt looks them up.
    if (id >= images || (k > 0 && id <= gathered->backgrounds.back().first) || rgb > 0xffffff ||
        share < 1 || share > static_cast<std::uint32_t>(kMostLeftOut))
      return false;
    Background background;
    background.rgb = static_cast<int>(rgb);
    background.share = static_cast<int>(share);
    gathered->backgrounds.emplace_back(id, background);
  }
  // Bytes left over mean the two sides disagree on the layout, so they fail too.
  return at == bytes.size();
}

// The socket is closed first: the helper's read then ends and it exits. Waiting first would hang,
// as an idle helper waits for a request.
DecodeHelper::~DecodeHelper() {
  if (socket_ >= 0) close(socket_);
  if (pid_ > 0)
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool DecodeHelper::start(const HelperSettings& settings, const std::function<void()>& dropInChild,
                         std::string* error) {
  // pid_ is set only once the fork has succeeded, so a failed start may be tried again.
  HUELOOM_CHECK(pid_ < 0);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("cannot start the decoding helper: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot start the decoding helper: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    // If the child kept its copy of the server's end, its read would never see the server close
    // the socket.
    close(pair[0]);
    if (dropInChild) dropInChild();
    serveRequests(pair[1], settings);
  }
  // Likewise, with this end still open here, a read in ask would wait forever on a dead helper.
  close(pair[1]);
  socket_ = pair[0];
  pid_ = pid;
  return true;
}

bool DecodeHelper::ask(std::uint8_t kind, const std::string& payload, std::string* answer,
                       std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  std::uint8_t status = kFailed;
  if (socket_ < 0 || !sendMessage(socket_, kind, payload) ||
      !receiveMessage(socket_, &status, answer)) {
    *error = "the decoding helper has ended";
    // A broken exchange may leave half a message in the stream, which the next request would take
    // for its answer. pid_ stays set, for the destructor to wait on.
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    return false;
  }
  // Only this request failed; the stream is still in step, so the socket stays open.
  if (status != kOk) {
    *error = *answer;
    return false;
  }
  return true;
}

bool DecodeHelper::describeBytes(const std::string& bytes, std::vector<int>* descriptor,
                                 std::string* error) {
  std::string answer;
  if (!ask(kDescribe, bytes, &answer, error)) return false;
  descriptor->assign(answer.begin(), answer.end());
  // Undoes the narrowing in describeUpload: where char is signed, a value of 200 arrives as -56
  // and becomes 200 again.
  for (int& v : *descriptor) v = static_cast<unsigned char>(v);
  return true;
}

bool DecodeHelper::thumbnail(const std::string& path, std::string* jpeg, std::string* error) {
  // The answer is received straight into *jpeg, so when the helper reports a failure it holds the
  // error text.
  return ask(kThumbnail, path, jpeg, error);
}

bool DecodeHelper::gather(Gathered* gathered, std::string* error) {
  std::string answer;
  if (!ask(kGather, "", &answer, error)) return false;
  if (!decodeGathered(answer, gathered)) {
    *error = "the decoding helper's collection is malformed";
    return false;
  }
  return true;
}

}  // namespace Hueloom
