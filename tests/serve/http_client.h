// A client for the server's tests, on 127.0.0.1 only: raw request bytes
// sent as given, one answer read back with Boost.Beast's parser.
#ifndef HUELOOM_TESTS_SERVE_HTTP_CLIENT_H_
#define HUELOOM_TESTS_SERVE_HTTP_CLIENT_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace serve_testing {

struct Reply {
  unsigned status = 0;  // 0: the server closed the connection without one
  std::multimap<std::string, std::string> fields;  // names lower-case
  std::string body;
  std::string field(const std::string& name) const {
    const auto it = fields.find(name);
    return it == fields.end() ? "" : it->second;
  }
};

// A connection to 127.0.0.1:port, closed when it goes.
class Connection {
 public:
  explicit Connection(unsigned port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends bytes; false when the server has closed the connection.
  bool send(const std::string& bytes);
  // Reads one answer (status 0 when the connection ends first); the answer
  // to a HEAD request (head) has no body, whatever its Content-Length.
  Reply read(bool head = false);
  // Waits until the server closes the connection, discarding what it
  // sends; true when it did (false: an error other than the end).
  bool waitForClose();

 private:
  int fd_;
  std::string buffered_;
};

// One request on a connection of its own: the request line, Host
// 127.0.0.1:port, the fields given, Content-Length when there is a body.
Reply fetch(unsigned port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& fields = {},
            const std::string& body = "");

// The same raw bytes on a connection of their own.
Reply exchange(unsigned port, const std::string& bytes);

// The "distance":TEXT of each result of a JSON answer (the API's or -f
// json's), in order, as written: what "bit for bit" compares.
std::vector<std::string> distanceTexts(const std::string& json);

}  // namespace serve_testing

#endif  // HUELOOM_TESTS_SERVE_HTTP_CLIENT_H_
