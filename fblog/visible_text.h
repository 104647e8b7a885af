#pragma once
// Text taken from a log line, made safe to write to a terminal: a logged
// title, URL or LLM answer may hold escape sequences (a clipboard write, a
// window title, a screen clear), and a reader of the log should see them,
// not have them run.
//
//   fblog::VisibleText("\x1b]0;title\x07");  // R"(\u001b]0;title\u0007)"
//
// Every C0 control character except line feed and tab, DEL and the C1
// controls (U+0080 to U+009F) are written as JSON writes them, \u00XX with
// lower-case hex. Each byte that is not part of valid UTF-8 becomes U+FFFD,
// as the JSON decoder makes it, so no stray byte can act as a C1 control
// either. Everything else, a backslash already in the text included, stays
// as it is.
#include <string>
#include <string_view>

namespace fblog {

std::string VisibleText(std::string_view text);
// The same, appended to `out`.
void AppendVisibleText(std::string& out, std::string_view text);

}  // namespace fblog
