// libFuzzer target: any text through the compile entry with small budgets,
// animation and layout reuse on, laid out with Dagre. Every input
// must fail with an error or give boards (tween frames included) that the
// renderers accept; nothing may crash.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "vela/lib/log/log.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalib/compile.h"
#include "vela/velalib/resolver.h"

namespace {

vela::textmeasure::Ruler* FuzzRuler() {
  static std::unique_ptr<vela::textmeasure::Ruler> ruler = MUST(vela::textmeasure::Ruler::New());
  return ruler.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // larger documents only take longer
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vela::velalib::DiagramCompileOptions options;
  options.ruler = FuzzRuler();
  options.animate = true;
  options.reuse_layouts = true;
  options.max_variable_expansion = 10000;
  options.max_glob_expansion = 10000;
  options.max_edge_expansion = 1000;
  options.max_edge_expansion_work = 100000;
  options.layout_resolver = vela::velalib::DefaultLayoutResolver;
  vela::velasvg::RenderOpts render;
  vela::velalib::CompileOutput out =
      vela::velalib::CompileInput(vela::log::Quiet(), text, &options, &render);
  if (out.err) return 0;
  if (base::Error err = vela::v2irizoz::ValidateRenderTarget(out.diagram.get())) {
    std::fprintf(stderr, "compiled board refused: %s\n", err.Message().c_str());
    std::abort();
  }
  return 0;
}
