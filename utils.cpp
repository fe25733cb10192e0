#include "utils.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "emd.h"

void split(const std::string& s, char c, std::vector<std::string>& v) {
  std::string::size_type start = 0;
  for (std::string::size_type pos = s.find(c); pos != std::string::npos; pos = s.find(c, start)) {
    v.emplace_back(s, start, pos - start);
    start = pos + 1;
  }
  v.emplace_back(s, start, std::string::npos);
}

int64_t hex2int(const std::string& hexStr, std::size_t* end) {
  // strtoll stops at the first non-digit, so a NUL byte inside the text
  // ends the number exactly as any other stray character would. A text
  // starting with "0x" reads the same in base 16 as with the base taken
  // from its prefix, so one call covers every length. Overflow saturates.
  char* stop = nullptr;
  const long long value = std::strtoll(hexStr.c_str(), &stop, 16);
  if (end != nullptr) *end = static_cast<std::size_t>(stop - hexStr.c_str());
  return static_cast<int64_t>(value);
}

int myhex2int(const std::string& hexStr, std::size_t* end) {
  // atoi is undefined past the int range; read wide and saturate instead.
  char* stop = nullptr;
  const long long value = std::strtoll(hexStr.c_str(), &stop, 10);
  if (end != nullptr) *end = static_cast<std::size_t>(stop - hexStr.c_str());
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
