/*
 * Turns text into what the REPL console prints and offers on Tab, working from the arguments alone
 * and keeping no state between calls. Both completion helpers compare copies lower-cased by Lower
 * but return the candidates' own spelling. The remote-text functions share one Escape loop and
 * differ only in whether newline and tab survive. Dedent belongs before PrefixLines, because a
 * prefix in front of the indentation would leave it nothing to strip.
 */
#include "morvex/tools/repl/console_text.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/cli/cli.h"
#include "base/text/split.h"

namespace morvex::tools::repl {
namespace console_text_detail {

// Maps case one code point at a time, so the result can differ from the input in byte length;
// offsets into one don't carry over to the other.
std::string Lower(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0;
  auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (at < size) {
    utf8proc_int32_t rune = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes + at, size - at, &rune);
    if (used <= 0) {  // an invalid byte stays as it is
      // Stepping a single byte also guarantees progress, so malformed input can't stall the loop.
      out.push_back(text[static_cast<size_t>(at)]);
      ++at;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(rune), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
    at += used;
  }
  return out;
}

}  // namespace console_text_detail

std::string Dedent(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::string_view> lines = base::Split(text, '\n');
  std::string_view margin;
  bool first = true;
  for (std::string_view line : lines) {
    size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string_view::npos) continue;  // blank lines set no margin
    std::string_view lead = line.substr(0, indent);
    if (first) {
      margin = lead;
      first = false;
      continue;
    }
    // Tabs and spaces are compared as bytes, not widths: leads of "\t\t" and "\t " share only
    // "\t", so one tab is removed from each line.
    size_t common = 0;
    while (common < margin.size() && common < lead.size() && margin[common] == lead[common]) {
      ++common;
    }
    margin = margin.substr(0, common);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Every non-blank line starts with the margin by now, so only a whitespace line can fail this
    // test; it is emptied but keeps its place.
    if (line.starts_with(margin)) {
      line.remove_prefix(margin.size());
    } else if (line.find_first_not_of(" \t") == std::string_view::npos) {
      line = {};
    }
    if (i > 0) out += '\n';
    out += line;
  }
  return out;
}

std::string PrefixLines(std::string_view prefix, std::string_view text) {
  std::string out;
  for (std::string_view line : base::Split(text, '\n')) {
    out += prefix;
    out += line;
    out += '\n';
  }
  return out;
}

namespace console_text_detail {

std::string Escape(std::string_view text, bool keep_lines) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped where
    // char is signed.
    auto byte = static_cast<unsigned char>(c);
    bool keep = keep_lines && (c == '\n' || c == '\t');
    if (!keep && (byte < 0x20 || byte == 0x7f)) {
      out += "\\x";
      // High nibble first: byte 0x1b comes out as the four characters \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace console_text_detail

std::string EscapeRemote(std::string_view text) { return console_text_detail::Escape(text, false); }

std::string EscapeRemoteText(std::string_view text) {
  return console_text_detail::Escape(text, true);
}

std::vector<std::string> EscapeRemote(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(EscapeRemote(text));
  return out;
}

std::string PromptStr(bool connected_fully, bool connected) {
  std::string_view color = connected_fully ? kColorGreen : connected ? kColorYellow : kColorGrey;
  return std::string(color) + "mrpc>" + std::string(kColorReset) + " ";
}

std::vector<std::string> CompletionsNarrowDown(std::string_view prefix,
                                               const std::vector<std::string>& candidates) {
  if (prefix.empty()) return candidates;
  std::string lower = console_text_detail::Lower(prefix);
  std::vector<std::string> out;
  for (const std::string& candidate : candidates) {
    if (console_text_detail::Lower(candidate).starts_with(lower)) out.push_back(candidate);
  }
  return out;
}

// Example: "Connect" and "cONfig" share "con", then differ at "conn" against "conf", so the result
// is "Con", in the first candidate's case.
std::string CompletionsCommonPrefix(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return {};
  const std::string& first = candidates[0];
  std::vector<std::string> lowered;
  lowered.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    lowered.push_back(console_text_detail::Lower(candidate));
  }
  // Grow the start one code point at a time while every candidate has it.
  size_t best = 0;
  for (size_t end = 1; end <= first.size(); ++end) {
    // A continuation byte at end means the cut would split a character, so the start grows past
    // it.
    if (end < first.size() && (static_cast<unsigned char>(first[end]) & 0xc0) == 0x80) continue;
    std::string start = console_text_detail::Lower(std::string_view(first).substr(0, end));
    bool shared = std::all_of(lowered.begin(), lowered.end(),
                              [&](const std::string& other) { return other.starts_with(start); });
    // A longer start only extends the lowered text, so once one fails no later one can match.
    if (!shared) break;
    best = end;
  }
  return first.substr(0, best);
}

std::vector<std::string> ListCmdFlags(const base::cli::Command& command) {
  std::vector<std::string> out;
  for (const std::string& name : command.FlagNames()) {
    if (name == "help" || name == "completion") continue;
    out.push_back("--" + name);
  }
  return out;
}

}  // namespace morvex::tools::repl
