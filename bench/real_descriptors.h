// The descriptors of the real images Debian installs (wallpapers, clip
// art, OpenCV's documentation), cached in the build tree, and what the
// search benchmarks make of them: copies alike but not equal, and random
// palettes. rank_bench (whose header says how its collection is made) and
// shards_bench share them, so that their collections are one.
#ifndef HUELOOM_BENCH_REAL_DESCRIPTORS_H_
#define HUELOOM_BENCH_REAL_DESCRIPTORS_H_

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "common/colour_bins.h"
#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "gendescriptor.h"
#include "rank/search/ranking.h"

namespace bench {

using Hueloom::kBins;

struct CacheEntry {
  long long size = -1, mtime = -1;
  bool decoded = false;
  std::vector<int> values;
};

inline std::pair<long long, long long> sizeAndTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {-1, -1};
  return {static_cast<long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// Cache file: per image a line "size mtime decoded path", then a line of
// 512 values when decoded.
inline std::map<std::string, CacheEntry> readCache(const std::string& file) {
  std::map<std::string, CacheEntry> cache;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    CacheEntry e;
    int decoded = 0, used = 0;
    if (std::sscanf(line.c_str(), "%lld %lld %d %n", &e.size, &e.mtime, &decoded, &used) < 3) break;
    e.decoded = decoded != 0;
    const std::string path = line.substr(static_cast<std::size_t>(used));
    e.values.assign(kBins, 0);
    if (e.decoded) {
      for (int& v : e.values) in >> v;
      in.ignore(1 << 20, '\n');
    }
    cache[path] = std::move(e);
  }
  return cache;
}

inline void writeCache(const std::string& file, const std::map<std::string, CacheEntry>& cache) {
  std::ofstream out(file + ".new");
  for (const auto& [path, e] : cache) {
    out << e.size << ' ' << e.mtime << ' ' << (e.decoded ? 1 : 0) << ' ' << path << '\n';
    if (!e.decoded) continue;
    for (int v : e.values) out << v << ' ';
    out << '\n';
  }
  out.close();
  if (out) std::rename((file + ".new").c_str(), file.c_str());
}

inline std::vector<std::vector<int>> realDescriptors(const std::string& cacheFile,
                                                     bool photosOnly) {
  const std::vector<std::string> paths = bench::realImages(photosOnly);
  std::map<std::string, CacheEntry> cache = readCache(cacheFile);
  std::vector<std::string> missing;
  for (const std::string& p : paths) {
    const auto st = sizeAndTime(p);
    const auto it = cache.find(p);
    if (it == cache.end() || it->second.size != st.first || it->second.mtime != st.second)
      missing.push_back(p);
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "describing %zu images (cached afterwards in %s)\n", missing.size(),
                 cacheFile.c_str());
    Hueloom::DecodeOptions options;
    options.progressLabel = "describing";
    options.kind = Hueloom::DescriptorKind::kSeenPixels;
    const auto described = describeImages(missing, options, Hueloom::standardError(),
                                          [](std::size_t, const Hueloom::ImageDescriptor&) {});
    for (std::size_t i = 0; i < missing.size(); ++i) {
      CacheEntry e;
      std::tie(e.size, e.mtime) = sizeAndTime(missing[i]);
      e.decoded = described[i].decoded;
      e.values = described[i].values;
      cache[missing[i]] = std::move(e);
    }
    writeCache(cacheFile, cache);
  }
  std::vector<std::vector<int>> out;
  for (const std::string& p : paths) {
    const CacheEntry& e = cache[p];
    if (e.decoded) out.push_back(e.values);
  }
  std::fprintf(stderr, "%zu real images, %zu decoded\n", paths.size(), out.size());
  return out;
}

// A copy alike but not equal: points moved to neighbouring bins.
inline std::vector<int> perturbed(std::vector<int> d, std::mt19937& rng) {
  std::vector<int> bins;
  for (int b = 0; b < kBins; ++b)
    if (d[b] > 0) bins.push_back(b);
  if (bins.empty()) return d;
  const int moves = 1 + static_cast<int>(rng() % 3);
  for (int m = 0; m < moves; ++m) {
    const int from = bins[rng() % bins.size()];
    const int channel = static_cast<int>(rng() % 3) * 3;  // shift of its level
    const int level = (from >> channel) & 7;
    const int toLevel = level == 0 ? 1 : level == 7 ? 6 : level + (rng() % 2 ? 1 : -1);
    const int to = (from & ~(7 << channel)) | (toLevel << channel);
    const int amount = std::min(d[from], 1 + static_cast<int>(rng() % 3));
    d[from] -= amount;
    d[to] = std::min(100, d[to] + amount);
  }
  return d;
}

// 1 to 5 random colours whose percents sum to at most 100.
inline std::map<int, int> randomColours(std::mt19937& rng) {
  std::map<int, int> palette;
  const int k = 1 + static_cast<int>(rng() % 5);
  int left = 100;
  for (int i = 0; i < k; ++i) {
    const int p = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, left / (k - i))));
    left -= p;
    palette[static_cast<int>(rng() % 0x1000000)] = p;
  }
  return palette;
}

inline Hueloom::Query randomPalette(std::mt19937& rng) {
  return Hueloom::Query{paletteDescriptor(randomColours(rng)), true};
}

}  // namespace bench

#endif  // HUELOOM_BENCH_REAL_DESCRIPTORS_H_
