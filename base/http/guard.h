#pragma once
// Checks that keep local endpoints local: the Host header against DNS
// rebinding, and the Origin header of browser requests and WebSockets.
//
//   router.Use(base::http::RequireHost({"larimo.example"}));
//   base::http::OriginPolicy policy{.patterns = {"*.example.com"}};
//   if (!base::http::OriginAllowed(request, policy)) return Response::Status(403);
//
// Loopback names are "localhost" (and names under ".localhost"), 127.0.0.0/8
// and ::1, with or without a port.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/http/message.h"
#include "base/http/router.h"

namespace base::http {

// Whether `host` (a Host header or URL authority, port optional) names this
// machine's loopback interface.
bool IsLoopbackHost(std::string_view host);
// `host` without its port and brackets, lower-cased: "[::1]:80" gives "::1".
std::string HostWithoutPort(std::string_view host);
// Whether a secret (an access token, an API key) may be sent to `url`: over
// https, or over plain http to this machine's loopback interface, never
// unencrypted across a network. The loopback host must be the whole
// authority, made of name and address characters only, so that no reading
// of the address finds another host in it ("http://127.0.0.1:80@example.com",
// "http://127.0.0.1.example" are refused).
bool SecretMayTravelTo(std::string_view url);

// Whether a Host header value is a loopback name or one of `allowed`
// (compared without case; an allowed entry without a port admits any port).
bool HostAllowed(std::string_view host_header, std::span<const std::string> allowed);
// Middleware answering 403 to requests whose Host is not allowed (above).
Middleware RequireHost(std::vector<std::string> allowed);

struct OriginPolicy {
  // Extra origins admitted: fnmatch patterns (FNM_PATHNAME, no case) matched
  // against the origin's host[:port], or the whole origin when the pattern
  // has "://" in it.
  std::vector<std::string> patterns;
  // The browser extension's own origins, exactly ("chrome-extension://<id>").
  std::vector<std::string> extension_origins;
};

// Whether the request's Origin is admitted: no Origin header (not a browser
// page), the server's own origin (equal to Host), a loopback origin, one of
// the extension's origins, or one matching a pattern. Everything else
// ("null" included) is refused.
bool OriginAllowed(const Request& request, const OriginPolicy& policy);
// Middleware answering 403 to requests whose Origin is not allowed.
Middleware RequireOrigin(OriginPolicy policy);

// Whether the request's Origin is on a configured allow-list of hosts, the
// form servers that take a list of allowed origins use. Each entry is
// trimmed of white space and skipped when blank; an entry that is a URL
// with a host stands for that host name, any other entry is a host name or
// an fnmatch pattern ("*" matches within one path segment). The Origin's
// host name (port and IPv6 brackets dropped) must equal or match one entry;
// a request without an Origin is refused.
//
// A list with no entries at all is no list: OriginAllowed(request, {})
// decides. A list whose entries are all blank is a list that names nothing,
// so it admits no request: blank configuration must never widen access.
bool OriginInList(const Request& request, std::span<const std::string> allowed);
// The host name of "scheme://[user@]host[:port]/...", without IPv6
// brackets; "" when the text is no URL with a host.
std::string UrlHostName(std::string_view url);

// A fresh secret for URLs that grant access: 32 random bytes from the
// system's generator as 64 lower-case hex digits. Fails only when the
// generator does.
Result<std::string> NewAccessToken();
// Middleware answering 403 unless the request's path is "/<token>" or lies
// under "/<token>/"; the token is compared in constant time. Mount the
// protected routes under that prefix.
Middleware RequirePathToken(std::string token);

}  // namespace base::http
