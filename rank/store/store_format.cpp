/*
 * Converts between descriptors in memory and the columns of a store, and checks values read back
 * before they are used. encodeBins and decodeBins are two halves of one byte layout and must
 * change together. absoluteKey spells the primary key and compareKey orders it as the table does,
 * so a change to either affects how existing rows are found.
 */
#include "rank/store/store_format.h"

#include <algorithm>
#include <cstring>

#include "common/check.h"
#include "common/colour_bins.h"

namespace Hueloom {

const char kStoreSchema[] =
    "CREATE TABLE image ("
    " path BLOB PRIMARY KEY,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " decoded INTEGER NOT NULL,"
    " note BLOB NOT NULL,"
    " bins BLOB NOT NULL,"
    " rule INTEGER NOT NULL,"
    " background INTEGER NOT NULL,"
    " left_out INTEGER NOT NULL"
    ") STRICT, WITHOUT ROWID";

FileHeader fileHeaderOf(const unsigned char* header, std::size_t size) {
  // Sixteen bytes take in the literal's closing NUL, which is part of the SQLite header. A short
  // read, an empty file included, is kNotSqlite.
  if (size < kSqliteHeaderBytes || std::memcmp(header, "SQLite format 3", 16) != 0)
    return FileHeader::kNotSqlite;
  // The top byte is made unsigned before its shift, since 0x80 or more shifted by 24 would
  // overflow an int.
  const std::int64_t id =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header[68]) << 24 | header[69] << 16 |
                                header[70] << 8 | header[71]);
  return id == kStoreApplicationId ? FileHeader::kStore : FileHeader::kOtherSqlite;
}

Decoded decodedValue(const PackedImage& image) {
  return image.decoded ? kDecoded : image.noVisiblePixel ? kNoVisiblePixel : kNoPixels;
}

bool isDecodedValue(std::int64_t value) {
  return value == kNoPixels || value == kDecoded || value == kNoVisiblePixel;
}

Rule ruleOf(DescriptorKind kind) {
  HUELOOM_CHECK(kind == DescriptorKind::kSeenPixels || kind == DescriptorKind::kSeenForeground);
  return kind == DescriptorKind::kSeenPixels ? kBackgroundKept : kBackgroundLeftOut;
}

bool isBackgroundValue(std::int64_t rule, std::int64_t background, std::int64_t leftOut,
                       Decoded decoded) {
  if (rule != kBackgroundKept && rule != kBackgroundLeftOut) return false;
  // Without a background the share must be 0, whichever the rule and even if nothing was decoded.
  if (background == -1) return leftOut == 0;
  return decoded == kDecoded && rule == kBackgroundLeftOut && background >= 0 &&
         background <= 0xffffff && leftOut >= 1 && leftOut <= kMostLeftOut;
}

bool entryServes(Rule made, const Background& background, Decoded decoded, Rule wanted) {
  if (decoded != kDecoded || made == wanted) return true;
  // The reverse never holds: an entry made with backgrounds kept does not serve a run that leaves
  // them out, even when it records no background.
  return wanted == kBackgroundKept && !background.found();
}

std::string encodeBins(const PackedImage& image) {
  std::string bins;
  for (std::size_t k = 0; k < image.bins.size(); ++k) {
    const int v = image.values[k];
    HUELOOM_CHECK(v > 0 && v <= 100 && image.bins[k] < kBins);
    // Bin 3 with value 20 gives 3 * 128 + 20 = 404, stored as the bytes 0x01 0x94. Bins go out in
    // the order of image.bins, and decodeBins accepts only ascending ones.
    const unsigned code = static_cast<unsigned>(image.bins[k]) << 7 | static_cast<unsigned>(v);
    bins += static_cast<char>(code >> 8);
    bins += static_cast<char>(code & 0xff);
  }
  return bins;
}

bool decodeBins(const unsigned char* bins, int bytes, bool decoded,
                std::vector<std::uint16_t>* codes) {
  if (bytes % 2 != 0 || (!decoded && bytes != 0)) return false;
  // Starts below bin 0 so that bin 0 can come first.
  int previous = -1;
  int sum = 0;
  for (int k = 0; k < bytes; k += 2) {
    const unsigned code = static_cast<unsigned>(bins[k]) << 8 | bins[k + 1];
    const int bin = static_cast<int>(code >> 7);
    const int value = static_cast<int>(code & 0x7f);
    // Refusing an equal bin rules out duplicates as well as disorder. Seven bits can hold up to
    // 127, hence the check against 100.
    if (bin <= previous || value < 1 || value > 100) return false;
    sum += value;
    previous = bin;
    codes->push_back(static_cast<std::uint16_t>(code));
  }
  return sum <= 100;
}

std::string absoluteKey(const std::string& cwd, const std::string& path) {
  if (path.empty() || (path[0] != '/' && cwd.empty())) return std::string();
  const bool relative = path[0] != '/';
  std::string key;
  key.reserve((relative ? cwd.size() + 1 : 0) + path.size());
  // Made of the components of cwd, when path is relative, then of path's,
  // with no copy of the two joined: a run makes the key of every file.
  const auto addComponents = [&key](const std::string& whole) {
    std::size_t start = 0;
    while (start <= whole.size()) {
      std::size_t end = whole.find('/', start);
      if (end == std::string::npos) end = whole.size();
      const std::size_t length = end - start;
      // Skipping empty and "." components gives each file path one spelling: cwd "/home/a" with
      // "./b//c/" becomes "/home/a/b/c".
      if (length != 0 && !(length == 1 && whole[start] == '.')) {
        key += '/';
        key.append(whole, start, length);
      }
      start = end + 1;
    }
  };
  if (relative) addComponents(cwd);
  addComponents(path);
  // A path with no component left, such as "/" or "/./", is the root.
  return key.empty() ? std::string("/") : key;
}

int compareKey(const void* row, int rowBytes, const std::string& key) {
  const std::size_t n = std::min(static_cast<std::size_t>(rowBytes), key.size());
  // An empty BLOB may come from SQLite as a null pointer, which memcmp must not be given even for
  // zero bytes.
  const int c = n == 0 ? 0 : std::memcmp(row, key.data(), n);
  if (c != 0) return c;
  // When one is a prefix of the other the shorter sorts first: "/a" before "/a/b".
  return rowBytes < static_cast<int>(key.size()) ? -1 : rowBytes > static_cast<int>(key.size());
}

}  // namespace Hueloom
