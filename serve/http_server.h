// The HTTP layer: Boost.Beast's parser and serializer over sockets that
// listen on the addresses given, each request handed to one function
// (http_message.h) and its answer written back. HTTP/1.1 with keep-alive;
// no TLS (the server is for the machine it runs on).
//
// Every input is bounded (ServerLimits): a request whose header or body is
// larger is answered 431 or 413 and its connection closed; a connection
// that has not sent a whole request within requestSeconds of starting it
// (or of its previous answer) is dropped, so a client that trickles bytes
// holds a connection for that long at most; past `connections` open
// connections, new ones are closed at once. A malformed request is
// answered 400 and its connection closed.
#ifndef HUELOOM_SERVE_HTTP_SERVER_H_
#define HUELOOM_SERVE_HTTP_SERVER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serve/http_message.h"

namespace Hueloom {

struct ServerLimits {
  std::size_t headerBytes = 16 * 1024;            // request line and fields
  std::size_t bodyBytes = std::size_t{64} << 20;  // an uploaded image
  int requestSeconds = 20;                        // to send one whole request
  std::size_t connections = 128;                  // open at once
  unsigned threads = 4;                           // that answer requests
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  // handler is called on the server's threads, several at once.
  HttpServer(const ServerLimits& limits, RequestHandler handler);
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on port (0: one the system chooses, the same for every
  // address) of each address (numeric, IPv4 or IPv6). False with *error
  // naming the address and the system's reason ("Address already in use")
  // when one cannot be bound; nothing listens then.
  bool listen(const std::vector<std::string>& addresses, unsigned port, std::string* error);
  unsigned port() const { return port_; }

  // Starts the threads that accept and answer. REQUIRES: listen succeeded.
  void start();

  // Stops accepting, closes the connections that wait for a request,
  // lets every request already received be answered, then joins the
  // threads. Idempotent.
  void stop();

  // Connections open now (for tests of the limits).
  std::size_t openConnections() const;
  // Whether stop() has begun (for tests of what it lets finish).
  bool stopping() const;

  // The sockets, threads and connections (http_server.cpp).
  struct State;

 private:
  std::shared_ptr<State> state_;
  unsigned port_ = 0;
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_HTTP_SERVER_H_
