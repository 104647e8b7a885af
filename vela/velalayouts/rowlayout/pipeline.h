#pragma once
// The diagram pipeline without fonts, for tests, fuzzing and benchmarks:
// compile, size every text at a made-up size (10 per byte wide, the font
// size high), lay out with the row layout through the nested dispatcher and
// the default router, and export.
//
//   v2irizoz::Diagram d = TRY(rowlayout::CompileAndLayOut(ctx, text));
//   d = TRY(rowlayout::CompileAndLayOut(ctx, text, veladagrelayout::DefaultLayout));
#include <memory>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::rowlayout {

// Sizes every text of the board from the made-up measure.
base::Error SizeWithoutFonts(velagraph::Graph& g);

// The root board compiled and sized from the made-up measure; null when it
// does not compile or cannot be sized.
std::shared_ptr<velagraph::Graph> CompileSized(std::string_view text);

// The root board compiled, laid out (by `layout` where the dispatcher
// leaves the graph to the engine; the row layout unless given) and
// exported; its nested boards are left out.
base::Result<v2irizoz::Diagram> CompileAndLayOut(const base::Context& ctx, std::string_view text);
base::Result<v2irizoz::Diagram> CompileAndLayOut(const base::Context& ctx, std::string_view text,
                                                 const velalayouts::LayoutFunc& layout);

}  // namespace vela::rowlayout
