// Copies of one picture among a query's results: the sizes a wallpaper
// package ships of one picture (Kite's twelve, FallenLeaf's), an icon at
// every size of its theme, a photo exported smaller. Every format but TSV
// shows a picture once, with its copies under it (--all-copies shows
// each); JSON names, for each copy, the result it copies.
//
// The rule. Two results are copies when the headers of both declare their
// sizes (image_size.h: PNG and JPEG), those sizes have the same aspect
// ratio within kCopyAspect (a 1366x768 copy of a 1920x1080 picture is one
// part in 1,300 off), and
//   - they are one file (a link to the other, as Plasma's wallpapers link
//     a dozen size names to one picture), or files of the same length,
//     size and descriptor (a copy of the file); or
//   - their descriptors lie within kNamedCopyDistance of each other (the
//     EMD under the perceptual ground distance, ground_distance.h, whatever
//     ranked them) and their paths are the same once every size written in
//     them is left out (a run of digits, 'x', digits, and a '_', '-' or
//     '@' before it): Elephants.jpg and Elephants_3840x2160.jpg,
//     48x48/places/folder.png and 512x512/places/folder.png,
//     images/1920x1080.jpg and images/2560x1600.jpg.
// A picture scaled down keeps its colours but not every share: Debian's
// Elephants at 3840x2160 and 5640x3172 lie 0.48 and 0.71 from the
// 1920x1080 one, Adwaita's folder icon at 48, 32 and 16 pixels 1.6, 2.4
// and 3.2 from the 512-pixel one; while the folder and the folder with a
// music note, both 512 pixels, lie 0.80 apart, and MATE's five white
// overlays (Flow, Gulp, Silk, Spring, Waves: faint patterns on white) have
// one descriptor: colours alone cannot tell a smaller copy from a near
// picture, the name and the file can. Images of another format have no
// known size and are never copies. A result is a copy of the first result
// before it that it is a copy of and that is itself no copy; the first of
// each picture is shown. Copies are looked for among a query's first
// kCopyResults results, so that a ranking of a whole large collection
// (-k 0) reads no more headers than that.
#ifndef HUELOOM_RANK_OUTPUT_COPIES_H_
#define HUELOOM_RANK_OUTPUT_COPIES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "rank/collection/image_size.h"
#include "rank/output/results.h"

namespace Hueloom {

constexpr double kCopyAspect = 0.01;        // relative
constexpr std::size_t kCopyResults = 1000;  // a query's results looked at
constexpr double kNamedCopyDistance = 5.0;  // perceptual EMD, names alike

// path with every size written in it left out, as the rule above says.
std::string withoutSizes(const std::string& path);

// One result as the rule sees it.
struct CopyCandidate {
  const std::vector<int>* descriptor;  // kBins values
  ImageFile file;
  const std::string* path;
};

// For each result, in ranking order, the index of the earlier result it
// is a copy of (the first of its picture), or -1.
// REQUIRES: every descriptor has kBins values >= 0.
std::vector<int> findCopies(const std::vector<CopyCandidate>& results);

// The copies among count ranked results, result k being the image of
// descriptor(k) at path(k) whose file is file(k) (readImageFile of the
// path, or the caller's copy of it): each one's size into (*sizes)[k], then
// findCopies.
std::vector<int> copiesAmong(std::size_t count,
                             const std::function<std::vector<int>(std::size_t)>& descriptor,
                             const std::function<const std::string&(std::size_t)>& path,
                             const std::function<ImageFile(std::size_t)>& file,
                             std::vector<ImageSize>* sizes);

// Fills in every query's sizes and copyOf (results.h) for its first
// kCopyResults matches (copiesAmong), each image's header read once
// however many queries rank it; the others have no size and are no
// copies. A run calls it once its matches are ranked.
// REQUIRES: report->collection is set.
void markCopies(Results* report);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_COPIES_H_
