// libFuzzer target: a board as JSON, built into a scene under small budgets.
// Every outcome is fine except a crash; sanitizers catch the rest.
#include <cstdint>
#include <string_view>

#include "base/context/context.h"
#include "base/json/codec.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"

// Boards larger than this are not worth a build here.
constexpr size_t kMaxInputBytes = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  std::string_view json(reinterpret_cast<const char*>(data), size);
  vela::v2irizoz::Diagram board;
  if (!base::DecodeJson(json, &board).ok()) return 0;
  vela::velaodarabuild::Options options;
  options.max_nodes = 2000;
  options.max_path_commands = 20000;
  options.font_fallback =
      vela::velaodarabuild::FontFallbackOptions{.max_retained_fonts = 8,
                                                .max_retained_font_bytes = 8 << 20,
                                                .max_text_runes_per_run = 4096,
                                                .max_text_runes = 65536,
                                                .max_text_coverage_checks = 200000,
                                                .max_text_shaping_runs = 4096,
                                                .max_shaped_glyphs = 65536};
  base::Context ctx = base::Background();
  (void)vela::velaodarabuild::Build(&ctx, &board, options);
  return 0;
}
