/*
 * Decides whether a request may reach a handler, by its Host, its Origin or a token in its path,
 * and whether a URL may carry a secret. Each Require function wraps the next handler, and a
 * refused request gets a 403 instead of reaching it. Hosts are compared as lowercase names without
 * port or brackets, with ports looked at separately. Loopback names pass HostAllowed and
 * OriginAllowed without being listed. NewAccessToken makes a random token of the kind
 * RequirePathToken can check.
 */
#include "base/http/guard.h"

#include <fnmatch.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "base/format/format.h"
#include "base/text/ascii.h"
#include "base/text/constant_time.h"

namespace base::http {

namespace {

// The authority (host[:port]) of an origin "scheme://authority", or "" when
// it has none.
std::string_view OriginAuthority(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = origin.substr(scheme_end + 3);
  return authority.substr(0, authority.find('/'));
}

bool PatternMatches(const std::string& pattern, const std::string& text) {
  // FNM_PATHNAME keeps * from matching a slash, so a wildcard cannot run across the "//" of an
  // origin; FNM_CASEFOLD ignores case.
  return fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0;
}

// The port of host[:port], "" when there is none.
std::string_view PortOf(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    host = host.substr(close + 1);
    return host.starts_with(':') ? host.substr(1) : std::string_view();
  }
  size_t colon = host.find(':');
  if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos)
    return {};
  return host.substr(colon + 1);
}

std::string_view TrimBlank(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(kBlank);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlank) - start + 1);
}

}  // namespace

// The result serves as a comparison key: "[::1]:8080" gives "::1", "A.test:80" gives "a.test", and
// "::1" stays whole.
std::string HostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string_view::npos) return LowerAscii(host.substr(1, close - 1));
  }
  size_t colon = host.find(':');
  // More than one colon without brackets: a bare IPv6 address, no port.
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return LowerAscii(host);
}

bool SecretMayTravelTo(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view authority = url.substr(std::string_view("http://").size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  bool bare = !authority.empty() && std::all_of(authority.begin(), authority.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
  return bare && IsLoopbackHost(authority);
}

bool IsLoopbackHost(std::string_view host) {
  std::string name = HostWithoutPort(host);
  // A trailing dot marks a fully qualified name, so "localhost." is the same name.
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(name, ec);
  return !ec && address.is_loopback();
}

bool HostAllowed(std::string_view host_header, std::span<const std::string> allowed) {
  if (host_header.empty()) return false;
  if (IsLoopbackHost(host_header)) return true;
  std::string name = HostWithoutPort(host_header);
  std::string_view port = PortOf(host_header);
  for (const std::string& entry : allowed) {
    if (HostWithoutPort(entry) != name) continue;
    // An entry without a port admits any port; "a.test:8080" admits only that port, and a Host
    // without one does not match it.
    std::string_view wanted_port = PortOf(entry);
    if (wanted_port.empty() || wanted_port == port) return true;
  }
  return false;
}

Middleware RequireHost(std::vector<std::string> allowed) {
  return [allowed = std::move(allowed)](Handler next) -> Handler {
    // The handler holds its own copy of the list, so it does not depend on the middleware staying
    // alive.
    return [allowed, next = std::move(next)](Request& request, Responder responder) {
      if (!HostAllowed(request.Host(), allowed)) {
        responder.Send(Response::Text(403, "forbidden host\n"));
        return;
      }
      next(request, std::move(responder));
    };
  };
}

bool OriginAllowed(const Request& request, const OriginPolicy& policy) {
  std::optional<std::string_view> header = request.headers.Get("Origin");
  // A request without the header passes here, whereas OriginInList with a non-empty list refuses
  // it.
  if (!header) return true;
  std::string origin = LowerAscii(*header);
  std::string_view authority = OriginAuthority(origin);
  if (authority.empty()) return false;  // "null" and other opaque origins
  if (LowerAscii(request.Host()) == authority) return true;
  if (IsLoopbackHost(authority)) return true;
  for (const std::string& extension : policy.extension_origins) {
    if (LowerAscii(extension) == origin) return true;
  }
  for (const std::string& pattern : policy.patterns) {
    // A pattern with a scheme is matched against the whole origin, any other against host and
    // port, so "*.a.test" does not match "x.a.test:8080".
    bool whole = pattern.find("://") != std::string::npos;
    if (PatternMatches(pattern, whole ? origin : std::string(authority))) return true;
  }
  return false;
}

Middleware RequireOrigin(OriginPolicy policy) {
  return [policy = std::move(policy)](Handler next) -> Handler {
    return [policy, next = std::move(next)](Request& request, Responder responder) {
      if (!OriginAllowed(request, policy)) {
        responder.Send(Response::Text(403, "forbidden origin\n"));
        return;
      }
      next(request, std::move(responder));
    };
  };
}

std::string UrlHostName(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? "" : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool OriginInList(const Request& request, std::span<const std::string> allowed) {
  // An empty list means the default rules, not refusal; a list of only blank entries is not empty
  // and refuses every request.
  if (allowed.empty()) return OriginAllowed(request, {});
  std::vector<std::string> entries;
  for (const std::string& raw : allowed) {
    std::string_view entry = TrimBlank(raw);
    if (entry.empty()) continue;
    std::string host = UrlHostName(entry);
    // An entry given as a URL counts by its host alone, without scheme or port; "*.a.test" has no
    // scheme and is kept as written.
    entries.push_back(host.empty() ? std::string(entry) : std::move(host));
  }
  std::optional<std::string_view> origin = request.headers.Get("Origin");
  if (!origin) return false;
  std::string host = UrlHostName(*origin);
  if (host.empty()) return false;
  for (const std::string& entry : entries) {
    if (entry == host) return true;
    if (entry.find('*') != std::string::npos &&
        fnmatch(entry.c_str(), host.c_str(), FNM_PATHNAME) == 0) {
      return true;
    }
  }
  return false;
}

Result<std::string> NewAccessToken() {
  // 256 bits: guessing is hopeless even for a local process that may try
  // as often as it likes.
  constexpr size_t kTokenBytes = 32;
  unsigned char bytes[kTokenBytes];
  // Failure must end here, or a buffer that was not filled would become the token.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return Error::New("access token: the random generator failed");
  }
  std::string token;
  token.reserve(2 * kTokenBytes);
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    // High half first: byte 175 becomes "af", so the token has 64 characters.
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

Middleware RequirePathToken(std::string token) {
  return [token = std::move(token)](Handler next) -> Handler {
    return [token, next = std::move(next)](Request& request, Responder responder) {
      // The first path segment, whatever its length: the comparison's time
      // depends on the lengths only.
      std::string_view path = request.RawPath();
      std::string_view segment = path.starts_with('/') ? path.substr(1) : std::string_view();
      segment = segment.substr(0, segment.find('/'));
      // An empty token refuses every request; without that test, the empty first segment of "/"
      // would equal it.
      if (token.empty() || !ConstantTimeEqual(segment, token)) {
        responder.Send(Response::Text(403, "forbidden\n"));
        return;
      }
      next(request, std::move(responder));
    };
  };
}

}  // namespace base::http
