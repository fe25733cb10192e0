#include "common/text.h"

#include <cstdio>

#include "common/check.h"

namespace Hueloom {

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[i], with its code point in *code, or 0 when the bytes there form
// none (the ranges of the Unicode standard's table of well-formed byte
// sequences: no overlong form, no surrogate, nothing beyond U+10FFFF).
std::size_t utf8Sequence(const std::string& text, std::size_t i, char32_t* code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  std::size_t length;
  unsigned low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  char32_t value = lead & (0x7fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned b = byte(i + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return 0;
    value = (value << 6) | (b & 0x3f);
  }
  *code = value;
  return length;
}

// The code points above U+007F that quoted() escapes, as ascending
// inclusive ranges; utils.h says what they are.
constexpr char32_t kInvisible[][2] = {
    {0x0080, 0x00a0}, {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x061c, 0x061c},   {0x115f, 0x1160},
    {0x1680, 0x1680}, {0x17b4, 0x17b5},   {0x180e, 0x180e},   {0x2000, 0x200f},   {0x2028, 0x202f},
    {0x205f, 0x206f}, {0x3000, 0x3000},   {0x3164, 0x3164},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0},
    {0xfff9, 0xfffb}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe007f},
};

bool invisible(char32_t code) {
  for (const auto& range : kInvisible) {
    if (code < range[0]) return false;
    if (code <= range[1]) return true;
  }
  return false;
}

}  // namespace

std::string visibleEscape(const std::string& text, std::size_t i, std::size_t* length) {
  HUELOOM_CHECK(i < text.size());
  char buf[16];
  const unsigned char ch = static_cast<unsigned char>(text[i]);
  *length = 1;
  if (ch >= 0x80) {
    char32_t code = 0;
    const std::size_t n = utf8Sequence(text, i, &code);
    if (n == 0) {
      // One byte at a time: the next one may start a good sequence.
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      return buf;
    }
    *length = n;
    if (!invisible(code)) return "";
    std::snprintf(buf, sizeof buf, "\\u{%04x}", static_cast<unsigned>(code));
    return buf;
  }
  switch (ch) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    default:
      if (ch >= 0x20 && ch != 0x7f) return "";
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      return buf;
  }
}

std::string quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const std::string escape = visibleEscape(text, i, &length);
    if (!escape.empty()) {
      out += escape;
    } else if (text[i] == '"') {
      out += "\\\"";
    } else if (text[i] == '\\') {
      out += "\\\\";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string percentEncoded(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string sixDigits(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

std::string hexColour(int rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb) & 0xffffffu);
  return buf;
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace Hueloom
