#pragma once
// Text as a double-quoted literal with backslash escapes, as Go's
// strconv.Quote writes it.
//
//   base::Quote("tab\there");  // "\"tab\\there\""  (that is: "tab\there")
//   base::Quote("\xff");       // "\"\\xff\""       (that is: "\xff")
//
// '"' and '\' are backslashed; \a \b \f \n \r \t \v get their short forms;
// other characters that do not print (IsPrint) become \xNN below U+0080
// (and for DEL), \uNNNN up to U+FFFF and \UNNNNNNNN above, in lower-case
// hex; each byte that is not part of valid UTF-8 becomes \xNN. Everything
// else, printable non-ASCII included, is copied as it stands.
#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Quote(std::string_view text);
// The same, appended to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// `rune` as a single-quoted literal, as Go's strconv.QuoteRune writes it:
// the escapes above, except that '\'' is backslashed and '"' is not. A value
// that is not a Unicode scalar value (see ValidRune) is quoted as U+FFFD.
//
//   base::QuoteRune(U'\'');  // "'\\''"  (that is: '\'')
std::string QuoteRune(char32_t rune);

// The text of a double-quoted literal, as Go's strconv.Unquote reads one:
// the escapes that Quote writes and the octal \NNN; none when the text is
// not exactly one such literal (a bad escape, a raw line feed or a quote
// inside, a \u or \U that names no character, a missing end quote).
//
//   base::Unquote(R"("a\x62")");  // "ab"
std::optional<std::string> Unquote(std::string_view literal);

// One word for a POSIX shell: the text as it stands when it holds only
// letters, digits and "_@%+=:,./-" (and is not empty), else in single
// quotes, each ' inside written as '\''. The shell reads it back as exactly
// `word`: no expansion, no word split, no command.
//
//   base::ShellQuote("a b;c");  // "'a b;c'"
//   base::ShellQuote("it's");   // "'it'\''s'"
std::string ShellQuote(std::string_view word);

// Whether the character prints: letters, marks, numbers, punctuation,
// symbols (Unicode general categories L, M, N, P, S) and the ASCII space.
// Other spaces, controls, format characters and unassigned code points do
// not.
bool IsPrint(char32_t rune);

}  // namespace base
