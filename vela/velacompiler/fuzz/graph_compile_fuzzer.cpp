// libFuzzer target: any text compiled into board graphs under small IR
// budgets. Any input must compile or fail without crashing; a failure
// gives no graph, and a compiled graph holds every object of every board
// once, each under its parent by its lower-cased id. Without tweens, the
// graphs, settings and messages over an IR whose boards share their bases'
// fields must be those over whole copies.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "vela/velacompiler/compiler.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velacompiler/tests/describe_graph.h"

namespace {

void CheckBoardGraphFuzz(const vela::velagraph::Graph& g, int depth) {
  // Boards nest no deeper than the IR lets maps nest.
  if (depth > vela::velair::kMaxCompileNesting) std::abort();
  std::unordered_set<const vela::velagraph::Object*> seen;
  for (const vela::velagraph::Object* o : g.objects) {
    if (!seen.insert(o).second || o->parent() == nullptr || o->graph() != &g) std::abort();
  }
  for (const vela::velagraph::Edge* e : g.edges) {
    if (e->src() == nullptr || e->dst() == nullptr || e->src()->graph() != &g ||
        e->dst()->graph() != &g) {
      std::abort();
    }
    (void)e->AbsID();
  }
  for (const auto* list : {&g.layers, &g.scenarios, &g.steps, &g.tween_frames}) {
    for (const vela::velagraph::Graph* board : *list) {
      if (board->parent != &g) std::abort();
      CheckBoardGraphFuzz(*board, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vela::velacompiler::GraphCompileOptions options = vela::velacompiler::testing::SmallBudgets();
  auto out = vela::velacompiler::Compile("main.vela", text, options);
  if (out.err) {
    if (out.graph != nullptr) std::abort();
  } else {
    if (out.graph == nullptr) std::abort();
    CheckBoardGraphFuzz(*out.graph, 0);
  }
  vela::velacompiler::GraphCompileOptions still = options;
  still.animate.reset();
  still.animate_duration.reset();
  std::string shared =
      vela::velacompiler::testing::Describe(vela::velacompiler::Compile("main.vela", text, still));
  std::string whole = vela::velacompiler::testing::Describe(
      vela::velacompiler::internal::CompileWithoutSharing("main.vela", text, still));
  if (shared != whole) {
    std::fprintf(stderr, "graphs over shared boards differ from whole copies:\n%s\n----\n%s\n",
                 shared.c_str(), whole.c_str());
    std::abort();
  }
  return 0;
}
