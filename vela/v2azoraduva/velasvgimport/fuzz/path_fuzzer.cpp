// Parses fuzzed path data: every input either fails or gives at most the
// charged count of commands, each with finite coordinates.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/context/context.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed =
      vela::velasvgimport::ParsePathWithCount(base::Background(), "fuzz", text, 1 << 16, 1000);
  if (!parsed.ok()) return 0;
  if (parsed->count > 1000 || static_cast<int64_t>(parsed->commands.size()) > parsed->count) {
    std::abort();
  }
  for (const auto& c : parsed->commands) {
    if (!std::isfinite(c.p1.x) || !std::isfinite(c.p1.y) || !std::isfinite(c.p2.x) ||
        !std::isfinite(c.p2.y) || !std::isfinite(c.p3.x) || !std::isfinite(c.p3.y)) {
      std::abort();
    }
  }
  return 0;
}
