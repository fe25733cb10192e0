// The server's answers, as functions of a request (http_message.h): the
// page's own files and the JSON API the page uses, which scripts may use
// too. Every answer is a UTF-8 JSON object; an error is {"error": "..."}
// with a 4xx status, its message starting with the parameter it is about.
//
//   GET  /api/search?p=PALETTE&k=N&offset=M&d=DISTANCE&x=COLOUR[:PCT]...
//        (image=ID in place of p: an image of the collection as the query)
//        {"results": [{"rank", "distance", "id", "path"}, ...], "total": T}
//        ranks offset + 1 to offset + k of the ranking, exactly those of
//        hueloom-rank -f json for the same collection and query (distances
//        written alike, shortestFloat), T the images ranked; as there, a
//        result whose header declares its size has "size": [W, H], and a
//        copy of an earlier result's picture "copyOf": its rank (copies.h)
//   POST /api/search?k=...  the body an image file: the same
//   GET  /api/images/ID     {"id", "path", "size", "searchable", "palette",
//                            "colours": [{"colour", "percent", "name"}]}
//                           (the palette as --palette-of gives it)
//   GET  /api/images/ID/thumbnail   a JPEG
//   GET  /api/images/ID/file        the original, typed by its format
//   GET  /api/explain?id=ID&p=...|image=QID&d=...   why image ID matched:
//        {"distance", "flows": [{"from", "from_name", "to", "to_name",
//         "amount", "distance"}, ...]}, as the contact sheet draws them
//   GET  /api/colour?c=TEXT {"colour": "#rrggbb", "name"}: a colour as -p
//                           reads it (hex, #rgb, CSS names with did-you-mean)
//   GET  /api/palette?p=TEXT {"colours": [{"colour", "percent", "name"}]}:
//                           a palette as -p reads it, shares resolved
//   GET  /api/status        the collection, its sources, the defaults
//
// Files are found by id alone: no part of a request is ever a path.
#ifndef HUELOOM_SERVE_API_H_
#define HUELOOM_SERVE_API_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rank/search/ground_distance.h"
#include "serve/http_message.h"
#include "serve/image_service.h"
#include "serve/library.h"

namespace Hueloom {

// The most ranks one answer holds (k).
constexpr std::size_t kMaxResults = 1000;
// The most exclusions (x) one search takes.
constexpr std::size_t kMaxExclusions = 16;

// The library being served, replaced whole when the watched folders
// change; a request keeps the one it started with.
class LibraryHolder {
 public:
  std::shared_ptr<const Library> get() const;
  void set(std::shared_ptr<const Library> library);
  // What is being indexed now, for the status ("" when nothing is).
  std::string indexing() const;
  void setIndexing(const std::string& text);
  // How many times the library was replaced.
  std::size_t generation() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const Library> library_;
  std::string indexing_;
  std::size_t generation_ = 0;
};

struct ApiSettings {
  std::size_t defaultCount = 10;              // -k (at most kMaxResults)
  Distance distance = Distance::kPerceptual;  // -d
  std::vector<std::string> exclusions;        // -x, as given: the page's
  std::string palette;                        // the first -p, or ""
  std::string store;                          // -s, or ""
  std::vector<std::string> stores;            // every -s (a cluster's several); none: store
  std::vector<std::string> sources;           // -l
  bool keepBackgrounds = false;               // --background keep
};

class Api {
 public:
  // images may be null: then uploads and thumbnails are refused (503).
  Api(const LibraryHolder& library, ImageService* images, ApiSettings settings);

  // The answer to a request the guard (guard.h) let through; the security
  // fields are added by the caller.
  HttpResponse handle(const HttpRequest& request) const;

 private:
  const LibraryHolder& library_;
  ImageService* images_;
  ApiSettings settings_;
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_API_H_
