/*
 * Decides whether a request may reach the handlers, from its Host, Origin and token in that order.
 * Guard::check() returns a refusal, a redirection that sets the cookie, or nothing when the
 * request may pass. The helpers above it cut the host and the cookie out of raw field values and
 * compare secrets. A Guard is not changed after construction, where host names are lower-cased to
 * match what hostOf() yields.
 */
#include "serve/guard.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "common/check.h"
#include "common/text.h"
#include "rank/output/formats.h"
#include "serve/query_string.h"

namespace Hueloom {

namespace {

// The host of a Host field's value, without its port: "[::1]:8080" is
// "[::1]", "Localhost:80" "localhost".
std::string hostOf(const std::string& value) {
  std::string host = value;
  // An IPv6 address has colons of its own: cut at the first one, "[::1]:8080" would become "[". An
  // unclosed "[::1" is kept whole.
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    host = close == std::string::npos ? host : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return asciiLower(host);
}

// The loop runs over a, the value a client sent, so its time follows that length and not the
// token's content. Where b is shorter its first byte stands in (the terminating null if b is
// empty); differ is already 1 then, so the result stays false.
bool sameText(const std::string& a, const std::string& b) {
  // Every byte is looked at, whatever differs first.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i] ^ b[i < b.size() ? i : 0]);
  return differ == 0;
}

// The value of cookie name in a Cookie field ("a=1; b=2"), or "".
std::string cookieValue(const std::string& field, const std::string& name) {
  for (std::size_t begin = 0; begin < field.size();) {
    std::size_t end = field.find(';', begin);
    if (end == std::string::npos) end = field.size();
    std::string pair = field.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t start = pair.find_first_not_of(' ');
    // An empty piece, as in "a=1;;b=2", is passed over.
    if (start == std::string::npos) continue;
    pair = pair.substr(start);
    // The "=" is part of the comparison, so a search for "hueloom-80" does not take the value of
    // "hueloom-8080". The first match wins.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
  }
  return "";
}

}  // namespace

// Inline scripts and styles are blocked by this policy: the page must load both as files from this
// server. blob: lets it show images it holds in memory.
const char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";

std::string newToken() {
  unsigned char bytes[32];
  // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until all 32
  // are filled; any other failure trips the check.
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    HUELOOM_CHECK(n > 0);
    got += static_cast<std::size_t>(n);
  }
  return hexBytes(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Guard::Guard(GuardSettings settings)
    : settings_(std::move(settings)), cookie_("hueloom-" + std::to_string(settings_.port)) {
  // cookieValue() gives "" for a missing cookie, which would equal an empty token and let the
  // request through.
  HUELOOM_CHECK(!settings_.token.empty());
  settings_.boundHost = asciiLower(settings_.boundHost);
  for (std::string& host : settings_.allowedHosts) host = asciiLower(host);
}

// Expects a lower-case name without port, as hostOf() returns it.
bool Guard::hostAllowed(const std::string& host) const {
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == settings_.boundHost)
    return true;
  for (const std::string& allowed : settings_.allowedHosts)
    if (host == allowed) return true;
  return false;
}

// A wrong Authorization value does not refuse by itself: the cookies are still tried, in every
// Cookie field sent.
bool Guard::carriesToken(const HttpRequest& request) const {
  if (const std::string* authorization = request.field("authorization")) {
    static const std::string kBearer = "Bearer ";
    if (authorization->compare(0, kBearer.size(), kBearer) == 0 &&
        sameText(authorization->substr(kBearer.size()), settings_.token))
      return true;
  }
  for (const auto& field : request.fields)
    if (field.first == "cookie" && sameText(cookieValue(field.second, cookie_), settings_.token))
      return true;
  return false;
}

std::optional<HttpResponse> Guard::check(const HttpRequest& request) const {
  const std::string* host = request.field("host");
  if (host == nullptr || !hostAllowed(hostOf(*host)))
    return jsonError(403, "host: this server answers only to its own address");
  if (const std::string* origin = request.field("origin"))
    if (asciiLower(*origin) != "http://" + asciiLower(*host))
      return jsonError(403, "origin: requests from other pages are refused");
  if (carriesToken(request)) return std::nullopt;
  // The page's first load: the token in the address becomes the cookie.
  Target target;
  std::string error;
  if (request.method == "GET" && parseTarget(request.target, &target, &error) &&
      target.path == "/") {
    const std::string* token = target.first("token");
    if (token != nullptr && sameText(*token, settings_.token)) {
      // Rebuilds the query without the token: "/?token=T&q=red&k=5" leads to "/?q=red&k=5".
      std::string rest;
      for (const auto& p : target.parameters)
        if (p.first != "token")
          rest += (rest.empty() ? "?" : "&") + queryEncoded(p.first) + "=" + queryEncoded(p.second);
      HttpResponse response;
      // 303 has the browser fetch the new address with GET. The cookie has no expiry, so it lasts
      // as long as the browser session.
      response.status = 303;
      response.fields.emplace_back("Location", "/" + rest);
      response.fields.emplace_back(
          "Set-Cookie", cookie_ + "=" + settings_.token + "; Path=/; HttpOnly; SameSite=Strict");
      return response;
    }
  }
  return jsonError(401,
                   "token: open the address the server printed, or send "
                   "Authorization: Bearer TOKEN");
}

// Appends without looking for fields already there, so call it once per answer. no-cache lets a
// browser keep the page's files but ask again before using them; no-store forbids keeping a copy.
void addSecurityFields(HttpResponse* response, bool pageFile) {
  response->fields.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  response->fields.emplace_back("X-Content-Type-Options", "nosniff");
  response->fields.emplace_back("Referrer-Policy", "no-referrer");
  response->fields.emplace_back("X-Frame-Options", "DENY");
  response->fields.emplace_back("Cache-Control", pageFile ? "no-cache" : "no-store");
}

}  // namespace Hueloom
