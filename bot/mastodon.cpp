#include "bot/mastodon.h"

#include <string_view>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/outbound.h"
#include "bot/hushpost_posts.h"

namespace bot {
namespace mastodon_detail {

// The instance without a trailing slash; an error unless it is https, or
// plain http to this machine's loopback interface (a local relay or test
// server): every call carries the access token, which must not cross a
// network unencrypted. The loopback host must stand alone, made of name
// and address characters only, so no reading of the address can find
// another host in it.
base::Result<std::string> BaseUrl(std::string instance) {
  while (!instance.empty() && instance.back() == '/') instance.pop_back();
  if (instance.starts_with("https://")) return instance;
  if (!instance.starts_with("http://")) {
    return base::Errorf("%w: instance %q is not an http(s) address", ErrMastodon, instance);
  }
  if (!base::http::SecretMayTravelTo(instance)) {
    return base::Errorf(
        "%w: instance %q is plain http, which would send the access token "
        "unencrypted; use https",
        ErrMastodon, instance);
  }
  return instance;
}

base::http::OutboundOptions Options(size_t max_reply_bytes) {
  base::http::OutboundOptions options;
  options.total_timeout = kMastodonCallTimeout;
  options.max_reply_bytes = max_reply_bytes;
  return options;
}

}  // namespace mastodon_detail

base::Result<std::string> Mastodon::HomeTimeline(const base::Context& ctx, int limit) const {
  std::string base_url = TRY(mastodon_detail::BaseUrl(instance));
  limit = std::clamp(limit, 1, static_cast<int>(kMaxTimelinePosts));
  base::Result<std::string> page = base::http::Fetch(
      ctx,
      {.method = "GET",
       .url = base::Sprintf("%s/api/v1/timelines/home?limit=%d", base_url, limit),
       .headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}}},
      mastodon_detail::Options(kMaxTimelineBytes));
  if (!page.ok()) return base::Errorf("%w: home timeline: %w", ErrMastodon, page.error());
  return page;
}

base::Result<void> Mastodon::Mute(const base::Context& ctx, const std::string& account_id) const {
  if (!ValidMastodonId(account_id)) {
    return base::Errorf("%w: account id %q refused", ErrMastodon, account_id);
  }
  std::string base_url = TRY(mastodon_detail::BaseUrl(instance));
  base::Result<std::string> done =
      base::http::Fetch(ctx,
                        {.method = "POST",
                         .url = base::Sprintf("%s/api/v1/accounts/%s/mute", base_url, account_id),
                         .headers = {{"Authorization", "Bearer " + token}},
                         .body = "{}"},
                        mastodon_detail::Options(base::http::kMaxErrorBodyBytes));
  if (!done.ok()) return base::Errorf("%w: mute %s: %w", ErrMastodon, account_id, done.error());
  return base::Ok();
}

}  // namespace bot
