// The compile entry and the board walk.
#include "vela/velalib/compile.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velaexporter/export.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velalayouts/extraction.h"
#include "vela/velalayouts/layout_nested.h"
#include "vela/velalib/layout_reuse.h"
#include "vela/velalib/transitions.h"

namespace vela::velalib {
namespace compile_detail {

// What every board of one compile shares.
struct BoardWalk {
  // The three references are borrowed and must outlive the walk, which CompileBoard keeps on its
  // stack for a single call.
  const base::Context& ctx;
  const DiagramCompileOptions& options;
  const velasvg::RenderOpts& render;
  // Built once per walk and handed to SetDimensions for each board that has objects.
  velagraph::MeasuredTexts texts;

  base::Result<CompiledBoard> Board(velagraph::Graph& g, const velagraph::Graph* previous,
                                    std::shared_ptr<const LayoutGeometry> previous_geometry,
                                    bool has_follower, int depth);
  // The board itself, without the boards it holds: themed, measured, laid
  // out and exported. Kept out of Board, whose frame each level of nesting
  // stacks; this one's large locals are on the stack one board at a time.
  [[gnu::noinline]] base::Result<CompiledBoard> Own(
      velagraph::Graph& g, const velagraph::Graph* previous,
      const std::shared_ptr<const LayoutGeometry>& previous_geometry, bool followed);
  // Lays out a measured board with objects: reuse or the dispatcher, then
  // the continuation hook. Returns whether the layout continues the
  // previous board's.
  base::Result<bool> LayOut(velagraph::Graph& g, const velagraph::Graph* previous,
                            const LayoutGeometry* previous_geometry,
                            const LayoutSignature& signature);
};

base::Result<bool> BoardWalk::LayOut(velagraph::Graph& g, const velagraph::Graph* previous,
                                     const LayoutGeometry* previous_geometry,
                                     const LayoutSignature& signature) {
  bool reused = false;
  // A cancelled context skips reuse and falls through to the dispatcher, which is given ctx as
  // well.
  if (!ctx.Err() && signature.usable && options.reuse_layouts) {
    reused = ApplyLayoutGeometry(previous_geometry, g, signature.bytes);
  }
  if (!reused) {
    // Engine and router are resolved only when a fresh layout is needed, so a missing resolver
    // goes unreported for a board whose geometry was reused.
    velalayouts::LayoutFunc layout = TRY(GetLayout(options));
    velalayouts::RouterFunc router = TRY(GetEdgeRouter(options));
    velalayouts::GraphInfo info = velalayouts::NestedGraphInfo(*g.root);
    if (base::Error err = velalayouts::LayoutNested(ctx, g, info, layout, router)) return err;
  }
  // This part runs after reuse as well as after a fresh layout. Without a previous board there is
  // nothing to continue, so the answer is false.
  if (previous == nullptr || !options.layout_engine || options.layout_continuations.empty()) {
    return false;
  }
  // The engine name is lowered before the lookup, so hooks have to be registered under lower-case
  // keys. A key holding an empty function counts as no hook.
  auto hook = options.layout_continuations.find(velaast::ToLower(*options.layout_engine));
  if (hook == options.layout_continuations.end() || !hook->second) return false;
  return hook->second(ctx, *previous, g);
}

// Compiles g and every board nested in it, depth first. A null previous means the board continues
// nothing; has_follower tells that a sibling or parent will start from this board's layout, so its
// geometry has to be captured. The first error ends the walk, and no partial diagram is returned.
base::Result<CompiledBoard> BoardWalk::Board(
    velagraph::Graph& g, const velagraph::Graph* previous,
    std::shared_ptr<const LayoutGeometry> previous_geometry, bool has_follower, int depth) {
  // The root is at depth 0 and each nested board adds one. Checking before any work bounds the
  // recursion.
  if (depth >= kMaxBoardDepth) {
    return base::Errorf("boards nest deeper than %d levels", kMaxBoardDepth);
  }
  // Tween frames first: each follows the one before, the first the board
  // this one follows, and this board the last.
  std::vector<v2irizoz::DiagramRef> frames;
  bool continuity = true;
  for (velagraph::Graph* frame : g.tween_frames) {
    if (base::Error err = ctx.Err()) return err;
    // The geometry is copied here, not moved, and replaced just below. The flag is true even for
    // the last frame, because this board itself follows it.
    CompiledBoard compiled = TRY(Board(*frame, previous, previous_geometry, true, depth + 1));
    // One break anywhere in the chain makes the whole board discontinuous.
    continuity = continuity && compiled.diagram->layout_continuity;
    frames.push_back(std::move(compiled.diagram));
    // Reassigning the parameters is what links the chain: after the loop they describe the last
    // tween frame, and Own continues from that. With no tween frames they still hold what the
    // caller passed.
    previous = frame;
    previous_geometry = std::move(compiled.geometry);
  }

  // Scenarios and the first step start from this board, so either calls for its geometry. Layers
  // do not count, as they start from nothing.
  bool followed = has_follower || !g.scenarios.empty() || !g.steps.empty();
  CompiledBoard own = TRY(Own(g, previous, previous_geometry, followed));
  std::shared_ptr<v2irizoz::Diagram> diagram = std::move(own.diagram);
  std::shared_ptr<const LayoutGeometry> geometry = std::move(own.geometry);
  // Own reports only how this board follows its predecessor; the breaks found among the tween
  // frames are added here.
  diagram->layout_continuity = continuity && diagram->layout_continuity;
  diagram->tween_frames = std::move(frames);
  diagram->tween_duration_ms = g.tween_duration_ms;

  for (velagraph::Graph* layer : g.layers) {
    CompiledBoard compiled = TRY(Board(*layer, nullptr, nullptr, false, depth + 1));
    diagram->layers.push_back(std::move(compiled.diagram));
  }
  for (velagraph::Graph* scenario : g.scenarios) {
    // Each scenario branches off this board and not off its sibling, so all of them get the same
    // previous graph and share one geometry.
    CompiledBoard compiled = TRY(Board(*scenario, &g, geometry, false, depth + 1));
    diagram->scenarios.push_back(std::move(compiled.diagram));
  }
  const velagraph::Graph* step_previous = &g;
  std::shared_ptr<const LayoutGeometry> step_geometry = geometry;
  for (size_t i = 0; i < g.steps.size(); ++i) {
    bool more = i + 1 < g.steps.size();
    // Steps form a chain: the first follows g, each later one the step before it. With three
    // steps, `more` is true, true, false, so the last captures geometry only if boards of its own
    // need it. The pointer can be moved away because it is refilled after the call.
    CompiledBoard compiled =
        TRY(Board(*g.steps[i], step_previous, std::move(step_geometry), more, depth + 1));
    diagram->steps.push_back(std::move(compiled.diagram));
    step_previous = g.steps[i];
    step_geometry = std::move(compiled.geometry);
  }
  // The geometry returned is this board's own and not its last step's, so whatever follows g
  // starts from g itself.
  return CompiledBoard{.diagram = std::move(diagram), .geometry = std::move(geometry)};
}

// Order matters here: the signature describes the measured input, so it is taken after
// SetDimensions and before LayOut places anything, while the geometry is captured only once LayOut
// is done.
base::Result<CompiledBoard> BoardWalk::Own(
    velagraph::Graph& g, const velagraph::Graph* previous,
    const std::shared_ptr<const LayoutGeometry>& previous_geometry, bool followed) {
  if (base::Error err = g.ApplyTheme(render.theme_id.value_or(0))) return err;

  bool continuous = false;
  std::shared_ptr<const LayoutGeometry> geometry;
  // A board without objects is exported without being measured or laid out. It counts as not
  // continuous and hands no geometry to its follower.
  if (!g.objects.empty()) {
    if (base::Error err =
            g.SetDimensions(texts, options.ruler, options.font_family, options.mono_font_family)) {
      return err;
    }
    LayoutSignature signature;
    // A signature has two uses, matching the previous geometry and labelling the one captured
    // below. If neither applies, the work is saved and the default one is passed on.
    if (options.reuse_layouts && (previous_geometry != nullptr || followed)) {
      signature = TRY(NewLayoutInputSignature(g, options.layout_engine.value_or("")));
    }
    continuous = TRY(LayOut(g, previous, previous_geometry.get(), signature));
    // Captured after the continuation hook has run, so the follower gets the final layout. The
    // bytes may be moved out because LayOut, their other reader, has finished.
    if (signature.usable && followed) {
      geometry = CaptureLayoutGeometry(g, std::move(signature.bytes));
    }
  }

  v2irizoz::Diagram exported =
      TRY(velaexporter::Export(ctx, g, options.font_family, options.mono_font_family));
  auto diagram = std::make_shared<v2irizoz::Diagram>(std::move(exported));
  diagram->layout_continuity = continuous;
  return CompiledBoard{.diagram = std::move(diagram), .geometry = std::move(geometry)};
}

// Converts recursively, rebuilding arrays and objects as lists and maps. Null and any other kind
// not listed becomes an empty value.
base::Any JsonToData(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integers become doubles too, so 7 turns into 7.0 and integers beyond 2^53 may lose their
      // last digits.
      return value.get<double>();
    case nlohmann::json::value_t::array: {
      std::vector<base::Any> list;
      list.reserve(value.size());
      for (const nlohmann::json& item : value) list.push_back(JsonToData(item));
      return list;
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, base::Any> map;
      for (const auto& [key, item] : value.items()) map.emplace(key, JsonToData(item));
      return map;
    }
    default:
      return base::Any();
  }
}

// Copies a value only into an empty target, so whatever was set first wins. An explicit false
// counts as set: a caller's sketch = false outlasts a true in the document.
template <typename T>
void Fill(std::optional<T>& target, const std::optional<T>& value) {
  if (!target && value) target = value;
}

}  // namespace compile_detail

base::Result<CompiledBoard> CompileBoard(const base::Context& ctx, velagraph::Graph& g,
                                         const DiagramCompileOptions& options,
                                         const velasvg::RenderOpts& render,
                                         const velagraph::Graph* previous,
                                         std::shared_ptr<const LayoutGeometry> previous_geometry,
                                         bool has_follower) {
  compile_detail::BoardWalk walk{ctx, options, render,
                                 velagraph::MeasuredTexts(options.text_measurements)};
  // Depth starts at 0 here, so the nesting limit is counted from g, wherever g sits in a larger
  // tree.
  return walk.Board(g, previous, std::move(previous_geometry), has_follower, 0);
}

// Both the engine name and the resolver must be set, and each has its own error. The resolver's
// result, failure included, is passed on as it is.
base::Result<velalayouts::LayoutFunc> GetLayout(const DiagramCompileOptions& options) {
  if (!options.layout_engine) return base::Errorf("no available layout");
  if (!options.layout_resolver) {
    return base::Errorf("no layout resolver configured for layout engine %s",
                        base::Quote(*options.layout_engine));
  }
  return options.layout_resolver(*options.layout_engine);
}

// An empty router from the resolver means that the engine has none of its own, and the default
// router steps in. An error from the resolver is returned and does not fall back.
base::Result<velalayouts::RouterFunc> GetEdgeRouter(const DiagramCompileOptions& options) {
  if (options.layout_engine && options.router_resolver) {
    velalayouts::RouterFunc router = TRY(options.router_resolver(*options.layout_engine));
    if (router) return router;
  }
  return velalayouts::RouterFunc(velalayouts::DefaultRouter);
}

// Has to run before ApplyDefaults. In the other order the defaults would already fill the options,
// and the document's values would be ignored.
void ApplyConfigs(const v2irizoz::Config* config, DiagramCompileOptions& options,
                  velasvg::RenderOpts& render) {
  if (config == nullptr) return;
  using compile_detail::Fill;
  Fill(options.layout_engine, config->layout_engine);
  Fill(render.theme_id, config->theme_id);
  Fill(render.dark_theme_id, config->dark_theme_id);
  Fill(render.sketch, config->sketch);
  Fill(render.pad, config->pad);
  Fill(render.scale, config->scale);
  Fill(render.center, config->center);
  Fill(render.theme_overrides, config->theme_overrides);
  Fill(render.dark_theme_overrides, config->dark_theme_overrides);
}

// Later code relies on this: CompileInput dereferences layout_engine without a check. The dark
// theme and scale have no default here and may stay empty.
void ApplyDefaults(DiagramCompileOptions& options, velasvg::RenderOpts& render) {
  if (!options.layout_engine) options.layout_engine = std::string(kDefaultLayoutEngine);
  if (!render.theme_id) render.theme_id = 0;
  if (!render.sketch) render.sketch = false;
  // Sketch was given a value just above, so it can be read directly. A font family chosen by the
  // caller is kept even in sketch mode.
  if (*render.sketch && !options.font_family) {
    options.font_family = v2udura::FontFamily(v2udura::kHandDrawn);
  }
  if (!render.pad) render.pad = kDefaultPad;
  if (!render.center) render.center = false;
}

// Gives g and every board below it a separate clone of the data, replacing what they held. A null
// graph is accepted and ignored.
void ApplyGraphData(velagraph::Graph* g, const std::map<std::string, base::Any>& data) {
  if (g == nullptr) return;
  g->data = velalayouts::CloneGraphData(data);
  for (const std::vector<velagraph::Graph*>* boards :
       {&g->layers, &g->scenarios, &g->steps, &g->tween_frames}) {
    for (velagraph::Graph* board : *boards) ApplyGraphData(board, data);
  }
}

std::map<std::string, base::Any> ConfigData(const v2irizoz::Config& config) {
  std::map<std::string, base::Any> data;
  for (const auto& [key, raw] : config.data) {
    // With exceptions turned off, malformed text yields a discarded value; that key is then left
    // out while the rest of the data is kept.
    nlohmann::json value = nlohmann::json::parse(raw.text, nullptr, false);
    if (value.is_discarded()) continue;
    data.emplace(key, compile_detail::JsonToData(value));
  }
  return data;
}

// A positive duration is required whatever the caller asks for. After that the caller's animate
// decides, and only if it is unset does a positive interval: a duration of 400 with interval 0 and
// no animate gives false.
bool ShouldSample(const v2irizoz::Config* config, const DiagramCompileOptions& options) {
  if (config == nullptr || !config->animate_duration || *config->animate_duration <= 0) {
    return false;
  }
  if (options.animate) return *options.animate;
  return config->animate_interval && *config->animate_interval > 0;
}

// Structs passed in are filled in place and hold the effective options afterwards. If they are
// used for a second document, values taken from the first count as the caller's and win over the
// second's configuration. Null pointers select local structs instead.
CompileOutput CompileInput(const base::Context& ctx, std::string_view text,
                           DiagramCompileOptions* options_in, velasvg::RenderOpts* render_in) {
  DiagramCompileOptions local_options;
  velasvg::RenderOpts local_render;
  DiagramCompileOptions& options = options_in != nullptr ? *options_in : local_options;
  velasvg::RenderOpts& render = render_in != nullptr ? *render_in : local_render;

  // The board graphs and the document's configuration.
  velacompiler::GraphCompileOptions graph_options;
  graph_options.ctx = ctx;
  graph_options.utf16_positions = options.utf16_positions;
  graph_options.animate_duration = options.animate_duration;
  graph_options.animate = options.animate;
  graph_options.max_variable_expansion = options.max_variable_expansion;
  graph_options.max_glob_expansion = options.max_glob_expansion;
  graph_options.max_edge_expansion = options.max_edge_expansion;
  graph_options.max_edge_expansion_work = options.max_edge_expansion_work;
  graph_options.fs = options.fs;
  velacompiler::GraphCompileResult compiled =
      velacompiler::Compile(options.source_path, text, graph_options);
  if (compiled.err) return CompileOutput{.err = compiled.err};
  // Points into `compiled`, so it is valid only as long as that result lives; null means the
  // document has no configuration.
  const v2irizoz::Config* config = compiled.config ? &*compiled.config : nullptr;

  // Effective options, then every board.
  ApplyConfigs(config, options, render);
  ApplyDefaults(options, render);
  // The data has to be on the graphs before the walk below lays out and exports them.
  if (config != nullptr) ApplyGraphData(compiled.graph.get(), ConfigData(*config));
  base::Result<CompiledBoard> board =
      CompileBoard(ctx, *compiled.graph, options, render, nullptr, nullptr, false);
  // The graph is still returned when a board fails, unlike after a failed compile or failed
  // sampling, where only the error is set.
  if (!board.ok()) return CompileOutput{.graph = compiled.graph, .err = board.error()};
  v2irizoz::DiagramRef diagram = std::move(board->diagram);

  // Transitions between steps.
  if (ShouldSample(config, options)) {
    bool ostrel = velaast::EqualFold(*options.layout_engine, "ostrel");
    if (base::Error err =
            SampleBoardTransitions(ctx, *diagram, *compiled.graph, *config->animate_duration,
                                   kMaxBoards, render.sketch.value_or(false), ostrel)) {
      return CompileOutput{.err = err};
    }
  }

  // Starts from a copy of the document's configuration, then overwrites both themes and sketch
  // with the values in effect. Other fields, such as pad, keep what the document said.
  v2irizoz::Config root_config = config != nullptr ? *config : v2irizoz::Config{};
  root_config.theme_id = render.theme_id;
  root_config.dark_theme_id = render.dark_theme_id;
  root_config.sketch = render.sketch;
  diagram->config = std::move(root_config);
  return CompileOutput{.diagram = std::move(diagram), .graph = compiled.graph};
}

}  // namespace vela::velalib
