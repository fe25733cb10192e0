// A request and an answer as the server's handlers see them: plain values,
// so that every handler is a function that can be tested without a socket
// (the HTTP layer, http_server.h, parses and writes them with Boost.Beast).
#ifndef HUELOOM_SERVE_HTTP_MESSAGE_H_
#define HUELOOM_SERVE_HTTP_MESSAGE_H_

#include <string>
#include <utility>
#include <vector>

namespace Hueloom {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query, still percent-encoded
  // Field names lower-case, values as sent, in order; a field sent twice
  // is here twice.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  // The value of the first field of that name (lower-case), or null.
  const std::string* field(const std::string& name) const {
    for (const auto& f : fields)
      if (f.first == name) return &f.second;
    return nullptr;
  }
};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType;  // "" for none (a body-less answer)
  std::string body;
  // When not empty, the body is the bytes of this file, streamed by the
  // HTTP layer (an original image): a path of the collection, never one a
  // request gave; body is then empty.
  std::string filePath;
  // Further fields, in order (the security fields are added last, by
  // addSecurityFields, guard.h).
  std::vector<std::pair<std::string, std::string>> fields;
};

// An answer of status with body {"error": message} as JSON.
HttpResponse jsonError(unsigned status, const std::string& message);

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_HTTP_MESSAGE_H_
