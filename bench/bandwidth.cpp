// This machine's read bandwidth, the floor beside the search's figures.
//
// usage: bandwidth [MIB [THREADS]]   (default 2048 MiB, every CPU)
//
// Each thread sums its share of a buffer of MIB MiB (written first, so
// every page is there), 64 bits at a time, five times; prints the best
// rate on one thread and on THREADS threads, in GB/s (10^9 bytes).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best GB/s of five passes of `threads` threads over data.
double rate(const std::vector<std::uint64_t>& data, unsigned threads) {
  double best = 0;
  std::vector<std::uint64_t> sums(threads);
  for (int pass = 0; pass < 5; ++pass) {
    const double start = seconds();
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t)
      running.emplace_back([&, t] {
        const std::size_t begin = data.size() * t / threads, end = data.size() * (t + 1) / threads;
        std::uint64_t a = 0, b = 0, c = 0, d = 0;
        for (std::size_t i = begin; i + 4 <= end; i += 4) {
          a += data[i];
          b += data[i + 1];
          c += data[i + 2];
          d += data[i + 3];
        }
        sums[t] = a + b + c + d;
      });
    for (std::thread& thread : running) thread.join();
    best = std::max(best, static_cast<double>(data.size() * 8) / (seconds() - start) / 1e9);
  }
  std::uint64_t all = 0;
  for (std::uint64_t s : sums) all += s;
  if (all == 42) std::printf(" ");  // keeps the sums
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                                    : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::uint64_t> data(mib << 17);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = i;
  std::printf("read bandwidth over %zu MiB: one thread %.1f GB/s, %u threads %.1f GB/s\n", mib,
              rate(data, 1), threads, rate(data, threads));
  return 0;
}
