// The process that decodes while the server serves.
//
// The decoding workers are forked (decode/descriptor_pool.h), and fork
// REQUIRES a process without other threads, while a server has many (its
// search threads, its HTTP threads, the watcher). So the server forks this
// helper once, before it starts any thread, and the helper, which never
// starts one, forks the workers: an uploaded image's descriptor, a
// thumbnail, the collection gathered again when the watched folders
// change are asked of it over a socket, one request at a time, and the
// server's threads go on searching meanwhile. (Stopping and restarting the
// search threads around each decode would stall every search behind a
// decode, and the HTTP threads could still not be stopped.)
//
// An upload is held in memory (a memfd the workers read through
// /proc/self/fd) and never written to the collection or the store.
// Thumbnails are kept in the store's thumbnail table when there is a
// store (rank/store/thumbnail_table.h).
//
// When the helper has ended (killed, crashed), every request fails with a
// message that says so; the server goes on with what it has.
#ifndef HUELOOM_SERVE_DECODE_HELPER_H_
#define HUELOOM_SERVE_DECODE_HELPER_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "decode/background.h"
#include "decode/descriptor_pool.h"
#include "rank/search/collection.h"
#include "serve/image_service.h"

namespace Hueloom {

class Reporter;

// The longest side of a thumbnail the server sends, in pixels: a JPEG of
// quality 85 of some 5 to 15 KiB (decode/descriptor_pool.h's
// makeThumbnails).
constexpr int kServedThumbnailSide = 240;

// A collection gathered: its paths, packed images and the backgrounds
// left out of them, as a run's gather step gives them.
struct Gathered {
  std::vector<std::string> paths;
  Collection collection;
  ImageBackgrounds backgrounds;  // by id, ascending
};

// Gathers the collection in the helper (it may decode): false with *error
// when it cannot.
using GatherFunction = std::function<bool(Gathered* gathered, std::string* error)>;

struct HelperSettings {
  unsigned workers = 1;   // decoders at once for a gather
  std::string storePath;  // "" for none: thumbnails are then not kept
  GatherFunction gather;  // null: the collection is never gathered again
  // An upload is described as the collection is: a solid background left
  // out unless the run keeps them (decode/background.h).
  DescriptorKind uploadKind = DescriptorKind::kSeenForeground;
  Reporter* reporter = nullptr;  // not null: the helper's messages
};

class DecodeHelper : public ImageService {
 public:
  DecodeHelper() = default;
  ~DecodeHelper() override;  // ends the helper and waits for it
  DecodeHelper(const DecodeHelper&) = delete;
  DecodeHelper& operator=(const DecodeHelper&) = delete;

  // Forks the helper. In the child, dropInChild runs first (to let go of
  // what the server holds and the helper does not need), then the helper
  // serves until its socket closes and the child exits. False with *error
  // when the system refuses a socket or a process.
  // REQUIRES: the process has no other thread; not started yet.
  bool start(const HelperSettings& settings, const std::function<void()>& dropInChild,
             std::string* error);

  bool describeBytes(const std::string& bytes, std::vector<int>* descriptor,
                     std::string* error) override;
  bool thumbnail(const std::string& path, std::string* jpeg, std::string* error) override;
  // The collection gathered again, by settings.gather in the helper.
  bool gather(Gathered* gathered, std::string* error);

  pid_t pid() const { return pid_; }

 private:
  // One request and its answer; false with *error when the helper is gone.
  bool ask(std::uint8_t kind, const std::string& payload, std::string* answer, std::string* error);

  std::mutex lock_;  // one request at a time
  int socket_ = -1;
  pid_t pid_ = -1;
};

// The helper's bytes for a collection and back, for tests.
std::string encodeGathered(const Gathered& gathered);
bool decodeGathered(const std::string& bytes, Gathered* gathered);

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_DECODE_HELPER_H_
