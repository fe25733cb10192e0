// A request's bytes read as the server reads them: Boost.Beast's parser
// within the server's limits (http_server.h), its message turned into an
// HttpRequest. The HTTP layer reads from sockets this way; the fuzz target
// reads raw bytes this way, so that both meet the same parser.
#ifndef HUELOOM_SERVE_REQUEST_BYTES_H_
#define HUELOOM_SERVE_REQUEST_BYTES_H_

#include <string>

#include <boost/beast/http.hpp>

#include "serve/http_message.h"
#include "serve/http_server.h"

namespace Hueloom {

// The message as the handlers see it: field names lower-case.
HttpRequest toRequest(const boost::beast::http::request<boost::beast::http::string_body>& message);

// The answer the server gives a parse that failed with ec: 413 for a body
// past the limit, 431 for a header past it, 400 otherwise.
HttpResponse parseFailure(const boost::beast::error_code& ec, const ServerLimits& limits);

// Reads one request from the start of bytes into *request. Returns 0 when
// a whole request was read, 1 when the bytes end before it does, else the
// status the server answers with (parseFailure's).
unsigned readRequest(const std::string& bytes, const ServerLimits& limits, HttpRequest* request);

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_REQUEST_BYTES_H_
