// What a file is by its first bytes: an image the decoder reads, a format
// it does not read, text, an empty file, or nothing known.
//
// The decoders (cv::imread, hueloom-rank's own under describeSeenPixels)
// choose by the first bytes of a file and never by its name, so this does
// too: a ".jpg" that holds text is text, and a PNG named "scan" is a PNG.
// The images are those hueloom-rank reads: the formats its own decoders
// take (decode/library_formats.h, by sniffHead: SVG and SVGZ, GIF, HEIC,
// HEIF and AVIF where this build's libheif has their codec, JPEG XL,
// camera RAW), and those this build of cv::imread has a codec for, each
// known by the bytes that codec claims a file with (the tests hold the
// table against cv::haveImageReader; where a codec claims more, as BMP's
// claims all that begins "BM", only what it then reads past is an image
// here):
//
//   PNG         89 50 4E 47 0D 0A 1A 0A  (signatureOf, decode/files.h, as
//   JPEG        FF D8 FF                  the decoders themselves test them)
//   TIFF        "II" 2A 00, "MM" 00 2A, and BigTIFF's "II" 2B 00, "MM" 00 2B
//               (named for the camera's raw format where these bytes show
//               a camera wrote it)
//   WebP        "RIFF", 4 bytes, "WEBP", then a "VP8 ", "VP8L" or "VP8X"
//               chunk
//   BMP         "BM", with a header the codec takes: a DIB header of 12
//               bytes, or of 36 or more, and 1, 4, 8, 16, 24 or 32 bits a
//               pixel (so that text that begins "BM" is text)
//   PBM/PGM/PPM "P1" to "P6", PAM "P7", PFM "PF" or "Pf", each followed by
//               white space
//   Sun raster  59 A6 6A 95
//   JPEG 2000   its signature box (00 00 00 0C "jP  " 0D 0A 87 0A) or
//               codestream (FF 4F FF 51)
//   OpenEXR     76 2F 31 01
//   Radiance    "#?RGBE" or "#?RADIANCE"
//   DICOM       "DICM" at byte 128
//
// A file that begins like one of these is an image here even where the
// codec will go on to refuse it (a WebP whose first chunk is damaged, a
// PNG cut short): the decoder tries it, and its warning says why it failed.
//
// Formats the decoder does not read are named, for the warnings that say
// why a file is left out: PDF, PostScript, MP4 and QuickTime, Photoshop,
// GIMP, ZIP and gzip (not SVGZ), and HEIC, HEIF or AVIF where libheif
// lacks the codec. A file of no known format is text when its first bytes
// are UTF-8 without control bytes other than tab, line feed, form feed and
// carriage return (JSON, XML, a list of names).
#ifndef HUELOOM_RANK_COLLECTION_FILE_FORMAT_H_
#define HUELOOM_RANK_COLLECTION_FILE_FORMAT_H_

#include <cstddef>
#include <string>

namespace Hueloom {

// The bytes of a file's start that decide its format: enough for every
// signature above (DICOM's lies furthest in) and for an SVG's prolog.
constexpr std::size_t kHeadBytes = 512;

struct FileFormat {
  enum class Kind {
    kImage,    // a format the decoder reads; name says which
    kOther,    // a format the decoder does not read; name says which
    kText,     // no known format, and text
    kEmpty,    // no bytes at all
    kUnknown,  // no known format, and not text
  };
  Kind kind = Kind::kUnknown;
  // For kImage and kOther, the format's usual name ("PNG", "SVG"); null
  // otherwise. A static string.
  const char* name = nullptr;

  bool image() const { return kind == Kind::kImage; }
};

// The format of a file whose first bytes are head[0..size): all its bytes
// when it is shorter than kHeadBytes, else its first kHeadBytes (more are
// not looked at).
FileFormat formatOf(const unsigned char* head, std::size_t size);

// The format of the regular file open on fd, read from its start by one
// pread, so that fd's offset stays. False, with *error set to the errno,
// when the read fails.
bool formatOfFile(int fd, FileFormat* format, int* error);

// What hueloom-rank --formats prints: a heading, then a line for each
// format this build reads, its name, the library that decodes it with its
// version, and what is taken of it.
std::string formatsListing();

// Why a file of this format gives no image, as a clause of a warning, or
// "" for a format the decoder reads (its own note says why, if anything
// does): "it is an SVG drawing, a format the decoder does not read", "it
// is text, not an image", "the file is empty", "it is no image format the
// decoder knows".
std::string unreadFormatCause(const FileFormat& format);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_FILE_FORMAT_H_
