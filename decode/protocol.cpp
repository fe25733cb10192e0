/*
 * Turns requests, replies and their payloads into byte strings and moves those strings over a
 * stream socket as length-prefixed frames, optionally with an open file descriptor alongside. The
 * encoders append fixed-width values in a set order and the decoders take them back in the same
 * order, so a change to one side has to be matched in the other. Bytes from the socket are refused
 * by returning false, while a malformed descriptor or thumbnail payload trips a HUELOOM_CHECK.
 * Nothing is kept between calls.
 */
#include "decode/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/check.h"
#include "common/colour_bins.h"

namespace Hueloom {
namespace wire {

namespace {

// A stream socket may accept only part of the bytes, so this loops from where the last send
// stopped. Empty input succeeds without touching the socket, which sendFrame relies on when
// sendmsg has already taken the whole frame.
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
    // Zero means the peer closed its end, so a frame cut off halfway fails just like a read error.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The width on the wire is sizeof(T), which is why callers cast to a fixed-width type first.
template <typename T>
void put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The value at *at, then *at past it; 0 for a value beyond the end, which
// the caller finds by *at exceeding in.size().
template <typename T>
T take(const std::string& in, std::size_t* at) {
  T value{};
  if (*at + sizeof value <= in.size()) std::memcpy(&value, in.data() + *at, sizeof value);
  *at += sizeof value;
  return value;
}

}  // namespace

bool sendFrame(int fd, const std::string& body, int passed) {
  std::string frame;
  put(&frame, static_cast<uint32_t>(body.size()));
  frame += body;
  // Without a descriptor there is no control message to build, and plain sends are enough.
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
  // sendmsg may stop partway through the frame. The remainder goes out as ordinary bytes, so the
  // descriptor is attached only once.
  return writeAll(fd, frame.substr(static_cast<std::size_t>(n)));
}

bool receiveFrame(int fd, std::string* body, int* received) {
  uint32_t size = 0;
  char* head = reinterpret_cast<char*>(&size);
  std::size_t got = 0;
  if (received != nullptr) {
    // The descriptor comes with the first byte of the frame.
    *received = -1;
    // Only the four length bytes are asked for, so recvmsg can't swallow any of the body. If it
    // returns fewer, say 1, readAll fetches the other 3.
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
  // Tested before the resize, so a nonsensical length never turns into a huge allocation.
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
  // One byte of kind and four of maxSide; with the exact length known, neither take can run past
  // the end.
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
  // The payload needs no length of its own because it runs to the end of the frame.
  return body + reply.note + reply.payload;
}

bool decodeReply(const std::string& body, Reply* reply) {
  std::size_t at = 0;
  reply->ok = take<uint8_t>(body, &at) != 0;
  reply->outOfMemory = take<uint8_t>(body, &at) != 0;
  reply->retire = take<uint8_t>(body, &at) != 0;
  const uint32_t noteSize = take<uint32_t>(body, &at);
  // The first test keeps the unsigned subtraction from wrapping. For a 12-byte body with noteSize
  // 3, at is 7, the note is bytes 7 to 9 and the payload the last 2.
  if (at > body.size() || noteSize > body.size() - at) return false;
  reply->note = body.substr(at, noteSize);
  reply->payload = body.substr(at + noteSize);
  return true;
}

std::string descriptorPayload(const std::vector<int>& values, const Background& background) {
  HUELOOM_CHECK(values.size() == kBins);
  std::string payload;
  put(&payload, static_cast<int32_t>(background.rgb));
  put(&payload, static_cast<uint16_t>(background.share));
  // Walking the bins upwards gives the ascending order that descriptorFromPayload checks.
  for (int b = 0; b < kBins; ++b) {
    if (values[b] == 0) continue;
    put(&payload, static_cast<uint16_t>(b));
    put(&payload, static_cast<int32_t>(values[b]));
  }
  return payload;
}

std::string noVisiblePixelPayload() { return std::string(1, '\0'); }

bool isNoVisiblePixel(const std::string& payload) {
  return payload.size() == 1 && payload[0] == '\0';
}

void descriptorFromPayload(const std::string& payload, std::vector<std::uint16_t>* bins,
                           std::vector<int>* values, Background* background) {
  constexpr std::size_t kPair = sizeof(uint16_t) + sizeof(int32_t);
  // The background takes 6 bytes, as much as one bin with its value, so a single remainder test
  // covers both: 3 bins make 24 bytes. The one-byte payload for no visible pixels fails here, so
  // isNoVisiblePixel has to be asked first.
  HUELOOM_CHECK(payload.size() % kPair == 0 && !payload.empty());
  bins->clear();
  values->clear();
  std::size_t at = 0;
  background->rgb = take<int32_t>(payload, &at);
  background->share = take<uint16_t>(payload, &at);
  HUELOOM_CHECK(background->rgb >= -1 && background->rgb <= 0xffffff && background->share <= 10000);
  while (at < payload.size()) {
    const uint16_t bin = take<uint16_t>(payload, &at);
    const int32_t value = take<int32_t>(payload, &at);
    HUELOOM_CHECK(bin < kBins && value != 0);
    // Strictly ascending, so a repeated bin is rejected too.
    HUELOOM_CHECK(bins->empty() || bins->back() < bin);
    bins->push_back(bin);
    values->push_back(value);
  }
}

std::string thumbnailPayload(uint32_t width, uint32_t height,
                             const std::vector<unsigned char>& jpeg) {
  std::string payload;
  put(&payload, width);
  put(&payload, height);
  payload.append(jpeg.begin(), jpeg.end());
  return payload;
}

void thumbnailFromPayload(const std::string& payload, uint32_t* width, uint32_t* height,
                          std::string* jpeg) {
  std::size_t at = 0;
  *width = take<uint32_t>(payload, &at);
  *height = take<uint32_t>(payload, &at);
  // at is 8 by now; a shorter payload must stop here, before substr is given a start beyond the
  // end.
  HUELOOM_CHECK(at <= payload.size());
  *jpeg = payload.substr(at);
}

}  // namespace wire
}  // namespace Hueloom
