#pragma once
// `Grid`: items placed on rows and columns of fixed or proportional sizes,
// spanning several cells, shown only above a minimum grid size, with
// optional joined border lines; it scrolls by whole rows and columns and
// keeps the focused item in view.
//
//   auto grid = grille::NewGrid();
//   grid->SetRows(3, 0, 3);       // 3 rows fixed, the middle takes the rest
//   grid->SetColumns(30, 0);
//   grid->SetBorders(true);
//   grid->AddItem(menu, 1, 0, 1, 1, 0, 100, false);   // only when >= 100 wide
//   grid->AddItem(main, 1, 0, 1, 2, 0, 0, true);      // otherwise this
#include <memory>
#include <vector>

#include "grille/box.h"

namespace grille {

struct GridItem {
  PrimitivePtr Item;
  int Row = 0, Column = 0;
  int Width = 0, Height = 0;
  int MinGridWidth = 0, MinGridHeight = 0;
  bool Focus = false;
  bool visible = false;            // written by each draw
  int x = 0, y = 0, w = 0, h = 0;  // written by each draw
};

class Grid : public Box {
 public:
  Grid();

  template <typename... Specs>
  void SetRows(Specs... specs) {
    rows_ = {specs...};
  }
  template <typename... Specs>
  void SetColumns(Specs... specs) {
    columns_ = {specs...};
  }
  void SetRowSpecs(std::vector<int> specs) { rows_ = std::move(specs); }
  void SetColumnSpecs(std::vector<int> specs) { columns_ = std::move(specs); }
  void SetSize(int num_rows, int num_columns, int row_size, int column_size);
  // Negative sizes are programming errors (std::invalid_argument).
  void SetMinSize(int row, int column);
  void SetGap(int row, int column);
  void SetBorders(bool on) { borders_ = on; }
  void SetBordersColor(screen::Color color) { borders_color_ = color; }
  void AddItem(PrimitivePtr item, int row, int column, int row_span, int column_span,
               int min_grid_height, int min_grid_width, bool focus);
  void UpdateItem(const PrimitivePtr& item, int row, int column, int row_span, int column_span,
                  int min_grid_height, int min_grid_width, bool focus);
  bool HasItem(const PrimitivePtr& item) const;
  void RemoveItem(const PrimitivePtr& item);
  void Clear() { items_.clear(); }
  void SetOffset(int row, int column) {
    row_offset_ = row;
    column_offset_ = column;
  }
  std::pair<int, int> GetOffset() const { return {row_offset_, column_offset_}; }
  const std::vector<std::shared_ptr<GridItem>>& Items() const { return items_; }

  void Draw(screen::Screen& screen) override;
  void Focus(const FocusDelegate& delegate) override;
  void Blur() override { Box::Blur(); }
  bool HasFocus() const override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void DrawBorders(screen::Screen& screen, int x, int y, int w, int h);

  std::vector<std::shared_ptr<GridItem>> items_;
  std::vector<int> rows_;
  std::vector<int> columns_;
  int min_width_ = 0, min_height_ = 0;
  int gap_rows_ = 0, gap_columns_ = 0;
  int row_offset_ = 0, column_offset_ = 0;
  bool borders_ = false;
  screen::Color borders_color_;
};

std::shared_ptr<Grid> NewGrid();

}  // namespace grille
