// A stand-in for hueloom-rank --format html until that lands: ranks every
// listed image for each query exhaustively (histMatchDist), explains the
// results, makes thumbnails in this process, and fills a SheetPage. The
// browser test and the README's screenshot use it.
#ifndef HUELOOM_TESTS_SHEET_DRIVER_H_
#define HUELOOM_TESTS_SHEET_DRIVER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "contact_sheet.h"

namespace sheet_driver {

struct Request {
  std::vector<std::string> list;      // the image paths
  std::vector<std::string> images;    // query images, numbered first
  std::vector<std::string> palettes;  // palette texts, "rrggbb:percent;..."
  std::size_t top = 10;               // results per query
  bool explain = false;
};

// The page without thumbnails: every result's (and image query's)
// thumbnail index points into *thumbnailPaths, which receives each path
// once, in order of first use. Relative paths are relative to
// workingDirectory, which need not be this process's.
Hueloom::SheetPage rankQueries(const Request& request,
                               const std::string& workingDirectory,
                               std::vector<std::string>* thumbnailPaths);

// Decodes each path (relative ones from workingDirectory) and scales it to
// at most maxSide pixels a side, as JPEG. In this process: a stand-in for
// the descriptor pool's isolated workers.
std::vector<Hueloom::SheetThumbnail> makeThumbnails(
    const std::vector<std::string>& paths, const std::string& workingDirectory,
    int maxSide);

}  // namespace sheet_driver

#endif  // HUELOOM_TESTS_SHEET_DRIVER_H_
