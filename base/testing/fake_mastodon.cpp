/*
 * Serves a small REST API through the responder that Start installs on a FakeServer. Each request
 * goes to Answer, which checks the token, then routes by method and path. mu_ guards the timeline
 * and the mutes, which the test and the server share.
 */
#include "base/testing/fake_mastodon.h"

namespace base {

Result<std::unique_ptr<FakeMastodon>> FakeMastodon::Start(std::string token) {
  std::unique_ptr<FakeMastodon> fake(new FakeMastodon(std::move(token)));
  fake->server_ = TRY(FakeServer::Start());
  // The object stays at this address when the unique_ptr moves to the caller.
  FakeMastodon* self = fake.get();
  fake->server_->SetResponder(
      [self](const RecordedRequest& request) { return self->Answer(request); });
  return fake;
}

void FakeMastodon::SetTimeline(std::string json) {
  std::lock_guard lock(mu_);
  timeline_ = std::move(json);
}

std::vector<std::string> FakeMastodon::Mutes() const {
  std::lock_guard lock(mu_);
  return mutes_;
}

std::optional<FakeReply> FakeMastodon::Answer(const RecordedRequest& request) {
  constexpr std::string_view kTimeline = "/api/v1/timelines/home";
  constexpr std::string_view kAccounts = "/api/v1/accounts/";
  constexpr std::string_view kMute = "/mute";
  std::optional<std::string_view> authorization = request.headers.Get("Authorization");
  // Checked before any routing, so a refused mute is not recorded.
  if (!authorization || *authorization != "Bearer " + token_) {
    return FakeReply::Json(R"({"error":"The access token is invalid"})", 401);
  }
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find('?'));
  if (request.method == "GET" && path == kTimeline) {
    std::lock_guard lock(mu_);
    return FakeReply::Json(timeline_);
  }
  // The size test demands an id: "/api/v1/accounts/mute" passes both affix tests by sharing a
  // slash, but its 21 characters do not exceed 17 + 5.
  if (request.method == "POST" && path.starts_with(kAccounts) && path.ends_with(kMute) &&
      path.size() > kAccounts.size() + kMute.size()) {
    std::string id(path.substr(kAccounts.size(), path.size() - kAccounts.size() - kMute.size()));
    {
      std::lock_guard lock(mu_);
      mutes_.push_back(id);
    }
    return FakeReply::Json(R"({"id":")" + id + R"(","muting":true})");
  }
  return FakeReply::Json(R"({"error":"Record not found"})", 404);
}

}  // namespace base
