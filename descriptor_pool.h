// The descriptors of many image files, computed on every CPU the process
// may use, each decode isolated from the program.
//
// Both programs reach the decoder only through describeImages: hueloom for
// its image list and its query image, hueloom-rank for its list, its query
// images and its thumbnails.
#ifndef HUELOOM_DESCRIPTOR_POOL_H_
#define HUELOOM_DESCRIPTOR_POOL_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Hueloom {

// The descriptor of one image file, with what happened while decoding it.
struct ImageDescriptor {
  std::vector<int> values;  // kBins truncated percentages; all 0 unless decoded
  bool decoded = false;     // the file gave pixels
  // When !decoded: why, where it is known ("No such file or directory",
  // "not a regular file", "the decoder crashed (signal 6)", ...), or "".
  // When decoded: what is wrong with the pixels it gave, as a clause of the
  // warning, or "" when there is nothing to say. It never names the path,
  // so it stays true of the same file under another name.
  std::string note;
};

// The warning line (no line feed) for the image at path, or "" when there
// is nothing to warn about:
//   warning: cannot decode image "PATH": NOTE; its descriptor is all zeros
//   warning: cannot decode image "PATH"; its descriptor is all zeros
//   warning: image "PATH": NOTE
std::string decodeWarning(const std::string& path, const ImageDescriptor& image);

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned availableCpus();

struct DecodeOptions {
  unsigned workers = 0;   // decoders at once; 0: availableCpus()
  // While standard error is a terminal, progress is shown as
  // "LABEL: done of total"; an empty label shows none.
  std::string progressLabel;
};

// Called once for every image, in list order (index 0, 1, ...), on the
// calling thread, as soon as it and every image before it are done.
using DescriptorSink =
    std::function<void(std::size_t index, const ImageDescriptor& image)>;

// The descriptor of every path, in list order. Without a sink, the warning
// of every image that has one is printed (printWarning, console.h) in list
// order, each once; a sink replaces that printing.
std::vector<ImageDescriptor> describeImages(
    const std::vector<std::string>& paths, const DecodeOptions& options,
    const DescriptorSink& sink = nullptr);

}  // namespace Hueloom

#endif  // HUELOOM_DESCRIPTOR_POOL_H_
