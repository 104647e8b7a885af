// Prints any bytes as a log line, with the `log` command's settings, with
// only chosen members shown and with a template showing the line's own
// members, colour on. A line either prints or is refused (invalid json, too
// long, flattening too large); the default templates never fail to render,
// and a printed block always ends with a line end. A refused line is printed
// as the fblog program passes it through. Nothing printed holds a control
// character other than line feed and tab outside the printer's own colour
// sequences.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "fblog/flatten.h"
#include "fblog/printer.h"

namespace {

// The offset of the first control character in `out` other than line feed
// and tab that is not part of an ESC "[" digits-and-";" "m" sequence (the
// only kind the templates' functions write), or npos.
size_t StrayControl(std::string_view out) {
  size_t pos = 0;
  while (pos < out.size()) {
    if (out[pos] == '\x1b') {
      size_t end = pos + 1;
      if (end >= out.size() || out[end] != '[') return pos;
      ++end;
      while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
      if (end >= out.size() || out[end] != 'm') return pos;
      pos = end + 1;
      continue;
    }
    base::DecodedRune rune = base::DecodeRune(out.substr(pos));
    if (rune.valid && ((rune.rune < 0x20 && rune.rune != '\n' && rune.rune != '\t') ||
                       (rune.rune >= 0x7f && rune.rune <= 0x9f))) {
      return pos;
    }
    pos += rune.width;
  }
  return std::string_view::npos;
}

void CheckNoStrayControl(std::string_view out) {
  size_t at = StrayControl(out);
  if (at == std::string_view::npos) return;
  std::fprintf(stderr, "a control character reached the output at byte %zu of %zu\n", at,
               out.size());
  std::abort();
}

}  // namespace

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
  static const fblog::HandlebarsTemplate members = *fblog::FblogHandlebarRegistry(
      "{{bold (fixed_size 19 .fblog_timestamp)}} {{.a}} {{.mach_ev}} {{.msg}}",
      "{{bold (color_rgb 150 150 150 (min_size 25 .key))}}: {{.value}}", fblog::Colors::kOn);
  std::string_view line(reinterpret_cast<const char*>(data), size);
  struct Run {
    const fblog::LogSettings* settings;
    const fblog::HandlebarsTemplate* tpl;
  };
  for (const Run& run : {Run{&show_all, &tpl}, Run{&chosen, &tpl}, Run{&show_all, &members}}) {
    const fblog::LogSettings* settings = run.settings;
    std::string out;
    base::Result<void> result = fblog::ProcessInputLine(*settings, line, " p ", *run.tpl, out);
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
    } else {
      fblog::PrintPlainLine(out, line);
    }
    CheckNoStrayControl(out);
  }
  return 0;
}
