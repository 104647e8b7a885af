// Prints any bytes as a log line, with the `log` command's settings and with
// only chosen members shown, colour on. A line either prints or is refused
// (invalid json, too long, flattening too large); the default templates never fail to render, and a
// printed block always ends with a line end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fblog/flatten.h"
#include "fblog/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fblog::HandlebarsTemplate tpl = *fblog::FblogHandlebarRegistry(
      fblog::kDefaultMainLineTemplate, fblog::kDefaultAdditionalValueTemplate, fblog::Colors::kOn);
  static const fblog::LogSettings show_all = [] {
    fblog::LogSettings settings = fblog::NewDefaultLogSettings();
    settings.ShowAll = true;
    settings.ExcludedKeys = {"msg", "time", "level"};
    return settings;
  }();
  static const fblog::LogSettings chosen = [] {
    fblog::LogSettings settings = fblog::NewDefaultLogSettings();
    settings.AdditionalValues = {"a", "mach_ev", ""};
    settings.LevelNames = {{"INFO", "note"}};
    return settings;
  }();
  std::string_view line(reinterpret_cast<const char*>(data), size);
  for (const fblog::LogSettings* settings : {&show_all, &chosen}) {
    std::string out;
    base::Result<void> result = fblog::ProcessInputLine(*settings, line, " p ", tpl, out);
    if (result.ok()) {
      if (out.empty() || out.back() != '\n') {
        std::fprintf(stderr, "printed block does not end with a line end\n");
        std::abort();
      }
    } else if (!base::Is(result.error(), fblog::ErrInvalidJson) &&
               !base::Is(result.error(), fblog::ErrLineTooLong) &&
               !base::Is(result.error(), fblog::ErrFlatTooLarge)) {
      std::fprintf(stderr, "unexpected error: %s\n", result.error().Message().c_str());
      std::abort();
    } else if (!out.empty()) {
      std::fprintf(stderr, "an invalid line wrote output\n");
      std::abort();
    }
  }
  return 0;
}
