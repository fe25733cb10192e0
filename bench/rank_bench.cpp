// hueloom-rank's search over a large collection: latency of exact top-10
// palette and image queries on every CPU, EMDs per second per core, the
// speed-up over one thread, and the memory of the search.
//
// usage: rank_bench [IMAGES [ROUNDS [SET [DISTANCE]]]]
//   IMAGES    descriptors in the collection (default 100000)
//   ROUNDS    times every query is timed (default 5)
//   SET       "all" (default) or "photos": the wallpapers only, without the
//             clip-art and OpenCV's documentation images (photos have many
//             more colours a picture, so each EMD costs more)
//   DISTANCE  "perceptual", "rgb" or "both" (default): the ground distance
//             (ground_distance.h); with both, the same queries are timed
//             under each, and the ratio of their medians is printed
//
// The search threads are started once for all the latencies of a kind, as
// hueloom-rank starts them once a run. Past 1,000,000 images the check
// against the exhaustive ranking takes 12 queries and the solver-alone
// rates are left out (seconds a query).
//
// The collection is made of the descriptors of the real images installed by
// Debian's wallpaper, clip-art and OpenCV documentation packages, replicated
// up to IMAGES: copy 0 of each image is its own descriptor; every further
// copy moves one to three percentage points, one to three times, from one of
// its bins to a neighbouring bin (one level up or down in one channel), so
// that copies are alike but not equal, as in a real library with edited
// versions and bursts of similar shots. The descriptors of the real images
// are computed once and cached in the build tree (HUELOOM_RANK_CACHE), keyed
// by path, size and modification time; no image is decoded on a rerun.
//
// Queries: 36 palettes of 1 to 5 random colours whose percents sum to at
// most 100, the same shares asked of the colours' families (colour_families.h:
// "any blue" for each blue), and 36 image queries, the descriptors of random real images
// (which have their copies in the collection). Before timing, every query's
// top-10 with the lower bound is checked against the exhaustive top-10, and
// under rgb the distances against histMatchDist; a mismatch ends the run
// with status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "gendescriptor.h"
#include "palette_index.h"
#include "rank/palettes/colour_families.h"
#include "rank/search/ranking.h"
#include "rank/search/search_threads.h"
#include "real_descriptors.h"

namespace {

namespace fs = std::filesystem;
using bench::median;
using Hueloom::Collection;
using Hueloom::Match;
using Hueloom::SearchOptions;
using Hueloom::SearchStats;

// The same shares asked of families: each colour's share of the family
// that names most of its bin ("any blue" for a blue), families met twice
// summed.
Hueloom::Query familyPalette(const std::map<int, int>& colours) {
  std::map<int, int> shares;
  for (const auto& [rgb, percent] : colours) {
    int family = 0;
    for (int f = 1; f < Hueloom::kFamilies; ++f)
      if (Hueloom::familyShare(colourBin(rgb), f) > Hueloom::familyShare(colourBin(rgb), family))
        family = f;
    shares[family] += percent;
  }
  Hueloom::Query query(std::vector<int>(kBins, 0), true);
  for (const auto& [family, percent] : shares)
    query.families.push_back({family, Hueloom::familyBins(family), percent});
  return query;
}

using bench::perturbed;
using bench::randomColours;
using bench::realDescriptors;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0
                   : v[std::min(v.size() - 1,
                                static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Latency of single top-10 queries, each ranked alone on threads started
// beforehand, in ms: every query `rounds` times. Also counts the EMDs.
std::vector<double> latencies(const Collection& c, const std::vector<Hueloom::Query>& queries,
                              const Hueloom::GroundDistance& ground, unsigned threads, int rounds,
                              SearchStats* stats) {
  Hueloom::SearchThreads pool(threads);  // started once, as a run does
  SearchOptions options;
  options.ground = &ground;
  options.pool = &pool;
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& q : queries) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto result = rankQueries(c, {q}, options, stats);
      const auto t1 = std::chrono::steady_clock::now();
      ms.push_back(1000 * seconds(t0, t1));
    }
  }
  return ms;
}

// EMDs per second with the bound off, over `queries`.
double exhaustiveRate(const Collection& c, const std::vector<Hueloom::Query>& queries,
                      const Hueloom::GroundDistance& ground, unsigned threads) {
  SearchOptions options;
  options.ground = &ground;
  options.threads = threads;
  options.lowerBound = false;
  SearchStats stats;
  const auto t0 = std::chrono::steady_clock::now();
  rankQueries(c, queries, options, &stats);
  const auto t1 = std::chrono::steady_clock::now();
  return static_cast<double>(stats.emds) / seconds(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
  const long images = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string set = argc > 3 ? argv[3] : "all";
  const std::string distanceArg = argc > 4 ? argv[4] : "both";
  std::vector<Hueloom::Distance> distances;
  Hueloom::Distance chosen;
  if (distanceArg == "both")
    distances = {Hueloom::Distance::kPerceptual, Hueloom::Distance::kRgb};
  else if (Hueloom::parseDistance(distanceArg, &chosen))
    distances = {chosen};
  if (images <= 0 || rounds <= 0 || (set != "all" && set != "photos") || distances.empty()) {
    std::fprintf(stderr,
                 "usage: rank_bench [IMAGES [ROUNDS [all|photos "
                 "[perceptual|rgb|both]]]]\n");
    return 2;
  }
  const char* cacheEnv = std::getenv("HUELOOM_RANK_CACHE");
  const std::string cacheFile = cacheEnv != nullptr ? cacheEnv : HUELOOM_RANK_CACHE;
  const std::vector<std::vector<int>> real = realDescriptors(cacheFile, set == "photos");
  if (real.empty()) {
    std::fprintf(stderr,
                 "no real images: install mate-backgrounds gnome-backgrounds "
                 "plasma-workspace-wallpapers openclipart-png opencv-doc\n");
    return 1;
  }

  std::mt19937 rng(42);
  const std::size_t before = bench::heapHeld();
  Collection collection;
  for (long i = 0; i < images; ++i) {
    const std::vector<int>& base = real[static_cast<std::size_t>(i) % real.size()];
    collection.add(i < static_cast<long>(real.size()) ? base : perturbed(base, rng), true);
  }
  collection.shrinkToFit();
  const std::size_t held = bench::heapHeld() - before;

  std::vector<Hueloom::Query> palettes, imageQueries, families;
  for (int q = 0; q < 36; ++q) {
    const std::map<int, int> colours = randomColours(rng);
    palettes.push_back(Hueloom::Query{paletteDescriptor(colours), true});
    families.push_back(familyPalette(colours));
  }
  for (int q = 0; q < 36; ++q) imageQueries.push_back({real[rng() % real.size()], false});

  const unsigned cpus = Hueloom::availableCpus();
  double bins = 0;
  for (const auto& d : real)
    for (int v : d) bins += v > 0;
  std::printf(
      "collection: %ld descriptors from %zu real images (%s, %.1f non-zero bins "
      "an image); %u CPUs; load %s\n",
      images, real.size(), set.c_str(), bins / static_cast<double>(real.size()), cpus,
      load().c_str());

  // Under each distance: exactness, latency, the solver alone.
  std::vector<double> medians[3];  // per kind, per distance
  for (const Hueloom::Distance distance : distances) {
    const Hueloom::GroundDistance& ground = Hueloom::GroundDistance::of(distance);
    std::printf("distance: %s\n", Hueloom::distanceName(distance));
    // Exact: bounded top-10 = exhaustive top-10; under rgb, distances =
    // histMatchDist.
    {
      // Past a million images the exhaustive ranking takes seconds a
      // query: the check takes 6 of each kind there.
      const std::size_t checked = images > 1000000 ? 6 : palettes.size();
      std::vector<Hueloom::Query> all(palettes.begin(), palettes.begin() + checked);
      all.insert(all.end(), imageQueries.begin(), imageQueries.begin() + checked);
      all.insert(all.end(), families.begin(), families.begin() + checked);
      SearchOptions bounded, exhaustive;
      bounded.ground = exhaustive.ground = &ground;
      bounded.threads = exhaustive.threads = cpus;
      exhaustive.lowerBound = false;
      const auto got = rankQueries(collection, all, bounded);
      const auto want = rankQueries(collection, all, exhaustive);
      Hueloom::PaletteIndex index;
      int mismatches = 0;
      for (std::size_t q = 0; q < all.size(); ++q) {
        for (std::size_t k = 0; k < want[q].size(); ++k) {
          if (got[q][k].image != want[q][k].image || got[q][k].distance != want[q][k].distance)
            ++mismatches;
          std::vector<int> a = all[q].values, b = collection.descriptor(want[q][k].image);
          if (distance == Hueloom::Distance::kRgb && all[q].families.empty() &&
              index.histMatchDist(a, b) != want[q][k].distance)
            ++mismatches;
        }
      }
      std::printf("check: %zu queries, top-10 with the bound = exhaustive top-10%s: %s\n",
                  all.size(),
                  distance == Hueloom::Distance::kRgb ? ", distances = histMatchDist" : "",
                  mismatches == 0 ? "yes" : "NO");
      if (mismatches != 0) return 1;
    }

    // Latency on every CPU, with the bound.
    const char* const kinds[] = {"palette", "image  ", "family "};
    for (int kind = 0; kind < 3; ++kind) {
      const auto& queries = kind == 0 ? palettes : kind == 1 ? imageQueries : families;
      SearchStats stats;
      const std::vector<double> ms = latencies(collection, queries, ground, cpus, rounds, &stats);
      medians[kind].push_back(median(ms));
      const double perQuery =
          static_cast<double>(stats.emds) / static_cast<double>(queries.size() * rounds);
      std::printf(
          "%s top-10, %u threads: median %.1f ms, p90 %.1f ms, max %.1f ms; "
          "%.0f EMDs a query (%.1f%% of the images)\n",
          kinds[kind], cpus, median(ms), percentile(ms, 0.9), percentile(ms, 1.0), perQuery,
          100 * perQuery / static_cast<double>(images));
    }
    // The same on one thread, for the speed-up.
    for (int kind = 0; kind < 3; ++kind) {
      const auto& all = kind == 0 ? palettes : kind == 1 ? imageQueries : families;
      const std::vector<Hueloom::Query> queries(all.begin(), all.begin() + 12);
      const std::vector<double> ms = latencies(collection, queries, ground, 1, 1, nullptr);
      std::printf("%s top-10, 1 thread: median %.1f ms\n", kinds[kind], median(ms));
    }
    std::printf("family / palette of the same shares, median top-10 latency: %.2fx\n",
                medians[2].back() / medians[0].back());

    // The solver alone: every image measured (up to a million images; the
    // rate does not depend on their number).
    for (int kind = 0; kind < 2 && images <= 1000000; ++kind) {
      const auto& all = kind == 0 ? palettes : imageQueries;
      const std::vector<Hueloom::Query> queries(all.begin(), all.begin() + 4);
      std::vector<double> one, every;
      for (int r = 0; r < std::max(1, rounds / 2); ++r) {
        one.push_back(exhaustiveRate(collection, queries, ground, 1));
        every.push_back(exhaustiveRate(collection, queries, ground, cpus));
      }
      std::printf(
          "%s exhaustive: %.0f EMDs/s on 1 thread; %.0f EMDs/s on %u threads, "
          "%.0f per core, speed-up %.2fx\n",
          kind == 0 ? "palette" : "image  ", median(one), median(every), cpus, median(every) / cpus,
          median(every) / median(one));
    }
  }
  if (distances.size() == 2)
    std::printf("perceptual / rgb, median top-10 latency: palette %.2fx, image %.2fx\n",
                medians[0][0] / medians[0][1], medians[1][0] / medians[1][1]);

  // Memory: what a top-10 search of every query holds at its peak.
  {
    std::vector<Hueloom::Query> all = palettes;
    all.insert(all.end(), imageQueries.begin(), imageQueries.end());
    SearchOptions options;
    options.threads = cpus;
    const std::size_t start = bench::heapHeld();
    bench::resetHeapPeak();
    const auto result = rankQueries(collection, all, options);
    const std::size_t peak = bench::heapPeak() - start;
    const double raw = static_cast<double>(images) * kBins;  // a byte a value
    std::printf(
        "memory: descriptors %.1f MiB (512 bytes each); the collection holds "
        "%.1f MiB (%.3fx); a search of %zu queries adds at most %.2f MiB: "
        "%.3fx the descriptors in all\n",
        raw / 1048576, static_cast<double>(held) / 1048576, static_cast<double>(held) / raw,
        all.size(), static_cast<double>(peak) / 1048576,
        (static_cast<double>(held) + static_cast<double>(peak)) / raw);
  }
  std::printf("load at the end: %s\n", load().c_str());
  return 0;
}
