// A board's JSON (and, after a NUL byte, render options' JSON) through the
// whole SVG render: whatever the input, it renders or comes back as an
// error; a broken writer invariant is a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/codec.h"
#include "vela/v2azoraduva/velasvg/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  vela::v2irizoz::Diagram board;
  if (!base::DecodeJson(input.substr(0, cut), &board).ok()) return 0;
  vela::velasvg::RenderOpts opts;
  bool with_options = cut != std::string_view::npos;
  if (with_options && !base::DecodeJson(input.substr(cut + 1), &opts).ok()) return 0;
  base::Result<std::string> svg =
      vela::velasvg::RenderContext(base::Context(), &board, with_options ? &opts : nullptr);
  (void)svg;
  return 0;
}
