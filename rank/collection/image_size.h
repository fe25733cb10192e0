// The size an image file declares, read from its header alone: what the
// copies of one picture are told apart by (rank/output/copies.h).
#ifndef HUELOOM_RANK_COLLECTION_IMAGE_SIZE_H_
#define HUELOOM_RANK_COLLECTION_IMAGE_SIZE_H_

#include <cstdint>
#include <string>

namespace Hueloom {

struct ImageSize {
  std::uint32_t width = 0, height = 0;  // 0 by 0: not known
  bool known() const { return width > 0 && height > 0; }
};

// The width and height the PNG or JPEG file at path declares in its header
// (declaredSize, decode/files.h: a few small reads, nothing decoded, safe
// outside the decoding workers); unknown (0 by 0) for any other file, one
// that cannot be opened, or one whose header gives none.
ImageSize declaredImageSize(const std::string& path);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_IMAGE_SIZE_H_
