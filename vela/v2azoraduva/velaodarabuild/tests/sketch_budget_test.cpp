/*
 * Checks the accounting and styling helpers behind the hand-drawn style, one call at a time and
 * without building a whole board. A budget is first validated, then drawn down through a counter
 * kept in the builder's sketch state, so the order of charges on one fixture matters. Painting
 * turns colour names and stroke settings into a path, and masking attaches the builder's label
 * mask to a figure whose label sits on the border. Failures come back as values, and their exact
 * text is part of what is checked.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace sketch_budget_test {

using testing::BuilderFixture;
using testing::Rectangle;
using testing::SketchOptions;

// Each failing row spoils a different field, with zero or a negative number, so a check that
// skipped one field would let its row through. The message echoes all three values, as in {1 -2
// 1}.
TEST(SketchBudget, BudgetCheck) {
  struct Case {
    SketchBudget budget;
    std::string want;
  };
  for (
      const Case& c : std::vector<Case>{
          {{1, 1, 1}, "ok"},
          {{0, 1, 1},
           "scene: options field \"sketchBudget\" has invalid value {0 1 1}: must provide positive "
           "MaxOperationSets, MaxOperations, and MaxPathCommands"},
          {{1, -2, 1},
           "scene: options field \"sketchBudget\" has invalid value {1 -2 1}: must provide "
           "positive MaxOperationSets, MaxOperations, and MaxPathCommands"},
          {{1, 1, 0},
           "scene: options field \"sketchBudget\" has invalid value {1 1 0}: must provide positive "
           "MaxOperationSets, MaxOperations, and MaxPathCommands"},
      }) {
    SCOPED_TRACE(c.want);
    base::Error err = ValidateSketchBudget(c.budget);
    EXPECT_EQ(err ? err.Message() : "ok", c.want);
  }
}

TEST(SketchBudget, ChargesExactlyWhatIsLeft) {
  BuilderFixture f({}, SketchOptions({1, 1, 10}));
  // An error that tests false means the charge was accepted. 4 and then 6 add up to exactly 10, so
  // a charge that lands on the limit must pass.
  EXPECT_FALSE(ChargeSketchPathCommands(f.builder, "shape \"a\"", 4));
  EXPECT_FALSE(ChargeSketchPathCommands(f.builder, "shape \"a\"", 6));
  EXPECT_EQ(f.builder.Sketch().commands_used, 10);
  EXPECT_FALSE(ChargeSketchPathCommands(f.builder, "shape \"a\"", 0));
  // The limit printed is the configured one, and a refused charge changes
  // nothing.
  EXPECT_EQ(ChargeSketchPathCommands(f.builder, "shape \"a\"", 1).Message(),
            "scene: shape \"a\" sketch path command count exceeds limit 10");
  EXPECT_EQ(f.builder.Sketch().commands_used, 10);

  // A new fixture starts the count at 0 again. A charge of -1 is refused with the same message as
  // one that is too large; accepting it would lower the count and give budget back.
  BuilderFixture g({}, SketchOptions({1, 1, 10}));
  EXPECT_EQ(ChargeSketchPathCommands(g.builder, "x", -1).Message(),
            "scene: x sketch path command count exceeds limit 10");
  EXPECT_EQ(ChargeSketchPathCommands(g.builder, "x", 11).Message(),
            "scene: x sketch path command count exceeds limit 10");
  EXPECT_EQ(g.builder.Sketch().commands_used, 0);
}

TEST(SketchBudget, ScenePathPaints) {
  // The input below has two commands against a limit of one, yet painting it succeeds again and
  // again, so painting does not charge the command budget.
  BuilderFixture f({}, SketchOptions({1, 1, 1}));
  auto kept = std::make_shared<velaodara::Stroke>();
  kept->width = 7;
  velaodara::Path input;
  input.commands = {velaodara::MoveTo({0, 0}), velaodara::LineTo({1, 0})};
  input.fill_rule = velaodara::FillRule::kFillEvenOdd;
  input.stroke = kept;

  // A stroke colour and a width make a round stroke of their own.
  velaodara::Path painted =
      *SketchScenePath(f.builder, "shape \"a\"", input, "#ff0000", "N1", 2, {3, 4}, 5);
  EXPECT_EQ(painted.commands.size(), 2u);
  EXPECT_EQ(painted.fill_rule, velaodara::FillRule::kFillEvenOdd);
  EXPECT_EQ(std::get<velaodara::SolidPaint>(painted.fill).color,
            (velaodara::Color{255, 0, 0, 255}));
  // The path shares its stroke by pointer, so new settings need a new object. Writing width 2 into
  // the old one would change it for every other holder.
  ASSERT_NE(painted.stroke, kept);
  EXPECT_EQ(painted.stroke->width, 2);
  EXPECT_EQ(painted.stroke->cap, velaodara::LineCap::kCapRound);
  EXPECT_EQ(painted.stroke->join, velaodara::LineJoin::kJoinRound);
  EXPECT_EQ(painted.stroke->miter_limit, 0);
  EXPECT_EQ(painted.stroke->dashes, (std::vector<double>{3, 4}));
  EXPECT_EQ(painted.stroke->dash_offset, 5);

  // "none" and a zero width keep the stroke the path came with.
  struct Case {
    std::string_view stroke_color;
    double width;
  };
  for (const Case& c : std::initializer_list<Case>{{"none", 2}, {"NONE", 2}, {"", 2}, {"N1", 0}}) {
    SCOPED_TRACE(c.stroke_color);
    velaodara::Path same =
        *SketchScenePath(f.builder, "shape \"a\"", input, "none", c.stroke_color, c.width, {}, 0);
    // Pointer equality is meant here: the very same stroke object is passed on, still 7 wide.
    EXPECT_EQ(same.stroke, kept);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(same.fill));
  }
  EXPECT_TRUE(SketchScenePath(f.builder, "shape \"a\"", input, "bogus", "", 1, {}, 0)
                  .error()
                  .Message()
                  .starts_with("scene: parse shape \"a\" fill color \"bogus\""));
  // "Q9" has the letter and digit form of "N1" but is not a known name, so it ends up in the CSS
  // parser, whose error is wrapped with the subject and the role of the colour.
  EXPECT_EQ(SketchScenePath(f.builder, "shape \"a\"", input, "", "Q9", 1, {}, 0).error().Message(),
            "scene: parse shape \"a\" stroke color \"Q9\": invalid CSS color \"Q9\"");
}

TEST(SketchBudget, BorderLabelsMaskFigures) {
  BuilderFixture f;
  auto mask = std::make_shared<velaodara::Mask>();
  f.builder.SetLabelMask(mask);
  struct Case {
    std::string_view label, position;
    bool masked;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"A", "BORDER_TOP_CENTER", true},
           {"A", "BORDER_BOTTOM_RIGHT", true},
           {"A", "INSIDE_MIDDLE_CENTER", false},
           {"A", "OUTSIDE_TOP_CENTER", false},
           {"A", "", false},
           {"", "BORDER_TOP_CENTER", false},
       }) {
    SCOPED_TRACE(std::string(c.position) + "/" + std::string(c.label));
    v2irizoz::Shape shape = Rectangle("a", 0, 0);
    shape.label = c.label;
    shape.label_position = c.position;
    // A new node for each row keeps a mask set by one row from showing up in the next.
    NodePtr node = velaodara::NewNode();
    MaskSketchShapeNode(f.builder, node, shape);
    EXPECT_EQ(node->Mask() != nullptr, c.masked);
  }
  // A null node must be accepted; the call passes by returning.
  MaskSketchShapeNode(f.builder, nullptr, Rectangle("a", 0, 0));

  // A figure translated into the shape's frame sees the mask moved back.
  v2irizoz::Shape shape = Rectangle("a", 30, 40);
  shape.label = "A";
  shape.label_position = "BORDER_TOP_CENTER";
  NodePtr translated = velaodara::NewNode();
  translated->SetTransform(velaodara::Translate(30, 40));
  MaskSketchShapeNode(f.builder, translated, shape);
  ASSERT_NE(translated->Mask(), nullptr);
  // The node moves by (30, 40) and the mask by (-30, -40). The two cancel, so the cut-out stays at
  // its place in the scene.
  EXPECT_EQ(translated->Mask()->transform, velaodara::Translate(-30, -40));
  // The builder's mask is shared between shapes, so the shift has to go on a separate mask object.
  // Shifting the shared one would misplace the cut-out for the others.
  EXPECT_EQ(mask->transform, velaodara::Identity());
}

}  // namespace sketch_budget_test
}  // namespace vela::velaodarabuild
