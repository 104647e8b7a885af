// Text run preparation: the run is validated, its primary font resolved and
// its glyphs positioned, either the run's explicit glyphs checked against
// their fonts or the text shaped over the run's font and fallbacks through
// the render's shaping workspace, charging the frame's text budgets.
#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/internal/fontface/shaping.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/text.h"

namespace vela::r2avovur {
namespace {

// The largest font size whose 26.6 value fits 32 bits: (2^31 - 1) / 64.
constexpr double kMaxFontSize = 33554431.984375;
// Fallback IDs are compared by a scan up to this many, then through a set.
constexpr size_t kFallbackScan = 8;

// Caps at INT_MAX, because a plain cast could turn a large budget into a small or negative one:
// 3000000000 becomes 2147483647. Negative values pass unchanged, so PositionGlyphs returns early
// when a remaining budget is zero or less.
int ShapingLimit(int64_t v) { return static_cast<int>(std::min<int64_t>(v, INT_MAX)); }

}  // namespace

// Reports the first bad field with the node's ID, then leaves placement to PositionGlyphs, whose
// errors get the same prefix. The result borrows its font pointers from fonts_, so it must not
// outlive those entries.
base::Result<TextGlyphs> Preflight::TextRunGlyphs(std::string_view id,
                                                  const velaodara::TextRun& run) {
  const double size = run.font.size;
  // isfinite is needed beside the range test because NaN fails both comparisons and would slip
  // through. The upper bound keeps the 26.6 value within int32_t; a size of 12 is 12 * 64 = 768 in
  // that form.
  if (!velaodara::FinitePoint(run.origin) || !std::isfinite(size) || size <= 0 ||
      size > kMaxFontSize) {
    return base::Errorf("r2avovur: node %s text has invalid origin or font size", base::Quote(id));
  }
  if (static_cast<int>(run.anchor) > 2) {
    return base::Errorf("r2avovur: node %s text has invalid anchor %d", base::Quote(id),
                        static_cast<int>(run.anchor));
  }
  if (!run.ink.IsFinite()) {
    return base::Errorf("r2avovur: node %s text has invalid ink bounds", base::Quote(id));
  }
  if (run.font.asset.empty()) {
    return base::Errorf("r2avovur: node %s text has empty font asset ID", base::Quote(id));
  }
  auto font = fonts_.find(run.font.asset);
  if (font == fonts_.end()) {
    if (doc_.assets.count(run.font.asset)) {
      return base::Errorf("r2avovur: node %s text asset %s is not a usable font", base::Quote(id),
                          base::Quote(run.font.asset));
    }
    return base::Errorf("r2avovur: node %s text references missing font asset %s", base::Quote(id),
                        base::Quote(run.font.asset));
  }
  TextGlyphs out;
  out.font = font->second.get();
  out.size = FontSize26(size);
  base::Result<std::pair<std::vector<PositionedGlyph>, double>> positioned =
      PositionGlyphs(out.size, run);
  if (!positioned.ok()) {
    return base::Errorf("r2avovur: node %s text: %w", base::Quote(id), positioned.error());
  }
  out.glyphs = std::move(positioned->first);
  out.advance = positioned->second;
  return out;
}

// Returns the glyphs with the run's advance. Explicit glyphs charge shaped_glyphs_ alone; shaped
// text also charges runes, coverage checks and shaping runs. Counters change only once a run has
// succeeded, so a failed run leaves them as they were.
base::Result<std::pair<std::vector<PositionedGlyph>, double>> Preflight::PositionGlyphs(
    int32_t size, const velaodara::TextRun& run) {
  const FrameOptions& o = options_;
  std::vector<PositionedGlyph> glyphs;
  if (!run.glyphs.empty()) {
    const int64_t n = static_cast<int64_t>(run.glyphs.size());
    if (o.max_text_runes_per_run < n) {
      return base::Errorf("explicit glyph count %d exceeds per-run limit %d", n,
                          o.max_text_runes_per_run);
    }
    // Compared as limit minus used, so no sum can overflow. With a limit of 1000 and 990 glyphs
    // used, a run of 10 passes and a run of 11 is refused.
    if (o.max_path_commands - shaped_glyphs_ < n) {
      return base::Errorf("shaped glyph count exceeds limit %d", o.max_path_commands);
    }
    glyphs.reserve(run.glyphs.size());
    double advance = 0;
    for (size_t i = 0; i < run.glyphs.size(); i++) {
      if (base::Error err = ctx_.Err()) return err;
      const velaodara::Glyph& g = run.glyphs[i];
      // Face numbers count the primary font too, hence > and not >=: a run with two fallbacks
      // accepts 0, 1 and 2 and refuses 3. The check must come before FaceOf turns the number into
      // an asset ID.
      if (g.face > run.fallbacks.size()) {
        return base::Errorf("glyph %d references font face %d of a run with %d faces", i, g.face,
                            run.fallbacks.size() + 1);
      }
      const velaodara::AssetID& asset = run.FaceOf(g);
      auto font = fonts_.find(asset);
      if (font == fonts_.end()) {
        return base::Errorf("glyph %d references unusable font asset %s", i, base::Quote(asset));
      }
      PositionedGlyph p{0, font->second.get(), asset, g.position, g.empty, 0, 0};
      // An empty glyph must carry ID 0 and a drawn one must not, as 0 counts as missing. The 65535
      // bound keeps the uint16_t cast below lossless.
      if (g.empty) {
        if (g.id != 0) {
          return base::Errorf("empty glyph at index %d has non-zero glyph ID %d", i, g.id);
        }
      } else {
        if (g.id == 0) return base::Errorf("missing glyph at index %d: glyph ID 0", i);
        if (g.id > 65535 || g.id >= static_cast<uint32_t>(font->second->outline->NumGlyphs())) {
          return base::Errorf("glyph ID %d at index %d is out of range", g.id, i);
        }
        p.id = static_cast<uint16_t>(g.id);
      }
      if (!velaodara::FinitePoint(g.position) || !std::isfinite(g.advance) || !g.ink.IsFinite()) {
        return base::Errorf("glyph %d has invalid geometry", i);
      }
      // The furthest right edge, not a sum, since explicit glyphs may overlap or come out of
      // order. Glyphs at x 0 and 10 with advances 12 and 5 give max(12, 15) = 15.
      advance = std::max(advance, g.position.x + g.advance);
      glyphs.push_back(std::move(p));
    }
    shaped_glyphs_ += n;
    return std::pair(std::move(glyphs), advance);
  }

  const int64_t runes_left = o.max_path_commands - text_runes_;
  if (runes_left <= 0) {
    return base::Errorf("text rune count exceeds aggregate shaping-input limit %d",
                        o.max_path_commands);
  }
  if (static_cast<int64_t>(run.fallbacks.size()) > o.max_assets) {
    return base::Errorf("fallback font reference count %d exceeds asset limit %d",
                        run.fallbacks.size(), o.max_assets);
  }
  std::vector<fontface::ShapeFace> faces;
  std::vector<PreparedFont*> fonts;
  faces.reserve(run.fallbacks.size() + 1);
  fonts.reserve(run.fallbacks.size() + 1);
  std::vector<const velaodara::AssetID*> taken;
  std::unordered_set<velaodara::AssetID> taken_set;
  // Tells whether id was already taken, recording it if not. Up to eight distinct IDs are scanned
  // through pointers into run; the next lookup copies them into taken_set, and a non-empty set
  // then marks that the switch has happened.
  auto seen = [&](const velaodara::AssetID& id) {
    if (taken_set.empty() && taken.size() < kFallbackScan) {
      for (const velaodara::AssetID* t : taken)
        if (*t == id) return true;
      taken.push_back(&id);
      return false;
    }
    if (taken_set.empty()) {
      taken_set.reserve(run.fallbacks.size() + 1);
      for (const velaodara::AssetID* t : taken) taken_set.insert(*t);
    }
    return !taken_set.insert(id).second;
  };
  // Appends to faces and fonts together, so one index serves both. A duplicate succeeds and adds
  // nothing: primary A with fallbacks B, A, C gives A 0, B 1, C 2.
  auto add = [&](const velaodara::AssetID& id) -> base::Result<void> {
    if (seen(id)) return base::Ok();
    auto font = fonts_.find(id);
    if (font == fonts_.end()) {
      return base::Errorf("text references unusable font asset %s", base::Quote(id));
    }
    base::Result<const fontface::ParsedFace*> face = FaceForShaping(font->second.get());
    if (!face.ok()) {
      return base::Errorf("prepare shaping font asset %s: %w", base::Quote(id), face.error());
    }
    faces.push_back({id, *face});
    fonts.push_back(font->second.get());
    return base::Ok();
  };
  TRY(add(run.font.asset));
  for (const velaodara::AssetID& id : run.fallbacks) TRY(add(id));
  const int64_t checks_left = o.max_text_coverage_checks - text_coverage_checks_;
  if (checks_left <= 0) {
    return base::Errorf("text font coverage checks exceed aggregate limit %d",
                        o.max_text_coverage_checks);
  }
  const int64_t runs_left = o.max_text_shaping_runs - text_shaping_runs_;
  if (runs_left <= 0) {
    return base::Errorf("text shaping run count exceeds aggregate limit %d",
                        o.max_text_shaping_runs);
  }
  const int64_t glyphs_left = o.max_path_commands - shaped_glyphs_;
  if (glyphs_left <= 0) {
    return base::Errorf("shaped glyph count exceeds limit %d", o.max_path_commands);
  }
  // Created by the first run that needs shaping and reused by later ones.
  if (!shaping_) shaping_ = std::make_shared<fontface::ShapingWorkspace>();
  // Aggregate limits are what the frame has left, so one run cannot use more than that. For runes
  // the smaller bound wins: 500 left with 2000 allowed per run gives 500.
  fontface::ShapingLimits limits{
      .max_runes = ShapingLimit(std::min(runes_left, o.max_text_runes_per_run)),
      .max_faces = ShapingLimit(o.max_font_faces_per_text),
      .max_coverage_checks = ShapingLimit(checks_left),
      .max_runs = ShapingLimit(runs_left),
      .max_glyphs = ShapingLimit(glyphs_left)};
  fontface::ShapedText shaped =
      TRY(shaping_->ShapeTextTransient(&ctx_, run.text, size, faces, limits));
  text_runes_ += shaped.runes;
  text_coverage_checks_ += shaped.coverage_checks;
  text_shaping_runs_ += shaped.runs;
  shaped_glyphs_ += static_cast<int64_t>(shaped.glyphs.size());
  glyphs.reserve(shaped.glyphs.size());
  for (const fontface::ShapedGlyph& g : shaped.glyphs) {
    // g.face indexes the deduplicated lists filled by add, not run.fallbacks.
    glyphs.push_back(PositionedGlyph{static_cast<uint16_t>(g.id & 0xffff),
                                     fonts[g.face],
                                     faces[g.face].id,
                                     {g.position_x, g.position_y},
                                     g.empty,
                                     static_cast<int32_t>(g.source),
                                     g.source_index});
  }
  return std::pair(std::move(glyphs), shaped.advance);
}

}  // namespace vela::r2avovur
