#pragma once
// The diagram compile entry: Vela text in, the laid-out target diagram of
// every board out (the root, its layers, scenarios and steps, and the tween
// frames of each), with the compiled board graph. The document's own
// configuration fills the options the caller left unset, every board is
// themed, measured, laid out with the engine the caller's resolver names
// (or takes the geometry of the board it follows when its layout input is
// the same) and exported, and animated documents get sampled transitions
// between their steps.
//
//   velalib::DiagramCompileOptions options;
//   options.layout_resolver = velalib::DefaultLayoutResolver;  // resolver.h
//   options.ruler = ruler.get();
//   velasvg::RenderOpts render;
//   velalib::CompileOutput out = velalib::CompileInput(ctx, text, &options, &render);
//   if (out.err) return out.err;
//   std::string svg = TRY(velasvg::Render(out.diagram.get(), &render));
//
// One call runs on the caller's thread from start to end and keeps nothing
// between calls; resolvers, hooks and layout functions run on that thread.
// It writes the effective values into the caller's options and render
// options. On error no diagram comes back (the graph may).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::textmeasure {
class Ruler;
}  // namespace vela::textmeasure

namespace vela::velalib {

// The layout engine a compile uses when neither the caller nor the
// document names one.
inline constexpr std::string_view kDefaultLayoutEngine = "dagre";
inline constexpr int64_t kDefaultPad = 100;
// Boards nest through layers, scenarios and steps, each a frame of the
// board walk; a document nested deeper is refused.
inline constexpr int kMaxBoardDepth = 1024;

// The layout function for an engine name, or an error that ends the
// compile unchanged.
using LayoutResolver = std::function<base::Result<velalayouts::LayoutFunc>(std::string_view)>;
// The edge router for an engine name; an empty function means the default
// router.
using RouterResolver = std::function<base::Result<velalayouts::RouterFunc>(std::string_view)>;

struct DiagramCompileOptions {
  bool utf16_positions = false;
  // Milliseconds, 0 to 600000; replaces the document's animate-duration.
  std::optional<int64_t> animate_duration;
  // Off: no tween frames and no transitions. Unset: the document's
  // animate-interval decides whether transitions are sampled.
  std::optional<bool> animate;
  // IR budgets: 0 selects the IR compiler's default, negative is refused.
  int64_t max_variable_expansion = 0;
  int64_t max_glob_expansion = 0;
  int64_t max_edge_expansion = 0;
  int64_t max_edge_expansion_work = 0;
  std::shared_ptr<const velair::ImportFS> fs;
  std::vector<v2irizoz::MText> text_measurements;  // measured elsewhere
  textmeasure::Ruler* ruler = nullptr;             // not owned; may be null
  RouterResolver router_resolver;
  LayoutResolver layout_resolver;
  bool reuse_layouts = false;
  // Keyed by the lower-case engine name.
  std::map<std::string, velagraph::LayoutContinuation> layout_continuations;
  std::optional<std::string> layout_engine;
  velagraph::FontFamilyOpt font_family;
  velagraph::FontFamilyOpt mono_font_family;
  std::string source_path;  // names the source in messages
};

struct CompileOutput {
  v2irizoz::DiagramRef diagram;             // null on failure
  std::shared_ptr<velagraph::Graph> graph;  // the root board; may be set on failure
  base::Error err;
};

// Null options or render options are replaced by local records.
CompileOutput CompileInput(const base::Context& ctx, std::string_view text,
                           DiagramCompileOptions* options, velasvg::RenderOpts* render);

// The pieces of CompileInput, for tests and for callers that compile
// boards of their own.

class LayoutGeometry;  // layout_reuse.h

struct CompiledBoard {
  v2irizoz::DiagramRef diagram;
  // This board's captured geometry, for the boards that follow it; null
  // when none may follow or the board cannot be reused.
  std::shared_ptr<const LayoutGeometry> geometry;
};

// One board and everything below it. `previous` and `previous_geometry`
// belong to the board this one follows (null for none); `has_follower`
// says that a later board may take this board's geometry.
base::Result<CompiledBoard> CompileBoard(const base::Context& ctx, velagraph::Graph& g,
                                         const DiagramCompileOptions& options,
                                         const velasvg::RenderOpts& render,
                                         const velagraph::Graph* previous,
                                         std::shared_ptr<const LayoutGeometry> previous_geometry,
                                         bool has_follower);

base::Result<velalayouts::LayoutFunc> GetLayout(const DiagramCompileOptions& options);
base::Result<velalayouts::RouterFunc> GetEdgeRouter(const DiagramCompileOptions& options);

// The document's configuration fills what is still unset; then the
// defaults fill the rest.
void ApplyConfigs(const v2irizoz::Config* config, DiagramCompileOptions& options,
                  velasvg::RenderOpts& render);
void ApplyDefaults(DiagramCompileOptions& options, velasvg::RenderOpts& render);

// Gives every board of the tree its own copy of the data map.
void ApplyGraphData(velagraph::Graph* g, const std::map<std::string, base::Any>& data);
// The configuration's data (JSON texts) as layout-engine data: texts,
// numbers, booleans, lists and maps.
std::map<std::string, base::Any> ConfigData(const v2irizoz::Config& config);

// Whether sampling runs for this compile (see CompileInput).
bool ShouldSample(const v2irizoz::Config* config, const DiagramCompileOptions& options);

}  // namespace vela::velalib
