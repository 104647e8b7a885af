/*
 * Cuts JSON out of surrounding text by looking for braces and brackets, without parsing. Results
 * are views into the caller's text, which must outlive them.
 */
#include "vantic/shaper/core/extract.h"

#include <algorithm>

namespace vantic::shaper {

std::string_view TrimPrefixBeforeJson(std::string_view text) {
  size_t brace = text.find('{');
  size_t bracket = text.find('[');
  // npos is the largest size_t, so a missing character loses to one that was found.
  size_t start = std::min(brace, bracket);
  return start == std::string_view::npos ? text : text.substr(start);
}

std::string_view TrimPostfixAfterJson(std::string_view text) {
  size_t brace = text.rfind('}');
  size_t bracket = text.rfind(']');
  size_t end;
  // With max, npos would win over a real position, so a missing character is handled first.
  if (brace == std::string_view::npos) {
    end = bracket;
  } else if (bracket == std::string_view::npos) {
    end = brace;
  } else {
    end = std::max(brace, bracket);
  }
  return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

std::string_view ExtractJSON(std::string_view text) {
  return TrimPostfixAfterJson(TrimPrefixBeforeJson(text));
}

JsonSplit FirstFullJsonElement(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (depth == 0) break;
      if (--depth == 0) {
        // For {"a":{}},{ the depth runs 1, 2, 1, 0, and the rest is the final {.
        std::string_view rest = text.substr(i + 1);
        if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
        return {text.substr(0, i + 1), rest};
      }
    }
  }
  return {std::string_view(), text};
}

}  // namespace vantic::shaper
