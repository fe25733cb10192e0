// The descriptor pool in a process of its own, fresh, for the tests whose
// workers must start small: a worker may use without limit the heap it
// inherits, and a test process that has made and freed many fixtures
// hands it megabytes.
//
// usage: decode_runner BUDGET WORKERS SECONDS FILE...
//
// Describes the files as hueloom-rank does (DescriptorKind::kSeenPixels)
// on WORKERS workers sharing BUDGET bytes, each image given at most
// SECONDS, and prints one line per file,
// "INDEX DECODED NOTE", the note quoted. Exit status 0; 2 on a bad command
// line.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/text.h"
#include "decode/descriptor_pool.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: decode_runner BUDGET WORKERS SECONDS FILE...\n";
    return 2;
  }
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  options.memoryBudget = std::strtoull(argv[1], nullptr, 10);
  options.workers = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  options.timeoutSeconds = std::strtod(argv[3], nullptr);
  const std::vector<std::string> paths(argv + 4, argv + argc);
  Hueloom::RecordingReporter reporter;
  const std::vector<Hueloom::ImageDescriptor> images =
      Hueloom::describeImages(paths, options, reporter);
  for (std::size_t i = 0; i < images.size(); ++i)
    std::cout << i << ' ' << images[i].decoded << ' ' << Hueloom::quoted(images[i].note) << '\n';
  std::cout.flush();
  return std::cout ? 0 : 1;
}
