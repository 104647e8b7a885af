// Tables that gain or lose rows at their end grow or shrink row by row.
#include <gtest/gtest.h>

#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace sql_rows_test {

// A table of `rows` rows at 30 a row (the header counting as one).
v2irizoz::Shape Table(std::string id, int rows, int64_t x = 0) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "sql_table";
  s.pos = {x, 0};
  s.width = 200;
  // The header takes one row's height: 3 rows give 120 and 5 rows give 180, the two heights the
  // growing test moves between.
  s.height = 30 * (rows + 1);
  s.opacity = 1;
  // The list is created even for zero rows, so an empty table has a present but empty column list.
  s.columns.emplace();
  for (int i = 0; i < rows; ++i) {
    v2irizoz::SQLColumn c;
    // Labels depend only on the index, so the rows of a 3-row table equal the first three of a
    // 5-row one. That makes the longer table a pure extension at the end.
    c.name.label = "col" + std::to_string(i);
    c.name.label_width = 40;
    c.type.label = "int";
    s.columns->push_back(c);
  }
  return s;
}

v2irizoz::Diagram Board(std::vector<v2irizoz::Shape> shapes) {
  v2irizoz::Diagram d;
  d.shapes = std::move(shapes);
  // An empty list must be present, because one of the refusal cases pushes a connection onto it.
  d.connections.emplace();
  return d;
}

TEST(VelaSQLRowReveal, GrowsRowByRow) {
  v2irizoz::Diagram before = Board({Table("t", 3)});
  v2irizoz::Diagram after = Board({Table("t", 5)});
  auto plan = PlanSQLRowReveal(before, after);
  ASSERT_NE(plan, nullptr);
  struct Case {
    double x;
    int64_t height;
    bool clipped;
  };
  // The table grows by 60, from 120 to 180. Halfway gives 150, but 0.25 gives 141 where a straight
  // line would give 135, so height is not proportional to x. At 0.999 the table already has its
  // full height and no clip.
  for (const Case& c : std::initializer_list<Case>{
           {0.25, 141, true}, {0.5, 150, true}, {0.999, 180, false}, {0, 120, true}}) {
    SCOPED_TRACE(c.x);
    // Apply changes the frame in place, so each x starts from a fresh copy of the end board.
    v2irizoz::Diagram frame = after;
    plan->Apply(frame, c.x);
    const v2irizoz::Shape& s = frame.shapes->at(0);
    EXPECT_EQ(s.height, c.height);
    // Even at x = 0, where the height is that of 3 rows, the frame holds all five. The reveal
    // hides the rest by clipping, not by leaving rows out.
    EXPECT_EQ(s.columns->size(), 5u);
    EXPECT_EQ(s.row_reveal.has_value(), c.clipped);
    if (c.clipped) {
      EXPECT_EQ(s.row_reveal->full_height, 180);
    }
  }
  EXPECT_EQ(after.shapes->at(0).height, 180);  // the board itself stays
}

TEST(VelaSQLRowReveal, ShrinksBackwardsAndTwoTablesAtOnce) {
  v2irizoz::Diagram before = Board({Table("a", 5), Table("b", 2, 300)});
  v2irizoz::Diagram after = Board({Table("a", 3), Table("b", 3, 300)});
  auto plan = PlanSQLRowReveal(before, after);
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->tables.size(), 2u);
  EXPECT_TRUE(plan->tables.at(0).removing);
  EXPECT_FALSE(plan->tables.at(1).removing);
  v2irizoz::Diagram frame = after;
  plan->Apply(frame, 0.75);
  EXPECT_EQ(frame.shapes->at(0).height, 141);  // as growing at 0.25
  // The end board has only three rows here, so the plan has to put the two departing ones back for
  // them to be seen leaving.
  EXPECT_EQ(frame.shapes->at(0).columns->size(), 5u);
  v2irizoz::Diagram late = after;
  plan->Apply(late, 0.9999999);
  EXPECT_EQ(late.shapes->at(0), after.shapes->at(0));  // back at the short table
}

TEST(VelaSQLRowReveal, Refusals) {
  struct Case {
    const char* name;
    // Receives the before board first and the after board second. Unchanged, this pair is the one
    // GrowsRowByRow gets a plan for, so each refusal comes from the single change made.
    std::function<void(v2irizoz::Diagram&, v2irizoz::Diagram&)> change;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"same rows", [](auto&b, auto&a) { a = b; }},
           {"moved", [](auto&, auto&a) { (*a.shapes)[0].pos.x = 5; }},
           {"resized", [](auto&, auto&a) { (*a.shapes)[0].width = 300; }},
           {"icon", [](auto&b, auto&) { (*b.shapes)[0].icon = v2irizoz::URL{}; }},
           {"rounded empty table",
            [](auto&b, auto&) {
              (*b.shapes)[0] = Table("t", 0);
              (*b.shapes)[0].border_radius = 4;
            }},
           {"row inserted in the middle",
            [](auto&, auto&a) { (*(*a.shapes)[0].columns)[1].name.label = "new"; }},
           {"wider new row",
            [](auto&, auto&a) { (*(*a.shapes)[0].columns)[4].name.label_width = 90; }},
           {"another shape changes",
            [](auto&b, auto&a) {
              // The table t still gains its rows, but u shifts from 400 to 410, and one such
              // change elsewhere is enough to refuse the whole plan.
              b.shapes->push_back(Table("u", 1, 400));
              a.shapes->push_back(Table("u", 1, 410));
            }},
           {"a connection changes",
            [](auto&, auto&a) { a.connections->push_back(v2irizoz::Connection{}); }},
           {"canvas changes", [](auto&, auto&a) { a.root.fill = "red"; }},
       }) {
    SCOPED_TRACE(c.name);
    v2irizoz::Diagram before = Board({Table("t", 3)});
    v2irizoz::Diagram after = Board({Table("t", 5)});
    c.change(before, after);
    EXPECT_EQ(PlanSQLRowReveal(before, after), nullptr);
  }
}

}  // namespace sql_rows_test
}  // namespace vela::velalib::internal
