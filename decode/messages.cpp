#include "decode/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <jpeglib.h>
// jpeglib.h first: its configuration decides which codes jerror.h has.
#include <jerror.h>

#include "common/check.h"
#include "common/text.h"

namespace Hueloom {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The text with what would not show escaped as quoted() escapes it.
std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const std::string escape = visibleEscape(text, i, &length);
    out += escape.empty() ? text.substr(i, length) : escape;
    i += length;
  }
  return out;
}

// The message of one of OpenCV's log lines, or "" for a line of no
// interest.
std::string openCvLogMessage(const std::string& line) {
  if (startsWith(line, "[ INFO") || startsWith(line, "[DEBUG") || startsWith(line, "[VERBOSE"))
    return std::string();
  std::string::size_type at = line.find("] ");
  if (at == std::string::npos) return line;
  const std::string rest = line.substr(at + 2);
  at = rest.find(") ");
  if (at == std::string::npos) return rest;
  at = rest.find(' ', at + 2);  // past the function's name
  return at == std::string::npos ? rest : rest.substr(at + 1);
}

// libjpeg's warnings, each a complaint or not. JTRC_JFIF_BADTHUMBNAILSIZE
// is a trace message, written only when tracing is on, whose text reads as
// a warning.
struct JpegWarning {
  int code;
  bool complaint;
};
constexpr JpegWarning kJpegWarnings[] = {
    {JWRN_ADOBE_XFORM, true},
    {JWRN_ARITH_BAD_CODE, true},
    {JWRN_BOGUS_PROGRESSION, true},
    {JWRN_EXTRANEOUS_DATA, true},
    {JWRN_HIT_MARKER, true},
    {JWRN_HUFF_BAD_CODE, true},
    {JWRN_JPEG_EOF, true},
    {JWRN_MUST_RESYNC, true},
    {JWRN_NOT_SEQUENTIAL, true},
    {JWRN_JFIF_MAJOR, false},
    {JWRN_BOGUS_ICC, false},
    {JWRN_TOO_MUCH_DATA, false},
    {JTRC_JFIF_BADTHUMBNAILSIZE, false},
};

// How the lines of libjpeg's warnings that are no complaints begin: the
// text of each one's message, as the library's table holds it, up to its
// first number.
const std::vector<std::string>& jpegNonComplaints() {
  static const std::vector<std::string> beginnings = [] {
    jpeg_error_mgr errors;
    jpeg_std_error(&errors);
    std::vector<std::string> out;
    for (const JpegWarning& warning : kJpegWarnings) {
      if (warning.complaint || warning.code > errors.last_jpeg_message) continue;
      const std::string format = errors.jpeg_message_table[warning.code];
      const std::string beginning = format.substr(0, format.find('%'));
      if (!beginning.empty()) out.push_back(beginning);
    }
    return out;
  }();
  return beginnings;
}

// Whether a line a codec wrote is a note about metadata, or otherwise no
// complaint.
bool noComplaint(const std::string& line) {
  const char kPng[] = "libpng warning: ";
  if (startsWith(line, kPng)) return !isPngComplaint(line.substr(sizeof kPng - 1));
  for (const std::string& beginning : jpegNonComplaints())
    if (startsWith(line, beginning.c_str())) return true;
  return false;
}

}  // namespace

bool isPngComplaint(const std::string& message) {
  auto letter = [&message](std::size_t k) {
    return std::isalpha(static_cast<unsigned char>(message[k])) != 0;
  };
  const bool aboutAncillaryChunk =
      message.size() > 6 && std::islower(static_cast<unsigned char>(message[0])) && letter(1) &&
      letter(2) && letter(3) && message[4] == ':' && message[5] == ' ';
  // "Interlace handling should be turned on when using png_read_image":
  // libpng turns it on itself, and the image is read whole.
  return !aboutAncillaryChunk && !startsWith(message, "Interlace handling");
}

bool isJpegComplaint(int messageCode) {
  for (const JpegWarning& warning : kJpegWarnings)
    if (warning.code == messageCode) return warning.complaint;
  return false;
}

std::vector<std::string> pixelComplaints(const std::string& output) {
  std::vector<std::string> complaints;
  for (std::string line : lines(output)) {
    if (startsWith(line, "imread_(") || startsWith(line, "> ") || startsWith(line, "OpenCV("))
      continue;
    if (line[0] == '[') line = openCvLogMessage(line);
    if (line.empty() || noComplaint(line)) continue;
    if (std::find(complaints.begin(), complaints.end(), line) == complaints.end())
      complaints.push_back(line);
  }
  return complaints;
}

std::string complaintNote(const std::string& first, uint64_t count, bool decoded) {
  HUELOOM_CHECK(count > 0);
  std::string note = "the decoder reported " + quoted(first);
  const uint64_t more = count - 1;
  if (more > 0)
    note += " and " + std::to_string(more) + (more == 1 ? " more complaint" : " more complaints");
  if (decoded) note += "; indexed from the pixels it gave";
  return note;
}

std::string libraryNote(const std::string& message, bool decoded) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return complaintNote(text, 1, decoded);
}

bool mentionsMemory(const std::string& text) {
  static const char* const kPhrases[] = {"out of memory",      "insufficient memory",
                                         "not enough memory",  "cannot allocate memory",
                                         "failed to allocate", "memory allocation failed",
                                         "bad_alloc",          "allocation-size-too-big"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* phrase : kPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

std::string shownLastWords(const std::string& lastWords) {
  std::string text = "\n  the decoder's last words:";
  for (const std::string& line : lines(lastWords)) text += "\n    " + visible(line);
  return text;
}

}  // namespace Hueloom
