// Base64 (RFC 4648: the standard alphabet, padded, no line breaks), by
// OpenSSL's libcrypto: how the contact sheet embeds its thumbnails, and
// how its Content-Security-Policy names the hash of its stylesheet.
#ifndef HUELOOM_RANK_OUTPUT_BASE64_H_
#define HUELOOM_RANK_OUTPUT_BASE64_H_

#include <cstddef>
#include <string>

namespace Hueloom {

// The size bytes at data in base64.
// REQUIRES: size < 1 GiB (libcrypto counts in int).
std::string base64(const void* data, std::size_t size);

// The SHA-256 digest of bytes, in base64: a CSP hash source's form
// ('sha256-' and this).
std::string sha256Base64(const std::string& bytes);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_BASE64_H_
