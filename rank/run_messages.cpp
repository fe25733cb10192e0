#include "rank/run_messages.h"

#include <unistd.h>

#include "common/text.h"
#include "decode/files.h"
#include "rank/collection/file_format.h"

namespace Hueloom {

namespace {

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string undecodedCause(const std::string& path, const std::string& note) {
  if (!note.empty()) return note;
  // The decoder found no image and said nothing: the first bytes tell what
  // the file is, opened as the decoder opens it.
  const int fd = openRegular(path, nullptr);
  if (fd < 0) return std::string();
  FileFormat format;
  int error = 0;
  const bool read = formatOfFile(fd, &format, &error);
  close(fd);
  return read ? unreadFormatCause(format) : std::string();
}

std::string collectionWarning(const std::string& path, bool decoded, bool noVisiblePixel,
                              const std::string& note) {
  if (decoded || noVisiblePixel) {
    // The words of the decoding say all there is.
    ImageDescriptor image;
    image.decoded = decoded;
    image.noVisiblePixel = noVisiblePixel;
    image.note = note;
    return decodeWarning(path, image);
  }
  std::string line = "cannot decode image " + Hueloom::quoted(path);
  const std::string cause = undecodedCause(path, note);
  if (!cause.empty()) line += ": " + cause;
  return line + "; it is left out of the ranking";
}

void reportCollectionImage(Reporter& reporter, const std::string& path, const PackedImage& image) {
  const std::string text = collectionWarning(path, image.decoded, image.noVisiblePixel, image.note);
  if (!text.empty()) reportImageWarning(reporter, text, image.lastWords);
}

std::string summaryLine(const CollectionCounts& counts) {
  std::string line = count(counts.images, "image", "images") + ": " +
                     std::to_string(counts.fromStore) + " from the store, " +
                     std::to_string(counts.decoded) + " decoded, " +
                     std::to_string(counts.leftOut) + " left out";
  if (counts.withStore)
    line +=
        "; " + std::to_string(counts.saved) + " saved in store " + Hueloom::quoted(counts.store);
  return line;
}

void WarningCounter::report(Kind kind, const std::string& text) {
  if (kind == Kind::kWarning) {
    ++warnings_;
    return;
  }
  next_.report(kind, text);
}

std::string quietLine(std::size_t n) {
  if (n == 0) return std::string();
  return count(n, "warning", "warnings") + " not shown (--quiet)";
}

}  // namespace Hueloom
