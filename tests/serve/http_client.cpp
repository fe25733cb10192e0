/*
 * Opens blocking loopback sockets, sends raw request bytes and parses the answers into Reply
 * values. fetch builds the text of a request and hands it to exchange, which opens a Connection,
 * sends once and reads once. A Connection used directly can carry several requests: bytes received
 * past one answer stay in its buffer for the next read. A connection that ends early gives a Reply
 * with status 0, not an exception; only a failed connect throws.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <stdexcept>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace serve_testing {

namespace http = boost::beast::http;

Connection::Connection(unsigned port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
}

Connection::~Connection() { close(fd_); }

bool Connection::send(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the test program.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Reply Connection::read(bool head) {
  http::response_parser<http::string_body> parser;
  // A HEAD answer may announce a length and send no body; without this the parser would wait for
  // bytes that never come.
  parser.skip(head);
  parser.body_limit(std::size_t{1} << 30);
  parser.header_limit(1 << 20);
  Reply reply;
  for (;;) {
    // Buffered bytes are parsed before the socket is read, since a whole answer may already be
    // here and the read would then block.
    if (!buffered_.empty()) {
      boost::beast::error_code ec;
      const std::size_t used =
          parser.put(boost::asio::buffer(buffered_.data(), buffered_.size()), ec);
      buffered_.erase(0, used);
      if (ec && ec != http::error::need_more) return reply;
      if (parser.is_done()) break;
      // The parser can stop after the header with body bytes left over, so it is called again
      // until it takes nothing more.
      if (used > 0) continue;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return reply;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
  const auto& message = parser.get();
  reply.status = message.result_int();
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Lower-cased so that Reply::field finds a name however the server spells it.
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    reply.fields.emplace(name, std::string(field.value()));
  }
  reply.body = message.body();
  return reply;
}

bool Connection::waitForClose() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as closed: TCP sends one when the server closes with request bytes still
    // unread.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

Reply fetch(unsigned port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& fields,
            const std::string& body) {
  std::string bytes =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : fields) bytes += name + ": " + value + "\r\n";
  // An empty POST still states its length, 0.
  if (!body.empty() || method == "POST")
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n" + body;
  return serve_testing::exchange(port, bytes);
}

std::vector<std::string> distanceTexts(const std::string& json) {
  std::vector<std::string> texts;
  // The number is taken as text up to the next comma or brace, so no parsing can round it.
  static const std::regex kDistance("\"distance\":([^,}]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), kDistance);
       it != std::sregex_iterator(); ++it)
    texts.push_back((*it)[1]);
  return texts;
}

Reply exchange(unsigned port, const std::string& bytes) {
  Connection c(port);
  // The result is not looked at: a server may refuse and close before it has taken all the bytes,
  // and its answer can still be read.
  c.send(bytes);
  return c.read();
}

}  // namespace serve_testing
