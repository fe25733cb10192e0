// What decoders say, and what it means for an image: which of a codec's
// messages say that its pixels may be missing or wrong (its complaints),
// the note that quotes them, whether the words say memory ran out, and
// how a crashed decoder's last words are shown.
//
// An image is decoded one of two ways (describe.h). Row by row,
// libpng and libjpeg hand their messages to callbacks one at a time, which
// collect them in a Complaints. Under cv::imread the codecs write theirs
// to the worker's standard error, which the worker keeps per image and
// sorts here line by line (pixelComplaints). The judgement of a message is
// made by the same rules either way, so that a file gets the same note
// whichever decoder reads it.
//
// Not complaints: notes about metadata, which come with files whose pixels
// are fine (libpng's warnings about an ancillary chunk, such as
// "iCCP: known incorrect sRGB profile", and about interlace handling;
// libjpeg's about JFIF revisions, embedded thumbnails and ICC markers),
// and OpenCV's own report of a failed read, which names the file by its
// descriptor and repeats the codec. tests/decode_messages_test.cpp holds
// one table of codec messages that both paths must judge alike.
#ifndef HUELOOM_DECODE_MESSAGES_H_
#define HUELOOM_DECODE_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace Hueloom {

// Whether a libpng warning, as libpng hands it to a warning callback
// (without the "libpng warning: " its own handler writes first), is a
// complaint. Not one about an ancillary chunk, which the chunk's name
// heads, four letters of which the first is lower-case, then ": "
// ("iCCP: known incorrect sRGB profile", "tEXt: CRC error"), nor its note
// that interlace handling should be turned on (it turns it on itself);
// one about the image data is ("IDAT: Too much image data").
bool isPngComplaint(const std::string& message);

// Whether libjpeg's warning (a message of level -1) with this message code
// is a complaint: those about the entropy-coded data or the colour
// transform are. Those about metadata (an unknown JFIF revision, a bad ICC
// marker) and about a caller that reads past the last row are not. Under
// cv::imread the same warnings are known by their text, as libjpeg's own
// message table spells them.
bool isJpegComplaint(int messageCode);

// The complaints among what a decoder wrote to its standard output and
// error, each once, in the order first written: its lines (trailing
// spaces and carriage returns cut, empty lines dropped) that are not
// notes about metadata; of OpenCV's log lines ("[ WARN:0@0.235] global
// FILE (LINE) FUNCTION MESSAGE") the message, and none of its INFO, DEBUG
// and VERBOSE lines.
std::vector<std::string> pixelComplaints(const std::string& output);

// The note of an image whose decoder made count complaints, first the
// first of them, as a clause of a warning (descriptor_pool.h):
//   the decoder reported "FIRST"
//   the decoder reported "FIRST" and 1 more complaint
//   the decoder reported "FIRST" and N more complaints
// followed, for an image that gave pixels, by
//   "; indexed from the pixels it gave"
// FIRST is quoted as quoted() quotes (utils.h).
// REQUIRES: count > 0.
std::string complaintNote(const std::string& first, uint64_t count, bool decoded);

// complaintNote of one message of a library's own (libheif's, librsvg's,
// giflib's, LibRaw's), with the line feeds and spaces some of them end
// with cut.
std::string libraryNote(const std::string& message, bool decoded);

// The complaints a codec made while one image was decoded row by row,
// each counted as often as it was made.
class Complaints {
 public:
  // A libpng warning, as its warning callback receives it.
  void pngWarning(const char* message) {
    if (isPngComplaint(message)) add(message);
  }

  // A libjpeg warning, by its code and its text as the library's
  // format_message writes it.
  void jpegWarning(int messageCode, const char* message) {
    if (isJpegComplaint(messageCode)) add(message);
  }

  // The note of an image that gave pixels (complaintNote), or "" when
  // there were no complaints.
  std::string note() const {
    return count_ == 0 ? std::string() : complaintNote(first_, count_, true);
  }

 private:
  void add(const char* message) {
    if (count_++ == 0) first_ = message;
  }

  std::string first_;
  uint64_t count_ = 0;
};

// Whether a decoder's words say it ran out of memory: libjpeg's
// "Insufficient memory", libpng's "Out of memory", OpenCV's "Failed to
// allocate", a sanitizer's "out of memory" or "allocation-size-too-big", a
// C++ "std::bad_alloc", in any case. Other mentions of memory (a
// sanitizer's report of a bad access is full of them) do not count.
bool mentionsMemory(const std::string& text);

// A crashed decoder's last words as they follow its warning: a line feed
// and "  the decoder's last words:", then for each of its lines (as
// pixelComplaints splits them) a line feed and the line indented by four
// spaces, with what would not show escaped as quoted() escapes it, so that
// words a decoder copied from a file cannot drive the terminal.
std::string shownLastWords(const std::string& lastWords);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_MESSAGES_H_
