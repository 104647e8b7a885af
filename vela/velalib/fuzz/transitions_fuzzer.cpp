// libFuzzer target: two boards compiled from the input's two texts (split
// at the first NUL byte, or at the line break nearest the middle), the
// second made a step of the first, then every transition planner between
// them: grid motion, and with the Ostrel flag and layout continuity the
// structural ones. Every frame must be a board the renderers accept.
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
#include "vela/velalib/transitions.h"

namespace {

vela::textmeasure::Ruler* FuzzRuler() {
  static std::unique_ptr<vela::textmeasure::Ruler> ruler = MUST(vela::textmeasure::Ruler::New());
  return ruler.get();
}

vela::velalib::CompileOutput Compile(std::string_view text) {
  vela::velalib::DiagramCompileOptions options;
  options.ruler = FuzzRuler();
  options.animate = false;
  options.max_variable_expansion = 10000;
  options.max_glob_expansion = 10000;
  options.max_edge_expansion = 1000;
  options.max_edge_expansion_work = 100000;
  options.layout_resolver = [](std::string_view) {
    return vela::velalib::DefaultLayoutResolver("dagre");
  };
  vela::velasvg::RenderOpts render;
  return vela::velalib::CompileInput(vela::log::Quiet(), text, &options, &render);
}

void Validate(const vela::v2irizoz::Diagram& board) {
  for (const vela::v2irizoz::DiagramRef& frame : board.tween_frames) {
    if (base::Error err = vela::v2irizoz::ValidateRenderTarget(frame.get())) {
      std::fprintf(stderr, "sampled frame refused: %s\n", err.Message().c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // larger documents only take longer
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  size_t skip = 1;
  if (cut == std::string_view::npos) {
    cut = input.rfind('\n', input.size() / 2);
    if (cut == std::string_view::npos) cut = input.size();
    skip = cut < input.size() ? 1 : 0;
  }
  std::string_view first = input.substr(0, cut);
  std::string_view second = input.substr(std::min(input.size(), cut + skip));
  for (bool ostrel : {false, true}) {
    vela::velalib::CompileOutput a = Compile(first);
    vela::velalib::CompileOutput b = Compile(second);
    if (a.err || b.err || a.graph == nullptr || b.graph == nullptr) return 0;
    a.diagram->steps = {b.diagram};
    a.graph->steps = {b.graph.get()};
    b.diagram->layout_continuity = ostrel;
    base::Error err = vela::velalib::SampleBoardTransitions(
        vela::log::Quiet(), *a.diagram, *a.graph, 1000, vela::velalib::kMaxBoards, false, ostrel);
    a.graph->steps.clear();
    if (err) continue;
    Validate(*b.diagram);
    if (base::Error whole = vela::v2irizoz::ValidateRenderTarget(a.diagram.get())) {
      std::fprintf(stderr, "sampled board refused: %s\n", whole.Message().c_str());
      std::abort();
    }
  }
  return 0;
}
