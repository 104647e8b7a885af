#pragma once
// A parsed URL reference, as navigation takes it.
//
//   base::Result<Url> url = ParseUrl("https://example.com/a?b=1#top");
//   url->host;      // "example.com"
//   url->fragment;  // "top"
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace weft::app {

struct Url {
  std::string scheme;
  std::string host;  // with the port, if any
  std::string path;
  std::string raw_query;
  std::string fragment;
  // The reference as text, rebuilt from its parts.
  std::string String() const;
};

// Fails on control characters, bad percent escapes, a missing scheme before
// ":" and unbalanced IPv6 brackets. Input longer than kMaxUrlBytes fails too.
constexpr size_t kMaxUrlBytes = 64 * 1024;  // longer references are no navigation
base::Result<Url> ParseUrl(std::string_view text);

}  // namespace weft::app
