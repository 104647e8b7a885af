/*
 * Holds a grid of shared cells row by row and declares the widget that draws it and handles its
 * keys and mouse. Cells are plain data that callers fill in, while Table is their friend and so
 * can reach the private position in each cell. The inline setters of Table only store their
 * arguments: none of them checks a range, calls back or redraws. Scrolling is kept as a row and
 * column offset plus a flag for following the end, and the methods that move the offset set both
 * together so that they agree.
 */
#pragma once
// `Table`: a grid of tagged-text cells with optional borders or a column
// separator, fixed header rows and columns, row / column / cell
// selection, a scroll bar, automatic column widths with caps and
// expansion, and sorting by a header click.
//
//   auto table = grille::NewTable();
//   table->SetFixed(1, 0);
//   table->SetCellSimple(0, 0, "[yellow]Name");
//   table->SetCellSimple(1, 0, "alpha");
//   table->SetSelectable(true, false);
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "grille/box.h"
#include "grille/theme.h"

namespace grille {

// The fields are public, so the setters are a convenience and hold no extra bookkeeping, except
// SetExpansion, which rejects bad values. Writing Expansion directly goes round that check.
class TableCell {
 public:
  TableCell() = default;
  std::any Reference;
  std::string Text;
  int Align = AlignLeft;
  int MaxWidth = 0;
  int Expansion = 0;
  screen::Color Color;
  screen::Color BackgroundColor;
  screen::AttrMask Attributes = 0;
  // Stored in the negative so that a default-constructed cell can be selected. SetSelectable
  // inverts its argument, so SetSelectable(true) leaves false here.
  bool NotSelectable = false;

  // Copies the characters, so the caller's buffer may go away after the call.
  void SetText(std::string_view text) { Text = std::string(text); }
  void SetBytes(std::string_view text) { SetText(text); }
  const std::string& GetText() const { return Text; }
  const std::string& GetBytes() const { return Text; }
  void SetAlign(int align) { Align = align; }
  void SetMaxWidth(int width) { MaxWidth = width; }
  // Throws std::invalid_argument for a negative value.
  void SetExpansion(int expansion);
  void SetTextColor(screen::Color c) { Color = c; }
  void SetBackgroundColor(screen::Color c) { BackgroundColor = c; }
  void SetAttributes(screen::AttrMask a) { Attributes = a; }
  // Takes over only the two colours and the attribute mask. Whatever else the style carries, such
  // as a link or the underline's own colour, does not reach the cell.
  void SetStyle(const screen::Style& style) {
    Color = style.fg;
    BackgroundColor = style.bg;
    Attributes = style.attrs;
  }
  void SetSelectable(bool selectable) { NotSelectable = !selectable; }
  void SetReference(std::any value) { Reference = std::move(value); }
  const std::any& GetReference() const { return Reference; }
  // Returns x, y and width in that order. All three are 0 in a fresh cell, and no inline method
  // here changes them.
  std::tuple<int, int, int> GetLastPosition() const { return {x_, y_, width_}; }

 private:
  friend class Table;
  int x_ = 0, y_ = 0, width_ = 0;
};
using TableCellPtr = std::shared_ptr<TableCell>;
TableCellPtr NewTableCell(std::string_view text);

class Table : public Box {
 public:
  Table();

  void SetCell(int row, int column, TableCellPtr cell);
  void SetCellSimple(int row, int column, std::string_view text);
  TableCellPtr GetCell(int row, int column) const;
  void RemoveRow(int row);
  void RemoveColumn(int column);
  void InsertRow(int row);
  void InsertColumn(int column);
  int GetRowCount() const { return static_cast<int>(cells_.size()); }
  // Derived from the highest column index rather than from the length of a row, as each row is a
  // vector of its own. With last_column_ at 3 the result is 4; with no rows it is 0 whatever
  // last_column_ holds.
  int GetColumnCount() const { return cells_.empty() ? 0 : last_column_ + 1; }
  // Resets the column bound together with the cells, so that a refilled table does not keep the
  // old width. Selection, offsets, fixed counts and callbacks stay as they were.
  void Clear() {
    cells_.clear();
    last_column_ = -1;
  }

  void SetBorders(bool on) { borders_ = on; }
  void SetBordersColor(screen::Color c) { borders_color_ = c; }
  void SetSeparator(char32_t rune) { separator_ = rune; }
  void SetScrollBarVisibility(ScrollBarVisibility v) { scroll_bar_visibility_ = v; }
  void SetScrollBarColor(screen::Color c) { scroll_bar_color_ = c; }
  void SetEvaluateAllRows(bool on) { evaluate_all_rows_ = on; }
  void SetSortClicked(bool on) { sort_clicked_ = on; }
  void SetSortFunc(std::function<bool(int, int, int)> f) { sort_func_ = std::move(f); }
  // Builds the style afresh from the default one, so each call replaces the whole selected style
  // and nothing of an earlier call remains.
  void SetSelectedStyle(screen::Color fg, screen::Color bg, screen::AttrMask attrs) {
    selected_style_ = screen::StyleDefault.Foreground(fg).Background(bg).Attributes(attrs);
  }
  // Both arguments are counts, not indices: SetFixed(1, 0) fixes row 0 and no column.
  void SetFixed(int rows, int columns) {
    fixed_rows_ = rows;
    fixed_columns_ = columns;
  }
  void SetSelectable(bool rows, bool columns) {
    rows_selectable_ = rows;
    columns_selectable_ = columns;
  }
  std::pair<bool, bool> GetSelectable() const { return {rows_selectable_, columns_selectable_}; }
  // Reports the stored pair even when neither rows nor columns are selectable. It starts as (0,
  // 0), so check GetSelectable before treating it as a user's choice.
  std::pair<int, int> GetSelection() const { return {selected_row_, selected_column_}; }
  void Select(int row, int column);
  // An explicit offset ends the following of the last row; otherwise track_end_ would still be set
  // beside a position chosen by the caller.
  void SetOffset(int row, int column) {
    row_offset_ = row;
    column_offset_ = column;
    track_end_ = false;
  }
  std::pair<int, int> GetOffset() const { return {row_offset_, column_offset_}; }
  void ScrollToBeginning() {
    track_end_ = false;
    row_offset_ = column_offset_ = 0;
  }
  // The stored row offset is the row count, one past the last index: with 20 rows GetOffset
  // returns 20 right after this call. The column goes back to the first one.
  void ScrollToEnd() {
    track_end_ = true;
    column_offset_ = 0;
    row_offset_ = GetRowCount();
  }
  void SetSelectedFunc(std::function<void(int, int)> f) { selected_ = std::move(f); }
  void SetSelectionChangedFunc(std::function<void(int, int)> f) {
    selection_changed_ = std::move(f);
  }
  void SetDoneFunc(std::function<void(screen::Key)> f) { done_ = std::move(f); }
  void Sort(int column, bool descending);
  // (row, column) under a screen point, each -1 when none.
  std::pair<int, int> CellAt(int x, int y) const;
  const std::vector<int>& VisibleColumnWidths() const { return visible_column_widths_; }

  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  TableCellPtr CellOrNone(int row, int column) const;

  bool borders_ = false;
  screen::Color borders_color_;
  char32_t separator_ = U' ';
  // Indexed by row, then column. The pointers are shared, so a cell that a caller still holds can
  // be changed in place.
  std::vector<std::vector<TableCellPtr>> cells_;
  // An index, not a count; -1 stands for no columns, which makes GetColumnCount come out at 0.
  int last_column_ = -1;
  bool evaluate_all_rows_ = false;
  int fixed_rows_ = 0, fixed_columns_ = 0;
  bool rows_selectable_ = false, columns_selectable_ = false;
  int selected_row_ = 0, selected_column_ = 0;
  int row_offset_ = 0, column_offset_ = 0;
  bool track_end_ = false;
  std::function<bool(int, int, int)> sort_func_;
  bool sort_clicked_ = true;
  bool sort_clicked_descending_ = false;
  int sort_clicked_column_ = 0;
  int visible_rows_ = 0;
  std::vector<int> visible_column_indices_, visible_column_widths_;
  ScrollBarVisibility scroll_bar_visibility_ = ScrollBarAuto;
  screen::Color scroll_bar_color_;
  screen::Style selected_style_;
  std::function<void(int, int)> selected_, selection_changed_;
  std::function<void(screen::Key)> done_;
};
using TablePtr = std::shared_ptr<Table>;
TablePtr NewTable();

}  // namespace grille
