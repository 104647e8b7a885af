/*
 * Builds an Atom document as plain text from a list of feed items. GenerateAtomFeed fills a head
 * template, then one entry template per item in list order, and shifts each entry right by four
 * spaces before appending it. Nesting is therefore a matter of text layout, and values must pass
 * through EscapeXml before they reach a template.
 */
#include "vantic/shared/atom.h"

#include <openssl/sha.h>

#include <chrono>

#include "base/format/format.h"
#include "base/text/utf8.h"
#include "base/timex/rfc3339.h"
#include "vantic/shared/services.h"

namespace vantic::shared {

namespace {

// The characters XML 1.0 allows: of the control characters below 0x20 only tab, line feed and
// carriage return, and neither surrogates nor U+FFFE and U+FFFF.
bool InXmlRange(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The hash depends only on title and date, so an item keeps its id from one feed to the next,
// while a change to either gives it a new one. Two items equal in both share an id.
std::string ItemId(const FeedItem& item) {
  if (!item.ID.empty()) return item.ID;
  std::string bytes = item.Title + item.Date;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string id = "urn:sha256:";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char byte : digest) {
    // High half first: the byte 0x3f becomes "3f".
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

// Every non-empty line indented by `indent` spaces.
std::string Indent(std::string_view text, size_t indent) {
  std::string out;
  size_t start = 0;
  // Empty lines get no padding and line ends are kept: "a\n\nb" with indent 2 becomes "  a\n\n
  // b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty()) out.append(indent, ' ');
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string EscapeXml(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    base::DecodedRune r = base::DecodeRune(text.substr(at));
    // Advancing before the checks lets the `continue` below move on too.
    at += r.width;
    if (!r.valid || !InXmlRange(r.rune)) {
      base::AppendRune(out, base::kRuneError);
      continue;
    }
    switch (r.rune) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        base::AppendRune(out, r.rune);
    }
  }
  return out;
}

std::string GenerateAtomFeed(const std::vector<FeedItem>& items, std::string_view title,
                             std::string_view link) {
  if (link.empty()) link = kDefaultFeedLink;
  // The feed's time is that of generation, not of the newest item, so the same items give a
  // different text later.
  auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string updated = base::FormatRfc3339(now, base::LocalUtcOffset(now));
  // The templates below are constants; only escaped values are put in.
  std::string out = Sp(R"(
      <?xml version="1.0" encoding="utf-8"?>
      <feed xmlns="http://www.w3.org/2005/Atom">
          <title>%s</title>
          <link href="%s"/>
          <updated>%s</updated>
          <id>%s</id>
  )",
                       EscapeXml(title), EscapeXml(link), updated, kFeedId);
  for (const FeedItem& item : items) {
    std::string entry = Sp(R"(
        <entry>
            <id>%s</id>
            <title>%s</title>
            <link href="%s"/>
            <updated>%s</updated>
            <author><name>%s</name></author>
            <description>%s</description>
        </entry>
    )",
                           EscapeXml(ItemId(item)), EscapeXml(item.Title), EscapeXml(item.Link),
                           EscapeXml(item.Date), EscapeXml(item.Author), EscapeXml(item.Desc));
    // One line end is taken off here because one is added after indenting; otherwise a blank line
    // would follow the entry.
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    out += Indent(entry, 4);
    out += '\n';
  }
  out += "</feed>\n";
  return out;
}

}  // namespace vantic::shared
