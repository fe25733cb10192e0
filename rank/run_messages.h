// What hueloom-rank says about its collection, in its own words: why a
// file is left out of the ranking, what a run did, and the one line that
// --quiet leaves of its warnings.
//
// hueloom ranks an image that cannot be decoded with a descriptor of
// zeros, and says so in its fixed words (decodeWarning, decode/descriptor_pool.h).
// hueloom-rank leaves such a file out of every ranking, so it says that,
// and why: the decoder's cause when it gave one, else what the file's
// first bytes say it is (file_format.h), since "cannot decode" alone does
// not tell an SVG from a damaged JPEG.
#ifndef HUELOOM_RANK_RUN_MESSAGES_H_
#define HUELOOM_RANK_RUN_MESSAGES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "decode/descriptor_pool.h"

namespace Hueloom {

// Why the file at path gave no image, whose decoder's note is note: the
// note when the decoder gave a cause, else the cause the file's first
// bytes give (unreadFormatCause), else "".
std::string undecodedCause(const std::string& path, const std::string& note);

// The warning line of a collection image (no line feed), or "" when there
// is nothing to say:
//   warning: cannot decode image "PATH": CAUSE; it is left out of the ranking
//   warning: cannot decode image "PATH"; it is left out of the ranking
//   warning: image "PATH": NOTE     (decoded, and ranked; as decodeWarning)
// An image without a visible pixel has decodeWarning's own words, which
// say it is left out.
std::string collectionWarning(const std::string& path, bool decoded, bool noVisiblePixel,
                              const std::string& note);

// The warnings of a collection's images (collectionWarning), so that a
// person can read them: of each kind (the words its warnings share beside
// the file they name: no visible pixel, cannot be decoded for one cause,
// decoded with one fault) the first kHandful images decoded now are told
// one by one; those the store answers for are not, since the run that
// decoded them told of them; and one note then counts the rest of the
// kind. A collection of ten million missing files gives six lines, a warm
// run over clip-art one line for its hundreds of transparent images. With
// everyOne (--verbose, --quiet's count) each is told, and nothing counted.
class CollectionWarnings {
 public:
  static constexpr std::size_t kHandful = 5;

  CollectionWarnings(Reporter& reporter, bool everyOne) : reporter_(reporter), all_(everyOne) {}

  // The image at path, as the collection's descriptors hand it on.
  void add(const std::string& path, const PackedImage& image);

  // The notes of the kinds whose warnings were not all told, in the order
  // each kind was first met:
  //   note: 778 images have no visible pixel (-v lists them)
  //   note: 9995 more images cannot be decoded: No such file or directory
  //     (-v lists them)
  //   note: 12 more images: NOTE (-v lists them)
  // ("more" when some were told, "image has"/"lists it" for one).
  void finish();

 private:
  struct Kind {
    int what;           // 0 no visible pixel, 1 not decoded, 2 decoded with a note
    std::string words;  // the cause or the note
    std::size_t told = 0;
    std::size_t untold = 0;
  };

  Reporter& reporter_;
  bool all_;
  std::vector<Kind> kinds_;
};

// What a run did with its collection, for its summary line.
struct CollectionCounts {
  std::size_t images = 0;     // in the collection, as listed or walked
  std::size_t fromStore = 0;  // whose descriptor the store gave
  std::size_t decoded = 0;    // given to the decoder
  std::size_t leftOut = 0;    // that gave no image, and are in no ranking
  bool excluding = false;     // --exclude was given
  std::size_t excluded = 0;   // decoded, and left out by --exclude
  bool withStore = false;
  std::size_t saved = 0;  // new entries written in the store
  std::string store;      // the store's path, when withStore
};

// The summary line (no line feed):
//   note: N images: S from the store, D decoded, L left out
// followed, with --exclude, by ", X excluded by --exclude", and with a
// store by "; W saved in store "PATH"".
std::string summaryLine(const CollectionCounts& counts);

// Passes every message on to another reporter, except warnings, which it
// counts; progress passes too. What --quiet reports through.
class WarningCounter final : public Reporter {
 public:
  explicit WarningCounter(Reporter& next) : next_(next) {}

  void report(Kind kind, const std::string& text) override;
  void beginProgress(const std::string& label, std::size_t total) override {
    next_.beginProgress(label, total);
  }
  void updateProgress(std::size_t done) override { next_.updateProgress(done); }
  void updateProgressShare(std::size_t done, double share) override {
    next_.updateProgressShare(done, share);
  }
  void endProgress() override { next_.endProgress(); }

  std::size_t warnings() const { return warnings_; }

 private:
  Reporter& next_;
  std::size_t warnings_ = 0;
};

// The line --quiet gives in place of count warnings (no line feed), or ""
// for none:
//   note: N warnings not shown (--quiet)
std::string quietLine(std::size_t count);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_RUN_MESSAGES_H_
