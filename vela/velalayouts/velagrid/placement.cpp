// Grid diagram placement: reading the grid, cell defaults, margins, the
// even and dynamic arrangements, and sizing the container around its cells.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/label/position.h"
#include "vela/velaast/text.h"
#include "vela/velalayouts/velagrid/grid.h"
#include "vela/velalayouts/velagrid/grid_internal.h"

namespace vela::velagrid {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

namespace internal {

namespace placement_detail {

// Chosen per axis in FitContainer: with just vertical-gap written, top and bottom start from that
// gap while left and right keep 60. The space between cells has its own default, kDefaultGap.
constexpr double kDefaultPadding = 60;  // around the cells without a gap setting

// A decimal integer; none for any other text.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12px"; empty text and numbers that overflow int64
  // come back through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

base::Result<int64_t> ParseTracks(const velagraph::Scalar& value, const char* name) {
  std::optional<int64_t> n = ParseDecimal(value.value);
  // Zero is refused here, which lets a 0 in GridDiagram's rows or columns mean that the setting
  // was not written.
  if (!n || *n <= 0) return base::Errorf("invalid %s %s", name, base::Quote(value.value));
  // The one limit serves for both grid-rows and grid-columns.
  if (*n > velagraph::kMaxGridRows) {
    return base::Errorf("%s %d exceeds the maximum of %d", name, *n, velagraph::kMaxGridRows);
  }
  return *n;
}

// Whether grid-rows was written before grid-columns.
bool RowsWrittenFirst(const velagraph::Attributes& a) {
  // Needs both settings present. A recorded order wins; otherwise the source positions of the two
  // keys decide, by byte offset when both have one and they differ, else by line and column. When
  // a key is missing, rows count as first.
  if (a.grid_rows_first()) return *a.grid_rows_first();
  const auto& rows = a.grid_rows->map_key;
  const auto& columns = a.grid_columns->map_key;
  if (rows == nullptr || columns == nullptr) return true;
  velaast::Position r = rows->range.Start();
  velaast::Position c = columns->range.Start();
  if (r.byte != -1 && c.byte != -1 && r.byte != c.byte) return r.byte < c.byte;
  if (r.line != c.line) return r.line < c.line;
  return r.column < c.column;
}

// For a >= 0 and b > 0: 7 cells in rows of 3 give (7 + 2) / 3 = 3 rows.
int64_t DivideRoundUp(int64_t a, int64_t b) { return (a + b - 1) / b; }

// For these four shapes the answer is no even when a label value is set, so neither LayoutGrid nor
// FitContainer gives them a default label position.
bool HasDrawnLabel(const Object& o) {
  const std::string& shape = o.attributes().shape.value;
  return shape != "code" && shape != "text" && shape != "class" && shape != "sql_table" &&
         !o.attributes().label.value.empty();
}

// The cell keeps the ratio its shape needs inside a stretched slot.
bool FitGridAspectRatio(Object& cell, double width0, double height0) {
  std::string shape = velaast::ToLower(cell.attributes().shape.value);
  geo::Box& box = *cell.box();
  double ratio = 0;
  if (shape == "oval") ratio = 3;
  if (shape == "circle" || shape == "square") ratio = 1;
  if (shape == "person") ratio = 1.5;
  if (ratio > 0) {
    // Shrinks, never grows, so that neither side is over `ratio` times the other, but not below
    // the measured size. A circle measured 50 by 50 in a 200 by 100 slot gets width min(200,
    // max(50, 100)) = 100 and keeps height 100. The height is worked out from the new width, so
    // the order matters.
    box.width = std::min(box.width, std::max(width0, box.height * ratio));
    box.height = std::min(box.height, std::max(height0, ratio * box.width));
    return true;
  }
  if (shape == "c4-person" && width0 > 0 && height0 > 0) {
    // Scales both sides by the smaller factor to keep the measured proportions: 40 by 80 in a 100
    // by 120 slot gives s = min(2.5, 1.5) = 1.5, so 60 by 120. The test above keeps the divisions
    // away from zero.
    double s = std::min(box.width / width0, box.height / height0);
    box.width = width0 * s;
    box.height = height0 * s;
    return true;
  }
  return false;
}

void MoveCell(Object& cell, double dx, double dy) {
  cell.box()->top_left->x += dx;
  cell.box()->top_left->y += dy;
  for (Object* child : cell.children_array()) child->MoveWithDescendants(dx, dy);
}

}  // namespace placement_detail

Object* GridDiagram::Cell(int64_t r, int64_t c) const {
  // The cells fill the first-written direction's tracks in turn. With 3 columns, row-directed,
  // cell (1, 2) is 1 * 3 + 2 = 5; with 3 rows, column-directed, it is 2 * 3 + 1 = 7.
  int64_t index = row_directed ? r * columns + c : c * rows + r;
  return index < static_cast<int64_t>(objects.size()) ? objects[index] : nullptr;
}

base::Result<GridDiagram> NewGridDiagram(Object* container) {
  using namespace placement_detail;
  GridDiagram gd;
  gd.root = container;
  gd.objects = container->children_array();
  const velagraph::Attributes& a = container->attributes();
  if (a.grid_rows) gd.rows = TRY(ParseTracks(*a.grid_rows, "grid-rows"));
  if (a.grid_columns) gd.columns = TRY(ParseTracks(*a.grid_columns, "grid-columns"));
  int64_t n = static_cast<int64_t>(gd.objects.size());
  if (n > velagraph::kMaxGridCells) {
    return base::Errorf("grid object count %d exceeds the limit of %d cells", n,
                        velagraph::kMaxGridCells);
  }
  if (gd.rows != 0 && gd.columns != 0) {
    int64_t capacity = TRY(velagraph::GridCapacity(gd.rows, gd.columns));
    // Whichever setting was written first also decides which count may grow: rows first and the
    // rows grow, otherwise the columns. A 2 by 3 grid written rows first with 7 cells becomes 3 by
    // 3.
    gd.row_directed = RowsWrittenFirst(a);
    if (capacity < n) {
      if (gd.row_directed) {
        gd.rows = DivideRoundUp(n, gd.columns);
      } else {
        gd.columns = DivideRoundUp(n, gd.rows);
      }
      // The grown grid is checked again, since the new count may break a limit that the written
      // one kept.
      auto grown = velagraph::GridCapacity(gd.rows, gd.columns);
      if (!grown.ok()) return base::Errorf("expanded grid: %w", grown.error());
    }
  } else if (gd.columns == 0) {
    gd.row_directed = true;
    // No more tracks than cells, so that each track of the dynamic arrangement can have a cell.
    gd.rows = std::min(gd.rows, n);
  } else {
    gd.columns = std::min(gd.columns, n);
  }
  auto gap = [](const velagraph::OptionalScalar& value) {
    // A gap that is written but isn't a whole number counts as 0; the default of 40 stays only
    // when no setting applies.
    return ParseDecimal(value->value).value_or(0);
  };
  // The general gap comes first so that the setting for one axis can override it.
  if (a.grid_gap) gd.vertical_gap = gd.horizontal_gap = gap(a.grid_gap);
  if (a.vertical_gap) gd.vertical_gap = gap(a.vertical_gap);
  if (a.horizontal_gap) gd.horizontal_gap = gap(a.horizontal_gap);
  // Checked after the overrides, so a bad grid-gap passes when both axes replace it.
  for (int64_t value : {gd.vertical_gap, gd.horizontal_gap}) {
    if (value > kMaxGridGap || value < 0) {
      return base::Errorf("grid gap %d is outside 0 to %d", value, kMaxGridGap);
    }
  }
  for (Object* cell : gd.objects) {
    if (cell->box() == nullptr) cell->SetBox(geo::NewBox(nullptr, 0, 0));
    // Each cell gets a corner point of its own at the origin; the arrangements move the cells from
    // there.
    cell->box()->top_left = geo::NewPoint(0, 0);
  }
  return gd;
}

// Widens each cell by its margins so that the arrangement works on whole slots, and returns the
// step that turns slots back into cells. That step holds `this` and pairs cells with measurements
// by index, so the record must stay at its address and its cell list unchanged until it has run.
std::function<void()> GridDiagram::ReserveCellMargins() {
  struct Measured {
    geo::Spacing margin;
    double width, height;
  };
  auto measured = std::make_shared<std::vector<Measured>>();
  for (Object* cell : objects) {
    geo::Spacing m = cell->GetMargin();
    measured->push_back({m, cell->box()->width, cell->box()->height});
    cell->box()->width += m.left + m.right;
    cell->box()->height += m.top + m.bottom;
  }
  return [this, measured] {
    for (size_t i = 0; i < objects.size(); ++i) {
      Object& cell = *objects[i];
      const Measured& saved = (*measured)[i];
      double slot_width = cell.box()->width, slot_height = cell.box()->height;
      cell.box()->width = slot_width - (saved.margin.left + saved.margin.right);
      cell.box()->height = slot_height - (saved.margin.top + saved.margin.bottom);
      // The margins are read again because the cell now has another size. Where they shrank, the
      // cell takes the freed space: a 120 slot with saved margins 10 + 10 gives 100, and with
      // margins now 5 + 5 the cell grows to 110, which fills the slot again.
      geo::Spacing m = cell.GetMargin();
      double saved_across = saved.margin.left + saved.margin.right;
      double saved_down = saved.margin.top + saved.margin.bottom;
      if (saved_across > m.left + m.right) cell.box()->width += saved_across - (m.left + m.right);
      if (saved_down > m.top + m.bottom) cell.box()->height += saved_down - (m.top + m.bottom);
      double dx = m.left, dy = m.top;
      if (placement_detail::FitGridAspectRatio(cell, saved.width, saved.height)) {
        // The cell may have shrunk, so the margins are read once more and the cell is centred with
        // them in its slot: a 100 wide circle without margins in a 200 wide slot moves by 50.
        m = cell.GetMargin();
        dx = m.left + (slot_width - cell.box()->width - m.left - m.right) / 2;
        dy = m.top + (slot_height - cell.box()->height - m.top - m.bottom) / 2;
      }
      if (dx != 0 || dy != 0) placement_detail::MoveCell(cell, dx, dy);
    }
  };
}

void GridDiagram::LayoutEvenly() {
  int64_t n = static_cast<int64_t>(objects.size());
  int64_t used_rows, used_columns;
  if (row_directed) {
    // Counts the tracks that really hold cells: 3 cells in 5 columns use 3 columns and 1 row.
    used_columns = std::min(columns, n);
    used_rows = placement_detail::DivideRoundUp(n, columns);
  } else {
    used_rows = std::min(rows, n);
    used_columns = placement_detail::DivideRoundUp(n, rows);
  }
  std::vector<double> row_heights(used_rows, 0), column_widths(used_columns, 0);
  for (int64_t r = 0; r < used_rows; ++r) {
    for (int64_t c = 0; c < used_columns; ++c) {
      Object* cell = Cell(r, c);
      // Indices rise along a row in both directions of filling, so past the first null the row has
      // no more cells. The same holds down a column.
      if (cell == nullptr) break;
      row_heights[r] = std::max(row_heights[r], cell->box()->height);
    }
  }
  for (int64_t c = 0; c < used_columns; ++c) {
    for (int64_t r = 0; r < used_rows; ++r) {
      Object* cell = Cell(r, c);
      if (cell == nullptr) break;
      column_widths[c] = std::max(column_widths[c], cell->box()->width);
    }
  }
  auto place = [&](Object* cell, int64_t r, int64_t c, double x, double y) {
    // The size is set before the move, so the loops below can step on by the cell's own width or
    // height and stay aligned with the other tracks.
    cell->box()->width = column_widths[c];
    cell->box()->height = row_heights[r];
    cell->MoveWithDescendantsTo(x, y);
  };
  double hgap = static_cast<double>(horizontal_gap), vgap = static_cast<double>(vertical_gap);
  if (row_directed) {
    double y = 0;
    for (int64_t r = 0; r < used_rows; ++r) {
      double x = 0;
      for (int64_t c = 0; c < used_columns; ++c) {
        Object* cell = Cell(r, c);
        if (cell == nullptr) break;
        place(cell, r, c, x, y);
        x += cell->box()->width + hgap;
      }
      y += row_heights[r] + vgap;
    }
  } else {
    double x = 0;
    for (int64_t c = 0; c < used_columns; ++c) {
      double y = 0;
      for (int64_t r = 0; r < used_rows; ++r) {
        Object* cell = Cell(r, c);
        if (cell == nullptr) break;
        place(cell, r, c, x, y);
        y += cell->box()->height + vgap;
      }
      x += column_widths[c] + hgap;
    }
  }
  width = 0;
  for (double w : column_widths) width += w;
  width += hgap * static_cast<double>(columns - 1);
  height = 0;
  for (double h : row_heights) height += h;
  height += vgap * static_cast<double>(rows - 1);
}

void GridDiagram::LayoutDynamic() {
  int64_t n = static_cast<int64_t>(objects.size());
  double sum_width = 0, sum_height = 0;
  for (const Object* cell : objects) {
    sum_width += cell->box()->width;
    sum_height += cell->box()->height;
  }
  double hgap = static_cast<double>(horizontal_gap), vgap = static_cast<double>(vertical_gap);
  bool columns_are_tracks = !row_directed;
  // The mean track length: n cells in `rows` rows leave n - rows gaps. Ten cells of width 100 with
  // gap 40 in 2 rows give (1000 + 8 * 40) / 2 = 660, just the length of five cells and four gaps.
  double target =
      row_directed
          ? (sum_width + static_cast<double>(n - rows) * hgap) / static_cast<double>(rows)
          : (sum_height + static_cast<double>(n - columns) * vgap) / static_cast<double>(columns);
  tracks = GetBestLayout(columns_are_tracks, target);
  // Lengths along the tracks: widths of rows, heights of columns.
  auto along = [columns_are_tracks](Object* o) -> double& {
    // Returns a reference, because the stretching below writes sizes through it as well as reading
    // them.
    return columns_are_tracks ? o->box()->height : o->box()->width;
  };
  auto across = [columns_are_tracks](Object* o) -> double& {
    return columns_are_tracks ? o->box()->width : o->box()->height;
  };
  double gap_along = columns_are_tracks ? vgap : hgap;
  double gap_across = columns_are_tracks ? hgap : vgap;
  auto length = [&](const Track& t) {
    // Must come before size() - 1, which would wrap around for an empty track.
    if (t.empty()) return 0.0;
    double sum = 0;
    for (Object* o : t) sum += along(o);
    return sum + static_cast<double>(t.size() - 1) * gap_along;
  };
  double longest = 0;
  for (const Track& t : *tracks) longest = std::max(longest, length(t));
  for (const Track& t : *tracks) {
    double l = length(t);
    if (t.empty() || l == longest) continue;
    double widest = 0;
    for (Object* o : t) widest = std::max(widest, along(o));
    double total_delta = 0;
    for (Object* o : t) total_delta += widest - along(o);
    if (total_delta > 0) {
      // Short tracks first even out their smaller cells. Cells 40 and 100 with gap 40 are 180
      // long; against a longest track of 210 the 30 missing go to the first cell, giving 70 and
      // 100.
      double grow = std::min(longest - l, total_delta);
      std::vector<double> deltas;
      for (Object* o : t) deltas.push_back(widest - along(o));
      for (size_t i = 0; i < t.size(); ++i) along(t[i]) += deltas[i] / total_delta * grow;
    }
    if (longest - l > total_delta) {
      // What is left once the cells are equal is shared evenly. With a longest track of 300 the
      // same cells first reach 100 and 100, then each gets (300 - 180 - 60) / 2 = 30, ending at
      // 130.
      double each = (longest - l - total_delta) / static_cast<double>(t.size());
      for (Object* o : t) along(o) += each;
    }
  }
  double offset_across = 0;
  for (const Track& t : *tracks) {
    double offset_along = 0;
    double thickest = 0;
    for (Object* o : t) {
      if (columns_are_tracks) {
        o->MoveWithDescendantsTo(offset_across, offset_along);
      } else {
        o->MoveWithDescendantsTo(offset_along, offset_across);
      }
      offset_along += along(o) + gap_along;
      thickest = std::max(thickest, across(o));
    }
    // Set in a second pass, since the thickness is known only after the whole track has been seen.
    for (Object* o : t) across(o) = thickest;
    offset_across += thickest + gap_across;
  }
  if (columns_are_tracks) {
    // Takes off the gap that the loop added after the last track.
    width = offset_across - hgap;
    height = longest;
  } else {
    width = longest;
    height = offset_across - vgap;
  }
}

// Moves the cells, their descendants and the routes in `edges`, but not the container. `edges` is
// empty until the completion step sets it, so a call before that would leave the routes behind.
void GridDiagram::Shift(double dx, double dy) {
  std::vector<Object*> moved;
  for (Object* cell : objects) {
    moved.push_back(cell);
    cell->IterDescendants([&moved](Object*, Object* child) { moved.push_back(child); });
  }
  velagraph::Translate(moved, edges, dx, dy);
}

Run RunOf(label::Position p) {
  // Relies on the positions being numbered in runs of three in the same order as Run, with kNone
  // at 0. Offset 4 from kOutsideTopLeft gives 4 / 3 + 1 = 2, kOutsideLeft. Reordering either list
  // breaks this.
  return p >= label::kOutsideTopLeft && p <= label::kBorderBottomRight
             ? static_cast<Run>((p - label::kOutsideTopLeft) / 3 + 1)
             : Run::kNone;
}

void GridDiagram::FitContainer(Graph& g) {
  Object& c = *root;
  const velagraph::Attributes& a = c.attributes();
  // Default positions are set first because the padding below depends on them.
  if (placement_detail::HasDrawnLabel(c) && !c.label_position()) {
    c.SetLabelPosition(label::kInsideTopCenter);
  }
  if (a.icon && !c.icon_position()) c.SetIconPosition(label::kInsideTopLeft);
  double hp = a.grid_gap || a.horizontal_gap ? static_cast<double>(horizontal_gap)
                                             : placement_detail::kDefaultPadding;
  double vp = a.grid_gap || a.vertical_gap ? static_cast<double>(vertical_gap)
                                           : placement_detail::kDefaultPadding;
  // From here on the padding is only raised or added to, so each rule keeps what the ones before
  // it asked for.
  geo::Spacing p = c.SpacingOpt(10, 10, true).second;
  // Zero when there is no label, which switches off the width and height rules below.
  double lw = a.label_dimensions.width > 0 ? a.label_dimensions.width + 10 : 0;
  double lh = a.label_dimensions.height > 0 ? a.label_dimensions.height + 10 : 0;
  const label::Position label_at = c.LabelPositionValue();
  const label::Position icon_at = c.IconPositionValue();
  const Run label_run = RunOf(label_at);
  auto raise = [](double& side, double at_least) { side = std::max(side, at_least); };
  auto border = [&](Run run, double across, double down) {
    if (run == Run::kBorderTop) raise(p.top, down);
    if (run == Run::kBorderBottom) raise(p.bottom, down);
    if (run == Run::kBorderLeft) raise(p.left, across);
    if (run == Run::kBorderRight) raise(p.right, across);
  };
  // A label on a border needs half its size as padding on that side: a height of 20 makes lh 30
  // and the side at least 15.
  border(label_run, lw / 2, lh / 2);
  if (a.icon && a.shape.value != "image") border(RunOf(icon_at), 32, 32);
  if (lw > 0 && lw > width &&
      (label_run == Run::kOutsideTop || label_run == Run::kOutsideBottom ||
       label_run == Run::kInsideTop || label_run == Run::kInsideBottom ||
       label_run == Run::kBorderTop || label_run == Run::kBorderBottom)) {
    // A label wider than the cells widens both sides equally: lw 300 over cells 200 wide adds 50
    // to each.
    p.left += (lw - width) / 2;
    p.right += (lw - width) / 2;
  }
  if (lh > 0 && lh > height &&
      (label_run == Run::kOutsideLeft || label_run == Run::kOutsideRight ||
       label_run == Run::kInsideMiddle || label_run == Run::kBorderLeft ||
       label_run == Run::kBorderRight)) {
    p.top += (lh - height) / 2;
    p.bottom += (lh - height) / 2;
  }
  if (icon_at == label::kInsideTopLeft && label_at == label::kInsideTopCenter) {
    raise(p.left, 74);
    raise(p.right, 74);
    // Raises the sides until cells and padding together reach 148 + label + 10. A label of 200
    // over cells 100 wide gives d = 258, so 129 a side.
    double d = 148 + a.label_dimensions.width + 10 - width;
    if (d > 0) {
      raise(p.left, d / 2);
      raise(p.right, d / 2);
    }
  }
  raise(p.top, vp);
  raise(p.bottom, vp);
  raise(p.left, hp);
  raise(p.right, hp);
  std::string shape = velaast::ToLower(a.shape.value);
  if (shape == "page" && height + p.top + p.bottom >= 61.044 && p.top < 20.348) {
    raise(p.right, 20.8164);
  }
  if (shape == "cloud") {
    for (double* side : {&p.top, &p.bottom, &p.left, &p.right}) raise(*side, 2);
  }
  double content_width = p.left + width + p.right;
  double content_height = p.top + height + p.bottom;
  // Padding is passed as 0 because the content size already includes it.
  c.SizeToContent(content_width, content_height, 0, 0);
  geo::BoxRef inner = c.LayoutInnerBox();
  // The inner box may come out larger than the content; the surplus is split so that the cells sit
  // in the middle.
  double cx = inner->width > content_width ? (inner->width - content_width) / 2 : 0;
  double cy = inner->height > content_height ? (inner->height - content_height) / 2 : 0;
  // Leaves out hp and vp, which the last shift adds back for a nested grid. There the cells move
  // by the inner corner plus p.left and cx in total, and likewise downward.
  double dx = inner->top_left->x - hp + p.left + cx;
  double dy = inner->top_left->y - vp + p.top + cy;
  if (dx != 0 || dy != 0) Shift(dx, dy);
  c.box()->top_left = geo::NewPoint(0, 0);
  if (g.root_level > 0) Shift(hp + c.box()->top_left->x, vp + c.box()->top_left->y);
}

// The grid's record, with cell defaults set and the cells arranged.
base::Result<std::shared_ptr<GridDiagram>> LayoutGrid(Object* container) {
  // Held by a shared pointer from the start: the restore step keeps the record's address, and
  // PlaceCells' completion step shares the record later.
  auto gd = std::make_shared<GridDiagram>(TRY(NewGridDiagram(container)));
  for (Object* cell : gd->objects) {
    const velagraph::Attributes& a = cell->attributes();
    // Positions are settled before ReserveCellMargins, so that the margins are measured with the
    // final ones.
    if (a.icon && !cell->icon_position()) cell->SetIconPosition(label::kInsideMiddleCenter);
    if (placement_detail::HasDrawnLabel(*cell) && !cell->label_position()) {
      const std::string& shape = a.shape.value;
      cell->SetLabelPosition(shape == "image" || shape == "person" ? label::kOutsideBottomCenter
                             : a.icon                              ? label::kInsideTopCenter
                                                                   : label::kInsideMiddleCenter);
    }
  }
  std::function<void()> restore = gd->ReserveCellMargins();
  if (gd->rows != 0 && gd->columns != 0) {
    gd->LayoutEvenly();
  } else {
    gd->LayoutDynamic();
  }
  // Has to follow the arrangement, which sized and placed the slots with their margins, and runs
  // before cell edges are routed.
  restore();
  return gd;
}

}  // namespace internal

base::Result<CompletionFunc> PlaceCells(const base::Context& ctx, Graph& g,
                                        const velalayouts::RouterFunc& router) {
  std::shared_ptr<internal::GridDiagram> gd = TRY(internal::LayoutGrid(g.root));
  std::vector<Edge*> cell_edges;
  for (Edge* e : g.edges) {
    // Takes edges whose two ends are both direct cells; an edge that reaches inside a cell comes
    // later, through the completion call.
    if (e->src()->parent() == g.root && e->dst()->parent() == g.root) cell_edges.push_back(e);
  }
  if (!cell_edges.empty()) {
    velalayouts::RouterFunc route = router ? router : velalayouts::RouterFunc(RouteEdges);
    if (base::Error err = gd->RouteCells(ctx, g, cell_edges, route)) return err;
  }
  // Shares the grid record but refers to the graph, so the graph must still exist when the
  // function is called.
  return CompletionFunc([gd, &g, cell_edges](const std::vector<Edge*>& cross_edges) {
    // Taken now rather than at placement, so that the shifts in FitContainer move the routes as
    // well as the cells.
    gd->edges = g.edges;
    if (g.root_level > 0) {
      std::vector<Edge*> routed = cell_edges;
      routed.insert(routed.end(), cross_edges.begin(), cross_edges.end());
      gd->FitRoutes(routed);
    }
    gd->FitContainer(g);
  });
}

}  // namespace vela::velagrid
