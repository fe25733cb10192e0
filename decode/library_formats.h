// The formats that hueloom-rank decodes through libraries of their own
// rather than through cv::imread, known by their first bytes, never by
// their names:
//
//   SVG      the root element first, or after an optional byte-order
//            mark, white space, an XML prolog, comments or a doctype,
//            within the bytes looked at; a doctype "<!DOCTYPE svg" alone
//            will do (an internal subset, Adobe Illustrator's entities
//            for one, may push the root past them); SVGZ: a gzip stream
//            whose first inflated bytes are such an SVG
//   GIF      "GIF87a" or "GIF89a"
//   HEIF     an ISO media "ftyp" box at byte 4 whose major or compatible
//            brands name a still image or sequence: heic heix heim heis
//            hevc hevx (HEIC: HEVC), avif avis (AVIF: AV1), mif1 msf1
//            (HEIF: either; a "mif1" file that lists "avif" is an AVIF)
//   JPEG XL  FF 0A (a bare codestream) or its container's signature box,
//            00 00 00 0C "JXL " 0D 0A 87 0A
//   RAW      a camera's raw sensor data: by a magic of its own, RAF
//            "FUJIFILMCCD-RAW ", ORF "IIRO" "IIRS" "MMOR", RW2 and RWL
//            "IIU" 00, CRW "II" 1A 00 00 00 "HEAPCCDR", X3F "FOVb", MRW 00
//            "MRM", CR3 an "ftyp" box of brand "crx "; or a TIFF that a
//            camera wrote: "CR" 02 at byte 8 (CR2), a DNGVersion tag
//            (50706) in its first directory (DNG), or that directory's
//            Make naming a maker whose raw files are TIFF (NIKON: NEF and
//            NRW, SONY: ARW, SR2 and SRF, PENTAX and RICOH: PEF, SAMSUNG:
//            SRW, Hasselblad: 3FR, Kodak: DCR and KDC, Leaf, Mamiya, Phase
//            One, SEIKO EPSON: ERF). Other TIFFs stay cv::imread's, and so
//            does one of these that LibRaw then refuses (a scanner's TIFF
//            with its maker's name), so a Make is a hint, not a verdict.
//
// Only bytes are read here, never a library: this is safe in the program
// itself, where the walk and the store decide by it.
#ifndef HUELOOM_DECODE_LIBRARY_FORMATS_H_
#define HUELOOM_DECODE_LIBRARY_FORMATS_H_

#include <cstddef>

namespace Hueloom {

enum class LibraryFormat { kNone, kSvg, kGif, kHeif, kJxl, kRaw };

struct Sniffed {
  LibraryFormat format = LibraryFormat::kNone;
  // For a format of these: its usual name ("SVG", "GIF", "HEIC", "AVIF",
  // "HEIF", "JPEG XL", "CR2", "DNG", "NEF", ...), a static string; null
  // otherwise.
  const char* name = nullptr;
  // Known only by the maker's name in a TIFF's first directory: a picture
  // of its own, for cv::imread, when LibRaw takes it for no raw file.
  bool byMake = false;
};

// The bytes sniffHead looks at: enough for every signature above and for
// an SVG's prolog.
constexpr std::size_t kSniffBytes = 512;

// The format of a file whose first bytes are head[0..size): all of them
// when it is shorter than kSniffBytes, else its first kSniffBytes (more
// are not looked at). A TIFF is a camera's here only when these bytes show
// it (CR2's mark, or a first directory that lies within them).
Sniffed sniffHead(const unsigned char* head, std::size_t size);

// The format of the regular file open on fd, read by pread (fd's offset
// stays): its first kSniffBytes, and a TIFF's first directory wherever it
// lies. kNone when the file cannot be read.
Sniffed sniffFile(int fd);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_LIBRARY_FORMATS_H_
