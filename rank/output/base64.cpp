/*
 * Encodes bytes, or their SHA-256 digest, as base64 text through OpenSSL.
 */
#include "rank/output/base64.h"

#include <openssl/evp.h>

#include "common/check.h"

namespace Hueloom {

std::string base64(const void* data, std::size_t size) {
  // EVP_EncodeBlock takes an int count; thumbnails are far below 1 GiB.
  HUELOOM_CHECK(size < (1u << 30));
  // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock writes: 32 bytes
  // need 44 + 1. The count it returns omits the NUL, so the resize drops it.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                static_cast<const unsigned char*>(data), static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256Base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HUELOOM_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1);
  return base64(digest, size);
}

}  // namespace Hueloom
