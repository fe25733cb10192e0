// The search spread over an MPI job against one process: latency of exact
// top-10 palette queries, the time of a batch of palettes, and the bytes a
// query costs on the network.
//
// usage: mpirun -np P shards_bench [IMAGES [THREADS [ROUNDS [BATCH]]]]
//   IMAGES   images in the whole collection (default 10000000)
//   THREADS  search threads of each process (default 4)
//   ROUNDS   times each of the 36 palettes is timed (default 5)
//   BATCH    palettes of the batch (default 1000)
//
// The collection is rank_bench's "all" (bench/real_descriptors.h): the real
// images' descriptors and their copies alike but not equal, image i with
// the path "img-%010d" (byte order is id order). Every process makes the
// same sequence and keeps the images i with i % P == r, so that the job
// holds the collection once, spread as hueloom-rank-mpi spreads stores; the
// palettes are rank_bench's kind, from a generator of their own.
// With P = 1 the same queries are also timed on the Searcher alone (no
// MPI in the way): the one-process figure. Prints medians, the batch time,
// the bytes a query cost, and a checksum of every answer (the sum of the
// first ten distances and their paths' lengths), which must be the same
// for every P: the answers are exact.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/colour_bins.h"
#include "rank/search/searcher.h"
#include "rank/shards/distributed_searcher.h"
#include "real_descriptors.h"

namespace {

using bench::median;
using bench::wallSeconds;

std::vector<Hueloom::Query> palettes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Hueloom::Query> queries;
  for (std::size_t q = 0; q < count; ++q) queries.push_back(bench::randomPalette(random));
  return queries;
}

double checksum(const std::vector<Hueloom::Match>& matches, const std::vector<std::string>& paths) {
  double sum = 0;
  for (const Hueloom::Match& m : matches)
    sum += m.distance + static_cast<double>(paths[m.image].size());
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  // Describing images forks decoders, which no thread of MPI's may see.
  const std::vector<std::vector<int>> real = bench::realDescriptors(HUELOOM_RANK_CACHE, false);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const std::size_t images = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::size_t batch = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000;

  const double built = wallSeconds();
  if (real.empty()) {
    std::fprintf(stderr, "no real images: run rank_bench once, or install the collections\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  Hueloom::Collection collection;
  std::vector<std::string> paths;
  std::mt19937 copies(42);
  char name[32];
  for (std::size_t i = 0; i < images; ++i) {
    const std::vector<int>& base = real[i % real.size()];
    const std::vector<int> image = i < real.size() ? base : bench::perturbed(base, copies);
    if (i % static_cast<std::size_t>(size) != static_cast<std::size_t>(rank)) continue;
    collection.add(image, true);
    std::snprintf(name, sizeof name, "img-%010zu", i);
    paths.emplace_back(name);
  }
  collection.shrinkToFit();
  Hueloom::Searcher local(std::move(collection), threads);
  const Hueloom::ImageBackgrounds none;  // made-up descriptors leave nothing out
  Hueloom::DistributedSearcher searcher(MPI_COMM_WORLD, local, paths, none);
  MPI_Barrier(MPI_COMM_WORLD);
  if (!searcher.leader()) {
    searcher.serve();
    local.stop();
    MPI_Finalize();
    return 0;
  }
  std::printf("%zu images on %d processes of %u threads (made in %.1f s)\n", images, size, threads,
              wallSeconds() - built);
  Hueloom::SearchRequest request;
  request.count = 10;
  const std::vector<Hueloom::Query> timed = palettes(36, 1);
  std::vector<double> seconds, alone;
  double sum = 0;
  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round)
    for (const Hueloom::Query& q : timed) {
      const double start = wallSeconds();
      const Hueloom::DistributedAnswer answer = searcher.rankOne(q, request);
      seconds.push_back(wallSeconds() - start);
      if (round == 0) {
        sum += checksum(answer.matches[0], answer.paths);
        bytes += answer.bytesGathered + answer.bytesSent * static_cast<std::size_t>(size);
      }
      if (size == 1) {
        const double from = wallSeconds();
        (void)local.rankOne(q, request);
        alone.push_back(wallSeconds() - from);
      }
    }
  std::printf("palette latency, median of %zu: %.2f ms (best %.2f ms)\n", seconds.size(),
              1e3 * median(seconds), 1e3 * *std::min_element(seconds.begin(), seconds.end()));
  if (size == 1) std::printf("the Searcher alone, median: %.2f ms\n", 1e3 * median(alone));
  std::printf("bytes a query, all processes together: %zu\n", bytes / timed.size());
  const std::vector<Hueloom::Query> many = palettes(batch, 2);
  const double start = wallSeconds();
  const Hueloom::DistributedAnswer answer = searcher.rank(many, request);
  const double batchSeconds = wallSeconds() - start;
  double batchSum = 0;
  for (const auto& matches : answer.matches) batchSum += checksum(matches, answer.paths);
  std::printf("batch of %zu palettes: %.2f s\n", batch, batchSeconds);
  if (size == 1) {
    const double from = wallSeconds();
    (void)local.rank(many, request);
    std::printf("the Searcher alone: %.2f s\n", wallSeconds() - from);
  }
  std::printf("checksum: %.6f %.6f\n", sum, batchSum);
  searcher.stop();
  local.stop();
  MPI_Finalize();
  return 0;
}
