// The parts of a request that our own code reads once Beast has parsed the
// message: the input is split at NUL bytes into a target, a Host, an
// Origin, an allowed host entry and a Connection header. Each goes through
// the percent codec, the query parser and the Host and Origin checks; the
// codec must give back what it encoded, and a name that the checks call
// loopback, or that is allowed by name, must pass the Host check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/guard.h"
#include "base/http/host_port.h"
#include "base/http/message.h"

namespace {

// The `index`th NUL-separated part of `input`, "" past the last.
std::string_view Part(std::string_view input, size_t index) {
  for (size_t i = 0; i < index; ++i) {
    size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return {};
    input.remove_prefix(nul + 1);
  }
  return input.substr(0, input.find('\0'));
}

void CheckCodec(std::string_view text) {
  base::Result<std::string> back = base::http::PercentDecode(base::http::PercentEncode(text));
  if (!back.ok() || *back != text) std::abort();
  base::Result<std::string> decoded = base::http::PercentDecode(text, true);
  if (decoded.ok()) {
    base::Result<std::string> again =
        base::http::PercentDecode(base::http::PercentEncode(*decoded), true);
    if (!again.ok() || *again != *decoded) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view target = Part(input, 0);
  std::string_view host = Part(input, 1);
  std::string_view origin = Part(input, 2);
  std::string allowed(Part(input, 3));
  std::string_view connection = Part(input, 4);

  base::http::Request request;
  request.target = std::string(target);
  request.headers.Add("Host", host);
  if (!origin.empty()) request.headers.Add("Origin", origin);
  request.headers.Add("Connection", connection);
  request.headers.Add("Upgrade", "websocket");

  // The percent codec and the query.
  CheckCodec(target);
  CheckCodec(request.RawPath());
  for (const auto& [key, value] : base::http::ParseQuery(request.RawQuery())) {
    (void)request.Query(key);
    CheckCodec(value);
  }
  (void)request.IsWebSocketUpgrade();

  // The Host check.
  if (base::http::IsLoopbackHost(host) && !host.empty() && !base::http::HostAllowed(host, {})) {
    std::abort();
  }
  std::vector<std::string> entries{std::string(host)};
  if (!host.empty() && !base::http::HostAllowed(host, entries)) std::abort();
  entries = {allowed};
  (void)base::http::HostAllowed(host, entries);
  (void)base::http::HostWithoutPort(host);
  (void)base::http::SplitHostPort(host);

  // The Origin checks.
  base::http::OriginPolicy policy{.patterns = {allowed}, .extension_origins = {allowed}};
  (void)base::http::OriginAllowed(request, policy);
  (void)base::http::OriginAllowed(request, {});
  (void)base::http::OriginInList(request, entries);
  (void)base::http::UrlHostName(origin);
  return 0;
}
