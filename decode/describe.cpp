#include "decode/describe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "decode/colour_profile.h"
#include "decode/files.h"
#include "decode/imread_pixels.h"
#include "decode/jpeg_rows.h"
#include "decode/library_pixels.h"
#include "decode/messages.h"
#include "decode/png_rows.h"

namespace Hueloom {

namespace {

// A stdio stream of its own on the file open on fd, read from the start;
// closing it leaves fd open. Null when the system refuses one.
FILE* openStream(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, "rb");
  if (stream == nullptr) close(copy);
  return stream;
}

// What both descriptors share: the row-by-row decoders, or cv::imread for
// the files they leave to it; the seen pixels of the formats cv::imread
// does not read come from their own libraries first.
bool countFile(int fd, DescriptorKind kind, BinCounts* counts, std::string* note) {
  if (kind == DescriptorKind::kSeenPixels) {
    const RowByRow library = countWithLibrary(fd, counts, note);
    if (library != RowByRow::kNotTaken) return library == RowByRow::kCounted;
  }
  const RowByRow outcome = countRowByRow(fd, counts, note, kind);
  bool decoded = outcome == RowByRow::kCounted;
  if (outcome == RowByRow::kNotTaken) {
    // The codec's complaints, if the file was read for them, then what
    // cv::imread's pixels are worth.
    const std::string complaints = *note;
    decoded = countWithImread(fd, counts, note, kind);
    if (decoded && !complaints.empty())
      *note = note->empty() ? complaints : complaints + "; " + *note;
  }
  return decoded;
}

}  // namespace

RowByRow countRowByRow(int fd, BinCounts* counts, std::string* note, DescriptorKind kind) {
  *counts = BinCounts();
  note->clear();
  // cv::imread picks its decoder by the file's first bytes.
  unsigned char head[8] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const Signature signature = signatureOf(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  const bool png = signature == Signature::kPng;
  const bool jpeg = signature == Signature::kJpeg;
  if (!png && !jpeg) return RowByRow::kNotTaken;
  FILE* stream = openStream(fd);
  if (stream == nullptr) return RowByRow::kNotTaken;

  const bool seen = kind == DescriptorKind::kSeenPixels;
  BinCounter counter;
  RowNotes notes;
  RowByRow outcome = png ? countPngRows(stream, seen, &counter, &notes)
                         : countJpegRows(stream, seen, &counter, &notes);
  std::fclose(stream);
  *note = notes.complaints;
  if (outcome == RowByRow::kFailed) {
    // An error of ours (the file could not be read) is said as it is.
    *note = notes.readFailed ? notes.error : complaintNote(notes.error, 1, false);
  } else if (outcome == RowByRow::kCounted) {
    counter.takeInto(counts);
    if (counts->pixels + counts->hidden == 0) {
      note->clear();
      outcome = RowByRow::kFailed;
    } else if (!notes.profileFault.empty()) {
      *note = (note->empty() ? "" : *note + "; ") + unusableProfileNote(notes.profileFault);
    }
  }
  return outcome;
}

bool describeFile(int fd, std::vector<int>* descriptor, std::string* note) {
  BinCounts counts;
  const bool decoded = countFile(fd, DescriptorKind::kStoredPixels, &counts, note);
  *descriptor = percentages(counts);
  return decoded;
}

bool describeSeenPixels(int fd, std::vector<int>* descriptor, std::string* note) {
  BinCounts counts;
  const bool decoded = countFile(fd, DescriptorKind::kSeenPixels, &counts, note);
  if (decoded && counts.pixels == 0) {
    descriptor->clear();
    note->clear();
    return true;
  }
  *descriptor = percentages(counts);
  return decoded;
}

}  // namespace Hueloom
