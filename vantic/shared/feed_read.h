#pragma once
// Stored feeds read back into feed items: the Atom documents that
// GenerateAtomFeed writes, and the JSON arrays that a feed function returns.
//
//   base::Result<std::vector<FeedItem>> items = FeedItems(row.FeedContent, row.JsRssReturn);
//
// Atom: the root element (any name) holds the "entry" elements; of each the
// character data of "id", "title", "updated" and "description", the "href"
// of "link" and the "name" inside "author" (the first of each counts).
// Names match by their local part, so namespaced and prefixed documents read
// alike; other elements and attributes are passed over. A document type
// declaration is refused, so no entity but XML's own ever expands.
//
// JSON: an array of objects whose members fill the fields of the same name,
// letter case ignored; null reads as no items.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vantic/shared/atom.h"

namespace vantic::shared {

// Texts longer than this are refused unread.
inline constexpr size_t kMaxFeedTextBytes = 16u << 20;
// Atom elements nested deeper than this are refused.
inline constexpr int kMaxAtomDepth = 256;
// Feeds with more entries (or JSON items) than this are refused.
inline constexpr size_t kMaxFeedEntries = 10000;

base::Result<std::vector<FeedItem>> ParseAtomFeed(std::string_view xml);
base::Result<std::vector<FeedItem>> ParseFeedItems(std::string_view json);

// A stored feed's items: its Atom document when that reads with at least one
// entry, else its last JSON result (items or that result's error), else
// none.
base::Result<std::vector<FeedItem>> FeedItems(const std::optional<std::string>& content,
                                              std::string_view json);

}  // namespace vantic::shared
