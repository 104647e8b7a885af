#pragma once
// A stand-in for a Mastodon instance's REST API on the scripted HTTP server
// (fake_server.h): the home timeline answers the statuses the test sets,
// every mute is recorded, and a request without the expected bearer token
// gets 401.
//
//   auto mastodon = MUST(base::FakeMastodon::Start("secret"));
//   mastodon->SetTimeline(R"([{"id":"1","content":"<p>hi</p>","account":{"id":"7"}}])");
//   ... point the client at mastodon->Url() ...
//   mastodon->Mutes();  // {"7"}
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/testing/fake_server.h"

namespace base {

class FakeMastodon {
 public:
  static Result<std::unique_ptr<FakeMastodon>> Start(std::string token);

  // "http://127.0.0.1:<port>"
  std::string Url() const { return server_->Url(); }
  // The body GET /api/v1/timelines/home answers (a JSON array).
  void SetTimeline(std::string json);
  // The account ids of POST /api/v1/accounts/<id>/mute, in order.
  std::vector<std::string> Mutes() const;
  std::vector<RecordedRequest> Requests() const { return server_->Requests(); }

 private:
  explicit FakeMastodon(std::string token) : token_(std::move(token)) {}
  std::optional<FakeReply> Answer(const RecordedRequest& request);

  const std::string token_;
  mutable std::mutex mu_;
  std::string timeline_ = "[]";         // guarded by mu_
  std::vector<std::string> mutes_;      // guarded by mu_
  std::unique_ptr<FakeServer> server_;  // last: closed before the rest goes
};

}  // namespace base
