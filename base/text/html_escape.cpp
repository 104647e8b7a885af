/*
 * Copies text in runs: `start` marks the first byte not yet written, and each special character
 * flushes the run before it and then its entity.
 */
#include "base/text/html_escape.h"

namespace base {

void AppendEscapedHtml(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '\'':
        replacement = "&#39;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&#34;";
        break;
      default:
        // An ordinary byte only lengthens the pending run.
        continue;
    }
    out.append(text, start, i - start);
    out.append(replacement);
    start = i + 1;
  }
  // With a special character last, `start` equals the size and this appends nothing.
  out.append(text, start);
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedHtml(out, text);
  return out;
}

}  // namespace base
