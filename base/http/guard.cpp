#include "base/http/guard.h"

#include <fnmatch.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>

namespace base::http {

namespace {

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// The authority (host[:port]) of an origin "scheme://authority", or "" when
// it has none.
std::string_view OriginAuthority(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = origin.substr(scheme_end + 3);
  return authority.substr(0, authority.find('/'));
}

bool PatternMatches(const std::string& pattern, const std::string& text) {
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

}  // namespace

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

bool IsLoopbackHost(std::string_view host) {
  std::string name = HostWithoutPort(host);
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
    std::string_view wanted_port = PortOf(entry);
    if (wanted_port.empty() || wanted_port == port) return true;
  }
  return false;
}

Middleware RequireHost(std::vector<std::string> allowed) {
  return [allowed = std::move(allowed)](Handler next) -> Handler {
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

}  // namespace base::http
