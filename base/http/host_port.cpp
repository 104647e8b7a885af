#include "base/http/host_port.h"

#include <charconv>

#include "base/format/format.h"

namespace base::http {

Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Errorf("address %s: missing port", addr);
  std::string host(addr.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string_view port_text = addr.substr(colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return Errorf("address %s: invalid port", addr);
  }
  if (host.empty()) host = "0.0.0.0";
  return std::pair<std::string, uint16_t>{host, static_cast<uint16_t>(port)};
}

}  // namespace base::http
