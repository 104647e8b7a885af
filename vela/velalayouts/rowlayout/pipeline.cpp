// The font-free pipeline.
#include "vela/velalayouts/rowlayout/pipeline.h"

#include "vela/velacompiler/compiler.h"
#include "vela/velaexporter/export.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velalayouts/layout_nested.h"
#include "vela/velalayouts/rowlayout/row_layout.h"

namespace vela::rowlayout {

// Takes diagram text through compiling, sizing, layout and export, with text sizes computed from
// byte counts so that no font is needed. Sizing comes before layout, which works from the boxes it
// sets, and the first error ends the run. CompileSized stops after sizing and reports failure only
// as null.
base::Error SizeWithoutFonts(velagraph::Graph& g) {
  std::vector<v2irizoz::MText> texts = g.Texts();
  for (v2irizoz::MText& t : texts) {
    // Counts bytes, not characters: "abc" at font size 16 measures 30 by 16, and a two-byte UTF-8
    // character adds 20.
    t.dimensions = {static_cast<int64_t>(t.text.size()) * 10, t.font_size};
  }
  return g.SetDimensions(velagraph::MeasuredTexts(texts), nullptr, std::nullopt, std::nullopt);
}

std::shared_ptr<velagraph::Graph> CompileSized(std::string_view text) {
  velacompiler::GraphCompileResult out = velacompiler::Compile("x.vela", text, {});
  if (out.err || !out.graph || SizeWithoutFonts(*out.graph)) return nullptr;
  return out.graph;
}

base::Result<v2irizoz::Diagram> CompileAndLayOut(const base::Context& ctx, std::string_view text) {
  return CompileAndLayOut(ctx, text, Layout);
}

base::Result<v2irizoz::Diagram> CompileAndLayOut(const base::Context& ctx, std::string_view text,
                                                 const velalayouts::LayoutFunc& layout) {
  velacompiler::GraphCompileOptions options;
  options.ctx = ctx;
  velacompiler::GraphCompileResult out = velacompiler::Compile("x.vela", text, options);
  if (out.err) return out.err;
  velagraph::Graph& g = *out.graph;
  if (base::Error err = SizeWithoutFonts(g)) return err;
  // A board without objects skips the layout but is still exported, so empty input gives a
  // diagram, not an error.
  if (!g.objects.empty()) {
    velalayouts::GraphInfo info = velalayouts::NestedGraphInfo(*g.root);
    if (base::Error err =
            velalayouts::LayoutNested(ctx, g, info, layout, velalayouts::DefaultRouter)) {
      return err;
    }
  }
  return velaexporter::Export(ctx, g, std::nullopt, std::nullopt);
}

}  // namespace vela::rowlayout
