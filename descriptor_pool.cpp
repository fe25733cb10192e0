// FIRST CUT: decodes one image after another in this process. The worker
// processes replace this; the interface stays.
#include "descriptor_pool.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "gendescriptor.h"
#include "utils.h"

namespace Hueloom {

std::string decodeWarning(const std::string& path,
                          const ImageDescriptor& image) {
  if (!image.decoded) {
    std::string line = "warning: cannot decode image " + quoted(path);
    if (!image.note.empty()) line += ": " + image.note;
    return line + "; its descriptor is all zeros";
  }
  if (image.note.empty()) return std::string();
  return "warning: image " + quoted(path) + ": " + image.note;
}

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

namespace {

ImageDescriptor describeOne(const std::string& path) {
  ImageDescriptor image;
  image.values.assign(kBins, 0);
  struct stat info;
  if (path.find('\0') == std::string::npos && stat(path.c_str(), &info) != 0) {
    image.note = std::strerror(errno);
    return image;
  }
  if (path.find('\0') == std::string::npos && !S_ISREG(info.st_mode)) {
    image.note = "not a regular file";
    return image;
  }
  image.values = gendescriptor(path, &image.decoded);
  return image;
}

}  // namespace

std::vector<ImageDescriptor> describeImages(
    const std::vector<std::string>& paths, const DecodeOptions& options,
    const DescriptorSink& sink) {
  std::vector<ImageDescriptor> images;
  images.reserve(paths.size());
  ProgressLine progress(options.progressLabel,
                        options.progressLabel.empty() ? 0 : paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    images.push_back(describeOne(paths[i]));
    if (sink) {
      sink(i, images.back());
    } else {
      const std::string warning = decodeWarning(paths[i], images.back());
      if (!warning.empty()) printWarning(warning);
    }
    progress.update(i + 1);
  }
  return images;
}

}  // namespace Hueloom
