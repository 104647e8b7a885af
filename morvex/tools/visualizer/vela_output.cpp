// The compile of a machine diagram's Vela text, its SVG and its PNG.
#include "morvex/tools/visualizer/vela_output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/file/atomic_write.h"
#include "base/format/format.h"
#include "base/slog/json_handler.h"
#include "base/slog/logger.h"
#include "morvex/tools/visualizer/layout_choice.h"
#include "morvex/tools/visualizer/renderer.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/lib/log/log.h"
#include "vela/lib/png/exif.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaostrellayout/layout.h"
#include "vela/velalayouts/velaostrellayout/route_edges.h"
#include "vela/velalib/compile.h"
#include "vela/velalib/resolver.h"

namespace morvex::tools::visualizer {

namespace vela_output_detail {

// Scene limits of the PNG: as many nodes and path commands as the raster
// frame admits.
constexpr int64_t kMaxSceneNodes = 1000000;
constexpr int64_t kMaxScenePathCommands = 10000000;
constexpr vela::velaodarabuild::SketchBudget kSketchBudget{1000000, 10000000, 10000000};

// One JSON record a line on standard output, info and above.
base::Context WithCompileLogger(const base::Context& ctx) {
  base::slog::HandlerOptions options;
  options.level = base::slog::kLevelInfo;
  // Returns a derived context and leaves the caller's as it is. The records go to the process's
  // standard output, where they can mix with anything else printed there.
  return vela::log::With(
      ctx, base::slog::Logger(base::slog::NewJsonHandler(STDOUT_FILENO, std::move(options))));
}

base::Result<std::string> EncodeFrame(const vela::r2avovur::Frame& frame) {
  namespace ri = vela::rasterimage;
  const int width = frame.Width(), height = frame.Height();
  ri::Bitmap bitmap = TRY(ri::Bitmap::Make(ri::PixelFormat::kNRGBA, ri::Rect{0, 0, width, height}));
  // Four bytes per pixel, so a frame 100 pixels wide copies 400 bytes a row. The cast comes before
  // the multiplication to keep it out of int range.
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // Copied row by row because the frame's stride can be larger than the visible row. The bytes
    // are not converted, so the frame's pixels must already have the bitmap's channel order and
    // alpha form.
    std::memcpy(bitmap.Row(y),
                frame.pixels.pix.data() + static_cast<size_t>(y) * frame.pixels.stride, row_bytes);
  }
  return ri::EncodePng(bitmap);
}

}  // namespace vela_output_detail

base::Result<vela::velalayouts::LayoutFunc> MachineLayout(std::string_view engine) {
  // Names are matched without regard to case. Any name other than the two below, an empty one
  // included, selects the last engine instead of giving an error.
  std::string name = vela::velaast::ToLower(engine);
  if (name == "dagre") return vela::velalayouts::LayoutFunc(vela::veladagrelayout::DefaultLayout);
  if (name == "ostrel") {
    return vela::velalayouts::LayoutFunc(vela::velaostrellayout::DefaultLayout);
  }
  return vela::velalayouts::LayoutFunc(vela::velaeverirare::DefaultLayout);
}

base::Result<vela::velalayouts::RouterFunc> MachineRouter(std::string_view engine) {
  if (vela::velaast::ToLower(engine) == "ostrel") {
    return vela::velalayouts::RouterFunc(vela::velaostrellayout::RouteEdges);
  }
  // The other engines get an empty function, which is a normal result here and not a failure.
  return vela::velalayouts::RouterFunc();
}

// Compiles the text once and returns the diagram, the graph, the counts and the render options
// together, so that the SVG and the PNG come from the same layout.
base::Result<CompiledDiagram> CompileD2(const base::Context& ctx, std::string_view text,
                                        std::string_view layout) {
  base::Context compile_ctx = vela_output_detail::WithCompileLogger(ctx);
  // A ruler of its own: concurrent compiles share none. Without fonts the
  // compile fails with its own error.
  base::Result<std::unique_ptr<vela::textmeasure::Ruler>> ruler = vela::textmeasure::Ruler::New();
  vela::velalib::DiagramCompileOptions options;
  options.layout_engine = std::string(layout);
  // A plain pointer without ownership: the ruler above has to stay alive until CompileInput has
  // returned.
  options.ruler = ruler.ok() ? ruler->get() : nullptr;
  options.layout_resolver = MachineLayout;
  options.router_resolver = MachineRouter;
  options.max_variable_expansion = kMaxVariableExpansion;
  options.max_glob_expansion = kMaxGlobExpansion;
  options.max_edge_expansion = kMaxEdgeExpansion;
  options.max_edge_expansion_work = kMaxEdgeExpansionWork;
  CompiledDiagram out;
  // Set before the compile, which receives these options by pointer and may adjust them. Setting
  // them afterwards would overwrite what it stored.
  out.render.pad = kSvgPad;
  out.render.theme_id = kSvgThemeId;
  vela::velalib::CompileOutput compiled =
      vela::velalib::CompileInput(compile_ctx, text, &options, &out.render);
  // Tested before the compile error, so that a cancelled run reports the cancellation itself and
  // not a compile failure caused by it.
  if (base::Error err = ctx.Err()) return err;
  if (compiled.err) return base::Errorf("failed to compile Vela: %w", compiled.err);
  out.diagram = std::move(compiled.diagram);
  out.graph = std::move(compiled.graph);
  if (out.graph != nullptr) {
    out.edge_count = out.graph->edges.size();
    out.object_count = out.graph->objects.size();
  }
  return out;
}

double PngScale(double width, double height) {
  // Written as a negated comparison so that NaN is caught along with zero and negative sizes; each
  // of them gives a scale of 1 and avoids a division by zero.
  if (!(width > 0) || !(height > 0)) return 1;
  // The smallest of three limits: no enlargement, total pixels, longest side. An area four times
  // kMaxPngPixels gives 0.99 * 0.5 = 0.495, and a side twice kMaxPngSide gives at most 0.5. The
  // factor 0.99 leaves room for rounding up to whole pixels.
  return std::min({1.0, 0.99 * std::sqrt(kMaxPngPixels / (width * height)),
                   kMaxPngSide / std::max(width, height)});
}

base::Result<std::string> RenderD2Png(const base::Context& ctx,
                                      const vela::v2irizoz::Diagram& diagram,
                                      const vela::velasvg::RenderOpts& render) {
  // The main board only.
  vela::v2irizoz::Diagram main = diagram;
  main.layers.clear();
  main.scenarios.clear();
  main.steps.clear();

  vela::velaodarabuild::Options scene_options;
  scene_options.pad = render.pad;
  scene_options.scale = render.scale;
  scene_options.center = render.center;
  scene_options.theme_id = render.theme_id;
  scene_options.theme_overrides = render.theme_overrides;
  scene_options.sketch = render.sketch.value_or(false);
  scene_options.max_nodes = vela_output_detail::kMaxSceneNodes;
  scene_options.max_path_commands = vela_output_detail::kMaxScenePathCommands;
  scene_options.sketch_budget = vela_output_detail::kSketchBudget;
  scene_options.link_budget = {0, 0};
  scene_options.appendix = true;
  const base::Context build_ctx = vela_output_detail::WithCompileLogger(ctx);
  base::Result<vela::velaodara::Document> scene =
      vela::velaodarabuild::Build(&build_ctx, &main, scene_options);
  if (base::Error err = ctx.Err()) return err;
  if (!scene.ok()) return base::Errorf("failed to build the Vela scene: %w", scene.error());

  vela::r2avovur::FrameOptions frame_options = vela::r2avovur::VisualizerOptions(*scene);
  // Set after the defaults, which it replaces. It depends on the size of the finished scene, so it
  // cannot be worked out before the build.
  frame_options.scale = PngScale(scene->logical_width, scene->logical_height);
  base::Result<vela::r2avovur::Frame> frame =
      vela::r2avovur::Render(build_ctx, *scene, frame_options);
  if (base::Error err = ctx.Err()) return err;
  if (!frame.ok()) return base::Errorf("failed to rasterize the Vela scene: %w", frame.error());

  base::Result<std::string> png = vela_output_detail::EncodeFrame(*frame);
  if (!png.ok()) return base::Errorf("failed to encode PNG: %w", png.error());
  base::Result<std::string> with_exif = vela::png::AddExif(std::move(*png), vela::png::Reuse::kNo);
  if (!with_exif.ok()) return base::Errorf("failed to add exif to png: %w", with_exif.error());
  return with_exif;
}

// Compiles even when both outputs are off, so errors in the text are still reported and the counts
// logged. The SVG is written first and stays on disk if the PNG fails afterwards.
base::Result<void> Renderer::OutputD2Compiled(const base::Context& ctx, std::string_view text) {
  Log("Generating %s.svg (%s)\n", {base::Any(OutputFilename), base::Any(OutputD2Layout)});
  CompiledDiagram compiled = TRY(CompileD2(ctx, text, OutputD2Layout));
  Log("Edges: %d Objects: %d\n", {base::Any(static_cast<int64_t>(compiled.edge_count)),
                                  base::Any(static_cast<int64_t>(compiled.object_count))});
  if (OutputD2Svg) {
    // The render runs to its end; a cancellation only drops its result.
    base::Result<std::string> svg =
        vela::velasvg::RenderContext(base::Background(), compiled.diagram.get(), &compiled.render);
    // A cancellation that arrived during the render is noticed here, before anything is written.
    if (base::Error err = ctx.Err()) return err;
    if (!svg.ok()) return base::Errorf("failed to render Vela: %w", svg.error());
    // Normalising tidies the path without touching the disk: "out/./a" becomes "out/a.svg".
    std::string path = std::filesystem::path(OutputFilename + ".svg").lexically_normal().string();
    base::Result<void> written = base::WriteFileAtomic(path, *svg, 0600);
    if (!written.ok()) return base::Errorf("failed to write Vela file: %w", written.error());
    Log("Generated %s.svg\n", {base::Any(OutputFilename)});
  }
  if (OutputD2Png) {
    Log("Generating %s.png\n", {base::Any(OutputFilename)});
    base::Result<std::string> png = RenderD2Png(ctx, *compiled.diagram, compiled.render);
    if (!png.ok()) return base::Errorf("failed to render PNG: %w", png.error());
    // The file appears under its name once it is complete, and mode 0600 limits it to its owner,
    // as with the SVG.
    TRY(base::WriteFileAtomic(OutputFilename + ".png", *png, 0600));
  }
  return {};
}

}  // namespace morvex::tools::visualizer
