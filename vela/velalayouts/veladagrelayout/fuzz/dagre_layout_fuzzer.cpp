// libFuzzer target: any text compiled under small budgets, sized without
// fonts, laid out by the Dagre layout and exported. Every input must fail
// with an error or give a board that the renderers accept; nothing may
// crash.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vela/lib/log/log.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velacompiler/tests/describe_graph.h"
#include "vela/velaexporter/export.h"
#include "vela/velalayouts/rowlayout/pipeline.h"
#include "vela/velalayouts/veladagrelayout/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // larger boards only take longer
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vela::velacompiler::GraphCompileOptions options = vela::velacompiler::testing::SmallBudgets();
  options.ctx = vela::log::Quiet();
  auto out = vela::velacompiler::Compile("x.vela", text, options);
  if (out.err || out.graph == nullptr) return 0;
  vela::velagraph::Graph& g = *out.graph;
  if (vela::rowlayout::SizeWithoutFonts(g)) return 0;
  if (g.objects.empty()) return 0;
  if (vela::veladagrelayout::Layout(vela::log::Quiet(), g, nullptr)) return 0;
  auto board = vela::velaexporter::Export(vela::log::Quiet(), g, std::nullopt, std::nullopt);
  if (!board.ok()) return 0;
  if (base::Error err = vela::v2irizoz::ValidateRenderTarget(&*board)) {
    std::fprintf(stderr, "exported board refused: %s\n", err.Message().c_str());
    std::abort();
  }
  return 0;
}
