/*
 * Checks how Markdown labels become scene nodes, from the limits on the source text to whole
 * documents. The early tests call single steps on a builder: validation, advance estimates, role
 * paints, fonts and the node for one primitive. Later ones pass a text through BuildMarkdownLabel
 * and inspect the returned group, along with the link regions it leaves in the builder's metadata.
 * The last ones run the full Build and search the finished tree by node id. A BuilderFixture keeps
 * assets, links and byte counts between calls, so tests that need a clean state make a new one.
 */
#include "vela/lib/textmeasure/markdown.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <tuple>

#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace markdown_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// std::get throws when the paint holds another alternative, so a paint that is not solid fails the
// test instead of comparing as some default colour.
velaodara::Color SolidColor(const velaodara::Paint& paint) {
  return std::get<velaodara::SolidPaint>(paint).color;
}

// The box size is given by hand, not measured from the text, so a test can make a box that is
// wider, narrower or shorter than its content. Size 16 is the base that other tests override.
v2irizoz::Text MarkdownText(std::string label, int64_t width = 200, int64_t height = 60) {
  v2irizoz::Text t;
  t.label = std::move(label);
  t.language = "markdown";
  t.font_size = 16;
  t.label_width = width;
  t.label_height = height;
  return t;
}

// Looks at direct children only and skips backgrounds, rules and boxes. The pointers lead into the
// group's own nodes, so the group must outlive the returned vector.
std::vector<const velaodara::TextRun*> Runs(const NodePtr& group) {
  std::vector<const velaodara::TextRun*> runs;
  for (const NodePtr& child : group->children) {
    if (const auto* run = velaodara::TextRunIf(child->primitive)) runs.push_back(run);
  }
  return runs;
}

// The limit counts bytes and is inclusive: 1048576 passes and one more is refused, with the actual
// byte count in the message.
TEST(SceneMarkdown, SourceLimit) {
  for (int64_t bytes : {int64_t{1048576}, int64_t{1048577}}) {
    base::Error err = ValidateMarkdownLabel("shape \"a\"", std::string(bytes, 'x'), 16, 10, 10);
    if (bytes == 1048576) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(),
                "scene: shape \"a\" field \"label\" has invalid value 1048577: Markdown source "
                "bytes must not exceed 1048576");
    }
  }
  // A font size of zero is an error only while the label has a box to fill. The same call with
  // width 0 passes below, so the size check depends on the box.
  EXPECT_EQ(ValidateMarkdownLabel("shape \"a\"", "x", 0, 10, 10).Message(),
            "scene: shape \"a\" field \"fontSize\" has invalid value 0: must be positive for a "
            "Markdown label");
  EXPECT_FALSE(ValidateMarkdownLabel("shape \"a\"", "x", 0, 0, 10));
  // The byte 0xff cannot occur in UTF-8, so this one-byte label is well within the size limit and
  // still refused.
  EXPECT_EQ(ValidateMarkdownLabel("shape \"a\"", "\xff", 16, 10, 10).Message(),
            "scene: shape \"a\" field \"label\" must be valid UTF-8");
}

// The estimate is 0.6 of the font size for each code point: 3 * 10 * 0.6 = 18. Empty text still
// gets some width, 2.5 at size 10, and at size 2 the result is 1, where the same quarter of the
// size would give 0.5.
TEST(SceneMarkdown, EstimatedAdvance) {
  EXPECT_EQ(MarkdownEstimatedAdvance("abc", 10), 18);
  EXPECT_EQ(MarkdownEstimatedAdvance("", 10), 2.5);
  EXPECT_EQ(MarkdownEstimatedAdvance("", 2), 1);
  // The text is five bytes long; counting bytes instead of code points would give 30.
  EXPECT_EQ(MarkdownEstimatedAdvance("\xc3\xa9t\xc3\xa9", 10), 18);  // three code points
}

// Covers the lookups a label makes before any node exists: role names to paints, a family name to
// a body and mono pair, and a font role to a concrete font.
TEST(SceneMarkdown, RolesAndFonts) {
  BuilderFixture f;
  auto paints = *MarkdownRolePaints(f.builder, "#ff0000");
  // The label's own colour reaches this role, while the two roles below come from theme colours
  // and do not follow it.
  EXPECT_EQ(SolidColor(paints.at("foreground-stroke")), (velaodara::Color{255, 0, 0, 255}));
  EXPECT_EQ(SolidColor(paints.at("canvas-subtle")), SolidColor(*f.builder.PaintOf("N6", "x")));
  EXPECT_EQ(SolidColor(paints.at("accent")), SolidColor(*f.builder.PaintOf("B2", "x")));
  EXPECT_EQ(paints.size(), 10u);

  // Family names match without regard to case. With the mono family the body text uses the mono
  // face too, and a name that is not known falls back to the default body family instead of
  // failing.
  auto [body, mono] = MarkdownFontFamilies(f.builder, "MONO");
  EXPECT_EQ(body, "SourceCodePro");
  EXPECT_EQ(mono, "SourceCodePro");
  std::tie(body, mono) = MarkdownFontFamilies(f.builder, "nonesuch");
  EXPECT_EQ(body, "SourceSansPro");

  velaodara::Font font = *MarkdownFont(f.builder, "semibold", "SourceSansPro", "SourceCodePro", 12);
  EXPECT_EQ(font.asset, "font:SourceSansPro:semibold");
  EXPECT_EQ(font.weight, 600);
  EXPECT_EQ(font.size, 12);
  // Resolving a font also registers its asset with the builder, which is what lets the finished
  // document carry the face.
  EXPECT_TRUE(f.builder.Assets().contains("font:SourceSansPro:semibold"));
  // Roles that start with "mono" take the second family argument, and the rest of the name picks
  // the weight.
  font = *MarkdownFont(f.builder, "mono-bold", "SourceSansPro", "SourceCodePro", 12);
  EXPECT_EQ(font.asset, "font:SourceCodePro:bold");
  EXPECT_EQ(MarkdownFont(f.builder, "heavy", "a", "b", 12).error().Message(),
            "unknown font role \"heavy\"");
}

// Fonts asked for again within a build are the fonts a fresh build makes:
// the same family, style, weight and asset, and the size to the bit.
TEST(SceneMarkdown, RepeatedFontsEqualFreshOnes) {
  struct Case {
    std::string_view role, body, mono;
    double size;
  };
  // The order matters: entries repeat after others have come between them, and neighbours differ
  // in just one of role, family or size. 0 and -0.0 stand next to each other because they compare
  // equal with ==, so a lookup that relied on == could hand back a size with the wrong sign.
  const Case cases[] = {
      {"regular", "SourceSansPro", "SourceCodePro", 16},
      {"bold", "SourceSansPro", "SourceCodePro", 16},
      {"regular", "SourceSansPro", "SourceCodePro", 16},
      {"regular", "SourceSansPro", "SourceCodePro", 12},
      {"regular", "SourceSansPro", "SourceCodePro", 0},
      {"regular", "SourceSansPro", "SourceCodePro", -0.0},
      {"regular", "SourceSansPro", "SourceCodePro", 0},
      {"mono", "SourceSansPro", "SourceCodePro", 16},
      {"mono", "SourceCodePro", "SourceCodePro", 16},
      {"regular", "SourceCodePro", "SourceCodePro", 16},
      {"regular", "SourceSansPro", "SourceCodePro", 16},
      {"mono-italic", "SourceSansPro", "SourceCodePro", 12.5},
      {"mono-italic", "SourceSansPro", "SourceCodePro", 12.5},
      {"semibold", "SourceSansPro", "SourceCodePro", 16},
  };
  // This builder lives through all the cases and can reuse earlier answers; the one made inside
  // the loop has nothing to reuse and supplies the expected font.
  BuilderFixture kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.role << " " << c.body << " " << c.size);
    const std::string body(c.body), mono(c.mono);
    base::Result<velaodara::Font> font = MarkdownFont(kept.builder, c.role, body, mono, c.size);
    BuilderFixture fresh;
    base::Result<velaodara::Font> want = MarkdownFont(fresh.builder, c.role, body, mono, c.size);
    ASSERT_TRUE(font.ok() && want.ok());
    EXPECT_EQ(font->family, want->family);
    EXPECT_EQ(font->style, want->style);
    EXPECT_EQ(font->weight, want->weight);
    // Comparing bit patterns tells 0 from -0.0, which EXPECT_EQ on doubles would not.
    EXPECT_EQ(std::bit_cast<uint64_t>(font->size), std::bit_cast<uint64_t>(c.size));
    EXPECT_EQ(font->asset, want->asset);
    EXPECT_TRUE(kept.builder.Assets().contains(font->asset));
  }
  // A role that does not resolve fails every time, remembered or not.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        MarkdownFont(kept.builder, "regular", "Nonesuch", "SourceCodePro", 16).error().Message(),
        "font Nonesuch/regular is not loaded");
  }
}

// Feeds hand-made primitives to BuildMarkdownPrimitive, so bounds and transforms can be worked out
// on paper without a layout.
TEST(SceneMarkdown, Primitives) {
  BuilderFixture f;
  auto paints = *MarkdownRolePaints(f.builder, "N1");
  // Index 3 is fixed for every call and ends up in the node id, as in "s:markdown:primitive:3".
  auto build = [&](const textmeasure::MarkdownPrimitive& p) {
    return BuildMarkdownPrimitive(f.builder, "s:markdown", 3, "SourceSansPro", "SourceCodePro",
                                  paints, p, false, std::nullopt);
  };
  // A rule without a stroke paint is skipped.
  textmeasure::MarkdownPrimitive line{.kind = "line", .x = 0, .y = 5, .x2 = 10, .y2 = 5};
  line.stroke_width = 2;
  // Skipping is a successful result with a null node and invalid bounds, so a caller has to test
  // the node before using it.
  MarkdownPrimitiveNode skipped = *build(line);
  EXPECT_EQ(skipped.node, nullptr);
  EXPECT_FALSE(skipped.bounds.valid);
  line.stroke_role = "border";
  MarkdownPrimitiveNode rule = *build(line);
  ASSERT_NE(rule.node, nullptr);
  EXPECT_EQ(rule.node->id, "s:markdown:primitive:3");
  // The bounds grow by half the stroke width on all sides: the line from (0, 5) to (10, 5) with
  // width 2 covers -1 to 11 across and 4 to 6 down.
  EXPECT_EQ(rule.bounds, velaodara::NewBounds(-1, 4, 11, 6));
  EXPECT_EQ(std::get<velaodara::Path>(rule.node->primitive).stroke->miter_limit, 4);

  textmeasure::MarkdownPrimitive rect{.kind = "rect", .x = 1, .y = 2, .width = 30, .height = 4};
  rect.fill_role = "canvas";
  rect.stroke_role = "border";
  // A stroke role alone does not make a stroke: at width 0 it is left out, and the bounds stay at
  // the plain box, 1 + 30 = 31 and 2 + 4 = 6.
  rect.stroke_width = 0;
  MarkdownPrimitiveNode box = *build(rect);
  EXPECT_EQ(std::get<velaodara::Rect>(box.node->primitive).stroke, nullptr);
  EXPECT_EQ(box.bounds, velaodara::NewBounds(1, 2, 31, 6));

  textmeasure::MarkdownPrimitive text{.kind = "text", .x = 10, .y = 20};
  text.text = "abc";
  text.font = "bold";
  text.font_size = 10;
  text.fill_role = "foreground";
  text.synthetic_bold = true;
  text.decoration = "line-through";
  MarkdownPrimitiveNode piece = *build(text);
  const auto& run = velaodara::TextRunOf(piece.node->primitive);
  // Synthetic bold is drawn as a thin stroke around the glyphs, 0.35 wide at font size 10.
  EXPECT_EQ(run.stroke->width, 0.35);
  EXPECT_EQ(run.stroke->cap, velaodara::LineCap::kCapRound);
  EXPECT_TRUE(run.strike);
  EXPECT_EQ(run.anchor, velaodara::TextAnchor::kAnchorStart);
  // Text bounds come from the estimate, not from glyphs: the right edge is 10 + 3 * 10 * 0.6 = 28.
  // Vertically they run from one font size above the baseline at 20 to a quarter of it below, 10
  // to 22.5.
  EXPECT_EQ(piece.bounds, velaodara::NewBounds(10, 10, 28, 22.5));

  // Leaning text: x' = x + tan(-12 degrees) (y - 20).
  text.synthetic_italic = true;
  piece = *build(text);
  // A point ten units above the baseline moves right by tan(12 degrees) * 10, about 2.13, while a
  // point on the baseline stays put. Without that fixed line, slanted text would drift away from
  // its neighbours.
  velaodara::Point top = piece.node->Transform().Point({10, 10});
  EXPECT_NEAR(top.x, 10 - std::tan(-0.20943951023931956) * 10, 1e-12);
  EXPECT_EQ(piece.node->Transform().Point({10, 20}), (velaodara::Point{10, 20}));

  // Forced widths scale about the origin.
  text.synthetic_italic = false;
  text.text_length = true;
  text.width = 40;
  text.text = "ii";
  piece = *build(text);
  const fontface::ParsedFace* face = *f.builder.FontFace("font:SourceSansPro:bold");
  // The scale is taken from the real advance of the resolved bold face, so the test measures the
  // same face instead of using the estimate, which would give 12 for these two letters.
  double advance = *MarkdownFontAdvance(f.ctx, face->outline.get(), "ii", 10);
  EXPECT_GT(advance, 0);
  EXPECT_NEAR(piece.node->Transform().a, 40 / advance, 1e-12);
  EXPECT_EQ(piece.node->Transform().Point({10, 20}), (velaodara::Point{10, 20}));

  // A forced width needs the true advance, so a character without a glyph is an error here and not
  // a guess.
  text.text = "a\xee\x80\x80";  // U+E000, which no bundled face draws
  EXPECT_EQ(build(text).error().Message(), "measure textLength: missing glyph U+E000");

  textmeasure::MarkdownPrimitive odd{.kind = "circle"};
  EXPECT_EQ(build(odd).error().Message(), "unknown primitive kind \"circle\"");
}

// The clip and the background are decided separately: the names "none" and "transparent", in any
// mix of case, drop the background but keep the clip. A label of width 0 yields an empty group
// without a clip, still with its id and position.
TEST(SceneMarkdown, LabelGroup) {
  struct Case {
    std::string name;
    std::string background;
    int64_t width;
    bool clipped, has_background;
  };
  for (const Case& k : std::vector<Case>{
           {"background", "N7", 200, true, true},
           {"none", "None", 200, true, false},
           {"transparent", "TRANSPARENT", 200, true, false},
           {"no box", "N7", 0, false, false},
       }) {
    SCOPED_TRACE(k.name);
    BuilderFixture f;
    v2irizoz::Text t = MarkdownText("# Title\n\nsome *text*", k.width);
    NodePtr group = *BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1", k.background,
                                        t, false, {30, 40});
    EXPECT_EQ(group->id, "s:markdown");
    EXPECT_EQ(group->Transform(), velaodara::Translate(30, 40));
    EXPECT_EQ(group->Clip() != nullptr, k.clipped);
    if (k.width == 0) {
      EXPECT_TRUE(group->children.empty());
      continue;
    }
    ASSERT_FALSE(group->children.empty());
    // The background has to be the first child, since later children are painted over it.
    // Primitive numbering starts at 0 whether or not a background comes first.
    EXPECT_EQ(group->children[0]->id == "s:markdown:background", k.has_background);
    const NodePtr& first = group->children[k.has_background ? 1 : 0];
    EXPECT_EQ(first->id, "s:markdown:primitive:0");
    EXPECT_FALSE(Runs(group).empty());
  }
}

// Labels of one size share their group's clip record; one of another size
// has its own, and a field written on one group stays on that group.
TEST(SceneMarkdown, LabelsOfOneSizeShareTheirClip) {
  BuilderFixture f;
  auto label = [&](std::string_view id, int64_t width, int64_t height) {
    return *BuildMarkdownLabel(f.builder, "shape \"s\"", id, "N1", "",
                               MarkdownText("some *text*", width, height), false, {0, 0});
  };
  // The first two labels share a size and are built one after the other. The fourth has that size
  // again but follows a different one, and is compared by the shape of its clip, not by pointer.
  NodePtr a = label("a", 200, 60), b = label("b", 200, 60), c = label("c", 120, 60);
  NodePtr d = label("d", 200, 60);
  // A clip's commands as (kind, x, y) of their end points.
  auto points = [](const velaodara::Clip& clip) {
    std::vector<std::tuple<int, double, double>> out;
    for (const velaodara::PathCommand& command : clip.path.commands) {
      out.emplace_back(static_cast<int>(command.kind), command.p1.x, command.p1.y);
    }
    return out;
  };
  auto box = [&](double width, double height) { return points(*BoxClip(0, 0, width, height)); };
  ASSERT_TRUE(a->Clip() && b->Clip() && c->Clip() && d->Clip());
  // Pointer equality is meant here: both groups hold the same clip record, not two equal ones.
  EXPECT_EQ(a->Clip(), b->Clip());
  EXPECT_EQ(points(*a->Clip()), box(200, 60));
  EXPECT_EQ(points(*c->Clip()), box(120, 60));
  EXPECT_EQ(points(*d->Clip()), box(200, 60));
  // Writing to one group must not reach the others through anything they share, and must not give
  // the group a clip of its own either.
  a->SetClasses({"marked"});
  EXPECT_EQ(a->Classes(), std::vector<std::string>{"marked"});
  EXPECT_TRUE(b->Classes().empty());
  EXPECT_TRUE(d->Classes().empty());
  EXPECT_EQ(a->Clip(), b->Clip());
}

// The sweep runs across the whole layout, so a piece that ends before the middle is fully
// underlined, one that starts after it has nothing yet, and the long middle piece is partly done.
TEST(SceneMarkdown, UnderlineSweepsPieceByPiece) {
  BuilderFixture f;
  v2irizoz::Text t = MarkdownText("**a** bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb *c*", 400, 30);
  t.underline = true;
  t.underline_progress = 0.5;
  NodePtr group =
      *BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1", "", t, false, {0, 0});
  auto ruler = *textmeasure::Ruler::New();
  // Lays the same source out again with the families and size the label uses, to get the piece
  // positions and widths that the expected progress is computed from.
  auto layout = *textmeasure::LayoutMarkdown(t.label, *ruler, "SourceSansPro", "SourceCodePro", 16);
  std::vector<const velaodara::TextRun*> runs = Runs(group);
  ASSERT_GE(runs.size(), 2u);
  std::set<double> seen;
  for (const velaodara::TextRun* run : runs) {
    EXPECT_TRUE(run->underline);
    ASSERT_TRUE(run->underline_progress);
    for (const auto& p : layout->primitives) {
      // Pieces are paired with runs by their x. Pieces without width are passed over, because the
      // formula below divides by it.
      if (p.kind != "text" || p.x != run->origin.x || p.width <= 0) continue;
      double want =
          std::clamp((0.5 * static_cast<double>(layout->width) - p.x) / p.width, 0.0, 1.0);
      EXPECT_DOUBLE_EQ(*run->underline_progress, want);
    }
    seen.insert(*run->underline_progress);
  }
  // Finding both ends of the range shows that progress is worked out per piece; one shared value
  // of 0.5 would fail here.
  EXPECT_TRUE(seen.contains(1));
  EXPECT_TRUE(seen.contains(0));
}

TEST(SceneMarkdown, PieceProgressOnAWideLayout) {
  // The sweep at 0.5 over a layout 200 wide reaches x 100.
  textmeasure::MarkdownLayout layout;
  layout.width = 200;
  struct Case {
    double x, width, want;
  };
  // With the sweep at x 100, the pieces give (100 - 50) / 50 = 1, (100 - 100) / 50 = 0 and (100 -
  // 75) / 50 = 0.5.
  for (const Case& k : {Case{50, 50, 1}, Case{100, 50, 0}, Case{75, 50, 0.5}}) {
    textmeasure::MarkdownPrimitive piece{.kind = "text", .x = k.x, .width = k.width};
    EXPECT_EQ(layout.RunUnderlineProgress(0.5, piece), k.want) << k.x;
  }
}

// A link with a title needs both a region and an appendix row. When the row does not fit, neither
// the region nor its bytes may stay behind.
TEST(SceneMarkdown, LinkTitleRowFailureDropsTheRegion) {
  Options options;
  options.link_budget = {4, 1000};
  options.appendix = true;
  BuilderFixture f({}, options);
  // The appendix has room for the first title only.
  ASSERT_FALSE(AddAppendixItem(f.builder, "o", "tooltip", std::string(990, 'x')));
  // Without a title no appendix row is needed, so this link succeeds although the appendix is
  // nearly full.
  EXPECT_FALSE(
      AddMarkdownLinkRegion(f.builder, "shape \"s\"", 0, "https://a.test", "", {0, 0, 10, 10}));
  // The title adds 16 bytes to the 990 already in the appendix, which passes 1000.
  EXPECT_EQ(AddMarkdownLinkRegion(f.builder, "shape \"s\"", 1, "https://b.test", "a title too long",
                                  {0, 0, 10, 10})
                .Message(),
            "scene: appendix string bytes exceed limit 1000");
  ASSERT_EQ(f.builder.Metadata().links.size(), 1u);
  EXPECT_EQ(f.builder.Metadata().links[0].url, "https://a.test");
  // Just the 14 bytes of the first URL are counted; the refused link left the total as it was, and
  // the appendix text is not part of it.
  EXPECT_EQ(f.builder.Metadata().link_bytes, 14);
}

TEST(SceneMarkdown, FontSizeZeroLaysOutAtSixteen) {
  BuilderFixture f;
  v2irizoz::Text t = MarkdownText("plain", 0, 0);
  // Overrides the 16 that MarkdownText sets; the box is then given the same size as the other
  // label's, so the font size is the one difference between the two.
  t.font_size = 0;
  v2irizoz::Text sixteen = MarkdownText("plain");
  t.label_width = 200, t.label_height = 60;
  NodePtr zero =
      *BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1", "", t, false, {0, 0});
  NodePtr at16 =
      *BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1", "", sixteen, false, {0, 0});
  ASSERT_FALSE(Runs(zero).empty());
  EXPECT_EQ(Runs(zero)[0]->font.size, 16);
  // Equal origins show that the layout itself ran at 16, not just that the font was given that
  // size afterwards.
  EXPECT_EQ(Runs(zero)[0]->origin, Runs(at16)[0]->origin);
}

// The earlier source of a strike transition is held to the same byte limit as the label, even when
// the label itself is one letter, and the message names the field it came from.
TEST(SceneMarkdown, StrikeSourceLimit) {
  BuilderFixture f;
  v2irizoz::Text t = MarkdownText("x");
  t.markdown_strike = v2irizoz::MarkdownStrikeTransition{std::string(1048577, 'x'), 0.5, {}};
  EXPECT_EQ(BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1", "", t, false, {0, 0})
                .error()
                .Message(),
            "scene: shape \"s\" field \"markdownStrike.from\" has invalid value 1048577: Markdown "
            "source exceeds limit");
}

// A link yields a region unless the whole object is already linked or its URL is one like
// javascript:, and neither of those is an error. A budget that is absent or too small does fail
// the build: the URL has 19 bytes, more than the 5 allowed.
TEST(SceneMarkdown, LinkRegions) {
  struct Case {
    std::string name;
    std::string text;
    bool object_link;
    LinkBudget budget;
    int64_t width;
    std::string error;
    size_t regions;
  };
  for (const Case& k : std::vector<Case>{
           {"one link", "[go](https://example.com \"Example\")", false, {4, 1000}, 200, "", 1},
           {"object link", "[go](https://example.com)", true, {4, 1000}, 200, "", 0},
           {"unsafe link", "[go](javascript:alert(1))", false, {4, 1000}, 200, "", 0},
           {"no budget",
            "[go](https://example.com)",
            false,
            {0, 0},
            200,
            "scene: options field \"linkBudget\" has invalid value {0 0}: must provide positive "
            "MaxRegions and MaxStringBytes for Markdown links",
            0},
           {"too few bytes",
            "[go](https://example.com)",
            false,
            {4, 5},
            200,
            "scene: link metadata string bytes exceed limit 5",
            0},
       }) {
    SCOPED_TRACE(k.name);
    Options options;
    options.link_budget = k.budget;
    BuilderFixture f({}, options);
    v2irizoz::Text t = MarkdownText(k.text, k.width, 40);
    base::Result<NodePtr> group = BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1",
                                                     "", t, k.object_link, {100, 50});
    if (!k.error.empty()) {
      ASSERT_FALSE(group.ok());
      EXPECT_EQ(group.error().Message(), k.error);
      // A failed label must leave no partial region in the metadata.
      EXPECT_TRUE(f.builder.Metadata().links.empty());
      continue;
    }
    ASSERT_TRUE(group.ok()) << group.error().Message();
    ASSERT_EQ(f.builder.Metadata().links.size(), k.regions);
    if (k.regions == 0) continue;
    const velaodara::LinkRegion& region = f.builder.Metadata().links[0];
    EXPECT_EQ(region.url, "https://example.com");
    EXPECT_EQ(region.tooltip, "Example");
    // Regions are in diagram coordinates, not label ones: the label sits at (100, 50) and measures
    // 200 by 40, so the region has to lie within 100 to 300 and 50 to 90.
    EXPECT_GE(region.box.x, 100);
    EXPECT_GE(region.box.y, 50);
    EXPECT_LE(region.box.x + region.box.width, 300);
    EXPECT_LE(region.box.y + region.box.height, 90);
  }
}

TEST(SceneMarkdown, LinkClippedToTheLabelBox) {
  Options options;
  options.link_budget = {4, 1000};
  BuilderFixture f({}, options);
  // The box ends inside the link text: the region ends with it.
  v2irizoz::Text t = MarkdownText("[a long link text](https://example.com)", 30, 40);
  NodePtr group =
      *BuildMarkdownLabel(f.builder, "shape \"s\"", "s:markdown", "N1", "", t, false, {0, 0});
  ASSERT_EQ(f.builder.Metadata().links.size(), 1u);
  const velaodara::Box& box = f.builder.Metadata().links[0].box;
  EXPECT_EQ(box.x + box.width, 30);
  // A box too short to reach the text gives no region.
  BuilderFixture g({}, options);
  // The box is 2 high and the link is in the second paragraph, so clipping leaves nothing of it.
  // The new fixture keeps the first label's region out of the count.
  t = MarkdownText("first\n\nsecond [link](https://example.com)", 30, 2);
  (void)*BuildMarkdownLabel(g.builder, "shape \"s\"", "s:markdown", "N1", "", t, false, {0, 0});
  EXPECT_TRUE(g.builder.Metadata().links.empty());
}

TEST(SceneMarkdown, ShapesAndConnectionsInADocument) {
  v2irizoz::Shape s = Rectangle("s", 0, 0, 200, 100);
  // Assigning through the base reference replaces the Text part alone; the shape keeps its id,
  // position and size.
  static_cast<v2irizoz::Text&>(s) = MarkdownText("**bold** and `code`", 150, 40);
  v2irizoz::Connection c = Line("c", {{0, 200}, {300, 200}});
  static_cast<v2irizoz::Text&>(c) = MarkdownText("*on* the line", 90, 21);
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_percentage = 0.5;
  c.fill = "N7";
  v2irizoz::Diagram board = Board({s}, {c});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::map<std::string, NodePtr> found;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    found[node->id.str()] = node;
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(doc->root);
  ASSERT_TRUE(found.contains("s:markdown"));
  ASSERT_TRUE(found.contains("c:markdown"));
  EXPECT_TRUE(found.contains("c:markdown:background"));
  // The code span is what brings the mono face into the document.
  EXPECT_TRUE(doc->assets.contains("font:SourceCodePro:regular"));
  // Shaped by the document's text pass.
  std::vector<const velaodara::TextRun*> runs = Runs(found.at("s:markdown"));
  ASSERT_FALSE(runs.empty());
  for (const velaodara::TextRun* run : runs) EXPECT_FALSE(run->glyphs.empty()) << run->text;
  // The connection's label sits where the route puts it.
  geo::PointRef at = v2irizoz::GetLabelTopLeft(c);
  // The label's corner is rounded to whole units, so the expected position must be rounded in the
  // same way.
  EXPECT_EQ(found.at("c:markdown")->Transform(),
            velaodara::Translate(std::round(at->x), std::round(at->y)));
}

// A built subtree as text: ids, transforms, primitive kinds, boxes and each
// run's text, origin, font, marks and glyph count.
std::string Dump(const NodePtr& node, int depth = 0) {
  const velaodara::Matrix& m = node->Transform();
  std::string out =
      base::Sprintf("%s%s [%v %v %v %v %v %v] %d", std::string(2 * depth, ' '), node->id.str(), m.a,
                    m.b, m.c, m.d, m.e, m.f, static_cast<int64_t>(node->primitive.index()));
  if (const velaodara::TextRun* run = velaodara::TextRunIf(node->primitive)) {
    out += base::Sprintf(" %q at %v,%v %s/%s %d %v u%v s%v g%d", run->text, run->origin.x,
                         run->origin.y, run->font.family.str(), run->font.style.str(),
                         run->font.weight, run->font.size, run->underline, run->strike,
                         static_cast<int64_t>(run->glyphs.size()));
  } else if (const auto* rect = std::get_if<velaodara::Rect>(&node->primitive)) {
    out +=
        base::Sprintf(" %v,%v %vx%v", rect->box.x, rect->box.y, rect->box.width, rect->box.height);
  }
  out += "\n";
  for (const NodePtr& child : node->children) out += Dump(child, depth + 1);
  return out;
}

// Searches depth first, with a node before its children, and returns the first match or null when
// the id does not occur.
NodePtr FindNode(const NodePtr& node, std::string_view id) {
  if (node->id.str() == id) return node;
  for (const NodePtr& child : node->children) {
    if (NodePtr found = FindNode(child, id)) return found;
  }
  return nullptr;
}

// Builds one diagram with forty shapes, then each labelled shape in a diagram of its own, and
// requires the same label subtree from both. What a label looks like must not depend on which
// others were laid out with it.
TEST(SceneMarkdown, LabelsLaidOutTogetherEqualLabelsLaidOutAlone) {
  // More shapes than are laid out together, some drawn out of the
  // diagram's order; labels of several sizes and families; an empty label,
  // a strike frame and a connection's label among them; and two sources
  // long enough that the second ends a batch by its bytes.
  const std::string long_source = [] {
    std::string text;
    while (text.size() < 40000) text += "word *em* ";
    return text;
  }();
  // Four sizes and three families repeat at different steps, so the loop runs through all twelve
  // pairs and neighbouring shapes never share a size or a family.
  const int64_t sizes[] = {12, 14, 16, 20};
  const char* const families[] = {"", "mono", "default"};
  std::vector<v2irizoz::Shape> shapes;
  for (int i = 0; i < 40; ++i) {
    v2irizoz::Shape s = Rectangle(base::Sprintf("s%d", i), (i % 8) * 300, (i / 8) * 200, 250, 150);
    std::string label = base::Sprintf("### shape %d\n\nsome **bold** and `code %d`", i, i);
    if (i == 5 || i == 6) label = long_source;
    if (i == 9) label.clear();
    static_cast<v2irizoz::Text&>(s) = MarkdownText(label, 240, 140);
    // Must follow the assignment above, which resets the font size to 16.
    s.font_size = sizes[i % 4];
    s.font_family = families[i % 3];
    if (i % 7 == 3) s.z_index = 1;  // drawn after the others
    if (i == 12) s.markdown_strike = v2irizoz::MarkdownStrikeTransition{"old *words*", 0.5};
    shapes.push_back(std::move(s));
  }
  v2irizoz::Connection c = Line("c", {{0, 1100}, {600, 1100}});
  static_cast<v2irizoz::Text&>(c) = MarkdownText("*on* the line", 90, 21);
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_percentage = 0.5;
  v2irizoz::Diagram board = Board(shapes, {c});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  ASSERT_NE(FindNode(doc->root, "c:markdown"), nullptr);
  int compared = 0;
  for (const v2irizoz::Shape& s : shapes) {
    SCOPED_TRACE(s.id);
    NodePtr got = FindNode(doc->root, s.id + ":markdown");
    // An empty label produces no Markdown node at all, so there is nothing to compare for it.
    if (s.label.empty()) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    // The shape keeps its position in the single-shape diagram, so the transforms in the two dumps
    // can match exactly.
    v2irizoz::Diagram alone = Board({s}, {});
    base::Result<velaodara::Document> want = Build(nullptr, &alone, {});
    ASSERT_TRUE(want.ok()) << want.error().Message();
    NodePtr label = FindNode(want->root, s.id + ":markdown");
    ASSERT_NE(got, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Dump(got), Dump(label));
    ++compared;
  }
  // Forty shapes less the one with an empty label. The count makes sure the loop really compared
  // them.
  EXPECT_EQ(compared, 39);
}

}  // namespace markdown_test
}  // namespace vela::velaodarabuild
