#pragma once
// Finding JSON in a model's reply text.
//
//   vantic::shaper::ExtractJSON("Here it is:\n```json\n{\"a\":1}\n```\nDone.");  // {"a":1}
//   auto [element, rest] = vantic::shaper::FirstFullJsonElement(R"({"a":1},{"a":2)");
//   // element {"a":1}, rest {"a":2
#include <string_view>
#include <utility>

namespace vantic::shaper {

// Drops what comes before the first '{' or '[' (whichever is earlier); the
// text unchanged when it has neither.
std::string_view TrimPrefixBeforeJson(std::string_view text);
// Drops what comes after the last '}' or ']' (whichever is later); the text
// unchanged when it has neither.
std::string_view TrimPostfixAfterJson(std::string_view text);
// Both: prose and code fences around one JSON value fall away. Braces in the
// prose are not told apart from the JSON's.
std::string_view ExtractJSON(std::string_view text);

struct JsonSplit {
  std::string_view element;  // "" when no object is complete yet
  std::string_view rest;
};
// Splits off the text up to the '}' that closes the first top-level '{',
// counting braces only (quotes and brackets are not looked at), and drops
// one ',' right after it from the rest. A '}' at depth 0 or text that runs
// out gives no element and the whole text as the rest.
JsonSplit FirstFullJsonElement(std::string_view text);

}  // namespace vantic::shaper
