/*
 * Serves scripted HTTP replies to the code under test and keeps a record of what was asked. Serve
 * stores each request, then takes the oldest pushed reply, or asks the responder function when the
 * queue is empty, and answers 500 when neither yields one. The queue, the responder and the record
 * are shared between the test and the server's handler, so they are touched only under mu_.
 */
#include "vantic/shaper/testing/fake_provider.h"

namespace vantic::shaper::testing {

FakeReply FakeReply::Json(std::string body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeReply FakeReply::Events(const std::vector<std::string>& data) {
  FakeReply reply;
  reply.content_type = "text/event-stream";
  for (const std::string& item : data) reply.chunks.push_back({"data: " + item + "\n\n", {}});
  return reply;
}

base::Result<std::unique_ptr<FakeProvider>> FakeProvider::Start() {
  std::unique_ptr<FakeProvider> fake(new FakeProvider());
  // The handler keeps the object's heap address, which stays the same when the unique_ptr moves to
  // the caller; a reference to the local `fake` would dangle after the return.
  FakeProvider* self = fake.get();
  fake->server_ = TRY(base::http::Server::Start(
      [self](base::http::Request& request, base::http::Responder responder) {
        self->Serve(request, std::move(responder));
      }));
  return fake;
}

void FakeProvider::Push(FakeReply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

void FakeProvider::SetResponder(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

std::vector<RecordedRequest> FakeProvider::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeProvider::Serve(base::http::Request& request, base::http::Responder responder) {
  std::optional<FakeReply> reply;
  Responder answer;
  RecordedRequest recorded{request.method, request.target, request.headers, request.body};
  {
    // The lock ends before `answer` runs, so a responder may itself call Push or Requests without
    // deadlocking on mu_.
    std::lock_guard lock(mu_);
    requests_.push_back(recorded);
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.erase(replies_.begin());
    } else {
      answer = responder_;
    }
  }
  if (!reply && answer) reply = answer(recorded);
  if (!reply) {
    responder.Send(base::http::Response::Text(500, "no scripted reply\n"));
    return;
  }
  if (reply->stall) {
    // A stalled reply sends nothing and holds the request open until its context ends.
    request.context.Done().Wait();
    return;
  }
  if (reply->chunks.empty()) {
    base::http::Response response;
    response.status = reply->status;
    response.headers.Set("Content-Type", reply->content_type);
    response.body = std::move(reply->body);
    responder.Send(std::move(response));
    return;
  }
  base::http::Headers headers;
  headers.Set("Content-Type", reply->content_type);
  base::Result<base::http::BodyWriter> body = responder.StartStream(reply->status, headers);
  if (!body.ok()) {
    stream_done_.Close();
    return;
  }
  for (const FakeChunk& chunk : reply->chunks) {
    if (chunk.after) {
      // If the wait ends for another reason than the chunk's signal, the remaining chunks are
      // dropped, but the stream is still closed below.
      base::WaitResult waited = base::WaitAny(request.context, base::kNoDeadline, {*chunk.after});
      if (waited.reason != base::WaitReason::kSignal) break;
    }
    if (!body->Write(chunk.text).ok()) break;
  }
  if (reply->cut) {
    body->Abort();
  } else {
    (void)body->Finish();
  }
  stream_done_.Close();
}

}  // namespace vantic::shaper::testing
