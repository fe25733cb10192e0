// What serving costs over the in-process search.
//
// usage: serve_bench search [IMAGES] [CLIENTS] [REQUESTS]
//          (default 1000000 images, 16 clients, 20000 requests)
//        serve_bench client PORT TOKEN [CLIENTS] [REQUESTS]
//          (default 16 clients, 100000 requests)
//        serve_bench thumbnails [COUNT] (default 48)
//
// search: a synthetic library of IMAGES descriptors, each of 5 to 60
// colours of 100 pixels (as store_bench's images), in one LocalLibrary on
// every CPU. First the in-process search: CLIENTS threads at once, each
// asking palettes of one to three colours (k 48) one after another, then
// the same requests over HTTP on 127.0.0.1 from CLIENTS keep-alive
// connections at once, through the guard and the API as the program
// serves them. Prints the p50 and p99 latency of both, and their requests
// a second.
//
// client: the HTTP half alone against a running hueloom-rank --serve (its
// printed port and token), for the memory of the serving process over
// many requests (bench/serve_start.sh reads it before and after).
//
// thumbnails: COUNT photo-sized PNG files and a store; a first pass makes
// their thumbnails and keeps them in the store; then a fresh helper and
// server, as a second start has them, and the time to fetch all COUNT
// over 6 connections (a browser's number per host), the page's load.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench_support.h"
#include "common/colour_bins.h"
#include "decode/limits.h"
#include "rank/palettes/palette.h"
#include "rank/palettes/palette_text.h"
#include "rank/store/descriptor_store.h"
#include "serve/api.h"
#include "serve/decode_helper.h"
#include "serve/guard.h"
#include "serve/http_server.h"
#include "serve/local_library.h"
#include "serve/query_string.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// One image as store_bench makes them: 100 pixels in 5 to 60 colours near
// one another, so that its bins are as many as a photograph's.
void addSynthetic(std::mt19937& rng, Hueloom::Collection* collection) {
  const int colours = 5 + static_cast<int>(rng() % 56);
  std::vector<int> values(Hueloom::kBins, 0);
  const int base = static_cast<int>(rng() % Hueloom::kBins);
  for (int pixel = 0; pixel < 100; ++pixel) {
    const int spread = static_cast<int>(rng() % static_cast<unsigned>(colours));
    values[(base + spread * 7) % Hueloom::kBins] += 1;
  }
  collection->add(values, true);
}

std::vector<std::string> randomPalettes(std::size_t count) {
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    const int n = 1 + static_cast<int>(rng() % 3);
    std::string text;
    for (int k = 0; k < n; ++k) {
      char item[16];
      std::snprintf(item, sizeof item, "%06x:%d", static_cast<unsigned>(rng() & 0xffffff),
                    10 + static_cast<int>(rng() % 20));
      text += (k ? ";" : "") + std::string(item);
    }
    texts.push_back(text);
  }
  return texts;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// clients threads, each sending requests / clients GETs of targets on one
// keep-alive connection; every latency in ms into *latencies.
bool hammer(unsigned port, const std::string& token, const std::vector<std::string>& targets,
            unsigned clients, std::size_t requests, std::vector<double>* latencies) {
  std::vector<std::vector<double>> each(clients);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      net::io_context io;
      boost::beast::tcp_stream stream(io);
      stream.connect(
          tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      boost::beast::flat_buffer buffer;
      for (std::size_t i = c; i < requests; i += clients) {
        http::request<http::empty_body> request(http::verb::get, targets[i % targets.size()], 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::authorization, "Bearer " + token);
        const double start = bench::wallSeconds();
        http::write(stream, request);
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        each[c].push_back(1000 * (bench::wallSeconds() - start));
        if (response.result_int() != 200) failed = true;
      }
    });
  for (std::thread& t : threads) t.join();
  for (const auto& e : each) latencies->insert(latencies->end(), e.begin(), e.end());
  return !failed;
}

Hueloom::RequestHandler handlerOf(const Hueloom::Guard& guard, const Hueloom::Api& api) {
  return [&guard, &api](const Hueloom::HttpRequest& request) {
    std::optional<Hueloom::HttpResponse> refused = guard.check(request);
    Hueloom::HttpResponse response = refused ? *refused : api.handle(request);
    Hueloom::addSecurityFields(&response, false);
    return response;
  };
}

Hueloom::Guard guardOf(const std::string& token, unsigned port) {
  Hueloom::GuardSettings settings;
  settings.token = token;
  settings.boundHost = "127.0.0.1";
  settings.port = port;
  return Hueloom::Guard(settings);
}

int searchBench(std::size_t images, unsigned clients, std::size_t requests) {
  std::mt19937 rng(5);
  Hueloom::Collection collection;
  collection.reserve(images);
  for (std::size_t i = 0; i < images; ++i) addSynthetic(rng, &collection);
  collection.shrinkToFit();
  std::vector<std::string> paths(images);
  for (std::size_t i = 0; i < images; ++i) paths[i] = "/photos/" + std::to_string(i) + ".jpg";
  const unsigned cpus = Hueloom::availableCpus();
  Hueloom::LibraryHolder holder;
  auto library = std::make_shared<Hueloom::LocalLibrary>(
      std::make_unique<Hueloom::Searcher>(std::move(collection), cpus), std::move(paths),
      Hueloom::ImageBackgrounds());
  holder.set(library);
  const std::vector<std::string> palettes = randomPalettes(512);

  std::vector<std::vector<double>> each(clients);
  const double inStart = bench::wallSeconds();
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      for (std::size_t i = c; i < requests; i += clients) {
        Hueloom::Palette palette;
        std::string error;
        Hueloom::parsePalette(palettes[i % palettes.size()], &palette, &error);
        Hueloom::LibraryQuery query;
        query.values = Hueloom::describePalette(palette.items);
        query.palette = true;
        query.count = 48;
        const double start = bench::wallSeconds();
        library->search(query);
        each[c].push_back(1000 * (bench::wallSeconds() - start));
      }
    });
  for (std::thread& t : threads) t.join();
  const double inSeconds = bench::wallSeconds() - inStart;
  std::vector<double> inProcess;
  for (const auto& e : each) inProcess.insert(inProcess.end(), e.begin(), e.end());

  Hueloom::Api api(holder, nullptr, Hueloom::ApiSettings());
  const std::string token = Hueloom::newToken();
  Hueloom::ServerLimits limits;
  limits.threads = std::max(4u, std::min(cpus, 16u));
  std::unique_ptr<Hueloom::Guard> guard;
  Hueloom::HttpServer server(
      limits, [&guard, &api](const Hueloom::HttpRequest& r) { return handlerOf(*guard, api)(r); });
  std::string error;
  if (!server.listen({"127.0.0.1"}, 0, &error)) {
    std::fprintf(stderr, "serve_bench: %s\n", error.c_str());
    return 1;
  }
  guard = std::make_unique<Hueloom::Guard>(guardOf(token, server.port()));
  server.start();
  std::vector<std::string> targets;
  for (const std::string& p : palettes)
    targets.push_back("/api/search?k=48&p=" + Hueloom::queryEncoded(p));
  std::vector<double> overHttp;
  const double httpStart = bench::wallSeconds();
  const bool ok = hammer(server.port(), token, targets, clients, requests, &overHttp);
  const double httpSeconds = bench::wallSeconds() - httpStart;
  server.stop();
  std::printf("images %zu, %u clients, %zu requests, %u search threads, k 48\n", images, clients,
              requests, cpus);
  std::printf("in-process  p50 %.3f ms  p99 %.3f ms  %.0f searches/s\n", percentile(inProcess, 0.5),
              percentile(inProcess, 0.99), static_cast<double>(requests) / inSeconds);
  std::printf("over HTTP   p50 %.3f ms  p99 %.3f ms  %.0f requests/s\n", percentile(overHttp, 0.5),
              percentile(overHttp, 0.99), static_cast<double>(requests) / httpSeconds);
  return ok ? 0 : 1;
}

int clientBench(unsigned port, const std::string& token, unsigned clients, std::size_t requests) {
  const std::vector<std::string> palettes = randomPalettes(512);
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < palettes.size(); ++i)
    targets.push_back("/api/search?k=48&offset=" + std::to_string(i % 4 * 48) + "&p=" +
                      Hueloom::queryEncoded(palettes[i]) + (i % 3 == 0 ? "&x=ffffff:30" : ""));
  std::vector<double> latencies;
  const double start = bench::wallSeconds();
  const bool ok = hammer(port, token, targets, clients, requests, &latencies);
  std::printf("%zu requests, %u clients: p50 %.3f ms  p99 %.3f ms  %.0f requests/s\n", requests,
              clients, percentile(latencies, 0.5), percentile(latencies, 0.99),
              static_cast<double>(requests) / (bench::wallSeconds() - start));
  return ok ? 0 : 1;
}

// A photo-like picture: smooth gradients and noise, so that its JPEG
// thumbnail is as large as a photograph's.
cv::Mat photo(std::mt19937& rng) {
  cv::Mat image(768, 1024, CV_8UC3);
  const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((a + x / 4 + rng() % 24) & 255),
                                            static_cast<uchar>((b + y / 3 + rng() % 24) & 255),
                                            static_cast<uchar>((x + y) / 8 + rng() % 24));
  return image;
}

int thumbnailBench(std::size_t count) {
  char dirTemplate[] = "/tmp/serve-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate, store = dir + "/store.db";
  std::mt19937 rng(3);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back(dir + "/photo" + std::to_string(i) + ".png");
    cv::imwrite(paths.back(), photo(rng));
  }
  {
    std::unique_ptr<Hueloom::DescriptorStore> opened;
    std::string error;
    if (!Hueloom::DescriptorStore::open(store, &opened, &error)) return 1;
  }
  Hueloom::HelperSettings settings;
  settings.storePath = store;
  double made = 0;
  {  // the first start: every thumbnail made and kept
    Hueloom::DecodeHelper helper;
    std::string error, jpeg;
    helper.start(settings, nullptr, &error);
    const double start = bench::wallSeconds();
    for (const std::string& p : paths) helper.thumbnail(p, &jpeg, &error);
    made = bench::wallSeconds() - start;
  }
  Hueloom::DecodeHelper helper;
  std::string error;
  helper.start(settings, nullptr, &error);  // before any thread
  Hueloom::Collection collection;
  for (std::size_t i = 0; i < count; ++i)
    collection.add(Hueloom::describePalette({{0x808080, 100}}), true);
  Hueloom::LibraryHolder holder;
  holder.set(std::make_shared<Hueloom::LocalLibrary>(
      std::make_unique<Hueloom::Searcher>(std::move(collection), 1), paths,
      Hueloom::ImageBackgrounds()));
  Hueloom::Api api(holder, &helper, Hueloom::ApiSettings());
  const std::string token = Hueloom::newToken();
  std::unique_ptr<Hueloom::Guard> guard;
  Hueloom::HttpServer server(
      Hueloom::ServerLimits(),
      [&guard, &api](const Hueloom::HttpRequest& r) { return handlerOf(*guard, api)(r); });
  server.listen({"127.0.0.1"}, 0, &error);
  guard = std::make_unique<Hueloom::Guard>(guardOf(token, server.port()));
  server.start();
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < count; ++i)
    targets.push_back("/api/images/" + std::to_string(i) + "/thumbnail");
  std::vector<double> latencies;
  const double start = bench::wallSeconds();
  const bool ok = hammer(server.port(), token, targets, 6, count, &latencies);
  const double page = bench::wallSeconds() - start;
  server.stop();
  std::printf(
      "%zu thumbnails of 1024x768 PNGs: made and kept %.1f ms; from the store over 6 "
      "connections %.1f ms (p50 %.2f ms, p99 %.2f ms each)\n",
      count, 1000 * made, 1000 * page, percentile(latencies, 0.5), percentile(latencies, 0.99));
  std::string command = "rm -rf " + dir;
  return ok && std::system(command.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto arg = [&](int i, unsigned long long otherwise) {
    return argc > i ? std::stoull(argv[i]) : otherwise;
  };
  if (mode == "search")
    return searchBench(arg(2, 1000000), static_cast<unsigned>(arg(3, 16)), arg(4, 20000));
  if (mode == "client" && argc >= 4)
    return clientBench(static_cast<unsigned>(std::stoul(argv[2])), argv[3],
                       static_cast<unsigned>(arg(4, 16)), arg(5, 100000));
  if (mode == "thumbnails") return thumbnailBench(arg(2, 48));
  std::fprintf(stderr,
               "usage: serve_bench search [IMAGES] [CLIENTS] [REQUESTS]\n"
               "       serve_bench client PORT TOKEN [CLIENTS] [REQUESTS]\n"
               "       serve_bench thumbnails [COUNT]\n");
  return 2;
}
