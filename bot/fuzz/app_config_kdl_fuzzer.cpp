// Reads any bytes as the application's configuration file over the
// defaults. Whatever the input, reading never crashes, and a document that
// reads can only replace defaults with non-zero values: the settings that
// have non-zero defaults keep a non-zero value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bot/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bot::Config defaults = bot::ConfigDefault();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<bot::Config> parsed = bot::ParseConfig(text, defaults);
  if (!parsed.ok()) return 0;
  const bot::Config& cfg = *parsed;
  if (cfg.Larimo.OrientingMoveThreshold == 0 || cfg.Larimo.MinPromptLen == 0 ||
      cfg.Agent.ID.empty() || cfg.Pagloom.Identifying.MaxTries == 0 ||
      cfg.Hushpost.Frequency.count() == 0 || cfg.Web.Addr.empty()) {
    std::fprintf(stderr, "a default was replaced by a zero value\n");
    std::abort();
  }
  if (cfg.Web.Root != &cfg || cfg.TUI.Root != &cfg || cfg.Debug.Root != &cfg) {
    std::fprintf(stderr, "a Root link does not point at its configuration\n");
    std::abort();
  }
  return 0;
}
