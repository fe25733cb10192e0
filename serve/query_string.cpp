/*
 * Cuts a request target into its path and parameters, and encodes text for use in a query. The
 * query is cut at '&' and then at '=' while still encoded, and only then does decode() turn each
 * piece into bytes, so an encoded separator stays part of its name or value. A parse that fails
 * leaves in the Target what was read before the failure.
 */
#include "serve/query_string.h"

namespace Hueloom {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value decoded into *out; false with *error as parseTarget.
bool decode(const std::string& text, std::string* out, std::string* error) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: for "%4", i + 2 equals the size, 2, and the item is
      // refused.
      if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
        *error = "a '%' not followed by two hex digits";
        return false;
      }
      // %41 gives 4 * 16 + 1 = 65, an 'A'. The result is not looked at again, so %2B gives a plus
      // sign and not a space.
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    if (c == '\0') {
      *error = "a NUL byte";
      return false;
    }
    out->push_back(c);
  }
  return true;
}

}  // namespace

// The pointer is into parameters, so it is good only until they change or the Target ends.
const std::string* Target::first(const std::string& name) const {
  for (const auto& p : parameters)
    if (p.first == name) return &p.second;
  return nullptr;
}

std::vector<std::string> Target::all(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& p : parameters)
    if (p.first == name) values.push_back(p.second);
  return values;
}

bool parseTarget(const std::string& target, Target* parsed, std::string* error) {
  const std::size_t mark = target.find('?');
  parsed->path = target.substr(0, mark);
  parsed->parameters.clear();
  if (parsed->path.find('\0') != std::string::npos) {
    *error = "the path holds a NUL byte";
    return false;
  }
  if (mark == std::string::npos) return true;
  const std::string query = target.substr(mark + 1);
  // The last item ends at query.size(), which sets begin one past it and ends the loop. "a=1&&b"
  // gives a, an empty item that is skipped, and b with an empty value.
  for (std::size_t begin = 0; begin <= query.size();) {
    std::size_t end = query.find('&', begin);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(begin, end - begin);
    begin = end + 1;
    if (item.empty()) continue;
    // Empty items were skipped above and do not count towards the limit.
    if (parsed->parameters.size() == kMaxParameters) {
      *error = "more than " + std::to_string(kMaxParameters) + " parameters";
      return false;
    }
    // Only the first '=' separates: "a=b=c" is a with the value "b=c".
    const std::size_t equals = item.find('=');
    std::string name, value, why;
    if (!decode(item.substr(0, equals), &name, &why) ||
        (equals != std::string::npos && !decode(item.substr(equals + 1), &value, &why))) {
      *error = "parameter " + (name.empty() ? std::string("?") : name) + ": " + why;
      return false;
    }
    parsed->parameters.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

std::string queryEncoded(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte from 0x80 up gives a digit index of 8 to 15 and not a negative one:
  // 0xE9 becomes %E9.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace Hueloom
