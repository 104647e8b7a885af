#pragma once
// Preparation: before a pixel is drawn, the document is checked against
// every frame limit, its view box mapped to device pixels, its assets
// registered, and its node tree walked once into a device-space prepared
// tree with every structural count charged. Drawing works from the prepared
// tree alone. Internal to the renderer.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/later_parts.h"
#include "vela/v2azoraduva/r2avovur/paint.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/stroke.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

struct PreparedNode;
struct PreparedImage;
struct PreparedRasterAsset;
class RenderSession;
struct SettledRaster;
struct PreparedFont;
struct TextGlyphs;
struct PositionedGlyph;
}  // namespace vela::r2avovur
namespace vela::fontface {
class ShapingWorkspace;
}  // namespace vela::fontface
namespace vela::r2avovur {

struct PreparedPrimitive {
  PixelRect reference_bounds;          // region-mode origin; empty otherwise
  std::vector<Subpath> subpaths;       // fill outline, local coordinates
  std::vector<StrokeRun> stroke_runs;  // empty when stroke_runs_are_subpaths
  // An undashed stroke whose runs would be the outline's own points (no
  // repeated point, none shorter than 2 points): the outline is kept once
  // and serves as both. A frame's outlines live until drawing.
  bool stroke_runs_are_subpaths = false;
  Matrix transform;       // local to device
  PreparedPaintPtr fill;  // null: no fill
  velaodara::FillRule fill_rule = velaodara::FillRule::kFillNonZero;
  std::vector<Subpath> even_odd_subpaths;  // even-odd fills: device space
  int64_t even_odd_edges = 0;
  PreparedStrokePtr stroke;                    // null: no stroke
  std::unique_ptr<PreparedNode> vector;        // nested content (text, glyph groups, vector images)
  std::shared_ptr<const PreparedImage> image;  // a raster image
  PixelRect bounds;                            // device pixels the primitive can paint

  // The stroke's centre-line runs.
  const std::vector<StrokeRun>& StrokeRuns() const {
    return stroke_runs_are_subpaths ? subpaths : stroke_runs;
  }
};

struct PreparedClip {
  PixelRect reference_bounds;
  std::vector<Subpath> subpaths;  // device coordinates
  velaodara::FillRule fill_rule = velaodara::FillRule::kFillNonZero;
  PixelRect bounds;
  int64_t edges = 0;  // points of the subpaths with at least 2 points
};

struct PreparedMask {
  velaodara::MaskType kind = velaodara::MaskType::kMaskAlpha;
  std::unique_ptr<PreparedNode> root;
};

struct PreparedNode {
  double opacity = 1;
  uint8_t blend = 0;  // 255: soft light, colour glyphs only
  bool isolated = false;
  std::unique_ptr<PreparedPrimitive> primitive;
  std::vector<std::unique_ptr<PreparedNode>> children;
  std::vector<PreparedFilter> filters;
  std::unique_ptr<PreparedClip> clip;
  std::unique_ptr<PreparedMask> mask;
  PixelRect content_bounds;
  PixelRect bounds;  // content widened by filters, cut by clip and mask

  // Drawn through an offscreen layer.
  bool IsEffect() const {
    return isolated || opacity < 1 || blend != 0 || !filters.empty() || clip || mask;
  }
};

// The plan of what drawing a tree will cost.
struct RenderResources {
  int64_t peak_offscreen_bytes = 0;
  int64_t even_odd_clip_work = 0;
  int64_t scanline_work = 0;
  int64_t rasterizer_bytes = 0;
  int rasterizer_width = 0, rasterizer_height = 0, rasterizer_edges = 0;
};

struct PreparedDocument {
  int width = 0, height = 0;
  std::optional<velaodara::Color> background;
  std::unique_ptr<PreparedNode> root;
  std::vector<PreparedPatternTile*> patterns;
  RenderResources resources;
};

// What a node's animation tracks impose on its primitive.
struct AnimatedOverrides {
  std::optional<velaodara::Color> fill_color;
  std::optional<velaodara::Color> stroke_color;
  std::optional<double> dash_offset;
  std::map<int64_t, velaodara::DropShadow> shadows;
};

// Options with the five zero defaults filled in.
FrameOptions CompleteOptions(FrameOptions options);
base::Result<void> ValidateOptions(const FrameOptions& options);
base::Result<int64_t> FinalFrameStorageBytes(int64_t width, int64_t height);

// The whole-frame preparation (band height 0); with a band height of 1 or
// more, shapes get reference bounds and the frame is planned band by band
// for drawing in region mode.
base::Result<PreparedDocument> PrepareDocument(
    const base::Context& ctx, const velaodara::Document* doc, const FrameOptions& options,
    int64_t band_height = 0, RenderSession* session = nullptr,
    std::shared_ptr<const velaodara::Document> shared = {});
// Draws a prepared document into a new frame (or the workspace's canvas).
base::Result<Frame> RenderPrepared(const base::Context& ctx, PreparedDocument prepared,
                                   RenderWorkspace* workspace, const FrameOptions& options);

// Reference bounds of every primitive, stroke and clip under `node`, as if
// the frame were drawn whole into `rect`.
base::Result<void> SetBandReferenceBounds(const base::Context& ctx, PreparedNode* node,
                                          const PixelRect& rect);
// The bands of `frame`, band_height rows each (the last may be shorter).
std::vector<PixelRect> FrameBands(const PixelRect& frame, int64_t band_height);
// The plan of drawing the frame band by band with shared tiles; checks the
// limits after every band.
base::Result<RenderResources> PlanBandResources(const base::Context& ctx, const PreparedNode* root,
                                                const PixelRect& frame, int64_t band_height,
                                                const std::vector<PreparedPatternTile*>& tiles,
                                                const FrameOptions& options);

// One render's preparation state.
class Preflight {
 public:
  Preflight(const base::Context& ctx, const velaodara::Document& doc, const FrameOptions& options,
            PixelRect frame)
      : ctx_(ctx), doc_(doc), options_(options), frame_bounds_(frame) {}

  base::Result<void> Assets();
  base::Result<std::unique_ptr<PreparedNode>> Node(const velaodara::Node* node, int64_t depth,
                                                   int64_t import_depth, const Matrix& parent);
  base::Result<void> AddPreparedNodes(int64_t n);
  base::Result<void> AddPathSegment();
  base::Result<std::unique_ptr<PreparedClip>> Clip(std::string_view id, const velaodara::Clip* clip,
                                                   const Matrix& m);
  // The frame grown by 2^61 - 1 on every side, saturating: the reference for
  // content that reaches into the frame from outside.
  PixelRect PreparationBounds() const;

  // The asset an image names: exactly one of the two is set.
  struct ImageAssetRef {
    std::shared_ptr<const PreparedRasterAsset> raster;
    const velaodara::VectorAsset* vector = nullptr;
  };
  base::Result<ImageAssetRef> ImageAsset(std::string_view id, const velaodara::Image& image,
                                         const AnimatedOverrides& overrides);
  base::Result<std::unique_ptr<PreparedPrimitive>> ImagePrimitive(
      std::string_view id, const velaodara::Image& image, const Matrix& m, int64_t depth,
      int64_t import_depth, const AnimatedOverrides& overrides);
  base::Result<std::unique_ptr<PreparedPrimitive>> RasterImage(
      std::string_view id, const velaodara::Image& image, const Matrix& m,
      std::shared_ptr<const PreparedRasterAsset> asset);
  base::Result<std::unique_ptr<PreparedPrimitive>> VectorImage(std::string_view id,
                                                               const velaodara::Image& image,
                                                               const Matrix& m,
                                                               const velaodara::VectorAsset& asset,
                                                               int64_t depth, int64_t import_depth);
  base::Result<std::unique_ptr<PreparedClip>> ImageBoxClip(std::string_view id,
                                                           std::string_view asset_id,
                                                           const Box& box, const Matrix& m);
  // Assets come from (and are shared through) this session; the document
  // must be the one being prepared.
  void UseSession(RenderSession* session, std::shared_ptr<const velaodara::Document> doc) {
    session_ = session;
    session_doc_ = std::move(doc);
  }
  const std::map<velaodara::AssetID, std::shared_ptr<const PreparedRasterAsset>>& Rasters() const {
    return rasters_;
  }
  const std::map<velaodara::AssetID, velaodara::VectorAsset>& Vectors() const { return vectors_; }
  const velaodara::Document& Doc() const { return doc_; }
  const FrameOptions& Options() const { return options_; }
  int64_t DecodedBytes() const { return decoded_bytes_; }

  // Text: the run's glyphs positioned (validated, explicit or shaped) and
  // the run assembled into a primitive.
  base::Result<TextGlyphs> TextRunGlyphs(std::string_view id, const velaodara::TextRun& run);
  base::Result<std::unique_ptr<PreparedPrimitive>> TextPrimitive(std::string_view id,
                                                                 const velaodara::TextRun& run,
                                                                 const AnimatedOverrides& overrides,
                                                                 int64_t import_depth,
                                                                 const Matrix& m);
  const std::map<velaodara::AssetID, std::shared_ptr<PreparedFont>>& Fonts() const {
    return fonts_;
  }
  int64_t TextRunes() const { return text_runes_; }
  int64_t ShapedGlyphs() const { return shaped_glyphs_; }

  // Primitive preparation.
  base::Result<std::unique_ptr<PreparedPrimitive>> Primitive(std::string_view id,
                                                             const velaodara::Primitive& p,
                                                             const AnimatedOverrides& overrides,
                                                             const Matrix& m, int64_t depth,
                                                             int64_t import_depth);
  base::Result<std::unique_ptr<PreparedPrimitive>> FinishPrimitive(std::string_view id,
                                                                   std::vector<Subpath> subpaths,
                                                                   PreparedPaintPtr fill,
                                                                   PreparedStrokePtr stroke,
                                                                   const Matrix& m);
  base::Result<PreparedPaintPtr> PrepareAnimatedPaint(const velaodara::Paint& paint,
                                                      const std::optional<velaodara::Color>& color,
                                                      int64_t import_depth,
                                                      const velaodara::Box& box, const Matrix& m);
  base::Result<PreparedStrokePtr> PrepareAnimatedStroke(
      const velaodara::StrokePtr& stroke, const std::optional<velaodara::Color>& color,
      const std::optional<double>& dash_offset, int64_t import_depth, const velaodara::Box& box,
      const Matrix& m);

  // Shared pattern tiles by key; a null tile while its content is being
  // prepared (finding it again means the content refers to itself).
  std::map<PatternTileKey, std::shared_ptr<PreparedPatternTile>>& PatternTiles() {
    return pattern_tiles_;
  }
  // Tile content is prepared against the tile's own pixel rectangle.
  void SetFrameBounds(const PixelRect& r) { frame_bounds_ = r; }
  const base::Context& Ctx() const { return ctx_; }

  int64_t PathSegments() const { return path_segments_; }
  int64_t Nodes() const { return nodes_; }
  const PixelRect& FrameBounds() const { return frame_bounds_; }

 private:
  friend class RetainedVectorValidator;
  struct Entered {
    Matrix local;
    double opacity;
    AnimatedOverrides overrides;
  };
  base::Result<Entered> EnterNode(const velaodara::Node& node, int64_t depth);
  base::Result<void> ChargeAnimationWork(std::string_view id,
                                         const std::vector<velaodara::Track>& tracks);
  base::Result<void> ChargeFilterWork(std::string_view id,
                                      const std::vector<velaodara::Filter>& filters);
  base::Result<void> AddAssetBytes(std::string_view id, int64_t n);
  // Validates and decodes a raster asset (through the session when there is
  // one, taking a raster `settled` holds); gives the asset and the decoded
  // bytes to charge.
  base::Result<std::pair<std::shared_ptr<const PreparedRasterAsset>, int64_t>> AddRasterAsset(
      const velaodara::AssetID& id, const velaodara::RasterAsset& raster, SettledRaster* settled);
  base::Result<std::unique_ptr<PreparedPrimitive>> RectPrimitive(std::string_view id,
                                                                 const velaodara::Rect& rect,
                                                                 const Matrix& m,
                                                                 const AnimatedOverrides& overrides,
                                                                 int64_t import_depth);
  base::Result<std::unique_ptr<PreparedPrimitive>> EllipsePrimitive(
      std::string_view id, const velaodara::Ellipse& ellipse, const Matrix& m,
      const AnimatedOverrides& overrides, int64_t import_depth);
  base::Result<std::pair<std::vector<PositionedGlyph>, double>> PositionGlyphs(
      int32_t size, const velaodara::TextRun& run);
  base::Result<std::unique_ptr<PreparedPrimitive>> PathPrimitive(std::string_view id,
                                                                 const velaodara::Path& path,
                                                                 const Matrix& m,
                                                                 const AnimatedOverrides& overrides,
                                                                 int64_t import_depth);

  const base::Context ctx_;  // a handle: a preflight made from a temporary context stays valid
  const velaodara::Document& doc_;
  const FrameOptions& options_;  // completed
  PixelRect frame_bounds_;
  int64_t nodes_ = 0;
  int64_t path_segments_ = 0;
  int64_t animation_tracks_ = 0;
  int64_t animation_keyframes_ = 0;
  int64_t filters_ = 0;
  int64_t asset_bytes_ = 0;
  int64_t decoded_bytes_ = 0;
  std::unordered_set<const velaodara::Node*> active_;  // nodes on the walk path
  std::map<velaodara::AssetID, velaodara::VectorAsset> vectors_;
  std::map<velaodara::AssetID, std::shared_ptr<const PreparedRasterAsset>> rasters_;
  std::set<velaodara::AssetID> active_assets_;  // vector assets being imported on the walk path
  std::map<velaodara::AssetID, std::shared_ptr<PreparedFont>> fonts_;
  std::shared_ptr<fontface::ShapingWorkspace> shaping_;  // made on the first shaped run
  int64_t text_runes_ = 0;
  int64_t text_coverage_checks_ = 0;
  int64_t text_shaping_runs_ = 0;
  int64_t shaped_glyphs_ = 0;
  RenderSession* session_ = nullptr;
  std::shared_ptr<const velaodara::Document> session_doc_;
  std::map<PatternTileKey, std::shared_ptr<PreparedPatternTile>> pattern_tiles_;
};

// Stroke acceptance shared with retained vector validation.
base::Result<void> StrokeStyleError(const velaodara::Stroke& stroke);
using StrokePaintPreparer = std::function<base::Result<PreparedPaintPtr>(
    const velaodara::Paint&, const std::optional<velaodara::Color>&, const velaodara::Box&,
    const Matrix&)>;
base::Result<PreparedStrokePtr> PrepareAnimatedStrokeWithPaint(
    const velaodara::StrokePtr& stroke, const std::optional<velaodara::Color>& color,
    const std::optional<double>& dash_offset, const StrokePaintPreparer& paint,
    const velaodara::Box& box, const Matrix& m);

// The plan of a prepared tree over `region`.
base::Result<RenderResources> PlanRenderResourcesRegion(
    const base::Context& ctx, const PreparedNode* root, const PixelRect& region,
    int64_t offscreen_limit, bool region_mode, const std::vector<PreparedPatternTile*>& tiles);
// Region-mode bounds: what an effect layer, a stroke-only primitive or a
// mask layer can paint inside `region`.
base::Result<PixelRect> EffectRenderBounds(const base::Context& ctx, const PreparedNode* node,
                                           const PixelRect& region);
base::Result<PixelRect> StrokeRegionBounds(const base::Context& ctx, const PreparedPrimitive& p,
                                           const PixelRect& region);
base::Result<PixelRect> MaskRenderBounds(const base::Context& ctx, const PreparedMask& mask,
                                         const PixelRect& region, bool region_mode);
// Finite and within 2^20 on both axes.
bool BoundedRegionPoint(double x, double y);
// Finite, and within 2^40 once scaled.
bool BoundedStrokeLocalPoint(double x, double y, double scale);
// The stroke's device half-extent, raised for round caps and joins to cover a
// cubic quarter circle's control polygon.
double StrokeRegionExtent(const PreparedStroke& stroke, const Matrix& m);

// Even-odd coverage work of a rectangle with `edges` edges.
base::Result<int64_t> EvenOddMaskWork(const PixelRect& rect, int64_t edges);

// Draws a prepared tree into `canvas`.
base::Result<void> RenderNode(const base::Context& ctx, RgbaBitmap& canvas,
                              const PreparedNode* node, RasterScratch& scratch);
base::Result<void> DrawPrimitive(const base::Context& ctx, RgbaBitmap& canvas,
                                 const PreparedPrimitive& primitive, RasterScratch& scratch);

}  // namespace vela::r2avovur
