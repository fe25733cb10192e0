// What a folder costs as a collection next to a list of its paths.
//
// usage: walk_bench LIST DIR [ROUNDS [STORE]]   (default 9 rounds)
//
// LIST names, one a line, the images that a walk of DIR finds, in the
// walk's order (LC_ALL=C sort of the paths). Each round, in turns (which
// goes first alternates), reads LIST as hueloom-rank reads a list
// (readLines), then looks at each of its paths once on every CPU
// (statRegular, the least that a run does with a listed path before
// anything else, and as the store and the decoding pool do it), and
// walks DIR as hueloom-rank walks a folder (walkFolder: every folder read,
// every regular file opened for its first bytes on every CPU). With
// STORE, a descriptor store that holds every image of LIST, each round
// also walks DIR as hueloom-rank walks it with that store: each walking
// thread asks the store about its part of the files
// (DescriptorStore::knownImages), and opens none. Checks that every walk
// gives exactly the list, then prints every round's wall and processor
// times and the medians: the list read alone, the list with its stats,
// the walk, the walk through the store, and their ratios to the list. The
// file cache is warm after the first round.
//
// bench/walk_collection.sh makes the folder and times whole runs of the
// program over it.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/reporter.h"
#include "common/slices.h"
#include "decode/files.h"
#include "decode/limits.h"
#include "rank/collection/folder_walk.h"
#include "rank/collection/list_file.h"
#include "rank/store/descriptor_store.h"

namespace {

using bench::median;
using bench::processorSeconds;
using bench::wallSeconds;

// Wall and processor seconds of each round of one part.
struct Times {
  std::vector<double> wall, cpu;
};

// Runs part, adding its times to *times.
template <typename Part>
bool timed(Times* times, const Part& part) {
  const double c = processorSeconds(), w = wallSeconds();
  if (!part()) return false;
  times->cpu.push_back(processorSeconds() - c);
  times->wall.push_back(wallSeconds() - w);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: walk_bench LIST DIR [ROUNDS [STORE]]\n");
    return 2;
  }
  const std::string listPath = argv[1], dir = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  const std::string storePath = argc > 4 ? argv[4] : "";
  if (rounds <= 0) return 2;

  Times read, stat, walk, stored;
  std::vector<std::string> listed;
  // The walk's paths, and whether they are the list's.
  const auto walkedTheList = [&](const std::vector<std::string>& walked) {
    if (walked == listed) return true;
    std::fprintf(stderr,
                 "walk_bench: the walk gave %zu paths, the list %zu, or in another "
                 "order\n",
                 walked.size(), listed.size());
    return false;
  };
  const auto readList = [&] {
    listed.clear();
    std::string error;
    if (Hueloom::readLines(listPath, &listed, &error)) return true;
    std::fprintf(stderr, "walk_bench: cannot read %s: %s\n", listPath.c_str(), error.c_str());
    return false;
  };
  const auto statList = [&] {
    std::vector<char> regular(listed.size());
    Hueloom::inSlices(listed.size(), Hueloom::availableCpus(),
                      [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) {
                          struct stat info;
                          regular[i] = Hueloom::statRegular(listed[i], &info, nullptr);
                        }
                      });
    const auto count = static_cast<std::size_t>(std::count(regular.begin(), regular.end(), 1));
    if (count == listed.size()) return true;
    std::fprintf(stderr, "walk_bench: %zu of the %zu listed paths are no regular file\n",
                 listed.size() - count, listed.size());
    return false;
  };
  const auto walkDir = [&](const Hueloom::KnownImages& known) {
    std::vector<std::string> walked;
    Hueloom::RecordingReporter reporter;
    std::string error;
    if (!Hueloom::walkFolder(dir, reporter, nullptr, known, &walked, nullptr, &error)) {
      std::fprintf(stderr, "walk_bench: cannot walk %s: %s\n", dir.c_str(), error.c_str());
      return false;
    }
    return walkedTheList(walked);
  };
  const auto walkThroughStore = [&] {
    std::atomic<std::size_t> unknown{0};
    const bool walked =
        walkDir([&storePath, &unknown](const std::string* paths, std::size_t count, bool* known) {
          Hueloom::DescriptorStore::knownImages(storePath, paths, count, known);
          unknown += static_cast<std::size_t>(std::count(known, known + count, false));
        });
    if (walked && unknown != 0)
      std::fprintf(stderr, "walk_bench: %zu of the files are not known to the store\n",
                   unknown.load());
    return walked && unknown == 0;
  };

  std::printf("%-6s %18s %18s %18s %18s   (wall/cpu)\n", "round", "list read", "list and stat",
              "walk", storePath.empty() ? "" : "walk, store");
  for (int r = 0; r < rounds; ++r) {
    // Which goes first alternates.
    const bool listFirst = r % 2 == 0;
    for (int half = 0; half < 2; ++half) {
      bool ok = true;
      if ((half == 0) == listFirst) {
        ok = timed(&read, readList) && timed(&stat, statList);
        if (ok) stat.wall.back() += read.wall.back(), stat.cpu.back() += read.cpu.back();
      } else {
        ok = timed(&walk, [&] { return walkDir(nullptr); }) &&
             (storePath.empty() || timed(&stored, walkThroughStore));
      }
      if (!ok) return 1;
    }
    std::printf("%-6d %8.3f/%7.3f s %8.3f/%7.3f s %8.3f/%7.3f s", r + 1, read.wall.back(),
                read.cpu.back(), stat.wall.back(), stat.cpu.back(), walk.wall.back(),
                walk.cpu.back());
    if (!storePath.empty()) std::printf(" %8.3f/%7.3f s", stored.wall.back(), stored.cpu.back());
    std::printf("\n");
  }
  std::printf("paths %zu\n", listed.size());
  std::printf(
      "median wall: list read %.3f s, list and stat %.3f s, walk %.3f s; the walk "
      "%.2fx the list and stat, %.1fx the list read\n",
      median(read.wall), median(stat.wall), median(walk.wall),
      median(walk.wall) / median(stat.wall), median(walk.wall) / median(read.wall));
  std::printf("median cpu:  list read %.3f s, list and stat %.3f s, walk %.3f s\n",
              median(read.cpu), median(stat.cpu), median(walk.cpu));
  if (!storePath.empty())
    std::printf(
        "median through the store: walk %.3f s wall, %.3f s cpu; %.2fx, %.2fx the "
        "list and stat\n",
        median(stored.wall), median(stored.cpu), median(stored.wall) / median(stat.wall),
        median(stored.cpu) / median(stat.cpu));
  return 0;
}
