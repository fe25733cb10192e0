// Fuzz target: the server's request path. The input is raw bytes off a
// socket: read by the server's parser within its limits (request_bytes.h),
// then, when they make a request, checked by the guard and answered by the
// API over a small library, as the server does. On the way: a refused or
// failed request is a JSON error of a 4xx status, no answer holds the
// token unless the request carried it, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/check.h"
#include "rank/palettes/palette.h"
#include "rank/search/searcher.h"
#include "serve/api.h"
#include "serve/guard.h"
#include "serve/local_library.h"
#include "serve/request_bytes.h"

namespace {

const std::string kToken(64, '7');

struct Server {
  Hueloom::LibraryHolder holder;
  std::unique_ptr<Hueloom::Api> api;
  std::unique_ptr<Hueloom::Guard> guard;
  Hueloom::ServerLimits limits;

  Server() {
    Hueloom::Collection collection;
    std::vector<std::string> paths;
    const int colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x000000, 0x808080};
    for (int i = 0; i < 6; ++i) {
      collection.add(Hueloom::describePalette({{colours[i], 60}, {colours[(i + 1) % 6], 40}}),
                     i != 4);
      paths.push_back("/nonexistent/fuzz/" + std::to_string(i) + ".png");
    }
    holder.set(std::make_shared<Hueloom::LocalLibrary>(
        std::make_unique<Hueloom::Searcher>(std::move(collection), 1), std::move(paths),
        Hueloom::ImageBackgrounds()));
    api = std::make_unique<Hueloom::Api>(holder, nullptr, Hueloom::ApiSettings());
    Hueloom::GuardSettings settings;
    settings.token = kToken;
    settings.boundHost = "127.0.0.1";
    settings.port = 8340;
    guard = std::make_unique<Hueloom::Guard>(settings);
    limits.bodyBytes = 1 << 16;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Hueloom::HttpRequest request;
  const unsigned read = Hueloom::readRequest(bytes, server.limits, &request);
  HUELOOM_CHECK(read == 0 || read == 1 || read == 400 || read == 413 || read == 431);
  if (read != 0) return 0;
  std::optional<Hueloom::HttpResponse> refused = server.guard->check(request);
  const Hueloom::HttpResponse response = refused ? *refused : server.api->handle(request);
  HUELOOM_CHECK(response.status >= 200 && response.status < 600);
  if (response.status >= 400) {
    HUELOOM_CHECK(response.status < 500 || response.status == 503);
    HUELOOM_CHECK(response.body.compare(0, 10, "{\"error\":\"") == 0);
  }
  if (bytes.find(kToken) == std::string::npos)
    HUELOOM_CHECK(response.body.find(kToken) == std::string::npos);
  for (const auto& field : response.fields)
    HUELOOM_CHECK(field.first != "Set-Cookie" || bytes.find(kToken) != std::string::npos);
  return 0;
}
