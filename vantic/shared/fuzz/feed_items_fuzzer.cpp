// Reads any bytes as a stored feed and a feed function's JSON result: the
// bytes up to the first zero byte are the stored document, the rest the
// JSON. Whatever the input, reading never crashes, stays within the entry
// limit, and gives the stored document's items whenever that document alone
// reads with entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vantic/shared/feed_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t zero = text.find('\0');
  std::optional<std::string> content;
  std::string_view json;
  if (zero == std::string_view::npos) {
    content = std::string(text);
  } else {
    content = std::string(text.substr(0, zero));
    json = text.substr(zero + 1);
  }
  base::Result<std::vector<vantic::shared::FeedItem>> items =
      vantic::shared::FeedItems(content, json);
  if (items.ok() && items->size() > vantic::shared::kMaxFeedEntries) {
    std::fprintf(stderr, "more items than the limit\n");
    std::abort();
  }
  base::Result<std::vector<vantic::shared::FeedItem>> atom =
      vantic::shared::ParseAtomFeed(*content);
  if (atom.ok() && !atom->empty() && (!items.ok() || items->size() != atom->size())) {
    std::fprintf(stderr, "the stored document's entries were not taken\n");
    std::abort();
  }
  return 0;
}
