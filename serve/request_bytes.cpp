/*
 * Turns a Boost.Beast request into the program's own HttpRequest, and a parse error into the
 * answer for it. readRequest() feeds bytes to a parser that holds the server's limits, then hands
 * the finished message to toRequest(), or the error to parseFailure(), of whose answer it keeps
 * just the status.
 */
#include "serve/request_bytes.h"

#include <boost/asio/buffer.hpp>

#include "common/text.h"

namespace Hueloom {

namespace http = boost::beast::http;

HttpRequest toRequest(const http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  // A field sent twice gives two entries.
  for (const auto& field : message) {
    request.fields.emplace_back(asciiLower(std::string(field.name_string())),
                                std::string(field.value()));
  }
  request.body = message.body();
  return request;
}

HttpResponse parseFailure(const boost::beast::error_code& ec, const ServerLimits& limits) {
  if (ec == http::error::body_limit)
    return jsonError(413, "body: larger than " + std::to_string(limits.bodyBytes >> 20) + " MiB");
  if (ec == http::error::header_limit)
    return jsonError(431, "header: larger than " + std::to_string(limits.headerBytes) + " bytes");
  return jsonError(400, "request: malformed (" + ec.message() + ")");
}

unsigned readRequest(const std::string& bytes, const ServerLimits& limits, HttpRequest* request) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  parser.body_limit(limits.bodyBytes);
  std::size_t at = 0;
  // One put() may stop after the header with the body still unread, so what is left is offered
  // again from at.
  while (!parser.is_done()) {
    boost::beast::error_code ec;
    const std::size_t used =
        parser.put(boost::asio::buffer(bytes.data() + at, bytes.size() - at), ec);
    at += used;
    // need_more only says that the bytes ran out inside an element; the end of the bytes is dealt
    // with below.
    if (ec && ec != http::error::need_more) return parseFailure(ec, limits).status;
    // A request that ends exactly at the last byte leaves here, before the test for running out of
    // bytes.
    if (parser.is_done()) break;
    // No progress, or no bytes left: the end of the bytes is the end of
    // the connection, which may end a body that runs to the close.
    if (used == 0 || at == bytes.size()) {
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return 1;
    }
  }
  *request = toRequest(parser.get());
  // *request is written only on this path; bytes after the request are ignored.
  return 0;
}

}  // namespace Hueloom
