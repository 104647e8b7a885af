#include "base/cdp/cdp.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/cdp/message.h"
#include "base/format/format.h"
#include "base/http/client.h"
#include "base/http/websocket.h"
#include "base/json/codec.h"

namespace base::cdp {

// ---- the HTTP endpoint ----

Endpoint::Endpoint(std::string addr)
    : addr_(std::move(addr)),
      client_(std::make_unique<http::Client>(
          http::ClientOptions{.timeout = std::chrono::seconds(10)})) {}

Endpoint::~Endpoint() = default;

Result<std::string> Endpoint::Request(const Context& ctx, std::string_view method,
                                      std::string path) {
  Result<http::Response> response = client_->Do(ctx, method, "http://" + addr_ + path);
  if (!response.ok()) return Errorf("%w: %s %s: %w", ErrEndpoint, method, path, response.error());
  if (response->status != 200) {
    return Errorf("%w: %s %s: status %d: %s", ErrEndpoint, method, path, response->status,
                  response->body);
  }
  return std::move(response->body);
}

Result<VersionInfo> Endpoint::Version(const Context& ctx) {
  std::string body = TRY(Request(ctx, "GET", "/json/version"));
  VersionInfo version;
  Result<void> decoded = DecodeJson(body, &version);
  if (!decoded.ok()) return Errorf("%w: /json/version: %w", ErrEndpoint, decoded.error());
  return version;
}

Result<std::vector<TargetInfo>> Endpoint::Targets(const Context& ctx) {
  std::string body = TRY(Request(ctx, "GET", "/json/list"));
  std::vector<TargetInfo> targets;
  Result<void> decoded = DecodeJson(body, &targets);
  if (!decoded.ok()) return Errorf("%w: /json/list: %w", ErrEndpoint, decoded.error());
  return targets;
}

Result<TargetInfo> Endpoint::NewTarget(const Context& ctx, std::string_view url) {
  std::string body = TRY(Request(ctx, "PUT", "/json/new?" + http::PercentEncode(url)));
  TargetInfo target;
  Result<void> decoded = DecodeJson(body, &target);
  if (!decoded.ok()) return Errorf("%w: /json/new: %w", ErrEndpoint, decoded.error());
  if (target.id.empty()) return Errorf("%w: /json/new: no target id", ErrEndpoint);
  return target;
}

Result<void> Endpoint::ActivateTarget(const Context& ctx, std::string_view id) {
  TRY(Request(ctx, "GET", "/json/activate/" + http::PercentEncode(id)));
  return {};
}

Result<void> Endpoint::CloseTarget(const Context& ctx, std::string_view id) {
  TRY(Request(ctx, "GET", "/json/close/" + http::PercentEncode(id)));
  return {};
}

// ---- event streams ----

struct EventStream::State {
  State(std::vector<std::string> methods, size_t capacity)
      : methods(std::move(methods)), queue(capacity) {}
  const std::vector<std::string> methods;  // empty: every event
  BoundedQueue<Event> queue;
  std::mutex mu;
  Error end;  // guarded by mu; why the queue was closed

  bool Wants(std::string_view method) const {
    return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
  }
  void End(Error why) {
    {
      std::lock_guard lock(mu);
      if (!end) end = std::move(why);
    }
    queue.Close();
  }
};

Result<Event> EventStream::Next(const Context& ctx) {
  Result<Event> event = state_->queue.Pop(ctx);
  if (event.ok() || !Is(event.error(), ErrQueueClosed)) return event;
  std::lock_guard lock(state_->mu);
  return state_->end ? state_->end : event.error();
}

void EventStream::Close() { state_->End(Error::New("event stream closed")); }

// ---- connections ----

namespace cdp_detail {

struct Pending {
  Signal done;
  std::string session_id;
  // Written before `done` closes, read after.
  Message answer;
  Error error;
};

}  // namespace cdp_detail

struct Conn::Impl {
  explicit Impl(http::WebSocket socket) : socket(std::move(socket)) {}

  http::WebSocket socket;
  Signal closed;
  std::mutex mu;
  int64_t next_id = 0;                                                        // guarded by mu
  std::unordered_map<int64_t, std::shared_ptr<cdp_detail::Pending>> pending;  // guarded by mu
  std::vector<std::shared_ptr<EventStream::State>> streams;                   // guarded by mu
  Error close_reason;                                                         // guarded by mu

  // Fails every pending call and stream; the first reason counts.
  void Shutdown(Error why) {
    std::unordered_map<int64_t, std::shared_ptr<cdp_detail::Pending>> calls;
    std::vector<std::shared_ptr<EventStream::State>> ended;
    {
      std::lock_guard lock(mu);
      if (close_reason) return;
      close_reason = why;
      calls.swap(pending);
      ended.swap(streams);
    }
    // Closed first: whoever sees a call or a stream end this way finds the
    // connection closed already.
    closed.Close();
    for (auto& [id, call] : calls) {
      call->error = why;
      call->done.Close();
    }
    for (auto& stream : ended) stream->End(why);
  }

  // Fails the pending calls made on `session_id` (a detached session).
  void FailSession(const std::string& session_id) {
    std::vector<std::shared_ptr<cdp_detail::Pending>> calls;
    {
      std::lock_guard lock(mu);
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->second->session_id == session_id) {
          calls.push_back(std::move(it->second));
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& call : calls) {
      call->error = Errorf("%w: session %s detached", ErrTargetClosed, session_id);
      call->done.Close();
    }
  }

  void Dispatch(Message message) {
    if (message.id) {
      std::shared_ptr<cdp_detail::Pending> call;
      {
        std::lock_guard lock(mu);
        auto it = pending.find(*message.id);
        if (it == pending.end()) return;  // a call given up on
        call = std::move(it->second);
        pending.erase(it);
      }
      call->answer = std::move(message);
      call->done.Close();
      return;
    }
    if (message.method.empty()) return;
    if (message.method == "Inspector.detached") {
      Shutdown(Errorf("%w: detached: %s", ErrTargetClosed, message.params));
    } else if (message.method == "Target.detachedFromTarget") {
      Result<nlohmann::json> params = [&]() -> Result<nlohmann::json> {
        nlohmann::json parsed = nlohmann::json::parse(message.params, nullptr, false);
        if (parsed.is_discarded()) return Error::New("bad params");
        return parsed;
      }();
      if (params.ok() && params->contains("sessionId") && (*params)["sessionId"].is_string()) {
        FailSession((*params)["sessionId"].get<std::string>());
      }
    }
    std::vector<std::shared_ptr<EventStream::State>> targets;
    {
      std::lock_guard lock(mu);
      for (const auto& stream : streams) {
        if (stream->Wants(message.method)) targets.push_back(stream);
      }
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      Event event{message.method, message.session_id,
                  i + 1 == targets.size() ? std::move(message.params) : message.params};
      Result<void> pushed = targets[i]->queue.TryPush(std::move(event));
      if (!pushed.ok()) {
        if (Is(pushed.error(), ErrQueueFull)) {
          targets[i]->End(
              Errorf("%w: %d events waiting", ErrEventQueueFull, targets[i]->queue.Capacity()));
        }
        Forget(targets[i]);
      }
    }
  }

  void Forget(const std::shared_ptr<EventStream::State>& stream) {
    std::lock_guard lock(mu);
    std::erase(streams, stream);
  }

  // Reads frame after frame on the socket's thread, which also dispatches
  // them: an answer reaches its caller with one wake-up, and nothing here
  // blocks that thread.
  static void ReadNext(const std::shared_ptr<Impl>& self) {
    self->socket.ReadAsync([self](Result<http::Message> frame) {
      if (!frame.ok()) {
        self->Shutdown(Errorf("%w: %w", ErrTargetClosed, frame.error()));
        return;
      }
      // A frame that is not a protocol message is skipped: the browser
      // never sends one, and one bad frame should not end the session.
      Result<Message> message = DecodeMessage(frame->data);
      if (message.ok()) self->Dispatch(std::move(*message));
      if (!self->closed.IsClosed()) ReadNext(self);
    });
  }
};

Conn::Conn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Conn>> Conn::Dial(const Context& ctx, std::string_view ws_url,
                                         ConnOptions options) {
  http::WebSocketOptions socket_options;
  socket_options.max_message_bytes = options.max_message_bytes;
  socket_options.handshake_timeout = options.handshake_timeout;
  http::WebSocket socket = TRY(http::DialWebSocket(ctx, ws_url, std::move(socket_options)));
  auto impl = std::make_shared<Impl>(std::move(socket));
  Impl::ReadNext(impl);
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

Conn::~Conn() { Close(); }

void Conn::Close() {
  impl_->Shutdown(Errorf("%w: connection closed", ErrTargetClosed));
  impl_->socket.Abort();
}

Signal Conn::Closed() const { return impl_->closed; }

Error Conn::CloseReason() const {
  std::lock_guard lock(impl_->mu);
  return impl_->close_reason;
}

std::shared_ptr<EventStream> Conn::Subscribe(std::vector<std::string> methods, size_t capacity) {
  auto state =
      std::make_shared<EventStream::State>(std::move(methods), std::max<size_t>(capacity, 1));
  Error ended;
  {
    std::lock_guard lock(impl_->mu);
    ended = impl_->close_reason;
    if (!ended) impl_->streams.push_back(state);
  }
  if (ended) state->End(ended);
  return std::make_shared<EventStream>(state);
}

Result<std::string> Conn::Call(const Context& ctx, std::string_view method, std::string_view params,
                               std::string_view session_id) {
  auto call = std::make_shared<cdp_detail::Pending>();
  call->session_id = std::string(session_id);
  int64_t id = 0;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->close_reason) return impl_->close_reason;
    id = ++impl_->next_id;
    impl_->pending.emplace(id, call);
  }
  auto forget = [&] {
    std::lock_guard lock(impl_->mu);
    impl_->pending.erase(id);
  };
  Result<void> sent =
      impl_->socket.Send(http::Message::Text(EncodeCall(id, method, params, session_id)));
  if (!sent.ok()) {
    forget();
    return Errorf("%w: %w", ErrTargetClosed, sent.error());
  }
  WaitResult waited = WaitAny(ctx, kNoDeadline, {call->done});
  if (waited.reason != WaitReason::kSignal) {
    forget();
    return ctx.Err();
  }
  if (call->error) return call->error;
  if (call->answer.has_error) {
    std::string text = Sprintf("%s: %s (%d)", std::string(method), call->answer.error_message,
                               call->answer.error_code);
    if (!call->answer.error_data.empty()) text += ": " + call->answer.error_data;
    return Error::Wrap(text, {ErrCallFailed});
  }
  return std::move(call->answer.result);
}

namespace cdp_detail {

// The text of member `key` of `object`, or `fallback`.
std::string TextOf(const nlohmann::json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace cdp_detail

Result<std::string> Evaluate(const Context& ctx, Conn& conn, std::string_view expression,
                             std::string_view session_id) {
  using cdp_detail::TextOf;
  nlohmann::json params = {
      {"expression", std::string(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
  std::string raw = TRY(conn.Call(ctx, "Runtime.evaluate", params.dump(), session_id));
  nlohmann::json answer = nlohmann::json::parse(raw, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    return Errorf("%w: Runtime.evaluate: bad result", ErrCallFailed);
  }
  if (auto details = answer.find("exceptionDetails"); details != answer.end()) {
    std::string text = TextOf(*details, "text", "exception");
    if (auto thrown = details->find("exception");
        details->is_object() && thrown != details->end()) {
      text = TextOf(*thrown, "description", text);
    }
    return Error::Wrap(text, {ErrEvaluate});
  }
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) {
    return Errorf("%w: Runtime.evaluate: no result", ErrCallFailed);
  }
  if (auto value = result->find("value"); value != result->end()) {
    return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string unserializable = TextOf(*result, "unserializableValue", "");
  if (!unserializable.empty()) return unserializable;  // NaN, Infinity, -0, 1n
  return TextOf(*result, "type", "") == "undefined" ? std::string("undefined")
                                                    : std::string("null");
}

}  // namespace base::cdp
