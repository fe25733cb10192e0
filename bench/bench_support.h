// What the benchmark programs share: their clocks, their list files, one
// median, and the count of the bytes operator new holds.
#ifndef HUELOOM_BENCH_BENCH_SUPPORT_H_
#define HUELOOM_BENCH_BENCH_SUPPORT_H_

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "line_reader.h"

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
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Appends the lines of the list file at path to *lines, as the programs
// read pics.txt (Hueloom::LineReader). False when it cannot be read.
inline bool readList(const std::string& path, std::vector<std::string>* lines) {
  Hueloom::LineReader in(path);
  for (std::string line; in.next(&line);) lines->push_back(line);
  return in.error() == 0;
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
