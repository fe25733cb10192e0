// Camera RAW: what half-size development changes in the descriptor the
// store keeps, against full development, and what it saves; beside it, the
// same measures of the copies a collection already holds of one picture
// (the photo saved again as a JPEG of quality 90, or scaled to half its
// size), over the wallpapers, which say how large a difference the search
// takes for the same picture.
//
// usage: raw_development [--repeat N] RAW_FILE...
//
// For each raw file: the processor time of each development (the median of
// N, default 5, in this process, decode/raw_pixels.h with the settings the
// descriptor uses), then between the two descriptors (the truncated
// percentages of the seen pixels): the share of the pixels in another bin
// (half the sum of the per-bin differences), the largest difference of
// one bin, and the EMD under the perceptual distance. Then the same
// measures, over Debian's wallpapers (the photos of bench_support.h's
// realImages), between each one's descriptor and that of its JPEG of
// quality 90, and of its half-size copy (cv::resize, INTER_AREA): their
// median and 90th percentile.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "decode/bin_counter.h"
#include "decode/raw_pixels.h"
#include "rank/search/ground_distance.h"

namespace {

// Counts the developed pixels as the descriptor does (raw pictures are
// opaque sRGB: no profile).
class Counting : public Hueloom::PixelSink {
 public:
  bool begin(const Hueloom::PixelHeader&, std::string*) override { return true; }
  void pixels(int, int, unsigned char* data, int count) override { counter.addRow(data, count); }
  void hiddenPixels(uint64_t) override {}
  Hueloom::BinCounter counter;
};

struct Difference {
  double moved = 0;    // share of the pixels in another bin, percent
  double largest = 0;  // the largest difference of one bin, points
  double emd = 0;      // under the perceptual distance
};

Difference between(const std::vector<int>& a, const std::vector<int>& b) {
  Difference d;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double delta = std::abs(a[k] - b[k]);
    d.moved += delta / 2;
    d.largest = std::max(d.largest, delta);
  }
  const Hueloom::GroundDistance& ground =
      Hueloom::GroundDistance::of(Hueloom::Distance::kPerceptual);
  const Hueloom::QueryPoints query(a, false, ground);
  std::vector<feature_t> points;
  std::vector<float> weights;
  for (int k = 0; k < Hueloom::kBins; ++k)
    if (b[static_cast<std::size_t>(k)] > 0) {
      points.push_back(Hueloom::QueryPoints::imagePoint(k));
      weights.push_back(static_cast<float>(b[static_cast<std::size_t>(k)]));
    }
  d.emd = points.empty()
              ? 0
              : query.emdTo(points.data(), weights.data(), static_cast<int>(points.size()));
  return d;
}

std::vector<int> descriptorOf(const cv::Mat& bgr) {
  Hueloom::BinCounter counter;
  counter.addImage(bgr);
  Hueloom::BinCounts counts;
  counter.takeInto(&counts);
  return Hueloom::percentages(counts);
}

bool develop(const char* path, Hueloom::RawSize size, std::vector<int>* descriptor,
             double* seconds) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Counting sink;
  std::string note, error;
  bool notRaw = false;
  const double start = bench::processorSeconds();
  const bool ok = Hueloom::decodeRaw(fd, size, &sink, &note, &error, &notRaw);
  *seconds = bench::processorSeconds() - start;
  close(fd);
  if (!ok) {
    std::fprintf(stderr, "raw_development: %s: %s\n", path, error.c_str());
    return false;
  }
  Hueloom::BinCounts counts;
  sink.counter.takeInto(&counts);
  *descriptor = Hueloom::percentages(counts);
  return true;
}

void printSpread(const char* what, std::vector<Difference> ds) {
  auto quantile = [&ds](double q, double Difference::*field) {
    std::vector<double> v;
    for (const Difference& d : ds) v.push_back(d.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  std::printf(
      "%-28s %4zu photos: in another bin %5.1f%% (p90 %5.1f%%), largest bin %4.1f (p90 %4.1f) "
      "points, EMD %.3f (p90 %.3f)\n",
      what, ds.size(), quantile(0.5, &Difference::moved), quantile(0.9, &Difference::moved),
      quantile(0.5, &Difference::largest), quantile(0.9, &Difference::largest),
      quantile(0.5, &Difference::emd), quantile(0.9, &Difference::emd));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: raw_development [--repeat N] RAW_FILE...\n");
    return 2;
  }
  for (const char* file : files) {
    std::vector<int> full, half;
    std::vector<double> fullTimes, halfTimes;
    for (int r = 0; r < repeat; ++r) {
      double seconds = 0;
      if (!develop(file, Hueloom::RawSize::kFull, &full, &seconds)) return 1;
      fullTimes.push_back(seconds);
      if (!develop(file, Hueloom::RawSize::kHalf, &half, &seconds)) return 1;
      halfTimes.push_back(seconds);
    }
    const Difference d = between(full, half);
    std::printf(
        "%s: full %.1f ms, half %.1f ms (%.0f%%); half against full: in another bin %.1f%%, "
        "largest bin %.0f points, EMD %.3f\n",
        file, 1e3 * bench::median(fullTimes), 1e3 * bench::median(halfTimes),
        100 * bench::median(halfTimes) / bench::median(fullTimes), d.moved, d.largest, d.emd);
  }
  std::vector<Difference> jpeg, scaled;
  for (const std::string& path : bench::realImages(true)) {
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) continue;
    const std::vector<int> own = descriptorOf(image);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    jpeg.push_back(between(own, descriptorOf(cv::imdecode(bytes, cv::IMREAD_COLOR))));
    cv::Mat small;
    cv::resize(image, small, cv::Size(image.cols / 2, image.rows / 2), 0, 0, cv::INTER_AREA);
    scaled.push_back(between(own, descriptorOf(small)));
  }
  printSpread("saved as JPEG, quality 90:", jpeg);
  printSpread("scaled to half (INTER_AREA):", scaled);
  return 0;
}
