// Ink transitions: underline, strike-through and sketch-fill changes.
#include <gtest/gtest.h>

#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace ink_test {

v2irizoz::Text Label(std::string label, std::string language = "", bool underline = false) {
  v2irizoz::Text t;
  t.label = std::move(label);
  t.language = std::move(language);
  t.underline = underline;
  t.font_size = 16;
  return t;
}

TEST(VelaInk, LabelPlans) {
  v2irizoz::Diagram board;
  LabelInkPlanner planner(board);
  struct Case {
    const char* name;
    v2irizoz::Text before, after;
    // An empty expected label means that nothing is to be animated. A change of wording, a code
    // language or an empty new label rules ink out; labels that differ just in their strike marks
    // still count as the same text.
    std::string label, strike_from;
    // Set for gaining and for losing an underline alike; the direction is not stored, and Apply
    // works it out from the label it is given.
    bool underline;
    std::vector<std::pair<double, double>> ranges;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"gains underline", Label("a"), Label("a", "", true), "a", "", true, {}},
           {"loses underline", Label("a", "", true), Label("a"), "a", "", true, {}},
           {"text and underline change", Label("a"), Label("b", "", true), "", "", false, {}},
           {"nothing changes", Label("a"), Label("a"), "", "", false, {}},
           {"markdown strike added",
            Label("one two", "markdown"),
            Label("one ~~two~~", "markdown"),
            "one ~~two~~",
            "one two",
            false,
            {}},
           {"plain to whole strike",
            Label("a&b"),
            Label("~~a&b~~", "markdown"),
            "~~a&b~~",
            "<p>a&amp;b</p>",
            false,
            {}},
           {"whole strike to plain",
            Label("~~ab~~", "markdown"),
            Label("ab"),
            "ab",
            "~~ab~~",
            false,
            {{0, 1}}},
           {"markdown without strike marks",
            Label("ab"),
            Label("ab", "markdown"),
            "",
            "",
            false,
            {}},
           {"code languages", Label("a", "go"), Label("a", "go", true), "", "", false, {}},
           {"empty new label", Label("a"), Label("", "", true), "", "", false, {}},
       }) {
    SCOPED_TRACE(c.name);
    LabelInk ink = planner.Plan(c.before, c.after);
    EXPECT_EQ(ink.label, c.label);
    // An old label that was plain text comes back as escaped HTML in a paragraph, so that a&b
    // reads as text and not as markup.
    EXPECT_EQ(ink.strike_from, c.strike_from);
    EXPECT_EQ(ink.underline, c.underline);
    EXPECT_EQ(ink.plain_ranges, c.ranges);
  }
}

TEST(VelaInk, ApplyOnlyToTheSameLabel) {
  LabelInk ink{.label = "a", .underline = true, .strike_from = "x", .plain_ranges = {{0, 1}}};
  v2irizoz::Text underlined = Label("a", "", true);
  ink.Apply(underlined, 0.25);
  EXPECT_EQ(underlined.underline_progress, 0.25);
  ASSERT_TRUE(underlined.markdown_strike.has_value());
  EXPECT_EQ(underlined.markdown_strike->from, "x");
  EXPECT_EQ(underlined.markdown_strike->progress, 0.25);
  EXPECT_EQ(underlined.markdown_strike->plain_ranges, (std::vector<std::vector<double>>{{0, 1}}));
  v2irizoz::Text plain = Label("a");
  ink.Apply(plain, 0.25);
  // This label has no underline, so it is losing one: the part of the line still drawn is 1 - 0.25
  // = 0.75.
  EXPECT_EQ(plain.underline_progress, 0.75);
  // The plan holds for label a; a text with another label is left as it is, with neither field
  // set.
  v2irizoz::Text other = Label("b", "", true);
  ink.Apply(other, 0.25);
  EXPECT_FALSE(other.underline_progress.has_value());
  EXPECT_FALSE(other.markdown_strike.has_value());
}

v2irizoz::Shape Box(std::string id, std::string fill) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.fill = std::move(fill);
  s.label = "x";
  s.width = 10;
  s.height = 10;
  s.opacity = 1;
  return s;
}

TEST(VelaInk, SketchFills) {
  // Hex digits are compared without regard to case, so this is no change and gives no plan.
  EXPECT_FALSE(PlanSketchFill(Box("a", "#ABCDEF"), Box("a", "#abcdef"), nullptr).has_value());
  auto red_blue = PlanSketchFill(Box("a", "red"), Box("a", "blue"), nullptr);
  ASSERT_TRUE(red_blue.has_value());
  EXPECT_EQ(red_blue->from, "red");
  EXPECT_EQ(red_blue->to, "blue");
  EXPECT_EQ(red_blue->progress, 0);
  v2irizoz::Shape tween = Box("a", "green");
  // Both ends are blue but the shape drawn in between is green. A plan still comes back, already
  // at progress 1, so the fill counts as settled in the final colour.
  auto settled = PlanSketchFill(Box("a", "blue"), Box("a", "blue"), &tween);
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->from, "blue");
  EXPECT_EQ(settled->progress, 1);
  // A colour name and its hex form count as equal; the comparison is by colour, not by spelling.
  EXPECT_TRUE(SameSketchFill("#ff0000", "red"));
  EXPECT_FALSE(SameSketchFill("#ff0000", "blue"));
}

TEST(VelaInk, BoardPlanAndFrames) {
  v2irizoz::Diagram before;
  before.shapes = std::vector<v2irizoz::Shape>{Box("a", "red"), Box("t", "red")};
  before.connections.emplace();
  v2irizoz::Diagram after = before;
  after.shapes->at(0).fill = "blue";
  // t gains an underline while turning into a table, to check that no ink is planned for it; the
  // one entry expected below belongs to a.
  after.shapes->at(1).type = "sql_table";
  after.shapes->at(1).underline = true;
  EXPECT_EQ(PlanBoardInk(nullptr, after, true, false), nullptr);
  EXPECT_EQ(PlanBoardInk(&before, before, true, false), nullptr);
  // Without the sketch flag the new fill of a does not count, and t adds nothing, so the whole
  // plan is null.
  auto outside_sketch = PlanBoardInk(&before, after, false, false);
  EXPECT_EQ(outside_sketch, nullptr);
  auto ink = PlanBoardInk(&before, after, true, false);
  ASSERT_NE(ink, nullptr);
  ASSERT_EQ(ink->shapes.size(), 1u);
  v2irizoz::Diagram frame = after;
  ink->Apply(frame, 0.5);
  ASSERT_TRUE(frame.shapes->at(0).sketch_fill_transition.has_value());
  EXPECT_EQ(frame.shapes->at(0).sketch_fill_transition->progress, 0.5);
}

TEST(VelaInk, LinkedConnectionsKeepTheirUnderline) {
  v2irizoz::Diagram before;
  before.shapes.emplace();
  before.connections.emplace();
  v2irizoz::Connection c;
  c.id = "(a -> b)[0]";
  c.label = "go";
  c.link = "https://example.com";
  before.connections->push_back(c);
  v2irizoz::Diagram after = before;
  // The connection gains an underline, yet no ink is planned while it has a link. Clearing the
  // link on both boards, with the underline change kept, brings the plan back, so the link alone
  // was what held it off.
  after.connections->at(0).underline = true;
  EXPECT_EQ(PlanBoardInk(&before, after, false, false), nullptr);
  after.connections->at(0).link.clear();
  before.connections->at(0).link.clear();
  auto ink = PlanBoardInk(&before, after, false, false);
  ASSERT_NE(ink, nullptr);
  EXPECT_TRUE(ink->edges.at("(a -> b)[0]").underline);
}

}  // namespace ink_test
}  // namespace vela::velalib::internal
