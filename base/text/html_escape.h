#pragma once
// Text made safe for HTML (and XML) text and quoted attribute values, as
// Go's html.EscapeString writes it: & ' < > and the double quote become
// "&amp;" "&#39;" "&lt;" "&gt;" and "&#34;"; every other byte, invalid UTF-8
// included, is copied as it stands.
//
//   base::EscapeHtml("a<b & 'c'");  // "a&lt;b &amp; &#39;c&#39;"
#include <string>
#include <string_view>

namespace base {

std::string EscapeHtml(std::string_view text);
// The same, appended to `out`.
void AppendEscapedHtml(std::string& out, std::string_view text);

}  // namespace base
