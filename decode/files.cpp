/*
 * Yields a checked descriptor for a regular file, and answers questions about an image from its
 * leading bytes without decoding it. openRegular puts statRegular's test before the open; what it
 * returns can then be given to the functions that take a descriptor. Those read by pread at
 * offsets they track themselves, so no file position is shared between calls. signatureOf chooses
 * between PNG and JPEG for declaredSize and storedPixelsAreSeen, which step through the headers by
 * the lengths stored there.
 */
#include "decode/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode/head_bytes.h"

namespace Hueloom {

bool statRegular(const std::string& path, struct stat* info, std::string* error) {
  const char* why = nullptr;
  if (path.find('\0') != std::string::npos) {
    why = "the path holds a NUL byte";
  } else if (stat(path.c_str(), info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(info->st_mode)) {
    why = "not a regular file";
  } else {
    return true;
  }
  if (error != nullptr) *error = why;
  return false;
}

int openRegular(const std::string& path, std::string* error, struct stat* info,
                bool* lackedDescriptor) {
  if (lackedDescriptor != nullptr) *lackedDescriptor = false;
  struct stat status;
  if (!statRegular(path, &status, error)) return -1;
  // O_NONBLOCK matters if a FIFO takes the path's place after the stat: a plain read-only open
  // would wait there for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // errno is copied first because building the message may allocate and change it.
    const int cause = errno;
    if (error != nullptr) *error = std::strerror(cause);
    if (lackedDescriptor != nullptr) *lackedDescriptor = cause == EMFILE || cause == ENFILE;
    return -1;
  }
  // A failed fstat gives the same message as a wrong type, and lackedDescriptor stays false. From
  // here on the descriptor must be closed before any failing return.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    if (error != nullptr) *error = "not a regular file";
    return -1;
  }
  if (info != nullptr) *info = status;
  // The caller now owns the descriptor and must close it.
  return fd;
}

bool readAt(int fd, uint64_t offset, void* into, std::size_t size, std::size_t* got,
            std::string* error) {
  *got = 0;
  unsigned char* to = static_cast<unsigned char*>(into);
  while (*got < size) {
    const ssize_t n = pread(fd, to + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return false;
    }
    // End of file is a success with *got below size, so a caller that needs every byte must
    // compare the two, as heif_pixels.cpp's sourceRead does.
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

bool readWhole(int fd, uint64_t maxBytes, std::string* bytes, std::string* error) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size > maxBytes) {
    *error = "the file is larger than " + std::to_string(maxBytes >> 20) + " MiB";
    return false;
  }
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (!readAt(fd, 0, &(*bytes)[0], bytes->size(), &got, error)) return false;
  // The file may have shrunk since fstat; this drops the zero bytes that resize put past what was
  // read.
  bytes->resize(got);
  return true;
}

Signature signatureOf(const unsigned char* head, std::size_t size) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static const unsigned char kJpeg[3] = {0xff, 0xd8, 0xff};
  // The length is tested before memcmp, so a size of 0, which declaredSize passes after a failed
  // read, gives kNone without looking at head.
  if (size >= sizeof kPng && std::memcmp(head, kPng, sizeof kPng) == 0) return Signature::kPng;
  if (size >= sizeof kJpeg && std::memcmp(head, kJpeg, sizeof kJpeg) == 0) return Signature::kJpeg;
  return Signature::kNone;
}

bool declaredSize(int fd, uint32_t* width, uint32_t* height, bool* jpeg) {
  // 8 bytes of signature, 4 of chunk length, 4 of chunk name, then 4 each of width and height.
  unsigned char head[24];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  const Signature signature = signatureOf(head, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (signature == Signature::kPng) {
    if (n != 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    *width = bigEndian32(head + 16);
    *height = bigEndian32(head + 20);
    *jpeg = false;
    return *width > 0 && *height > 0;
  }
  if (signature != Signature::kJpeg) return false;
  // Walk the markers up to the frame header; a few reads of a few bytes.
  off_t at = 2;
  for (int step = 0; step < 512; ++step) {
    unsigned char m[9];
    if (pread(fd, m, 4, at) != 4 || m[0] != 0xff) return false;
    const unsigned marker = m[1];
    // Moving one byte lets the second 0xff start the next marker: FF FF C0 is read as FF FF, then
    // as FF C0.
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
    // C4, C8 and CC lie inside the range of frame headers but are not frames; C4, for one, defines
    // Huffman tables.
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      // The frame header is read again from its marker: 2 bytes of marker, 2 of length, 1 of
      // sample precision, then height before width.
      if (pread(fd, m, sizeof m, at) != static_cast<ssize_t>(sizeof m)) return false;
      *height = static_cast<uint32_t>(m[5]) << 8 | m[6];
      *width = static_cast<uint32_t>(m[7]) << 8 | m[8];
      *jpeg = true;
      return *width > 0 && *height > 0;
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 puts
    // the next marker at 20.
    at += 2 + static_cast<off_t>(length);
  }
  return false;
}

bool storedPixelsAreSeen(int fd) {
  unsigned char head[33];
  if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  const Signature signature = signatureOf(head, sizeof head);
  auto number = [](const unsigned char* p) {
    return static_cast<uint64_t>(p[0]) << 24 | static_cast<uint64_t>(p[1]) << 16 |
           static_cast<uint64_t>(p[2]) << 8 | p[3];
  };
  if (signature == Signature::kPng) {
    // IHDR comes first: its length, its name, then width, height, depth
    // and the colour type at byte 25.
    if (number(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    if (head[25] & 4 /* the colour type's alpha bit */) return false;
    off_t at = 8 + 25;  // past the signature and IHDR
    for (int chunk = 0; chunk < 100000; ++chunk) {
      unsigned char header[8];
      if (pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) return false;
      const uint64_t length = number(header);
      if (length > 0x7fffffff) return false;
      // PNG requires tRNS and iCCP to come before the image data, so reaching IDAT settles the
      // answer.
      if (std::memcmp(header + 4, "IDAT", 4) == 0) return true;
      if (std::memcmp(header + 4, "tRNS", 4) == 0 || std::memcmp(header + 4, "iCCP", 4) == 0)
        return false;
      // The 12 bytes are the length, the name and the CRC, none of which the length counts: a
      // chunk with 4 bytes of data takes 16.
      at += static_cast<off_t>(12 + length);
    }
    return false;
  }
  if (signature != Signature::kJpeg) return false;
  off_t at = 2;
  for (int segment = 0; segment < 100000; ++segment) {
    unsigned char m[18];
    if (pread(fd, m, 2, at) != 2 || m[0] != 0xff) return false;
    const unsigned marker = m[1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xda) return true;  // the first scan: the header is over
    if (marker == 0xd9) return false;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // no length
      at += 2;
      continue;
    }
    // A short segment at the end of the file may give fewer than 16 bytes; two are enough for the
    // length, while the profile test below needs 14, the length and the 12-byte identifier.
    const ssize_t got = pread(fd, m + 2, 16, at + 2);
    if (got < 2) return false;
    const unsigned length = static_cast<unsigned>(m[2]) << 8 | m[3];
    if (length < 2) return false;
    if (marker == 0xe2 && got >= 14 && std::memcmp(m + 4, "ICC_PROFILE\0", 12) == 0) return false;
    at += 2 + static_cast<off_t>(length);
  }
  return false;
}

}  // namespace Hueloom
