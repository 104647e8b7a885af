#pragma once
// Outbound HTTPS for the LLM provider clients (libcurl underneath): a JSON
// POST with its whole reply, and a POST whose reply is a stream of
// server-sent events handed over event by event.
//
//   vantic::shaper::PostRequest post{url, {{"Authorization", "Bearer " + key}}, body};
//   std::string reply = TRY(vantic::shaper::PostJson(ctx, post, {}));
//   TRY(vantic::shaper::PostEventStream(ctx, post, {}, [&](std::string_view data) {
//     return Consume(data);  // false stops the stream
//   }));
//
// TLS peers are verified, connecting and the whole call have time limits,
// replies have a size limit, and the context cancels a call at once. No
// call is retried here.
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

namespace vantic::shaper {

// The provider answered with an HTTP status of 400 or more; the error
// carries an ApiError payload (base::As<ApiError>).
inline const base::Error& ErrProviderApi = base::Error::Sentinel("provider API error");
// The call failed below HTTP: connection, TLS, time-out, size limit.
inline const base::Error& ErrTransport = base::Error::Sentinel("provider transport error");

struct ApiError {
  int status = 0;
  std::string body;  // the reply's body, cut at kMaxErrorBodyBytes
};

// Room for a provider's error document in an error value.
inline constexpr size_t kMaxErrorBodyBytes = 4096;
// A model's whole reply is far below this; a peer must not fill our memory.
inline constexpr size_t kDefaultMaxReplyBytes = 32 << 20;

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{10000};
  // The whole call (not used for event streams, which may run long).
  std::chrono::milliseconds total_timeout{300000};
  // An event stream that sends nothing for this long is cut.
  std::chrono::milliseconds stream_idle_timeout{120000};
  size_t max_reply_bytes = kDefaultMaxReplyBytes;
  // A CA bundle to trust instead of the system's (tests); "" for the system's.
  std::string ca_file;
};

struct PostRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// POSTs `request.body` as JSON and returns the whole reply body.
base::Result<std::string> PostJson(const base::Context& ctx, const PostRequest& request,
                                   const TransportOptions& options);

// POSTs and reads the reply as server-sent events, calling `on_event` with
// each event's data (its "data:" lines joined by line feeds) as it arrives.
// Returning false from `on_event` ends the call without an error.
base::Result<void> PostEventStream(const base::Context& ctx, const PostRequest& request,
                                   const TransportOptions& options,
                                   const std::function<bool(std::string_view data)>& on_event);

// Reads server-sent events from text that arrives in pieces.
class EventStreamReader {
 public:
  explicit EventStreamReader(size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}
  // Feeds bytes; calls `on_event` for each completed event; false when
  // `on_event` asked to stop. Fails when one line or event passes the limit.
  base::Result<bool> Feed(std::string_view bytes,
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

}  // namespace vantic::shaper
