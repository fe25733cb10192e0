// Our EMD solver next to cv::EMD and LEMON's network simplex, on the same
// pairs of 512-bin colour signatures: descriptors of real images against
// each other, and random palettes of 1 to 5 colours against descriptors.
//
// usage: emd_bench [--images=DIR] [benchmark flags]
//   DIR (or the environment variable HUELOOM_BENCH_IMAGES) replaces the
//   default collection, the wallpapers, clip-art and OpenCV sample images of
//   the installed Debian packages, by every image file under DIR.
//
// Before anything is timed, every pair is solved by our solver and by LEMON
// (exact integer optimum with double costs) and the two compared; the run
// ends with status 1 when any pair differs by more than 2e-6 relative. The
// count is also shown as the counter "mismatches" of each benchmark.
// LEMON comes before OpenCV, whose cvdef.h defines a MAX macro that breaks
// a LEMON member of that name.
#ifdef HUELOOM_HAVE_LEMON
#include <lemon/network_simplex.h>
#include <lemon/static_graph.h>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emd.h"
#include "gendescriptor.h"
#include "nearly_equal.h"
#include "utils.h"

namespace {

namespace fs = std::filesystem;

// A 512-bin signature in the three shapes the solvers take.
struct Signature {
  std::vector<float> weights;  // 512 bins
  double sum = 0;
  cv::Mat cvRows;  // 512 x 4, CV_32F: weight, X, Y, Z
};

struct Pair {
  const Signature* a;
  const Signature* b;
};

struct PairSet {
  std::string name;
  std::vector<Pair> pairs;
  int mismatches = 0;
};

std::vector<feature_t> gCentres;  // bin centres
std::vector<Signature> gDescriptors, gPalettes;
PairSet gSets[2];

// The bin centres, red first, as histMatchDist passes them.
void makeCentres() { gCentres.assign(binCentrePoints(), binCentrePoints() + kBins); }

Signature makeSignature(const std::vector<int>& bins) {
  Signature s;
  s.cvRows.create(kBins, 4, CV_32F);
  for (int b = 0; b < kBins; ++b) {
    const float w = static_cast<float>(bins[b]);
    s.weights.push_back(w);
    s.sum += w;
    s.cvRows.at<float>(b, 0) = w;
    s.cvRows.at<float>(b, 1) = static_cast<float>(gCentres[b].X);
    s.cvRows.at<float>(b, 2) = static_cast<float>(gCentres[b].Y);
    s.cvRows.at<float>(b, 3) = static_cast<float>(gCentres[b].Z);
  }
  return s;
}

// ---------------------------------------------------------------------------
// The three solvers, each from a pair to the distance per unit moved.

float ours(const Pair& p) {
  const signature_t a{kBins, gCentres.data(), p.a->weights.data()};
  const signature_t b{kBins, gCentres.data(), p.b->weights.data()};
  return emd(a, b, dist);
}

// cv::EMD divides by the heavier side's weight; ours, by the lighter's.
float opencv(const Pair& p) { return cv::EMD(p.a->cvRows, p.b->cvRows, cv::DIST_L2); }
double opencvRescaled(const Pair& p) {
  return opencv(p) * std::max(p.a->sum, p.b->sum) / std::min(p.a->sum, p.b->sum);
}

#ifdef HUELOOM_HAVE_LEMON
// The graph is built from the non-zero bins for every pair, as a caller
// without its own solver would: lighter side as sources that must send
// everything, heavier side as sinks that may take up to their weight.
double lemonEmd(const Pair& p) {
  const bool aFirst = p.a->sum <= p.b->sum;
  const std::vector<float>& ws = aFirst ? p.a->weights : p.b->weights;
  const std::vector<float>& wt = aFirst ? p.b->weights : p.a->weights;
  std::vector<int> src, dst;
  for (int b = 0; b < kBins; ++b) {
    if (ws[b] > 0) src.push_back(b);
    if (wt[b] > 0) dst.push_back(b);
  }
  const int ns = static_cast<int>(src.size()), nt = static_cast<int>(dst.size());
  std::vector<std::pair<int, int>> arcs;
  arcs.reserve(static_cast<std::size_t>(ns) * nt);
  for (int i = 0; i < ns; ++i) {
    for (int j = 0; j < nt; ++j) arcs.emplace_back(i, ns + j);
  }
  lemon::StaticDigraph g;
  g.build(ns + nt, arcs.begin(), arcs.end());
  lemon::StaticDigraph::ArcMap<double> cost(g);
  lemon::StaticDigraph::NodeMap<int> supply(g);
  for (int i = 0; i < ns; ++i) supply[g.node(i)] = static_cast<int>(ws[src[i]]);
  for (int j = 0; j < nt; ++j) supply[g.node(ns + j)] = -static_cast<int>(wt[dst[j]]);
  for (int i = 0, k = 0; i < ns; ++i) {
    for (int j = 0; j < nt; ++j, ++k) {
      cost[g.arc(k)] = dist(gCentres[src[i]], gCentres[dst[j]]);
    }
  }
  lemon::NetworkSimplex<lemon::StaticDigraph, int, double> simplex(g);
  simplex.costMap(cost).supplyMap(supply).supplyType(simplex.GEQ);
  if (simplex.run() != simplex.OPTIMAL) {
    std::fprintf(stderr, "emd_bench: LEMON found no optimum\n");
    std::exit(1);
  }
  const float total = static_cast<float>(std::min(p.a->sum, p.b->sum));
  return simplex.totalCost<double>() / static_cast<double>(total);
}
#endif

// ---------------------------------------------------------------------------
// The collection

bool isImage(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".bmp" ||
         ext == ".tif" || ext == ".tiff";
}

// Every image file under the roots, sorted, then at most cap of them picked
// at even steps so that a large folder is sampled across, not at its head.
std::vector<std::string> images(const std::vector<std::string>& roots, std::size_t cap) {
  std::vector<std::string> all;
  for (const std::string& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::follow_directory_symlink, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && isImage(it->path())) {
        all.push_back(it->path().string());
      }
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (all.size() <= cap) return all;
  std::vector<std::string> picked;
  for (std::size_t k = 0; k < cap; ++k) picked.push_back(all[k * all.size() / cap]);
  return picked;
}

// A small fixed generator, so that the pairs are the same on every machine.
struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// The default collection: the images of the Debian packages that ship
// wallpapers, clip-art and OpenCV's samples, each group capped so that
// computing the descriptors takes seconds, not minutes.
std::vector<std::string> defaultImages() {
  std::vector<std::string> clipart;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share", ec)) {
    if (entry.path().filename().string().rfind("openclipart", 0) == 0) {
      clipart.push_back(entry.path().string());
    }
  }
  const std::pair<std::vector<std::string>, std::size_t> groups[] = {
      {{"/usr/share/backgrounds", "/usr/share/wallpapers"}, 40},
      {clipart, 200},
      {{"/usr/share/doc/opencv-doc"}, 100},
  };
  std::vector<std::string> paths;
  for (const auto& [roots, cap] : groups) {
    const std::vector<std::string> some = images(roots, cap);
    paths.insert(paths.end(), some.begin(), some.end());
  }
  return paths;
}

void loadDescriptors(const std::string& folder) {
  const std::vector<std::string> paths = folder.empty() ? defaultImages() : images({folder}, 300);
  for (const std::string& path : paths) {
    bool decoded = false;
    const std::vector<int> d = gendescriptor(path, &decoded);
    Signature s = makeSignature(d);
    if (decoded && s.sum > 0) gDescriptors.push_back(std::move(s));
  }
  std::fprintf(stderr, "emd_bench: %zu descriptors from %zu image files\n", gDescriptors.size(),
               paths.size());
}

void makePairs(int count) {
  Rng rng{20240611};
  const int n = static_cast<int>(gDescriptors.size());
  for (int k = 0; k < count; ++k) {
    const int a = rng.below(n);
    int b = rng.below(n - 1);
    if (b >= a) ++b;
    gSets[0].pairs.push_back({&gDescriptors[a], &gDescriptors[b]});
  }
  gPalettes.reserve(count);
  for (int k = 0; k < count; ++k) {
    const int colours = 1 + rng.below(5);
    std::vector<int> bins(kBins, 0);
    const int total = colours + rng.below(101 - colours);  // colours..100
    int left = total;
    for (int c = 0; c < colours; ++c) {
      int bin;
      do bin = rng.below(kBins);
      while (bins[bin] != 0);
      const int share = c + 1 == colours ? left : 1 + rng.below(left - (colours - c) + 1);
      bins[bin] = share;
      left -= share;
    }
    gPalettes.push_back(makeSignature(bins));
    gSets[1].pairs.push_back({&gPalettes.back(), &gDescriptors[rng.below(n)]});
  }
  gSets[0].name = "descriptors";
  gSets[1].name = "palettes";
}

// Our result against LEMON's optimum on every pair; cv::EMD, rescaled, only
// for the record, since it works in float.
int checkSets() {
  int failures = 0;
  for (PairSet& set : gSets) {
    int cvOff = 0;
    double cvWorst = 0;
    for (const Pair& p : set.pairs) {
      const double got = ours(p);
#ifdef HUELOOM_HAVE_LEMON
      const double want = lemonEmd(p);
      if (!testing_support::nearlyEqual(got, want, 2e-6)) {
        if (set.mismatches++ < 5) {
          std::fprintf(stderr, "emd_bench: %s: ours %.9g, LEMON %.9g\n", set.name.c_str(), got,
                       want);
        }
      }
#endif
      const double cv = opencvRescaled(p);
      const double off = std::fabs(cv - got) / std::max(got, 1e-30);
      cvWorst = std::max(cvWorst, off);
      if (off > 1e-4) ++cvOff;
    }
    std::fprintf(stderr,
                 "emd_bench: %s: %zu pairs, %d differ from LEMON; cv::EMD "
                 "(rescaled) differs by more than 1e-4 on %d, at worst %.3g\n",
                 set.name.c_str(), set.pairs.size(), set.mismatches, cvOff, cvWorst);
    failures += set.mismatches;
  }
#ifndef HUELOOM_HAVE_LEMON
  std::fprintf(stderr, "emd_bench: built without LEMON: exactness unchecked\n");
#endif
  return failures;
}

// ---------------------------------------------------------------------------
// Timing: one iteration solves every pair of a set once.

template <class Solve>
void run(benchmark::State& state, const PairSet* set, Solve solve) {
  for (auto _ : state) {
    for (const Pair& p : set->pairs) benchmark::DoNotOptimize(solve(p));
  }
  const double pairs = static_cast<double>(set->pairs.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(set->pairs.size()));
  state.counters["per_pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["mismatches"] = set->mismatches;
}

// Keeps each benchmark's time per pair, the median when runs are repeated,
// to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("per_pair");
      if (it == r.counters.end()) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        medians.insert(name);
      } else if (medians.count(name) != 0) {
        continue;
      }
      perPair[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> perPair;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string folder;
  if (const char* env = std::getenv("HUELOOM_BENCH_IMAGES")) folder = env;
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--images=", 9) == 0) {
      folder = argv[k] + 9;
    } else {
      argv[kept++] = argv[k];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  makeCentres();
  loadDescriptors(folder);
  if (gDescriptors.size() < 2) {
    std::fprintf(stderr, "emd_bench: need at least 2 decodable images\n");
    return 1;
  }
  makePairs(1000);
  const int failures = checkSets();

  for (const PairSet& set : gSets) {
    const PairSet* s = &set;
    benchmark::RegisterBenchmark(("ours/" + set.name).c_str(), [s](benchmark::State& st) {
      run(st, s, ours);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("opencv/" + set.name).c_str(), [s](benchmark::State& st) {
      run(st, s, opencv);
    })->Unit(benchmark::kMillisecond);
#ifdef HUELOOM_HAVE_LEMON
    benchmark::RegisterBenchmark(("lemon/" + set.name).c_str(), [s](benchmark::State& st) {
      run(st, s, lemonEmd);
    })->Unit(benchmark::kMillisecond);
#endif
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const PairSet& set : gSets) {
    const double mine = reporter.perPair["ours/" + set.name];
    for (const char* other : {"opencv", "lemon"}) {
      const auto it = reporter.perPair.find(std::string(other) + "/" + set.name);
      if (mine > 0 && it != reporter.perPair.end()) {
        std::printf("%s: ours is %.1fx faster than %s\n", set.name.c_str(), it->second / mine,
                    other);
      }
    }
  }
  if (failures > 0) {
    std::fprintf(stderr, "emd_bench: FAILED: %d pairs differ from LEMON\n", failures);
    return 1;
  }
  return 0;
}
