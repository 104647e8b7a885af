// The command-line drawing of a saved machine graph.
#include "morvex/tools/visualizer/sm_vis.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "morvex/pkg/graph/dumps.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/tools/visualizer/renderer.h"

namespace morvex::tools::visualizer {

namespace sm_vis_detail {

// The size is taken from the file system before the file is opened, so a file already over the
// limit is refused without being read into memory.
base::Result<std::string> ReadSnapshot(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return base::Errorf("open %s: %s", path, ec.message());
  if (size > graph::kMaxSnapshotBytes) {
    return base::Errorf("%s: %d bytes, more than the %d a snapshot may have", path, size,
                        graph::kMaxSnapshotBytes);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("open %s: cannot be read", path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Carries ErrSmVisUsage along with the text, so a caller can tell a bad option from a failed read
// or render.
base::Error Usage(std::string text) { return base::Error::Wrap(std::move(text), {ErrSmVisUsage}); }

}  // namespace sm_vis_detail

// Each option is checked before the snapshot is touched, so a bad option is reported even when the
// snapshot is missing. `log` is used until GenDiagrams returns and must stay open that long.
base::Result<void> RunSmVis(const base::Context& ctx, const SmVisOptions& options, std::FILE* log) {
  using sm_vis_detail::Usage;
  const std::string preset = options.preset.empty() ? "map" : options.preset;
  if (preset != "single" && preset != "map" && preset != "nested") {
    return Usage(
        base::Sprintf("--preset %s: the presets are single, map and nested", base::Quote(preset)));
  }
  if (preset == "single" && options.machines.empty()) {
    return Usage("--preset single needs a machine (--machine ID)");
  }
  const std::string layout = options.layout.empty() ? "dagre" : options.layout;
  if (layout != "dagre" && layout != "elk") {
    return Usage(base::Sprintf("--layout %s: the engines are dagre and elk", base::Quote(layout)));
  }
  std::filesystem::path output(options.output.empty() ? std::string(kDefaultOutputFilename) + ".svg"
                                                      : options.output);
  // Compared with its case as given: "graph.svg" passes, while "graph.SVG" or a bare "graph" is a
  // usage error.
  const std::string extension = output.extension().string();
  if (extension != ".svg" && extension != ".png" && extension != ".vela" &&
      extension != ".mermaid") {
    return Usage(base::Sprintf("-o %s: the output ends in .svg, .png, .vela or .mermaid",
                               base::Quote(output.string())));
  }

  std::string bytes = TRY(sm_vis_detail::ReadSnapshot(options.snapshot));
  std::shared_ptr<graph::Graph> g = graph::Graph::New(nullptr);
  base::Result<void> loaded = graph::LoadGob(g.get(), bytes);
  if (!loaded.ok()) return base::Errorf("%s: %w", options.snapshot, loaded.error());

  Renderer r;
  r.Graph = g;
  r.LogFn = [log](std::string_view format, machine::LogValues values) {
    if (log == nullptr) return;
    std::string line = machine::SprintfValues(format, values);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), log);
  };
  if (preset == "single") {
    PresetSingle(r);
  } else if (preset == "map") {
    PresetMap(r);
  } else {
    r.RenderDefaults();
    r.RenderNested = true;
  }
  // Assigned after the preset has run, so the caller's selection and layout stand whatever the
  // preset put in these fields.
  r.RenderMachs = options.machines;
  r.OutputD2Layout = layout;
  // This cuts the suffix off `output` itself: "out/graph.svg" becomes "out/graph". The tests below
  // still work because `extension` was copied out beforehand.
  r.OutputFilename = output.replace_extension().string();
  if (extension == ".mermaid") {
    r.OutputMermaid = true;
  } else {
    r.OutputD2 = true;
    r.OutputD2Svg = extension == ".svg";
    r.OutputD2Png = extension == ".png";
    // Must follow the general layout assignment, which it overrides: with ".vela" neither image
    // flag is set and the chosen engine, though checked above, is not used.
    if (extension == ".vela") r.OutputD2Layout = std::string(kLayoutNone);
  }
  return r.GenDiagrams(ctx);
}

}  // namespace morvex::tools::visualizer
