// libFuzzer target: a home timeline reply as the Hushpost workflow reads it
// (the JSON decoded under its limits, each post's markup cleaned and its
// text hashed), and the input itself as a post's markup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bot/hushpost_posts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<bot::Timeline> timeline = bot::ParseTimeline(input);
  if (timeline.ok()) {
    if (timeline->posts.size() > bot::kMaxTimelinePosts) __builtin_trap();
    for (const bot::TimelinePost& post : timeline->posts) {
      if (!bot::ValidMastodonId(post.status_id) || !bot::ValidMastodonId(post.account_id)) {
        __builtin_trap();
      }
      std::string hash = bot::PostHash(bot::CleanPostText(post.html));
      if (hash.size() != bot::kPostHashHexDigits) __builtin_trap();
    }
  }
  std::string text = bot::CleanPostText(input);
  if (bot::PostHash(text).size() != bot::kPostHashHexDigits) __builtin_trap();
  return 0;
}
