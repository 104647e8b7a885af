/*
 * Checks the preparation that comes before drawing: it validates nodes, strokes, geometry and
 * clips, and builds a tree with device-space bounds. The message tables pin the exact error text
 * and, where an input breaks two rules, which one is reported first. The stroke tests call
 * PrepareAnimatedStrokeWithPaint with a stand-alone paint callback, so real paint preparation
 * plays no part in them. The others prepare a whole document and read flags, runs, edge counts and
 * bounds from the result.
 */
#include "vela/v2azoraduva/r2avovur/preflight.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vela::r2avovur {
namespace {

using namespace velaodara;

const Paint kRed = SolidPaint{{255, 0, 0, 255}};

// Options made from an empty document, with the background cleared so that only the nodes under
// test paint.
FrameOptions Options() {
  FrameOptions o = VisualizerOptions(Document{});
  o.background.reset();
  return o;
}

// Prepares a 20 by 20 document around root and returns "ok" or the error text. A node without an
// id is given "n" in place, which is the name the expected messages carry; an id already set is
// kept. root must not be null.
std::string PrepareError(NodePtr root, FrameOptions o = Options()) {
  root->id = root->id.empty() ? "n" : root->id;
  auto doc = NewDocument({0, 0, 20, 20}, root);
  // Preparation receives a bare pointer, so doc has to stay alive until the result has been read.
  base::Result<PreparedDocument> p = PrepareDocument(base::Background(), doc.get(), o);
  return p.ok() ? "ok" : p.error().Message();
}

StrokePtr MakeStroke(Stroke s) { return std::make_shared<Stroke>(std::move(s)); }

TEST(Preflight, StrokeStyleRules) {
  struct Case {
    Stroke stroke;
    std::string want;
  };
  // A zero dash is refused even at width 0, and two dashes of 1e308 are finite singly but overflow
  // when added. The miter limit is checked only for miter joins, so the same 0.5 passes with a
  // bevel. A stroke of width 0 still has its paint checked, as the pattern case shows.
  for (const Case& c : std::vector<Case>{
           {{.paint = kRed, .width = -1}, "r2avovur: node \"n\" rectangle stroke: invalid stroke"},
           {{.paint = kRed, .width = 1, .dash_offset = NAN},
            "r2avovur: node \"n\" rectangle stroke: invalid stroke"},
           {{.paint = kRed, .width = 0, .dashes = {1, 0}},
            "r2avovur: node \"n\" rectangle stroke: invalid stroke dash"},
           {{.paint = kRed, .width = 1, .dashes = {1e308, 1e308}},
            "r2avovur: node \"n\" rectangle stroke: invalid stroke dash total"},
           {{.paint = kRed, .width = 1, .join = LineJoin::kJoinMiter, .miter_limit = 0.5},
            "r2avovur: node \"n\" rectangle stroke: invalid miter limit 0.5"},
           {{.paint = kRed, .width = 1, .join = LineJoin::kJoinBevel, .miter_limit = 0.5}, "ok"},
           {{.paint = kRed, .width = 1, .cap = static_cast<LineCap>(3)},
            "r2avovur: node \"n\" rectangle stroke: unsupported line cap 3"},
           {{.paint = kRed, .width = 1, .join = static_cast<LineJoin>(4)},
            "r2avovur: node \"n\" rectangle stroke: unsupported line join 4"},
           {{.paint = PatternPaint{}, .width = 0},
            "r2avovur: node \"n\" rectangle stroke: pattern tile has zero width or height"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PrepareError(NewNode(Rect{.box = {1, 1, 5, 5}, .stroke = MakeStroke(c.stroke)})),
              c.want);
  }
}

TEST(Preflight, MiterLimitDefaultsToFour) {
  // Accepts any paint and returns a default prepared one, leaving only the stroke's own fields to
  // test.
  auto paint = [](const Paint&, const std::optional<Color>&, const Box&,
                  const Matrix&) -> base::Result<PreparedPaintPtr> {
    return std::make_shared<PreparedPaint>();
  };
  auto prepared = PrepareAnimatedStrokeWithPaint(
      MakeStroke({.paint = kRed, .width = 2, .join = LineJoin::kJoinMiter}), std::nullopt, 7.0,
      paint, {}, Identity());
  ASSERT_TRUE(prepared.ok());
  // The stroke leaves its miter limit unset, and preparation fills in 4.
  EXPECT_EQ((*prepared)->miter_limit, 4);
  EXPECT_EQ((*prepared)->dash_offset, 7);  // the animated offset wins
  // An animated offset with no stroke to apply it to is an error; it is not ignored.
  EXPECT_EQ(PrepareAnimatedStrokeWithPaint(nullptr, std::nullopt, 1.0, paint, {}, Identity())
                .error()
                .Message(),
            "stroke animation targets missing stroke");
}

TEST(Preflight, EqualSolidStrokesShareOnePreparedStroke) {
  // Makes a new prepared paint on each call, so sharing must come from comparing values, not paint
  // pointers. Solids carry their colour across, and other paints are marked with a gradient kind
  // to keep them out of sharing.
  auto paint = [](const Paint& p, const std::optional<Color>&, const Box&,
                  const Matrix&) -> base::Result<PreparedPaintPtr> {
    auto prepared = std::make_shared<PreparedPaint>();
    if (const auto* solid = std::get_if<SolidPaint>(&p)) {
      prepared->solid = solid->color;
    } else {
      prepared->kind = PreparedPaintKind::kLinear;
    }
    return PreparedPaintPtr(prepared);
  };
  // Wraps the call and returns null after a recorded failure, so that one bad case does not
  // dereference a missing result.
  auto prepare = [&](Stroke s, std::optional<double> animated_offset = std::nullopt) {
    auto prepared = PrepareAnimatedStrokeWithPaint(MakeStroke(std::move(s)), std::nullopt,
                                                   animated_offset, paint, {}, Identity());
    EXPECT_TRUE(prepared.ok()) << prepared.error().Message();
    return prepared.ok() ? *prepared : nullptr;
  };
  const Paint blue = SolidPaint{{0, 0, 255, 255}};
  PreparedStrokePtr a = prepare({.paint = kRed, .width = 2, .dashes = {1, 2}, .dash_offset = 7});
  // Equal values share, an animated offset equal to the stroke's own too.
  EXPECT_EQ(prepare({.paint = kRed, .width = 2, .dashes = {1, 2}, .dash_offset = 7}), a);
  // The stroke has no offset of its own here and the animation supplies 7. The final offsets are
  // what is compared, so it matches a.
  EXPECT_EQ(prepare({.paint = kRed, .width = 2, .dashes = {1, 2}}, 7.0), a);
  // Any difference, -0 against 0 included, gives another stroke.
  for (const Stroke& other : std::vector<Stroke>{
           {.paint = blue, .width = 2, .dashes = {1, 2}, .dash_offset = 7},
           {.paint = kRed, .width = 3, .dashes = {1, 2}, .dash_offset = 7},
           {.paint = kRed,
           .width = 2,
           .cap = LineCap::kCapRound,
           .dashes = {1, 2},
           .dash_offset = 7},
           {.paint = kRed, .width = 2, .dashes = {1, 3}, .dash_offset = 7},
           {.paint = kRed, .width = 2, .dashes = {1, 2}, .dash_offset = 6},
       }) {
    // Both a and b stay held while the same stroke is prepared again, so equal pointers mean one
    // shared object and not an address used twice.
    PreparedStrokePtr b = prepare(other);
    EXPECT_NE(b, a);
    EXPECT_EQ(prepare(other), b);
  }
  // -0.0 == 0.0 is true for doubles, so a plain comparison of values would wrongly merge these
  // two.
  EXPECT_NE(prepare({.paint = kRed, .width = 1, .dash_offset = -0.0}),
            prepare({.paint = kRed, .width = 1, .dash_offset = 0.0}));
  // Gradient strokes are never shared.
  Stroke gradient{.paint = LinearGradient{.end = {1, 0}}, .width = 1};
  // The inputs are identical, yet two separate objects come back.
  EXPECT_NE(prepare(gradient), prepare(gradient));
}

// Stroke runs are the point lists a stroke is drawn along. When they would equal the outline the
// prepared primitive sets a flag and keeps no copy, and StrokeRuns() then returns the outline;
// dashes or a dropped repeat point force separate runs.
TEST(Preflight, UndashedStrokesWithoutRepeatsUseTheOutlineAsTheirRuns) {
  StrokePtr solid = MakeStroke({.paint = kRed, .width = 2});
  StrokePtr dashed = MakeStroke({.paint = kRed, .width = 2, .dashes = {3, 1}});
  const PathCommands triangle = {MoveTo({2, 2}), LineTo({15, 2}), LineTo({15, 15}), ClosePath()};
  // The same triangle closed onto its first point: the repeat is dropped
  // from the runs, so they are not the outline.
  const PathCommands repeat = {MoveTo({2, 2}), LineTo({15, 2}), LineTo({15, 15}), LineTo({2, 2}),
                               ClosePath()};
  // shared tells whether the outline is expected to serve as the runs.
  struct Case {
    std::string name;
    Primitive primitive;
    bool shared;
  };
  // The order matters: the pixel checks after the loop pick the plain path, the dashed one and the
  // closing repeat as 0, 3 and 4.
  std::vector<Case> cases = {
      {"path", Path{.commands = triangle, .fill = kRed, .stroke = solid}, true},
      {"stroke only", Path{.commands = triangle, .stroke = solid}, true},
      {"rectangle", Rect{.box = {2, 2, 10, 10}, .stroke = solid}, true},
      {"dashed", Path{.commands = triangle, .fill = kRed, .stroke = dashed}, false},
      {"closing repeat", Path{.commands = repeat, .fill = kRed, .stroke = solid}, false},
  };
  std::vector<std::vector<uint8_t>> pixels;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = NewDocument({0, 0, 20, 20}, NewNode(c.primitive));
    base::Result<PreparedDocument> prepared =
        PrepareDocument(base::Background(), doc.get(), Options());
    ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
    const PreparedPrimitive& p = *prepared->root->primitive;
    EXPECT_EQ(p.stroke_runs_are_subpaths, c.shared);
    // The flag and the stored runs exclude each other: stored runs exist exactly when the outline
    // is not used.
    EXPECT_EQ(p.stroke_runs.empty(), c.shared);
    // Whichever source is used, the accessor must return something to draw.
    ASSERT_FALSE(p.StrokeRuns().empty());
    if (!c.shared && c.name == "closing repeat") {
      ASSERT_EQ(p.StrokeRuns().size(), 1u);
      // Four points were given, but the last equals the first and ClosePath already returns there,
      // so three remain.
      EXPECT_EQ(p.StrokeRuns()[0].points, (std::vector<Point>{{2, 2}, {15, 2}, {15, 15}}));
    }
    // Renders the document from the start, so the pixels come from the whole path and not from the
    // preparation inspected above.
    base::Result<Frame> frame = Render(base::Background(), *doc, Options());
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    pixels.push_back(frame->pixels.pix);
  }
  // The triangle draws alike whether its runs are its outline or a copy.
  EXPECT_EQ(pixels[0], pixels[4]);
  // Dashes must change the picture; otherwise the equality above could hold without the stroke
  // having any effect.
  EXPECT_NE(pixels[0], pixels[3]);
}

TEST(Preflight, GeometryRules) {
  struct Case {
    Primitive primitive;
    Matrix transform;
    std::string want;
  };
  // Fill rule 2 is reported although that path has no fill and also begins with a line, so the
  // rule is checked before the commands. 1e30 scaled by 1e10 is 1e40, past the float32 limit of
  // about 3.4e38. In the last case the box is a point at the origin, which any scale leaves at 0,
  // so only the width overflows: 1e10 times 1e300 is beyond a double. An ellipse with both radii 0
  // is valid.
  for (const Case& c : std::vector<Case>{
           {Rect{.box = {0, 0, 1, 1}, .radius_x = -0.5, .fill = kRed}, Identity(),
            "r2avovur: node \"n\" rectangle has invalid corner radius"},
           {Rect{.box = {0, 0, -1, 1}, .fill = kRed}, Identity(),
            "r2avovur: node \"n\" rectangle: negative box size"},
           {Ellipse{.radius_x = -1, .fill = kRed}, Identity(),
            "r2avovur: node \"n\" ellipse has invalid geometry"},
           {Ellipse{.radius_x = 0, .radius_y = 0, .fill = kRed}, Identity(), "ok"},
           {Path{.commands = {LineTo({1, 1})}, .fill_rule = static_cast<FillRule>(2)}, Identity(),
            "r2avovur: node \"n\" path has invalid fill rule 2"},
           {Path{.commands = {LineTo({1, 1})}, .fill = kRed}, Identity(),
            "r2avovur: node \"n\" path: command 0: line before move"},
           {Rect{.box = {0, 0, 1e30, 1}, .fill = kRed}, Scale(1e10, 1),
            "r2avovur: node \"n\" geometry: point is outside the finite float32 raster domain"},
           {Rect{.box = {0, 0, 0, 0}, .stroke = MakeStroke({.paint = kRed, .width = 1e10})},
            Scale(1e300, 1e300), "r2avovur: node \"n\" stroke has non-finite transformed width"},
       }) {
    SCOPED_TRACE(c.want);
    NodePtr node = NewNode(c.primitive);
    node->SetTransform(c.transform);
    EXPECT_EQ(PrepareError(node), c.want);
  }
}

TEST(Preflight, NodeRules) {
  NodePtr bad_blend = NewNode();
  // Modes 0 to 5 are the valid ones, so 6 is the first value past them.
  bad_blend->blend = static_cast<BlendMode>(6);
  EXPECT_EQ(PrepareError(bad_blend),
            "r2avovur: node \"n\" uses invalid or unsupported blend mode 6");
  NodePtr opacity = NewNode();
  opacity->opacity = 1.5;
  EXPECT_EQ(PrepareError(opacity), "r2avovur: node \"n\" has invalid transform or opacity");
  NodePtr tracked = NewNode();
  // The track sets only its property; its duration is not positive and the animation's own message
  // is passed on behind the node's name and the track's index.
  tracked->SetAnimations({Track{.property = AnimationProperty::kAnimateTransform}});
  EXPECT_EQ(PrepareError(tracked),
            "r2avovur: node \"n\" animation 0: velaodara: animation duration must be positive");
  NodePtr clip_rule = NewNode();
  auto clip = std::make_shared<Clip>();
  clip->path.fill_rule = static_cast<FillRule>(2);
  clip->path.commands = {LineTo({1, 1})};  // never flattened: the rule fails first
  clip_rule->SetClip(clip);
  EXPECT_EQ(PrepareError(clip_rule), "r2avovur: node \"n\" clip has invalid fill rule 2");
  NodePtr mask = NewNode();
  // A mask with nothing set in it is refused, not treated as no mask.
  mask->SetMask(std::make_shared<Mask>());
  EXPECT_EQ(PrepareError(mask), "r2avovur: node \"n\" has invalid mask");
}

TEST(Preflight, PreparedTreeBoundsAndClips) {
  NodePtr root = NewNode(Rect{.box = {2, 2, 4, 4}, .fill = kRed});
  root->id = "root";
  NodePtr child = NewNode(Ellipse{.center = {15, 15}, .radius_x = 2, .radius_y = 2, .fill = kRed});
  auto clip = std::make_shared<Clip>();
  clip->path.commands = {MoveTo({0, 0}), LineTo({10, 0}), LineTo({10, 10}), ClosePath()};
  child->SetClip(clip);
  root->children.push_back(child);
  auto doc = NewDocument({0, 0, 20, 20}, root);
  base::Result<PreparedDocument> p = PrepareDocument(base::Background(), doc.get(), Options());
  ASSERT_TRUE(p.ok()) << p.error().Message();
  const PreparedNode& r = *p->root;
  // The square covers 2 to 6 and its bounds run from 1 to 7: one spare pixel on each side.
  EXPECT_EQ(r.primitive->bounds, (PixelRect{{1, 1}, {7, 7}}));
  const PreparedNode& c = *r.children[0];
  ASSERT_NE(c.clip, nullptr);
  // Three points and a close make three edges, the closing one included.
  EXPECT_EQ(c.clip->edges, 3);
  EXPECT_EQ(c.clip->bounds, (PixelRect{{-1, -1}, {11, 11}}));
  // The child's content lies outside its clip: it can paint nothing.
  EXPECT_TRUE(c.bounds.Empty());
  // A parent's bounds cover its own primitive and its children, and an empty child adds nothing.
  EXPECT_EQ(r.bounds, (PixelRect{{1, 1}, {7, 7}}));
  // An even-odd path keeps a device copy and its edge count.
  NodePtr eo = NewNode(Path{
      .commands = {MoveTo({1, 1}), LineTo({5, 1}), LineTo({5, 5}), ClosePath(), MoveTo({9, 9})},
      .fill_rule = FillRule::kFillEvenOdd,
      .fill = kRed});
  // A shift of one pixel tells device points from user points: (1, 1) must be stored as (2, 1).
  eo->SetTransform(Translate(1, 0));
  auto eo_doc = NewDocument({0, 0, 20, 20}, eo);
  // This replaces the first tree, which r and c refer into, so neither may be used from here on.
  p = PrepareDocument(base::Background(), eo_doc.get(), Options());
  ASSERT_TRUE(p.ok());
  // The triangle gives three edges; the lone move to (9, 9) at the end adds none.
  EXPECT_EQ(p->root->primitive->even_odd_edges, 3);
  EXPECT_EQ(p->root->primitive->even_odd_subpaths[0].points[0], (Point{2, 1}));
}

}  // namespace
}  // namespace vela::r2avovur
