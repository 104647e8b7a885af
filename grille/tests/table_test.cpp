/*
 * Puts tables through edits, sorting, drawing and input, then checks the stored cells or the text
 * on a simulated screen. Drawing does more than paint: it moves the row offset and corrects the
 * selection, so several checks come only after a Draw call. Sorting is also compared with a
 * standard library model on random rows.
 */
#include "grille/table.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

// Each text is "row.column", so a misplaced cell gives itself away; with single-digit numbers it
// is three characters wide.
TablePtr TableOfRows(int rows, int columns) {
  auto table = NewTable();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      table->SetCellSimple(r, c, std::to_string(r) + "." + std::to_string(c));
    }
  }
  return table;
}

TEST(Table, CellStorageAndColumnCount) {
  auto table = NewTable();
  EXPECT_EQ(table->GetColumnCount(), 0);
  table->Sort(0, false);  // nothing to sort
  auto c = NewTableCell("c");
  // Storing at (2, 3) grows the table to rows 0 to 2 and columns 0 to 3. Positions without a cell
  // of their own read as empty text.
  table->SetCell(2, 3, c);
  EXPECT_EQ(table->GetRowCount(), 3);
  EXPECT_EQ(table->GetColumnCount(), 4);
  EXPECT_EQ(table->GetCell(2, 3), c);
  EXPECT_EQ(table->GetCell(2, 0)->Text, "");
  EXPECT_EQ(table->GetCell(0, 0)->Text, "");  // not stored
  table->RemoveColumn(0);
  table->InsertColumn(1);
  EXPECT_EQ(table->GetColumnCount(), 4);
  table->RemoveRow(-1);
  table->RemoveRow(99);
  table->InsertRow(99);
  EXPECT_EQ(table->GetRowCount(), 3);
  EXPECT_THROW(c->SetExpansion(-1), std::invalid_argument);
  table->Clear();
  EXPECT_EQ(table->GetColumnCount(), 0);
}

TEST(Table, SelectedRowStaysInView) {
  struct Case {
    int select, want_offset;
  };
  // Ten rows are visible. Row 5 is on the first page, so the offset stays 0; row 12 has to become
  // the bottom row, which gives 12 - 9 = 3.
  for (const Case& c : {Case{5, 0}, Case{12, 3}}) {
    auto table = TableOfRows(20, 2);
    table->SetRect(0, 0, 20, 10);
    table->SetSelectable(true, false);
    table->Select(c.select, 0);
    screen::SimulationScreen s(20, 10);
    table->Draw(s);
    EXPECT_EQ(table->GetOffset().first, c.want_offset) << c.select;
  }
}

TEST(Table, BordersListFourRowsInSevenLines) {
  auto table = TableOfRows(10, 1);
  table->SetRect(0, 0, 8, 7);
  table->SetBorders(true);
  table->SetScrollBarVisibility(ScrollBarNever);
  screen::SimulationScreen s(8, 7);
  table->Draw(s);
  EXPECT_EQ(Row(s, 0), "┌───┐   ");
  EXPECT_EQ(Row(s, 1), "│0.0│   ");
  EXPECT_EQ(Row(s, 2), "├───┤   ");
  EXPECT_EQ(Row(s, 6), "├───┤   ");
}

TEST(Table, EllipsisMaxWidthAndExpansion) {
  auto table = NewTable();
  table->SetRect(0, 0, 20, 2);
  auto wide = NewTableCell("abcdefghi");
  wide->SetMaxWidth(5);
  table->SetCell(0, 0, wide);
  screen::SimulationScreen s(20, 2);
  table->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 6), "abcd… ");

  auto spread = NewTable();
  spread->SetRect(0, 0, 15, 1);
  spread->SetScrollBarVisibility(ScrollBarNever);
  for (int c = 0; c < 3; ++c) {
    auto cell = NewTableCell("x");
    cell->SetExpansion(std::vector<int>{1, 2, 0}[c]);
    spread->SetCell(0, c, cell);
  }
  // Three one-cell columns use 6 of 15 cells: 9 spare, shared 1 : 2 : 0.
  spread->Draw(s);
  EXPECT_EQ(spread->VisibleColumnWidths(), (std::vector<int>{1 + 3, 1 + 6, 1}));
}

TEST(Table, HeaderClicksSortDescendingFirstThenFlip) {
  auto table = NewTable();
  table->SetRect(0, 0, 20, 6);
  table->SetFixed(1, 0);
  table->SetCellSimple(0, 0, "H");
  table->SetCellSimple(0, 1, "G");
  for (std::string v : {"b", "a", "c"}) {
    int r = table->GetRowCount();
    table->SetCellSimple(r, 0, v);
    table->SetCellSimple(r, 1, std::to_string(r));
  }
  screen::SimulationScreen s(20, 6);
  table->Draw(s);
  auto click = [&](int x) {
    table->MouseHandler()(MouseActionLeftClick, screen::EventMouse{.x = x, .y = 0}, nullptr);
  };
  auto column = [&](int c) {
    std::string out;
    for (int r = 0; r < table->GetRowCount(); ++r) out += table->GetCell(r, c)->Text;
    return out;
  };
  click(0);
  EXPECT_EQ(column(0), "Hcba");
  // Column 0 is one cell wide with a gap after it, so x = 2 hits column 1. The direction flips
  // across columns too: this click sorts ascending because the one on column 0 sorted descending.
  click(2);
  EXPECT_EQ(column(1), "G123");
  click(2);
  EXPECT_EQ(column(1), "G321");
}

TEST(Table, SortIsStableAndKeepsFixedRows) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    int n = std::uniform_int_distribution<int>(0, 300)(rng);
    auto table = NewTable();
    table->SetFixed(2, 0);
    std::vector<std::pair<std::string, int>> rows;
    for (int r = 0; r < n; ++r) {
      // Five possible keys for up to 300 rows produce many ties, and column 1 keeps the original
      // row number, so a tie that changed order is visible.
      std::string key(1, static_cast<char>('a' + rng() % 5));
      table->SetCellSimple(r, 0, key);
      table->SetCellSimple(r, 1, std::to_string(r));
      rows.emplace_back(key, r);
    }
    bool descending = round % 2 == 1;
    table->Sort(0, descending);
    // n may be 0 or 1; the cap keeps begin() + fixed inside the vector.
    int fixed = std::min(2, n);
    std::stable_sort(rows.begin() + fixed, rows.end(), [&](const auto& a, const auto& b) {
      // Swapping the operands leaves equal keys equal, so ties keep their old order in descending
      // rounds too. Reversing an ascending result would turn them round.
      return descending ? b.first < a.first : a.first < b.first;
    });
    for (int r = 0; r < n; ++r) {
      ASSERT_EQ(table->GetCell(r, 1)->Text, std::to_string(rows[r].second)) << round << " " << r;
    }
  }
}

TEST(Table, SelectionWalkAndKeys) {
  auto table = TableOfRows(3, 2);
  table->SetRect(0, 0, 20, 5);
  table->SetSelectable(true, true);
  table->GetCell(0, 0)->SetSelectable(false);
  table->GetCell(0, 1)->SetSelectable(false);
  screen::SimulationScreen s(20, 5);
  table->Draw(s);
  EXPECT_EQ(table->GetSelection(), std::make_pair(1, 0));
  std::vector<std::pair<int, int>> changes;
  table->SetSelectionChangedFunc([&](int r, int c) { changes.emplace_back(r, c); });
  table->InputHandler()(screen::EventKey{.key = screen::kKeyRight}, nullptr);
  table->InputHandler()(screen::EventKey{.key = screen::kKeyUp}, nullptr);  // not selectable
  EXPECT_EQ(table->GetSelection(), std::make_pair(1, 1));
  EXPECT_EQ(changes.size(), 1u);
  // A click right of the last column selects column -1.
  table->MouseHandler()(MouseActionLeftClick, screen::EventMouse{.x = 19, .y = 2}, nullptr);
  EXPECT_EQ(table->GetSelection(), std::make_pair(2, -1));
  table->Draw(s);
  EXPECT_EQ(table->GetSelection().second, 0);
  // Selected cells are inverted only while focused.
  table->Focus(nullptr);
  table->Draw(s);
  // The last draw moved the selection from column -1 to (2, 0), the cell looked at here.
  EXPECT_EQ(s.GetContent(0, 2).style.bg, CurrentTheme.PrimaryTextColor);
}

}  // namespace
}  // namespace grille
