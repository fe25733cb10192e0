// What the descriptor store costs and saves.
//
// usage: store_bench warm [IMAGES] [ROUNDS]   (default 100000 images, 7 rounds)
//        store_bench cold LIST [ROUNDS]        (default 5 rounds)
//        store_bench library DIR [IMAGES]      (default 100000 images)
//        store_bench reuse STORE LIST [ROUNDS] (default 7 rounds)
//        store_bench batches LIST [ROUNDS]     (default 7 rounds)
//
// warm: writes IMAGES small PNG files under a temporary directory, named as
// a photo library names them ("Pictures/2019/2019-03-14 Trip 0042/
// IMG_20190314_101523.png"), each of 100 pixels in 5 to 60 colours, so
// that its descriptor has as many non-zero bins as a photograph's. Their
// modification times are set well in the past, as a library's are. After
// one pass of describeImages alone, one cold run fills a new store; then
// every round opens the store, describes
// the whole list (a stat of every file, every entry read and checked) and
// closes it, as a warm run of a program does before it searches. Checks
// that every round reuses every entry and gives the cold run's
// descriptors, then prints the median and best round, the stat pass
// alone, and the store's size against the 512 bytes a descriptor takes as
// one byte a value. Exits with status 1 when a check fails.
//
// cold: over the images of LIST (one path per line), alternately
// describeImages alone and a run through a new, empty store (open,
// describe, write, close), ROUNDS times each; prints both processor and
// wall times, their median ratio, and the store's size.
//
// library: writes the images of warm under DIR (which must not hold them
// yet) and their list, one path per line, to DIR/list.txt, for timing a
// program over them (bench/rank_store.sh).
//
// reuse: the store part of a warm run of a program: opens STORE, describes
// the images of LIST through it and closes it, ROUNDS times; checks that
// every entry was used, and prints the median and best round.
//
// batches: what writing a cold run's entries in batches (StoreBatch(), the
// programs' way) costs over writing them all in one transaction at the end
// (StoreBatch{0}): over the images of LIST, alternately a cold run through
// a new store each way, ROUNDS times each (which goes first alternates);
// prints the wall and processor times of every round, the batches one run
// wrote, their medians and ratios, and checks that both give the same
// descriptors and entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "bench_support.h"
#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "gendescriptor.h"
#include "rank/store/descriptor_store.h"

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::processorSeconds;
using bench::wallSeconds;

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::uintmax_t storeBytes(const std::string& path) {
  std::uintmax_t bytes = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    const std::uintmax_t size = fs::file_size(path + suffix, ignored);
    if (!ignored) bytes += size;
  }
  return bytes;
}

// The decoding of hueloom-rank, whose descriptors the store keeps.
Hueloom::DecodeOptions seenPixels() {
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  return options;
}

// Opens, describes, closes; false (with a message) on any store error.
bool storeRun(const std::string& store, const std::vector<std::string>& paths,
              std::vector<Hueloom::ImageDescriptor>* images, Hueloom::StoreReport* report,
              const Hueloom::StoreBatch& batch = Hueloom::StoreBatch()) {
  std::string error;
  std::unique_ptr<Hueloom::DescriptorStore> opened;
  const bool ok = Hueloom::DescriptorStore::open(store, &opened, &error);
  if (ok) opened->setBatch(batch);
  if (!ok || !opened->describe(
                 paths, seenPixels(), Hueloom::standardError(), images, &error,
                 [](std::size_t, const Hueloom::ImageDescriptor&) {}, report)) {
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool same(const std::vector<Hueloom::ImageDescriptor>& a,
          const std::vector<Hueloom::ImageDescriptor>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].values != b[i].values || a[i].decoded != b[i].decoded || a[i].note != b[i].note)
      return false;
  return true;
}

std::vector<std::string> writeLibrary(const std::string& root, std::size_t count) {
  std::mt19937 random(11);
  std::vector<std::string> paths;
  paths.reserve(count);
  const std::size_t perFolder = 250;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t folder = i / perFolder;
    const int year = 2010 + static_cast<int>(folder % 14);
    const int month = 1 + static_cast<int>(folder % 12);
    const int day = 1 + static_cast<int>(folder % 28);
    char dir[128], file[64];
    std::snprintf(dir, sizeof dir, "%s/Pictures/%d/%d-%02d-%02d Trip %04zu", root.c_str(), year,
                  year, month, day, folder);
    std::snprintf(file, sizeof file, "IMG_%d%02d%02d_%06zu.png", year, month, day,
                  i % perFolder * 37 % 240000);
    if (i % perFolder == 0) fs::create_directories(dir);

    // 100 pixels in k bins, k from 5 to 60.
    const int k = 5 + static_cast<int>(random() % 56);
    std::vector<int> bins(kBins);
    for (int b = 0; b < kBins; ++b) bins[b] = b;
    std::shuffle(bins.begin(), bins.end(), random);
    cv::Mat image(10, 10, CV_8UC3);
    for (int p = 0; p < 100; ++p) {
      const int bin = bins[p < k ? p : static_cast<int>(random() % k)];
      image.at<cv::Vec3b>(p / 10, p % 10) = cv::Vec3b(
          static_cast<uchar>(32 * (bin & 7) + 16), static_cast<uchar>(32 * ((bin >> 3) & 7) + 16),
          static_cast<uchar>(32 * (bin >> 6) + 16));
    }
    const std::string path = std::string(dir) + "/" + file;
    if (!cv::imwrite(path, image)) {
      std::fprintf(stderr, "store_bench: cannot write %s\n", path.c_str());
      std::exit(1);
    }
    // Taken years ago, a second apart.
    const timespec times[2] = {{1500000000 + static_cast<time_t>(i), 0},
                               {1500000000 + static_cast<time_t>(i), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    paths.push_back(path);
  }
  return paths;
}

int warm(std::size_t count, int rounds) {
  std::string root = (fs::temp_directory_path() / "hueloom-store-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) {
    std::perror("store_bench: mkdtemp");
    return 1;
  }
  const std::string store = root + "/descriptors.db";
  std::printf("writing %zu images under %s\n", count, root.c_str());
  const std::vector<std::string> paths = writeLibrary(root, count);
  std::size_t pathBytes = 0;
  for (const auto& p : paths) pathBytes += p.size();
  std::printf("mean path length %.1f bytes\n",
              static_cast<double>(pathBytes) / static_cast<double>(count));

  // Decoding these small files is about as cheap as decoding gets, so the
  // cold run's cost shows more here than on any real collection.
  double start = wallSeconds();
  const std::vector<Hueloom::ImageDescriptor> plain =
      Hueloom::describeImages(paths, seenPixels(), Hueloom::standardError(),
                              [](std::size_t, const Hueloom::ImageDescriptor&) {});
  const double plainSeconds = wallSeconds() - start;
  std::vector<Hueloom::ImageDescriptor> cold, images;
  Hueloom::StoreReport report;
  start = wallSeconds();
  if (!storeRun(store, paths, &cold, &report)) return 1;
  const double coldSeconds = wallSeconds() - start;
  std::printf(
      "describeImages alone %.3f s; cold run through a new store %.3f s "
      "(%.3fx), %zu decoded, %zu written\n",
      plainSeconds, coldSeconds, coldSeconds / plainSeconds, report.decoded, report.written);
  if (!same(plain, cold)) {
    std::fprintf(stderr, "store_bench: the cold run's descriptors differ\n");
    return 1;
  }
  std::size_t bins = 0;
  for (const auto& image : cold)
    bins += static_cast<std::size_t>(
        std::count_if(image.values.begin(), image.values.end(), [](int v) { return v != 0; }));
  std::printf("mean non-zero bins %.1f\n", static_cast<double>(bins) / static_cast<double>(count));

  int status = 0;
  std::vector<double> times, statTimes;
  for (int r = 0; r < rounds; ++r) {
    start = wallSeconds();
    for (const auto& p : paths) {
      struct stat info;
      stat(p.c_str(), &info);
    }
    statTimes.push_back(wallSeconds() - start);
    start = wallSeconds();
    if (!storeRun(store, paths, &images, &report)) return 1;
    times.push_back(wallSeconds() - start);
    if (report.reused != count || report.decoded != 0 || !same(images, cold)) {
      std::fprintf(stderr, "store_bench: round %d reused %zu of %zu, or differs\n", r,
                   report.reused, count);
      status = 1;
    }
  }
  const std::uintmax_t bytes = storeBytes(store);
  const double raw = 512.0 * static_cast<double>(count);
  std::printf(
      "warm run (open, stat and read %zu, close): median %.3f s, best %.3f s "
      "of %d rounds\n",
      count, median(times), least(times), rounds);
  std::printf("stat of every file alone: median %.3f s\n", median(statTimes));
  std::printf(
      "store %ju bytes, %.1f bytes an image, %.3fx the raw descriptors "
      "(512 bytes an image)\n",
      bytes, static_cast<double>(bytes) / static_cast<double>(count),
      static_cast<double>(bytes) / raw);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}

// The paths of the list file, or false (with a message).
bool readPaths(const std::string& listPath, std::vector<std::string>* paths) {
  if (bench::readList(listPath, paths)) return true;
  std::fprintf(stderr, "store_bench: cannot read %s\n", listPath.c_str());
  return false;
}

int coldRuns(const std::string& listPath, int rounds) {
  std::vector<std::string> paths;
  if (!readPaths(listPath, &paths)) return 1;
  std::string dir = (fs::temp_directory_path() / "hueloom-store-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("store_bench: mkdtemp");
    return 1;
  }
  const std::string store = dir + "/descriptors.db";
  const auto quiet = [](std::size_t, const Hueloom::ImageDescriptor&) {};

  std::vector<double> plainCpu, plainWall, storeCpu, storeWall, ratios;
  std::vector<Hueloom::ImageDescriptor> plain, stored;
  Hueloom::StoreReport report;
  std::uintmax_t bytes = 0;
  int status = 0;
  std::printf("%-6s %20s %20s %8s\n", "round", "describeImages", "through a store", "ratio");
  for (int r = 0; r < rounds; ++r) {
    double pc = 0, pw = 0, sc = 0, sw = 0;
    // Alternate which goes first, so a drift in machine load hits both.
    for (int half = 0; half < 2; ++half) {
      if ((half == 0) == (r % 2 == 0)) {
        const double c = processorSeconds(), w = wallSeconds();
        plain = Hueloom::describeImages(paths, seenPixels(), Hueloom::standardError(), quiet);
        pc = processorSeconds() - c;
        pw = wallSeconds() - w;
      } else {
        fs::remove(store);
        const double c = processorSeconds(), w = wallSeconds();
        if (!storeRun(store, paths, &stored, &report)) return 1;
        sc = processorSeconds() - c;
        sw = wallSeconds() - w;
        bytes = storeBytes(store);
      }
    }
    if (!same(plain, stored)) {
      std::fprintf(stderr, "store_bench: round %d: the store's descriptors differ\n", r);
      status = 1;
    }
    plainCpu.push_back(pc);
    plainWall.push_back(pw);
    storeCpu.push_back(sc);
    storeWall.push_back(sw);
    ratios.push_back(sc / pc);
    std::printf("%-6d %9.3f/%8.3f s %9.3f/%8.3f s %8.3f   (cpu/wall)\n", r + 1, pc, pw, sc, sw,
                sc / pc);
  }
  std::printf("images %zu, %zu written to the store\n", paths.size(), report.written);
  std::printf(
      "median: describeImages %.3f s cpu %.3f s wall, through a store %.3f s "
      "cpu %.3f s wall, ratio %.3f (wall %.3f)\n",
      median(plainCpu), median(plainWall), median(storeCpu), median(storeWall),
      median(storeCpu) / median(plainCpu), median(storeWall) / median(plainWall));
  std::printf("median of the per-round ratios %.3f\n", median(ratios));
  std::printf("store %ju bytes, %.1f bytes an image, %.3fx the raw descriptors\n", bytes,
              static_cast<double>(bytes) / static_cast<double>(paths.size()),
              static_cast<double>(bytes) / (512.0 * static_cast<double>(paths.size())));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}

int batches(const std::string& listPath, int rounds) {
  std::vector<std::string> paths;
  if (!readPaths(listPath, &paths)) return 1;
  std::string dir = (fs::temp_directory_path() / "hueloom-store-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("store_bench: mkdtemp");
    return 1;
  }
  const std::string store = dir + "/descriptors.db";
  const Hueloom::StoreBatch inBatches, atTheEnd{0, 0};
  std::vector<double> oneCpu, oneWall, batchCpu, batchWall, wallRatios, cpuRatios;
  std::vector<Hueloom::ImageDescriptor> once, batched;
  Hueloom::StoreReport report;
  int status = 0;
  std::printf("%-6s %22s %22s %8s %8s\n", "round", "one transaction", "in batches", "wall", "cpu");
  for (int r = 0; r < rounds; ++r) {
    double oc = 0, ow = 0, bc = 0, bw = 0;
    for (int half = 0; half < 2; ++half) {
      const bool oneFirst = (half == 0) == (r % 2 == 0);
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store + suffix);
      const double c = processorSeconds(), w = wallSeconds();
      if (!storeRun(store, paths, oneFirst ? &once : &batched, &report,
                    oneFirst ? atTheEnd : inBatches))
        return 1;
      (oneFirst ? oc : bc) = processorSeconds() - c;
      (oneFirst ? ow : bw) = wallSeconds() - w;
    }
    if (!same(once, batched)) {
      std::fprintf(stderr, "store_bench: round %d: the descriptors differ\n", r + 1);
      status = 1;
    }
    oneCpu.push_back(oc);
    oneWall.push_back(ow);
    batchCpu.push_back(bc);
    batchWall.push_back(bw);
    wallRatios.push_back(bw / ow);
    cpuRatios.push_back(bc / oc);
    std::printf("%-6d %11.3f/%8.3f s %11.3f/%8.3f s %8.3f %8.3f   (wall/cpu)\n", r + 1, ow, oc, bw,
                bc, bw / ow, bc / oc);
  }
  // One more run in batches, to count them: each commit ends one.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store + suffix);
  if (!storeRun(store, paths, &batched, &report, inBatches)) return 1;
  std::printf("images %zu, %zu entries written in %zu batches\n", paths.size(), report.written,
              report.batches);
  std::printf(
      "median: one transaction %.3f s wall %.3f s cpu, in batches %.3f s wall "
      "%.3f s cpu; ratio %.3f wall, %.3f cpu\n",
      median(oneWall), median(oneCpu), median(batchWall), median(batchCpu),
      median(batchWall) / median(oneWall), median(batchCpu) / median(oneCpu));
  std::printf("median of the per-round ratios: %.3f wall, %.3f cpu\n", median(wallRatios),
              median(cpuRatios));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}

int library(const std::string& dir, std::size_t count) {
  const std::vector<std::string> paths = writeLibrary(dir, count);
  std::ofstream list(dir + "/list.txt", std::ios::binary);
  for (const auto& p : paths) list << p << '\n';
  list.close();
  if (!list) {
    std::fprintf(stderr, "store_bench: cannot write %s/list.txt\n", dir.c_str());
    return 1;
  }
  std::printf("%zu images and %s/list.txt written\n", count, dir.c_str());
  return 0;
}

int reuse(const std::string& store, const std::string& listPath, int rounds) {
  std::vector<std::string> paths;
  if (!readPaths(listPath, &paths)) return 1;
  std::vector<Hueloom::ImageDescriptor> images;
  Hueloom::StoreReport report;
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const double start = wallSeconds();
    if (!storeRun(store, paths, &images, &report)) return 1;
    times.push_back(wallSeconds() - start);
    if (report.reused != paths.size()) {
      std::fprintf(stderr, "store_bench: round %d reused %zu of %zu\n", r + 1, report.reused,
                   paths.size());
      return 1;
    }
  }
  std::printf(
      "store part (open, stat and read %zu, close): median %.3f s, best %.3f s "
      "of %d rounds\n",
      paths.size(), median(times), least(times), rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "warm" && argc <= 4) {
    const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    if (count > 0 && rounds > 0) return warm(count, rounds);
  } else if (mode == "cold" && (argc == 3 || argc == 4)) {
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (rounds > 0) return coldRuns(argv[2], rounds);
  } else if (mode == "library" && (argc == 3 || argc == 4)) {
    const std::size_t count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
    if (count > 0) return library(argv[2], count);
  } else if (mode == "batches" && (argc == 3 || argc == 4)) {
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    if (rounds > 0) return batches(argv[2], rounds);
  } else if (mode == "reuse" && (argc == 4 || argc == 5)) {
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
    if (rounds > 0) return reuse(argv[2], argv[3], rounds);
  }
  std::fprintf(stderr,
               "usage: store_bench warm [IMAGES] [ROUNDS]\n"
               "       store_bench cold LIST [ROUNDS]\n"
               "       store_bench library DIR [IMAGES]\n"
               "       store_bench reuse STORE LIST [ROUNDS]\n"
               "       store_bench batches LIST [ROUNDS]\n");
  return 2;
}
