// What a warm query pays beyond its search for what the answer shows: the
// copies of one picture (rank/output/copies.h: each result's file header
// read, the rule applied) and the named palettes of the results
// (rank/palettes/image_palette.h: merging and the colour survey's names).
//
// usage: result_extras_bench [LIST [ROUNDS]]
//   LIST    image paths, one a line (default: Debian's wallpapers, as
//           rank_bench's photos)
//   ROUNDS  times every query is asked (default 20)
//
// The images are described once by the decoding workers and searched by a
// Searcher, as a server keeps them. 36 palettes of 1 to 5 random colours,
// top 10 each, every round: the median search, the median of the copies'
// work, and the median of the palettes' work on the first round (names not
// yet known) and on the later ones, in milliseconds a query.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "gendescriptor.h"
#include "rank/output/copies.h"
#include "rank/palettes/image_palette.h"
#include "rank/search/searcher.h"

namespace {

double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  if (argc > 1) {
    if (!bench::readList(argv[1], &paths)) {
      std::fprintf(stderr, "result_extras_bench: cannot read %s\n", argv[1]);
      return 1;
    }
  } else {
    paths = bench::realImages(true);
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (paths.empty() || rounds < 2) {
    std::fprintf(stderr, "usage: result_extras_bench [LIST [ROUNDS >= 2]]\n");
    return 2;
  }
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  const auto described = describeImages(paths, options, Hueloom::standardError(),
                                        [](std::size_t, const Hueloom::ImageDescriptor&) {});
  Hueloom::Collection collection;
  for (const auto& d : described)
    collection.add(d.decoded ? d.values : std::vector<int>(kBins, 0), d.decoded);
  const Hueloom::Searcher searcher(std::move(collection), Hueloom::availableCpus());

  std::mt19937 rng(7);
  std::vector<Hueloom::Query> queries;
  for (int q = 0; q < 36; ++q) {
    std::map<int, int> palette;
    const int k = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < k; ++i) palette[static_cast<int>(rng() % 0x1000000)] = 100 / k;
    queries.emplace_back(paletteDescriptor(palette), true);
  }
  std::vector<double> search, copies, namesCold, namesWarm;
  std::size_t copiesFound = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const Hueloom::Query& query : queries) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::vector<Hueloom::Match> matches = searcher.rankOne(query, {});
      const auto t1 = std::chrono::steady_clock::now();
      std::vector<std::vector<int>> descriptors;
      std::vector<Hueloom::CopyCandidate> candidates;
      descriptors.reserve(matches.size());
      for (const Hueloom::Match& m : matches)
        descriptors.push_back(searcher.collection().descriptor(m.image));
      for (std::size_t k = 0; k < matches.size(); ++k)
        candidates.push_back({&descriptors[k], Hueloom::readImageFile(paths[matches[k].image]),
                              &paths[matches[k].image]});
      const std::vector<int> copyOf = Hueloom::findCopies(candidates);
      const auto t2 = std::chrono::steady_clock::now();
      for (const std::vector<int>& d : descriptors) Hueloom::imagePalette(d);
      const auto t3 = std::chrono::steady_clock::now();
      search.push_back(ms(t0, t1));
      copies.push_back(ms(t1, t2));
      (r == 0 ? namesCold : namesWarm).push_back(ms(t2, t3));
      if (r == 0)
        copiesFound += static_cast<std::size_t>(
            std::count_if(copyOf.begin(), copyOf.end(), [](int c) { return c >= 0; }));
    }
  }
  std::printf("%zu images, %zu queries x %d rounds, top 10; %zu copies among the results\n",
              paths.size(), queries.size(), rounds, copiesFound);
  std::printf("median ms a query: search %.3f, copies %.3f, palettes %.3f (first round %.3f)\n",
              bench::median(search), bench::median(copies), bench::median(namesWarm),
              bench::median(namesCold));
  return 0;
}
