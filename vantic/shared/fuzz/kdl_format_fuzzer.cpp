// Reads any bytes as KDL and re-lays them out with the configuration
// formatter: what reads must format into text that reads back, and
// formatting that text again must change nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/kdl/kdl.h"
#include "vantic/shared/kdl_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!base::ParseKdl(text).ok()) return 0;
  static const vantic::shared::kdl_internal::NameMap names = {
      {"reqlimit", "ReqLimit"}, {"openai", "OpenAI"}, {"reasoning", "Reasoning"}, {"id", "ID"}};
  base::Error error;
  std::string formatted = vantic::shared::kdl_internal::FormatWithNames(text, names, &error);
  if (error) std::abort();  // it parsed a moment ago
  std::string again = vantic::shared::kdl_internal::FormatWithNames(formatted, names, &error);
  if (error) {
    std::fprintf(stderr, "formatted text does not read back: %s\n%s\n", error.Message().c_str(),
                 formatted.c_str());
    std::abort();
  }
  if (again != formatted) {
    std::fprintf(stderr, "formatting twice changed the text:\n%s\n---\n%s\n", formatted.c_str(),
                 again.c_str());
    std::abort();
  }
  return 0;
}
