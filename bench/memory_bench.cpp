// Heap held after the index build, against the index data itself.
//
// usage: memory_bench [IMAGES]   (default 20000)
//
// The index data of N images is 512 descriptor ints and 512 per-bin records
// of 8 bytes per image: 6144 * N bytes. Everything else the index holds (the
// paths, the run lists, the bin centres, allocator headers, spare vector
// capacity) should stay small beside it. The bench writes a few distinct 8x8
// images, lists them over and over up to N paths, builds the index, and
// compares the heap in use after the build with the heap in use before the
// index existed. Exits with status 1 when the ratio is above 1.15.
//
// The build prints its own progress lines to standard output in between.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "bench_support.h"
#include "gendescriptor.h"
#include "palette_index.h"

namespace {

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The "Vm..." line of /proc/self/status, e.g. "VmRSS: 1234 kB".
std::string procStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0) return line;
  return key + " unknown";
}

}  // namespace

int main(int argc, char** argv) {
  const long images = argc > 1 ? std::atol(argv[1]) : 20000;
  if (images <= 0) {
    std::fprintf(stderr, "usage: memory_bench [IMAGES]\n");
    return 2;
  }

  char dirTemplate[] = "/tmp/hueloom-memory-XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  // Four images of two to five colours, so the descriptors have a handful
  // of non-zero bins, as flat artwork does.
  const std::vector<std::vector<cv::Vec3b>> palettes = {
      {{0, 0, 255}, {255, 255, 255}},
      {{40, 200, 40}, {10, 10, 10}, {200, 100, 0}},
      {{255, 0, 0}, {0, 255, 255}, {128, 128, 128}, {0, 0, 0}},
      {{90, 30, 160}, {250, 250, 0}, {5, 80, 5}, {180, 180, 255}, {60, 60, 60}},
  };
  std::vector<std::string> imagePaths;
  for (std::size_t k = 0; k < palettes.size(); ++k) {
    cv::Mat image(8, 8, CV_8UC3);
    for (int p = 0; p < 64; ++p)
      image.at<cv::Vec3b>(p / 8, p % 8) = palettes[k][p % palettes[k].size()];
    imagePaths.push_back(std::string(dir) + "/" + std::to_string(k) + ".png");
    if (!cv::imwrite(imagePaths.back(), image)) {
      std::fprintf(stderr, "cannot write %s\n", imagePaths.back().c_str());
      return 1;
    }
  }
  const std::string listPath = std::string(dir) + "/pics.txt";
  {
    std::ofstream list(listPath, std::ios::binary);
    for (long i = 0; i < images; ++i)
      list << imagePaths[static_cast<std::size_t>(i) % imagePaths.size()] << '\n';
  }

  // One descriptor first, so that the decoder's one-time state (the codec
  // registry, the library's log and thread setup) is not counted as the
  // index's.
  gendescriptor(imagePaths.front());
  const std::size_t heapBefore = heapInUse();
  const std::size_t newBefore = bench::heapHeld();
  bench::resetHeapPeak();
  const std::string rssBefore = procStatus("VmRSS");

  Hueloom::PaletteIndex index;
  if (!index.loadPics(listPath)) {
    std::fprintf(stderr, "memory_bench: cannot read %s\n", listPath.c_str());
    return 1;
  }
  index.buildIndex();

  const std::size_t heapAfter = heapInUse();
  const double indexData = 6144.0 * static_cast<double>(images);
  const double held = static_cast<double>(heapAfter - heapBefore);
  const double ratio = held / indexData;
  const std::size_t peak = bench::heapPeak() - newBefore;
  std::printf("images                       %ld\n", images);
  std::printf("index data (6144 * N)        %.0f bytes\n", indexData);
  std::printf("heap held after the build    %.0f bytes\n", held);
  std::printf("ratio                        %.4f (limit 1.15)\n", ratio);
  std::printf("operator new held after      %zu bytes\n", bench::heapHeld() - newBefore);
  std::printf("operator new peak in build   %zu bytes (%.4f of index data)\n", peak,
              static_cast<double>(peak) / indexData);
  std::printf("before the index  %s\n", rssBefore.c_str());
  std::printf("after the build   %s, %s\n", procStatus("VmRSS").c_str(),
              procStatus("VmHWM").c_str());

  for (const std::string& path : imagePaths) std::remove(path.c_str());
  std::remove(listPath.c_str());
  rmdir(dir);
  return ratio > 1.15 ? 1 : 0;
}
