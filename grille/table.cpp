/*
 * Keeps rows of shared cells and draws a scrollable window of them, with optional borders, fixed
 * rows and columns, selection and sorting. Key and mouse handlers mostly just change the selection
 * and the two offsets, often past the valid range; the next Draw brings the offsets back and
 * scrolls to the selection. Draw also records the columns it showed and their widths, which CellAt
 * needs to map a pointer position to a cell. Rows may differ in length, so most reads go through
 * CellOrNone and handle a missing cell.
 */
#include "grille/table.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "grille/keys.h"
#include "grille/tags.h"

namespace grille {
namespace {

// The screen rectangle one table cell colours, its separators or border lines included. `text` is
// the cell's text colour, which becomes the background when a selected cell is inverted.
struct TableColourBox {
  int x, y, w, h;
  screen::Color text;
  bool selected;
};

// Lightness for ordering backgrounds; colours without a value sort first.
double TableBackgroundLightness(screen::Color c) {
  if (!c.Valid() || c.IsSpecial()) return -1.0;
  return screen::Lightness(c.Hex());
}

}  // namespace

// Zero gives the column no claim on spare width. A negative share would upset the proportional
// split in Draw, so it throws before the old value is touched.
void TableCell::SetExpansion(int expansion) {
  if (expansion < 0) throw std::invalid_argument("Table cell expansion values may not be negative");
  Expansion = expansion;
}

TableCellPtr NewTableCell(std::string_view text) {
  auto cell = std::make_shared<TableCell>();
  cell->Text = std::string(text);
  cell->Color = CurrentTheme.PrimaryTextColor;
  return cell;
}

Table::Table() {
  scroll_bar_color_ = CurrentTheme.ScrollBarColor;
  borders_color_ = CurrentTheme.GraphicsColor;
}

TablePtr NewTable() { return std::make_shared<Table>(); }

// Grows the table to fit: on an empty table, SetCell(2, 3, cell) leaves rows 0 and 1 without cells
// and gives row 2 four, the first three being blank fillers. A null cell is stored as it is, which
// CellOrNone reports like a missing one.
void Table::SetCell(int row, int column, TableCellPtr cell) {
  if (row < 0 || column < 0) return;
  if (static_cast<int>(cells_.size()) <= row) cells_.resize(row + 1);
  std::vector<TableCellPtr>& r = cells_[row];
  while (static_cast<int>(r.size()) < column + 1) r.push_back(std::make_shared<TableCell>());
  r[column] = std::move(cell);
  last_column_ = std::max(last_column_, column);
}

void Table::SetCellSimple(int row, int column, std::string_view text) {
  SetCell(row, column, NewTableCell(text));
}

TableCellPtr Table::GetCell(int row, int column) const {
  if (row >= 0 && row < GetRowCount() && column >= 0 &&
      column < static_cast<int>(cells_[row].size())) {
    return cells_[row][column];
  }
  // The blank cell is not stored in the table, so changes made to it are never shown.
  return std::make_shared<TableCell>();
}

TableCellPtr Table::CellOrNone(int row, int column) const {
  if (row < 0 || column < 0 || row >= GetRowCount() ||
      column >= static_cast<int>(cells_[row].size())) {
    return nullptr;
  }
  return cells_[row][column];
}

void Table::RemoveRow(int row) {
  if (row < 0 || row >= GetRowCount()) return;
  cells_.erase(cells_.begin() + row);
}

void Table::RemoveColumn(int column) {
  if (column < 0) return;
  for (auto& r : cells_) {
    // Rows too short to have this column stay as they are.
    if (column < static_cast<int>(r.size())) r.erase(r.begin() + column);
  }
}

void Table::InsertRow(int row) {
  // A row equal to the count is ignored as well; rows are appended by SetCell.
  if (row < 0 || row >= GetRowCount()) return;
  cells_.insert(cells_.begin() + row, std::vector<TableCellPtr>{});
}

void Table::InsertColumn(int column) {
  if (column < 0) return;
  for (auto& r : cells_) {
    // Rows ending before the column need no filler, as a missing cell already reads as blank: a
    // row of 2 cells is unchanged by an insert at column 2.
    if (static_cast<int>(r.size()) > column) {
      r.insert(r.begin() + column, std::make_shared<TableCell>());
    }
  }
}

// Stores the position without a range check and reports it even if it is the old one. Draw later
// raises negative indexes to 0 when something is selectable.
void Table::Select(int row, int column) {
  selected_row_ = row;
  selected_column_ = column;
  if (auto changed = selection_changed_) changed(row, column);
}

void Table::Sort(int column, bool descending) {
  // The first row decides which columns can be sorted; a column it lacks makes the call do
  // nothing.
  if (cells_.empty() || column < 0 || column >= static_cast<int>(cells_[0].size())) return;
  if (!sort_func_) {
    sort_func_ = [this](int col, int i, int j) {
      // A row without the cell compares as empty text.
      auto text = [&](int row) -> std::string_view {
        if (row < 0 || row >= GetRowCount() || col >= static_cast<int>(cells_[row].size())) {
          return {};
        }
        const TableCellPtr& cell = cells_[row][col];
        return cell ? std::string_view(cell->Text) : std::string_view();
      };
      return text(i) < text(j);
    };
  }
  // Sorting uses a copy, so the comparison function in use stays alive even if it replaces
  // sort_func_.
  auto sort_func = sort_func_;
  int fixed = fixed_rows_;
  // Fixed rows compare by position, which keeps them in place ahead of the others. Descending
  // order swaps the arguments instead of negating the result, so equal rows still compare as equal
  // and keep their order.
  auto less = [&](int i, int j) {
    if (i < fixed || j < fixed) return i < j;
    return descending ? sort_func(column, j, i) : sort_func(column, i, j);
  };
  // A stable merge sort in place: each merge first decides the order by
  // comparing rows at their current positions, then moves the rows.
  int n = GetRowCount();
  std::vector<int> order;
  std::vector<std::vector<TableCellPtr>> moved;
  constexpr int kRun = 16;
  // Insertion sort orders runs of 16 rows. Each swap moves the row to j - 1 before the next
  // comparison, which matters because the comparison looks rows up by index.
  for (int a = 0; a < n; a += kRun) {
    int b = std::min(a + kRun, n);
    for (int i = a + 1; i < b; ++i) {
      for (int j = i; j > a && less(j, j - 1); --j) std::swap(cells_[j], cells_[j - 1]);
    }
  }
  // Merges neighbouring runs, doubling their width: 40 rows first merge 0-15 with 16-31 while
  // 32-39 wait, then 0-31 with 32-39.
  for (int width = kRun; width < n; width *= 2) {
    for (int a = 0; a + width < n; a += 2 * width) {
      int m = a + width, b = std::min(a + 2 * width, n);
      if (!less(m, m - 1)) continue;  // already in order
      order.clear();
      int i = a, j = m;
      while (i < m && j < b) {
        // The right row goes first only if strictly less; on a tie the left one does, which keeps
        // the sort stable.
        if (less(j, i)) {
          order.push_back(j++);
        } else {
          order.push_back(i++);
        }
      }
      while (i < m) order.push_back(i++);
      while (j < b) order.push_back(j++);
      moved.clear();
      // Rows move only after the whole order is known, since moving one earlier would change what
      // the comparison finds at its index.
      for (int k : order) moved.push_back(std::move(cells_[k]));
      for (int k = 0; k < b - a; ++k) cells_[a + k] = std::move(moved[k]);
    }
  }
}

// Maps a screen position to a cell using the columns of the last Draw; a negative row or column
// means there is none at that position.
std::pair<int, int> Table::CellAt(int x, int y) const {
  Rect inner = GetInnerRect();
  int row = y - inner.y;
  // With borders each row takes two lines, text on the odd ones. Offsets 3 and 4 both give row 1,
  // so the line below a row counts as part of it; offset 0, the top line, gives row 0.
  if (borders_) row = (y - inner.y - 1) / 2;
  if (row >= 0) {
    // Rows after the fixed ones are shifted by the scroll offset.
    if (row >= fixed_rows_) row += row_offset_;
    if (row >= GetRowCount()) row = -1;
  }
  int column = -1;
  if (x >= inner.x) {
    int edge = inner.x + (borders_ ? 1 : 0);
    for (size_t i = 0; i < visible_column_widths_.size(); ++i) {
      // The separator after a column belongs to it: without borders, a first column 5 wide covers
      // offsets 0 to 5.
      edge += visible_column_widths_[i] + 1;
      if (edge > x) {
        column = visible_column_indices_[i];
        break;
      }
    }
  }
  return {row, column};
}

// The order of the steps matters: the selection is settled first, then the offsets that must show
// it, then the rows, then the columns, whose widths may depend on those rows. Backgrounds come
// last because they recolour the characters already on the screen.
void Table::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  auto [x, y, width, height] = GetInnerRect();
  int rows = GetRowCount();
  // A bordered row needs two lines, so a height of 11 holds 5 whole rows. The key handler takes
  // its page size from this.
  visible_rows_ = borders_ ? height / 2 : height;
  bool show_bar = scroll_bar_visibility_ == ScrollBarAlways ||
                  (scroll_bar_visibility_ == ScrollBarAuto && rows > visible_rows_ - fixed_rows_);
  if (show_bar) --width;

  if (rows_selectable_ || columns_selectable_) {
    if (selected_column_ < 0) selected_column_ = 0;
    if (selected_row_ < 0) selected_row_ = 0;
    // Moves the selection off cells that cannot be selected, going right and then on to the start
    // of the next row. A missing cell counts as selectable and ends the search.
    while (selected_row_ < rows) {
      TableCellPtr cell = CellOrNone(selected_row_, selected_column_);
      if (!cell || !cell->NotSelectable) break;
      ++selected_column_;
      if (selected_column_ > last_column_) {
        selected_column_ = 0;
        ++selected_row_;
      }
    }
  }
  if (rows_selectable_) {
    // A selected row hidden above the scrolled part becomes its first row. Clearing track_end_
    // keeps the code below from jumping back to the end.
    if (fixed_rows_ <= selected_row_ && selected_row_ < fixed_rows_ + row_offset_) {
      row_offset_ = selected_row_ - fixed_rows_;
      track_end_ = false;
    }
    if (borders_) {
      if (2 * (selected_row_ + 1 - row_offset_) >= height) {
        row_offset_ = selected_row_ + 1 - height / 2;
        track_end_ = false;
      }
    } else if (selected_row_ + 1 - row_offset_ >= height) {
      // Makes the selected row the last one shown: with height 10 and row 14 selected, the offset
      // becomes 5 and the last line shows row 14. Fixed rows do not alter this, as they use up as
      // many lines as they shift the scrolled rows.
      row_offset_ = selected_row_ + 1 - height;
      track_end_ = false;
    }
  }
  // Fewer rows left than fit means the view has scrolled past the end, so it snaps back: 20 rows,
  // height 10 and offset 15 give offset 10. Once set, track_end_ also keeps the view at the end as
  // rows are added.
  if (borders_ ? 2 * (rows - row_offset_) < height : rows - row_offset_ < height) {
    track_end_ = true;
  }
  if (track_end_) row_offset_ = borders_ ? rows - height / 2 : rows - height;
  // Needed after the step above too, which goes negative when the table has fewer rows than the
  // area.
  if (row_offset_ < 0) row_offset_ = 0;
  if (columns_selectable_ && fixed_columns_ <= selected_column_ &&
      selected_column_ < fixed_columns_ + column_offset_) {
    column_offset_ = selected_column_ - fixed_columns_;
  }
  if (column_offset_ < 0) column_offset_ = 0;
  if (selected_column_ < 0) selected_column_ = 0;

  // Visible rows.
  std::vector<int> visible;
  int step = borders_ ? 2 : 1;
  int used_height = 0;
  bool full = false;
  // Fixed rows come first whatever the offset is; if they fill the height, no scrolled row
  // follows.
  for (int r = 0; r < fixed_rows_ && r < rows; ++r) {
    if (used_height >= height) {
      full = true;
      break;
    }
    visible.push_back(r);
    used_height += step;
  }
  for (int r = fixed_rows_ + row_offset_; !full && r < rows; ++r) {
    if (used_height >= height) break;
    visible.push_back(r);
    used_height += step;
  }

  // Columns.
  std::vector<int> columns, widths, expansions;
  int used_width = borders_ ? 1 : 0, previous_used = 0, skipped = 0, expansion_total = 0;
  for (int column = 0;; ++column) {
    bool stop = false;
    // While the columns gathered so far overflow the area, either stop or drop the leftmost
    // scrolled column to make room. The trailing separator may stick out, hence the - 1.
    while (used_width - 1 >= width) {
      if (column < fixed_columns_) {
        stop = true;
        break;
      }
      // Columns are dropped only on overflow, so a column_offset_ that is too large cannot scroll
      // the last columns out of view.
      if (!columns_selectable_ && skipped >= column_offset_) {
        stop = true;
        break;
      }
      // The selected column is now the leftmost scrolled one, and dropping another would remove
      // it.
      if (columns_selectable_ && selected_column_ - skipped == fixed_columns_) {
        stop = true;
        break;
      }
      if (columns_selectable_ && skipped >= column_offset_ &&
          ((selected_column_ < column && previous_used < width - 1 && used_width < width - 1) ||
           selected_column_ < column - 1)) {
        stop = true;
        break;
      }
      // No scrolled column is left to drop, so the loop goes on to measure the next one.
      if (static_cast<int>(columns.size()) < fixed_columns_ + 1) break;
      // The dropped column's width, separator and expansion leave the totals together, or the
      // spare width would later be shared with a column that is not shown.
      int removed = widths[fixed_columns_];
      expansion_total -= expansions[fixed_columns_];
      columns.erase(columns.begin() + fixed_columns_);
      widths.erase(widths.begin() + fixed_columns_);
      expansions.erase(expansions.begin() + fixed_columns_);
      ++skipped;
      used_width -= removed + 1;
      previous_used -= removed + 1;
    }
    if (stop) break;
    // -1 stands for no cell found in the measured rows and ends the loop below; a cell with empty
    // text gives 0, which still makes a column.
    int column_width = -1, expansion = 0;
    auto evaluate = [&](int r) {
      TableCellPtr cell = CellOrNone(r, column);
      if (!cell) return;
      int w = TaggedStringWidth(cell->Text);
      if (cell->MaxWidth > 0 && cell->MaxWidth < w) w = cell->MaxWidth;
      column_width = std::max(column_width, w);
      expansion = std::max(expansion, cell->Expansion);
    };
    // Measuring every row keeps widths steady while scrolling. Measuring the visible ones costs
    // less, but widths can change as other rows come into view.
    if (evaluate_all_rows_) {
      for (int r = 0; r < rows; ++r) evaluate(r);
    } else {
      for (int r : visible) evaluate(r);
    }
    if (column_width < 0) break;
    columns.push_back(column);
    widths.push_back(column_width);
    expansions.push_back(expansion);
    previous_used = used_width;
    used_width += column_width + 1;
    expansion_total += expansion;
  }
  // Stores the number of columns really dropped, so steps past either end do not pile up and need
  // undoing.
  column_offset_ = skipped;
  if (used_width < width) {
    int spare = width - used_width;
    for (size_t i = 0; i < columns.size() && expansion_total > 0; ++i) {
      // Dividing what remains among the remaining expansions leaves no rounding loss: spare 10
      // with expansions 1 and 2 gives 10 * 1 / 3 = 3, then 7 * 2 / 2 = 7.
      int share = spare * expansions[i] / expansion_total;
      widths[i] += share;
      spare -= share;
      expansion_total -= expansions[i];
    }
    used_width = width - spare;
  }

  // Cells and lines.
  screen::Style line_style =
      screen::StyleDefault.Background(GetBackgroundColor()).Foreground(borders_color_);
  auto draw_line = [&](int cx, int cy, char32_t rune) {
    scr.SetContent(cx, cy, rune, {}, line_style);
  };
  int nvis = static_cast<int>(visible.size());
  // `position` is the line or separator left of the current column, relative to x. Without borders
  // the first column has none, so -1 puts its text at x.
  int position = borders_ ? 0 : -1;
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    int cw = widths[ci], column = columns[ci];
    for (int ri = 0; ri < nvis; ++ri) {
      int row = visible[ri];
      int text_row;
      if (borders_) {
        int line_row = 2 * ri;
        for (int p = 0; p < cw && position + 1 + p < width; ++p) {
          draw_line(x + position + 1 + p, y + line_row, U'\u2500');
        }
        char32_t joint =
            ci == 0 ? (ri == 0 ? U'\u250c' : U'\u251c') : (ri == 0 ? U'\u252c' : U'\u253c');
        draw_line(x + position, y + line_row, joint);
        text_row = line_row + 1;
        // The line above this row used the last screen line, so there is no room for text.
        if (text_row >= height) break;
        draw_line(x + position, y + text_row, U'\u2502');
      } else {
        text_row = ri;
        if (ci > 0) draw_line(x + position, y + text_row, separator_);
      }
      TableCellPtr cell = CellOrNone(row, column);
      if (!cell) continue;
      // Cuts the last column at the edge: with width 20, position 14 and a column of 8, 5 cells
      // remain.
      int text_width = position + 1 + cw >= width ? width - position - 1 : cw;
      // Records where the cell was drawn; cells outside the view keep the values of an earlier
      // draw.
      cell->x_ = x + position + 1;
      cell->y_ = y + text_row;
      cell->width_ = text_width;
      screen::Style style =
          screen::StyleDefault.Foreground(cell->Color).Attributes(cell->Attributes);
      PrintResult printed = PrintStyle(scr, cell->Text, x + position + 1, y + text_row, text_width,
                                       cell->Align, style);
      // Text that did not fit gets an ellipsis over its last cell, in the style already there. If
      // nothing was printed, no ellipsis is drawn.
      if (TaggedStringWidth(cell->Text) - printed.cells > 0 && printed.cells > 0) {
        screen::CellContent under = scr.GetContent(x + position + text_width, y + text_row);
        PrintStyle(scr, "\u2026", x + position + text_width, y + text_row, 1, AlignLeft,
                   under.style);
      }
    }
    if (borders_ && 2 * nvis < height) {
      for (int p = 0; p < cw && position + 1 + p < width; ++p) {
        draw_line(x + position + 1 + p, y + 2 * nvis, U'\u2500');
      }
      draw_line(x + position, y + 2 * nvis, ci == 0 ? U'\u2514' : U'\u2534');
    }
    position += cw + 1;
  }
  // The right edge is drawn only if the columns end inside the area.
  if (borders_ && rows > 0 && position < width) {
    for (int ri = 0; ri < nvis; ++ri) {
      if (2 * ri + 1 < height) draw_line(x + position, y + 2 * ri + 1, U'\u2502');
      draw_line(x + position, y + 2 * ri, ri == 0 ? U'\u2510' : U'\u2524');
    }
    if (2 * nvis < height) draw_line(x + position, y + 2 * nvis, U'\u2518');
  }

  if (show_bar) {
    int items = rows - fixed_rows_;
    int bar_height = visible_rows_ - fixed_rows_;
    // The bar stands right after the columns when they are narrower than the area, and otherwise
    // in the column kept free for it.
    int bar_x = x + std::min(width, used_width);
    int bar_y = y + fixed_rows_;
    int pad = 1;
    if (borders_) {
      pad = 2;
      items *= 2;
      // Border lines between rows count, but not the outer ones: 4 scrolled rows give a bar of 7
      // cells, which starts below the fixed rows and their line.
      bar_height = 2 * bar_height - 1;
      bar_y = y + 2 * fixed_rows_ + 1;
    }
    // A range of zero or less draws the handle at the top.
    double q = static_cast<double>(row_offset_) /
               static_cast<double>(rows - fixed_rows_ - visible_rows_ + pad);
    if (!std::isfinite(q) || q < 0) q = 0;
    q = std::min(q, 1.0);
    int cursor = static_cast<int>(items * q);
    for (int i = 0; i < bar_height; ++i) {
      RenderScrollBar(scr, scroll_bar_visibility_, bar_x, bar_y + i, bar_height, items, cursor, i,
                      HasFocusNow(), scroll_bar_color_);
    }
  }

  // Backgrounds and selection.
  std::vector<screen::Color> colour_order;
  // Boxes are grouped by background, and colour_order lists each background once, in the order
  // first met.
  std::map<uint64_t, std::vector<TableColourBox>> groups;
  for (int ri = 0; ri < nvis; ++ri) {
    int row = visible[ri];
    int p = 0;
    for (size_t ci = 0; ci < columns.size(); ++ci) {
      int cw = widths[ci], column = columns[ci];
      TableCellPtr cell = CellOrNone(row, column);
      if (cell) {
        TableColourBox b{x + p,
                         borders_ ? y + 2 * ri : y + ri,
                         borders_ ? cw + 2 : cw + 1,
                         borders_ ? 3 : 1,
                         cell->Color,
                         false};
        // Selecting rows alone marks the whole row, columns alone the whole column, and both
        // together the single cell where they meet.
        b.selected = !cell->NotSelectable &&
                     ((rows_selectable_ && !columns_selectable_ && row == selected_row_) ||
                      (columns_selectable_ && !rows_selectable_ && column == selected_column_) ||
                      (rows_selectable_ && columns_selectable_ && row == selected_row_ &&
                       column == selected_column_));
        uint64_t key = cell->BackgroundColor.Bits();
        if (!groups.count(key)) colour_order.push_back(cell->BackgroundColor);
        groups[key].push_back(b);
      }
      p += cw + 1;
    }
  }
  // Lighter backgrounds are painted later and so win the shared border lines; equal ones keep the
  // order in which they were met.
  std::stable_sort(colour_order.begin(), colour_order.end(), [](screen::Color a, screen::Color b) {
    return TableBackgroundLightness(a) < TableBackgroundLightness(b);
  });
  int right = x + width, bottom = y + height;
  // Recolours a box in place, keeping its characters and clipping it to the inner area.
  auto colour_box = [&](const TableColourBox& b, screen::Color background, screen::Color text,
                        screen::AttrMask attrs, bool invert) {
    for (int by = b.y; by < b.y + b.h && by < bottom; ++by) {
      for (int bx = b.x; bx < b.x + b.w && bx < right; ++bx) {
        screen::CellContent cell = scr.GetContent(bx, by);
        screen::Style style = cell.style;
        if (invert) {
          screen::Color fg = style.fg;
          // Inverting makes the text colour the background, so plain text and border lines take
          // the old background to stay readable. Text in another colour, such as one set by a tag,
          // keeps it.
          if (fg == text || fg == borders_color_) fg = background;
          if (fg.IsDefault()) fg = GetBackgroundColor();
          style = style.Background(text).Foreground(fg);
        } else {
          // Default colours and empty attributes mean no change, so what is already drawn shows
          // through.
          if (!background.IsDefault()) style.bg = background;
          if (!text.IsDefault()) style.fg = text;
          if (attrs != 0) style.attrs = attrs;
        }
        scr.SetContent(bx, by, cell.main, cell.comb, style);
      }
    }
  };
  bool focused = HasFocusNow();
  std::vector<std::pair<TableColourBox, screen::Color>> selected_boxes;
  for (screen::Color colour : colour_order) {
    for (const TableColourBox& b : groups[colour.Bits()]) {
      // Selected boxes are held back until the others are painted, so that neighbours cannot cover
      // their shared lines. Without focus they are painted like the rest and the selection does
      // not show.
      if (b.selected && focused) {
        selected_boxes.emplace_back(b, colour);
        continue;
      }
      colour_box(b, colour, screen::ColorDefault, 0, false);
    }
  }
  for (auto it = selected_boxes.rbegin(); it != selected_boxes.rend(); ++it) {
    const auto& [b, colour] = *it;
    // With no selection style set, the cell's own colours are inverted; a set style replaces just
    // the parts it defines.
    if (selected_style_ == screen::StyleDefault) {
      colour_box(b, colour, b.text, 0, true);
    } else {
      colour_box(b, selected_style_.bg, selected_style_.fg, selected_style_.attrs, false);
    }
  }
  // Saved for CellAt, so mouse events are matched against the columns shown on screen.
  visible_column_indices_ = columns;
  visible_column_widths_ = widths;
}

InputHandlerFunc Table::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    bool any_selectable = rows_selectable_ || columns_selectable_;
    // Enter leaves the table only when nothing can be selected; otherwise it is left for the
    // shortcuts below.
    if (event.key == screen::kKeyEscape || event.key == screen::kKeyTab ||
        event.key == screen::kKeyBacktab || (event.key == screen::kKeyEnter && !any_selectable)) {
      if (auto done = done_) done(event.key);
      return;
    }
    int rows = GetRowCount();
    int old_row = selected_row_, old_column = selected_column_;
    auto selectable_at = [&](int r, int c) {
      TableCellPtr cell = CellOrNone(r, c);
      return !cell || !cell->NotSelectable;
    };
    // Moves by exactly one target row: if that cell cannot be selected, the selection stays put.
    // move_column instead searches on in its direction until it finds a selectable cell.
    auto move_row = [&](int target) {
      if (fixed_rows_ <= target && target < rows && fixed_columns_ <= selected_column_ &&
          selected_column_ <= last_column_ && selectable_at(target, selected_column_)) {
        selected_row_ = target;
      }
    };
    auto move_column = [&](int from, int to, int dir) {
      for (int c = from; dir < 0 ? c >= to : c <= to; c += dir) {
        if (fixed_rows_ <= selected_row_ && selected_row_ < rows && fixed_columns_ <= c &&
            c <= last_column_ && selectable_at(selected_row_, c)) {
          selected_column_ = c;
          return;
        }
      }
    };
    // Fixed rows stay on screen, so they do not count towards a page.
    int page = std::max(visible_rows_ - fixed_rows_, 0);
    if (HitShortcut(event, k.MoveFirst, k.MoveFirst2)) {
      if (rows_selectable_) {
        // The first cell may not be selectable; the next Draw then moves the selection on.
        selected_row_ = selected_column_ = 0;
      } else {
        track_end_ = false;
        row_offset_ = column_offset_ = 0;
      }
    } else if (HitShortcut(event, k.MoveLast, k.MoveLast2)) {
      if (rows_selectable_) {
        selected_row_ = rows - 1;
        selected_column_ = last_column_;
      } else {
        // The offset is left to Draw, which works it out from the row count and height of that
        // moment.
        track_end_ = true;
        column_offset_ = 0;
      }
    } else if (HitShortcut(event, k.MoveUp, k.MoveUp2)) {
      if (rows_selectable_) {
        move_row(selected_row_ - 1);
      } else {
        // With track_end_ still set, Draw would put the view back at the end and undo the step.
        track_end_ = false;
        --row_offset_;
      }
    } else if (HitShortcut(event, k.MoveDown, k.MoveDown2)) {
      if (rows_selectable_) {
        move_row(selected_row_ + 1);
      } else {
        ++row_offset_;
      }
    } else if (HitShortcut(event, k.MoveLeft, k.MoveLeft2)) {
      if (columns_selectable_) {
        move_column(selected_column_ - 1, 0, -1);
      } else {
        --column_offset_;
      }
    } else if (HitShortcut(event, k.MoveRight, k.MoveRight2)) {
      if (columns_selectable_) {
        move_column(selected_column_ + 1, last_column_, 1);
      } else {
        ++column_offset_;
      }
    } else if (HitShortcut(event, k.MovePreviousPage)) {
      if (rows_selectable_) {
        selected_row_ = std::max(selected_row_ - page, 0);
      } else {
        track_end_ = false;
        row_offset_ -= page;
      }
    } else if (HitShortcut(event, k.MoveNextPage)) {
      if (rows_selectable_) {
        selected_row_ = std::min(selected_row_ + page, rows - 1);
      } else {
        row_offset_ += page;
      }
    } else if (HitShortcut(event, k.Select, k.Select2)) {
      if (any_selectable) {
        if (auto selected = selected_) selected(selected_row_, selected_column_);
      }
    }
    // One check after all branches reports a move once, and only in a direction that can be
    // selected: with row selection alone, a changed column is not reported.
    if (auto changed = selection_changed_) {
      if ((rows_selectable_ && selected_row_ != old_row) ||
          (columns_selectable_ && selected_column_ != old_column)) {
        changed(selected_row_, selected_column_);
      }
    }
  });
}

MouseHandlerFunc Table::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    switch (action) {
      case MouseActionLeftClick: {
        Rect inner = GetInnerRect();
        // Lines taken by the header: one fixed row with borders takes 3, its text and the lines
        // above and below.
        int header_rows = (borders_ ? 1 : 0) + fixed_rows_ * (borders_ ? 2 : 1);
        if (sort_clicked_ && fixed_rows_ > 0 && inner.y <= event.y &&
            event.y < inner.y + header_rows) {
          int column = CellAt(event.x, event.y).second;
          // Clicking the same header again reverses the order; another column starts ascending.
          if (column == sort_clicked_column_) {
            sort_clicked_descending_ = !sort_clicked_descending_;
          } else {
            sort_clicked_column_ = column;
            sort_clicked_descending_ = false;
          }
          Sort(column, sort_clicked_descending_);
          if (columns_selectable_) selected_column_ = column;
        } else if (rows_selectable_ || columns_selectable_) {
          // The click is mapped with the layout of the last Draw, then reported through both
          // Select's callback and selected_.
          auto [row, column] = CellAt(event.x, event.y);
          Select(row, column);
          if (auto selected = selected_) selected(selected_row_, selected_column_);
        }
        if (set_focus) set_focus(shared_from_this());
        return {true, nullptr};
      }
      case MouseActionScrollUp:
        // Scrolling up lets go of the end, as the key does; the offset may drop below 0 until the
        // next Draw.
        track_end_ = false;
        --row_offset_;
        return {true, nullptr};
      case MouseActionScrollDown:
        ++row_offset_;
        return {true, nullptr};
      case MouseActionScrollLeft:
        --column_offset_;
        return {true, nullptr};
      case MouseActionScrollRight:
        ++column_offset_;
        return {true, nullptr};
      default:
        return {false, nullptr};
    }
  });
}

}  // namespace grille
