#include "utils.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

void split(const std::string& s, char c, std::vector<std::string>& v) {
  std::string::size_type start = 0;
  for (std::string::size_type pos = s.find(c); pos != std::string::npos;
       pos = s.find(c, start)) {
    v.emplace_back(s, start, pos - start);
    start = pos + 1;
  }
  v.emplace_back(s, start, std::string::npos);
}

int64_t hex2int(const std::string& hexStr) {
  // strtoll stops at the first non-digit, so a NUL byte inside the text
  // ends the number exactly as any other stray character would. A text
  // starting with "0x" reads the same in base 16 as with the base taken
  // from its prefix, so one call covers every length. Overflow saturates.
  return static_cast<int64_t>(std::strtoll(hexStr.c_str(), nullptr, 16));
}

int myhex2int(const std::string& hexStr) {
  // atoi is undefined past the int range; read wide and saturate instead.
  long long value = std::strtoll(hexStr.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float dist(const feature_t& F1, const feature_t& F2) {
  // Wide integers: the differences of arbitrary int coordinates and their
  // squares would overflow int; for bin centres the result is the same.
  long long dX = static_cast<long long>(F1.X) - F2.X;
  long long dY = static_cast<long long>(F1.Y) - F2.Y;
  long long dZ = static_cast<long long>(F1.Z) - F2.Z;
  long long s = dX * dX + dY * dY + dZ * dZ;
  return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

std::string hexColour(int rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb) & 0xffffffu);
  return buf;
}

std::string quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
  return out;
}

void invariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "invariant failed: %s, file %s, line %d\n", condition,
               file, line);
  std::fflush(stderr);
  std::abort();
}
