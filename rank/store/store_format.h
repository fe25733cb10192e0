// The bytes of a descriptor store: what a SQLite file must hold to be one,
// what each column of its table means, how an entry's key is made of a
// listed path, and how a descriptor is packed into an entry. Everything
// here is the file's contract with every build that reads it: changing any
// of it is a new version, with an upgrade (store_upgrade.h).
//
// Internal to rank/store.
//
// The file (PRAGMA user_version kStoreVersion, PRAGMA application_id
// kStoreApplicationId):
//
//   CREATE TABLE image (
//     path     BLOB PRIMARY KEY,  -- the key, bytes as the system takes them
//     size     INTEGER NOT NULL,  -- st_size
//     mtime_ns INTEGER NOT NULL,  -- st_mtim in nanoseconds since 1970
//     decoded  INTEGER NOT NULL,  -- 1: ImageDescriptor::decoded; 2: its
//                                 -- noVisiblePixel; 0: neither
//     note     BLOB NOT NULL,     -- ImageDescriptor::note
//     bins     BLOB NOT NULL,     -- the non-zero bins, ascending: two bytes
//                                 -- each, big-endian bin * 128 + value
//     rule     INTEGER NOT NULL,  -- which pixels bins counts (Rule)
//     background INTEGER NOT NULL,  -- the background left out, 0xRRGGBB,
//                                   -- or -1: none (Background::rgb)
//     left_out INTEGER NOT NULL   -- its share, in 1/10000 (Background::share)
//   ) STRICT, WITHOUT ROWID;
//
// A descriptor's values are truncated percentages summing to at most 100,
// so it has at most 100 non-zero bins: 200 bytes at most, where the
// values alone would take 512.
//
// Version 1 had the same table but for its last three columns, holding
// hueloom's descriptors (every pixel, the stored colour of transparent
// ones included, profiles ignored) where later versions hold
// hueloom-rank's (the pixels seen). Version 2 had version 1's table too,
// of a build that read SVG, GIF, HEIF, JPEG XL and camera RAW files as
// cv::imread does: not at all, or a raw file inside a TIFF by its first
// directory (mostly its preview). Version 3 had it too, every entry of the
// rule kBackgroundKept; version 4 adds the rule and background columns,
// with those of that rule for their defaults (store_upgrade.h).
#ifndef HUELOOM_RANK_STORE_STORE_FORMAT_H_
#define HUELOOM_RANK_STORE_STORE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/descriptor_pool.h"

namespace Hueloom {

// The layout this build reads and writes (PRAGMA user_version); stores of
// the earlier versions, from kOldestStoreVersion on, are brought up to it.
constexpr int kStoreVersion = 4;
constexpr int kOldestStoreVersion = 1;
// Marks a SQLite file as a descriptor store (PRAGMA application_id): "HLDS".
constexpr std::int32_t kStoreApplicationId = 0x484c4453;

// The statement that makes the table of a new store.
extern const char kStoreSchema[];

// What the first bytes of a file say it is. A SQLite file begins with a
// header of kSqliteHeaderBytes that opens with "SQLite format 3\0" and
// holds the application id, big-endian, at byte 68.
constexpr std::size_t kSqliteHeaderBytes = 100;
enum class FileHeader { kNotSqlite, kOtherSqlite, kStore };
// REQUIRES: header holds size bytes.
FileHeader fileHeaderOf(const unsigned char* header, std::size_t size);

// What the decoded column holds.
enum Decoded : std::uint8_t { kNoPixels = 0, kDecoded = 1, kNoVisiblePixel = 2 };

// The decoded column of an image.
Decoded decodedValue(const PackedImage& image);
// Whether value is one the decoded column may hold.
bool isDecodedValue(std::int64_t value);

// What the rule column holds: which rule made an entry's descriptor.
enum Rule : std::uint8_t {
  kBackgroundKept = 1,    // every pixel seen (DescriptorKind::kSeenPixels)
  kBackgroundLeftOut = 2  // a solid background left out (kSeenForeground)
};

// The rule of a kind of descriptor: kBackgroundKept for kSeenPixels,
// kBackgroundLeftOut for kSeenForeground.
// REQUIRES: kind is one of the two.
Rule ruleOf(DescriptorKind kind);

// Whether an entry's rule, background and left_out columns are ones the
// store may hold: a rule of ours, no background and no share or a colour
// and a share of 1 to kMostLeftOut, any background only for an entry that
// decoded.
bool isBackgroundValue(std::int64_t rule, std::int64_t background, std::int64_t leftOut,
                       Decoded decoded);

// Whether an entry made under rule made, with that background, serves a
// run under rule wanted: always for an entry that did not decode or has no
// visible pixel (the rule changes neither), else when the rules are one,
// or when the run keeps backgrounds and the entry left out none (its
// descriptor then is the one the run would make).
bool entryServes(Rule made, const Background& background, Decoded decoded, Rule wanted);

// The bins column of an image: two bytes a non-zero bin, since its value
// (a truncated percentage) fits 7 bits beside its 9-bit index.
// REQUIRES: every value of image is in 1..100 and every bin below kBins.
std::string encodeBins(const PackedImage& image);

// Appends the codes (bin << 7 | value) of a bins column of bytes bytes to
// *codes. False when they are not a descriptor: an odd length, bins out of
// order, a value outside 1..100, a sum above 100, or any bin at all for a
// file that did not decode (decoded false); *codes may then hold some of
// them.
bool decodeBins(const unsigned char* bins, int bytes, bool decoded,
                std::vector<std::uint16_t>* codes);

// The key of a listed path, from the working directory cwd: the path made
// absolute, with empty and "." components dropped; ".." and symbolic links
// are kept as written. "" when the path is empty, or relative while there
// is no working directory (cwd "").
std::string absoluteKey(const std::string& cwd, const std::string& path);

// Orders a key as it stands in a row, at row of rowBytes bytes, against
// key, as SQLite orders BLOBs (the order of the primary key): below 0,
// 0 or above 0.
int compareKey(const void* row, int rowBytes, const std::string& key);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_STORE_FORMAT_H_
