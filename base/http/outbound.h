#pragma once
// Outbound HTTP and HTTPS over libcurl (LLM providers, Grafana, Loki): a
// request with its whole reply, a JSON POST, and a POST whose reply is a
// stream of server-sent events handed over event by event.
//
//   base::http::OutboundRequest post{.url = url, .headers = {{"Authorization", "Bearer " + key}},
//                                    .body = body};
//   std::string reply = TRY(base::http::PostJson(ctx, post, {}));
//   std::string folders = TRY(base::http::Fetch(ctx, {.method = "GET", .url = url}, {}));
//   TRY(base::http::PostEventStream(ctx, post, {}, [&](std::string_view data) {
//     return Consume(data);  // false stops the stream
//   }));
//
// TLS peers are verified, connecting and the whole call have time limits,
// replies have a size limit, and the context cancels a call at once. No
// call is retried here. A proxy from the environment (http_proxy,
// https_proxy, all_proxy, no_proxy) is used, except for this machine's own
// hosts (localhost and loopback addresses), which are always reached
// directly. Headers and bodies are never logged: they may hold
// keys and tokens.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base::http {

// The peer answered with an HTTP status other than 2xx (redirects are not
// followed); the error carries a StatusError payload (base::As<StatusError>).
inline const Error& ErrHttpStatus = Error::Sentinel("HTTP error status");
// The call failed below HTTP: connection, TLS, time-out, size limit.
inline const Error& ErrTransport = Error::Sentinel("HTTP transport error");

struct StatusError {
  int status = 0;
  std::string body;  // the reply's body, cut at kMaxErrorBodyBytes
};

// Room for a peer's error document in an error value.
inline constexpr size_t kMaxErrorBodyBytes = 4096;
// A model's whole reply is far below this; a peer must not fill our memory.
inline constexpr size_t kDefaultMaxReplyBytes = 32 << 20;
// A model's streamed reply, with each chunk's framing, stays far below this
// too (some hundred bytes per token); a peer that streams without end is
// cut here rather than read for as long as it sends.
inline constexpr size_t kDefaultMaxStreamBytes = 256 << 20;

struct OutboundOptions {
  std::chrono::milliseconds connect_timeout{10000};
  // The whole call (not used for event streams, which may run long).
  std::chrono::milliseconds total_timeout{300000};
  // An event stream that sends nothing for this long is cut.
  std::chrono::milliseconds stream_idle_timeout{120000};
  // The whole reply; for an event stream, each event. An error's body is
  // read up to kMaxErrorBodyBytes instead.
  size_t max_reply_bytes = kDefaultMaxReplyBytes;
  // An event stream's bytes in all.
  size_t max_stream_bytes = kDefaultMaxStreamBytes;
  // A CA bundle to trust instead of the system's (tests); "" for the system's.
  std::string ca_file;
};

struct OutboundRequest {
  std::string method = "POST";  // GET sends no body
  std::string url;
  // "Content-Type: application/json" is sent unless a Content-Type is given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Sends the request and returns the whole reply body.
Result<std::string> Fetch(const Context& ctx, const OutboundRequest& request,
                          const OutboundOptions& options);

// POSTs `request.body` as JSON (whatever its method says) and returns the
// whole reply body.
Result<std::string> PostJson(const Context& ctx, const OutboundRequest& request,
                             const OutboundOptions& options);

// POSTs and reads the reply as server-sent events, calling `on_event` with
// each event's data (its "data:" lines joined by line feeds) as it arrives.
// Returning false from `on_event` ends the call without an error; a stream
// past `max_stream_bytes` ends it with ErrTransport.
Result<void> PostEventStream(const Context& ctx, const OutboundRequest& request,
                             const OutboundOptions& options,
                             const std::function<bool(std::string_view data)>& on_event);

// Reads server-sent events from text that arrives in pieces.
class EventStreamReader {
 public:
  explicit EventStreamReader(size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}
  // Feeds bytes; calls `on_event` for each completed event; false when
  // `on_event` asked to stop. Fails when one line or event passes the limit.
  Result<bool> Feed(std::string_view bytes,
                    const std::function<bool(std::string_view data)>& on_event);
  // At the end of the stream: an event not closed by a blank line still counts.
  bool Finish(const std::function<bool(std::string_view data)>& on_event);

 private:
  bool Line(std::string_view line, const std::function<bool(std::string_view data)>& on_event);

  size_t max_event_bytes_;
  std::string line_;  // the unfinished line
  std::string data_;  // the data of the event being read
  bool has_data_ = false;
};

}  // namespace base::http
