#include "bot/cmd/diagram_command.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/cli/cli.h"
#include "base/file/atomic_write.h"
#include "base/format/format.h"
#include "base/slog/text_handler.h"
#include "base/text/quote.h"
#include "vela/lib/localfile/policy.h"
#include "vela/lib/log/log.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/velair/velair.h"
#include "vela/velalib/compile.h"
#include "vela/velalib/resolver.h"

namespace bot::cmd {

namespace {

base::Result<std::string> ReadSource(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return base::Errorf("open %s: %s", path, ec.message());
  if (size > static_cast<std::uintmax_t>(kMaxDiagramFileBytes)) {
    return base::Errorf("%s: %d bytes, more than the %d a diagram may have", path, size,
                        kMaxDiagramFileBytes);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("open %s: cannot be read", path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The compiler names an imported file by the diagram's path as written on
// the command line, joined with the import ("sub/flow.vela" importing
// "part" reads "sub/part.vela"); the files are read beneath the diagram's
// directory, so each name is first made relative to that directory, the
// same way for relative and for absolute names. An absolute name that is
// not beneath it as written may still name the directory's real path.
class DiagramImports : public vela::velair::ImportFS {
 public:
  explicit DiagramImports(const std::string& dir)
      : written_(vela::localfile::CleanPath(dir)), files_(dir) {
    base::Result<std::string> absolute = vela::localfile::AbsolutePath(dir);
    if (absolute.ok()) absolute_ = *absolute;
  }

  base::Result<std::string> ReadFile(const std::string& path) const override {
    bool absolute = !path.empty() && path[0] == '/';
    const std::string& base = absolute ? absolute_ : written_;
    if (!base.empty()) {
      base::Result<std::string> relative = vela::localfile::RelativePath(base, path);
      if (relative.ok() && vela::localfile::IsLocalPath(*relative)) {
        return files_.ReadFile(*relative);
      }
    }
    if (absolute) return files_.ReadFile(path);
    return base::Errorf("open %s: path is outside the import root", path);
  }

 private:
  std::string written_;   // the directory as the compiler joins it, cleaned
  std::string absolute_;  // the same made absolute; empty when that failed
  vela::velair::RootedFS files_;
};

}  // namespace

base::Result<void> RunDiagram(const base::Context& ctx, const DiagramOptions& options,
                              const Io& io) {
  if (!options.layout.empty() && options.layout != "dagre" && options.layout != "elk") {
    return base::Error::Wrap(
        base::Sprintf("--layout %s: the engines are dagre and elk", base::Quote(options.layout)),
        {base::cli::ErrUsage});
  }
  std::string text = TRY(ReadSource(options.input));
  // The compiler's warnings and errors go to the standard error; its
  // debug lines nowhere.
  base::slog::HandlerOptions log_options;
  log_options.level = base::slog::kLevelWarn;
  auto handler = base::slog::NewTextHandler(
      [err = io.err](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), err);
        return base::Error();
      },
      log_options);
  base::Context log_ctx = vela::log::With(ctx, base::slog::Logger(handler));
  std::unique_ptr<vela::textmeasure::Ruler> ruler = TRY(vela::textmeasure::Ruler::New());
  vela::velalib::DiagramCompileOptions compile;
  compile.ruler = ruler.get();
  compile.layout_resolver = vela::velalib::DefaultLayoutResolver;
  compile.source_path = options.input;
  if (!options.layout.empty()) compile.layout_engine = options.layout;
  std::filesystem::path dir = std::filesystem::path(options.input).parent_path();
  compile.fs = std::make_shared<DiagramImports>(dir.empty() ? "." : dir.string());
  vela::velasvg::RenderOpts render;
  // Set here, it wins over the document's setting.
  if (options.sketch) render.sketch = true;
  vela::velalib::CompileOutput compiled =
      vela::velalib::CompileInput(log_ctx, text, &compile, &render);
  if (compiled.err) return compiled.err;
  std::string svg = TRY(vela::velasvg::Render(compiled.diagram.get(), &render));
  if (options.output.empty() || options.output == "-") {
    std::fwrite(svg.data(), 1, svg.size(), io.out);
    return base::Ok();
  }
  return base::WriteFileAtomic(options.output, svg, 0644);
}

}  // namespace bot::cmd
