#pragma once
// What the Pagloom pages and requests send, read: typed addresses, row ids
// (decimal text), the page data id of a feed index path and the theme event
// a page's script sends. Bad input gives none or an error, never a crash.
//
//   base::Result<std::string> url = bot::pagloom::GalleryBrowserUrl(" example.com/a ");
//   std::optional<int64_t> id = bot::pagloom::ParseRowId("12");
//   std::optional<std::string> theme = bot::pagloom::ParseThemeEvent(&event);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quoma {
struct DomEvent;
}  // namespace quoma

namespace bot::pagloom {

// The three messages of GalleryBrowserUrl.
inline constexpr std::string_view kUrlRequired = "URL is required";
inline constexpr std::string_view kUrlInvalid = "invalid URL";
inline constexpr std::string_view kUrlNotHttp = "only http(s) URLs are supported";

// A typed address as a URL: trimmed, "https://" put in front when it has no
// "://", parsed; an error with one of the three messages otherwise.
base::Result<std::string> GalleryBrowserUrl(std::string_view text);
// The host (with its port) of a typed address, "https://" put in front when
// it has no "://"; empty when it does not parse.
std::string TypedHost(std::string_view text);

// Row ids arrive as decimal text (a base-10 64-bit signed integer and
// nothing else); no other text is an id.
std::optional<int64_t> ParseRowId(std::string_view text);

// The path prefix of the feed index pages.
inline constexpr std::string_view kRssPagePrefix = "/rss/page/";
// The page data id segment of an index path ("/rss/page/12/x" gives "12"):
// the text before the first "/" after the prefix.
std::string IndexIdSegment(std::string_view path);

// Theme events longer than this are not read (the real one is ~20 bytes).
inline constexpr size_t kMaxThemeEventBytes = 4096;
// "dark" or "light" from a valid theme event: type exactly "theme", data a
// JSON object whose "theme" member (name matched without case) is exactly
// "dark" or "light". Anything else, an absent event included, gives none.
std::optional<std::string> ParseThemeEvent(const quoma::DomEvent* event);

}  // namespace bot::pagloom
