/*
 * Opens one regular file and takes its identity and length from the status read at opening, then
 * its declared size through the same descriptor.
 */
#include "rank/collection/image_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include "decode/files.h"

namespace Hueloom {

ImageFile readImageFile(const std::string& path) {
  ImageFile file;
  struct stat info {};
  const int fd = openRegular(path, nullptr, &info);
  if (fd < 0) return file;
  file.device = static_cast<std::uint64_t>(info.st_dev);
  file.inode = static_cast<std::uint64_t>(info.st_ino);
  file.bytes = static_cast<std::uint64_t>(info.st_size);
  std::uint32_t width = 0, height = 0;
  bool jpeg = false;
  // A header without a size leaves 0 by 0.
  if (declaredSize(fd, &width, &height, &jpeg)) file.size = ImageSize{width, height};
  close(fd);
  return file;
}

}  // namespace Hueloom
