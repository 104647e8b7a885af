#include "vela/v2azoraduva/velaodara/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vela/v2azoraduva/velaodara/tests/batch_glyphs.h"

namespace vela::velaodara {
namespace {

TEST(Scene, ConstructorsFillTheDocumentedDefaults) {
  NodePtr group = NewNode();
  EXPECT_EQ(group->Transform(), Identity());
  EXPECT_EQ(group->opacity, 1);
  EXPECT_EQ(group->blend, BlendMode::kBlendNormal);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(group->primitive));
  auto doc = NewDocument({0, 0, 300, 200}, group);
  EXPECT_EQ(doc->logical_width, 300);
  EXPECT_EQ(doc->logical_height, 200);
  EXPECT_EQ(doc->viewport_fit, ViewportFit::kViewportStretch);
  EXPECT_TRUE(doc->assets.empty());
  PathCommand arc = ArcTo(1, 2, 0.5, true, false, {3, 4});
  EXPECT_EQ(arc.kind, PathCommandKind::kPathArc);
  EXPECT_TRUE(arc.large_arc);
  EXPECT_FALSE(arc.sweep);
  EXPECT_EQ(arc.radius_x, 1);
  EXPECT_EQ(arc.radius_y, 2);
  EXPECT_EQ(arc.rotation, 0.5);
  EXPECT_EQ(arc.p1, (Point{3, 4}));
  EXPECT_EQ(arc.p2, Point());
  EXPECT_EQ(arc.p3, Point());
  PathCommand close = ClosePath();
  EXPECT_EQ(close.kind, PathCommandKind::kPathClose);
  EXPECT_EQ(close.p1, Point());
  EXPECT_EQ(ColorValue({1, 2, 3, 4}).kind, AnimationValueKind::kValueColor);
}

// The blend mode shares the primitive's padding: writing either leaves the
// other as it was, whatever kind the primitive is before and after.
TEST(Scene, BlendAndPrimitiveAreWrittenApart) {
  const Primitive kinds[] = {
      std::monostate(),
      Rect{.box = {1, 2, 3, 4}, .fill = SolidPaint{{1, 2, 3, 4}}},
      Ellipse{.center = {5, 6}, .radius_x = 7},
      Path{.commands = {MoveTo({1, 1}), ClosePath()}, .fill_rule = FillRule::kFillEvenOdd},
      TextRun{.text = "label", .strike = true},
      Image{.box = {0, 0, 8, 9}},
  };
  auto same = [](const Primitive& a, const Primitive& b) {
    if (a.index() != b.index()) return false;
    if (const auto* rect = std::get_if<Rect>(&a)) return rect->box == std::get<Rect>(b).box;
    if (const auto* ellipse = std::get_if<Ellipse>(&a)) {
      return ellipse->center == std::get<Ellipse>(b).center;
    }
    if (const auto* path = std::get_if<Path>(&a)) {
      return path->commands.size() == std::get<Path>(b).commands.size() &&
             path->fill_rule == std::get<Path>(b).fill_rule;
    }
    if (const TextRun* run = TextRunIf(a)) return run->text == TextRunOf(b).text && run->strike;
    if (const auto* image = std::get_if<Image>(&a)) return image->box == std::get<Image>(b).box;
    return true;
  };
  for (const Primitive& from : kinds) {
    for (const Primitive& to : kinds) {
      SCOPED_TRACE(testing::Message() << from.index() << " -> " << to.index());
      NodePtr node = NewNode("node", from);
      node->blend = BlendMode::kBlendLighten;
      EXPECT_TRUE(same(node->primitive, from));
      node->primitive = to;
      EXPECT_EQ(node->blend, BlendMode::kBlendLighten);
      EXPECT_TRUE(same(node->primitive, to));
      Primitive moved = to;
      node->primitive = std::move(moved);
      node->blend = BlendMode::kBlendDarken;
      EXPECT_TRUE(same(node->primitive, to));
      const Node copy = *node;
      EXPECT_EQ(copy.blend, BlendMode::kBlendDarken);
      EXPECT_TRUE(same(copy.primitive, to));
    }
  }
}

TEST(Scene, NodesMadeWithAnIdFillTheSameDefaults) {
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    std::optional<NodeBatch> batch;
    if (batched) batch.emplace();
    const std::string long_id(40, 'x');
    for (const std::string& id : {std::string(), std::string("short"), long_id}) {
      NodePtr node = NewNode(id, TextRun{.text = "label", .underline = true});
      EXPECT_EQ(node->id, id);
      EXPECT_TRUE(node->Classes().empty());
      EXPECT_EQ(node->Transform(), Identity());
      EXPECT_EQ(node->opacity, 1);
      EXPECT_EQ(node->blend, BlendMode::kBlendNormal);
      EXPECT_EQ(node->Clip(), nullptr);
      EXPECT_EQ(node->Mask(), nullptr);
      EXPECT_TRUE(node->Filters().empty());
      EXPECT_TRUE(node->children.empty());
      EXPECT_TRUE(node->Animations().empty());
      const TextRun& run = TextRunOf(node->primitive);
      EXPECT_EQ(run.text, "label");
      EXPECT_TRUE(run.underline);
    }
    NodePtr group = NewNode("group", {});
    EXPECT_EQ(group->id, "group");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(group->primitive));
  }
}

TEST(Scene, RareFieldsReadBackAndCopiesOwnTheirOwn) {
  auto clip = std::make_shared<const Clip>();
  auto mask = std::make_shared<const Mask>(Mask{.root = NewNode()});
  Node node;
  node.SetClasses({});  // nothing set yet: stays empty
  node.SetFilters({});
  EXPECT_TRUE(node.Classes().empty());
  node.SetClasses({"a", "b"});
  node.SetClip(clip);
  node.SetMask(mask);
  node.MutableFilters().push_back(GaussianBlur{.sigma_x = 2});
  node.SetAnimations({Track{.property = AnimationProperty::kAnimateDashOffset}});
  node.children.push_back(NewNode());

  Node copy = node;
  copy.MutableClasses().push_back("c");
  copy.MutableFilters().clear();
  copy.SetClip(nullptr);
  EXPECT_EQ(node.Classes(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node.Clip(), clip);
  EXPECT_EQ(node.Mask(), mask);
  ASSERT_EQ(node.Filters().size(), 1u);
  EXPECT_EQ(std::get<GaussianBlur>(node.Filters()[0]).sigma_x, 2);
  ASSERT_EQ(node.Animations().size(), 1u);
  EXPECT_EQ(node.Animations()[0].property, AnimationProperty::kAnimateDashOffset);
  EXPECT_EQ(copy.Classes(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(copy.Clip(), nullptr);
  EXPECT_EQ(copy.Mask(), mask);
  EXPECT_TRUE(copy.Filters().empty());
  EXPECT_EQ(copy.children, node.children);

  // Assigning over a node with fields set replaces them all; setting an
  // empty value clears one.
  copy = Node();
  EXPECT_TRUE(copy.Classes().empty());
  EXPECT_EQ(copy.Mask(), nullptr);
  EXPECT_TRUE(copy.Animations().empty());
  node.SetClasses({});
  node.SetMask(nullptr);
  EXPECT_TRUE(node.Classes().empty());
  EXPECT_EQ(node.Mask(), nullptr);
  EXPECT_EQ(node.Clip(), clip);
  Node moved = std::move(node);
  EXPECT_EQ(moved.Clip(), clip);
  EXPECT_EQ(moved.Filters().size(), 1u);
}

// Nodes given one record read it without a copy each; writing one node's
// fields copies the record for that node alone. Setting an empty value on a
// node without fields makes no record (two copies of a node holding one
// would share it).
TEST(Scene, NodesGivenOneExtrasRecordShareItUntilOneIsWritten) {
  base::CopyOnWrite<NodeExtras> record;
  record.Mutable().classes = {"badge"};
  record.Mutable().filters.assign(1, DropShadow{.sigma_x = 32});
  Node a, b;
  a.ShareExtras(record);
  b.ShareExtras(record);
  EXPECT_TRUE(a.SharedExtras().SharesWith(b.SharedExtras()));
  EXPECT_TRUE(a.SharedExtras().SharesWith(record));
  Node copy = a;
  EXPECT_TRUE(copy.SharedExtras().SharesWith(record));
  EXPECT_EQ(copy.Classes(), (std::vector<std::string>{"badge"}));

  b.MutableClasses().push_back("more");
  b.SetFilters({});
  EXPECT_FALSE(b.SharedExtras().SharesWith(record));
  EXPECT_EQ(b.Classes(), (std::vector<std::string>{"badge", "more"}));
  EXPECT_TRUE(b.Filters().empty());
  for (const Node* unchanged : {&a, &copy}) {
    EXPECT_TRUE(unchanged->SharedExtras().SharesWith(record));
    EXPECT_EQ(unchanged->Classes(), (std::vector<std::string>{"badge"}));
    ASSERT_EQ(unchanged->Filters().size(), 1u);
    EXPECT_EQ(std::get<DropShadow>(unchanged->Filters()[0]).sigma_x, 32);
  }
  EXPECT_EQ(record->classes, (std::vector<std::string>{"badge"}));

  Node plain;
  plain.SetClasses({});
  plain.SetClip(nullptr);
  plain.SetMask(nullptr);
  plain.SetFilters({});
  plain.SetAnimations({});
  const Node plain_copy = plain;
  EXPECT_FALSE(plain.SharedExtras().SharesWith(plain_copy.SharedExtras()));
  plain.SetClasses({"x"});
  const Node written_copy = plain;
  EXPECT_TRUE(plain.SharedExtras().SharesWith(written_copy.SharedExtras()));
}

TEST(Scene, PaintCopiesShareOneRecordThatOutlivesTheOriginal) {
  const std::vector<GradientStop> stops = {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}};
  auto paint = std::make_unique<Paint>(LinearGradient{.end = {1, 0}, .stops = stops});
  Paint copy = *paint;
  const LinearGradient* linear = PaintIf<LinearGradient>(*paint);
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(PaintIf<LinearGradient>(copy), linear);
  EXPECT_EQ(PaintIf<RadialGradient>(copy), nullptr);
  EXPECT_EQ(PaintIf<SolidPaint>(copy), nullptr);
  EXPECT_EQ(PaintIf<PatternPaint>(Paint()), nullptr);
  const Paint solid = SolidPaint{{9, 9, 9, 9}};
  ASSERT_NE(PaintIf<SolidPaint>(solid), nullptr);
  EXPECT_EQ(PaintIf<SolidPaint>(solid)->color, (Color{9, 9, 9, 9}));
  // The checked form gives the same record, and throws on any other kind,
  // none (and a paint left empty by a failed assignment) among them.
  EXPECT_EQ(&PaintAs<LinearGradient>(copy), linear);
  EXPECT_EQ(PaintAs<SolidPaint>(solid).color, (Color{9, 9, 9, 9}));
  struct Throws {
    operator PatternPaint() const { throw 1; }  // NOLINT: implicit
  };
  Paint valueless = solid;
  EXPECT_THROW(valueless.emplace<SharedPaint<PatternPaint>>(Throws{}), int);
  ASSERT_TRUE(valueless.valueless_by_exception());
  for (const Paint* other : std::initializer_list<const Paint*>{&copy, &solid, &valueless}) {
    EXPECT_THROW(PaintAs<PatternPaint>(*other), std::bad_variant_access);
  }
  EXPECT_THROW(PaintAs<RadialGradient>(Paint()), std::bad_variant_access);
  EXPECT_THROW(PaintAs<SolidPaint>(copy), std::bad_variant_access);

  // Copies made and dropped on several threads; the record goes with the
  // last of them, whichever thread drops it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([held = copy]() {
      for (int i = 0; i < 1000; ++i) {
        Paint again = held;
        Paint moved = std::move(again);
        ASSERT_EQ(PaintIf<LinearGradient>(moved)->stops.size(), 2u);
      }
    });
  }
  paint.reset();
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(PaintIf<LinearGradient>(copy)->stops.size(), 2u);
  EXPECT_EQ(PaintIf<LinearGradient>(copy)->stops[1].color, (Color{5, 6, 7, 8}));
  copy = RadialGradient{.radius = 3};
  EXPECT_EQ(PaintIf<RadialGradient>(copy)->radius, 3);
}

// A run's glyphs are shared by its copies until one is written; a list
// given no glyphs holds none, and the last holder may go on any thread.
TEST(Scene, GlyphListsShareTheirGlyphsUntilOneIsWritten) {
  GlyphList none, emptied = std::vector<Glyph>{};
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_FALSE(emptied.SharesWith(none));
  EXPECT_FALSE(GlyphList(emptied).SharesWith(emptied));  // no block to share

  TextRun run{.text = "ab", .glyphs = {Glyph{.id = 1, .advance = 5}, Glyph{.id = 2}}};
  TextRun copy = run;
  ASSERT_EQ(copy.glyphs.size(), 2u);
  EXPECT_TRUE(copy.glyphs.SharesWith(run.glyphs));
  EXPECT_EQ(copy.glyphs.data(), run.glyphs.data());
  copy.glyphs.Mutable().push_back(Glyph{.id = 3});
  EXPECT_FALSE(copy.glyphs.SharesWith(run.glyphs));
  ASSERT_EQ(run.glyphs.size(), 2u);
  EXPECT_EQ(copy.glyphs.back().id, 3u);
  EXPECT_EQ(copy.glyphs.front().advance, 5);
  // A list held alone is written in place.
  const Glyph* own = copy.glyphs.data();
  copy.glyphs.Mutable()[0].id = 9;
  EXPECT_EQ(copy.glyphs.data(), own);
  EXPECT_EQ(run.glyphs[0].id, 1u);

  NodePtr node = NewNode("t", run);
  std::thread([n = std::move(node)]() mutable { n.reset(); }).join();
  uint32_t ids = 0;
  for (const Glyph& g : run.glyphs) ids += g.id;
  EXPECT_EQ(ids, 3u);
}

// The run an empty holder makes to be written, under a batch and without
// one, and the copy of a holder, read field by field as the runs they
// were made from.
TEST(Scene, RunsMadeInTheirHoldersReadAsTheirSources) {
  TextRun written;
  written.text = std::string(40, 'w');
  written.origin = {3, 4};
  written.fallbacks = {"font:a"};
  written.fill = SolidPaint{};
  written.underline_progress = 0.5;
  written.glyphs = GlyphList{Glyph{.id = 5}};
  written.anchor = TextAnchor::kAnchorMiddle;
  written.underline = true;
  written.strike = true;
  auto expect_same = [](const TextRun& got, const TextRun& want) {
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.origin.x, want.origin.x);
    EXPECT_EQ(got.origin.y, want.origin.y);
    EXPECT_EQ(got.font.asset, want.font.asset);
    EXPECT_EQ(got.fallbacks, want.fallbacks);
    EXPECT_EQ(got.fill.index(), want.fill.index());
    EXPECT_EQ(got.stroke, want.stroke);
    EXPECT_EQ(got.underline_progress, want.underline_progress);
    ASSERT_EQ(got.glyphs.size(), want.glyphs.size());
    for (size_t i = 0; i < got.glyphs.size(); ++i) EXPECT_EQ(got.glyphs[i].id, want.glyphs[i].id);
    EXPECT_EQ(got.ink.valid, want.ink.valid);
    EXPECT_EQ(got.anchor, want.anchor);
    EXPECT_EQ(got.underline, want.underline);
    EXPECT_EQ(got.strike, want.strike);
  };
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "under a batch" : "on the heap");
    std::optional<NodeBatch> batch;
    if (batched) batch.emplace();
    TextRunHolder empty;
    expect_same(empty.Mutable(), TextRun{});
    TextRunHolder from(written);
    TextRunHolder copy(from);
    expect_same(*from, written);
    expect_same(*copy, written);
    EXPECT_NE(&*copy, &*from);
  }
}

// A node's run is held out of line: beside the node under a batch, on the
// heap without one; copies of the holder (and of the node) own their run.
TEST(Scene, TextRunsAreHeldApartAndCopiesOwnTheirOwn) {
  TextRunHolder none;
  EXPECT_TRUE(none->text.empty());
  EXPECT_EQ(&*none, &*TextRunHolder());  // every empty holder reads one run
  none.Mutable().text = "made";
  EXPECT_EQ(none->text, "made");
  TextRunHolder moved = std::move(none);
  EXPECT_EQ(moved->text, "made");
  EXPECT_TRUE(none->text.empty());  // NOLINT: moved from, reads as empty

  auto inside = [](const void* p, const std::byte* block) {
    const auto* at = static_cast<const std::byte*>(p);
    return at >= block && at < block + kBatchSmallBlockBytes;
  };
  NodePtr batched;
  const std::byte* block = nullptr;
  {
    NodeBatch batch;
    CarvedGlyphs first = BatchGlyphs();
    first.push_back(Glyph{});  // the start of the batch's first block
    block = reinterpret_cast<const std::byte*>(first.data());
    batched = NewNode("label", Primitive(std::in_place_type<TextRunHolder>));
    MutableTextRunOf(batched->primitive).text = std::string(40, 'x');
    EXPECT_TRUE(inside(&TextRunOf(batched->primitive), block));
    EXPECT_TRUE(inside(batched.get(), block));
  }
  Node copy = *batched;
  EXPECT_NE(&TextRunOf(copy.primitive), &TextRunOf(batched->primitive));
  MutableTextRunOf(copy.primitive).text = "copy";
  EXPECT_EQ(TextRunOf(batched->primitive).text, std::string(40, 'x'));
  EXPECT_FALSE(inside(&TextRunOf(copy.primitive), block));
  // Written over by another kind, and assigned a copy, the runs go.
  copy.primitive = batched->primitive;
  EXPECT_EQ(TextRunOf(copy.primitive).text, std::string(40, 'x'));
  copy.primitive = Rect{};
  EXPECT_EQ(TextRunIf(copy.primitive), nullptr);
  EXPECT_EQ(MutableTextRunIf(copy.primitive), nullptr);

  // Copies made under another batch lie in its blocks, and keep them alive
  // once that batch and the node copied are gone (the batched node's run,
  // and its blocks, last on another thread).
  Primitive kept;
  std::optional<Node> kept_node;
  scene_detail::BlocksCount* inner_blocks = nullptr;
  {
    NodeBatch inner;
    inner_blocks = scene_detail::CurrentBlocks();
    CarvedGlyphs start = BatchGlyphs();
    start.push_back(Glyph{});  // the start of the inner batch's first block
    const std::byte* inner_block = reinterpret_cast<const std::byte*>(start.data());
    kept = batched->primitive;
    kept_node.emplace(*batched);
    EXPECT_TRUE(inside(&TextRunOf(kept), inner_block));
    EXPECT_TRUE(inside(&TextRunOf(kept_node->primitive), inner_block));
    EXPECT_NE(&TextRunOf(kept), &TextRunOf(kept_node->primitive));
  }
  std::thread([node = std::move(batched)]() mutable { node.reset(); }).join();
  EXPECT_EQ(inner_blocks->references.load(), 2u);  // a count for each copy's run
  EXPECT_EQ(TextRunOf(kept).text, std::string(40, 'x'));
  MutableTextRunOf(kept_node->primitive).text = "kept";
  EXPECT_EQ(TextRunOf(kept_node->primitive).text, "kept");
  EXPECT_EQ(TextRunOf(kept).text, std::string(40, 'x'));
  kept_node.reset();
  EXPECT_EQ(inner_blocks->references.load(), 1u);
  EXPECT_EQ(TextRunOf(kept).text, std::string(40, 'x'));
  std::thread([primitive = std::move(kept)]() mutable { primitive = Rect{}; }).join();
}

// A node's transform reads as the identity until another matrix is set;
// a set matrix reads back bit for bit (-0 and NaN too) and is held apart,
// in the batch's blocks (one count more) or on the heap. Setting the
// identity holds nothing.
TEST(Scene, TransformsOtherThanTheIdentityAreHeldApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Matrix> set;  // in order
    bool held;
  } cases[] = {
      {"never set", {}, false},
      {"the identity", {Identity()}, false},
      {"a translation", {Translate(3, 4)}, true},
      {"a negative zero", {Matrix{1, -0.0, 0, 1, 0, 0}}, true},
      {"a NaN", {Matrix{1, 0, 0, 1, nan, 0}}, true},
      {"a scale, then the identity", {Scale(2, 3), Identity()}, false},
      {"two matrices", {Scale(2, 3), Rotate(1)}, true},
  };
  auto bits = [](const Matrix& m) { return std::bit_cast<std::array<uint64_t, 6>>(m); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix want = c.set.empty() ? Identity() : c.set.back();
    NodePtr heap = NewNode();
    for (const Matrix& m : c.set) heap->SetTransform(m);
    EXPECT_EQ(bits(heap->Transform()), bits(want));
    if (!c.held) {  // the one identity
      EXPECT_EQ(&heap->Transform(), &NewNode()->Transform());
    }

    scene_detail::BlocksCount* blocks = nullptr;
    NodePtr batched;
    {
      NodeBatch batch;
      blocks = scene_detail::CurrentBlocks();
      CarvedGlyphs first = BatchGlyphs();
      first.push_back(Glyph{});  // the start of the batch's first block
      const auto* block = reinterpret_cast<const std::byte*>(first.data());
      batched = NewNode();
      for (const Matrix& m : c.set) batched->SetTransform(m);
      const auto* at = reinterpret_cast<const std::byte*>(&batched->Transform());
      EXPECT_EQ(at >= block && at < block + kBatchSmallBlockBytes, c.held);
    }
    EXPECT_EQ(blocks->references.load(), c.held ? 3u : 2u);
    EXPECT_EQ(bits(batched->Transform()), bits(want));

    // A copy owns its own matrix: writing either leaves the other.
    Node copy = *batched;
    EXPECT_EQ(bits(copy.Transform()), bits(want));
    copy.SetTransform(Translate(-1, -2));
    EXPECT_EQ(bits(batched->Transform()), bits(want));
    batched->SetTransform(Scale(5, 5));
    EXPECT_EQ(copy.Transform(), Translate(-1, -2));
    copy = *batched;
    EXPECT_EQ(copy.Transform(), Scale(5, 5));
    EXPECT_NE(&copy.Transform(), &batched->Transform());
    Node moved = std::move(copy);
    EXPECT_EQ(moved.Transform(), Scale(5, 5));
  }
}

TEST(Scene, UnderlineFraction) {
  struct Case {
    bool flag;
    std::optional<double> progress;
    double want;
  };
  for (const Case& c : std::initializer_list<Case>{{false, 1.7, 1},
                                                   {true, -0.2, 0},
                                                   {true, std::nullopt, 1},
                                                   {false, std::nullopt, 0},
                                                   {false, 0.25, 0.25},
                                                   {true, 0.25, 0.25}}) {
    EXPECT_EQ(UnderlineFraction(c.flag, c.progress), c.want);
  }
  EXPECT_TRUE(std::isnan(UnderlineFraction(true, std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace vela::velaodara
