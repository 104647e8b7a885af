// libFuzzer target: any text compiled, sized without fonts, laid out by the
// nested dispatcher with the row layout and the default router, and
// exported. Every input must fail with an error or give a board that the
// renderers accept; nothing may crash.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vela/lib/log/log.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalayouts/rowlayout/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // larger boards only take longer
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto board = vela::rowlayout::CompileAndLayOut(vela::log::Quiet(), text);
  if (!board.ok()) return 0;
  if (base::Error err = vela::v2irizoz::ValidateRenderTarget(&*board)) {
    std::fprintf(stderr, "exported board refused: %s\n", err.Message().c_str());
    std::abort();
  }
  return 0;
}
