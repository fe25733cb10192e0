// The wire between the program and a decoding worker (worker.h):
// the bytes of a request, of a reply and of their payloads.
//
// Both ends are one binary (the worker is a fork of the program), so
// numbers go in this machine's byte order and no version is written.
// Each message is a frame, a 32-bit length and that many bytes, over a
// Unix stream socket:
//
//   request: kind (1 byte), maxSide (4 bytes); the image file's
//            descriptor goes with it (SCM_RIGHTS): the program opens
//            every file, so that a path means what it means there, and a
//            worker needs no descriptor of its own to find one
//   reply:   ok, outOfMemory, retire (1 byte each), the note's length
//            (4 bytes), the note, the payload (the rest)
//   payload of a descriptor: the background left out, its colour (4
//                            bytes, -1 for none) and share (2 bytes,
//                            Background's), then its non-zero bins,
//                            ascending, each as its index (2 bytes) and
//                            value (4 bytes); a reply waiting for the
//                            images before it in list order then holds
//                            a few dozen bytes, not 2 KiB; for a file
//                            with no visible pixel one byte, 0, which no
//                            descriptor's length (a multiple of 6) can be
//   payload of a thumbnail:  its width and height (4 bytes each), the
//                            bytes of its JPEG file
//
// The worker holds one request at a time and answers it before it reads
// the next, so when it dies the program knows which image it was
// decoding.
#ifndef HUELOOM_DECODE_PROTOCOL_H_
#define HUELOOM_DECODE_PROTOCOL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "decode/background.h"

namespace Hueloom {
namespace wire {

enum class JobKind : uint8_t { kDescriptor = 1, kThumbnail = 2 };

struct Request {
  JobKind kind = JobKind::kDescriptor;
  uint32_t maxSide = 0;  // of a thumbnail
};

struct Reply {
  bool ok = false;           // the file gave a descriptor, or a thumbnail
  bool outOfMemory = false;  // the decode failed for want of memory
  bool retire = false;       // the worker has grown; replace it
  std::string note;          // as ImageDescriptor::note (descriptor_pool.h)
  std::string payload;       // when ok
};

// A frame longer than this is none of ours: the reader gives up on it.
constexpr uint32_t kLongestFrame = 256u << 20;

// Writes one frame of body to the socket fd; false when the peer is gone.
// A closed peer raises no SIGPIPE. A descriptor other than -1 in passed
// goes with the frame's first byte, and the reader gets a copy of it.
bool sendFrame(int fd, const std::string& body, int passed = -1);

// Reads one frame from fd into *body; false at the end of the stream, on
// an error, or for a frame longer than kLongestFrame. With received,
// *received is the descriptor that came with the frame (close-on-exec),
// -1 when none came, or -2 when one came and this process had no room for
// it (its descriptor limit).
bool receiveFrame(int fd, std::string* body, int* received = nullptr);

std::string encodeRequest(const Request& request);
// False for a body that is not a request.
bool decodeRequest(const std::string& body, Request* request);

std::string encodeReply(const Reply& reply);
// False for a body whose note runs past its end.
bool decodeReply(const std::string& body, Reply* reply);

// REQUIRES: values.size() == kBins.
std::string descriptorPayload(const std::vector<int>& values, const Background& background);
// The payload of a file that gave pixels, none of them visible, and the
// test for it.
std::string noVisiblePixelPayload();
bool isNoVisiblePixel(const std::string& payload);
// The non-zero bins of a descriptor's payload, their values and the
// background left out. REQUIRES: payload is a descriptor's payload.
void descriptorFromPayload(const std::string& payload, std::vector<std::uint16_t>* bins,
                           std::vector<int>* values, Background* background);

std::string thumbnailPayload(uint32_t width, uint32_t height,
                             const std::vector<unsigned char>& jpeg);
// The width, height and JPEG bytes of a thumbnail's payload.
// REQUIRES: payload.size() >= 8.
void thumbnailFromPayload(const std::string& payload, uint32_t* width, uint32_t* height,
                          std::string* jpeg);

}  // namespace wire
}  // namespace Hueloom

#endif  // HUELOOM_DECODE_PROTOCOL_H_
