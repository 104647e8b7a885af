#pragma once
// A client of the Chrome DevTools Protocol: the browser's HTTP endpoint
// (/json/version, /json/list, /json/new, /json/activate, /json/close) and a
// WebSocket connection per target that makes calls and hands out events.
//
//   base::cdp::Endpoint browser("127.0.0.1:9222");
//   base::cdp::TargetInfo tab = TRY(browser.NewTarget(ctx, "about:blank"));
//   std::unique_ptr<base::cdp::Conn> page = TRY(base::cdp::Conn::Dial(ctx,
//   tab.webSocketDebuggerUrl)); std::shared_ptr<base::cdp::EventStream> loads =
//   page->Subscribe({"Page.loadEventFired"}); TRY(page->Call(ctx, "Page.enable")); std::string
//   value = TRY(base::cdp::Evaluate(ctx, *page, "1+1"));  // "2"
//
// Calls and events carry JSON text: parameters go out as given, results and
// event parameters come back as their raw JSON.
//
// A call fails with ErrTargetClosed as soon as its connection ends or the
// browser detaches the target (Inspector.detached; Target.detachedFromTarget
// for a call on that session), not at a time-out. Events wait in bounded
// queues, one per stream; a stream whose reader falls behind by a whole
// queue is closed with ErrEventQueueFull rather than losing events
// silently, and the connection's reader never waits for it.
//
// Frames are read and dispatched on the WebSocket's own thread.
//
// Lock order: a connection's lock is a leaf; it is never held while a
// signal closes or a queue is written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/record/record.h"
#include "base/signal/signal.h"

namespace base::http {
class Client;
}  // namespace base::http

namespace base::cdp {

// The connection ended or the browser detached the target.
inline const Error& ErrTargetClosed = Error::Sentinel("cdp: target closed");
// The browser answered a call with an error; the text holds its message.
inline const Error& ErrCallFailed = Error::Sentinel("cdp: call failed");
// An event stream's reader fell behind by a whole queue.
inline const Error& ErrEventQueueFull = Error::Sentinel("cdp: event queue full");
// The browser's HTTP endpoint gave an answer that is not what the protocol says.
inline const Error& ErrEndpoint = Error::Sentinel("cdp: endpoint error");
// Runtime.evaluate threw in the page.
inline const Error& ErrEvaluate = Error::Sentinel("cdp: evaluation threw");

// Largest frame accepted from the browser: a full-page screenshot or a
// whole document's snapshot fits; more is refused rather than held.
inline constexpr size_t kMaxMessageBytes = 64 << 20;
// Events that may wait per stream by default.
inline constexpr size_t kDefaultEventQueue = 1024;

struct TargetInfo {
  std::string id;
  std::string type;  // "page", "service_worker", "browser", ...
  std::string title;
  std::string url;
  std::string webSocketDebuggerUrl;
  LARIMO_RECORD(TargetInfo, "cdp.TargetInfo", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(type, R"(json:"type")"), LARIMO_FIELD(title, R"(json:"title")"),
                LARIMO_FIELD(url, R"(json:"url")"),
                LARIMO_FIELD(webSocketDebuggerUrl, R"(json:"webSocketDebuggerUrl")"))
};

struct VersionInfo {
  std::string Browser;
  std::string ProtocolVersion;
  std::string UserAgent;
  std::string webSocketDebuggerUrl;  // the browser-wide target
  LARIMO_RECORD(VersionInfo, "cdp.VersionInfo", LARIMO_FIELD(Browser, R"(json:"Browser")"),
                LARIMO_FIELD(ProtocolVersion, R"(json:"Protocol-Version")"),
                LARIMO_FIELD(UserAgent, R"(json:"User-Agent")"),
                LARIMO_FIELD(webSocketDebuggerUrl, R"(json:"webSocketDebuggerUrl")"))
};

// The HTTP endpoint of a browser started with --remote-debugging-port.
class Endpoint {
 public:
  // "host:port", for example "127.0.0.1:9222".
  explicit Endpoint(std::string addr);
  ~Endpoint();

  Result<VersionInfo> Version(const Context& ctx);
  Result<std::vector<TargetInfo>> Targets(const Context& ctx);
  // Opens a new tab at `url` (PUT, as current browsers require).
  Result<TargetInfo> NewTarget(const Context& ctx, std::string_view url);
  Result<void> ActivateTarget(const Context& ctx, std::string_view id);
  Result<void> CloseTarget(const Context& ctx, std::string_view id);

 private:
  Result<std::string> Request(const Context& ctx, std::string_view method, std::string path);
  std::string addr_;
  std::unique_ptr<http::Client> client_;  // takes one request at a time
};

struct Event {
  std::string method;
  std::string session_id;
  std::string params;  // raw JSON
};

// Events of one connection, in arrival order.
class EventStream {
 public:
  // The next event. Fails with ctx.Err(), with ErrTargetClosed once the
  // connection has ended and the queue is empty, or with ErrEventQueueFull.
  Result<Event> Next(const Context& ctx);
  // Stops the stream; queued events are dropped.
  void Close();

  struct State;
  explicit EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;  // shared with the connection's reader
};

struct ConnOptions {
  size_t max_message_bytes = kMaxMessageBytes;
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(10);
};

class Conn {
 public:
  // Connects to a target's (or the browser's) WebSocket URL. No Origin
  // header is sent.
  static Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view ws_url,
                                            ConnOptions options = {});
  ~Conn();  // closes the connection
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Calls `method` with `params` (a JSON object's text; "" means {}) and
  // returns the raw JSON result. Safe from any number of threads.
  Result<std::string> Call(const Context& ctx, std::string_view method,
                           std::string_view params = "", std::string_view session_id = "");

  // A stream of the events named in `methods` (all events when empty).
  std::shared_ptr<EventStream> Subscribe(std::vector<std::string> methods = {},
                                         size_t capacity = kDefaultEventQueue);

  // Closed once the connection has ended.
  Signal Closed() const;
  // Why it ended (ErrTargetClosed wrapping the cause); empty while open.
  Error CloseReason() const;
  // Ends the connection; pending calls fail with ErrTargetClosed.
  void Close();

  struct Impl;

 private:
  explicit Conn(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the reader task
};

// Runtime.evaluate of `expression` (awaiting promises, result by value): the
// value as raw JSON ("2", "\"text\"", "null"; "undefined" for undefined).
// An exception in the page fails with ErrEvaluate and its description.
Result<std::string> Evaluate(const Context& ctx, Conn& conn, std::string_view expression,
                             std::string_view session_id = "");

}  // namespace base::cdp
