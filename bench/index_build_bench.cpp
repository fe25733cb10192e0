// The per-bin sort and run lists of the index build, over synthetic
// descriptors of 100,000 images.
//
// Only sortPerBinLists is timed: the descriptors are made up once, lent to a
// fresh index before every iteration and taken back after it, and the
// index's lists are freed, all with the timer paused. The "per_image"
// counter is the time per image, to set beside the decode and descriptor
// time per image of a real collection (bench/decode_overhead.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gendescriptor.h"
#include "palette_index.h"
#include "palette_index_peer.h"

namespace {

constexpr int kImages = 100000;

struct Collection {
  std::vector<std::vector<int>> descriptors;
  std::vector<std::string> fileNames;
};

// Descriptors with minBins..maxBins non-zero bins each. As in a real
// collection a few colours (black, white, greys) turn up in most images and
// most colours in few: bin popularity falls off as 1 / rank over a shuffled
// order of the bins. Every chosen bin gets at least 1%, and the rest of the
// hundred is shared at random and truncated, so the values sum to at most
// 100 as gendescriptor's do. Seeded, so every run sorts the same lists.
Collection makeCollection(int minBins, int maxBins) {
  std::mt19937 random(12345);
  std::vector<int> order(kBins);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<double> popularity(kBins);
  for (int rank = 0; rank < kBins; ++rank) popularity[order[rank]] = 1.0 / (rank + 1);
  std::discrete_distribution<int> anyBin(popularity.begin(), popularity.end());
  std::uniform_int_distribution<int> binCount(minBins, maxBins);
  std::exponential_distribution<double> share(1.0);

  Collection c;
  c.descriptors.reserve(kImages);
  c.fileNames.resize(kImages);
  std::vector<int> bins;
  std::vector<double> shares;
  for (int i = 0; i < kImages; ++i) {
    const int n = binCount(random);
    bins.clear();
    while (static_cast<int>(bins.size()) < n) {
      const int b = anyBin(random);
      if (std::find(bins.begin(), bins.end(), b) == bins.end()) bins.push_back(b);
    }
    shares.clear();
    double total = 0.0;
    for (int k = 0; k < n; ++k) total += shares.emplace_back(share(random));
    std::vector<int> descriptor(kBins, 0);
    for (int k = 0; k < n; ++k)
      descriptor[bins[k]] = 1 + static_cast<int>((100 - n) * shares[k] / total);
    c.descriptors.push_back(std::move(descriptor));
  }
  return c;
}

double nonZeroBinsPerImage(const Collection& c) {
  std::size_t nonZero = 0;
  for (const std::vector<int>& d : c.descriptors)
    nonZero +=
        static_cast<std::size_t>(std::count_if(d.begin(), d.end(), [](int v) { return v != 0; }));
  return static_cast<double>(nonZero) / static_cast<double>(c.descriptors.size());
}

using Hueloom::PaletteIndexPeer;

void lend(Hueloom::PaletteIndex& index, Collection& c) {
  PaletteIndexPeer::descriptors(index) = std::move(c.descriptors);
  PaletteIndexPeer::fileNames(index) = std::move(c.fileNames);
}

void takeBack(Hueloom::PaletteIndex& index, Collection& c) {
  c.descriptors = std::move(PaletteIndexPeer::descriptors(index));
  c.fileNames = std::move(PaletteIndexPeer::fileNames(index));
}

void BM_SortPerBinLists(benchmark::State& state, int minBins, int maxBins) {
  Collection c = makeCollection(minBins, maxBins);
  std::optional<Hueloom::PaletteIndex> index;
  for (auto _ : state) {
    state.PauseTiming();
    index.emplace();
    lend(*index, c);
    state.ResumeTiming();

    PaletteIndexPeer::sortPerBinLists(*index);

    state.PauseTiming();
    takeBack(*index, c);
    index.reset();
    state.ResumeTiming();
  }
  state.counters["nonzero_bins"] = nonZeroBinsPerImage(c);
  state.counters["per_image"] = benchmark::Counter(
      kImages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Photographs: a handful to some sixty colours of at least one percent.
BENCHMARK_CAPTURE(BM_SortPerBinLists, photo_5_to_60_bins, 5, 60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// Flat artwork: one to four colours, so nearly every list is nearly all 0.
BENCHMARK_CAPTURE(BM_SortPerBinLists, flat_1_to_4_bins, 1, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
