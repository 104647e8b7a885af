#pragma once
// A scripted stand-in for an LLM provider's HTTP API (OpenAI-compatible or
// Gemini alike), listening on 127.0.0.1 at a free port, for tests of the
// real clients. Each request takes the next queued reply and is recorded.
//
//   auto fake = MUST(vantic::shaper::testing::FakeProvider::Start());
//   fake->Push(FakeReply::Json(R"({"choices":[...]})"));
//   fake->Push(FakeReply::Events({R"({"choices":[...]})", "[DONE]"}));
//   ... point the client at fake->Url() ...
//   fake->Requests()[0].body;
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/http/server.h"
#include "base/signal/signal.h"

namespace vantic::shaper::testing {

struct FakeChunk {
  std::string text;                   // sent as it stands
  std::optional<base::Signal> after;  // sent only once this signal is closed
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
  base::http::Headers headers;
  std::string body;
};

class FakeProvider {
 public:
  static base::Result<std::unique_ptr<FakeProvider>> Start();

  // "http://127.0.0.1:<port>"
  std::string Url() const { return server_->Url(); }
  void Push(FakeReply reply);
  // Answers the requests that find no queued reply (for callers whose
  // requests come in no fixed order); none answers 500 as without one.
  using Responder = std::function<std::optional<FakeReply>(const RecordedRequest&)>;
  void SetResponder(Responder responder);
  std::vector<RecordedRequest> Requests() const;
  // Closed when a stream's last chunk is written (or the writing failed).
  base::Signal StreamDone() const { return stream_done_; }

 private:
  FakeProvider() = default;
  void Serve(base::http::Request& request, base::http::Responder responder);

  mutable std::mutex mu_;
  std::vector<FakeReply> replies_;         // guarded by mu_; the front is next
  std::vector<RecordedRequest> requests_;  // guarded by mu_
  Responder responder_;                    // guarded by mu_; called without it
  base::Signal stream_done_;
  std::optional<base::http::Server> server_;  // last: closed before the rest goes
};

}  // namespace vantic::shaper::testing
