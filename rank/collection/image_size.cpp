#include "rank/collection/image_size.h"

#include <unistd.h>

#include "decode/files.h"

namespace Hueloom {

ImageSize declaredImageSize(const std::string& path) {
  ImageSize size;
  const int fd = openRegular(path, nullptr);
  if (fd < 0) return size;
  std::uint32_t width = 0, height = 0;
  bool jpeg = false;
  if (declaredSize(fd, &width, &height, &jpeg)) size = ImageSize{width, height};
  close(fd);
  return size;
}

}  // namespace Hueloom
