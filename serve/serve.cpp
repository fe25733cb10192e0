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

bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

std::shared_ptr<const Library> libraryOf(std::vector<std::string> paths, Collection collection,
                                         unsigned threads, Reporter* reporter) {
  const std::size_t searchable = collection.searchableCount();
  const unsigned wanted =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, searchable)));
  auto searcher = std::make_unique<Searcher>(std::move(collection), wanted, nullptr, reporter);
  return std::make_shared<LocalLibrary>(std::move(searcher), std::move(paths));
}

// Gathers the collection again after each change of the watched folders,
// until the watch is stopped.
void watchFolders(FolderWatch& watch, DecodeHelper& helper, LibraryHolder& holder, unsigned threads,
                  Reporter& reporter) {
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
    const std::size_t images = gathered.paths.size();
    holder.set(
        libraryOf(std::move(gathered.paths), std::move(gathered.collection), threads, nullptr));
    holder.setIndexing("");
    reporter.note("the folders changed; serving " + plural(images, "image", "images"));
  }
}

}  // namespace

bool parseServeAddress(const std::string& text, ServeAddress* address, std::string* error) {
  *address = ServeAddress();
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
      *error = "not [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) port = text.substr(close + 2);
  } else if (text.find(':') != text.rfind(':')) {
    *error = "an IPv6 address is written in brackets: [::1]:PORT";
    return false;
  } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (!port.empty() || text.find(':') != std::string::npos) {
    if (!allDigits(port) || std::stoul(port) > 65535) {
      *error = "the port " + quoted(port) + " is not a number from 0 to 65535";
      return false;
    }
    address->port = static_cast<unsigned>(std::stoul(port));
  }
  if (host.empty() || host == "localhost") {
    address->addresses = {"127.0.0.1", "::1"};
    address->host = "127.0.0.1";
    address->optionalSecond = true;
    return true;
  }
  address->addresses = {host};
  const bool v6 = host.find(':') != std::string::npos;
  address->host = v6 ? "[" + host + "]" : host;
  address->loopback = host == "::1" || host.compare(0, 4, "127.") == 0;
  return true;
}

int serveCollection(const ServeSettings& settings, std::vector<std::string> paths,
                    Collection collection, std::ostream& out, Reporter& reporter) {
  HUELOOM_CHECK(paths.size() == collection.size());
  LibraryHolder holder;
  DecodeHelper helper;
  Api api(holder, &helper, settings.api);
  std::unique_ptr<Guard> guard;
  const auto handler = [&guard, &api](const HttpRequest& request) {
    std::optional<HttpResponse> refused = guard->check(request);
    HttpResponse response = refused ? std::move(*refused) : api.handle(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    addSecurityFields(&response, !refused && findPageFile(path) != nullptr);
    return response;
  };
  HttpServer server(settings.limits, handler);
  std::string error;
  ServeAddress address = settings.address;
  if (!server.listen(address.addresses, address.port, &error)) {
    // Without IPv6 the loopback is 127.0.0.1 alone.
    if (!address.optionalSecond || !server.listen({address.addresses[0]}, address.port, &error)) {
      reporter.error(error);
      return 1;
    }
  }
  if (!address.loopback)
    reporter.warning("serving on " + address.host +
                     ", which other machines may reach; only the token keeps them out");
  // Forked now, while this is the process's one thread; it lets go of the
  // collection it does not search.
  if (!helper.start(
          settings.helper,
          [&paths, &collection] {
            std::vector<std::string>().swap(paths);
            collection = Collection();
          },
          &error))
    reporter.warning(error + "; uploads and thumbnails are refused");

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  GuardSettings guardSettings;
  guardSettings.token = newToken();
  guardSettings.boundHost = address.host;
  guardSettings.allowedHosts = settings.allowedHosts;
  guardSettings.port = server.port();
  guard = std::make_unique<Guard>(guardSettings);
  holder.set(libraryOf(std::move(paths), std::move(collection), settings.searchThreads, &reporter));

  FolderWatch watch;
  std::thread watcher;
  if (!settings.watched.empty() && settings.helper.gather) {
    if (watch.start(settings.watched, settings.unwatched, reporter, &error))
      watcher = std::thread(watchFolders, std::ref(watch), std::ref(helper), std::ref(holder),
                            settings.searchThreads, std::ref(reporter));
    else
      reporter.warning(error + "; changes show after a restart");
  }
  server.start();
  out << "http://" << address.host << ":" << server.port() << "/?token=" << guardSettings.token
      << std::endl;

  int signal = 0;
  while (sigwait(&ending, &signal) != 0) {
  }
  watch.stop();
  if (watcher.joinable()) watcher.join();
  server.stop();
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  return 0;
}

}  // namespace Hueloom
