// Fuzz target: reading the image list. The input is a whole list file; the
// paths read must be its lines byte for byte, a leading byte-order mark
// aside. The images are never opened, since the paths are the fuzzer's and
// could name any file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/check.h"
#include "fuzz_support.h"
#include "palette_index.h"
#include "palette_index_peer.h"

namespace {

// A static, so that a fallback temporary file is removed at exit.
fuzz_support::ScratchFile& listFile() {
  static fuzz_support::ScratchFile file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  listFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A byte-order mark at the very start is no part of the first path.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const std::vector<std::string> expected = fuzz_support::lines(text);
  listFile().write(data, size);

  Hueloom::PaletteIndex index;
  const std::vector<std::string>& paths = Hueloom::PaletteIndexPeer::fileNames(index);
  HUELOOM_CHECK(index.loadPics(listFile().path()));
  HUELOOM_CHECK(paths == expected);

  // A second list is appended after the first: image ids go on counting.
  HUELOOM_CHECK(index.loadPics(listFile().path()));
  HUELOOM_CHECK(paths.size() == 2 * expected.size());
  HUELOOM_CHECK(std::equal(expected.begin(), expected.end(),
                           paths.begin() + static_cast<std::ptrdiff_t>(expected.size())));
  return 0;
}
