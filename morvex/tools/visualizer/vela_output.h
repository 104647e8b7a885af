#pragma once
// Compiling a machine diagram's Vela text and turning it into SVG and PNG.
//
//   CompiledDiagram out = TRY(CompileD2(ctx, text, "dagre"));
//   std::string svg = TRY(vela::velasvg::RenderContext(ctx, out.diagram.get(), &out.render));
//   std::string png = TRY(RenderD2Png(ctx, *out.diagram, out.render));  // with EXIF
//
// The compile logs JSON records to standard output; each compile has a text
// ruler of its own, so compiles may run at once on different threads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace vela::v2irizoz {
struct Diagram;
}  // namespace vela::v2irizoz
namespace vela::velagraph {
class Graph;
}  // namespace vela::velagraph

namespace morvex::tools::visualizer {

// The compile's expansion budgets: far above any machine graph's needs,
// far below what would exhaust memory.
inline constexpr int64_t kMaxVariableExpansion = 1000000000;
inline constexpr int64_t kMaxGlobExpansion = 100000000;
inline constexpr int64_t kMaxEdgeExpansion = 1000000;
inline constexpr int64_t kMaxEdgeExpansionWork = 100000000;
// The SVG's padding and theme ("Dark Mauve"); the text's own theme id does
// not apply.
inline constexpr int64_t kSvgPad = 5;
inline constexpr int64_t kSvgThemeId = 200;
// Raster limits: the PNG is shrunk to stay under them.
inline constexpr double kMaxPngPixels = 67108864;
inline constexpr double kMaxPngSide = 32768;

struct CompiledDiagram {
  std::shared_ptr<vela::v2irizoz::Diagram> diagram;  // every board
  std::shared_ptr<vela::velagraph::Graph> graph;     // the main board
  vela::velasvg::RenderOpts render;                  // completed by the compile
  size_t edge_count = 0, object_count = 0;           // of the main board
};

// Lays out `text` with the engine `layout` names ("dagre", "ostrel" in any
// case; any other name ELK). Errors: "failed to compile Vela: ...", or the
// context's error once it is cancelled.
base::Result<CompiledDiagram> CompileD2(const base::Context& ctx, std::string_view text,
                                        std::string_view layout);

// The PNG scale of a W x H diagram: at most 1, under kMaxPngPixels (by
// 0.99 of the square root) and kMaxPngSide; 1 when either side is not
// positive.
double PngScale(double width, double height);

// The main board (no layers, scenarios or steps) rasterised on white at
// PngScale, encoded as PNG and carrying the compiler's EXIF record.
base::Result<std::string> RenderD2Png(const base::Context& ctx,
                                      const vela::v2irizoz::Diagram& diagram,
                                      const vela::velasvg::RenderOpts& render);

}  // namespace morvex::tools::visualizer
