// What hueloom-rank's descriptor (the seen pixels: alpha from half, ICC
// profiles applied) costs against hueloom's (every pixel as stored), file
// by file over a list, and how often the two differ.
//
// usage: seen_pixels LIST_FILE
//
// Every file is described both ways in this process, Hueloom::describeFile and
// Hueloom::describeSeenPixels (decode/describe.h), one right after the other so that
// both meet the file cache alike; which goes first alternates from file
// to file. Prints how many files give the same descriptor both ways, how
// many differ, how many have no visible pixel, how many have a note only
// the seen pixels give (a profile that cannot be used) and how many a
// profile converted, then the processor time of each way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "decode/describe.h"
#include "gendescriptor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seen_pixels LIST_FILE\n");
    return 2;
  }
  std::vector<std::string> paths;
  if (!bench::readList(argv[1], &paths)) {
    std::fprintf(stderr, "seen_pixels: cannot read %s\n", argv[1]);
    return 2;
  }
  std::size_t same = 0, differ = 0, invisible = 0, noted = 0, failed = 0;
  double storedSeconds = 0, seenSeconds = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(paths[i].c_str());
      continue;
    }
    std::vector<int> stored, seen;
    std::string storedNote, seenNote;
    bool storedOk = false, seenOk = false;
    for (int turn = 0; turn < 2; ++turn) {
      const bool storedTurn = (turn == 0) == (i % 2 == 0);
      const double start = bench::processorSeconds();
      if (storedTurn) {
        storedOk = Hueloom::describeFile(fd, &stored, &storedNote);
        storedSeconds += bench::processorSeconds() - start;
      } else {
        seenOk = Hueloom::describeSeenPixels(fd, &seen, &seenNote);
        seenSeconds += bench::processorSeconds() - start;
      }
    }
    close(fd);
    if (!storedOk && !seenOk) {
      ++failed;
    } else if (seenOk && seen.empty()) {
      ++invisible;
    } else if (seen == stored && seenOk == storedOk) {
      ++same;
    } else {
      ++differ;
    }
    if (seenNote != storedNote && !(seenOk && seen.empty())) {
      ++noted;
      std::printf("note %s: %s\n", paths[i].c_str(), seenNote.c_str());
    }
  }
  std::printf(
      "files %zu same %zu differ %zu no-visible-pixel %zu undecodable %zu "
      "with a profile note %zu\n",
      paths.size(), same, differ, invisible, failed, noted);
  std::printf("seconds stored %.3f seen %.3f ratio %.3f\n", storedSeconds, seenSeconds,
              storedSeconds > 0 ? seenSeconds / storedSeconds : 0.0);
  return 0;
}
