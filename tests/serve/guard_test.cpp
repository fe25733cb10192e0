// Every request is checked before a handler sees it: the Host names the
// server, an Origin is the server's own, and the token comes as the
// cookie or the bearer field; the page's first load exchanges it for the
// cookie. Each rule is a row of the table.
#include "serve/guard.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Hueloom::Guard;
using Hueloom::HttpRequest;
using Hueloom::HttpResponse;

// As long as the tokens newToken makes, 64 characters, so the rows below compare at full length.
const std::string kToken(64, 'a');
// Differs from kToken in the last character alone, so a check that stopped at a prefix would let
// it through.
const std::string kOther = std::string(63, 'a') + "b";

// The extra name is given in mixed case, for the row that sends it in lower case, and the port is
// what the rows expect in the cookie's name, hueloom-8340.
Guard makeGuard() {
  Hueloom::GuardSettings settings;
  settings.token = kToken;
  settings.boundHost = "127.0.0.1";
  settings.allowedHosts = {"Photos.Local"};
  settings.port = 8340;
  return Guard(settings);
}

// No parser stands between the table and the guard, so check receives the fields exactly as a row
// writes them, names in lower case.
HttpRequest request(const std::string& method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> fields) {
  HttpRequest r;
  r.method = method;
  r.target = target;
  r.fields = std::move(fields);
  return r;
}

TEST(Guard, EachRuleRefusesWithItsStatus) {
  const std::string bearer = "Bearer " + kToken;
  // A foreign cookie comes first, so the guard has to find its own among several and cannot
  // compare the whole field.
  const std::string cookie = "a=b; hueloom-8340=" + kToken;
  struct Case {
    const char* name;
    HttpRequest request;
    unsigned status;  // 0: let through
  };
  const Case cases[] = {
      {"bearer",
       request("GET", "/api/status", {{"host", "127.0.0.1:8340"}, {"authorization", bearer}}), 0},
      {"cookie", request("GET", "/api/status", {{"host", "localhost:8340"}, {"cookie", cookie}}),
       0},
      {"[::1]", request("GET", "/", {{"host", "[::1]:8340"}, {"cookie", cookie}}), 0},
      {"allowed name, any case",
       request("GET", "/", {{"host", "photos.local"}, {"cookie", cookie}}), 0},
      {"no token", request("GET", "/api/status", {{"host", "127.0.0.1:8340"}}), 401},
      {"wrong token",
       request("GET", "/api/status",
               {{"host", "127.0.0.1"}, {"authorization", "Bearer " + kOther}}),
       401},
      {"token cut short",
       request("GET", "/api/status",
               {{"host", "127.0.0.1"}, {"authorization", "Bearer " + kToken.substr(1)}}),
       401},
      {"wrong cookie",
       request("GET", "/", {{"host", "127.0.0.1"}, {"cookie", "hueloom-8340=" + kOther}}), 401},
      {"cookie of another port",
       request("GET", "/", {{"host", "127.0.0.1"}, {"cookie", "hueloom-8341=" + kToken}}), 401},
      {"token in a query of the API",
       request("GET", "/api/status?token=" + kToken, {{"host", "127.0.0.1"}}), 401},
      {"another host (DNS rebinding)",
       request("GET", "/api/status", {{"host", "evil.example:8340"}, {"authorization", bearer}}),
       403},
      {"no host", request("GET", "/api/status", {{"authorization", bearer}}), 403},
      {"a host that only starts like ours",
       request("GET", "/", {{"host", "127.0.0.1.evil.example"}, {"cookie", cookie}}), 403},
      {"POST from another origin",
       request("POST", "/api/search",
               {{"host", "127.0.0.1:8340"}, {"origin", "http://evil.example"}, {"cookie", cookie}}),
       403},
      {"POST from our origin",
       request(
           "POST", "/api/search",
           {{"host", "127.0.0.1:8340"}, {"origin", "http://127.0.0.1:8340"}, {"cookie", cookie}}),
       0},
      {"GET from another origin",
       request("GET", "/api/status",
               {{"host", "127.0.0.1:8340"}, {"origin", "null"}, {"cookie", cookie}}),
       403},
      {"the first load, wrong token", request("GET", "/?token=" + kOther, {{"host", "127.0.0.1"}}),
       401},
      {"the first load as a POST", request("POST", "/?token=" + kToken, {{"host", "127.0.0.1"}}),
       401},
  };
  const Guard guard = makeGuard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HttpResponse> answer = guard.check(c.request);
    // No answer means the request goes on to a handler; it counts as 0 here, so one comparison
    // covers both outcomes.
    EXPECT_EQ(answer ? answer->status : 0u, c.status);
    if (answer) {
      EXPECT_EQ(answer->body.compare(0, 10, "{\"error\":\""), 0) << answer->body;
      // A refusal must not repeat the token, which matters where the row carries the right one, as
      // in the API's query.
      EXPECT_EQ(answer->body.find(kToken), std::string::npos);
    }
  }
}

TEST(Guard, TheFirstLoadHandsOutTheCookieAndDropsTheTokenFromTheAddress) {
  const Guard guard = makeGuard();
  // The token stands between two other parameters, so taking it out must leave a single & between
  // them, and p must keep its %3A as sent, not decoded.
  const std::optional<HttpResponse> answer = guard.check(
      request("GET", "/?p=red%3A40&token=" + kToken + "&x=white", {{"host", "127.0.0.1:8340"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303u);
  // Kept as lists, so that a field sent twice or not at all fails the comparison.
  std::vector<std::string> cookies, locations;
  for (const auto& [name, value] : answer->fields) {
    if (name == "Set-Cookie") cookies.push_back(value);
    if (name == "Location") locations.push_back(value);
  }
  EXPECT_EQ(locations, std::vector<std::string>{"/?p=red%3A40&x=white"});
  EXPECT_EQ(cookies, std::vector<std::string>{"hueloom-8340=" + kToken +
                                              "; Path=/; HttpOnly; SameSite=Strict"});
}

TEST(Guard, TokensAreLongAndFresh) {
  const std::string a = Hueloom::newToken(), b = Hueloom::newToken();
  EXPECT_EQ(a.size(), 64u);  // 256 bits
  // Lower-case hexadecimal holds 4 bits a character, and 64 x 4 gives the 256.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(Guard, EveryAnswerCarriesThePolicyAndOnlyTheApiIsNeverStored) {
  for (bool page : {false, true}) {
    HttpResponse r;
    Hueloom::addSecurityFields(&r, page);
    std::vector<std::string> names;
    std::string csp, cache;
    for (const auto& [name, value] : r.fields) {
      names.push_back(name);
      if (name == "Content-Security-Policy") csp = value;
      if (name == "Cache-Control") cache = value;
    }
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    // The page may be kept but must be checked again before use (no-cache); an API answer may not
    // be kept at all (no-store).
    EXPECT_EQ(cache, page ? "no-cache" : "no-store");
    for (const std::string& name : names) EXPECT_EQ(name.find("Access-Control"), std::string::npos);
  }
}

}  // namespace
