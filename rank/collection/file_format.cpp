#include "rank/collection/file_format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "decode/files.h"
#include "decode/head_bytes.h"
#include "decode/library_formats.h"
#include "decode/library_pixels.h"

namespace Hueloom {

namespace {

std::uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

unsigned littleEndian16(const unsigned char* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// A BMP header the codec reads past: it refuses a DIB header of another
// size, and a pixel depth it has no reader for.
bool bmp(const unsigned char* head, std::size_t size) {
  if (!bytesAt(head, size, 0, "BM") || size < 18) return false;
  const std::uint32_t dib = littleEndian32(head + 14);
  std::size_t depthAt = 0;
  if (dib == 12) {
    depthAt = 24;
  } else if (dib >= 36 && dib < 0x80000000u) {
    depthAt = 28;
  } else {
    return false;
  }
  if (size < depthAt + 2) return false;
  const unsigned depth = littleEndian16(head + depthAt);
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Netpbm's headers: 'P', the kind, white space.
bool netpbm(const unsigned char* head, std::size_t size) {
  if (size < 3 || head[0] != 'P' || !isWhite(head[2])) return false;
  const unsigned char kind = head[1];
  return (kind >= '1' && kind <= '7') || kind == 'F' || kind == 'f';
}

// A video: an ISO media file whose brands name no still image (those are
// sniffHead's).
bool isoMediaVideo(const unsigned char* head, std::size_t size) {
  if (!bytesAt(head, size, 4, "ftyp") || size < 12) return false;
  for (const char* brand : {"isom", "iso2", "mp41", "mp42", "M4V ", "qt  "})
    if (std::memcmp(head + 8, brand, 4) == 0) return true;
  return false;
}

// Whether this build's libheif has the decoder a HEIF file of this name
// needs (a "HEIF" may hold either codec's images).
bool heifDecoder(const char* name) {
  static const bool hevc = heifDecodesHevc(), av1 = heifDecodesAv1();
  if (std::strcmp(name, "HEIC") == 0) return hevc;
  if (std::strcmp(name, "AVIF") == 0) return av1;
  return hevc || av1;
}

// UTF-8 without control bytes but tab, line feed, form feed and carriage
// return. A sequence cut by the end of the bytes looked at is text when
// the file goes on past them.
bool text(const unsigned char* head, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = head[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07u;
    } else {
      return false;
    }
    if (i + length > size) return size == kHeadBytes;
    for (std::size_t k = 1; k < length; ++k) {
      if ((head[i + k] & 0xC0) != 0x80) return false;
      point = point << 6 | (head[i + k] & 0x3Fu);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

FileFormat image(const char* name) { return FileFormat{FileFormat::Kind::kImage, name}; }
FileFormat other(const char* name) { return FileFormat{FileFormat::Kind::kOther, name}; }

}  // namespace

static_assert(kSniffBytes <= kHeadBytes, "sniffHead looks at no more than the walk reads");

FileFormat formatOf(const unsigned char* head, std::size_t size) {
  if (size > kHeadBytes) size = kHeadBytes;
  if (size == 0) return FileFormat{FileFormat::Kind::kEmpty, nullptr};
  const unsigned char* h = head;
  // The two the decoder tests before all others, by the decoder's own rule.
  switch (signatureOf(h, size)) {
    case Signature::kPng:
      return image("PNG");
    case Signature::kJpeg:
      return image("JPEG");
    case Signature::kNone:
      break;
  }
  // The formats hueloom-rank's own decoders read, by their rule; a TIFF
  // that a camera wrote is one where these bytes show it.
  const Sniffed sniffed = sniffHead(h, size);
  if (sniffed.format == LibraryFormat::kHeif && !heifDecoder(sniffed.name))
    return other(sniffed.name);
  if (sniffed.format != LibraryFormat::kNone) return image(sniffed.name);
  if (bytesAt(h, size, 0, "II\x2a\x00", 4) || bytesAt(h, size, 0, "MM\x00\x2a", 4) ||
      bytesAt(h, size, 0, "II\x2b\x00", 4) || bytesAt(h, size, 0, "MM\x00\x2b", 4))
    return image("TIFF");
  if (bytesAt(h, size, 0, "RIFF") && bytesAt(h, size, 8, "WEBP") &&
      (bytesAt(h, size, 12, "VP8 ") || bytesAt(h, size, 12, "VP8L") ||
       bytesAt(h, size, 12, "VP8X")))
    return image("WebP");
  if (bmp(h, size)) return image("BMP");
  if (netpbm(h, size)) return image("Netpbm");
  if (bytesAt(h, size, 0, "\x59\xA6\x6A\x95")) return image("Sun raster");
  if (bytesAt(h, size, 0, "\x00\x00\x00\x0cjP  \r\n\x87\n", 12) ||
      bytesAt(h, size, 0, "\xFF\x4F\xFF\x51"))
    return image("JPEG 2000");
  if (bytesAt(h, size, 0, "\x76\x2f\x31\x01")) return image("OpenEXR");
  if (bytesAt(h, size, 0, "#?RGBE") || bytesAt(h, size, 0, "#?RADIANCE")) return image("Radiance");
  if (bytesAt(h, size, 128, "DICM")) return image("DICOM");

  if (bytesAt(h, size, 0, "%PDF-")) return other("PDF");
  if (bytesAt(h, size, 0, "%!PS")) return other("PostScript");
  if (isoMediaVideo(h, size)) return other("MP4");
  if (bytesAt(h, size, 0, "8BPS")) return other("Photoshop");
  if (bytesAt(h, size, 0, "gimp xcf")) return other("GIMP");
  if (bytesAt(h, size, 0, "PK\x03\x04")) return other("ZIP");
  if (bytesAt(h, size, 0, "\x1f\x8b")) return other("gzip");
  if (text(h, size)) return FileFormat{FileFormat::Kind::kText, nullptr};
  return FileFormat{};
}

bool formatOfFile(int fd, FileFormat* format, int* error) {
  unsigned char head[kHeadBytes];
  ssize_t got;
  // One read: of a regular file, a short one ends at its end, and most
  // small files are shorter than the bytes looked at.
  do {
    got = pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *error = errno;
    return false;
  }
  *format = formatOf(head, static_cast<std::size_t>(got));
  return true;
}

std::string formatsListing() {
  const std::string opencv = libraryOf(Signature::kNone);
  std::string heif;
  if (heifDecodesHevc()) heif = "HEIC, ";
  if (heifDecodesHevc() || heifDecodesAv1()) heif += "HEIF";
  if (heifDecodesAv1()) heif += ", AVIF";
  const struct {
    std::string name;
    std::string library;
    const char* what;
  } lines[] = {
      {"PNG", libraryOf(Signature::kPng), "row by row"},
      {"JPEG", libraryOf(Signature::kJpeg), "row by row"},
      {"SVG, SVGZ", libraryOf(LibraryFormat::kSvg), "drawn 512 pixels on its longer side"},
      {"GIF", libraryOf(LibraryFormat::kGif), "its first frame"},
      {heif, libraryOf(LibraryFormat::kHeif), "the primary image"},
      {"JPEG XL", libraryOf(LibraryFormat::kJxl), "its first frame"},
      {"camera RAW", libraryOf(LibraryFormat::kRaw),
       "developed: CR2, CR3, CRW, NEF, NRW, ARW, SR2, SRF, DNG, ORF, RW2, RWL, RAF, PEF, SRW, "
       "3FR, DCR, KDC, MOS, MEF, IIQ, ERF, X3F, MRW"},
      {"TIFF", opencv, ""},
      {"WebP", opencv, ""},
      {"BMP", opencv, ""},
      {"PBM, PGM, PPM, PAM, PFM", opencv, ""},
      {"Sun raster", opencv, ""},
      {"JPEG 2000", opencv, ""},
      {"OpenEXR", opencv, ""},
      {"Radiance HDR", opencv, ""},
      {"DICOM", opencv, ""},
  };
  // Two columns, the second wrapped at 80 under itself.
  constexpr std::size_t kColumn = 28, kWidth = 80;
  std::string text = "hueloom-rank reads these formats, each known by its first bytes:\n";
  for (const auto& line : lines) {
    if (line.name.empty()) continue;
    std::string out = "  " + line.name;
    out.resize(std::max(out.size() + 2, kColumn), ' ');
    std::size_t width = out.size();
    const std::string what = line.library + (line.what[0] == '\0' ? "" : ", ") + line.what;
    for (std::size_t at = 0; at < what.size();) {
      std::size_t end = what.find(' ', at);
      if (end == std::string::npos) end = what.size();
      const std::string word = what.substr(at, end - at);
      if (width > kColumn && width + 1 + word.size() > kWidth) {
        out += "\n" + std::string(kColumn, ' ');
        width = kColumn;
      } else if (width > kColumn) {
        out += ' ';
        ++width;
      }
      out += word;
      width += word.size();
      at = end + 1;
    }
    text += out + "\n";
  }
  return text;
}

std::string unreadFormatCause(const FileFormat& format) {
  switch (format.kind) {
    case FileFormat::Kind::kImage:
      return std::string();
    case FileFormat::Kind::kText:
      return "it is text, not an image";
    case FileFormat::Kind::kEmpty:
      return "the file is empty";
    case FileFormat::Kind::kUnknown:
      return "it is no image format the decoder knows";
    case FileFormat::Kind::kOther:
      break;
  }
  const struct {
    const char* name;
    const char* what;
  } whats[] = {
      {"PDF", "a PDF document"},          {"PostScript", "a PostScript document"},
      {"HEIC", "a HEIC image"},           {"HEIF", "a HEIF image"},
      {"AVIF", "an AVIF image"},          {"MP4", "an MP4 or QuickTime video"},
      {"Photoshop", "a Photoshop image"}, {"GIMP", "a GIMP image"},
      {"ZIP", "a ZIP archive"},           {"gzip", "a gzip file"},
  };
  for (const auto& w : whats)
    if (std::strcmp(w.name, format.name) == 0)
      return std::string("it is ") + w.what + ", a format the decoder does not read";
  return std::string("it is ") + format.name + ", a format the decoder does not read";
}

}  // namespace Hueloom
