#include "rank/collection/file_format.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "decode/files.h"

namespace Hueloom {

namespace {

// The bytes at head[at..) begin with the literal.
bool at(const unsigned char* head, std::size_t size, std::size_t offset, const char* literal,
        std::size_t length) {
  return size >= offset + length && std::memcmp(head + offset, literal, length) == 0;
}

template <std::size_t N>
bool at(const unsigned char* head, std::size_t size, std::size_t offset, const char (&literal)[N]) {
  return at(head, size, offset, literal, N - 1);
}

std::uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

unsigned littleEndian16(const unsigned char* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

bool isWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A BMP header the codec reads past: it refuses a DIB header of another
// size, and a pixel depth it has no reader for.
bool bmp(const unsigned char* head, std::size_t size) {
  if (!at(head, size, 0, "BM") || size < 18) return false;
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

const char* isoMediaBrand(const unsigned char* head, std::size_t size) {
  if (!at(head, size, 4, "ftyp") || size < 12) return nullptr;
  const struct {
    const char* brand;
    const char* name;
  } brands[] = {
      {"heic", "HEIC"}, {"heix", "HEIC"}, {"heim", "HEIC"}, {"heis", "HEIC"}, {"hevc", "HEIC"},
      {"hevx", "HEIC"}, {"mif1", "HEIF"}, {"msf1", "HEIF"}, {"avif", "AVIF"}, {"avis", "AVIF"},
      {"isom", "MP4"},  {"iso2", "MP4"},  {"mp41", "MP4"},  {"mp42", "MP4"},  {"M4V ", "MP4"},
      {"qt  ", "MP4"},  {"crx ", "CR3"},
  };
  for (const auto& b : brands)
    if (std::memcmp(head + 8, b.brand, 4) == 0) return b.name;
  return nullptr;
}

// An SVG drawing: its root element first, or after an XML prolog,
// comments or a doctype, within the bytes looked at.
bool svg(const unsigned char* head, std::size_t size) {
  std::size_t i = at(head, size, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < size && isWhite(head[i])) ++i;
  if (at(head, size, i, "<svg")) return true;
  if (!at(head, size, i, "<?xml") && !at(head, size, i, "<!--") && !at(head, size, i, "<!DOCTYPE"))
    return false;
  const std::string text(reinterpret_cast<const char*>(head), size);
  return text.find("<svg", i) != std::string::npos;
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
  if (at(h, size, 0, "II\x2a\x00", 4) || at(h, size, 0, "MM\x00\x2a", 4) ||
      at(h, size, 0, "II\x2b\x00", 4) || at(h, size, 0, "MM\x00\x2b", 4))
    return image("TIFF");
  if (at(h, size, 0, "RIFF") && at(h, size, 8, "WEBP") &&
      (at(h, size, 12, "VP8 ") || at(h, size, 12, "VP8L") || at(h, size, 12, "VP8X")))
    return image("WebP");
  if (bmp(h, size)) return image("BMP");
  if (netpbm(h, size)) return image("Netpbm");
  if (at(h, size, 0, "\x59\xA6\x6A\x95")) return image("Sun raster");
  if (at(h, size, 0, "\x00\x00\x00\x0cjP  \r\n\x87\n", 12) || at(h, size, 0, "\xFF\x4F\xFF\x51"))
    return image("JPEG 2000");
  if (at(h, size, 0, "\x76\x2f\x31\x01")) return image("OpenEXR");
  if (at(h, size, 0, "#?RGBE") || at(h, size, 0, "#?RADIANCE")) return image("Radiance");
  if (at(h, size, 128, "DICM")) return image("DICOM");

  if (at(h, size, 0, "GIF87a") || at(h, size, 0, "GIF89a")) return other("GIF");
  if (at(h, size, 0, "%PDF-")) return other("PDF");
  if (at(h, size, 0, "%!PS")) return other("PostScript");
  if (const char* brand = isoMediaBrand(h, size)) return other(brand);
  if (at(h, size, 0, "\xFF\x0A") || at(h, size, 0, "\x00\x00\x00\x0cJXL \r\n\x87\n", 12))
    return other("JPEG XL");
  if (at(h, size, 0, "8BPS")) return other("Photoshop");
  if (at(h, size, 0, "gimp xcf")) return other("GIMP");
  if (at(h, size, 0, "PK\x03\x04")) return other("ZIP");
  if (at(h, size, 0, "\x1f\x8b")) return other("gzip");
  if (svg(h, size)) return other("SVG");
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
      {"SVG", "an SVG drawing"},
      {"PDF", "a PDF document"},
      {"PostScript", "a PostScript document"},
      {"GIF", "a GIF image"},
      {"HEIC", "a HEIC image"},
      {"HEIF", "a HEIF image"},
      {"AVIF", "an AVIF image"},
      {"MP4", "an MP4 or QuickTime video"},
      {"CR3", "a Canon CR3 raw image"},
      {"JPEG XL", "a JPEG XL image"},
      {"Photoshop", "a Photoshop image"},
      {"GIMP", "a GIMP image"},
      {"ZIP", "a ZIP archive"},
      {"gzip", "a gzip file"},
  };
  for (const auto& w : whats)
    if (std::strcmp(w.name, format.name) == 0)
      return std::string("it is ") + w.what + ", a format the decoder does not read";
  return std::string("it is ") + format.name + ", a format the decoder does not read";
}

}  // namespace Hueloom
