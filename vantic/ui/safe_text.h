#pragma once
// Text from LLMs, users, pages and feeds, made safe for the terminal UI:
// escape sequences and control characters go, and what is left is escaped
// for the toolkit's tag language, so no message, story or action text can
// recolour the screen or drive the client's terminal.
//
//   view->SetText("[::b]You[::-]: " + vantic::ui::SafeTagText(msg.Text));
#include <string>
#include <string_view>

namespace vantic::ui {

// `text` without terminal escape sequences (ESC and C1 introduced: CSI,
// OSC, DCS, SOS, PM, APC and the two-byte escapes) and without control
// characters other than line feed and tab; a carriage return before a line
// feed goes, any other becomes a line feed. Bytes that are not UTF-8
// become U+FFFD.
std::string StripControls(std::string_view text);
// StripControls, then escaped for the tag language: the tags in it show as
// the text they are.
std::string SafeTagText(std::string_view text);

}  // namespace vantic::ui
