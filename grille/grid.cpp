/*
 * Arranges child primitives on rows and columns, redoing the whole layout at every draw. `Draw`
 * picks one entry per primitive, has `Layout` turn the specs into track sizes, then scrolls, clips
 * and paints. The scroll state is a pair of track indexes that key presses and `SetOffset` change
 * freely; `Draw` is what brings them back into range. It also writes the `visible` flags that
 * `HasFocus` reads and gives the items the rectangles that `MouseHandler` tests, so both depend on
 * an earlier draw.
 */
#include "grille/grid.h"

#include <algorithm>
#include <climits>
#include <map>
#include <stdexcept>

#include "grille/keys.h"
#include "grille/theme.h"

namespace grille {
namespace {

// Sizes and positions of the rows (or columns) of one draw.
struct Track {
  std::vector<int> size;
  std::vector<int> position;
};

// Splits `area` cells among `count` tracks. A positive spec is a fixed size, raised to `minimum`;
// a zero spec shares the rest with weight 1, a negative one with its absolute value, and tracks
// past the end of `specs` count as zero. With borders, specs 3, 0, 3 in 20 cells leave 10 after 6
// fixed cells and 4 lines, which puts the tracks at 1, 5 and 16.
Track Layout(const std::vector<int>& specs, int count, int area, int minimum, int gap,
             bool borders) {
  Track track;
  track.size.assign(count, 0);
  track.position.assign(count, 0);
  int remaining = area;
  int total_weight = 0;
  auto weight_of = [&](int i) {
    int spec = i < static_cast<int>(specs.size()) ? specs[i] : 0;
    return spec > 0 ? 0 : (spec == 0 ? 1 : -spec);
  };
  for (int i = 0; i < count; ++i) {
    int spec = i < static_cast<int>(specs.size()) ? specs[i] : 0;
    if (spec > 0) {
      track.size[i] = std::max(spec, minimum);
      remaining -= track.size[i];
    } else {
      total_weight += weight_of(i);
    }
  }
  remaining -= borders ? count + 1 : gap * (count - 1);
  for (int i = 0; i < count; ++i) {
    int spec = i < static_cast<int>(specs.size()) ? specs[i] : 0;
    if (spec > 0) continue;
    int weight = weight_of(i);
    // Dividing what is still left by the weight still left hands rounding leftovers to later
    // tracks: 10 cells over three equal weights give 3, 3 and 4. Only the share is deducted, not a
    // size raised to `minimum`, so the tracks can outgrow the area; `Draw` then scrolls them.
    int share = total_weight > 0 ? remaining * weight / total_weight : 0;
    track.size[i] = std::max(share, minimum);
    remaining -= share;
    total_weight -= weight;
  }
  int step = borders ? 1 : gap;
  for (int i = 0; i < count; ++i) {
    track.position[i] =
        i == 0 ? (borders ? 1 : 0) : track.position[i - 1] + track.size[i - 1] + step;
  }
  return track;
}

// The offset that the stored index scrolls to.
int OffsetOf(const Track& track, int index, int step) {
  int offset = 0;
  // The cap at the track count lets INT_MAX stand for the end of the grid; a negative index yields
  // 0.
  for (int i = 0; i < std::min<int>(index, static_cast<int>(track.size.size())); ++i) {
    offset += track.size[i] + step;
  }
  return offset;
}

// Brings a stored offset index between the first partly hidden track and
// the last track that starts inside the area.
int ClampIndex(const Track& track, int index, int offset, int area) {
  int from = 0, to = 0;
  for (int i = 0; i < static_cast<int>(track.position.size()); ++i) {
    if (track.position[i] - offset < 0) from = i + 1;
    if (track.position[i] - offset < area) to = i;
  }
  // The upper bound is applied last and wins if the two cross. Three tracks of 5 cells in an area
  // of 10, at offset 5, start at -5, 0 and 5: `from` is 1, `to` is 2, and an index of INT_MAX
  // becomes 2.
  if (index < from) index = from;
  if (index > to) index = to;
  return index;
}

}  // namespace

Grid::Grid() : borders_color_(CurrentTheme.GraphicsColor) {
  SetBackgroundTransparent(true);
  SetFocusable(this);
}

std::shared_ptr<Grid> NewGrid() { return std::make_shared<Grid>(); }

void Grid::SetSize(int num_rows, int num_columns, int row_size, int column_size) {
  rows_.assign(std::max(0, num_rows), row_size);
  columns_.assign(std::max(0, num_columns), column_size);
}

void Grid::SetMinSize(int row, int column) {
  if (row < 0 || column < 0) throw std::invalid_argument("Invalid minimum row/column size");
  min_height_ = row;
  min_width_ = column;
}

void Grid::SetGap(int row, int column) {
  if (row < 0 || column < 0) throw std::invalid_argument("Invalid gap size");
  gap_rows_ = row;
  gap_columns_ = column;
}

// `row_span` becomes Height and `column_span` Width. Nothing is checked here: `Draw` skips spans
// below 1 and negative cells, and adds tracks for cells past the specs. One primitive may be added
// several times with different minima, and `Draw` chooses among its entries.
void Grid::AddItem(PrimitivePtr item, int row, int column, int row_span, int column_span,
                   int min_grid_height, int min_grid_width, bool focus) {
  auto entry = std::make_shared<GridItem>();
  entry->Item = std::move(item);
  entry->Row = row;
  entry->Column = column;
  entry->Height = row_span;
  entry->Width = column_span;
  entry->MinGridHeight = min_grid_height;
  entry->MinGridWidth = min_grid_width;
  entry->Focus = focus;
  items_.push_back(std::move(entry));
}

// Changes just the first entry that holds `item`, whereas `RemoveItem` drops every one of them.
void Grid::UpdateItem(const PrimitivePtr& item, int row, int column, int row_span, int column_span,
                      int min_grid_height, int min_grid_width, bool focus) {
  for (auto& entry : items_) {
    if (entry->Item != item) continue;
    entry->Row = row;
    entry->Column = column;
    entry->Height = row_span;
    entry->Width = column_span;
    entry->MinGridHeight = min_grid_height;
    entry->MinGridWidth = min_grid_width;
    entry->Focus = focus;
    return;
  }
}

bool Grid::HasItem(const PrimitivePtr& item) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& e) { return e->Item == item; });
}

void Grid::RemoveItem(const PrimitivePtr& item) {
  std::erase_if(items_, [&](const auto& e) { return e->Item == item; });
}

// The first entry in order of adding that has both the Focus flag and a primitive gets the focus;
// only without one does the grid take it through the base class.
void Grid::Focus(const FocusDelegate& delegate) {
  for (const auto& item : items_) {
    if (item->Focus && item->Item) {
      if (delegate) delegate(item->Item);
      return;
    }
  }
  Box::Focus(delegate);
}

bool Grid::HasFocus() const {
  for (const auto& item : items_) {
    if (item->visible && item->Item && item->Item->HasFocusNow()) return true;
  }
  return has_focus_;
}

void Grid::Draw(screen::Screen& scr) {
  if (!visible_) return;
  Box::Draw(scr);
  Rect inner = GetInnerRect();
  auto [screen_width, screen_height] = scr.Size();
  // Choose one item per primitive.
  std::map<const Primitive*, std::shared_ptr<GridItem>> chosen;
  std::vector<std::shared_ptr<GridItem>> order;
  for (auto& item : items_) {
    item->visible = false;
    if (item->Width <= 0 || item->Height <= 0 || inner.width < item->MinGridWidth ||
        inner.height < item->MinGridHeight) {
      continue;
    }
    auto& slot = chosen[item->Item.get()];
    // An entry loses to the one already chosen only when both its minima are lower; otherwise the
    // later entry wins. Minima of 0 by 100 followed by 0 by 0 thus choose the second, because the
    // heights tie.
    if (slot && item->MinGridWidth < slot->MinGridWidth &&
        item->MinGridHeight < slot->MinGridHeight) {
      continue;
    }
    if (!slot) order.push_back(item);
    // The winner takes its predecessor's place in `order`, so a primitive is listed there once;
    // for a new slot the replace finds nothing.
    std::replace(order.begin(), order.end(), slot, item);
    slot = item;
  }
  int rows = static_cast<int>(rows_.size()), columns = static_cast<int>(columns_.size());
  // Growing the counts to cover each chosen entry keeps the track lookups below within bounds.
  for (const auto& item : order) {
    rows = std::max(rows, item->Row + item->Height);
    columns = std::max(columns, item->Column + item->Width);
  }
  if (rows <= 0 || columns <= 0) return;
  int b = borders_ ? 1 : 0;
  int row_step = borders_ ? 1 : gap_rows_, column_step = borders_ ? 1 : gap_columns_;
  Track row_track = Layout(rows_, rows, inner.height, min_height_, gap_rows_, borders_);
  Track column_track = Layout(columns_, columns, inner.width, min_width_, gap_columns_, borders_);
  // Item rectangles in grid coordinates.
  std::shared_ptr<GridItem> focused;
  for (const auto& item : order) {
    if (item->Row < 0 || item->Column < 0) continue;
    item->x = column_track.position[item->Column];
    item->y = row_track.position[item->Row];
    // A spanning item also covers the lines or gaps between its tracks: columns of 10 and 20 with
    // a gap of 1 give a width of 31.
    item->w = (item->Width - 1) * column_step;
    for (int c = item->Column; c < item->Column + item->Width; ++c) item->w += column_track.size[c];
    item->h = (item->Height - 1) * row_step;
    for (int r = item->Row; r < item->Row + item->Height; ++r) item->h += row_track.size[r];
    item->visible = true;
    if (item->Item && item->Item->HasFocusNow()) focused = item;
  }
  // Scroll offsets: the stored indexes, the grid's end flush with the
  // area, then the focused item in view.
  int offset_y = OffsetOf(row_track, row_offset_, row_step);
  int offset_x = OffsetOf(column_track, column_offset_, column_step);
  int end_y = row_track.position[rows - 1] + row_track.size[rows - 1] + b;
  if (end_y - offset_y < inner.height) offset_y = end_y - inner.height;
  int end_x = column_track.position[columns - 1] + column_track.size[columns - 1] + b;
  if (end_x - offset_x < inner.width) offset_x = end_x - inner.width;
  if (focused) {
    // The far edge is handled before the near one, so an item larger than the area shows its
    // start.
    if (focused->y + focused->h - offset_y >= inner.height)
      offset_y = focused->y + focused->h - inner.height;
    if (focused->y - offset_y < 0) offset_y = focused->y;
    if (focused->x + focused->w - offset_x >= inner.width)
      offset_x = focused->x + focused->w - inner.width;
    if (focused->x - offset_x < 0) offset_x = focused->x;
  }
  row_offset_ = ClampIndex(row_track, row_offset_, offset_y, inner.height);
  column_offset_ = ClampIndex(column_track, column_offset_, offset_x, inner.width);
  // Place and paint; the focused item last.
  for (const auto& item : order) {
    if (!item->visible) continue;
    int x = item->x - offset_x, y = item->y - offset_y, w = item->w, h = item->h;
    if (x >= inner.width || x + w <= 0 || y >= inner.height || y + h <= 0) {
      item->visible = false;
      continue;
    }
    // The far side is cut while x may still be negative: x -3 and w 20 in 10 cells give w 13, and
    // cutting the near side then leaves 10.
    if (x + w > inner.width) w = inner.width - x;
    if (y + h > inner.height) h = inner.height - y;
    if (x < 0) {
      w += x;
      x = 0;
    }
    if (y < 0) {
      h += y;
      y = 0;
    }
    if (w <= 0 || h <= 0) {
      item->visible = false;
      continue;
    }
    x += inner.x;
    y += inner.y;
    if (item->Item) {
      item->Item->SetRect(x, y, w, h);
      // The focused item gets its rectangle here but is painted after the loop, so that
      // overlapping items and their border lines do not cover it.
      if (item != focused) item->Item->Draw(scr);
    }
    if (borders_) DrawBorders(scr, x, y, w, h);
    (void)screen_width;
    (void)screen_height;
  }
  if (focused && focused->visible && focused->Item) focused->Item->Draw(scr);
}

// Draws one cell outside the rectangle. With borders on, tracks lie one cell apart, so neighbours
// use the same line: an item at x 1 with w 10 and the next one at x 12 both draw column 11.
void Grid::DrawBorders(screen::Screen& scr, int x, int y, int w, int h) {
  auto [screen_width, screen_height] = scr.Size();
  auto put = [&](int column, int row, char32_t rune) {
    if (column < 0 || column >= screen_width || row < 0 || row >= screen_height) return;
    PrintJoinedSemigraphics(scr, column, row, rune, borders_color_);
  };
  for (int column = x; column < x + w; ++column) {
    put(column, y - 1, BorderRunes.Horizontal);
    put(column, y + h, BorderRunes.Horizontal);
  }
  for (int row = y; row < y + h; ++row) {
    put(x - 1, row, BorderRunes.Vertical);
    put(x + w, row, BorderRunes.Vertical);
  }
  put(x - 1, y - 1, BorderRunes.TopLeft);
  put(x + w, y - 1, BorderRunes.TopRight);
  put(x - 1, y + h, BorderRunes.BottomLeft);
  put(x + w, y + h, BorderRunes.BottomRight);
}

// Keys change only the stored indexes. The tests against INT_MIN and INT_MAX keep a step from
// overflowing, and an index below zero scrolls like 0 until a layout raises it.
InputHandlerFunc Grid::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    if (HitShortcut(event, k.MoveFirst, k.MoveFirst2)) {
      row_offset_ = 0;
      column_offset_ = 0;
    } else if (HitShortcut(event, k.MoveLast, k.MoveLast2)) {
      row_offset_ = INT_MAX;  // the next draw clamps it
    } else if (HitShortcut(event, k.MoveUp, k.MoveUp2, k.MovePreviousField)) {
      if (row_offset_ > INT_MIN) --row_offset_;
    } else if (HitShortcut(event, k.MoveDown, k.MoveDown2, k.MoveNextField)) {
      if (row_offset_ < INT_MAX) ++row_offset_;
    } else if (HitShortcut(event, k.MoveLeft, k.MoveLeft2)) {
      if (column_offset_ > INT_MIN) --column_offset_;
    } else if (HitShortcut(event, k.MoveRight, k.MoveRight2)) {
      if (column_offset_ < INT_MAX) ++column_offset_;
    }
  });
}

MouseHandlerFunc Grid::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& delegate) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    MouseResult last{false, nullptr};
    // The loop runs over a copy because a handler may add or remove items; the copied shared
    // pointers keep the entries alive. The first handler to consume the event ends the search.
    for (const auto& item : std::vector(items_)) {
      if (!item->Item) continue;
      Rect r = item->Item->GetRect();
      if (event.x < r.x || event.x >= r.x + r.width || event.y < r.y || event.y >= r.y + r.height) {
        continue;
      }
      MouseHandlerFunc handler = item->Item->MouseHandler();
      if (!handler) continue;
      last = handler(action, event, delegate);
      if (last.first) return last;
    }
    return last;
  });
}

}  // namespace grille
