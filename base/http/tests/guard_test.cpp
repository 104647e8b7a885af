/*
 * Checks the guard functions over tables of cases, first as plain calls and then as middleware in
 * a running server. The host, secret and origin tests ask a predicate about each row and compare
 * its answer with the row's, under a trace that names the failing input. The token test checks the
 * shape of what NewAccessToken returns, and the path test then uses such a token in its routes.
 * The last two tests put a Router behind a Server and read the status a Client gets, where 403 is
 * the guard's refusal and 200 or 404 comes from the router.
 */
#include "base/http/guard.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/http/client.h"

namespace base::http {
namespace {

// Loopback names and addresses pass without being listed. An entry without a port accepts a host
// that has one, so Larimo.Example:3000 matches larimo.example, while other.example:8443 is held to
// its port and other.example:80 fails. localhost.evil.example shows that a loopback name counts at
// the end of a host, not at its start.
TEST(HttpGuard, HostAllowedTakesLoopbackAndConfiguredNames) {
  std::vector<std::string> allowed = {"larimo.example", "other.example:8443"};
  struct Case {
    std::string host;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"localhost", true},
           {"LOCALHOST:8080", true},
           {"app.localhost:1", true},
           {"127.0.0.1:9", true},
           {"127.5.6.7", true},
           {"[::1]:80", true},
           {"larimo.example", true},
           {"Larimo.Example:3000", true},
           {"other.example:8443", true},
           {"other.example:80", false},
           {"evil.example", false},
           {"localhost.evil.example", false},
           {"10.0.0.1", false},
           {"[::2]:80", false},
           {"", false},
       }) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostAllowed(c.host, allowed), c.want);
  }
}

TEST(HttpGuard, SecretsTravelOnlyOverHttpsOrToTheLoopbackInterface) {
  struct Case {
    std::string_view url;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://mastodon.example", true},
           {"https://grafana.example:3000/", true},
           {"http://127.0.0.1:3000", true},
           {"http://localhost/", true},
           {"http://[::1]:8080/api", true},
           {"http://mastodon.example", false},
           {"http://10.0.0.1:3000", false},
           {"http://127.0.0.1:80@mastodon.example", false},  // user information
           {"http://127.0.0.1.example", false},
           {"http://localhost.evil.example/", false},
           {"grafana.example:3000", false},  // no scheme
           {"ftp://127.0.0.1", false},
           {"http://", false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SecretMayTravelTo(c.url), c.want);
  }
}

TEST(HttpGuard, OriginAllowedFollowsThePolicy) {
  OriginPolicy empty;
  // The leading wildcard covers deeper names too, so a.b.example.com matches, but example.com.evil
  // does not. The second pattern fixes scheme and host and leaves the port open, which admits port
  // 444. Extension origins are a list of their own.
  OriginPolicy patterns{.patterns = {"*.example.com", "https://exact.test:*"},
                        .extension_origins = {"chrome-extension://abcdefgh"}};
  struct Case {
    std::string origin;  // "" for none
    std::string host;
    bool want_empty;     // with the empty policy
    bool want_patterns;  // with the patterns
  };
  // Each row is judged under both policies, so a row with false and true is admitted by the
  // patterns alone. The null origin, which browsers send for opaque origins, is refused by both.
  for (const Case& c : std::initializer_list<Case>{
           {"", "127.0.0.1:1", true, true},
           {"http://127.0.0.1:5000", "127.0.0.1:1", true, true},
           {"http://localhost:3000", "x", true, true},
           {"http://[::1]:3000", "x", true, true},
           {"http://app.example:9", "app.example:9", true, true},  // same origin
           {"http://evil.example", "127.0.0.1:1", false, false},
           {"null", "127.0.0.1:1", false, false},
           {"http://a.example.com", "127.0.0.1:1", false, true},
           {"http://a.b.example.com", "127.0.0.1:1", false, true},
           {"http://example.com.evil", "127.0.0.1:1", false, false},
           {"https://exact.test:444", "127.0.0.1:1", false, true},
           {"chrome-extension://abcdefgh", "127.0.0.1:1", false, true},
           {"chrome-extension://other", "127.0.0.1:1", false, false},
       }) {
    SCOPED_TRACE(c.origin);
    Request request;
    // An empty string stands for a request without the header, which is a different case from a
    // header with an empty value.
    if (!c.origin.empty()) request.headers.Set("Origin", c.origin);
    request.headers.Set("Host", c.host);
    EXPECT_EQ(OriginAllowed(request, empty), c.want_empty);
    EXPECT_EQ(OriginAllowed(request, patterns), c.want_patterns);
  }
}

// An empty list and a list of blanks both name no host, yet they must behave differently: {} keeps
// the default policy, while {""} refuses even loopback. Whether a list was given therefore has to
// be judged before blank entries are dropped.
TEST(HttpGuard, OriginListSkipsBlankEntriesAndABlankListAdmitsNothing) {
  struct Case {
    std::vector<std::string> allowed;
    std::string origin;  // "" for none
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           // No list: the default policy (no Origin, same origin, loopback).
           {{}, "", true},
           {{}, "http://127.0.0.1:5000", true},
           {{}, "https://evil.example", false},
           // Only blank entries: a list naming nothing admits nothing.
           {{""}, "http://127.0.0.1:5000", false},
           {{"", "  ", "\t"}, "http://localhost:3000", false},
           {{" "}, "", false},
           {{" "}, "https://evil.example", false},
           // Entries are trimmed; URLs stand for their host names.
           {{" example.com ", ""}, "https://example.com", true},
           {{"http://example.com:8080"}, "http://example.com:9090", true},
           {{"example.com"}, "http://sub.example.com", false},
           {{"10.0.1.*"}, "http://10.0.1.7:3000", true},
           {{"10.0.1.*"}, "http://10.0.2.7", false},
           {{"[::1]"}, "http://[::1]:80", false},  // brackets are no host name
           {{"::1"}, "http://[::1]:80", true},
           // A list replaces the default: loopback must be listed too.
           {{"example.com"}, "http://127.0.0.1:5000", false},
           {{"example.com"}, "", false},
           {{"example.com"}, "null", false},
       }) {
    SCOPED_TRACE(c.origin + " with " + std::to_string(c.allowed.size()) + " entries");
    Request request;
    // This Host equals none of the origins in the table, so a row expected to pass does so through
    // the list or the default policy's other rules, not as same origin.
    request.headers.Set("Host", "127.0.0.1:1");
    if (!c.origin.empty()) request.headers.Set("Origin", c.origin);
    EXPECT_EQ(OriginInList(request, c.allowed), c.want);
  }
}

TEST(HttpGuard, AccessTokensAreLongFreshAndHex) {
  std::string first = MUST(NewAccessToken());
  std::string second = MUST(NewAccessToken());
  EXPECT_EQ(first.size(), 64u);
  // npos means that no character falls outside the set, so an upper-case digit would fail as well.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(HttpGuard, PathTokenGuardsEveryPathUnderTheToken) {
  std::string token = MUST(NewAccessToken());
  Router router;
  router.Use(RequirePathToken(token));
  router.Handle("GET /" + token + "/{$}", [](Request&) { return Response::Text(200, "page"); });
  router.Handle("GET /" + token + "/assets/", [](Request&) { return Response::Text(200, "a"); });
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  // The wrong token keeps the right length and differs in its last character only, so a guard
  // comparing just a prefix would let it through. The replacement is picked to differ from the old
  // digit: a final 0 becomes 1, anything else becomes 0.
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    std::string path;
    int want;
  };
  // The 404 row proves that the guard passed the request on, since its refusals are 403. The token
  // must be the whole first segment: 63 of its characters, one extra digit after it, or another
  // segment before it are all refused.
  for (const Case& c : std::initializer_list<Case>{
           {"/" + token + "/", 200},
           {"/" + token + "/assets/x.js", 200},
           {"/" + token + "/missing", 404},  // past the guard, no route
           {"/", 403},
           {"/assets/x.js", 403},
           {"/" + wrong + "/", 403},
           {"/" + token.substr(0, 63) + "/", 403},
           {"/" + token + "0/", 403},
           {"/x/" + token + "/", 403},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MUST(client.Get(Background(), server.Url() + c.path)).status, c.want);
  }
}

// Both guards get empty lists, which leaves loopback hosts and origins admitted. The second and
// third rows break one condition each, so each guard is seen to refuse by itself.
TEST(HttpGuard, MiddlewareRefusesForeignHostAndOrigin) {
  Router router;
  router.Use(RequireHost({}));
  router.Use(RequireOrigin({}));
  router.Handle("GET /", [](Request&) { return Response::Text(200, "ok"); });
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  struct Case {
    std::string host, origin;
    int want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "", 200},
           {"evil.example", "", 403},
           {"", "http://evil.example", 403},
           {"", "http://localhost:1234", 200},
       }) {
    SCOPED_TRACE(c.host + " " + c.origin);
    Headers headers;
    // Without an override the request goes out with the host of the server's URL, which the first
    // row expects to pass.
    if (!c.host.empty()) headers.Set("Host", c.host);
    if (!c.origin.empty()) headers.Set("Origin", c.origin);
    EXPECT_EQ(MUST(client.Get(Background(), server.Url() + "/", headers)).status, c.want);
  }
}

}  // namespace
}  // namespace base::http
