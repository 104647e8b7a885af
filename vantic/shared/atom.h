#pragma once
// Atom feed documents from lists of feed items, laid out line by line
// (feed readers and stored feeds see the exact text).
//
//   std::string xml = vantic::shared::GenerateAtomFeed(items, "Prices", "https://shop.test/");
//
// Every value is escaped for XML (newlines as character references, so no
// value breaks the layout; bytes that are not UTF-8 and characters XML
// forbids become U+FFFD). An item without an id gets "urn:sha256:" and the
// SHA-256 of its title followed by its date.
#include <string>
#include <string_view>
#include <vector>

#include "base/record/record.h"

namespace vantic::shared {

struct FeedItem {
  std::string ID;
  std::string Title;
  std::string Author;
  std::string Link;
  std::string Date;  // put into the feed as given
  std::string Desc;

  LARIMO_RECORD(FeedItem, "shared.FeedItem", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(Title, R"(json:"title" jsonschema:"required")"),
                LARIMO_FIELD(Author, R"(json:"author")"),
                LARIMO_FIELD(Link, R"(json:"link" jsonschema:"required")"),
                LARIMO_FIELD(Date, R"(json:"date")"), LARIMO_FIELD(Desc, R"(json:"desc")"))
};

// Used when the feed's link is empty.
inline constexpr std::string_view kDefaultFeedLink = "https://example.com/";
// Every feed's id; callers that need their own replace this element.
inline constexpr std::string_view kFeedId = "starred-repos-feed";

std::string GenerateAtomFeed(const std::vector<FeedItem>& items, std::string_view title,
                             std::string_view link);

// XML text escaping as the feed applies it.
std::string EscapeXml(std::string_view text);

}  // namespace vantic::shared
