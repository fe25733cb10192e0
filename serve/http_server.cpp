/*
 * Serves HTTP connections on a small pool of threads that all run one io_context. listen() binds
 * the sockets, start() queues an accept on each and launches the threads, and stop() winds
 * everything down, in that order. Each accepted socket becomes a Session that loops through read,
 * handler, answer and write until either side ends it. Sessions, accept callbacks and threads
 * share one State through shared_ptr, so it lives as long as any of them. Work on one connection
 * is serialized by its strand, while different connections run in parallel.
 */
#include "serve/http_server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/check.h"
#include "serve/request_bytes.h"

namespace Hueloom {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Declared ahead because State refers to sessions and Session in turn holds the State.
class Session;

}  // namespace

// sessionsLock guards sessions; stopping and open are atomic because several threads use them.
// started and stopped are plain, so start() and stop() must not run at the same time.
struct HttpServer::State {
  ServerLimits limits;
  RequestHandler handler;
  net::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};
  std::mutex sessionsLock;
  // Weak pointers, so being listed does not keep a connection alive. owner_less orders by
  // ownership, which stays the same after a session has expired.
  std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> sessions;
  bool started = false, stopped = false;

  State(const ServerLimits& l, RequestHandler h) : limits(l), handler(std::move(h)) {}
};

namespace {

// One connection: read a request, answer it, again while it keeps alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::State> state)
      : stream_(std::move(socket)), state_(std::move(state)) {}

  // Gives back the slot that accept() counted. It runs when the last pending callback lets go of
  // the session.
  ~Session() { --state_->open; }

  // Separate from the constructor because weak_from_this() and shared_from_this() need a
  // shared_ptr that already owns the session.
  void start() {
    {
      // With 128 connections allowed, the sweep starts at 256 entries, when about half or more
      // have expired, so its cost is spread over many connections.
      std::lock_guard<std::mutex> lock(state_->sessionsLock);
      // Those that ended go, so that the set stays as large as the open
      // connections, however many came and went.
      if (state_->sessions.size() >= 2 * state_->limits.connections)
        for (auto it = state_->sessions.begin(); it != state_->sessions.end();)
          it = it->expired() ? state_->sessions.erase(it) : std::next(it);
      state_->sessions.insert(weak_from_this());
    }
    // Moves onto the connection's strand, where the rest of its work runs.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // Closes the connection when it waits for a request not begun.
  void closeIfIdle() {
    // Called from the thread in stop(), so the look at reading_, buffer_ and parser_ is posted to
    // the strand that changes them.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      // reading_ comes first: while it is true parser_ holds a value. Cancelling ends the read
      // with operation_aborted, on which onRead() closes.
      if (self->reading_ && self->buffer_.size() == 0 && !self->parser_->got_some())
        self->stream_.socket().cancel();
    });
  }

 private:
  void read() {
    if (state_->stopping) return close();
    // A parser takes one message, so each request gets a new one. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_->limits.headerBytes));
    parser_->body_limit(state_->limits.bodyBytes);
    // The clock also runs while a kept-alive connection is silent, so an idle one is dropped after
    // the same time.
    stream_.expires_after(std::chrono::seconds(state_->limits.requestSeconds));
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->reading_ = false;
                       self->onRead(ec);
                     });
  }

  void onRead(beast::error_code ec) {
    // The client has gone, ran out of time or was cancelled by closeIfIdle(): there is nobody to
    // answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset)
      return close();
    // After a failed parse the start of the next request is unknown, so the connection closes
    // after the answer.
    if (ec) return answer(parseFailure(ec, state_->limits), false, true);
    const http::request<http::string_body>& message = parser_->get();
    const bool head = message.method() == http::verb::head;
    const bool keep = message.keep_alive();
    HttpResponse response;
    try {
      // Runs on a server thread, which a slow handler occupies until it returns. Handlers must let
      // no exception but bad_alloc escape: another would leave io.run() and end the process.
      response = state_->handler(toRequest(message));
    } catch (const std::bad_alloc&) {
      response = jsonError(503, "server: out of memory for this request");
    }
    answer(std::move(response), head, !keep);
  }

  void answer(HttpResponse response, bool head, bool closeAfter) {
    // Once stopping is set no connection is kept alive, so each ends with its current answer.
    closeAfter = closeAfter || state_->stopping;
    if (!response.filePath.empty()) {
      auto message = std::make_shared<http::response<http::file_body>>();
      beast::error_code ec;
      message->body().open(response.filePath.c_str(), beast::file_mode::scan, ec);
      // Gone since the handler looked: what a handler would have said.
      if (ec)
        return answer(jsonError(404, "id: the file cannot be read: " + ec.message()), head,
                      closeAfter);
      // Taken while the body is open, because a HEAD answer drops this message but still states
      // the file's length.
      const std::uint64_t size = message->body().size();
      // HEAD: the fields of the file's answer, and no body to read.
      if (head)
        return send(std::make_shared<http::response<http::empty_body>>(), std::move(response), size,
                    closeAfter);
      return send(std::move(message), std::move(response), size, closeAfter);
    }
    auto message = std::make_shared<http::response<http::string_body>>();
    // Read before the body is moved away. HEAD for a body of 1200 bytes answers Content-Length:
    // 1200 and sends none of them.
    const std::size_t size = response.body.size();
    if (!head) message->body() = std::move(response.body);
    send(std::move(message), std::move(response), size, closeAfter);
  }

  // Writes message, its status and fields those of response, its body
  // already in place (or empty, for HEAD), size bytes long.
  template <class Message>
  void send(std::shared_ptr<Message> message, HttpResponse response, std::uint64_t size,
            bool closeAfter) {
    message->version(11);
    message->result(response.status);
    message->set(http::field::server, "hueloom-rank");
    if (!response.contentType.empty())
      message->set(http::field::content_type, response.contentType);
    // insert adds where set would replace, so a name given twice, such as Set-Cookie, is sent
    // twice.
    for (const auto& [name, value] : response.fields) message->insert(name, value);
    message->content_length(size);
    message->keep_alive(!closeAfter);
    // An answer a client does not take within the request time is dropped.
    stream_.expires_after(std::chrono::seconds(state_->limits.requestSeconds));
    // The write refers to *message until it completes; the captured pointer keeps it alive. The
    // next read starts after that, so requests sent back to back are answered in order.
    http::async_write(
        stream_, *message,
        [self = shared_from_this(), message, closeAfter](beast::error_code ec, std::size_t) {
          if (ec || closeAfter) return self->close();
          self->read();
        });
  }

  void close() {
    // Errors are ignored since the peer may already be gone.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool reading_ = false;
  std::shared_ptr<HttpServer::State> state_;
};

void accept(const std::shared_ptr<HttpServer::State>& state, tcp::acceptor& acceptor) {
  // The new socket gets a strand of its own as executor, which keeps its callbacks from
  // overlapping. The captured state keeps the acceptor behind the reference alive.
  acceptor.async_accept(net::make_strand(state->io),
                        [state, &acceptor](beast::error_code ec, tcp::socket socket) {
                          if (ec == net::error::operation_aborted || state->stopping) return;
                          if (!ec) {
                            // Past the limit the socket is closed without an HTTP answer.
                            if (state->open >= state->limits.connections) {
                              beast::error_code ignored;
                              socket.close(ignored);
                            } else {
                              // Counted before the session exists, because its destructor counts
                              // down.
                              ++state->open;
                              std::make_shared<Session>(std::move(socket), state)->start();
                            }
                          }
                          accept(state, acceptor);
                        });
}

}  // namespace

HttpServer::HttpServer(const ServerLimits& limits, RequestHandler handler)
    : state_(std::make_shared<State>(limits, std::move(handler))) {
  // With no threads nothing would run the io_context.
  HUELOOM_CHECK(limits.threads >= 1);
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(const std::vector<std::string>& addresses, unsigned port,
                        std::string* error) {
  HUELOOM_CHECK(!state_->started && state_->acceptors.empty());
  unsigned chosen = port;
  for (const std::string& address : addresses) {
    beast::error_code ec;
    const net::ip::address ip = net::ip::make_address(address, ec);
    if (ec) {
      *error = "cannot listen on " + address + ": not a numeric address";
      // Closes the addresses already bound and leaves the list empty, as another call to listen()
      // requires.
      state_->acceptors.clear();
      return false;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(chosen));
    auto acceptor = std::make_unique<tcp::acceptor>(state_->io);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && ip.is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      const std::string shown = ip.is_v6() ? "[" + address + "]" : address;
      *error = "cannot listen on " + shown + ":" + std::to_string(chosen) + ": " + ec.message();
      state_->acceptors.clear();
      return false;
    }
    // For port 0 the first bind picks a number, say 40213, and the remaining addresses are then
    // bound to it too.
    chosen = acceptor->local_endpoint().port();
    state_->acceptors.push_back(std::move(acceptor));
  }
  port_ = chosen;
  return true;
}

void HttpServer::start() {
  HUELOOM_CHECK(!state_->acceptors.empty() && !state_->started);
  state_->started = true;
  // Queued before the threads start: io.run() returns at once when there is no work, and these
  // accepts are the work that holds it.
  for (auto& acceptor : state_->acceptors) accept(state_, *acceptor);
  for (unsigned t = 0; t < state_->limits.threads; ++t)
    state_->threads.emplace_back([state = state_] { state->io.run(); });
}

// Must not be called from a handler: it joins the server's threads, and a thread cannot join
// itself.
void HttpServer::stop() {
  if (!state_->started || state_->stopped) return;
  state_->stopped = true;
  // Set before the sessions are walked: one that registers after the walk finds it in read() and
  // closes.
  state_->stopping = true;
  // Closing the acceptors aborts their pending accepts, which then are not renewed.
  net::post(state_->io, [state = state_] {
    beast::error_code ignored;
    for (auto& acceptor : state->acceptors) acceptor->close(ignored);
  });
  {
    std::lock_guard<std::mutex> lock(state_->sessionsLock);
    for (const auto& weak : state_->sessions)
      if (std::shared_ptr<Session> session = weak.lock()) session->closeIfIdle();
    state_->sessions.clear();
  }
  // The threads end when the last connection's work is done: a request
  // being received has requestSeconds at most, an answer being sent too.
  for (std::thread& thread : state_->threads) thread.join();
  state_->threads.clear();
}

std::size_t HttpServer::openConnections() const { return state_->open; }

bool HttpServer::stopping() const { return state_->stopping; }

}  // namespace Hueloom
