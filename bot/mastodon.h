#pragma once
// The two calls of the Mastodon REST API the Hushpost workflow makes: the
// home timeline and muting an account. The access token goes in the
// Authorization header only: it is in no URL, log line or error.
//
//   bot::Mastodon mastodon{.instance = "https://mastodon.social", .token = token};
//   std::string page = TRY(mastodon.HomeTimeline(ctx, 40));
//   TRY(mastodon.Mute(ctx, "109348"));
#include <chrono>
#include <string>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace bot {

inline const base::Error& ErrMastodon = base::Error::Sentinel("mastodon");

// One call may take this long before it is given up.
inline constexpr std::chrono::seconds kMastodonCallTimeout{60};

struct Mastodon {
  std::string instance;  // base URL, "https://host"; plain http only to a loopback host
  std::string token;

  // GET /api/v1/timelines/home?limit=N (1 to kMaxTimelinePosts): the reply
  // body, at most kMaxTimelineBytes.
  base::Result<std::string> HomeTimeline(const base::Context& ctx, int limit) const;
  // POST /api/v1/accounts/<id>/mute; the id must pass ValidMastodonId.
  base::Result<void> Mute(const base::Context& ctx, const std::string& account_id) const;
};

}  // namespace bot
