#pragma once
// Message markup made safe to show: what the agent writes into a chat
// message (links, emphasis, lists, line breaks) stays; active content does
// not, nor do classes (the page's own would take markup out of its bubble).
// Only an allow-list of passive elements and attributes is kept; links keep
// an http, https or mailto target only (and open in a new tab without an
// opener); the content of script-like elements goes with them; every other
// element is replaced by its children. Text and attribute values are
// written escaped.
//
//   std::string safe = vantic::web::browser::SanitizeHtml(R"(<b onclick="x()">hi</b>)");
//   // "<b>hi</b>"
#include <string>
#include <string_view>

namespace vantic::web::browser {

// Deeper nesting is flattened: its elements are dropped and only their text
// is kept, so what a message shows stays shallow. (The writer keeps its own
// stack: no nesting the tag limit lets through reaches the thread's.)
inline constexpr int kMaxSanitizeDepth = 64;
// Input with more tags than this is shown as plain text (escaped whole):
// the parser's tree, and freeing it, grow with the nesting such input can
// build, and a chat message holds far fewer.
inline constexpr size_t kMaxSanitizeTags = 10'000;

std::string SanitizeHtml(std::string_view html);

// A chat message as the agent page shows it: every line feed a "<br/>",
// then SanitizeHtml. The tag limit counts the message's own tags, and a
// message past it is shown as text with its line breaks.
std::string SanitizeMessage(std::string_view text);

// Whether `html`, parsed as a browser would, holds only what SanitizeHtml
// keeps: allowed elements and attributes and safe links. For tests and the
// fuzzer.
bool OnlyPassiveHtml(std::string_view html);

}  // namespace vantic::web::browser
