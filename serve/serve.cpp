/*
 * Runs the server from binding its address to an orderly end on a signal. Serving::open() does
 * what must come before any thread: it binds, forks the helper and blocks the ending signals.
 * Serving::serve() then makes the guard, publishes the library in the holder, starts the watcher
 * and the HTTP threads, and waits for a signal. The holder is the meeting point: the watcher
 * replaces the library in it, and the Api is built on it. serveCollection() joins the two halves,
 * building the library only after the fork.
 */
#include "serve/serve.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "common/check.h"
#include "common/reporter.h"
#include "common/text.h"
#include "serve/folder_watch.h"
#include "serve/guard.h"
#include "serve/local_library.h"
#include "serve/page_files.h"

namespace Hueloom {

namespace {

// At most five digits, so std::stoul cannot overflow: the largest value it meets is 99999, which
// the caller then compares with 65535. Signs and blanks are refused too.
bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Takes the gathered data over. The searchable images are counted before the collection is moved
// away, and the threads are held between 1 and that count: 8 threads for 3 images become 3, and an
// empty collection still gets 1.
std::shared_ptr<const Library> libraryOf(Gathered gathered, unsigned threads, Reporter* reporter) {
  const std::size_t searchable = gathered.collection.searchableCount();
  const unsigned wanted =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, searchable)));
  auto searcher =
      std::make_unique<Searcher>(std::move(gathered.collection), wanted, nullptr, reporter);
  return std::make_shared<LocalLibrary>(std::move(searcher), std::move(gathered.paths),
                                        std::move(gathered.backgrounds));
}

// Gathers the collection again after each change of the watched folders,
// until the watch is stopped.
void watchFolders(FolderWatch& watch, DecodeHelper& helper, LibraryHolder& holder, unsigned threads,
                  Reporter& reporter) {
  // Runs on the watcher's thread. The notice set here is cleared on both ways out of a round, and
  // a failed gather leaves the library in the holder untouched.
  while (watch.waitForChange()) {
    holder.setIndexing("the folders changed: reading them again");
    Gathered gathered;
    std::string error;
    if (!helper.gather(&gathered, &error)) {
      reporter.warning("cannot read the changed folders again: " + error +
                       "; serving the collection as it was");
      holder.setIndexing("");
      continue;
    }
    // Counted now, since the next line moves the paths away.
    const std::size_t images = gathered.paths.size();
    // The new library is built whole before set() is called, so the old one stays in the holder
    // during the build.
    holder.set(libraryOf(std::move(gathered), threads, nullptr));
    holder.setIndexing("");
    reporter.note("the folders changed; serving " + plural(images, "image", "images"));
  }
}

}  // namespace

bool parseServeAddress(const std::string& text, ServeAddress* address, std::string* error) {
  *address = ServeAddress();
  std::string host = text, port;
  bool portGiven = false;  // "HOST:" gives an empty port, an error below
  // For "[::1]:80" the bracket closes at 4, so the host is the 3 characters from 1 and the port
  // starts at 6. Without the brackets, the colons of an IPv6 address could not be told from the
  // one before the port.
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
      *error = "not [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    portGiven = close + 1 < text.size();
    if (portGiven) port = text.substr(close + 2);
  } else if (text.find(':') != text.rfind(':')) {
    *error = "an IPv6 address is written in brackets: [::1]:PORT";
    return false;
  } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    portGiven = true;
  }
  if (portGiven) {
    if (!allDigits(port) || std::stoul(port) > 65535) {
      *error = "the port " + quoted(port) + " is not a number from 0 to 65535";
      return false;
    }
    address->port = static_cast<unsigned>(std::stoul(port));
  }
  // Also reached by ":PORT", whose host is empty; a port read above is kept.
  if (host.empty() || host == "localhost") {
    address->addresses = {"127.0.0.1", "::1"};
    address->host = "127.0.0.1";
    address->optionalSecond = true;
    return true;
  }
  // The address to bind stays bare, while the host to print gets its brackets back, because a URL
  // needs them: "::1" is shown as "[::1]".
  address->addresses = {host};
  const bool v6 = host.find(':') != std::string::npos;
  address->host = v6 ? "[" + host + "]" : host;
  address->loopback = host == "::1" || host.compare(0, 4, "127.") == 0;
  return true;
}

// What a Serving holds, in the order they are made (and ended the other
// way round: the server first).
struct Serving::Parts {
  ServeSettings settings;
  LibraryHolder holder;
  DecodeHelper helper;
  std::unique_ptr<Api> api;
  // Null until serve() makes it, since it needs the port the server was bound to.
  std::unique_ptr<Guard> guard;
  std::unique_ptr<HttpServer> server;
  // SIGINT and SIGTERM: filled and blocked by open(), waited for and unblocked by serve().
  sigset_t ending;
};

Serving::Serving() : parts_(std::make_unique<Parts>()) {}
// Defined here, where Parts is complete, as std::unique_ptr needs to delete it.
Serving::~Serving() = default;

bool Serving::open(const ServeSettings& settings, const std::function<void()>& dropInChild,
                   Reporter& reporter) {
  Parts& p = *parts_;
  // The server is made even when binding fails, so a second open() stops here in either case.
  HUELOOM_CHECK(p.server == nullptr);
  p.settings = settings;
  p.api = std::make_unique<Api>(p.holder, &p.helper, settings.api);
  // Called for each request. It reads p.guard only when a request comes, so it can be made before
  // the guard exists, provided that serve() sets the guard before it starts the server.
  const auto handler = [&p](const HttpRequest& request) {
    std::optional<HttpResponse> refused = p.guard->check(request);
    HttpResponse response = refused ? std::move(*refused) : p.api->handle(request);
    // The query is cut off, so that "/?token=..." is still found as the page file "/".
    const std::string path = request.target.substr(0, request.target.find('?'));
    addSecurityFields(&response, !refused && findPageFile(path) != nullptr);
    return response;
  };
  p.server = std::make_unique<HttpServer>(settings.limits, handler);
  std::string error;
  const ServeAddress& address = settings.address;
  // When the second address is optional, a failure is tried once more with the first alone, and
  // only a failure of that ends the program.
  if (!p.server->listen(address.addresses, address.port, &error)) {
    // Without IPv6 the loopback is 127.0.0.1 alone.
    if (!address.optionalSecond ||
        !p.server->listen({address.addresses[0]}, address.port, &error)) {
      reporter.error(error);
      return false;
    }
  }
  if (!address.loopback)
    reporter.warning("serving on " + address.host +
                     ", which other machines may reach; only the token keeps them out");
  // Forked now, while this is the process's one thread.
  if (!p.helper.start(settings.helper, dropInChild, &error))
    reporter.warning(error + "; uploads and thumbnails are refused");

  // Blocked after the fork, so that the helper does not inherit the mask, but before any thread is
  // started, so that the threads do. A thread without it could take the signal and end the process
  // before sigwait() sees it.
  sigemptyset(&p.ending);
  sigaddset(&p.ending, SIGINT);
  sigaddset(&p.ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &p.ending, nullptr);
  return true;
}

int Serving::serve(std::shared_ptr<const Library> library, std::ostream& out, Reporter& reporter) {
  Parts& p = *parts_;
  HUELOOM_CHECK(p.server != nullptr);
  GuardSettings guardSettings;
  guardSettings.token = newToken();
  guardSettings.boundHost = p.settings.address.host;
  guardSettings.allowedHosts = p.settings.allowedHosts;
  // Asked of the server and not of the settings: port 0 is accepted, and leaves the choice to the
  // system.
  guardSettings.port = p.server->port();
  p.guard = std::make_unique<Guard>(guardSettings);
  p.holder.set(std::move(library));

  FolderWatch watch;
  std::thread watcher;
  std::string error;
  // Watching needs both folders and a helper that can gather them again; a watch that cannot start
  // costs only a warning.
  if (!p.settings.watched.empty() && p.settings.helper.gather) {
    if (watch.start(p.settings.watched, p.settings.unwatched, reporter, &error))
      watcher = std::thread(watchFolders, std::ref(watch), std::ref(p.helper), std::ref(p.holder),
                            p.settings.searchThreads, std::ref(reporter));
    else
      reporter.warning(error + "; changes show after a restart");
  }
  // The guard and the library must be in place by now, as requests may arrive from here on. The
  // address is printed after this, so whoever reads the line finds the server started.
  p.server->start();
  out << "http://" << p.settings.address.host << ":" << p.server->port()
      << "/?token=" << guardSettings.token << std::endl;

  int signal = 0;
  // A nonzero result is an error and not a signal, so the wait is repeated.
  while (sigwait(&p.ending, &signal) != 0) {
  }
  // Stopping the watch ends the loop in watchFolders(). The join must follow before this function
  // returns: the thread holds references to watch and the helper, and destroying a joinable
  // std::thread ends the program.
  watch.stop();
  if (watcher.joinable()) watcher.join();
  p.server->stop();
  // A second signal sent during the shutdown has stayed pending until here.
  pthread_sigmask(SIG_UNBLOCK, &p.ending, nullptr);
  return 0;
}

int serveCollection(const ServeSettings& settings, Gathered gathered, std::ostream& out,
                    Reporter& reporter) {
  HUELOOM_CHECK(gathered.paths.size() == gathered.collection.size());
  // The callback given to open() empties gathered in the forked child's copy of memory; this
  // process keeps its own for libraryOf() below.
  Serving serving;
  // The helper lets go of the collection it does not search.
  if (!serving.open(
          settings, [&gathered] { gathered = Gathered(); }, reporter))
    return 1;
  return serving.serve(libraryOf(std::move(gathered), settings.searchThreads, &reporter), out,
                       reporter);
}

}  // namespace Hueloom
