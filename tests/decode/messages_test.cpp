// One table of codec messages, fed through both decode paths: the
// worker's sorting of what the codecs under cv::imread wrote, and the
// row-by-row decoders' collection of what libpng and libjpeg hand their
// callbacks. A message both paths hear is a complaint to both or to
// neither, so that a file's note does not depend on which decoder read it.
#include "decode/messages.h"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
// jpeglib.h first: its configuration decides which codes jerror.h has.
#include <jerror.h>

#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "gendescriptor.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// One message, as each path meets it.
struct CodecMessage {
  // The line the codec writes to standard error under cv::imread.
  std::string written;
  // Which row-by-row callback hears it; kNone for a codec those decoders
  // do not run, or a message they never get.
  enum Heard { kNone, kPng, kJpeg } heard = kNone;
  std::string message;  // as that callback receives it
  int code = -1;        // libjpeg's message code
  // What the worker's note quotes of the line, or "" when it is no
  // complaint.
  std::string complaint;
  bool memory = false;  // the words say memory ran out
};

// A libpng warning: its default handler writes it after "libpng warning: ".
CodecMessage png(const std::string& message, bool complaint) {
  const std::string written = "libpng warning: " + message;
  return {written, CodecMessage::kPng, message, -1, complaint ? written : "", false};
}

// A libjpeg warning, its text made by libjpeg's own formatter.
CodecMessage jpeg(int code, std::initializer_list<int> parameters, bool complaint) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.msg_code = code;
  int k = 0;
  for (int p : parameters) errors.msg_parm.i[k++] = p;
  char text[JMSG_LENGTH_MAX];
  (*errors.format_message)(reinterpret_cast<j_common_ptr>(&info), text);
  return {text, CodecMessage::kJpeg, text, code, complaint ? text : "", false};
}

// A line only the worker sees.
CodecMessage written(const std::string& line, const std::string& complaint, bool memory = false) {
  return {line, CodecMessage::kNone, "", -1, complaint, memory};
}

std::vector<CodecMessage> codecMessages() {
  const std::string warn = "[ WARN:0@0.235] global ./modules/imgcodecs/src/";
  return {
      // libpng: warnings about ancillary chunks concern metadata.
      png("iCCP: known incorrect sRGB profile", false),
      png("iCCP: profile 'ICC Profile': 'GRAY': Gray color space not permitted on RGB PNG", false),
      png("iCCP: CRC error", false),
      png("tEXt: CRC error", false),
      png("zTXt: incorrect header check", false),
      png("sBIT: invalid", false),
      png("gAMA: out of place", false),
      png("Interlace handling should be turned on when using png_read_image", false),
      // ... and those about the image data or a critical chunk do not.
      png("IDAT: Too much image data", true),
      png("IDAT: Extra compressed data", true),
      // libjpeg: every warning it has.
      jpeg(JWRN_ADOBE_XFORM, {7}, true),
      jpeg(JWRN_ARITH_BAD_CODE, {}, true),
      jpeg(JWRN_BOGUS_PROGRESSION, {1, 2}, true),
      jpeg(JWRN_EXTRANEOUS_DATA, {3, 0xd9}, true),
      jpeg(JWRN_HIT_MARKER, {}, true),
      jpeg(JWRN_HUFF_BAD_CODE, {}, true),
      jpeg(JWRN_JPEG_EOF, {}, true),
      jpeg(JWRN_MUST_RESYNC, {0xd3, 2}, true),
      jpeg(JWRN_NOT_SEQUENTIAL, {}, true),
      jpeg(JWRN_JFIF_MAJOR, {2, 1}, false),
      jpeg(JWRN_BOGUS_ICC, {}, false),
      jpeg(JWRN_TOO_MUCH_DATA, {}, false),
      // A libjpeg trace message that reads as a warning.
      written("Warning: thumbnail image size does not match data length 9", ""),
      // OpenCV's log: the message of a warning, nothing of its other
      // levels, nothing of its report of a failed read.
      written(warn + "grfmt_jpeg2000_openjpeg.cpp (299) callback OpenJPEG2000: Stream too short",
              "OpenJPEG2000: Stream too short"),
      written("[ INFO:0@0.001] global ./modules/core/src/utils/plugin_loader.impl.hpp (67) "
              "init Failed to load plugin",
              ""),
      written("imread_('/proc/self/fd/5'): can't read data: OpenCV(4.6.0) x.cpp:1: error", ""),
      // Running out of memory, said in a few ways.
      written("Insufficient memory (case 4)", "Insufficient memory (case 4)", true),
      written("OpenCV(4.6.0) ./modules/core/src/alloc.cpp:73: error: (-4:Insufficient memory) "
              "Failed to allocate 4294967296 bytes in function 'OutOfMemoryError'",
              "", true),
      written("terminate called after throwing an instance of 'std::bad_alloc'",
              "terminate called after throwing an instance of 'std::bad_alloc'", true),
      written("==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000018",
              "==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000018"),
  };
}

std::string indexedNote(const std::string& complaint) {
  return complaint.empty()
             ? ""
             : "the decoder reported \"" + complaint + "\"; indexed from the pixels it gave";
}

TEST(CodecMessages, BothPathsJudgeEachAlike) {
  for (const CodecMessage& m : codecMessages()) {
    const std::vector<std::string> sorted = Hueloom::pixelComplaints(m.written + "\n");
    EXPECT_EQ(sorted, m.complaint.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{m.complaint})
        << m.written;
    EXPECT_EQ(Hueloom::mentionsMemory(m.written), m.memory) << m.written;
    if (m.heard == CodecMessage::kNone) continue;
    Hueloom::Complaints collected;
    if (m.heard == CodecMessage::kPng) collected.pngWarning(m.message.c_str());
    if (m.heard == CodecMessage::kJpeg) collected.jpegWarning(m.code, m.message.c_str());
    EXPECT_EQ(collected.note(), indexedNote(m.complaint.empty() ? "" : m.message)) << m.written;
  }
}

// A decoder that writes the file's bytes to standard error, as a codec
// under cv::imread writes its messages, and gives all pixels to bin 0.
bool sayingDecode(int fd, std::vector<int>* descriptor, std::string* note, Hueloom::Background*) {
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  if (write(STDERR_FILENO, said.data(), said.size()) < 0) return false;
  descriptor->assign(kBins, 0);
  (*descriptor)[0] = 100;
  note->clear();
  return true;
}

// The same table through the workers, where the codecs' words are caught
// per image.
TEST(CodecMessages, WorkersNoteWhatTheTableCallsComplaints) {
  TempDir dir;
  const std::vector<CodecMessage> messages = codecMessages();
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    paths.push_back(dir.file(std::to_string(k)));
    writeFile(paths.back(), messages[k].written + "\n");
  }
  Hueloom::DecodeOptions options;
  options.workers = 2;
  options.decode = sayingDecode;
  Hueloom::RecordingReporter reporter;
  const std::vector<Hueloom::ImageDescriptor> images =
      Hueloom::describeImages(paths, options, reporter);
  ASSERT_EQ(images.size(), messages.size());
  for (std::size_t k = 0; k < messages.size(); ++k) {
    EXPECT_TRUE(images[k].decoded) << messages[k].written;
    EXPECT_EQ(images[k].note, indexedNote(messages[k].complaint)) << messages[k].written;
  }
}

TEST(CodecMessages, EachComplaintOnceInOrderAndCounted) {
  const std::string output =
      "libpng warning: iCCP: known incorrect sRGB profile\r\n"
      "Premature end of JPEG file  \n\n"
      "Corrupt JPEG data: bad Huffman code\n"
      "Premature end of JPEG file\n";
  EXPECT_EQ(Hueloom::pixelComplaints(output),
            (std::vector<std::string>{"Premature end of JPEG file",
                                      "Corrupt JPEG data: bad Huffman code"}));
  // Row by row, a complaint counts as often as it is made.
  Hueloom::Complaints collected;
  for (int k = 0; k < 3; ++k) collected.jpegWarning(JWRN_HUFF_BAD_CODE, "bad code");
  collected.pngWarning("tEXt: CRC error");
  EXPECT_EQ(collected.note(),
            "the decoder reported \"bad code\" and 2 more complaints; indexed from the "
            "pixels it gave");
  EXPECT_EQ(Hueloom::complaintNote("x", 2, false),
            "the decoder reported \"x\" and 1 more complaint");
}

}  // namespace
