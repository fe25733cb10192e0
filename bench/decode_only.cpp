// Decodes every image of a list file the way the index build does, and
// nothing else: the yardstick for what the descriptor adds to decoding.
//
// usage: decode_only [--pixels] LIST_FILE
//
// With --pixels it prints, instead of the totals, one line per decoded
// image: its pixel count, a tab and its path (the sizes a balanced split
// of the list is made from).
//
// The list is read as the program reads pics.txt (one path per line, split
// at line feeds only) and every path goes to cv::imread with IMREAD_COLOR,
// the call gendescriptor makes. Prints the images decoded and failed, the
// pixels decoded, and the processor time of the decoding loop (user and
// system time of every thread of the process, since some codecs may decode
// on helper threads) next to the wall time.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "bench_support.h"

int main(int argc, char** argv) {
  const bool perImage = argc == 3 && std::string(argv[1]) == "--pixels";
  if (argc != 2 && !perImage) {
    std::fprintf(stderr, "usage: decode_only [--pixels] LIST_FILE\n");
    return 2;
  }
  const char* listFile = argv[argc - 1];
  std::vector<std::string> paths;
  if (!bench::readList(listFile, &paths)) {
    std::fprintf(stderr, "decode_only: cannot read %s\n", listFile);
    return 1;
  }

  const double cpuStart = bench::processorSeconds();
  const double wallStart = bench::wallSeconds();
  std::size_t decoded = 0;
  double pixels = 0.0;
  for (const std::string& path : paths) {
    // Each image is released before the next is read, as in the build.
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) continue;
    ++decoded;
    pixels += static_cast<double>(image.rows) * image.cols;
    if (perImage)
      std::printf("%lld\t%s\n", static_cast<long long>(image.rows) * image.cols, path.c_str());
  }
  const double cpu = bench::processorSeconds() - cpuStart;
  const double wall = bench::wallSeconds() - wallStart;

  if (perImage) return 0;
  std::printf("images %zu decoded %zu failed %zu megapixels %.1f\n", paths.size(), decoded,
              paths.size() - decoded, pixels / 1e6);
  std::printf("decode cpu %.3f s wall %.3f s\n", cpu, wall);
  return 0;
}
