// Fuzz target: the palette query phase. The input is a whole query file,
// answered against a small index built once; on the way every line's items
// are checked against what split and getPalette promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/check.h"
#include "driver.h"
#include "fuzz_support.h"
#include "palette_index.h"
#include "palette_index_peer.h"
#include "utils.h"

namespace {

namespace fs = std::filesystem;

Hueloom::PaletteIndex* collection = nullptr;

// A static, so that a fallback temporary file is removed at exit.
fuzz_support::ScratchFile& queryFile() {
  static fuzz_support::ScratchFile file;
  return file;
}

// A few tiny images of distinct colours, so that several bins hold several
// percent runs and a query reaches every branch of the candidate search.
// The files are needed only while the index is built.
void buildIndex() {
  std::string pattern = (fs::temp_directory_path() / "hueloom-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path dir = pattern;

  using Pixels = std::vector<cv::Vec3b>;  // B, G, R
  const cv::Vec3b blue(255, 0, 0), darkBlue(192, 0, 0), red(0, 0, 255), green(0, 255, 0),
      white(255, 255, 255), black(0, 0, 0), grey(128, 128, 128);
  const std::vector<Pixels> images = {
      {blue}, {blue, darkBlue}, {red, green, blue, white}, {black, grey, grey}, {red},
  };

  const fs::path list = dir / "pics.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (size_t i = 0; i < images.size(); ++i) {
      const Pixels& pixels = images[i];
      cv::Mat image(1, static_cast<int>(pixels.size()), CV_8UC3);
      for (size_t p = 0; p < pixels.size(); ++p)
        image.at<cv::Vec3b>(0, static_cast<int>(p)) = pixels[p];
      const fs::path file = dir / ("image" + std::to_string(i) + ".png");
      if (!cv::imwrite(file.string(), image)) std::abort();
      out << file.string() << '\n';
    }
    if (!out) std::abort();
  }

  collection = new Hueloom::PaletteIndex;
  HUELOOM_CHECK(collection->loadPics(list.string()));
  collection->buildIndex();
  fs::remove_all(dir);
  // An image that failed to decode would be all zeros and quietly take the
  // index's variety away.
  for (const std::vector<int>& descriptor : Hueloom::PaletteIndexPeer::descriptors(*collection))
    HUELOOM_CHECK(*std::max_element(descriptor.begin(), descriptor.end()) > 0);
}

// split must cut text at every separator and lose nothing: k separators
// give k + 1 pieces that join back to the text, after what v held before.
std::vector<std::string> checkedSplit(const std::string& text, char c) {
  const std::string before = "entry already there";
  std::vector<std::string> v{before};
  split(text, c, v);
  size_t separators = 0;
  for (char ch : text) separators += ch == c;
  HUELOOM_CHECK(v.size() == separators + 2);
  HUELOOM_CHECK(v.front() == before);
  std::string joined;
  for (size_t i = 1; i < v.size(); ++i) {
    if (i > 1) joined += c;
    joined += v[i];
  }
  HUELOOM_CHECK(joined == text);
  v.erase(v.begin());
  return v;
}

// The palette of a line's items is exactly what its colour:percent items
// say: the low 32 bits of each colour's hex value, mapped to the percent of
// the last item with that colour; every other item is skipped. The items
// themselves are left alone.
void checkPalette(const std::vector<std::string>& items, unsigned long long lineNumber) {
  std::map<int, int> expected;
  for (const std::string& item : items) {
    const std::vector<std::string> fields = checkedSplit(item, ':');
    if (fields.size() != 2) continue;
    const uint32_t low = static_cast<uint32_t>(hex2int(fields[0]));
    expected[static_cast<int>(low)] = myhex2int(fields[1]);
  }
  std::vector<std::string> v = items;
  Hueloom::RecordingReporter reported;
  const std::map<int, int> palette = getPalette(v, lineNumber, reported);
  HUELOOM_CHECK(v == items);
  HUELOOM_CHECK(palette == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::silenceStdout();
  buildIndex();
  queryFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  unsigned long long lineNumber = 0;
  for (const std::string& line : fuzz_support::lines(text))
    checkPalette(checkedSplit(line, ';'), ++lineNumber);

  queryFile().write(data, size);
  Hueloom::RecordingReporter reported;
  runPaletteQueries(*collection, queryFile().path(), reported);
  // Output to /dev/null cannot fail; a stream gone bad would mean the
  // program put it in that state, and the real run would then exit 1.
  HUELOOM_CHECK(std::cout.good());
  return 0;
}
