// The HTTP layer over loopback: answers and keep-alive, and every limit:
// a malformed request, a header or body too large, a client that trickles,
// too many connections, a client gone mid-answer; a stop answers what is
// in flight. Each decides by what the server does to the connection.
#include "serve/http_server.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "test_support.h"

namespace {

using Hueloom::HttpRequest;
using Hueloom::HttpResponse;
using Hueloom::HttpServer;
using Hueloom::ServerLimits;
using serve_testing::Connection;
using serve_testing::exchange;
using serve_testing::Reply;

// Answers with what the server parsed, as "METHOD target bodysize host", so a test can compare one
// string: GET /a with Host h gives "GET /a 0 h". The target /big gives 8 MiB instead, for a client
// that leaves before reading it.
HttpResponse echo(const HttpRequest& r) {
  HttpResponse response;
  response.contentType = "text/plain";
  if (r.target == "/big") {
    response.body.assign(std::size_t{8} << 20, 'x');
    return response;
  }
  response.body = r.method + " " + r.target + " " + std::to_string(r.body.size());
  const std::string* host = r.field("host");
  if (host != nullptr) response.body += " " + *host;
  return response;
}

// The tests count on these numbers: 2000 characters of one field pass the 1024 bytes of header, a
// body of 4096 just fits and one of 5000 does not. Only the request time varies, 60 seconds where
// it must not run out and 1 where it must.
ServerLimits smallLimits(int seconds) {
  ServerLimits limits;
  limits.headerBytes = 1024;
  limits.bodyBytes = 4096;
  limits.requestSeconds = seconds;
  limits.connections = 8;
  limits.threads = 2;
  return limits;
}

// A server that is listening and started once constructed. Port 0 lets the system choose a free
// port, so port() must be asked for it afterwards.
struct Running {
  std::unique_ptr<HttpServer> server;
  explicit Running(const ServerLimits& limits, Hueloom::RequestHandler handler = echo)
      : server(std::make_unique<HttpServer>(limits, std::move(handler))) {
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns from the function and GoogleTest does not
    // allow that in a constructor.
    EXPECT_TRUE(server->listen({"127.0.0.1"}, 0, &error)) << error;
    server->start();
  }
  unsigned port() const { return server->port(); }
};

TEST(HttpServer, AnswersAndKeepsTheConnectionAlive) {
  const Running s(smallLimits(60));
  Connection c(s.port());
  for (const char* target : {"/a", "/b?x=1"}) {
    ASSERT_TRUE(c.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    const Reply r = c.read();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, std::string("GET ") + target + " 0 h");
  }
  // Exactly bodyBytes long, the largest body still accepted.
  const Reply post = serve_testing::fetch(s.port(), "POST", "/p", {}, std::string(4096, 'b'));
  EXPECT_EQ(post.body.rfind("POST /p 4096", 0), 0u) << post.body;
}

// An original streamed from its file: GET sends its bytes, HEAD its
// fields alone (an empty reply, once).
TEST(HttpServer, AFileIsSentWholeAndHeadGetsItsFields) {
  testing_support::TempDir dir;
  const std::string path = dir.file("original.bin");
  testing_support::writeFile(path, std::string(5000, 'o'));
  // The handler refers to path and the file under dir; both are declared before the server, so
  // they are destroyed after it.
  const Running s(smallLimits(60), [&path](const HttpRequest&) {
    HttpResponse response;
    response.contentType = "application/octet-stream";
    response.filePath = path;
    return response;
  });
  Connection c(s.port());
  ASSERT_TRUE(c.send("HEAD /file HTTP/1.1\r\nHost: h\r\n\r\n"));
  const Reply head = c.read(true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.field("content-length"), "5000");
  EXPECT_EQ(head.body, "");
  // Sent on the same connection: had the HEAD answer carried a body, those bytes would be read as
  // the start of this answer.
  ASSERT_TRUE(c.send("GET /file HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(c.read().body, std::string(5000, 'o')) << "the connection goes on after a HEAD";
}

// An array and not a pointer, so that sizeof counts past the NUL inside; the Case takes one off
// for the terminator.
const char kNulLine[] = "GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n";

TEST(HttpServer, EveryLimitIsA4xxOrADroppedConnection) {
  const Running s(smallLimits(60));
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;
  };
  // The limit is met in different ways: the 2 GB body is refused on its announced length, with
  // none of it sent, while the chunked one announces no total and is found out by its chunk,
  // hexadecimal 2000, which is 8192 bytes against 4096.
  const Case cases[] = {
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"a request line without a version", "GET /\r\n\r\n", 400},
      {"a NUL in the request line", std::string(kNulLine, sizeof kNulLine - 1), 400},
      {"a field without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
      {"a header too large",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"a 2 GB body announced", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2147483648\r\n\r\n",
       413},
      {"a body too large",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
      {"a chunked body too large",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n" +
           std::string(0x2000, 'b') + "\r\n0\r\n\r\n",
       413},
      {"a bad length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(s.port());
    // The send may fail part way when the server refuses early, so only the answer and the close
    // decide.
    connection.send(c.bytes);
    EXPECT_EQ(connection.read().status, c.status);
    EXPECT_TRUE(connection.waitForClose());
  }
  // After all the refusals a plain request is still answered.
  EXPECT_EQ(exchange(s.port(), "GET /after HTTP/1.1\r\nHost: h\r\n\r\n").status, 200u);
}

TEST(HttpServer, AClientThatTricklesIsDropped) {
  // One second for a request, so the drop comes soon.
  const Running s(smallLimits(1));
  Connection c(s.port());
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));
  // One byte at a time, never a whole request: the request time runs out.
  for (char byte : std::string("Host: h\r\n")) {
    // A failed send means the drop has already happened. If all nine bytes go through, the blank
    // line that ends a header is still missing, and the wait below sees the close.
    if (!c.send(std::string(1, byte))) break;
  }
  EXPECT_TRUE(c.waitForClose());
  EXPECT_EQ(exchange(s.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n").status, 200u);
}

TEST(HttpServer, ConnectionsPastTheLimitAreClosedAndTheRestServed) {
  const Running s(smallLimits(60));
  std::vector<std::unique_ptr<Connection>> idle;
  // Eight is limits.connections, so these fill the server.
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<Connection>(s.port()));
  // Answered in order: once the last of the eight has its answer, all
  // eight are open.
  for (auto& c : idle) {
    c->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(c->read().status, 200u);
  }
  EXPECT_EQ(s.server->openConnections(), 8u);
  Connection extra(s.port());
  extra.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(extra.read().status, 0u) << "closed without an answer";
  // Destroying the connections closes their sockets. The count has to fall before the next
  // request, which would otherwise be turned away like the extra one.
  idle.clear();
  // The server notices the eight closed; then it takes new ones.
  while (s.server->openConnections() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(exchange(s.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n").status, 200u);
}

TEST(HttpServer, AClientGoneMidAnswerCostsOnlyItsConnection) {
  const Running s(smallLimits(60));
  // Four clients against two threads: if each one gone kept a thread, none would be left for the
  // request below.
  for (int i = 0; i < 4; ++i) {
    Connection c(s.port());
    c.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  }  // closed before the 8 MiB are read
  EXPECT_EQ(exchange(s.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n").status, 200u);
}

TEST(HttpServer, AStopAnswersTheRequestInFlightAndThenRefuses) {
  // Two signals hold the order: entered says the handler has the request, release lets it finish.
  // Both are declared before the server, whose handler refers to them.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  Running s(smallLimits(60), [&](const HttpRequest& r) {
    // Only the first request waits; setting entered a second time would throw.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return echo(r);
  });
  const unsigned port = s.port();
  Connection c(port);
  c.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  // The stop must not begin before the handler has the request, or the request might not count as
  // in flight.
  entered.get_future().wait();
  std::thread stopper([&] { s.server->stop(); });
  // Released once the stop has begun: the answer is then one in flight.
  while (!s.server->stopping()) std::this_thread::yield();
  release.set_value();
  const Reply r = c.read();
  EXPECT_EQ(r.status, 200u);
  // The server tells the client that this connection, kept alive until now, ends with the answer.
  EXPECT_EQ(r.field("connection"), "close");
  stopper.join();
  // Connection's constructor throws when the connect is refused, which shows the port is no longer
  // listened on.
  EXPECT_THROW(Connection again(port), std::runtime_error);
}

TEST(HttpServer, APortInUseIsAClearError) {
  const Running s(smallLimits(60));
  HttpServer second(smallLimits(60), echo);
  std::string error;
  // The port is the one the first server got from the system, so it is certainly taken.
  EXPECT_FALSE(second.listen({"127.0.0.1"}, s.port(), &error));
  EXPECT_EQ(error,
            "cannot listen on 127.0.0.1:" + std::to_string(s.port()) + ": Address already in use");
  EXPECT_FALSE(second.listen({"not-an-address"}, 0, &error));
}

}  // namespace
