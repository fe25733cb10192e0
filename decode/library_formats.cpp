/*
 * Names an image format from a file's first bytes, looking further only into a TIFF, whose first
 * directory tells a raw file from an ordinary picture. sniffHead and sniffFile each wrap their
 * bytes in a Source for sniff, which stops at the first signature that matches. The Source's
 * descriptor decides whether offsets past the head can be followed, so the two may answer
 * differently for the same TIFF.
 */
#include "decode/library_formats.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/files.h"
#include "decode/head_bytes.h"

namespace Hueloom {

namespace {

bool svgText(const unsigned char* head, std::size_t size) {
  std::size_t i = bytesAt(head, size, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < size && isWhite(head[i])) ++i;
  if (bytesAt(head, size, i, "<svg")) return true;
  // These openings suit any XML, so they only earn a search of the rest of the head for an svg
  // element or doctype.
  if (!bytesAt(head, size, i, "<?xml") && !bytesAt(head, size, i, "<!--") &&
      !bytesAt(head, size, i, "<!DOCTYPE"))
    return false;
  const std::string text(reinterpret_cast<const char*>(head), size);
  return text.find("<svg", i) != std::string::npos ||
         text.find("<!DOCTYPE svg", i) != std::string::npos;
}

// SVGZ: the first bytes the gzip stream inflates to, then the SVG rule.
// What inflates short of them (the head cut a stream off) is judged as
// far as it goes.
bool svgzText(const unsigned char* head, std::size_t size) {
  if (!bytesAt(head, size, 0, "\x1f\x8b")) return false;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  unsigned char text[kSniffBytes];
  z.next_in = const_cast<unsigned char*>(head);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = text;
  // Caps the work: however far the stream would expand, inflating stops at kSniffBytes.
  z.avail_out = sizeof text;
  const int status = inflate(&z, Z_SYNC_FLUSH);
  const std::size_t made = sizeof text - z.avail_out;
  inflateEnd(&z);
  // Z_BUF_ERROR means only that no more progress was possible, so what came out is still judged;
  // damaged data gives another status.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
  return svgText(text, made);
}

// The name of a still image or sequence format among an ftyp box's
// brands: the major brand first, then the compatible ones within the
// head, then the brands either codec may carry.
const char* isoMediaImage(const unsigned char* head, std::size_t size, LibraryFormat* format) {
  if (!bytesAt(head, size, 4, "ftyp") || size < 12) return nullptr;
  // The box's own length, cut to the head, bounds the brand list: a length of 24 admits the
  // compatible brands at 16 and 20.
  std::size_t end = bigEndian32(head);
  if (end > size) end = size;
  struct Brand {
    const char* fourcc;
    const char* name;
    LibraryFormat format;
  };
  static const Brand kBrands[] = {
      {"crx ", "CR3", LibraryFormat::kRaw},   {"avif", "AVIF", LibraryFormat::kHeif},
      {"avis", "AVIF", LibraryFormat::kHeif}, {"heic", "HEIC", LibraryFormat::kHeif},
      {"heix", "HEIC", LibraryFormat::kHeif}, {"heim", "HEIC", LibraryFormat::kHeif},
      {"heis", "HEIC", LibraryFormat::kHeif}, {"hevc", "HEIC", LibraryFormat::kHeif},
      {"hevx", "HEIC", LibraryFormat::kHeif},
  };
  static const Brand kEither[] = {{"mif1", "HEIF", LibraryFormat::kHeif},
                                  {"msf1", "HEIF", LibraryFormat::kHeif}};
  // Reads four bytes at k unchecked: the size test above covers the major brand at 8, and the
  // loops' k + 4 <= end the others.
  auto brandAt = [&](std::size_t k, const Brand* brands, std::size_t count) -> const Brand* {
    for (std::size_t b = 0; b < count; ++b)
      if (std::memcmp(head + k, brands[b].fourcc, 4) == 0) return &brands[b];
    return nullptr;
  };
  const std::size_t brands = sizeof kBrands / sizeof kBrands[0];
  const Brand* found = brandAt(8, kBrands, brands);
  // Compatible brands follow the major brand and its minor version.
  for (std::size_t k = 16; found == nullptr && k + 4 <= end; k += 4)
    found = brandAt(k, kBrands, brands);
  // Tried only once kBrands has failed throughout, so major brand mif1 with compatible brand avif
  // gives AVIF, not HEIF.
  if (found == nullptr) found = brandAt(8, kEither, 2);
  for (std::size_t k = 16; found == nullptr && k + 4 <= end; k += 4) found = brandAt(k, kEither, 2);
  if (found == nullptr) return nullptr;
  *format = found->format;
  return found->name;
}

// Bytes of a file at an offset: of the head alone, or of the file open on
// fd.
struct Source {
  const unsigned char* head;
  std::size_t size;
  int fd;  // -1: the head alone

  bool read(uint64_t offset, void* into, std::size_t length) const {
    if (fd < 0) {
      // Testing offset first keeps size - offset from wrapping, and subtracting avoids an offset +
      // length that could overflow.
      if (offset > size || length > size - offset) return false;
      std::memcpy(into, head + offset, length);
      return true;
    }
    std::size_t got = 0;
    std::string error;
    return readAt(fd, offset, into, length, &got, &error) && got == length;
  }
};

// Compares from the start of make and by case: "NIKON CORPORATION" gives NEF, an unlisted maker
// null.
const char* rawMaker(const std::string& make) {
  static const struct {
    const char* prefix;
    const char* name;
  } kMakers[] = {{"NIKON", "NEF"},  {"SONY", "ARW"},          {"PENTAX", "PEF"},
                 {"RICOH", "PEF"},  {"SAMSUNG", "SRW"},       {"Hasselblad", "3FR"},
                 {"Kodak", "DCR"},  {"EASTMAN KODAK", "DCR"}, {"Leaf", "MOS"},
                 {"Mamiya", "MEF"}, {"Phase One", "IIQ"},     {"SEIKO EPSON", "ERF"}};
  for (const auto& m : kMakers)
    if (make.compare(0, std::strlen(m.prefix), m.prefix) == 0) return m.name;
  return nullptr;
}

// "CR2", "DNG" or the raw format of a camera maker's TIFF (*byMake then
// true), or null for a TIFF of anything else (or one whose first directory
// cannot be read).
const char* tiffRaw(const Source& source, bool* byMake) {
  unsigned char head[8];
  if (!source.read(0, head, sizeof head)) return nullptr;
  const bool little = head[0] == 'I';
  // Bytes 0F 01 in an II file and 01 0F in an MM file both give 0x010F.
  auto number = [little](const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= uint32_t{p[little ? k : bytes - 1 - k]} << (8 * k);
    return v;
  };
  unsigned char mark[3];
  if (source.read(8, mark, 3) && std::memcmp(mark, "CR\x02", 3) == 0) return "CR2";
  const uint32_t directory = number(head + 4, 4);
  unsigned char count[2];
  if (!source.read(directory, count, 2)) return nullptr;
  const uint32_t entries = number(count, 2);
  // Holds the table to 1024 * 12 = 12288 bytes, whatever count the file declares.
  if (entries == 0 || entries > 1024) return nullptr;
  std::vector<unsigned char> table(12 * std::size_t{entries});
  // Widened before adding, since a directory offset near 2^32 would wrap round to the file's
  // start.
  if (!source.read(uint64_t{directory} + 2, table.data(), table.size())) return nullptr;
  std::string make;
  for (uint32_t e = 0; e < entries; ++e) {
    const unsigned char* entry = &table[12 * std::size_t{e}];
    const uint32_t tag = number(entry, 2);
    // Returns even when a Make was already read, so a DNG from a listed maker stays DNG and
    // *byMake is left untouched.
    if (tag == 50706) return "DNG";  // DNGVersion
    if (tag != 0x010F) continue;     // Make, ASCII
    const uint32_t length = number(entry + 4, 4);
    // TIFF keeps a value of up to four bytes in the entry itself, and otherwise its offset; a Make
    // of 64 bytes or more is passed over.
    if (length <= 4) {
      make.assign(reinterpret_cast<const char*>(entry + 8), length);
    } else if (length < 64) {
      make.resize(length);
      if (!source.read(number(entry + 8, 4), &make[0], length)) make.clear();
    }
    make = make.c_str();  // up to its NUL
  }
  *byMake = !make.empty();
  // *byMake is also true for a maker rawMaker does not list, so it counts only beside a non-null
  // result.
  return make.empty() ? nullptr : rawMaker(make);
}

Sniffed sniff(const Source& source) {
  const unsigned char* h = source.head;
  const std::size_t size = source.size;
  auto is = [](LibraryFormat format, const char* name) { return Sniffed{format, name, false}; };
  if (bytesAt(h, size, 0, "GIF87a") || bytesAt(h, size, 0, "GIF89a"))
    return is(LibraryFormat::kGif, "GIF");
  LibraryFormat iso = LibraryFormat::kNone;
  if (const char* name = isoMediaImage(h, size, &iso)) return is(iso, name);
  if (bytesAt(h, size, 0, "\xFF\x0A") || bytesAt(h, size, 0, "\x00\x00\x00\x0cJXL \r\n\x87\n", 12))
    return is(LibraryFormat::kJxl, "JPEG XL");
  if (bytesAt(h, size, 0, "FUJIFILMCCD-RAW ")) return is(LibraryFormat::kRaw, "RAF");
  if (bytesAt(h, size, 0, "IIRO") || bytesAt(h, size, 0, "IIRS") || bytesAt(h, size, 0, "MMOR"))
    return is(LibraryFormat::kRaw, "ORF");
  if (bytesAt(h, size, 0, "IIU\0", 4)) return is(LibraryFormat::kRaw, "RW2");
  if (bytesAt(h, size, 0, "II\x1a\0\0\0HEAPCCDR", 14)) return is(LibraryFormat::kRaw, "CRW");
  if (bytesAt(h, size, 0, "FOVb")) return is(LibraryFormat::kRaw, "X3F");
  if (bytesAt(h, size, 0, "\0MRM", 4)) return is(LibraryFormat::kRaw, "MRW");
  if (bytesAt(h, size, 0, "II*\0", 4) || bytesAt(h, size, 0, "MM\0*", 4)) {
    bool byMake = false;
    const char* raw = tiffRaw(source, &byMake);
    // A TIFF is settled here: without a raw name it gets a default Sniffed, and the SVG tests do
    // not run.
    return raw != nullptr ? Sniffed{LibraryFormat::kRaw, raw, byMake} : Sniffed();
  }
  if (svgText(h, size) || svgzText(h, size)) return is(LibraryFormat::kSvg, "SVG");
  return Sniffed();
}

}  // namespace

// With no descriptor, a TIFF directory outside these bytes cannot be read, and only the CR2 mark
// can still name such a file.
Sniffed sniffHead(const unsigned char* head, std::size_t size) {
  return sniff(Source{head, size < kSniffBytes ? size : kSniffBytes, -1});
}

Sniffed sniffFile(int fd) {
  unsigned char head[kSniffBytes];
  std::size_t got = 0;
  std::string error;
  if (!readAt(fd, 0, head, sizeof head, &got, &error)) return Sniffed();
  // Passes got, since a file shorter than kSniffBytes leaves the rest of head unset.
  return sniff(Source{head, got, fd});
}

}  // namespace Hueloom
