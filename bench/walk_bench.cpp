// What a folder costs as a collection next to a list of its paths.
//
// usage: walk_bench LIST DIR [ROUNDS]   (default 9 rounds)
//
// LIST names, one a line, the images that a walk of DIR finds, in the
// walk's order (LC_ALL=C sort of the paths). Each round, in turns (which
// goes first alternates), reads LIST as hueloom-rank reads a list
// (readLines), then looks at each of its paths once on every CPU
// (statRegular, the least that a run does with a listed path before
// anything else, and as the store and the decoding pool do it), and
// walks DIR as hueloom-rank walks a folder (walkFolder: every folder read,
// every regular file opened for its first bytes on every CPU). Checks
// that the walk gives exactly the list, then prints every round's wall
// and processor times and the medians: the list read alone, the list with
// its stats, the walk, and the walk's ratios to both. The file cache is
// warm after the first round.
//
// bench/walk_collection.sh makes the folder and times whole runs of the
// program over it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "decode_files.h"
#include "decode_limits.h"
#include "rank/folder_walk.h"
#include "rank/run.h"
#include "report.h"
#include "utils.h"

namespace {

using bench::median;
using bench::processorSeconds;
using bench::wallSeconds;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: walk_bench LIST DIR [ROUNDS]\n");
    return 2;
  }
  const std::string listPath = argv[1], dir = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  if (rounds <= 0) return 2;

  std::vector<double> readWall, statWall, walkWall, readCpu, statCpu, walkCpu;
  std::vector<std::string> listed, walked;
  std::printf("%-6s %18s %18s %18s   (wall/cpu)\n", "round", "list read", "list and stat",
              "walk");
  for (int r = 0; r < rounds; ++r) {
    double rw = 0, rc = 0, sw = 0, sc = 0, ww = 0, wc = 0;
    for (int half = 0; half < 2; ++half) {
      if ((half == 0) == (r % 2 == 0)) {
        listed.clear();
        std::string error;
        double c = processorSeconds(), w = wallSeconds();
        if (!Hueloom::readLines(listPath, &listed, &error)) {
          std::fprintf(stderr, "walk_bench: cannot read %s: %s\n", listPath.c_str(),
                       error.c_str());
          return 1;
        }
        rc = processorSeconds() - c;
        rw = wallSeconds() - w;
        std::vector<char> regular(listed.size());
        inSlices(listed.size(), Hueloom::availableCpus(), [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            struct stat info;
            regular[i] = Hueloom::statRegular(listed[i], &info, nullptr);
          }
        });
        sc = processorSeconds() - c;
        sw = wallSeconds() - w;
        const auto regularCount =
            static_cast<std::size_t>(std::count(regular.begin(), regular.end(), 1));
        if (regularCount != listed.size()) {
          std::fprintf(stderr, "walk_bench: %zu of the %zu listed paths are no regular file\n",
                       listed.size() - regularCount, listed.size());
          return 1;
        }
      } else {
        walked.clear();
        Hueloom::RecordingReporter reporter;
        std::string error;
        const double c = processorSeconds(), w = wallSeconds();
        if (!Hueloom::walkFolder(dir, reporter, nullptr, &walked, nullptr, &error)) {
          std::fprintf(stderr, "walk_bench: cannot walk %s: %s\n", dir.c_str(), error.c_str());
          return 1;
        }
        wc = processorSeconds() - c;
        ww = wallSeconds() - w;
      }
    }
    if (walked != listed) {
      std::fprintf(stderr, "walk_bench: the walk gave %zu paths, the list %zu, or in another "
                           "order\n",
                   walked.size(), listed.size());
      return 1;
    }
    readWall.push_back(rw);
    readCpu.push_back(rc);
    statWall.push_back(sw);
    statCpu.push_back(sc);
    walkWall.push_back(ww);
    walkCpu.push_back(wc);
    std::printf("%-6d %8.3f/%7.3f s %8.3f/%7.3f s %8.3f/%7.3f s\n", r + 1, rw, rc, sw, sc, ww,
                wc);
  }
  std::printf("paths %zu\n", listed.size());
  std::printf("median wall: list read %.3f s, list and stat %.3f s, walk %.3f s; the walk "
              "%.2fx the list and stat, %.1fx the list read\n",
              median(readWall), median(statWall), median(walkWall),
              median(walkWall) / median(statWall), median(walkWall) / median(readWall));
  std::printf("median cpu:  list read %.3f s, list and stat %.3f s, walk %.3f s\n",
              median(readCpu), median(statCpu), median(walkCpu));
  return 0;
}
