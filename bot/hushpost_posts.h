#pragma once
// What the Hushpost workflow reads of a Mastodon home timeline: its posts
// (decoded under limits, a boost taken as the post it boosts), a post's
// text as the language check gets it (line breaks kept, markup dropped), and
// the short hash that remembers a checked text.
//
//   bot::Timeline timeline = TRY(bot::ParseTimeline(reply));
//   for (const bot::TimelinePost& post : timeline.posts) {
//     std::string text = bot::CleanPostText(post.html);
//     std::string hash = bot::PostHash(text);  // 20 hex digits of its MD5
//   }
//
// Everything here is input from a remote server: sizes are bounded by the
// named limits and ids are checked before they reach a request's path.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace bot {

// A home timeline page of 40 statuses is far below this.
inline constexpr size_t kMaxTimelineBytes = 4 << 20;
// Mastodon answers at most 40 statuses per page; more are left out.
inline constexpr size_t kMaxTimelinePosts = 40;
// A post's markup beyond this is not checked (Mastodon's own limit on a
// post's text is a few thousand characters).
inline constexpr size_t kMaxPostHtmlBytes = 64 << 10;
// Status and account ids are short; a longer one is refused.
inline constexpr size_t kMaxMastodonIdBytes = 64;
// The hex digits of a post's MD5 that the store keeps.
inline constexpr size_t kPostHashHexDigits = 20;

inline const base::Error& ErrTimeline = base::Error::Sentinel("mastodon timeline");

struct TimelinePost {
  std::string status_id;
  std::string account_id;  // the author's
  std::string url;
  std::string html;  // the post's content markup
};

struct Timeline {
  std::vector<TimelinePost> posts;
  // Statuses left out: without a usable id or author, or with markup over
  // kMaxPostHtmlBytes, or beyond kMaxTimelinePosts.
  int skipped = 0;
};

// Decodes a home timeline reply (a JSON array of statuses). A boost stands
// for the post it boosts: its author is the one muted. Fails with
// ErrTimeline for a reply that is no such array or over kMaxTimelineBytes.
base::Result<Timeline> ParseTimeline(std::string_view json);

// Whether an id may go into a request path: 1 to kMaxMastodonIdBytes
// letters, digits, "_" or "-".
bool ValidMastodonId(std::string_view id);

// The post's text: each line break element a line feed, every other tag
// dropped, character references decoded.
std::string CleanPostText(std::string_view html);

// The first kPostHashHexDigits lower-case hex digits of the text's MD5.
std::string PostHash(std::string_view text);

}  // namespace bot
