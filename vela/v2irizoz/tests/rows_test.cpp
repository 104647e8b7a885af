/*
 * Checks the text that class and table shapes show in their rows, the test for a table that has
 * merely gained rows, the shrinking strike rules of Markdown text and the text a whole board adds
 * to its corpus. Each test builds its own values and shares no state with the others. Expected
 * numbers are worked out from row counts and widths, so a changed input needs its result
 * recomputed.
 */
#include <gtest/gtest.h>

#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {
namespace {

SQLColumn Column(std::string name, int64_t width) {
  SQLColumn c;
  c.name.label = std::move(name);
  c.name.label_width = width;
  c.type.label = "int";
  return c;
}

TEST(Rows, ClassRowTexts) {
  ClassField field{"count", "int", "Private", true};
  // The capital letter matters: "Private" is not recognised and falls back to the public sign,
  // while "private" gives a minus.
  EXPECT_EQ(field.VisibilityToken(), "+");
  field.visibility = "private";
  EXPECT_EQ(field.VisibilityToken(), "-");
  MText text = field.Text(14);
  EXPECT_EQ(text.text, "countint");
  EXPECT_EQ(text.font_size, 14);
  EXPECT_TRUE(text.is_underline);
  EXPECT_EQ(text.shape, "class");
  ClassMethod method{"run", "void", "protected", false};
  EXPECT_EQ(method.VisibilityToken(), "#");
  EXPECT_EQ(method.Text(0).text, "runvoid");
  EXPECT_EQ(MText::GetColor(true), "N2");
  EXPECT_EQ(MText::GetColor(false), "N1");
}

TEST(Rows, TableRowTexts) {
  SQLColumn c = Column("id", 10);
  c.constraint = std::vector<std::string>{"primary_key", "unique", "check"};
  EXPECT_EQ(c.ConstraintAbbr(), "PK, UNQ, check");
  std::vector<MText> texts = c.Texts(12);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "id");
  EXPECT_EQ(texts[1].text, "int");
  EXPECT_EQ(texts[2].text, "PK, UNQ, check");
  EXPECT_EQ(texts[2].shape, "sql_table");
  EXPECT_EQ(SQLColumn{}.ConstraintAbbr(), "");
}

TEST(Rows, AppendedRowsKeepTheRowHeight) {
  SQLTable before;
  before.columns = std::vector<SQLColumn>{Column("a", 30), Column("bb", 40)};
  SQLTable after = before;
  after.columns->push_back(Column("c", 35));
  // The header counts as a row: 90 over three rows and 120 over four both give 30. A height of 121
  // breaks that equality.
  EXPECT_TRUE(after.AppendsRowsTo(&before, 90, 120));
  EXPECT_FALSE(after.AppendsRowsTo(&before, 90, 121));
  EXPECT_FALSE(after.AppendsRowsTo(nullptr, 90, 120));
  EXPECT_FALSE(before.AppendsRowsTo(&after, 120, 90));
  EXPECT_FALSE(after.AppendsRowsTo(&before, 0, 120));
  SQLTable wider = before;
  // At 41 the new name is wider than the widest old one, 40, so the name column would have to
  // grow; the 35 used above fits.
  wider.columns->push_back(Column("cccc", 41));
  EXPECT_FALSE(wider.AppendsRowsTo(&before, 90, 120));
  SQLTable changed = after;
  (*changed.columns)[0].reference = "x";
  EXPECT_FALSE(changed.AppendsRowsTo(&before, 90, 120));
  SQLTable empty;
  // A table without columns still has its header, so 30 over one row matches 120 over four.
  EXPECT_TRUE(after.AppendsRowsTo(&empty, 30, 120));
}

TEST(Rows, StrikeRulesShrinkToTheLeft) {
  MarkdownStrikeTransition strike;
  strike.progress = 0.5;
  strike.plain_ranges = {{0.25, 0.75}};
  std::vector<std::array<double, 4>> calls;
  strike.PlainRules(10, 100, 200, 16, [&](double x, double y, double w, double thickness) {
    calls.push_back({x, y, w, thickness});
  });
  ASSERT_EQ(calls.size(), 1u);
  // The range covers 10 + 0.25 * 200 = 60 to 160. At half progress 50 of its 100 remain, with the
  // left end fixed, and the rule sits 0.3 * 16 = 4.8 above the given y.
  EXPECT_EQ(calls[0][0], 60);
  EXPECT_DOUBLE_EQ(calls[0][1], 100 - 4.8);
  EXPECT_EQ(calls[0][2], 50);
  EXPECT_EQ(calls[0][3], 1);
  strike.progress = 1;
  calls.clear();
  strike.PlainRules(10, 100, 200, 16, [&](double x, double y, double w, double thickness) {
    calls.push_back({x, y, w, thickness});
  });
  EXPECT_TRUE(calls.empty());
}

TEST(Rows, CorpusNumbersTooltipsAndLinks) {
  Diagram board;
  board.shapes.emplace();
  Shape a;
  a.label = "A";
  a.tooltip = "tip";
  Shape b;
  b.label = "B";
  b.link = "https://l";
  b.pretty_link = "l";
  Shape cls;
  cls.type = "class";
  cls.fields = std::vector<ClassField>{{"f", "int", "private", false}};
  board.shapes->insert(board.shapes->end(), {a, b, cls});
  board.connections.emplace();
  Connection c;
  c.label = "C";
  c.dst_label = Text{};
  c.dst_label->label = "D";
  board.connections->push_back(c);
  board.legend.emplace();
  std::string corpus;
  board.AppendCorpus(corpus);
  // Tooltips and links share one counter, each followed by its number: tip takes 1 and the link
  // takes 2, with the pretty text after it. An empty legend still adds its title.
  EXPECT_EQ(corpus, "Atip1Bhttps://l2lfint-CDLegend");
}

}  // namespace
}  // namespace vela::v2irizoz
