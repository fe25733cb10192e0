// Reaches inside a PaletteIndex, for tests that check or set up the built
// lists directly.
#ifndef HUELOOM_TESTS_PALETTE_INDEX_PEER_H_
#define HUELOOM_TESTS_PALETTE_INDEX_PEER_H_

#include "palette_index.h"

namespace Hueloom {

struct PaletteIndexPeer {
  static std::vector<cv::Vec3b>& colors(PaletteIndex& i) { return i.colors; }
  static std::vector<std::vector<ColorPercent>>& colorIndex(PaletteIndex& i) {
    return i.colorIndex;
  }
  static std::vector<std::vector<SingleColor>>& picIndex(PaletteIndex& i) {
    return i.picIndex;
  }
  static std::vector<std::vector<int>>& descriptors(PaletteIndex& i) {
    return i.descriptors;
  }
  static std::vector<std::string>& fileNames(PaletteIndex& i) {
    return i.fileNames;
  }
};

}  // namespace Hueloom

#endif  // HUELOOM_TESTS_PALETTE_INDEX_PEER_H_
