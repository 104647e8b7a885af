/*
 * Prepares one frame of a scene document: checks the options and dimensions, maps the view box to
 * pixels, resolves the assets, builds a tree of prepared nodes and plans the resources that
 * drawing it will take. PrepareDocument drives the work, and one Preflight object carries the
 * running totals and the asset maps through it. Assets are resolved before the node walk, and
 * patterns are collected and resources planned after it, since both read the finished tree. Node
 * calls itself for masks and children, passing the composed matrix down and taking pixel bounds
 * back up. Limits are charged as the walk goes, so an oversized document is refused part way
 * instead of being built whole.
 */
#include "vela/v2azoraduva/r2avovur/preflight.h"

#include <cmath>
#include <limits>
#include <set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/image_asset.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"
#include "vela/v2azoraduva/r2avovur/session.h"
#include "vela/v2azoraduva/r2avovur/text.h"

namespace vela::r2avovur {
namespace {

using velaodara::AnimationProperty;

constexpr int64_t kPreflightMaxInt64 = std::numeric_limits<int64_t>::max();

// Wraps the context's error as a Result so that TRY leaves the calling function as soon as the
// context reports one.
base::Result<void> PreflightPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

}  // namespace

// Zero means "not set" for these five limits only. A zero in another limit, or a negative value
// anywhere, passes through unchanged and is refused by ValidateOptions.
FrameOptions CompleteOptions(FrameOptions o) {
  // The default follows the path command limit up to a ceiling: a limit of 5000 gives 5000 runes,
  // a limit of 1000000 gives 100000. If the path command limit is itself zero, the result stays
  // zero and is refused later.
  if (o.max_text_runes_per_run == 0)
    o.max_text_runes_per_run = std::min<int64_t>(o.max_path_commands, 100000);
  if (o.max_font_faces_per_text == 0)
    o.max_font_faces_per_text = std::min<int64_t>(o.max_assets, 64);
  if (o.max_text_coverage_checks == 0) o.max_text_coverage_checks = 10000000;
  if (o.max_text_shaping_runs == 0)
    o.max_text_shaping_runs = std::min<int64_t>(o.max_path_commands, 100000);
  if (o.max_scanline_work == 0) o.max_scanline_work = kDefaultScanlineWork;
  return o;
}

// Expects options that CompleteOptions has filled in; a limit still at zero counts as an error
// here, not as a request for a default.
base::Result<void> ValidateOptions(const FrameOptions& o) {
  // The finite test is needed beside the comparison because NaN <= 0 is false and would otherwise
  // pass.
  if (!Finite(o.scale) || o.scale <= 0) {
    return base::Error::New("r2avovur: scale must be finite and positive");
  }
  if (o.time.count() < 0) return base::Error::New("r2avovur: frame time must not be negative");
  for (int64_t limit :
       {o.max_width, o.max_height, o.max_pixels, o.max_nodes, o.max_depth, o.max_path_commands,
        o.max_text_runes_per_run, o.max_font_faces_per_text, o.max_text_coverage_checks,
        o.max_text_shaping_runs, o.max_animation_tracks, o.max_animation_keyframes, o.max_assets,
        o.max_asset_bytes, o.max_decoded_asset_bytes, o.max_import_depth, o.max_offscreen_bytes,
        o.max_even_odd_clip_work, o.max_scanline_work}) {
    if (limit <= 0)
      return base::Error::New("r2avovur: every frame resource limit must be positive");
  }
  return base::Ok();
}

// Returns the bytes of a frame at four bytes per pixel, testing each product by division before it
// is formed so that no multiplication can overflow. For 3000000000 by 3000000000 the pixel count
// still fits in int64, but the maximum divided by it is 1, which is below 4, so the frame is
// refused.
base::Result<int64_t> FinalFrameStorageBytes(int64_t width, int64_t height) {
  // The width != 0 test guards the division; a zero width or height is accepted and gives zero
  // bytes.
  if (width < 0 || height < 0 || (width != 0 && kPreflightMaxInt64 / width < height)) {
    return base::Error::New("r2avovur: final frame storage exceeds the int64 domain");
  }
  int64_t pixels = width * height;
  if (pixels != 0 && kPreflightMaxInt64 / pixels < 4) {
    return base::Error::New("r2avovur: final frame storage exceeds the platform integer domain");
  }
  return 4 * pixels;
}

// The frame rectangle grown by 2^61 - 1 on each side, so that geometry far outside the frame keeps
// its real bounds while the values stay inside int64. A frame spanning 0 to 800 becomes -(2^61 -
// 1) to 800 + 2^61 - 1.
PixelRect Preflight::PreparationBounds() const {
  constexpr int64_t kGrow = 2305843009213693951;  // 2^61 - 1
  constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();
  // The comparison comes before the subtraction because v - kGrow would overflow for values near
  // the minimum; such values stick at the minimum. The upper side does the same at the maximum.
  auto lower = [](int64_t v) { return v < kMinInt64 + kGrow ? kMinInt64 : v - kGrow; };
  auto upper = [](int64_t v) {
    return v > kPreflightMaxInt64 - kGrow ? kPreflightMaxInt64 : v + kGrow;
  };
  return {{lower(frame_bounds_.min.x), lower(frame_bounds_.min.y)},
          {upper(frame_bounds_.max.x), upper(frame_bounds_.max.y)}};
}

// Returns a prepared document or the first error met. A band_height below 1 plans the frame as one
// region, a larger one plans it in bands. The session is used only when both session and shared
// are given; otherwise assets are prepared directly.
base::Result<PreparedDocument> PrepareDocument(const base::Context& ctx,
                                               const velaodara::Document* doc,
                                               const FrameOptions& given, int64_t band_height,
                                               RenderSession* session,
                                               std::shared_ptr<const velaodara::Document> shared) {
  // Frame checks, in order; each refuses before any work.
  TRY(PreflightPoll(ctx));
  if (doc == nullptr) return base::Error::New("r2avovur: nil document");
  // Defaults must be filled in before validation, which would refuse the zeros that stand for "not
  // set".
  const FrameOptions options = CompleteOptions(given);
  TRY(ValidateOptions(options));
  const velaodara::Box& vb = doc->view_box;
  // The view box sides are divisors in the mapping below, so zero is refused even though
  // ValidateBox is asked first.
  if (!velaodara::ValidateBox(vb).ok() || vb.width == 0 || vb.height == 0) {
    return base::Error::New("r2avovur: invalid viewbox");
  }
  if (!Finite(doc->logical_width) || !Finite(doc->logical_height) || doc->logical_width <= 0 ||
      doc->logical_height <= 0) {
    return base::Error::New("r2avovur: invalid logical dimensions");
  }
  if (static_cast<int>(doc->viewport_fit) > 1) {
    return base::Errorf("r2avovur: invalid viewport fit %d", static_cast<int>(doc->viewport_fit));
  }
  if (static_cast<int>(doc->viewport_align) > 1) {
    return base::Errorf("r2avovur: invalid viewport alignment %d",
                        static_cast<int>(doc->viewport_align));
  }
  // Two finite positive factors can still overflow to infinity or underflow to zero, so the
  // products are tested again.
  double sw = doc->logical_width * options.scale, sh = options.scale * doc->logical_height;
  if (!Finite(sw) || !Finite(sh) || sw <= 0 || sh <= 0) {
    return base::Error::New("r2avovur: invalid scaled dimensions");
  }
  // Rounding up keeps a partly covered last pixel: a scaled width of 100.2 gives a frame 101
  // pixels wide.
  double fw = std::ceil(sw), fh = std::ceil(sh);
  if (fw > static_cast<double>(options.max_width)) {
    return base::Errorf("r2avovur: frame width %s exceeds limit %d", base::FormatFixed(fw, 0),
                        options.max_width);
  }
  if (fh > static_cast<double>(options.max_height)) {
    return base::Errorf("r2avovur: frame height %s exceeds limit %d", base::FormatFixed(fh, 0),
                        options.max_height);
  }
  // 9223372036854775808 is 2^63. A limit equal to the int64 maximum rounds up to that value as a
  // double, so a width of exactly 2^63 gets past the limit test above, and casting it to int64
  // would be undefined.
  if (fw >= 9223372036854775808.0 || fh >= 9223372036854775808.0) {
    return base::Error::New("r2avovur: scaled dimensions exceed the platform integer domain");
  }
  int64_t width = static_cast<int64_t>(fw), height = static_cast<int64_t>(fh);
  // The height is at least 1 here, as it is the ceiling of a positive number. Dividing avoids an
  // overflowing product: with a limit of 1000000 and height 1000 the quotient is 1000, so width
  // 1000 passes and 1001 is refused.
  if (options.max_pixels / height < width) {
    return base::Errorf("r2avovur: frame pixels exceed limit %d", options.max_pixels);
  }
  TRY(FinalFrameStorageBytes(width, height));
  if (!doc->root) return base::Error::New("r2avovur: document has no root node");

  // View box to frame.
  double sx, sy, tx = 0, ty = 0;
  // Stretching scales each axis by the unrounded size, while the uniform fit below works from the
  // whole-pixel frame size.
  if (doc->viewport_fit == velaodara::ViewportFit::kViewportStretch) {
    sx = sw / vb.width;
    sy = sh / vb.height;
  } else {
    // The smaller ratio makes the whole view box fit. A 100 by 50 box in a 200 by 200 frame has
    // ratios 2 and 4, so s is 2 and the content covers 200 by 100; centring then sets tx to 0 and
    // ty to 50.
    double s =
        std::min(static_cast<double>(width) / vb.width, static_cast<double>(height) / vb.height);
    sx = sy = s;
    if (doc->viewport_align == velaodara::ViewportAlign::kViewportAlignCenter) {
      tx = (static_cast<double>(width) - vb.width * s) * 0.5;
      ty = (static_cast<double>(height) - vb.height * s) * 0.5;
    }
  }
  // Subtracting the scaled origin puts the view box corner at (tx, ty). With vb.x = 10, sx = 2 and
  // tx = 0 the offset is -20, so x = 10 lands on 0.
  Matrix view{sx, 0, 0, sy, tx - vb.x * sx, ty - vb.y * sy};
  if (!view.IsFinite()) return base::Error::New("r2avovur: viewbox mapping is non-finite");

  // Assets, the node tree, patterns and the plan.
  PixelRect frame{{0, 0}, {width, height}};
  Preflight preflight(ctx, *doc, options, frame);
  if (session != nullptr && shared) {
    // The session knows a document by the shared pointer's identity: the
    // bytes read must be that document's own.
    if (shared.get() != doc) {
      return base::Error::New("r2avovur: session document is not the rendered document");
    }
    preflight.UseSession(session, std::move(shared));
  }
  TRY(preflight.Assets());
  // The root counts as depth 1, with import depth 0, and takes the view mapping as its parent
  // matrix.
  std::unique_ptr<PreparedNode> root = TRY(preflight.Node(doc->root.get(), 1, 0, view));
  TRY(PreflightPoll(ctx));
  // The list holds plain pointers to tiles owned by paints in the tree. Moving the root pointer
  // later leaves the nodes where they are, so the list stays valid as long as the tree lives.
  std::vector<PreparedPatternTile*> tiles = TRY(CollectPreparedPatterns(ctx, root.get(), frame));
  RenderResources plan;
  if (band_height < 1) {
    plan = TRY(PlanRenderResourcesRegion(ctx, root.get(), frame, options.max_offscreen_bytes, false,
                                         tiles));
  } else {
    // Reference bounds go onto the tree and onto each tile before the band planner reads them. A
    // tile is measured against its own rectangle because its content is laid out in tile pixels,
    // not frame pixels.
    TRY(SetBandReferenceBounds(ctx, root.get(), frame));
    for (PreparedPatternTile* tile : tiles)
      TRY(SetBandReferenceBounds(ctx, tile->root.get(), tile->bounds));
    plan = TRY(PlanBandResources(ctx, root.get(), frame, band_height, tiles, options));
  }
  // The totals are compared once the plan is complete; a value equal to its limit is accepted.
  if (plan.peak_offscreen_bytes > options.max_offscreen_bytes) {
    return base::Errorf("r2avovur: peak offscreen pixel storage %d bytes exceeds limit %d",
                        plan.peak_offscreen_bytes, options.max_offscreen_bytes);
  }
  if (plan.even_odd_clip_work > options.max_even_odd_clip_work) {
    return base::Errorf("r2avovur: even-odd clip work %d exceeds limit %d", plan.even_odd_clip_work,
                        options.max_even_odd_clip_work);
  }
  if (plan.scanline_work > options.max_scanline_work) {
    return base::Errorf("r2avovur: scanline work %d exceeds limit %d", plan.scanline_work,
                        options.max_scanline_work);
  }
  PreparedDocument prepared;
  prepared.width = static_cast<int>(width);
  prepared.height = static_cast<int>(height);
  if (options.background) prepared.background = ToNRGBA(*options.background);
  prepared.root = std::move(root);
  prepared.patterns = std::move(tiles);
  prepared.resources = plan;
  return prepared;
}

// Charges source bytes against a total for the whole document. The total never passes the limit,
// so the subtraction cannot go negative, and a refused charge leaves it unchanged. With a limit of
// 100 and 70 held, 30 is accepted and 31 refused.
base::Result<void> Preflight::AddAssetBytes(std::string_view id, int64_t n) {
  if (options_.max_asset_bytes - asset_bytes_ < n) {
    return base::Errorf("r2avovur: asset %s causes retained asset bytes to exceed limit %d",
                        base::Quote(id), options_.max_asset_bytes);
  }
  asset_bytes_ += n;
  return base::Ok();
}

// Returns the prepared raster with its decoded-size charge but does not add that charge; Assets
// does so on success. The remaining allowance is handed to whichever route does the work, session
// or direct. settled may be null.
base::Result<std::pair<std::shared_ptr<const PreparedRasterAsset>, int64_t>>
Preflight::AddRasterAsset(const velaodara::AssetID& id, const velaodara::RasterAsset& raster,
                          SettledRaster* settled) {
  int64_t remaining = options_.max_decoded_asset_bytes - decoded_bytes_;
  if (session_ != nullptr) {
    return session_->Raster(ctx_, session_doc_, id, remaining, raster, settled);
  }
  // Validation runs first with the remaining allowance and supplies the format that decoding
  // needs, so a raster it refuses is never decoded here.
  auto [format, charge] = TRY(ValidateRasterAsset(ctx_, id, remaining, raster));
  std::shared_ptr<const PreparedRasterAsset> prepared =
      TRY(DecodeRasterAsset(ctx_, id, format, raster));
  return std::pair(std::move(prepared), charge);
}

// Fills the font, raster and vector maps that belong to this Preflight. Vector assets are checked
// as a group after the loop, when every asset is already in its map.
base::Result<void> Preflight::Assets() {
  int64_t n = static_cast<int64_t>(doc_.assets.size());
  if (n > options_.max_assets) {
    return base::Errorf("r2avovur: asset count %d exceeds limit %d", n, options_.max_assets);
  }
  if (n == 0) return base::Ok();
  // The rasters a session holds already, one slot per asset in map order.
  std::vector<SettledRaster> settled;
  if (session_ != nullptr) {
    TRY(PreflightPoll(ctx_));
    settled = session_->SettledRasters(session_doc_);
  }
  size_t index = 0;
  // std::map iterates the IDs in byte-wise order.
  for (const auto& [id, asset] : doc_.assets) {
    // Slots pair with assets by position, so index has to advance for each asset of any type,
    // before the branches that continue. Without a session the list is empty and each slot is
    // null.
    SettledRaster* slot = index < settled.size() ? &settled[index] : nullptr;
    index++;
    TRY(PreflightPoll(ctx_));
    if (id.empty()) return base::Error::New("r2avovur: empty asset ID");
    if (const auto* font = std::get_if<velaodara::FontAsset>(&asset)) {
      TRY(AddAssetBytes(id, static_cast<int64_t>(font->data.size())));
      base::Result<std::shared_ptr<PreparedFont>> prepared =
          session_ != nullptr ? session_->Font(ctx_, session_doc_, id, font->mime_type, font->data,
                                               font->face_index)
                              : ParsePreparedFont(font->data, font->face_index);
      if (!prepared.ok()) {
        // A failure caused by the context is returned as it is, so that callers see the
        // cancellation and not a broken font.
        if (base::Error err = ctx_.Err()) return err;
        return base::Errorf("r2avovur: font asset %s: %w", base::Quote(id), prepared.error());
      }
      fonts_[id] = std::move(*prepared);
      continue;
    }
    if (const auto* raster = std::get_if<velaodara::RasterAsset>(&asset)) {
      TRY(AddAssetBytes(id, static_cast<int64_t>(raster->data.size())));
      auto [prepared, charged] = TRY(AddRasterAsset(id, *raster, slot));
      // Added only after success, which shrinks the allowance offered to the next raster.
      decoded_bytes_ += charged;
      rasters_[id] = std::move(prepared);
      continue;
    }
    if (const auto* vector = std::get_if<velaodara::VectorAsset>(&asset)) {
      if (!velaodara::ValidateBox(vector->view_box).ok() || vector->view_box.width == 0 ||
          vector->view_box.height == 0) {
        return base::Errorf("r2avovur: vector asset %s has invalid viewbox", base::Quote(id));
      }
      if (!vector->root)
        return base::Errorf("r2avovur: vector asset %s has no root node", base::Quote(id));
      vectors_[id] = *vector;
      continue;
    }
    // Reached when the asset holds none of the three types handled above.
    return base::Errorf("r2avovur: asset %s is nil", base::Quote(id));
  }
  std::vector<velaodara::AssetID> vector_ids;
  for (const auto& [id, asset] : vectors_) vector_ids.push_back(id);
  return ValidateRetainedVectorAssets(*this, vector_ids);
}

// Counts visits, not distinct nodes: a node reached through two parents is charged twice. Charges
// must be positive, so the total can only grow.
base::Result<void> Preflight::AddPreparedNodes(int64_t n) {
  if (n <= 0) return base::Error::New("r2avovur: internal prepared node charge must be positive");
  if (options_.max_nodes - nodes_ < n) {
    return base::Errorf("r2avovur: node count exceeds limit %d", options_.max_nodes);
  }
  nodes_ += n;
  return base::Ok();
}

// Filters share the node limit's value but have a counter of their own, so they do not use up the
// node allowance.
base::Result<void> Preflight::ChargeFilterWork(std::string_view id,
                                               const std::vector<velaodara::Filter>& filters) {
  TRY(PreflightPoll(ctx_));
  int64_t n = static_cast<int64_t>(filters.size());
  if (options_.max_nodes - filters_ < n) {
    return base::Errorf("r2avovur: node %s causes filter count to exceed structural limit %d",
                        base::Quote(id), options_.max_nodes);
  }
  filters_ += n;
  return base::Ok();
}

// Charges tracks and then their keyframes to totals kept across all nodes. EnterNode calls this
// before it evaluates any track, so an oversized animation is refused before that work begins.
base::Result<void> Preflight::ChargeAnimationWork(std::string_view id,
                                                  const std::vector<velaodara::Track>& tracks) {
  TRY(PreflightPoll(ctx_));
  int64_t n = static_cast<int64_t>(tracks.size());
  if (options_.max_animation_tracks - animation_tracks_ < n) {
    return base::Errorf("r2avovur: node %s causes animation track count to exceed limit %d",
                        base::Quote(id), options_.max_animation_tracks);
  }
  animation_tracks_ += n;
  for (size_t i = 0; i < tracks.size(); i++) {
    TRY(PreflightPoll(ctx_));
    int64_t k = static_cast<int64_t>(tracks[i].keyframes.size());
    if (options_.max_animation_keyframes - animation_keyframes_ < k) {
      return base::Errorf("r2avovur: node %s animation %d causes keyframe count to exceed limit %d",
                          base::Quote(id), i, options_.max_animation_keyframes);
    }
    animation_keyframes_ += k;
  }
  return base::Ok();
}

// Checks a node, charges its costs and resolves its animations at the frame time. The results go
// into Entered and the node itself is not changed. The node is not marked active here; the caller
// does that once this has succeeded.
base::Result<Preflight::Entered> Preflight::EnterNode(const velaodara::Node& node, int64_t depth) {
  std::string_view id = node.id;
  if (depth > options_.max_depth) {
    return base::Errorf("r2avovur: node depth %d exceeds limit %d", depth, options_.max_depth);
  }
  // active_ holds the nodes on the path from the root to here. Meeting one again means a loop,
  // while a node shared by two siblings is allowed because it has been removed by the time the
  // second is visited.
  if (active_.count(&node)) return base::Errorf("r2avovur: node cycle at %s", base::Quote(id));
  TRY(AddPreparedNodes(1));
  if (!node.Transform().IsFinite() || !Finite(node.opacity) || node.opacity < 0 ||
      node.opacity > 1) {
    return base::Errorf("r2avovur: node %s has invalid transform or opacity", base::Quote(id));
  }
  if (static_cast<int>(node.blend) > 5) {
    return base::Errorf("r2avovur: node %s uses invalid or unsupported blend mode %d",
                        base::Quote(id), static_cast<int>(node.blend));
  }
  TRY(ChargeFilterWork(id, node.Filters()));
  TRY(ChargeAnimationWork(id, node.Animations()));
  Entered entered{node.Transform(), node.opacity, {}};
  // Duplicates are judged by property and index together, so drop shadows 0 and 1 may both be
  // animated, but two tracks for shadow 0 are refused. Other properties accept only index 0, which
  // limits them to one track each.
  std::set<std::pair<int, int64_t>> seen;
  for (size_t i = 0; i < node.Animations().size(); i++) {
    TRY(PreflightPoll(ctx_));
    const velaodara::Track& track = node.Animations()[i];
    int property = static_cast<int>(track.property);
    if (!seen.insert({property, track.target_index}).second) {
      return base::Errorf("r2avovur: node %s has duplicate animation target property %d index %d",
                          base::Quote(id), property, track.target_index);
    }
    base::Result<velaodara::AnimationValue> v = AnimationValueAt(ctx_, track, options_.time);
    if (!v.ok()) {
      if (base::Error err = ctx_.Err()) return err;  // cancellation is passed on unwrapped
      return base::Errorf("r2avovur: node %s animation %d: %w", base::Quote(id), i, v.error());
    }
    if (track.property != AnimationProperty::kAnimateDropShadow && track.target_index != 0) {
      return base::Errorf(
          "r2avovur: node %s animation %d uses non-zero target index for scalar property %d",
          base::Quote(id), i, property);
    }
    switch (track.property) {
      case AnimationProperty::kAnimateOpacity:
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(v->number >= 0 && v->number <= 1)) {
          return base::Errorf("r2avovur: node %s animation %d resolves opacity outside [0,1]",
                              base::Quote(id), i);
        }
        // The animated value replaces the node's own opacity and is not multiplied with it; the
        // transform below is replaced in the same way.
        entered.opacity = v->number;
        break;
      case AnimationProperty::kAnimateTransform:
        entered.local = v->transform;
        break;
      case AnimationProperty::kAnimateDashOffset:
        entered.overrides.dash_offset = v->number;
        break;
      case AnimationProperty::kAnimateFillColor:
        entered.overrides.fill_color = v->color;
        break;
      case AnimationProperty::kAnimateStrokeColor:
        entered.overrides.stroke_color = v->color;
        break;
      case AnimationProperty::kAnimateDropShadow:
        entered.overrides.shadows[track.target_index] = v->shadow;
        // The index ties the value to one shadow among the node's filters; Node passes this map on
        // when it normalizes them.
        break;
      default:
        return base::Errorf("r2avovur: node %s animation %d uses unknown property %d",
                            base::Quote(id), i, property);
    }
  }
  return entered;
}

// Prepares a node and everything below it. A null node gives a null result without error, so
// callers that need content test for null first. parent maps the enclosing coordinates to pixels,
// and the returned bounds are in those pixels.
base::Result<std::unique_ptr<PreparedNode>> Preflight::Node(const velaodara::Node* node,
                                                            int64_t depth, int64_t import_depth,
                                                            const Matrix& parent) {
  TRY(PreflightPoll(ctx_));
  if (node == nullptr) return std::unique_ptr<PreparedNode>();
  std::string_view id = node->id;
  Entered entered = TRY(EnterNode(*node, depth));
  active_.insert(node);
  // Removes the node from active_ on every way out, including the early returns inside TRY.
  // Without it, a node used again elsewhere would be reported as a cycle.
  struct Leave {
    std::unordered_set<const velaodara::Node*>& active;
    const velaodara::Node* node;
    ~Leave() { active.erase(node); }
  } leave{active_, node};

  // Children and the primitive use this product directly, while clip and mask add their own
  // transform to it. Finite factors can still overflow when multiplied, hence the test.
  Matrix m = parent.Mul(entered.local);
  if (!m.IsFinite())
    return base::Errorf("r2avovur: node %s has a non-finite composed transform", base::Quote(id));
  // Shadow overrides are applied here, but the filters are prepared only after the children, when
  // the content bounds are known.
  std::vector<NormalizedFilter> filters =
      TRY(NormalizeNodeFilters(ctx_, id, node->Filters(), entered.overrides.shadows));
  std::unique_ptr<PreparedPrimitive> primitive =
      TRY(Primitive(id, node->primitive, entered.overrides, m, depth, import_depth));
  const AnimatedOverrides& o = entered.overrides;
  // Without a primitive these overrides would have nothing to act on, so they are refused instead
  // of being silently dropped.
  if (!primitive && (o.fill_color || o.stroke_color || o.dash_offset)) {
    return base::Errorf("r2avovur: node %s has a paint or stroke animation but no primitive",
                        base::Quote(id));
  }
  auto prepared = std::make_unique<PreparedNode>();
  prepared->opacity = entered.opacity;
  prepared->blend = static_cast<uint8_t>(node->blend);
  // The bounds must be read before the next line moves the primitive away and leaves the pointer
  // null.
  PixelRect running = primitive ? primitive->bounds : PixelRect{};
  prepared->primitive = std::move(primitive);
  if (node->Clip()) prepared->clip = TRY(Clip(id, node->Clip().get(), m));
  if (node->Mask()) {
    const velaodara::Mask& mask = *node->Mask();
    if (!mask.transform.IsFinite() || static_cast<int>(mask.type) > 1 || !mask.root) {
      return base::Errorf("r2avovur: node %s has invalid mask", base::Quote(id));
    }
    Matrix mm = m.Mul(mask.transform);
    if (!mm.IsFinite()) {
      return base::Errorf("r2avovur: node %s has a non-finite composed mask transform",
                          base::Quote(id));
    }
    // Mask content goes through the same walk one level deeper, so it counts towards the depth and
    // node limits, and a mask that contains its own node is caught as a cycle.
    base::Result<std::unique_ptr<PreparedNode>> content =
        Node(mask.root.get(), depth + 1, import_depth, mm);
    if (!content.ok())
      return base::Errorf("r2avovur: node %s mask: %w", base::Quote(id), content.error());
    prepared->mask = std::make_unique<PreparedMask>();
    prepared->mask->kind = mask.type;
    prepared->mask->root = std::move(*content);
  }
  for (size_t i = 0; i < node->children.size(); i++) {
    TRY(PreflightPoll(ctx_));
    const velaodara::NodePtr& child = node->children[i];
    if (!child) return base::Errorf("r2avovur: node %s child %d is nil", base::Quote(id), i);
    std::unique_ptr<PreparedNode> c = TRY(Node(child.get(), depth + 1, import_depth, m));
    // c cannot be null, because a null child was refused above.
    running = UnionRect(running, c->bounds);
    prepared->children.push_back(std::move(c));
  }
  // Kept separately because filters may enlarge the area. If content spans 0 to 100 and filters
  // widen it by 8, this stays 0 to 100 while widened becomes -8 to 108; a clip ending at 50 then
  // cuts the final bounds to end at 50.
  prepared->content_bounds = running;
  PixelRect widened = running;
  prepared->filters = TRY(PrepareFilters(ctx_, id, filters, m, &widened));
  // Clip and mask narrow the area after the filters have widened it, so filter output beyond
  // either does not enlarge the node's bounds.
  if (prepared->clip) widened = widened.Intersect(prepared->clip->bounds);
  if (prepared->mask) widened = widened.Intersect(prepared->mask->root->bounds);
  prepared->bounds = widened;
  return prepared;
}

// Flattens a clip path to device-pixel subpaths with their edge count and bounds. A null clip
// gives a null result. m is the node's composed matrix, so the clip moves with the node.
base::Result<std::unique_ptr<PreparedClip>> Preflight::Clip(std::string_view id,
                                                            const velaodara::Clip* clip,
                                                            const Matrix& m) {
  if (clip == nullptr) return std::unique_ptr<PreparedClip>();
  if (!clip->transform.IsFinite()) {
    return base::Errorf("r2avovur: node %s has invalid clip transform", base::Quote(id));
  }
  int rule = static_cast<int>(clip->path.fill_rule);
  if (rule > 1)
    return base::Errorf("r2avovur: node %s clip has invalid fill rule %d", base::Quote(id), rule);
  Matrix cm = m.Mul(clip->transform);
  if (!cm.IsFinite()) {
    return base::Errorf("r2avovur: node %s has a non-finite composed clip transform",
                        base::Quote(id));
  }
  // Flattening is given cm, yet the points it returns are still in the path's own coordinates and
  // are mapped below. The callback charges segments as they are produced.
  base::Result<std::vector<Subpath>> local =
      FlattenScenePath(ctx_, clip->path, cm, [this] { return AddPathSegment(); });
  if (!local.ok())
    return base::Errorf("r2avovur: node %s clip: %w", base::Quote(id), local.error());
  auto prepared = std::make_unique<PreparedClip>();
  for (const Subpath& s : *local) {
    Subpath device{{}, s.closed};
    device.points.reserve(s.points.size());
    for (const Point& p : s.points) {
      Point d = cm.Point(p);
      // Each mapped point is checked before it is stored, so one unusable coordinate refuses the
      // whole clip.
      base::Result<void> ok = ValidateRasterPoint(d.x, d.y);
      if (!ok.ok())
        return base::Errorf("r2avovur: node %s clip geometry: %w", base::Quote(id), ok.error());
      device.points.push_back(d);
    }
    // A subpath of n points counts as n edges, the closing one included: a triangle adds 3. A
    // single point has no edge and adds nothing, though the subpath is still kept.
    if (device.points.size() >= 2) prepared->edges += static_cast<int64_t>(device.points.size());
    prepared->subpaths.push_back(std::move(device));
  }
  prepared->fill_rule = clip->path.fill_rule;
  // The points are already in device pixels, so the identity matrix is passed; using cm here would
  // apply the transform twice.
  prepared->bounds =
      SubpathPixelBounds(prepared->subpaths, PreparationBounds(), velaodara::Identity(), 0);
  return prepared;
}

}  // namespace vela::r2avovur
