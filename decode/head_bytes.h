// Reading a file's first bytes, as the format sniffers do (files.h's
// signatureOf, library_formats.h, the walk's file_format.h): a literal at
// an offset, the blanks of a text format, big-endian numbers. Header-only:
// each sniffer reads a few hundred bytes, once a file.
#ifndef HUELOOM_DECODE_HEAD_BYTES_H_
#define HUELOOM_DECODE_HEAD_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Hueloom {

// Whether head[offset..), of the size bytes read, begins with the length
// bytes of literal.
inline bool bytesAt(const unsigned char* head, std::size_t size, std::size_t offset,
                    const char* literal, std::size_t length) {
  return size >= offset + length && std::memcmp(head + offset, literal, length) == 0;
}

// The same for a string literal, its NUL left out.
template <std::size_t N>
bool bytesAt(const unsigned char* head, std::size_t size, std::size_t offset,
             const char (&literal)[N]) {
  return bytesAt(head, size, offset, literal, N - 1);
}

// The blanks of XML and of C's isspace in the "C" locale.
inline bool isWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// REQUIRES: p has 4 bytes.
inline std::uint32_t bigEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_HEAD_BYTES_H_
