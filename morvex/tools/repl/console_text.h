#pragma once
// Texts of the REPL console: its output prefixes and colours, dedenting of
// multi-line messages, the prompt, escaping of remote texts and narrowing
// of completion candidates.
//
//   std::string out = PrefixLines(kResultPrefix, Dedent("\n\t\tline 1\n\t\tline 2\n"));
//   // "\x1b[90m=>\x1b[0m line 1\n\x1b[90m=>\x1b[0m line 2\n"
#include <string>
#include <string_view>
#include <vector>

namespace base::cli {
class Command;
}  // namespace base::cli

namespace morvex::tools::repl {

inline constexpr std::string_view kColorRed = "\x1b[31m";
inline constexpr std::string_view kColorYellow = "\x1b[33m";
inline constexpr std::string_view kColorGreen = "\x1b[32m";
inline constexpr std::string_view kColorGrey = "\x1b[90m";
inline constexpr std::string_view kColorReset = "\x1b[0m";

// A grey "=>" before result lines, a red "err>" before error lines.
inline constexpr std::string_view kResultPrefix = "\x1b[90m=>\x1b[0m ";
inline constexpr std::string_view kErrorPrefix = "\x1b[31merr>\x1b[0m ";

// Newlines trimmed at both ends, then the indentation all non-blank lines
// share removed.
std::string Dedent(std::string_view text);
// Each line of `text` as `prefix`, the line and a newline.
std::string PrefixLines(std::string_view prefix, std::string_view text);
// Control characters (and DEL) as \xNN escapes: a remote machine's ids,
// state names and tags reach the terminal only this way.
std::string EscapeRemote(std::string_view text);
std::vector<std::string> EscapeRemote(const std::vector<std::string>& texts);
// The same, keeping line breaks and tabs (multi-line texts).
std::string EscapeRemoteText(std::string_view text);

// "mrpc> " in green (all connected), yellow (some) or grey (none).
std::string PromptStr(bool connected_fully, bool connected);
// The candidates whose lower case starts with the lower-cased prefix; all
// of them for an empty prefix.
std::vector<std::string> CompletionsNarrowDown(std::string_view prefix,
                                               const std::vector<std::string>& candidates);
// The longest start of the first candidate that every candidate begins
// with, compared in lower case; empty for no candidates.
std::string CompletionsCommonPrefix(const std::vector<std::string>& candidates);
// "--" and each of the command's own flag names, in name order, without
// "help" and "completion".
std::vector<std::string> ListCmdFlags(const base::cli::Command& command);

}  // namespace morvex::tools::repl
