// hueloom-rank --serve: a gathered collection served to the page and the
// API (api.h) until SIGINT or SIGTERM.
//
// In order: the address is bound (a port in use ends it here, with 1);
// the decoding helper is forked (decode_helper.h), while the process has
// no other thread; SIGINT and SIGTERM are blocked in every thread to come
// and waited for by the calling one; the search threads, the HTTP threads
// and, for watched folders, the watcher start; then one line goes to out,
// flushed:
//
//   http://HOST:PORT/?token=TOKEN
//
// On SIGINT or SIGTERM the server stops accepting, answers the requests
// in flight, stops the watcher and the helper, and returns 0. The store,
// written only by the helper in transactions, is sound at any moment.
#ifndef HUELOOM_SERVE_SERVE_H_
#define HUELOOM_SERVE_SERVE_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rank/search/collection.h"
#include "serve/api.h"
#include "serve/decode_helper.h"
#include "serve/http_server.h"

namespace Hueloom {

class Reporter;

// The port --serve listens on when none is given.
constexpr unsigned kDefaultPort = 8340;

// Where to listen, as --serve ADDR:PORT gives it.
struct ServeAddress {
  std::vector<std::string> addresses;  // numeric, each bound
  std::string host;                    // as the printed address shows it
  unsigned port = kDefaultPort;
  bool loopback = true;         // every address is a loopback one
  bool optionalSecond = false;  // the second address (::1) may fail
};

// Reads "" (127.0.0.1 and ::1, kDefaultPort), "ADDR:PORT", ":PORT",
// "[V6]:PORT", "ADDR" or "localhost[:PORT]". False with *error when it is
// none of these or the port is above 65535.
bool parseServeAddress(const std::string& text, ServeAddress* address, std::string* error);

struct ServeSettings {
  ServeAddress address;
  std::vector<std::string> allowedHosts;  // Host names allowed besides the loopback ones
  ApiSettings api;
  ServerLimits limits;
  unsigned searchThreads = 1;
  std::vector<std::string> watched;    // folders to watch; none: nothing is
  std::vector<std::string> unwatched;  // files of them whose changes are no change
  HelperSettings helper;
};

// Serves the gathered collection as above; the exit status.
// REQUIRES: the process has no other thread; gathered.collection has
// gathered.paths.size() images.
int serveCollection(const ServeSettings& settings, Gathered gathered, std::ostream& out,
                    Reporter& reporter);

// serveCollection's two halves, for a program that makes its library
// between them (hueloom-rank-mpi, once MPI has started): open() does
// what needs a process of one thread, serve() the rest.
class Serving {
 public:
  Serving();
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  // Binds the address (false, the error reported, when it cannot be),
  // forks the decoding helper (dropInChild runs in it first), and blocks
  // SIGINT and SIGTERM in this thread, and so in every thread started from
  // it later, for serve() to wait for.
  // REQUIRES: the process has no other thread; called once.
  bool open(const ServeSettings& settings, const std::function<void()>& dropInChild,
            Reporter& reporter);
  // Serves library (watching settings.watched) and prints the address as
  // above, until SIGINT or SIGTERM; the exit status (0).
  // REQUIRES: open() succeeded; library's ids are those of the files
  // settings.helper's thumbnails are asked for.
  int serve(std::shared_ptr<const Library> library, std::ostream& out, Reporter& reporter);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_SERVE_H_
