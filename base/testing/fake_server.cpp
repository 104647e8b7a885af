/*
 * Plays scripted replies to HTTP clients. Serve records each request, picks a queued reply or else
 * asks the responder, then stalls, sends a whole body or streams chunks. The test scripts and
 * inspects it from outside while requests run, so mu_ guards the queue, the record and the
 * responder.
 */
#include "base/testing/fake_server.h"

namespace base {

FakeReply FakeReply::Json(std::string body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeReply FakeReply::Events(const std::vector<std::string>& data) {
  FakeReply reply;
  reply.content_type = "text/event-stream";
  // Entry "a" becomes the chunk "data: a\n\n", with no signal to wait for. An empty list leaves no
  // chunks, so Serve sends an empty whole body.
  for (const std::string& item : data) reply.chunks.push_back({"data: " + item + "\n\n", {}});
  return reply;
}

Result<std::unique_ptr<FakeServer>> FakeServer::Start() {
  std::unique_ptr<FakeServer> fake(new FakeServer());
  FakeServer* self = fake.get();
  fake->server_ =
      TRY(http::Server::Start([self](http::Request& request, http::Responder responder) {
        self->Serve(request, std::move(responder));
      }));
  return fake;
}

void FakeServer::Push(FakeReply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

void FakeServer::SetResponder(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeServer::WaitForRequests(size_t count, std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts every request since the start, not just those after this call.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeServer::Serve(http::Request& request, http::Responder responder) {
  std::optional<FakeReply> reply;
  Responder answer;
  RecordedRequest recorded{request.method, request.target, request.headers, request.body};
  {
    std::lock_guard lock(mu_);
    // Recorded before any answer goes out, so a client that has its reply finds its request in
    // Requests().
    requests_.push_back(recorded);
    arrived_.notify_all();
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.erase(replies_.begin());
    } else {
      // Copied to be called after the lock is released; a responder may then call Push or Requests
      // without deadlock.
      answer = responder_;
    }
  }
  if (!reply && answer) reply = answer(recorded);
  if (!reply) {
    responder.Send(http::Response::Text(500, "no scripted reply\n"));
    return;
  }
  if (reply->stall) {
    request.context.Done().Wait();
    return;
  }
  if (reply->chunks.empty()) {
    http::Response response;
    response.status = reply->status;
    response.headers.Set("Content-Type", reply->content_type);
    response.body = std::move(reply->body);
    responder.Send(std::move(response));
    return;
  }
  http::Headers headers;
  headers.Set("Content-Type", reply->content_type);
  Result<http::BodyWriter> body = responder.StartStream(reply->status, headers);
  if (!body.ok()) {
    stream_done_.Close();
    return;
  }
  for (const FakeChunk& chunk : reply->chunks) {
    if (chunk.after) {
      // The wait also ends with the request's context, so a departed client does not hold the
      // handler on a signal that never closes.
      WaitResult waited = WaitAny(request.context, kNoDeadline, {*chunk.after});
      if (waited.reason != WaitReason::kSignal) break;
    }
    if (!body->Write(chunk.text).ok()) break;
  }
  if (reply->cut) {
    body->Abort();
  } else {
    (void)body->Finish();
  }
  // Only streamed replies get here; whole bodies, stalls and the 500 leave the signal as it was.
  stream_done_.Close();
}

}  // namespace base
