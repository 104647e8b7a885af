/*
 * Checks how clip-path references turn into clips on the imported nodes, and which clip markup is
 * refused. Documents are built around a short body and imported in full; the tests then read
 * either the resulting node tree or the outcome as text. They cover the path commands made from
 * each shape, the transforms and fill rule a clip ends up with, chains of clips as nested nodes,
 * and the charging of clips against the import limits.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace clip_test {

using import_testing::Generous;
using import_testing::OutcomeText;

namespace vo = velaodara;

// The bodies are placed in a root of 100 by 100 user units, with only the SVG namespace bound.
std::string Svg(std::string_view body) {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)~" +
         std::string(body) + "</svg>";
}

// Takes the limits by value with generous defaults, so a test changes just the one limit it is
// about.
base::Result<Result> Import(std::string_view body, Limits limits = Generous()) {
  return ImportNodeWithOptions(base::Background(), "c.svg", Svg(body), {}, limits);
}

std::string Outcome(std::string_view body, Limits limits = Generous()) {
  base::Result<Result> r = Import(body, limits);
  return OutcomeText(r, "c.svg");
}

// The clip of the last top-level node of a document whose clip path "c" is
// given and whose clipped element is a rect.
std::shared_ptr<const vo::Clip> ClipOf(std::string_view clip_path,
                                       std::string_view rect_attrs = R"~(clip-path="url(#c)")~") {
  base::Result<Result> r =
      Import("<defs>" + std::string(clip_path) + "</defs><rect width=\"50\" height=\"50\" " +
             std::string(rect_attrs) + "/>");
  // The message is read only when the check fails, so a successful result is never asked for its
  // error.
  EXPECT_TRUE(r.ok()) << r.error().Message();
  // Null is returned for a failed import as well as for a node without a clip. The check above is
  // what tells the two apart when a caller expects null.
  if (!r.ok() || r->root->children.empty()) return nullptr;
  return r->root->children.back()->Clip();
}

TEST(SvgClipPath, ShapesBecomeClipCommands) {
  auto rect = ClipOf(R"~(<clipPath id="c"><rect x="5" y="5" width="10" height="20"/></clipPath>)~");
  ASSERT_NE(rect, nullptr);
  // A plain rectangle takes five commands, and the one at index 2 ends at the corner opposite the
  // origin: 5 + 10 = 15 and 5 + 20 = 25.
  EXPECT_EQ(rect->path.commands.size(), 5u);
  EXPECT_EQ(rect->path.commands[2].p1, (vo::Point{15, 25}));
  auto rounded =
      ClipOf(R"~(<clipPath id="c"><rect x="5" y="5" width="10" height="20" rx="2"/></clipPath>)~");
  ASSERT_NE(rounded, nullptr);
  // Rounded corners raise the count from five to ten, with the first arc at index 2, where the
  // plain form has its far corner.
  EXPECT_EQ(rounded->path.commands.size(), 10u);
  EXPECT_EQ(rounded->path.commands[2].kind, vo::PathCommandKind::kPathArc);
  EXPECT_TRUE(rounded->path.commands[2].sweep);
  // A shape without area must give a clip with an empty path, which hides everything. A null clip
  // would mean the opposite, that the rect is not clipped at all.
  auto empty = ClipOf(R"~(<clipPath id="c"><rect width="0" height="20"/></clipPath>)~");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->path.commands.empty());
  auto circle = ClipOf(R"~(<clipPath id="c"><circle r="0"/></clipPath>)~");
  ASSERT_NE(circle, nullptr);
  EXPECT_TRUE(circle->path.commands.empty());
  auto ellipse = ClipOf(R"~(<clipPath id="c"><ellipse cx="5" rx="3" ry="2"/></clipPath>)~");
  ASSERT_NE(ellipse, nullptr);
  EXPECT_EQ(ellipse->path.commands.size(), 4u);
  // The keyword is matched in any letter case and leaves the node without a clip, even though the
  // clip path exists.
  EXPECT_EQ(ClipOf(R"~(<clipPath id="c"><rect width="1" height="1"/></clipPath>)~",
                   R"~(clip-path="NONE")~"),
            nullptr);
}

TEST(SvgClipPath, UseChainsMoveTheShapeAndRulesInherit) {
  auto moved = ClipOf(
      R"~(<rect id="r" width="10" height="10"/><clipPath id="c" transform="scale(2)"><use href="#r" x="3" y="4"/></clipPath>)~");
  ASSERT_NE(moved, nullptr);
  // The clip path's scale is applied outside the offset of the use element, so the offset is
  // scaled too: 2 x 3 = 6 and 2 x 4 = 8. In the other order the last two entries would be 3 and 4.
  EXPECT_EQ(moved->transform, (vo::Matrix{2, 0, 0, 2, 6, 8}));
  // A clip-rule on the clip path itself reaches the path inside it, whereas the same attribute on
  // a group around the clip path does not.
  auto evenodd =
      ClipOf(R"~(<clipPath id="c" clip-rule="evenodd"><path d="M0 0 L1 1 L0 1 z"/></clipPath>)~");
  ASSERT_NE(evenodd, nullptr);
  EXPECT_EQ(evenodd->path.fill_rule, vo::FillRule::kFillEvenOdd);
  auto outer = ClipOf(
      R"~(<g clip-rule="evenodd"><clipPath id="c"><path d="M0 0 L1 1 L0 1 z"/></clipPath></g>)~");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->path.fill_rule, vo::FillRule::kFillNonZero);
}

// A node holds one clip, so a clip path that is itself clipped needs a second node around the
// first. The outer node carries the clip of b and the inner one the clip of a, and content shows
// only where both allow it.
TEST(SvgClipPath, ChainsWrapTheNode) {
  base::Result<Result> r = Import(
      R"~(<defs><clipPath id="b"><rect width="30" height="30"/></clipPath>)~"
      R"~(<clipPath id="a" clip-path="url(#b)"><rect width="10" height="10"/></clipPath></defs>)~"
      R"~(<rect width="50" height="50" transform="translate(7 0)" clip-path="url(#a)"/>)~");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const vo::Node& wrapper = *r->root->children.at(0);
  ASSERT_NE(wrapper.Clip(), nullptr);
  EXPECT_EQ(wrapper.Clip()->path.commands[2].p1, (vo::Point{30, 30}));
  // The element's transform moves to the wrapper and the inner node keeps the identity. Leaving it
  // on both would shift the rect by 14 instead of 7.
  EXPECT_EQ(wrapper.Transform(), vo::Translate(7, 0));
  const vo::Node& node = *wrapper.children.at(0);
  EXPECT_EQ(node.Transform(), vo::Identity());
  EXPECT_EQ(node.Clip()->path.commands[2].p1, (vo::Point{10, 10}));
  // Two rectangular clips of five commands each make 10, so the drawn rect adds nothing to the
  // count.
  EXPECT_EQ(r->metrics.emitted_path_commands, 10);
}

// Several cases have no element that refers to the clip path, such as the units and fill ones, so
// a clip path is checked even when unused. A failed reference is reported on the element that
// makes it.
TEST(SvgClipPath, RefusalsGiveTheirMessages) {
  struct Case {
    std::string name, body, want;
  };
  // Shared by the fallback, quoted and other-file cases, which must all end in the same message.
  const std::string reference =
      "element <rect> has invalid clip-path: requires one local url(#id) reference; external, "
      "quoted, "
      "and fallback URLs are forbidden";
  for (const Case& c : std::initializer_list<Case>{
           {"misplaced", R"~(<rect><clipPath><rect/></clipPath></rect>)~",
            "element <clipPath> is only supported under <svg>, <g>, or <defs>"},
           {"under rect",
            R"~(<clipPath id="c"><rect/></clipPath><g><g><clipPath><rect/></clipPath></g></g>)~",
            "ok"},
           {"two children", R"~(<clipPath id="c"><title/><path d="M0 0 L1 1"/></clipPath>)~",
            "element <clipPath> must contain exactly one supported geometry or local <use>"},
           {"g child", R"~(<clipPath id="c"><g/></clipPath>)~",
            "element <clipPath> has unsupported child <g>"},
           {"bbox units", R"~(<clipPath clipPathUnits="objectBoundingBox"><rect/></clipPath>)~",
            "element <clipPath> supports only clipPathUnits=\"userSpaceOnUse\""},
           {"spaced units", R"~(<clipPath clipPathUnits=" userSpaceOnUse "><rect/></clipPath>)~",
            "ok"},
           {"use of g", R"~(<g id="g"/><clipPath id="c"><use href="#g"/></clipPath>)~",
            "clip-path local <use> resolves to unsupported <g> resource"},
           {"fill in clip", R"~(<clipPath id="c"><path d="M0 0 L1 1" fill="red"/></clipPath>)~",
            "element <path> has unsupported clipping-resource property \"fill\""},
           {"only moves", R"~(<clipPath id="c"><path d="M0 0"/></clipPath>)~",
            "velasvgimport: internal unsupported clip geometry <path>"},
           {"fallback", R"~(<rect clip-path="url(#c) red"/>)~", reference},
           {"quoted", R"~(<rect clip-path="url('#c')"/>)~", reference},
           {"other file", R"~(<rect clip-path="url(a.svg#c)"/>)~", reference},
           {"not a clip", R"~(<g id="c"/><rect clip-path="url(#c)"/>)~",
            "element <rect> has invalid clip-path: local id does not name a <clipPath> resource"},
           {"ambiguous", R"~(<g id="c"/><g id="c"/><rect clip-path="url(#c)"/>)~",
            "element <rect> has invalid clip-path: references an ambiguous local id"},
           {"cycle",
            R"~(<clipPath id="a" clip-path="url(#b)"><rect width="1" height="1"/></clipPath>)~"
            R"~(<clipPath id="b" clip-path="url(#a)"><rect width="1" height="1"/></clipPath>)~"
            R"~(<rect width="1" height="1" clip-path="url(#a)"/>)~",
            "clip-path chain exceeds depth limit 8 or contains a cycle"},
       }) {
    // Names the failing case, as the expectation below is the same for the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.body), c.want);
  }
}

TEST(SvgClipPath, EveryReferenceIsCharged) {
  Limits limits = Generous();
  limits.max_path_commands = 4 + 5;  // the shape's own 4, then one clip
  std::string body = R"~(<defs><clipPath id="c"><rect width="10" height="10"/></clipPath></defs>)~"
                     R"~(<path d="M0 0 L1 1 L2 2 L3 3" clip-path="url(#c)" fill="red"/>)~";
  EXPECT_EQ(Outcome(body, limits), "ok");
  // One command less than needed: 4 for the path and 5 for the clip make 9, which must fail
  // against 8.
  limits.max_path_commands = 4 + 4;
  EXPECT_EQ(Outcome(body, limits), "emitted path command count exceeds limit 8");
  std::string empty = R"~(<defs><clipPath id="c"><rect width="0" height="10"/></clipPath></defs>)~"
                      R"~(<path d="M0 0 L1 1 L2 2 L3 3" clip-path="url(#c)" fill="red"/>)~";
  // An empty clip has no commands to charge, so the path's own 4 fill the limit exactly and still
  // pass.
  limits.max_path_commands = 4;
  EXPECT_EQ(Outcome(empty, limits), "ok");
  // The limits start afresh because three clips of five commands would break the command limit of
  // 4 before the resource limit came into play.
  limits = Generous();
  limits.max_resources = 2;
  std::string hops =
      R"~(<defs><rect id="r" width="10" height="10"/><clipPath id="c"><use href="#r"/></clipPath></defs>)~"
      R"~(<rect width="5" height="5" clip-path="url(#c)"/><rect width="5" height="5" clip-path="url(#c)"/>)~"
      R"~(<rect width="5" height="5" clip-path="url(#c)"/>)~";
  // Each of the three rects expands the clip's use element again, so the count passes 2. A single
  // expansion shared between them would have stayed within the limit.
  EXPECT_EQ(Outcome(hops, limits), "expanded local-use resource count exceeds limit 2");
}

}  // namespace clip_test
}  // namespace vela::velasvgimport
