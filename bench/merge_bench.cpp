// Results files of many shards, as hueloom-rank writes them in TSV, for
// timing hueloom-rank --merge over them (bench/shards.sh).
//
// usage: merge_bench DIR [SHARDS [QUERIES [TOP]]]   (default 64, 1000, 100)
//
// Writes DIR/shard-K.tsv for K = 1..SHARDS: for each of QUERIES queries,
// TOP results in ranking order, distances drawn at random (the same
// distance often, as a library's near copies give ties), paths as a photo
// library names them, each image in one shard only. Prints the bytes
// written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rank/output/formats.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: merge_bench DIR [SHARDS [QUERIES [TOP]]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int shards = argc > 2 ? std::atoi(argv[2]) : 64;
  const int queries = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int top = argc > 4 ? std::atoi(argv[4]) : 100;
  std::mt19937 random(7);
  std::size_t bytes = 0;
  for (int k = 1; k <= shards; ++k) {
    std::ofstream out(dir + "/shard-" + std::to_string(k) + ".tsv", std::ios::binary);
    out << "query\trank\tdistance\tpath\n";
    for (int q = 1; q <= queries; ++q) {
      std::vector<std::pair<float, std::string>> results;
      for (int r = 0; r < top; ++r) {
        const float distance = static_cast<float>(random() % 4000) / 64.0f;
        // Each image in one shard, and a query's images distinct.
        const unsigned image = static_cast<unsigned>(((q - 1) * top + r) * shards + (k - 1));
        char path[96];
        std::snprintf(path, sizeof path, "/srv/photos/%04u/%02u/IMG_%08u.jpg", 2000 + image % 24,
                      1 + image % 12, image);
        results.emplace_back(distance, path);
      }
      std::sort(results.begin(), results.end());
      for (std::size_t r = 0; r < results.size(); ++r)
        out << q << '\t' << r + 1 << '\t' << Hueloom::shortestFloat(results[r].first) << '\t'
            << Hueloom::tsvField(results[r].second) << '\n';
    }
    bytes += static_cast<std::size_t>(out.tellp());
  }
  std::printf("%d files, %zu bytes\n", shards, bytes);
  return 0;
}
