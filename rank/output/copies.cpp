/*
 * Marks, within a query's ranked matches, those that show the same picture as an earlier one.
 * markCopies takes the leading matches of each query, copiesAmong gathers their descriptors, files
 * and paths, and findCopies compares them in rank order. The outcome is a list parallel to those
 * matches: -1 for a picture that stands for itself, else the index of the earlier match it copies.
 */
#include "rank/output/copies.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "common/check.h"
#include "rank/search/explain.h"

namespace Hueloom {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool sameAspect(const ImageSize& a, const ImageSize& b) {
  // Cross products compare the ratios without dividing: 1920x1080 and 640x360 both give 691200.
  // The double keeps large sizes from overflowing int.
  const double x = double(a.width) * b.height, y = double(b.width) * a.height;
  return std::fabs(x - y) <= kCopyAspect * std::max(x, y);
}

}  // namespace

std::string withoutSizes(const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    // digits 'x' digits, at the start of a word
    std::size_t j = i;
    while (j < path.size() && isDigit(path[j])) ++j;
    // Only a preceding digit bars a start, so "img800x600" becomes "img", while a long number is
    // not tried again from its middle.
    const bool starts = i == 0 || !isDigit(path[i - 1]);
    if (starts && j > i && j < path.size() && (path[j] == 'x' || path[j] == 'X')) {
      std::size_t k = j + 1;
      while (k < path.size() && isDigit(path[k])) ++k;
      if (k > j + 1) {
        // One separator goes with the size, so "cat-800x600.jpg" and "cat.jpg" compare equal.
        if (!out.empty() && (out.back() == '_' || out.back() == '-' || out.back() == '@'))
          out.pop_back();
        i = k;
        continue;
      }
    }
    out += path[i++];
  }
  return out;
}

std::vector<int> findCopies(const std::vector<CopyCandidate>& results) {
  const GroundDistance& ground = GroundDistance::of(Distance::kPerceptual);
  std::vector<int> copyOf(results.size(), -1);
  std::vector<std::size_t> firsts;  // results that are no copy
  std::vector<std::string> names;   // each result's path without its sizes
  for (const CopyCandidate& c : results) names.push_back(withoutSizes(*c.path));
  for (std::size_t k = 0; k < results.size(); ++k) {
    const CopyCandidate& c = results[k];
    HUELOOM_CHECK(c.descriptor != nullptr && c.path != nullptr);
    // Only results that are no copy are compared against, so an entry never points to another
    // copy; the nearest fitting one wins.
    for (std::size_t f : firsts) {
      const CopyCandidate& first = results[f];
      const ImageSize &size = c.file.size, &firstSize = first.file.size;
      if (!size.known() || !firstSize.known() || !sameAspect(size, firstSize)) continue;
      // Inode numbers are unique only within a device; inode 0 is not taken as an identity below.
      const bool sameFile = c.file.inode == first.file.inode && c.file.device == first.file.device;
      const bool sameDescriptor = *c.descriptor == *first.descriptor;
      const bool duplicate = c.file.bytes == first.file.bytes && size.width == firstSize.width &&
                             size.height == firstSize.height && sameDescriptor;
      // The costly distance is computed last, only for equal names with differing descriptors.
      if ((c.file.inode != 0 && sameFile) || duplicate ||
          (names[k] == names[f] &&
           (sameDescriptor ||
            explainMatch(*first.descriptor, false, *c.descriptor, ground).distance <=
                kNamedCopyDistance))) {
        copyOf[k] = static_cast<int>(f);
        break;
      }
    }
    if (copyOf[k] < 0) firsts.push_back(k);
  }
  return copyOf;
}

std::vector<int> copiesAmong(std::size_t count,
                             const std::function<std::vector<int>(std::size_t)>& descriptor,
                             const std::function<const std::string&(std::size_t)>& path,
                             const std::function<ImageFile(std::size_t)>& file,
                             std::vector<ImageSize>* sizes) {
  std::vector<std::vector<int>> descriptors;
  std::vector<ImageFile> files;
  descriptors.reserve(count);
  files.reserve(count);
  // Descriptors are all stored before the next loop takes their addresses, which a growing vector
  // would invalidate. The references from path must stay valid until findCopies returns.
  for (std::size_t k = 0; k < count; ++k) {
    descriptors.push_back(descriptor(k));
    files.push_back(file(k));
  }
  std::vector<CopyCandidate> candidates;
  sizes->clear();
  for (std::size_t k = 0; k < count; ++k) {
    candidates.push_back({&descriptors[k], files[k], &path(k)});
    sizes->push_back(files[k].size);
  }
  return findCopies(candidates);
}

void markCopies(Results* report) {
  // Shared by all queries, so an image matched by several is read once.
  std::unordered_map<std::uint32_t, ImageFile> files;  // by image id
  for (RankedQuery& q : report->queries)
    q.copyOf = copiesAmong(
        std::min(q.matches.size(), kCopyResults),
        [&](std::size_t k) { return report->descriptor(q.matches[k].image); },
        [&](std::size_t k) -> const std::string& { return report->paths[q.matches[k].image]; },
        [&](std::size_t k) {
          const std::uint32_t id = q.matches[k].image;
          const auto known = files.find(id);
          if (known != files.end()) return known->second;
          return files.emplace(id, readImageFile(report->paths[id])).first->second;
        },
        &q.sizes);
}

}  // namespace Hueloom
