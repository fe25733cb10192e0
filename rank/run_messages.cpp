/*
 * Words the messages about a collection's images and thins out those that repeat.
 * CollectionWarnings::add sorts each image into a kind by its flags and cause, then either reports
 * it at once or counts it as untold; finish, called after the last add, turns those counts into
 * notes. A file that gave no image gets its cause from the decoder's note or, when that is empty,
 * from the file's own bytes. WarningCounter sits in front of another reporter and holds back its
 * warnings, keeping their number.
 */
#include "rank/run_messages.h"

#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "decode/files.h"
#include "rank/collection/file_format.h"

namespace Hueloom {

namespace {

// collectionWarning's for a file that gave no image, cause its cause.
std::string undecodedWarning(const std::string& path, const std::string& cause) {
  return "cannot decode image " + Hueloom::quoted(path) + (cause.empty() ? "" : ": " + cause) +
         "; it is left out of the ranking";
}

}  // namespace

std::string undecodedCause(const std::string& path, const std::string& note) {
  if (!note.empty()) return note;
  // The decoder found no image and said nothing: the first bytes tell what
  // the file is, opened as the decoder opens it.
  const int fd = openRegular(path, nullptr);
  // A file that cannot be opened gives an empty cause, and the warning then names the path alone.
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
  return undecodedWarning(path, undecodedCause(path, note));
}

void CollectionWarnings::add(const std::string& path, const PackedImage& image) {
  if (image.decoded && image.note.empty()) return;
  // The missing visible pixel is tested first, so it decides the kind whatever decoded says.
  const int what = image.noVisiblePixel ? 0 : image.decoded ? 2 : 1;
  // The cause of a file that gave no image, found once: it may take a
  // look at the file's first bytes.
  const std::string words = what == 1 ? undecodedCause(path, image.note) : image.note;
  auto kind = std::find_if(kinds_.begin(), kinds_.end(),
                           [&](const Kind& k) { return k.what == what && k.words == words; });
  // The iterator is taken from insert because growing the vector invalidates the old one.
  // Appending keeps the kinds in the order finish reports them.
  if (kind == kinds_.end()) kind = kinds_.insert(kinds_.end(), Kind{what, words});
  // With 8 new images of one kind, 5 are told and 3 counted, giving "3 more images"; were all 8
  // stored, none is told and the note says "8 images".
  if (!all_ && (image.stored || kind->told == kHandful)) {
    ++kind->untold;
    return;
  }
  ++kind->told;
  // The cause is already in words; going through collectionWarning would look at the file again
  // whenever it is empty.
  reportImageWarning(reporter_,
                     what == 1
                         ? undecodedWarning(path, words)
                         : collectionWarning(path, image.decoded, image.noVisiblePixel, image.note),
                     image.lastWords);
}

void CollectionWarnings::finish() {
  for (const Kind& k : kinds_) {
    if (k.untold == 0) continue;
    const bool one = k.untold == 1;
    std::string line =
        std::to_string(k.untold) + (k.told > 0 ? " more" : "") + (one ? " image" : " images");
    if (k.what == 0) {
      line += one ? " has no visible pixel" : " have no visible pixel";
    } else if (k.what == 1) {
      line += std::string(" cannot be decoded") + (k.words.empty() ? "" : ": " + k.words);
    } else {
      line += ": " + k.words;
    }
    reporter_.note(line + (one ? " (-v lists it)" : " (-v lists them)"));
  }
  // A second finish therefore repeats nothing, and later images start a new handful.
  kinds_.clear();
}

std::string summaryLine(const CollectionCounts& counts) {
  std::string line = plural(counts.images, "image", "images") + ": " +
                     std::to_string(counts.fromStore) + " from the store, " +
                     std::to_string(counts.decoded) + " decoded, " +
                     std::to_string(counts.leftOut) + " left out";
  if (counts.excluding) line += ", " + std::to_string(counts.excluded) + " excluded by --exclude";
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
  return plural(n, "warning", "warnings") + " not shown (--quiet)";
}

}  // namespace Hueloom
