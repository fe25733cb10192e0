#include "palette_index.h"

#include <algorithm>
#include <ctime>
#include <iostream>

#include "common/check.h"
#include "common/line_reader.h"
#include "common/reporter.h"
#include "decode/descriptor_pool.h"
#include "emd.h"
#include "gendescriptor.h"
#include "utils.h"

namespace Hueloom {

namespace {

// Whole seconds of processor time: the ticks are divided as integers, so
// 1.9 s reads 1, and only the quotient becomes a double. The times are
// processorClock()'s, which counts the decoding workers too.
double wholeSeconds(std::clock_t start, std::clock_t end) {
  return static_cast<double>((end - start) / CLOCKS_PER_SEC);
}

}  // namespace

PaletteIndex::PaletteIndex() : PaletteIndex(standardError()) {}

PaletteIndex::PaletteIndex(Reporter& reporter)
    : reporter_(&reporter), total_colors(kBins), group(kBins) {
  colors.reserve(kBins);
  for (int bin = 0; bin < kBins; ++bin) colors.push_back(binCentre(bin));
}

PaletteIndex::~PaletteIndex() = default;

bool PaletteIndex::loadPics(const std::string& filelist, std::string* error) {
  LineReader in(filelist);
  std::string line, failure;
  while (in.next(&line, &failure)) fileNames.push_back(line);
  fileNames.shrink_to_fit();
  if (failure.empty()) return true;
  if (error != nullptr) *error = failure;
  return false;
}

void PaletteIndex::buildIndex() {
  warnOfWindowsLineEnds(*reporter_, fileNames);
  std::cout << "building index..." << std::endl;
  const std::clock_t start = processorClock();
  std::cout << "generating descriptors for each image" << std::endl;

  {
    // Each descriptor goes straight into the index as it comes, in list
    // order: the collection's descriptors exist once, as the index's.
    DecodeOptions options;
    options.progressLabel = "indexing images";
    descriptors.reserve(fileNames.size());
    describeEach(fileNames, options, *reporter_, [&](std::size_t i, const PackedImage& image) {
      HUELOOM_CHECK(i == descriptors.size());
      reportDecodeWarning(*reporter_, fileNames[i], image);
      descriptors.push_back(unpackDescriptor(image));
    });
  }
  std::cout << "generating descriptors cost " << wholeSeconds(start, processorClock()) << " seconds"
            << std::endl;

  sortPerBinLists();

  // group is an int by design; the sizes it is compared with are unsigned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  std::cout << picIndex.size() << std::endl;
  HUELOOM_CHECK(picIndex.size() == group);
  std::cout << colorIndex.size() << std::endl;
  HUELOOM_CHECK(colorIndex.size() == group);
#pragma GCC diagnostic pop

  std::cout << "index builded in " << wholeSeconds(start, processorClock()) << " seconds"
            << std::endl;
}

void PaletteIndex::sortPerBinLists() {
  // Fill all per-bin lists in one pass over the descriptors, image by
  // image, so each descriptor is read once while it is in cache; every list
  // is still in ascending image-id order before it is sorted.
  const std::size_t n = descriptors.size();
  std::vector<std::vector<SingleColor>> lists(static_cast<std::size_t>(group));
  for (auto& list : lists) list.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::vector<int>& descriptor = descriptors[j];
    HUELOOM_CHECK(descriptor.size() == kBins);
    for (int b = 0; b < group; ++b) {
      const int percent = descriptor[b];
      HUELOOM_CHECK(percent >= 0);
      lists[b].push_back(SingleColor{percent, static_cast<int>(j)});
    }
  }

  picIndex.reserve(static_cast<std::size_t>(group));
  colorIndex.reserve(static_cast<std::size_t>(group));
  std::vector<ColorPercent> runs;
  for (std::vector<SingleColor>& sortedSingleColor : lists) {
    HUELOOM_CHECK(sortedSingleColor.size() == fileNames.size());
    std::sort(sortedSingleColor.begin(), sortedSingleColor.end(), myfunction);
    runs.clear();
    for (std::size_t p = 0; p < n; ++p) {
      if (p + 1 == n || sortedSingleColor[p + 1].colorPercent != sortedSingleColor[p].colorPercent)
        runs.push_back(ColorPercent{sortedSingleColor[p].colorPercent, static_cast<int>(p)});
    }
    picIndex.push_back(std::move(sortedSingleColor));
    colorIndex.emplace_back(runs.begin(), runs.end());  // exact capacity
  }
}

void PaletteIndex::printDescriptors() const {
  std::cout << "descriptors size " << descriptors.size() << std::endl;
}

float PaletteIndex::histMatchDist(const std::vector<int>& a, const std::vector<int>& b) const {
  HUELOOM_CHECK(a.size() == kBins && b.size() == kBins);
  const feature_t* features = binCentrePoints();
  float weightsA[kBins];
  float weightsB[kBins];
  for (int i = 0; i < kBins; ++i) {
    weightsA[i] = static_cast<float>(a[i]);
    weightsB[i] = static_cast<float>(b[i]);
  }
  const signature_t first{kBins, features, weightsA};
  const signature_t second{kBins, features, weightsB};
  return emd(first, second, dist);
}

std::vector<int> PaletteIndex::getVectorIntersection(std::vector<int>& a,
                                                     std::vector<int>& b) const {
  // The condition is printed when the check fails, in this spelling.
  // clang-format off
  HUELOOM_CHECK(a.size()>0 || b.size()>0);
  // clang-format on
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<int> merged;
  merged.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  // Stops when either list is used up: what is left of the other is
  // dropped, not appended.
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      merged.push_back(a[i]);
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      merged.push_back(a[i++]);
    } else {
      merged.push_back(b[j++]);
    }
  }
  return merged;
}

void PaletteIndex::printResult(const std::vector<int>& desc, const std::vector<int>& final) const {
  std::cout << "candidate images are: " << std::endl;
  std::map<double, int> searchResult;
  // Repeats of an id stand next to each other in a candidate list (window
  // order clamps to adjacent positions; merged lists are sorted), so the
  // previous distance is the only one worth keeping.
  int previousId = -1;
  double distance = 0.0;
  for (int id : final) {
    if (id != previousId) {
      distance = static_cast<double>(histMatchDist(desc, descriptors[id]));
      previousId = id;
    }
    std::cout << fileNames[id] << " " << distance << std::endl;
    searchResult[distance] = id;
  }
  std::cout << "similar images are: " << std::endl;
  for (const auto& entry : searchResult)
    std::cout << fileNames[entry.second] << " " << entry.first << std::endl;
}

bool PaletteIndex::search(const std::string& fileName) const {
  const std::vector<ImageDescriptor> query =
      describeImages({fileName}, DecodeOptions(), *reporter_);
  searchImage(query[0].values);
  return query[0].decoded;
}

void PaletteIndex::searchImage(const std::vector<int>& descriptor) const {
  // The condition is printed when the check fails, in this spelling.
  // clang-format off
  HUELOOM_CHECK(colorIndex.size()>0 && picIndex.size()>0);
  // clang-format on
  std::cout << "query descriptors:" << std::endl;
  std::string line;
  for (int value : descriptor) {
    line += std::to_string(value);
    line += ' ';
  }
  std::cout << line << std::endl;
  std::vector<int> final;
  searchHist(descriptor, final);
}

void PaletteIndex::search(const std::map<int, int>& q) const {
  // The condition is printed when the check fails, in this spelling.
  // clang-format off
  HUELOOM_CHECK(q.size()>0);
  // clang-format on
  // getIndex(int) writes each colour's "rgb:" line; its bin is the one
  // paletteDescriptor gives the colour.
  for (const auto& entry : q) getIndex(entry.first);
  std::vector<int> final;
  searchHist(paletteDescriptor(q), final);
}

void PaletteIndex::searchHist(const std::vector<int>& desc, std::vector<int>& final) const {
  HUELOOM_CHECK(desc.size() == kBins);
  std::vector<std::vector<int>> results;
  for (int c = 0; c < kBins; ++c) {
    const int d = desc[c];
    if (d == 0) continue;
    std::cout << "query percent " << d << std::endl;
    const std::vector<ColorPercent>& runs = colorIndex[c];
    const std::vector<SingleColor>& images = picIndex[c];
    // An index of no images has no position to read: the bin forms no
    // candidate group.
    if (runs.empty() || images.empty()) continue;

    int last = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      std::cout << runs[k].colorPercent << std::endl;
      if (d < runs[k].colorPercent) {
        last = runs[k].last;
        std::cout << "get it" << std::endl;
        break;
      }
      if (k + 1 == runs.size()) {
        last = runs[k].last;
        break;
      }
      if (d < runs[k + 1].colorPercent) {
        last = runs[k].last;
        std::cout << "get it" << std::endl;
        break;
      }
    }

    const int n = static_cast<int>(images.size());
    std::vector<int> candidates;
    candidates.reserve(4);
    for (int i = last - 2; i <= last + 1; ++i) {
      const int p = std::min(std::max(i, 0), n - 1);
      candidates.push_back(images[p].fileId);
    }
    results.push_back(std::move(candidates));
  }
  std::cout << "candidate groups:" << results.size() << std::endl;
  for (std::vector<int>& candidates : results) final = getVectorIntersection(final, candidates);
  printResult(desc, final);
}

bool PaletteIndex::myfunction(const SingleColor& a, const SingleColor& b) {
  return a.colorPercent < b.colorPercent;
}

}  // namespace Hueloom
