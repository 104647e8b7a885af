// libFuzzer target: Markdown substitution never crashes, never passes its
// budget, and fails only with its own errors.
//
// Input: variables as "name\0value\0" pairs, a "\1", then the Markdown text.
// Names starting with "r" are also known to a resolver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "vela/lib/textmeasure/substitution.h"

namespace {

// Keeps each run's budget small enough to reach the limit checks often.
constexpr int64_t kFuzzLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> vars;
  size_t split = input.find('\1');
  std::string_view text = input;
  if (split != std::string_view::npos) {
    std::string_view head = input.substr(0, split);
    text = input.substr(split + 1);
    while (!head.empty()) {
      size_t name_end = head.find('\0');
      std::string_view name = head.substr(0, name_end);
      std::string_view value;
      if (name_end != std::string_view::npos) {
        head.remove_prefix(name_end + 1);
        size_t value_end = head.find('\0');
        value = head.substr(0, value_end);
        head.remove_prefix(value_end == std::string_view::npos ? head.size() : value_end + 1);
      } else {
        head = {};
      }
      vars[std::string(name)] = std::string(value);
    }
  }
  vela::textmeasure::SubstitutionResolver resolve =
      [](std::string_view name) -> std::optional<std::string> {
    if (!name.empty() && name[0] == 'r') return std::string("[") + std::string(name) + "]";
    return std::nullopt;
  };
  for (bool with_resolver : {false, true}) {
    base::Result<vela::textmeasure::SubstitutionResult> got =
        vela::textmeasure::ResolveSubstitutionsMarkdownBounded(
            base::Background(), text, vars, kFuzzLimit, with_resolver ? resolve : nullptr);
    if (got.ok()) {
      if (got->units < 0 || got->units > kFuzzLimit) std::abort();
    } else if (!base::Is(got.error(), vela::textmeasure::ErrSubstitutionLimitExceeded) &&
               !base::Is(got.error(), vela::textmeasure::ErrSubstitutionTooLarge)) {
      std::abort();
    }
  }
  return 0;
}
