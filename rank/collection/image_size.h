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

// An image file as the rule for copies (rank/output/copies.h) knows it:
// the size its header declares, and which file it is.
struct ImageFile {
  ImageSize size;
  // The file, links followed (its device and inode), and its length in
  // bytes; all 0 when it cannot be opened.
  std::uint64_t device = 0, inode = 0, bytes = 0;
};

// The width and height the PNG or JPEG file at path declares in its header
// (declaredSize, decode/files.h: a few small reads, nothing decoded, safe
// outside the decoding workers), unknown (0 by 0) for any other file or
// one whose header gives none; and the file's identity and length.
ImageFile readImageFile(const std::string& path);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_IMAGE_SIZE_H_
