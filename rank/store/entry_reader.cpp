#include "rank/store/entry_reader.h"

#include <algorithm>

#include "common/text.h"
#include "rank/store/sqlite_statement.h"

namespace Hueloom {

namespace {

// After this many entries that no listed file wants, the scan seeks to the
// next listed key instead of stepping on: a list of a part of a large
// store does not read all of it.
constexpr int kStepsBeforeSeek = 16;

// The positions of the usable listed files no store has served yet, in
// the order of their keys.
std::vector<std::size_t> usableByKey(const std::vector<Listed>& listed) {
  std::vector<std::size_t> byKey;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i].usable && !listed[i].reused) byKey.push_back(i);
  std::sort(byKey.begin(), byKey.end(),
            [&](std::size_t a, std::size_t b) { return listed[a].key < listed[b].key; });
  return byKey;
}

// Serves the entry at the scan's row to every listing of its key, from
// byKey[*k] on, whose file has the entry's size and time, when the entry
// serves the rule wanted (a path listed twice is one key: every listing
// of it takes the entry); *k moves past them. False, with *fault set, when
// the entry is not a descriptor.
// REQUIRES: *k < byKey.size(), and the row's key is that of byKey[*k].
bool serveRow(const Statement& scan, Rule wanted, const std::vector<std::size_t>& byKey,
              std::size_t* k, std::vector<Listed>* listed, Served* served, std::string* fault) {
  sqlite3_stmt* row = scan.get();
  const std::int64_t size = sqlite3_column_int64(row, 1);
  const std::int64_t mtimeNs = sqlite3_column_int64(row, 2);
  const std::int64_t decoded = sqlite3_column_int64(row, 3);
  const std::int64_t rule = sqlite3_column_int64(row, 6);
  const std::int64_t colour = sqlite3_column_int64(row, 7);
  const std::int64_t leftOut = sqlite3_column_int64(row, 8);
  for (const std::string& key = (*listed)[byKey[*k]].key;
       *k < byKey.size() && (*listed)[byKey[*k]].key == key; ++*k) {
    Listed& file = (*listed)[byKey[*k]];
    if (size != file.status.size || mtimeNs != file.status.mtimeNs) continue;
    const auto* bins = static_cast<const unsigned char*>(sqlite3_column_blob(row, 5));
    const std::size_t at = served->codes.size();
    if (!isDecodedValue(decoded) ||
        !isBackgroundValue(rule, colour, leftOut, static_cast<Decoded>(decoded)) ||
        !decodeBins(bins, sqlite3_column_bytes(row, 5), decoded == kDecoded, &served->codes)) {
      *fault = "the entry of " + quoted(file.key) + " is not a descriptor";
      return false;
    }
    Background background;
    background.rgb = static_cast<int>(colour);
    background.share = static_cast<int>(leftOut);
    if (!entryServes(static_cast<Rule>(rule), background, static_cast<Decoded>(decoded), wanted)) {
      // Made under the other rule: decoded again.
      served->codes.resize(at);
      file.otherRule = true;
      continue;
    }
    Served::Image& image = served->images[byKey[*k]];
    image.at = at;
    image.background = background;
    image.decoded = static_cast<Decoded>(decoded);
    image.count = static_cast<std::uint8_t>(served->codes.size() - image.at);
    if (sqlite3_column_bytes(row, 4) > 0) {
      image.note = static_cast<std::uint32_t>(served->notes.size());
      served->notes.push_back(scan.columnBlob(4));
    }
    file.reused = true;
  }
  return true;
}

}  // namespace

void Served::unpack(std::size_t i, PackedImage* image) const {
  const Image& served = images[i];
  image->bins.clear();
  image->values.clear();
  for (std::size_t k = 0; k < served.count; ++k) {
    const std::uint16_t code = codes[served.at + k];
    image->bins.push_back(static_cast<std::uint16_t>(code >> 7));
    image->values.push_back(code & 0x7f);
  }
  image->decoded = served.decoded == kDecoded;
  image->noVisiblePixel = served.decoded == kNoVisiblePixel;
  image->background = served.background;
  if (served.note == kNoNote)
    image->note.clear();
  else
    image->note = notes[served.note];
  image->lastWords.clear();
  image->stored = true;
}

bool readEntries(sqlite3* db, const std::string& name, Rule wanted, std::vector<Listed>* listed,
                 Served* served, std::string* error) {
  const std::vector<std::size_t> byKey = usableByKey(*listed);
  if (served->images.size() != listed->size())
    served->images.assign(listed->size(), Served::Image());
  if (byKey.empty()) return true;
  Statement scan(db,
                 "SELECT path, size, mtime_ns, decoded, note, bins, rule, background, "
                 "left_out FROM image "
                 "WHERE path >= ?1 ORDER BY path");
  std::string fault;  // an entry that is not a descriptor
  bool ok = scan.ok() && exec(db, "BEGIN");
  sqlite3_stmt* row = scan.get();
  std::size_t k = 0;                // the first listed key not looked up yet
  int unwanted = kStepsBeforeSeek;  // entries passed since the last seek
  while (ok && k < byKey.size()) {
    if (unwanted >= kStepsBeforeSeek) {
      sqlite3_reset(row);
      scan.bindBlob(1, (*listed)[byKey[k]].key);
      unwanted = 0;
    }
    const int step = sqlite3_step(row);
    if (step == SQLITE_DONE) break;  // no entry at or past key k
    if (step != SQLITE_ROW) {
      ok = false;
      break;
    }
    const void* rowKey = sqlite3_column_blob(row, 0);
    const int rowKeyBytes = sqlite3_column_bytes(row, 0);
    while (k < byKey.size() && compareKey(rowKey, rowKeyBytes, (*listed)[byKey[k]].key) > 0)
      ++k;  // no entry
    if (k == byKey.size()) break;
    if (compareKey(rowKey, rowKeyBytes, (*listed)[byKey[k]].key) < 0) {
      ++unwanted;
      continue;
    }
    unwanted = 0;
    ok = serveRow(scan, wanted, byKey, &k, listed, served, &fault);
  }
  sqlite3_reset(row);
  if (ok) ok = exec(db, "COMMIT");
  if (ok) {
    // A served file's key is not needed again; what is kept of the list
    // shrinks to what writing new entries needs.
    for (Listed& file : *listed)
      if (file.reused) std::string().swap(file.key);
    served->codes.shrink_to_fit();
    return true;
  }
  *error = fault.empty() ? name + failureAccount(db, " cannot be read: ")
                         : name + " is damaged: " + fault;
  exec(db, "ROLLBACK");
  return false;
}

}  // namespace Hueloom
