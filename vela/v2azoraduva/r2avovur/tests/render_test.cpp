/*
 * Renders small documents end to end and compares exact pixels, exact error texts or the planned
 * resource figures. Render first checks the options and the scene against its limits and then
 * draws, so a refused scene yields a message instead of a frame. Most tests start from Options,
 * whose background is transparent, so that the alpha of a pixel shows its coverage directly. The
 * remaining tests cover cancellation, a workspace reused across frames, and one document drawn on
 * several threads at once.
 */
#include "vela/v2azoraduva/r2avovur/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

const Paint kRedPaint = SolidPaint{{255, 0, 0, 255}};

FrameOptions Options() {
  FrameOptions o = VisualizerOptions(Document{});
  // Without a background, pixels that nothing covers stay at alpha 0, which the coverage checks
  // below rely on.
  o.background.reset();
  return o;
}

NodePtr Named(std::string id, Primitive p = {}) {
  NodePtr n = NewNode(std::move(p));
  n->id = std::move(id);
  return n;
}

std::vector<int> PixelAt(const Frame& f, int x, int y) {
  // Rows are stride bytes apart and pixels take 4 bytes. The cast makes the row offset a size_t
  // product, and x and y are not range checked, so callers must stay inside the frame.
  const uint8_t* p = f.pixels.pix.data() + static_cast<size_t>(y) * f.pixels.stride + 4 * x;
  // Widened to int so that a failed comparison prints numbers rather than characters.
  return {p[0], p[1], p[2], p[3]};
}

// Folds success into the word "ok", so one string comparison covers both outcomes and tables can
// list either.
std::string ErrorOf(const base::Result<Frame>& r) { return r.ok() ? "ok" : r.error().Message(); }

TEST(Render, HalfPixelRectangleGoldenPixels) {
  // The box spans 2.5 to 8.5 across and 1.5 to 5.5 down, so each side cuts its pixels in half.
  auto doc = NewDocument({0, 0, 12, 8}, NewNode(Rect{.box = {2.5, 1.5, 6, 4}, .fill = kRedPaint}));
  base::Result<Frame> frame = Render(base::Background(), *doc, Options());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  ASSERT_EQ(frame->Width(), 12);
  ASSERT_EQ(frame->Height(), 8);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 12; x++) {
      bool in_x = x >= 2 && x <= 8, in_y = y >= 1 && y <= 5;
      bool edge_x = x == 2 || x == 8, edge_y = y == 1 || y == 5;
      int alpha = 0;
      // Coverage times 255, rounded: a corner has 0.5 * 0.5 = 0.25, giving 63.75 and so 64; a side
      // has 0.5, giving 127.5 and so 128.
      if (in_x && in_y) alpha = edge_x && edge_y ? 64 : (edge_x || edge_y ? 128 : 255);
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // Converted back from premultiplied: partial red pixels read pure red.
      std::vector<int> want =
          alpha ? std::vector<int>{255, 0, 0, alpha} : std::vector<int>{0, 0, 0, 0};
      EXPECT_EQ(PixelAt(*frame, x, y), want);
    }
  }
}

TEST(Render, BackgroundsAreLaidAndConverted) {
  // The rectangle covers columns 0 and 1 only, which leaves column 3 to show the bare background.
  auto doc = NewDocument({0, 0, 4, 4}, NewNode(Rect{.box = {0, 0, 2, 4}, .fill = kRedPaint}));
  FrameOptions opaque = Options();
  opaque.background = FromNRGBA({10, 20, 30, 255});
  base::Result<Frame> frame = Render(base::Background(), *doc, opaque);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(PixelAt(*frame, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(*frame, 3, 3), (std::vector<int>{10, 20, 30, 255}));

  FrameOptions half = Options();
  // A half transparent background must survive the trip through premultiplied storage: red has to
  // return as 255, not as 128.
  half.background = FromNRGBA({255, 0, 0, 128});
  frame = Render(base::Background(), *NewDocument({0, 0, 4, 4}, NewNode()), half);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(PixelAt(*frame, 1, 1), (std::vector<int>{255, 0, 0, 128}));

  EXPECT_EQ(ToNRGBA(Gray16(65535)), (Color{255, 255, 255, 255}));
  // The factor 257 widens 8 bits to 16. Dividing by alpha gives 64 / 128 * 255 = 127.5 and 32 /
  // 128 * 255 = 63.75, and the expected 127 and 63 show that the result is rounded down.
  EXPECT_EQ(ToNRGBA({64 * 257, 32 * 257, 0, 128 * 257}), (Color{127, 63, 0, 128}));
}

// The line runs from x = 2 to x = 8 at y = 5 with width 2, so its body fills columns 2 to 7 of
// rows 4 and 5 exactly. A cap can reach one further pixel, half the width, into columns 1 and 8.
TEST(Render, StrokeCapsGolden) {
  struct Case {
    LineCap cap;
    int left, right;  // first and last fully covered column
  };
  for (const Case& c : std::initializer_list<Case>{
           {LineCap::kCapButt, 2, 7}, {LineCap::kCapSquare, 1, 8}, {LineCap::kCapRound, 1, 8}}) {
    SCOPED_TRACE(static_cast<int>(c.cap));
    auto stroke = std::make_shared<Stroke>(Stroke{.paint = kRedPaint, .width = 2, .cap = c.cap});
    auto doc =
        NewDocument({0, 0, 10, 10},
                    NewNode(Path{.commands = {MoveTo({2, 5}), LineTo({8, 5})}, .stroke = stroke}));
    base::Result<Frame> frame = Render(base::Background(), *doc, Options());
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    for (int x = 0; x < 10; x++) {
      SCOPED_TRACE(x);
      // Rows 3 and 6 touch the stroke's edges at y = 4 and y = 6 but must stay empty whatever the
      // cap.
      EXPECT_EQ(PixelAt(*frame, x, 3)[3], 0);
      EXPECT_EQ(PixelAt(*frame, x, 6)[3], 0);
      int alpha = PixelAt(*frame, x, 4)[3];
      if (x >= 2 && x <= 7) {
        EXPECT_EQ(alpha, 255);
      } else if (x == 1 || x == 8) {
        // Square caps cover the pixel. A round cap covers a quarter disc of
        // radius 1 (pi/4, 200) less what its flattening within 0.375 pixel
        // cuts off; butt caps nothing.
        if (c.cap == LineCap::kCapSquare) {
          EXPECT_EQ(alpha, 255);
        } else if (c.cap == LineCap::kCapRound) {
          EXPECT_GE(alpha, 160);
          EXPECT_LE(alpha, 200);
        } else {
          EXPECT_EQ(alpha, 0);
        }
      } else {
        EXPECT_EQ(alpha, 0);
      }
    }
  }
}

// Zero is not treated alike for every limit: it is refused for max_nodes but accepted for
// max_scanline_work and max_text_shaping_runs.
TEST(Render, OptionsAreValidated) {
  auto doc = NewDocument({0, 0, 4, 4}, NewNode());
  struct Case {
    std::function<void(FrameOptions&)> change;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {[](FrameOptions& o) { o.scale = 0; }, "r2avovur: scale must be finite and positive"},
           {[](FrameOptions& o) { o.scale = std::nan(""); },
            "r2avovur: scale must be finite and positive"},
           {[](FrameOptions& o) { o.time = std::chrono::nanoseconds(-1); },
            "r2avovur: frame time must not be negative"},
           {[](FrameOptions& o) { o.max_nodes = 0; },
            "r2avovur: every frame resource limit must be positive"},
           {[](FrameOptions& o) { o.max_offscreen_bytes = -1; },
            "r2avovur: every frame resource limit must be positive"},
           {[](FrameOptions& o) { o.max_scanline_work = 0; }, "ok"},
           {[](FrameOptions& o) { o.max_text_shaping_runs = 0; }, "ok"},
       }) {
    // Each case starts from fresh options, so one change cannot mask another.
    FrameOptions o = Options();
    c.change(o);
    EXPECT_EQ(ErrorOf(Render(base::Background(), *doc, o)), c.want);
  }
  FrameOptions o = Options();
  // A zero here asks CompleteOptions to fill the value in: it follows max_assets when that is 10
  // but stops at 64 when that is 4096.
  o.max_font_faces_per_text = 0;
  o.max_assets = 10;
  EXPECT_EQ(CompleteOptions(o).max_font_faces_per_text, 10);
  o.max_assets = 4096;
  EXPECT_EQ(CompleteOptions(o).max_font_faces_per_text, 64);
}

// A scene of `paths` filled triangles under one group.
std::shared_ptr<Document> Triangles(int paths) {
  // The root counts as a node too, so a scene of n triangles has n + 1 nodes and, with ClosePath
  // counted, 4n path commands.
  NodePtr root = Named("root");
  for (int i = 0; i < paths; i++) {
    // Triangles are 4 wide at a pitch of 5, so twenty fill the width of 100 and the twenty-first
    // lands on the first again.
    double x = i % 20 * 5;
    root->children.push_back(Named(
        "t" + std::to_string(i),
        Path{.commands = {MoveTo({x, 1}), LineTo({x + 4, 1}), LineTo({x + 2, 4}), ClosePath()},
             .fill = kRedPaint}));
  }
  return NewDocument({0, 0, 100, 100}, root);
}

// Each case lowers one limit, or raises the scale, until one scene no longer fits, and the full
// message is compared. The message therefore also fixes which check fires first: a changed order
// of checks can fail a case even if every limit still works. Scenes are built by functions so that
// each render gets a new document.
TEST(Render, EveryLimitRefusesOversizedScenes) {
  struct Case {
    std::string name;
    std::function<void(FrameOptions&)> limit;
    std::function<std::shared_ptr<Document>()> scene;
    std::string want;
  };
  // Four nodes and twelve commands: a limit of 3 nodes is passed by the last triangle, and a limit
  // of 11 commands by the fourth command of "t2", reported as index 3.
  auto plain = [] { return Triangles(3); };
  // The root counts as depth 1, so its child is at depth 2.
  auto deep = [] {
    NodePtr root = Named("root");
    root->children.push_back(Named("child"));
    return NewDocument({0, 0, 10, 10}, root);
  };
  auto animated = [] {
    NodePtr n = Named("a");
    // Two tracks hold 2 + 1 = 3 keyframes, so with a limit of 2 the second track, index 1, is the
    // one blamed.
    n->SetAnimations({Track{.property = AnimationProperty::kAnimateOpacity, .keyframes = {{}, {}}},
                      Track{.property = AnimationProperty::kAnimateTransform, .keyframes = {{}}}});
    return NewDocument({0, 0, 10, 10}, n);
  };
  auto assets = [] {
    auto doc = NewDocument({0, 0, 10, 10}, Named("root"));
    // "b" is added first but errors name "a", so assets are not visited in insertion order. At a
    // limit of 150 bytes "a" fits and fails as a font, being only zeros; at 50 its 100 bytes are
    // refused before any parsing.
    doc->assets["b"] = FontAsset{.data = std::vector<uint8_t>(100)};
    doc->assets["a"] = FontAsset{.data = std::vector<uint8_t>(100)};
    return doc;
  };
  auto filtered = [] {
    NodePtr n = Named("f");
    // Two filters on a single node: the filter count is held to max_nodes, so a limit of 1 still
    // admits the node but not its filters.
    n->SetFilters({GaussianBlur{}, DropShadow{}});
    return NewDocument({0, 0, 10, 10}, n);
  };
  // The closing side counts as an edge here, which makes three. The mask reaches one pixel past 90
  // on the right and below, hence 91 by 91.
  auto even_odd = [] {
    return NewDocument({0, 0, 100, 100},
                       Named("eo", Path{.commands = {MoveTo({0, 0}), LineTo({90, 0}),
                                                     LineTo({90, 90}), ClosePath()},
                                        .fill_rule = FillRule::kFillEvenOdd,
                                        .fill = kRedPaint}));
  };
  // Plan figures of three triangles in a 100 x 100 frame: each has 2 edges
  // (its horizontal side is dropped), so the rasteriser retains
  // 8 * (100 + 100) + 4 + 104 * 2 = 1812 bytes, and each costs 181 work units
  // (100 rows + 2 edges + 2 * 2 visible + 2 * 6 active rows + 12 crossings +
  // 2 * 3 rows + 3 * 3 rows * 5 columns). The even-odd triangle's mask is
  // 91 x 91 pixels with 3 edges: 91 * 91 * 16 * 3 = 397488.
  for (const Case& c : std::vector<Case>{
           {"width", [](FrameOptions& o) { o.max_width = 99; }, plain,
            "r2avovur: frame width 100 exceeds limit 99"},
           {"huge width", [](FrameOptions& o) { o.scale = 1e4; }, plain,
            "r2avovur: frame width 1000000 exceeds limit 32768"},
           {"height", [](FrameOptions& o) { o.max_height = 50; }, plain,
            "r2avovur: frame height 100 exceeds limit 50"},
           {"pixels", [](FrameOptions& o) { o.max_pixels = 9999; }, plain,
            "r2avovur: frame pixels exceed limit 9999"},
           {"nodes", [](FrameOptions& o) { o.max_nodes = 3; }, plain,
            "r2avovur: node count exceeds limit 3"},
           {"depth", [](FrameOptions& o) { o.max_depth = 1; }, deep,
            "r2avovur: node depth 2 exceeds limit 1"},
           {"path commands", [](FrameOptions& o) { o.max_path_commands = 11; }, plain,
            "r2avovur: node \"t2\" path: command 3: path command count exceeds limit 11"},
           {"tracks", [](FrameOptions& o) { o.max_animation_tracks = 1; }, animated,
            "r2avovur: node \"a\" causes animation track count to exceed limit 1"},
           {"keyframes", [](FrameOptions& o) { o.max_animation_keyframes = 2; }, animated,
            "r2avovur: node \"a\" animation 1 causes keyframe count to exceed limit 2"},
           {"assets", [](FrameOptions& o) { o.max_assets = 1; }, assets,
            "r2avovur: asset count 2 exceeds limit 1"},
           {"asset bytes", [](FrameOptions& o) { o.max_asset_bytes = 150; }, assets,
            "r2avovur: font asset \"a\": parse TrueType/OpenType font: FreeType error 0x85"},
           {"asset bytes 2", [](FrameOptions& o) { o.max_asset_bytes = 50; }, assets,
            "r2avovur: asset \"a\" causes retained asset bytes to exceed limit 50"},
           {"filters", [](FrameOptions& o) { o.max_nodes = 1; }, filtered,
            "r2avovur: node \"f\" causes filter count to exceed structural limit 1"},
           {"offscreen", [](FrameOptions& o) { o.max_offscreen_bytes = 150; }, plain,
            "r2avovur: solid fill scanline edges exceed the offscreen storage limit: scanline "
            "edge limit exceeded"},
           {"offscreen peak", [](FrameOptions& o) { o.max_offscreen_bytes = 1600; }, plain,
            "r2avovur: peak offscreen pixel storage 1812 bytes exceeds limit 1600"},
           {"scanline work", [](FrameOptions& o) { o.max_scanline_work = 100; }, plain,
            "r2avovur: scanline work 543 exceeds limit 100"},
           {"even-odd work", [](FrameOptions& o) { o.max_even_odd_clip_work = 1000; }, even_odd,
            "r2avovur: even-odd clip work 397488 exceeds limit 1000"},
       }) {
    SCOPED_TRACE(c.name);
    // Only the limit under test is changed; the rest stay at their defaults, such as the 32768
    // that the huge width runs into.
    FrameOptions o = Options();
    c.limit(o);
    EXPECT_EQ(ErrorOf(Render(base::Background(), *c.scene(), o)), c.want);
  }
}

TEST(Render, LimitsAreInclusiveAndThePlanCoversDrawing) {
  // The figures of the table above, exactly: drawing runs on budgets taken
  // from the plan (edge capacity, scanline work, offscreen bytes), so a
  // render at the planned limits also proves that drawing stayed within them.
  FrameOptions o = Options();
  o.max_path_commands = 12;  // three triangles charge 4 points each
  // Three triangles at 181 units each; the same scene is refused above when the limit is lower.
  o.max_scanline_work = 543;
  o.max_offscreen_bytes = 1812;
  EXPECT_EQ(ErrorOf(Render(base::Background(), *Triangles(3), o)), "ok");
}

TEST(Render, Int64DomainGuards) {
  // 2^32 * 2^31 is 2^63 pixels, one more than an int64 can hold.
  EXPECT_EQ(FinalFrameStorageBytes(int64_t{1} << 32, int64_t{1} << 31).error().Message(),
            "r2avovur: final frame storage exceeds the int64 domain");
  // 2^62 pixels still fit an int64 as a count, but at four bytes each they do not, and a different
  // message says so.
  EXPECT_EQ(FinalFrameStorageBytes(int64_t{1} << 31, int64_t{1} << 31).error().Message(),
            "r2avovur: final frame storage exceeds the platform integer domain");
  EXPECT_EQ(*FinalFrameStorageBytes(3, 2), 24);
  // The area alone, 2^70, overflows before the edge count matters.
  EXPECT_EQ(EvenOddMaskWork({{0, 0}, {int64_t{1} << 40, int64_t{1} << 30}}, 1000).error().Message(),
            "r2avovur: even-odd clip work exceeds the int64 domain");
  // A wide mask with 40 edges is charged 33600, well below the plain product 100 * 10 * 16 * 40 =
  // 640000. With 20 edges, or at 15 pixels wide, the plain product applies: 1000 * 16 * 20 =
  // 320000.
  EXPECT_EQ(*EvenOddMaskWork({{0, 0}, {100, 10}}, 40), 33600);
  EXPECT_EQ(*EvenOddMaskWork({{0, 0}, {100, 10}}, 20), 320000);
  EXPECT_EQ(*EvenOddMaskWork({{0, 0}, {15, 10}}, 40), 15 * 10 * 16 * 40);
}

TEST(Render, StructuralErrorsNameTheNode) {
  NodePtr loop = Named("loop");
  // The node now owns a reference to itself, and a walk without a cycle check would not end.
  loop->children.push_back(loop);
  EXPECT_EQ(ErrorOf(Render(base::Background(), *NewDocument({0, 0, 4, 4}, loop), Options())),
            "r2avovur: node cycle at \"loop\"");
  loop->children.clear();  // break the cycle so the node can be freed

  NodePtr holes = Named("holes");
  holes->children = {Named("ok"), nullptr};
  EXPECT_EQ(ErrorOf(Render(base::Background(), *NewDocument({0, 0, 4, 4}, holes), Options())),
            "r2avovur: node \"holes\" child 1 is nil");

  // A shared node is counted once per place it appears: the root and two uses of one child make 3,
  // over the limit of 2.
  NodePtr twice = Named("twice");
  NodePtr shared = Named("shared", Rect{.box = {0, 0, 1, 1}, .fill = kRedPaint});
  twice->children = {shared, shared};
  FrameOptions o = Options();
  o.max_nodes = 2;
  EXPECT_EQ(ErrorOf(Render(base::Background(), *NewDocument({0, 0, 4, 4}, twice), o)),
            "r2avovur: node count exceeds limit 2");

  auto no_root = NewDocument({0, 0, 4, 4}, nullptr);
  EXPECT_EQ(ErrorOf(Render(base::Background(), *no_root, Options())),
            "r2avovur: document has no root node");
  // A view box of zero width cannot be mapped to a frame, even though the document has a root.
  auto bad_box = NewDocument({0, 0, 0, 4}, Named("r"));
  EXPECT_EQ(ErrorOf(Render(base::Background(), *bad_box, Options())), "r2avovur: invalid viewbox");
}

TEST(Render, ImageOfAMissingAssetRefusesItsNode) {
  struct Case {
    std::string name;
    NodePtr node;
    std::string want;
  };
  // The document's asset table is left empty, so the name "a" cannot be found; the message must
  // give both the node and the asset.
  NodePtr image = Named("img", Image{.asset = "a", .box = {0, 0, 1, 1}});
  for (const Case& c : std::vector<Case>{
           {"image", image, "r2avovur: node \"img\" image references missing asset \"a\""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(Render(base::Background(), *NewDocument({0, 0, 4, 4}, c.node), Options())),
              c.want);
  }
}

TEST(Render, ViewBoxMapsToTheFrame) {
  auto doc =
      NewDocument({0, 0, 100.2, 10}, NewNode(Rect{.box = {0, 0, 100.2, 10}, .fill = kRedPaint}));
  // The width 100.2 is rounded up to 101 columns. The last one is covered for 0.2 of its width,
  // and 0.2 * 255 = 51.
  base::Result<Frame> frame = Render(base::Background(), *doc, Options());
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->Width(), 101);
  // Stretch maps the view box onto 100.2 device pixels, not 101.
  EXPECT_EQ(PixelAt(*frame, 100, 5)[3], 51);

  auto meet =
      NewDocument({0, 0, 200, 100}, NewNode(Rect{.box = {0, 0, 200, 100}, .fill = kRedPaint}));
  // Fitting 200 by 100 into 100 by 100 halves it to 100 by 50. Centring leaves (100 - 50) / 2 = 25
  // empty rows above and below, so rows 25 to 74 are painted.
  meet->logical_width = meet->logical_height = 100;
  meet->viewport_fit = ViewportFit::kViewportMeet;
  meet->viewport_align = ViewportAlign::kViewportAlignCenter;
  frame = Render(base::Background(), *meet, Options());
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(PixelAt(*frame, 50, 24)[3], 0);
  EXPECT_EQ(PixelAt(*frame, 50, 25)[3], 255);
  EXPECT_EQ(PixelAt(*frame, 50, 74)[3], 255);
  EXPECT_EQ(PixelAt(*frame, 50, 75)[3], 0);
}

TEST(Render, CancelledContextReturnsItsError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the call, so the result does not depend on timing.
  cancel();
  base::Result<Frame> frame = Render(ctx, *Triangles(3), Options());
  EXPECT_TRUE(base::Is(frame.error(), base::ErrCanceled));
}

TEST(Render, WorkspaceReusesCanvasAndRasterizer) {
  RenderWorkspace workspace;
  auto doc = Triangles(5);
  base::Result<Frame> first = RenderWith(base::Background(), *doc, &workspace, Options());
  ASSERT_TRUE(first.ok());
  // The address is kept to prove that the second render uses the same rasteriser object, not
  // merely an equal one.
  const scanline::Rasterizer* kept = workspace.rasterizer.get();
  ASSERT_NE(kept, nullptr);
  base::Result<Frame> second = RenderWith(base::Background(), *doc, &workspace, Options());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(workspace.rasterizer.get(), kept);
  EXPECT_EQ(first->pixels.pix, second->pixels.pix);
  // A transparent background clears what the previous frame left.
  auto small = NewDocument({0, 0, 100, 50}, NewNode());
  // Pixel (2, 2) was under the first triangle in the earlier frames, so leftover paint would show
  // there.
  base::Result<Frame> third = RenderWith(base::Background(), *small, &workspace, Options());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(PixelAt(*third, 2, 2), (std::vector<int>{0, 0, 0, 0}));
}

TEST(Render, OneDocumentRendersOnSeveralThreadsAlike) {
  auto doc = Triangles(60);
  base::Result<Frame> want = Render(base::Background(), *doc, Options());
  ASSERT_TRUE(want.ok());
  // Sized before the threads start, so each writes its own element and the vector never moves.
  std::vector<std::vector<uint8_t>> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    // The index is captured by value because the loop changes it; the document and results are
    // captured by reference and outlive the join below.
    threads.emplace_back([&, i] {
      base::Result<Frame> f = Render(base::Background(), *doc, Options());
      if (f.ok()) got[i] = f->pixels.pix;
    });
  }
  for (std::thread& t : threads) t.join();
  // A failed render leaves its entry empty, which cannot equal the wanted pixels, so failures in a
  // thread are caught here.
  for (const auto& pixels : got) EXPECT_EQ(pixels, want->pixels.pix);
}

}  // namespace
}  // namespace vela::r2avovur
