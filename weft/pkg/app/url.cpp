/*
 * Splits a URL reference into scheme, host, path, query and fragment, and joins the parts back
 * into text. ParseUrl cuts pieces off one shrinking view in a fixed order, fragment first and path
 * last, so each delimiter is searched for only in what remains. Parts stay percent-encoded:
 * escapes are checked in the fragment, host and path but not decoded.
 */
#include "weft/pkg/app/url.h"

#include <cctype>

namespace weft::app {

namespace {

// The cast matters because isxdigit is undefined for negative char values.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

base::Result<void> CheckEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text, so "a%2" fails and the error quotes "%2".
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      std::string bad(text.substr(i, 3));
      return base::Error::New("invalid URL escape \"" + bad + "\"");
    }
  }
  return base::Ok();
}

}  // namespace

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // http and https keep the slashes even when the host is empty.
  if (!host.empty() || scheme == "http" || scheme == "https") out += "//" + host;
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

base::Result<Url> ParseUrl(std::string_view text) {
  if (text.size() > kMaxUrlBytes) return base::Error::New("URL is too long");
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return base::Error::New("invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  // The fragment goes first because it may itself contain "?", ":" or "/", which would mislead the
  // later searches.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    TRY(CheckEscapes(url.fragment));
    rest = rest.substr(0, hash);
  }
  // A scheme is letters first, then letters, digits, "+", "-" or ".".
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  // A colon after the first slash belongs to the path, so "/a:b" has no scheme.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty()) return base::Error::New("missing protocol scheme");
    bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme) {
      valid = valid &&
              (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
    }
    if (!valid) return base::Error::New("first path segment in URL cannot contain colon");
    // Lowercased so that the comparisons in String also match input such as "HTTP:".
    for (char c : scheme)
      url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = rest.substr(colon + 1);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    bool open = authority.find('[') != std::string_view::npos;
    bool close = authority.find(']') != std::string_view::npos;
    if (open != close) return base::Error::New("missing ']' in host");
    TRY(CheckEscapes(authority));
    url.host = std::string(authority);
  }
  TRY(CheckEscapes(rest));
  url.path = std::string(rest);
  return url;
}

}  // namespace weft::app
