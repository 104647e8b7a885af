#pragma once
// The JSON log printer: one line of JSON in, a readable block out. The main
// line (time, level, optional prefix, message) comes from the template
// "main_line"; each further member, flattened to a key and a value text,
// gets a line from "additional_value".
//
//   fblog::HandlebarsTemplate tpl = TRY(fblog::FblogHandlebarRegistry(
//       fblog::kDefaultMainLineTemplate, fblog::kDefaultAdditionalValueTemplate));
//   fblog::LogSettings settings = fblog::NewDefaultLogSettings();
//   std::string out;
//   TRY(fblog::ProcessInputLine(settings, line, "", tpl, out));
//
// Texts from the line (keys and values) show their control characters as
// escapes (visible_text.h), so a logged text cannot drive the terminal the
// block is read on; only the templates' functions write escape sequences.
//
// The printer keeps no state between lines and takes no locks; the template
// set and the settings are only read.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "fblog/config.h"
#include "fblog/handlebars.h"
#include "fblog/ordered_json.h"

namespace fblog {

// A line that does not decode as a JSON object (the decoder's own text is
// not passed on).
inline const base::Error& ErrInvalidJson = base::Error::Sentinel("invalid json");
// A template failed to render; the failure line ("??? > Failed to process
// ...") has been written to the output in place of the rest of the block.
// A program stops with kRenderFailureExitStatus after it.
inline const base::Error& ErrRenderFailed = base::Error::Sentinel("failed to render log line");
// Lines longer than kMaxLineBytes are refused before decoding.
inline const base::Error& ErrLineTooLong = base::Error::Sentinel("log line too long");

inline constexpr int kRenderFailureExitStatus = 14;
// A log line holds one event; even one carrying a whole LLM prompt stays far
// below this, and it bounds what one line can make the printer hold.
inline constexpr size_t kMaxLineBytes = 16 << 20;

// Decodes `line` and prints it into `out` (PrintLogLine). Errors:
// ErrInvalidJson, ErrLineTooLong, ErrFlatTooLarge (flatten.h), ErrRenderFailed.
base::Result<void> ProcessInputLine(const LogSettings& settings, std::string_view line,
                                    std::string_view prefix, const HandlebarsTemplate& tpl,
                                    std::string& out);

// Prints one decoded object into `out`: the main line and the additional
// lines, each ending with a line end. On ErrRenderFailed the failure line
// ends the output; on ErrFlatTooLarge nothing is written.
base::Result<void> PrintLogLine(std::string& out, std::string_view prefix, const OrderedMap& object,
                                const LogSettings& settings, const HandlebarsTemplate& tpl);

// Appends a line that is not printed as a log line (not a JSON object, or
// refused) as it is, but with its control characters shown as escapes
// (visible_text.h), as the texts of printed lines are.
void PrintPlainLine(std::string& out, std::string_view line);

// The blanks IndentMultilineValue may add to one value: a long key above a
// value of many short lines would otherwise ask for their product (a 1 MB
// key over a million line ends, a terabyte).
inline constexpr size_t kMaxIndentBytes = 64 << 20;

// A multi-line `value` inside `rendered` continues under its first
// character: every line end of `rendered` is followed by as many blanks as
// there are characters (escape sequences not counted) before the value.
// `value` is the text given to the template; the rendering shows it with
// its control characters escaped, and that is what is looked for.
// When that would add more than kMaxIndentBytes, `rendered` comes back as
// it is.
std::string IndentMultilineValue(std::string rendered, std::string_view value);

}  // namespace fblog
