#pragma once
// The scene builder: one laid-out board of the target diagram in, a retained
// scene document out, for the raster renderer to draw. A build checks its
// options and the board, admits the work against node and path budgets,
// validates every shape and connection, then builds the root background,
// shapes and connections in drawing order, and finally shapes every text run
// in the embedded fonts (with fallback fonts from the caller's resolver).
//
//   velaodarabuild::Options options;
//   options.max_nodes = 1000000;
//   options.max_path_commands = 10000000;
//   base::Result<velaodara::Document> doc = velaodarabuild::Build(&ctx, &board, options);
//
// Bad input fails the whole build with one "scene: ..." error and no
// document. A build runs on the caller's thread, starts no threads and keeps
// nothing after it returns; builds may run in parallel.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/scene.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::imageasset {
class Resolver;
}
namespace vela::fontfallback {
struct Request;
struct Font;
}  // namespace vela::fontfallback

namespace vela::velaodarabuild {

// Work limits of the hand-drawn style; all three must be positive with
// `sketch` set.
struct SketchBudget {
  int64_t max_operation_sets = 0;
  int64_t max_operations = 0;
  int64_t max_path_commands = 0;
};

// Limits on link regions and on the bytes of link and tooltip strings.
struct LinkBudget {
  int64_t max_regions = 0;
  int64_t max_string_bytes = 0;
};

// The ten per-import limits of the SVG importer.
struct SVGImportLimits {
  int64_t max_bytes = 0;
  int64_t max_decoded_raster_bytes = 0;
  int64_t max_depth = 0;
  int64_t max_elements = 0;
  int64_t max_attributes = 0;
  int64_t max_attribute_bytes = 0;
  int64_t max_path_commands = 0;
  int64_t max_transform_functions = 0;
  int64_t max_use_depth = 0;
  int64_t max_resources = 0;
};

// Document-wide totals of every SVG import of one build.
struct SVGImportBudget {
  int64_t source_bytes = 0;
  int64_t elements = 0;
  int64_t attributes = 0;
  int64_t attribute_bytes = 0;
  int64_t path_commands = 0;
  int64_t transform_functions = 0;
  int64_t resources = 0;
  int64_t use_instances = 0;
};

// Image, icon and SVG import settings.
struct AssetOptions {
  std::shared_ptr<imageasset::Resolver> resolver;
  SVGImportLimits svg_import_limits;
  SVGImportBudget svg_import_budget;
  // Each image source that falls back to the built-in unavailable image is
  // added here; shared with the caller, written on the build's thread.
  std::shared_ptr<std::set<std::string>> failed_sources;
  std::function<void(const base::Error&)> on_asset_error;
};

// Where fonts for characters no embedded face draws are requested. Fonts
// returned are untrusted: they are parsed like any outside font, only within
// the retained-font limits. Called on the build's thread, with the build's
// context; an implementation shared by several builds guards itself.
class FallbackResolver {
 public:
  virtual ~FallbackResolver() = default;
  virtual base::Result<std::vector<fontfallback::Font>> ResolveFallback(
      const base::Context& ctx, const fontfallback::Request& request) = 0;
};

// Font fallback settings and text work limits. A work limit of 0 takes its
// default; a negative one is refused.
struct FontFallbackOptions {
  std::shared_ptr<FallbackResolver> resolver;
  int64_t max_retained_fonts = 0;        // at least 1 whenever the options are given
  int64_t max_retained_font_bytes = 0;   // at least 1 whenever the options are given
  int64_t max_text_runes_per_run = 0;    // default 100000
  int64_t max_text_runes = 0;            // default 10000000
  int64_t max_text_coverage_checks = 0;  // default 50000000
  int64_t max_font_faces_per_text = 0;   // default 64, or max_retained_fonts when below
  int64_t max_text_shaping_runs = 0;     // default 100000
  int64_t max_shaped_glyphs = 0;         // default 10000000
};

struct IntPoint {
  int64_t x = 0, y = 0;
};

struct Options {
  // An extra box (top-left, bottom-right) that the view box must enclose.
  std::optional<std::pair<IntPoint, IntPoint>> view_bounds;
  std::optional<int64_t> pad;       // 100 when absent
  std::optional<double> scale;      // 1 when absent; finite and > 0 when given
  std::optional<bool> center;       // centre the view box in the frame
  std::optional<int64_t> theme_id;  // 0 when absent
  std::optional<v2irizoz::ThemeOverrides> theme_overrides;
  int64_t max_nodes = 0;          // 0: no admission check; also bounds code tokens
  int64_t max_path_commands = 0;  // 0: no admission check
  bool sketch = false;
  velaodarabuild::SketchBudget sketch_budget;
  velaodarabuild::LinkBudget link_budget;
  bool appendix = false;
  std::optional<AssetOptions> assets;
  std::optional<FontFallbackOptions> font_fallback;
};

// The document, or the first failure. `ctx` may be null (never cancelled);
// `diagram` null fails with "scene: nil diagram".
base::Result<velaodara::Document> Build(const base::Context* ctx, const v2irizoz::Diagram* diagram,
                                        const Options& options);

}  // namespace vela::velaodarabuild
