#pragma once
// The HTML document around every Pagloom live page's body: language "en",
// the daisyUI theme on the html element ("data-theme-synced" once the
// engine's theme is synced), the three style sheets, the theme script and
// the page body class.
//
//   std::string html = PageShell(lg.get(), "Ulvane Gallery", lg && lg->A(), body);
#include <string>
#include <string_view>

namespace bot::pagloom {

class Pagloom;

// `absolute_sheets`: the sheets by the server's address ("deps" route),
// else root-relative. Without `lg` the theme is "coffee", unsynced. The
// body is put in as it is.
std::string PageShell(const Pagloom* lg, std::string_view title, bool absolute_sheets,
                      std::string_view body);

}  // namespace bot::pagloom
