// Holds the row-by-row decoders against cv::imread over a list of files:
// the same pixels per bin, the same files rejected, and the time of each.
//
// usage: decode_paths LIST_FILE            compare both ways on every file
//        decode_paths --rows FILE          count FILE row by row only
//        decode_paths --imread FILE        count FILE through cv::imread only
//
// The list is one path per line. For every file both ways count its pixels
// per colour bin (Hueloom::countRowByRow, Hueloom::countWithImread); a
// file the row-by-row decoders leave to cv::imread is counted as such and
// timed on neither side. Every file where the two differ is printed, with
// the note of every file that has one, and the exit status is 1 when there
// is a difference. The last line names the largest image compared. The single-file forms exist for
// measuring each way's peak memory in a process of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "decode/describe.h"
#include "decode/imread_pixels.h"
#include "gendescriptor.h"

namespace {

using bench::processorSeconds;
using Hueloom::BinCounts;
using Hueloom::RowByRow;

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int countOne(const char* mode, const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  BinCounts counts;
  std::string note;
  const double start = processorSeconds();
  const char* outcome = "decoded";
  if (std::strcmp(mode, "--rows") == 0) {
    const RowByRow r = Hueloom::countRowByRow(fd, &counts, &note);
    outcome = r == RowByRow::kCounted  ? "decoded"
              : r == RowByRow::kFailed ? "rejected"
                                       : "left to cv::imread";
  } else if (!Hueloom::countWithImread(fd, &counts, &note)) {
    outcome = "rejected";
  }
  std::printf("%s %s: %s, %.1f megapixels, %.3f s, peak %ld MiB%s%s\n", mode + 2, path, outcome,
              static_cast<double>(counts.pixels) / 1e6, processorSeconds() - start,
              peakKiB() / 1024, note.empty() ? "" : ", note: ", note.c_str());
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--rows") == 0 || std::strcmp(argv[1], "--imread") == 0))
    return countOne(argv[1], argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_paths LIST_FILE | --rows FILE | --imread FILE\n");
    return 2;
  }
  std::vector<std::string> paths;
  if (!bench::readList(argv[1], &paths)) {
    std::fprintf(stderr, "decode_paths: cannot read %s\n", argv[1]);
    return 2;
  }

  std::size_t compared = 0, rejected = 0, leftToImread = 0, noted = 0, differ = 0;
  double rowSeconds = 0, imreadSeconds = 0, pixels = 0;
  std::string largest;
  uint64_t largestPixels = 0;
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(path.c_str());
      continue;
    }
    BinCounts rows, whole;
    std::string rowNote, imreadNote;
    const double t0 = processorSeconds();
    const RowByRow r = Hueloom::countRowByRow(fd, &rows, &rowNote);
    const double t1 = processorSeconds();
    const bool decoded = Hueloom::countWithImread(fd, &whole, &imreadNote);
    const double t2 = processorSeconds();
    close(fd);
    if (r == RowByRow::kNotTaken) {
      ++leftToImread;
      continue;
    }
    ++compared;
    rowSeconds += t1 - t0;
    imreadSeconds += t2 - t1;
    pixels += static_cast<double>(whole.pixels);
    if (whole.pixels > largestPixels) {
      largestPixels = whole.pixels;
      largest = path;
    }
    if (!decoded) ++rejected;
    if (!rowNote.empty()) {
      ++noted;
      std::printf("note %s: %s\n", path.c_str(), rowNote.c_str());
    }
    const bool same = (r == RowByRow::kFailed && !decoded) ||
                      (r == RowByRow::kCounted && decoded && rows.pixels == whole.pixels &&
                       rows.bins == whole.bins);
    if (!same) {
      ++differ;
      std::printf("DIFFERENT %s: row by row %s %llu pixels, cv::imread %s %llu pixels\n",
                  path.c_str(), r == RowByRow::kCounted ? "decoded" : "rejected",
                  static_cast<unsigned long long>(rows.pixels), decoded ? "decoded" : "rejected",
                  static_cast<unsigned long long>(whole.pixels));
    }
  }
  std::printf(
      "files %zu compared %zu (rejected by both %zu) left to cv::imread %zu "
      "with a note %zu different %zu\n",
      paths.size(), compared, rejected, leftToImread, noted, differ);
  std::printf("megapixels %.1f row by row %.3f s cv::imread %.3f s ratio %.3f\n", pixels / 1e6,
              rowSeconds, imreadSeconds, rowSeconds > 0 ? imreadSeconds / rowSeconds : 0.0);
  std::printf("largest %s (%.1f megapixels)\n", largest.c_str(),
              static_cast<double>(largestPixels) / 1e6);
  return differ == 0 ? 0 : 1;
}
