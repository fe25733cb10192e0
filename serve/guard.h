// Who may ask the server anything. It serves a person's private pictures,
// and any page that person visits can send requests to 127.0.0.1, so every
// request is checked before a handler sees it:
//
//   Host    must name the server: the address it is bound to, localhost,
//           127.0.0.1, [::1], or a name the user allowed (any port), else
//           403. A page of another site that a DNS name made point at
//           127.0.0.1 sends its own name, and is refused.
//   Origin  when sent (a browser sends it on every POST and cross-origin
//           request), must be this server's own, http://HOST, else 403.
//           No CORS field is ever sent, so no other origin may read an
//           answer either.
//   token   every request carries the server's token: as the cookie the
//           page got, or as "Authorization: Bearer TOKEN" (scripts), else
//           401 and nothing of the collection. The one exception is the
//           page's first load, GET /?token=TOKEN, which is answered with
//           the cookie (HttpOnly, SameSite=Strict) and a redirection to the
//           same address without the token, so that an address a person
//           copies or bookmarks never holds it.
//
// Tokens are compared in time independent of where they differ.
#ifndef HUELOOM_SERVE_GUARD_H_
#define HUELOOM_SERVE_GUARD_H_

#include <optional>
#include <string>
#include <vector>

#include "serve/http_message.h"

namespace Hueloom {

// A new token: 32 bytes from the system's random source (getrandom), as 64
// hex digits.
std::string newToken();

struct GuardSettings {
  std::string token;  // not empty
  // The host the server is bound to, as a Host field names it
  // ("127.0.0.1", "[::1]", "192.0.2.7"), and the names the user allows
  // besides the loopback names; compared without case.
  std::string boundHost;
  std::vector<std::string> allowedHosts;
  unsigned port = 0;  // the port bound: it names the cookie
};

class Guard {
 public:
  explicit Guard(GuardSettings settings);

  // The answer that refuses the request or, for the page's first load, the
  // redirection that hands out the cookie; nullopt when the request may
  // go to the handlers.
  std::optional<HttpResponse> check(const HttpRequest& request) const;

  // The cookie's name: hueloom-PORT (cookies do not tell ports apart).
  const std::string& cookieName() const { return cookie_; }

 private:
  bool hostAllowed(const std::string& host) const;
  bool carriesToken(const HttpRequest& request) const;

  GuardSettings settings_;
  std::string cookie_;
};

// The fields every answer carries: a Content-Security-Policy that allows
// only what the page needs from the server itself (default-src 'none',
// frame-ancestors 'none'), nosniff, no referrer; and for everything but
// the page's own files, Cache-Control: no-store.
void addSecurityFields(HttpResponse* response, bool pageFile);

// The Content-Security-Policy of every answer.
extern const char kContentSecurityPolicy[];

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_GUARD_H_
