// The parts of a request target: its path, left as sent (a route matches
// it byte for byte, so an encoded slash or dot is no slash or dot), and
// its query's parameters, decoded.
#ifndef HUELOOM_SERVE_QUERY_STRING_H_
#define HUELOOM_SERVE_QUERY_STRING_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Hueloom {

// The most parameters a query may hold.
constexpr std::size_t kMaxParameters = 64;

struct Target {
  std::string path;                                             // before the '?', as sent
  std::vector<std::pair<std::string, std::string>> parameters;  // in order

  // The value of the first parameter of that name, or null.
  const std::string* first(const std::string& name) const;
  // Every value of that name, in order.
  std::vector<std::string> all(const std::string& name) const;
};

// Splits target at its first '?' and reads the query after it: parameters
// separated by '&' (empty ones skipped), each NAME or NAME=VALUE, '+' a
// space and %XX a byte. Returns false with *error naming what is wrong
// when a '%' is not followed by two hex digits, a name or value holds a
// NUL byte (as sent or decoded), or there are more than kMaxParameters.
bool parseTarget(const std::string& target, Target* parsed, std::string* error);

// Text as a query's value: every byte but letters, digits and -._~ as %XX.
std::string queryEncoded(const std::string& text);

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_QUERY_STRING_H_
