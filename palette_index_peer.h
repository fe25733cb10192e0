// The one way into a PaletteIndex from outside its operations: tests that
// check or set up the built lists directly, the fuzz targets and the
// benchmarks that time one step of the build. The program never uses it.
#ifndef HUELOOM_PALETTE_INDEX_PEER_H_
#define HUELOOM_PALETTE_INDEX_PEER_H_

#include <string>
#include <vector>

#include "palette_index.h"

namespace Hueloom {

struct PaletteIndexPeer {
  static std::vector<cv::Vec3b>& colors(PaletteIndex& i) { return i.colors; }
  static std::vector<std::vector<ColorPercent>>& colorIndex(PaletteIndex& i) {
    return i.colorIndex;
  }
  static std::vector<std::vector<SingleColor>>& picIndex(PaletteIndex& i) { return i.picIndex; }
  static std::vector<std::vector<int>>& descriptors(PaletteIndex& i) { return i.descriptors; }
  static std::vector<std::string>& fileNames(PaletteIndex& i) { return i.fileNames; }
  // The second half of buildIndex, over the descriptors already held.
  static void sortPerBinLists(PaletteIndex& i) { i.sortPerBinLists(); }
};

}  // namespace Hueloom

#endif  // HUELOOM_PALETTE_INDEX_PEER_H_
