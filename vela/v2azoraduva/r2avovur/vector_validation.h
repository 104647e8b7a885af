#pragma once
// Retained vector assets are checked once per render, before the document's
// own tree is prepared: each asset's tree is walked once in the shape the
// preparation walks it, limits (node depth, import depth, path commands and
// the node entry budgets) are charged, cycles between nodes and between
// assets are refused, and every geometry, clip, mask, paint and stroke the
// preparation could not draw is refused with its message. Each asset's
// import and node heights are remembered, so a further placement of it
// costs two comparisons.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {

// How deep a vector asset reaches: levels of nested imports (itself
// included) and node levels from its root.
struct RetainedVectorSummary {
  int64_t import_height = 0;
  int64_t node_height = 0;
};

// Import height and node height of a walked subtree.
struct RetainedHeights {
  int64_t import_height = 0;
  int64_t node_height = 0;
};

class RetainedVectorValidator {
 public:
  explicit RetainedVectorValidator(Preflight& preflight) : p_(preflight) {}

  base::Result<RetainedHeights> Asset(const velaodara::AssetID& id, int64_t import_depth,
                                      int64_t placement_depth);
  base::Result<RetainedHeights> Node(const velaodara::Node* node, int64_t depth,
                                     int64_t import_depth);
  // The path's commands: the whole list charged first, then each checked.
  base::Result<void> Path(const velaodara::Path& path);
  const std::map<velaodara::AssetID, RetainedVectorSummary>& Summaries() const {
    return summaries_;
  }

 private:
  struct PrimitiveResult {
    RetainedHeights heights;
    bool present = false;
  };
  base::Result<void> CheckSummaryDepths(std::string_view id, const RetainedVectorSummary& s,
                                        int64_t import_depth, int64_t placement_depth);
  base::Result<PrimitiveResult> Primitive(std::string_view id, const velaodara::Primitive& p,
                                          const AnimatedOverrides& o, int64_t depth,
                                          int64_t import_depth);
  base::Result<RetainedHeights> Shape(std::string_view id, const char* what,
                                      const velaodara::Paint& fill,
                                      const velaodara::StrokePtr& stroke,
                                      const std::optional<velaodara::Box>& box,
                                      const AnimatedOverrides& o, int64_t depth,
                                      int64_t import_depth);
  base::Result<RetainedHeights> ImagePrimitive(std::string_view id, const velaodara::Image& image,
                                               const AnimatedOverrides& o, int64_t depth,
                                               int64_t import_depth);
  base::Result<std::pair<RetainedHeights, bool>> Paint(const velaodara::Paint& paint,
                                                       bool color_animated,
                                                       const std::optional<velaodara::Box>& box,
                                                       int64_t depth, int64_t import_depth);
  base::Result<RetainedHeights> Stroke(const velaodara::StrokePtr& stroke, bool color_animated,
                                       bool dash_animated, const std::optional<velaodara::Box>& box,
                                       int64_t depth, int64_t import_depth);
  base::Result<void> GradientCommon(velaodara::PaintUnits units,
                                    const std::vector<velaodara::GradientStop>& stops,
                                    velaodara::SpreadMethod spread,
                                    const std::optional<velaodara::Box>& box,
                                    const Matrix& transform);
  base::Result<RetainedHeights> Pattern(const velaodara::PatternPaint& pattern,
                                        const std::optional<velaodara::Box>& box,
                                        int64_t import_depth);

  Preflight& p_;
  std::map<velaodara::AssetID, RetainedVectorSummary> summaries_;
  std::set<velaodara::AssetID> active_assets_;
  bool chain_invertible_ = true;
};

struct TextGlyphs;
// The box of the run's glyph render bounds and decorations; the zero box
// when there are none.
base::Result<velaodara::Box> TextObjectBounds(const base::Context& ctx, const TextGlyphs& text,
                                              const velaodara::TextRun& run);
// True for a gradient or pattern paint in object-bounding-box units.
bool PaintUsesObjectBoundingBox(const velaodara::Paint& paint);

}  // namespace vela::r2avovur
