// Thumbnails kept in a store file, so that a second start of a server
// shows them at once: a table of its own, `thumbnail`, beside the store's
// entries. It is no part of the store's version: a store made before it,
// or never asked for a thumbnail, simply lacks it, and it is created the
// first time one is kept. A row belongs to one image file, keyed as the
// store keys its entries (absoluteKey, store_format.h), and to one size;
// it holds the file's size and modification time when the thumbnail was
// made, and is used only while the file still has them.
//
// Its own connection to the store's file (WAL mode, as the store), used
// from one thread at a time; the store's entries are never touched.
#ifndef HUELOOM_RANK_STORE_THUMBNAIL_TABLE_H_
#define HUELOOM_RANK_STORE_THUMBNAIL_TABLE_H_

#include <memory>
#include <string>

#include "rank/store/file_status.h"

struct sqlite3;

namespace Hueloom {

// The table, as store_open's checks accept it beside the entries.
extern const char kThumbnailSchema[];

class ThumbnailTable {
 public:
  // Opens the thumbnails of the store at storePath, which DescriptorStore
  // has opened before (so that it is a sound store). False with *error
  // naming the store when it cannot be opened.
  static bool open(const std::string& storePath, std::unique_ptr<ThumbnailTable>* table,
                   std::string* error);
  ~ThumbnailTable();
  ThumbnailTable(const ThumbnailTable&) = delete;
  ThumbnailTable& operator=(const ThumbnailTable&) = delete;

  // The JPEG kept for the file at path and side, when the file still has
  // the size and time it had then. False when none is (or it cannot be
  // read).
  bool find(const std::string& path, int side, std::string* jpeg);

  // Keeps jpeg as the thumbnail of the file at path, made of the file as
  // madeOf found it (regularFileStatus, file_status.h, read before the
  // decode: a file replaced meanwhile then gets a thumbnail of its own).
  // False with *error when it cannot (a read-only store).
  bool keep(const std::string& path, int side, const FileStatus& madeOf, const std::string& jpeg,
            std::string* error);

 private:
  explicit ThumbnailTable(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  bool created_ = false;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_THUMBNAIL_TABLE_H_
