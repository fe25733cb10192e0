// What hueloom-rank's descriptors cost against hueloom's (every pixel as
// stored), file by file over a list, and how often they differ: the seen
// pixels (alpha from half, ICC profiles applied: --background keep), and
// the seen pixels with a solid background left out (the default).
//
// usage: seen_pixels LIST_FILE
//
// Every file is described the three ways in this process,
// Hueloom::describeFile, Hueloom::describeSeenPixels and
// Hueloom::describeSeenForeground (decode/describe.h), one right after the
// other so that all meet the file cache alike; which goes first turns
// from file to file. Prints how many files give the same descriptor as
// hueloom's, how many differ, how many have no visible pixel, how many
// have a note only the seen pixels give (a profile that cannot be used);
// every file whose background was left out, with its colour and share;
// then the processor time of each way.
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
  std::size_t same = 0, differ = 0, invisible = 0, noted = 0, failed = 0, backgrounds = 0;
  double seconds[3] = {0, 0, 0};  // stored, seen, foreground
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(paths[i].c_str());
      continue;
    }
    std::vector<int> stored, seen, foreground;
    std::string storedNote, seenNote, foregroundNote;
    bool storedOk = false, seenOk = false;
    Hueloom::Background background;
    for (int turn = 0; turn < 3; ++turn) {
      const int way = static_cast<int>((i + static_cast<std::size_t>(turn)) % 3);
      const double start = bench::processorSeconds();
      if (way == 0) {
        storedOk = Hueloom::describeFile(fd, &stored, &storedNote);
      } else if (way == 1) {
        seenOk = Hueloom::describeSeenPixels(fd, &seen, &seenNote);
      } else {
        Hueloom::describeSeenForeground(fd, &foreground, &foregroundNote, &background);
      }
      seconds[way] += bench::processorSeconds() - start;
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
    if (background.found()) {
      ++backgrounds;
      std::printf("background %s: #%06x %.2f%%\n", paths[i].c_str(), background.rgb,
                  background.share / 100.0);
    } else if (foreground != seen) {
      std::printf("changed without a background %s\n", paths[i].c_str());
    }
  }
  std::printf(
      "files %zu same %zu differ %zu no-visible-pixel %zu undecodable %zu "
      "with a profile note %zu with a background %zu\n",
      paths.size(), same, differ, invisible, failed, noted, backgrounds);
  std::printf("seconds stored %.3f seen %.3f ratio %.3f\n", seconds[0], seconds[1],
              seconds[0] > 0 ? seconds[1] / seconds[0] : 0.0);
  std::printf("background seconds seen %.3f foreground %.3f ratio %.3f\n", seconds[1], seconds[2],
              seconds[1] > 0 ? seconds[2] / seconds[1] : 0.0);
  return 0;
}
