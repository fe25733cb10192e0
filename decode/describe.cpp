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

// What every descriptor shares: the row-by-row decoders, or cv::imread for
// the files they leave to it; the seen pixels of the formats cv::imread
// does not read come from their own libraries first.
bool countFile(int fd, DescriptorKind kind, BinCounts* counts, std::string* note,
               Background* background = nullptr) {
  if (kind != DescriptorKind::kStoredPixels) {
    Background ignored;
    Background* const found = kind != DescriptorKind::kSeenForeground ? nullptr
                              : background != nullptr                 ? background
                                                                      : &ignored;
    const RowByRow library = countWithLibrary(fd, counts, note, found);
    if (library != RowByRow::kNotTaken) return library == RowByRow::kCounted;
  }
  const RowByRow outcome = countRowByRow(fd, counts, note, kind, background);
  bool decoded = outcome == RowByRow::kCounted;
  if (outcome == RowByRow::kNotTaken) {
    // The codec's complaints, if the file was read for them, then what
    // cv::imread's pixels are worth.
    const std::string complaints = *note;
    decoded = countWithImread(fd, counts, note, kind, background);
    if (decoded && !complaints.empty())
      *note = note->empty() ? complaints : complaints + "; " + *note;
  }
  return decoded;
}

}  // namespace

RowByRow countRowByRow(int fd, BinCounts* counts, std::string* note, DescriptorKind kind,
                       Background* background) {
  *counts = BinCounts();
  note->clear();
  if (background != nullptr) *background = Background();
  // cv::imread picks its decoder by the file's first bytes.
  unsigned char head[8] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const Signature signature = signatureOf(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  const bool png = signature == Signature::kPng;
  const bool jpeg = signature == Signature::kJpeg;
  if (!png && !jpeg) return RowByRow::kNotTaken;
  FILE* stream = openStream(fd);
  if (stream == nullptr) return RowByRow::kNotTaken;

  const bool seen = kind != DescriptorKind::kStoredPixels;
  BinCounter counter;
  BackgroundFinder finder;
  BackgroundFinder* const find = kind == DescriptorKind::kSeenForeground ? &finder : nullptr;
  RowNotes notes;
  RowByRow outcome = png ? countPngRows(stream, seen, &counter, find, &notes)
                         : countJpegRows(stream, seen, &counter, find, &notes);
  std::fclose(stream);
  *note = notes.complaints;
  if (outcome == RowByRow::kFailed) {
    // An error of ours (the file could not be read) is said as it is.
    *note = notes.readFailed ? notes.error : complaintNote(notes.error, 1, false);
  } else if (outcome == RowByRow::kCounted) {
    counter.takeInto(counts);
    if (find != nullptr) {
      Background found;
      find->leaveOut(counts, &found);
      if (background != nullptr) *background = found;
    }
    if (counts->pixels + counts->hidden == 0) {
      note->clear();
      outcome = RowByRow::kFailed;
    } else if (!notes.profileFault.empty()) {
      *note = (note->empty() ? "" : *note + "; ") + unusableProfileNote(notes.profileFault);
    }
  }
  return outcome;
}

SrgbConversion seenConversion(int fd, Layout layout) {
  unsigned char head[8] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const Signature signature = signatureOf(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (signature == Signature::kNone) return SrgbConversion();
  FILE* stream = openStream(fd);
  if (stream == nullptr) return SrgbConversion();
  const SrgbConversion conversion =
      signature == Signature::kPng ? pngConversion(stream, layout) : jpegConversion(stream);
  std::fclose(stream);
  return conversion;
}

bool describeFile(int fd, std::vector<int>* descriptor, std::string* note) {
  BinCounts counts;
  const bool decoded = countFile(fd, DescriptorKind::kStoredPixels, &counts, note);
  *descriptor = percentages(counts);
  return decoded;
}

namespace {

// The descriptor of the visible pixels of kind.
bool describeSeen(int fd, DescriptorKind kind, std::vector<int>* descriptor, std::string* note,
                  Background* background) {
  BinCounts counts;
  const bool decoded = countFile(fd, kind, &counts, note, background);
  if (decoded && counts.pixels == 0) {
    descriptor->clear();
    note->clear();
    return true;
  }
  *descriptor = percentages(counts);
  return decoded;
}

}  // namespace

bool describeSeenPixels(int fd, std::vector<int>* descriptor, std::string* note) {
  return describeSeen(fd, DescriptorKind::kSeenPixels, descriptor, note, nullptr);
}

bool describeSeenForeground(int fd, std::vector<int>* descriptor, std::string* note,
                            Background* background) {
  *background = Background();
  return describeSeen(fd, DescriptorKind::kSeenForeground, descriptor, note, background);
}

}  // namespace Hueloom
