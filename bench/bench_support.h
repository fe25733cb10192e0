// What the benchmark programs share: their clocks, their list files, the
// real images of this machine, one median, and the count of the bytes
// operator new holds.
#ifndef HUELOOM_BENCH_BENCH_SUPPORT_H_
#define HUELOOM_BENCH_BENCH_SUPPORT_H_

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/line_reader.h"

namespace bench {

// Processor time so far, user and system, of all this process's threads
// (some codecs decode on helper threads) and of every child process it has
// waited for (the decoding workers, all waited for when describeImages
// returns), in seconds: the programs' own measure (processorClock).
inline double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 +
         static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
         static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
}

// Seconds of a steady clock, for differences.
inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Appends the lines of the list file at path to *lines, as the programs
// read pics.txt (Hueloom::LineReader). False when it cannot be read.
inline bool readList(const std::string& path, std::vector<std::string>* lines) {
  Hueloom::LineReader in(path);
  std::string error;
  for (std::string line; in.next(&line, &error);) lines->push_back(line);
  return error.empty();
}

// The real images of this machine, sorted: every JPEG, PNG and WebP under
// the folders of Debian's mate-backgrounds, gnome-backgrounds and
// plasma-workspace-wallpapers (photos), openclipart-png (drawings with
// alpha) and opencv-doc; the photos alone when photosOnly.
inline std::vector<std::string> realImages(bool photosOnly) {
  namespace fs = std::filesystem;
  const char* const roots[] = {"/usr/share/backgrounds", "/usr/share/wallpapers",
                               "/usr/share/openclipart/png", "/usr/share/doc/opencv-doc"};
  std::vector<std::string> paths;
  for (const char* root : roots) {
    if (photosOnly &&
        (std::strstr(root, "openclipart") != nullptr || std::strstr(root, "/doc/") != nullptr))
      continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string ext = it->path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp")
        paths.push_back(it->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The middle value, the lower middle one of an even count, as the bench
// scripts take it (bench/common.sh); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

// The bytes this program holds from operator new now, and the most it has
// held since the last resetHeapPeak(). Counted by the replacement
// operator new and delete of bench/counting_new.cpp, which a program
// using these must link; every allocation is its usable size (what
// malloc_usable_size reports), from any thread.
std::size_t heapHeld();
std::size_t heapPeak();
void resetHeapPeak();

}  // namespace bench

#endif  // HUELOOM_BENCH_BENCH_SUPPORT_H_
