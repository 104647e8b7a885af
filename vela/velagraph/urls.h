#pragma once
// URL reading for links and icons: one parser (Boost.URL) for every place
// that asks whether a text is a URL and what its parts are.
//
//   auto url = velagraph::ParseURL("https://x.test/a%20b");  // raw_path "/a%20b"
//   if (velagraph::IsAbsoluteURLWithHost(label)) { ... }
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velagraph {

// A URL reference (Boost.URL's grammar); the error is the parser's. The raw
// path is kept only when the path as written differs from its decoded form.
base::Result<v2irizoz::URL> ParseURL(std::string_view text);
// An absolute URL with a host ("https://example.com/a").
bool IsAbsoluteURLWithHost(std::string_view text);

// A request target: an absolute URL, or a path that begins with "/". A "#"
// is not a fragment here: it and what follows stay in the path (or in the
// query when one came first). None when the text is neither.
std::optional<v2irizoz::URL> ParseRequestURI(std::string_view text);

}  // namespace vela::velagraph
