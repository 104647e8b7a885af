// libFuzzer target: picture bytes, Markdown and LaTeX labels and link texts
// of a small board, built into a scene under small, input-chosen budgets.
// The picture bytes are also read as built-in pattern data (paper texture,
// grain image, streak path), each under its own digest so the checks past
// the digest are reached.
// Input: one byte of budget choices, then up to six fields separated by
// zero bytes: picture, picture kind ("svg" or a raster MIME type), Markdown
// label, LaTeX label, link, tooltip. Every outcome is fine except a crash.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/text/base64.h"
#include "vela/lib/imageasset/imageasset.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2azoraduva/velaodarabuild/pattern_sources.h"

namespace {

constexpr size_t kMaxInputBytes = 1 << 15;

std::vector<std::string_view> Fields(std::string_view input, size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    size_t zero = input.find('\0');
    if (zero == std::string_view::npos) break;
    fields.push_back(input.substr(0, zero));
    input.remove_prefix(zero + 1);
  }
  fields.push_back(input);
  fields.resize(count);
  return fields;
}

vela::v2irizoz::Shape Box(std::string id, int64_t x) {
  vela::v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, 0};
  s.width = 160;
  s.height = 100;
  s.opacity = 1;
  s.fill = "B6";
  s.stroke = "B1";
  s.stroke_width = 2;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputBytes) return 0;
  const uint8_t choice = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> f = Fields(rest, 6);
  const std::string_view picture = f[0], kind = f[1], markdown = f[2], latex = f[3], link = f[4],
                         tooltip = f[5];

  base::Context ctx = base::Background();
  if (base::Result<std::string> digest = vela::velaodarabuild::SourceDigest(ctx, picture);
      digest.ok()) {
    (void)vela::velaodarabuild::ParsePaperPatternSource(ctx, picture, *digest);
    (void)vela::velaodarabuild::ParseGrainPatternSource(ctx, picture, *digest);
  }
  (void)vela::velaodarabuild::ParseSketchStreakSource(ctx, picture);

  vela::v2irizoz::URL url;
  url.scheme = "data";
  url.opaque = (kind == "svg" ? std::string("image/svg+xml") : std::string(kind)) + ";base64," +
               base::EncodeBase64(picture);
  vela::v2irizoz::Shape image = Box("img", 0);
  image.type = "image";
  image.icon = url;
  image.icon_border_radius = choice & 7;
  vela::v2irizoz::Shape md = Box("md", 200);
  md.label = std::string(markdown);
  md.language = "markdown";
  md.font_size = 16;
  md.label_width = 140;
  md.label_height = 80;
  md.icon = url;
  md.icon_position = "INSIDE_TOP_LEFT";
  md.link = std::string(link);
  md.tooltip = std::string(tooltip);
  if (choice & 8) md.tooltip_position = "bottom-right";
  vela::v2irizoz::Shape tex = Box("tex", 400);
  tex.label = std::string(latex);
  tex.language = "latex";
  tex.fill_pattern = (choice & 1) ? "paper" : "grain";
  vela::v2irizoz::Connection c;
  c.id = "c";
  c.opacity = 1;
  c.stroke = "B1";
  c.stroke_width = 2;
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.route = {vela::geo::NewPoint(0, 200), vela::geo::NewPoint(500, 200)};
  c.label = std::string(markdown);
  c.language = "markdown";
  c.font_size = 16;
  c.label_width = 120;
  c.label_height = 40;
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_percentage = 0.5;
  c.link = std::string(link);
  c.tooltip = std::string(tooltip);
  c.icon = url;
  vela::v2irizoz::Diagram board;
  board.shapes = {image, md, tex};
  board.connections = {c};
  board.root.fill = "N7";
  board.root.opacity = 1;

  // Small budgets, some of them tight enough to be met.
  const int64_t small = (choice & 16) ? 8 : 4096;
  vela::velaodarabuild::Options options;
  options.max_nodes = 4000;
  options.max_path_commands = 40000;
  options.appendix = (choice & 32) != 0;
  options.link_budget = {(choice & 64) ? 1 : 16, small};
  vela::velaodarabuild::AssetOptions assets;
  vela::imageasset::ResolverOptions resolver;
  resolver.limits = {1 << 16, 1 << 16, 1 << 16, 1 << 16, 512, 512, 1 << 16, 8, 1 << 18, 1 << 20};
  assets.resolver = vela::imageasset::Resolver::Make(std::move(resolver));
  assets.svg_import_limits = {
      1 << 16, (choice & 128) ? 0 : 1 << 16, 32, 512, 2048, 1 << 15, 4096, 256, 4, 64};
  assets.svg_import_budget = {1 << 17, small * 4, 4096, 1 << 16, 8192, 512, 128, 128};
  options.assets = std::move(assets);
  options.font_fallback =
      vela::velaodarabuild::FontFallbackOptions{.max_retained_fonts = 8,
                                                .max_retained_font_bytes = 8 << 20,
                                                .max_text_runes_per_run = 4096,
                                                .max_text_runes = 65536,
                                                .max_text_coverage_checks = 200000,
                                                .max_text_shaping_runs = 4096,
                                                .max_shaped_glyphs = 65536};
  (void)vela::velaodarabuild::Build(&ctx, &board, options);
  return 0;
}
