#pragma once
// A scripted HTTP server for tests of real clients (LLM providers of every
// kind, Grafana, Loki, a metrics gateway), listening on 127.0.0.1 at a free
// port. Each request takes the next queued reply, or the responder's answer,
// and is recorded.
//
//   auto fake = MUST(base::FakeServer::Start());
//   fake->Push(FakeReply::Json(R"({"choices":[...]})"));
//   fake->Push(FakeReply::Events({R"({"choices":[...]})", "[DONE]"}));
//   ... point the client at fake->Url() ...
//   fake->Requests()[0].body;
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/http/server.h"
#include "base/signal/signal.h"

namespace base {

struct FakeChunk {
  std::string text;             // sent as it stands
  std::optional<Signal> after;  // sent only once this signal is closed
};

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;               // the whole body, when there are no chunks
  std::vector<FakeChunk> chunks;  // a streamed (chunked) body instead
  bool stall = false;             // answer nothing until the client goes away
  bool cut = false;               // after the chunks, drop the connection unfinished

  static FakeReply Json(std::string body, int status = 200);
  // A text/event-stream body with one "data:" event per entry.
  static FakeReply Events(const std::vector<std::string>& data);
};

struct RecordedRequest {
  std::string method;
  std::string target;
  http::Headers headers;
  std::string body;
};

class FakeServer {
 public:
  static Result<std::unique_ptr<FakeServer>> Start();

  // "http://127.0.0.1:<port>"
  std::string Url() const { return server_->Url(); }
  void Push(FakeReply reply);
  // Answers the requests that find no queued reply (for callers whose
  // requests come in no fixed order); none answers 500 as without one.
  using Responder = std::function<std::optional<FakeReply>(const RecordedRequest&)>;
  void SetResponder(Responder responder);
  std::vector<RecordedRequest> Requests() const;
  // Waits until `count` requests have come, or `timeout` passed: whether
  // they came.
  bool WaitForRequests(size_t count, std::chrono::nanoseconds timeout) const;
  // Closed when a stream's last chunk is written (or the writing failed).
  Signal StreamDone() const { return stream_done_; }

 private:
  FakeServer() = default;
  void Serve(http::Request& request, http::Responder responder);

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;  // notified under mu_ for each request
  std::vector<FakeReply> replies_;           // guarded by mu_; the front is next
  std::vector<RecordedRequest> requests_;    // guarded by mu_
  Responder responder_;                      // guarded by mu_; called without it
  Signal stream_done_;
  std::optional<http::Server> server_;  // last: closed before the rest goes
};

}  // namespace base
