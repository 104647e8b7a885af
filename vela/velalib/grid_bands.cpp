// Grid bands: a whole row or column inserted into a grid, or removed from
// it, while every other cell keeps its place in the matrix. Survivors make
// room before an inserted band pops in; a removed band pops out before the
// survivors close the gap.
#include <algorithm>

#include "vela/velalib/grid_motion_internal.h"

namespace vela::velalib::internal {
namespace grid_bands_detail {

using Cells = std::vector<const GridNode*>;

// Grid cells by their grid's shape ID ("" for the cells of a grid root).
std::map<std::string, Cells, std::less<>> GridBandGroups(const GridNodeMap& map) {
  // The groups hold pointers to the nodes inside map, which must therefore outlive them.
  std::map<std::string, Cells, std::less<>> groups;
  for (const auto& [id, node] : map) {
    if (!node.grid_cell) continue;
    groups[node.parent != nullptr ? node.parent->shape->id : std::string()].push_back(&node);
  }
  return groups;
}

bool GridBandBoundsChanged(const GridNode& node, const GridNode& other) {
  return !SameSlot(*node.shape, *other.shape);
}

// Collects the shapes that a band affects, in one direction per walk. Mode 1 walks the next board
// for grids that gain a band, mode 2 the previous board for grids that lose one; other is the
// board on the opposite side. kinds gives the mode of a grid by its ID.
struct Walk {
  int mode = 0;
  const GridNodeMap& other;
  const std::map<std::string, int, std::less<>>& kinds;
  GridBandMap& result;

  // kind comes down from the nearest enclosing grid that has a band, and a grid with an entry of
  // its own replaces it for itself and its content. fresh says that the cell through which the
  // walk entered that grid is missing on the other board.
  void Visit(const GridNode& node, int kind, bool fresh, int depth) {
    if (depth >= v2irizoz::kMaxHashBoardDepth) return;
    const std::string& id = node.shape->id;
    auto own = kinds.find(id);
    bool has_kind = own != kinds.end();
    if (has_kind) kind = own->second;
    if (kind == mode) {
      // A shape on both boards is recorded when its slot differs. A shape on one board is recorded
      // only inside a cell that is itself new or gone, so a change within a surviving cell is not
      // mistaken for part of the band.
      if (const GridNode* o = FindGridNode(other, id)) {
        if (GridBandBoundsChanged(node, *o)) result.insert_or_assign(id, kind);
      } else if (fresh) {
        result.insert_or_assign(id, kind);
      }
    }
    for (const GridNode* child : node.children) {
      // Freshness is decided once, at the direct children of a band grid; everything deeper
      // inherits the answer.
      bool child_fresh = has_kind ? FindGridNode(other, child->shape->id) == nullptr : fresh;
      Visit(*child, kind, child_fresh, depth + 1);
    }
  }

  void TopLevel(const GridNodeMap& map) {
    // Cells of a grid root have no parent node, so their band is filed under the empty ID and has
    // to be handed in here.
    auto root = kinds.find(std::string_view());
    int root_kind = root == kinds.end() ? 0 : root->second;
    for (const auto& [id, node] : map) {
      if (node.parent != nullptr) continue;
      int kind = node.grid_cell ? root_kind : 0;
      bool fresh = kind != 0 && FindGridNode(other, id) == nullptr;
      Visit(node, kind, fresh, 0);
    }
  }
};

}  // namespace grid_bands_detail

// Sorts the cells along one axis and gives cells that share a stretch the same index. Columns
// spanning 0-50, 0-80 and 100-150 get the indexes 0, 0 and 1, with a count of 2. No result means
// that the cells do not split into clear bands.
std::optional<std::pair<std::map<std::string, int64_t, std::less<>>, int64_t>> GridBandAxis(
    const std::vector<const GridNode*>& cells, bool vertical) {
  struct Span {
    const std::string* id;
    int64_t start;
    int64_t end;
  };
  std::vector<Span> spans;
  spans.reserve(cells.size());
  for (const GridNode* c : cells) {
    const v2irizoz::Shape& s = *c->shape;
    int64_t position = vertical ? s.pos.y : s.pos.x;
    int64_t size = vertical ? s.height : s.width;
    if (size < 1) return std::nullopt;
    spans.push_back({&s.id, position, position + size});
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  std::map<std::string, int64_t, std::less<>> index;
  int64_t count = 0;
  int64_t largest_end = 0;
  int64_t smallest_end = 0;
  for (const Span& s : spans) {
    // A start equal to the largest end so far opens a new band, so grids without a gap between
    // cells still separate.
    if (count == 0 || s.start >= largest_end) {
      ++count;
      // The smallest end is tracked as well, because a cell must overlap all members of its band.
      // After 0-50 and 0-100, a cell at 60-120 meets the second but not the first, and the axis is
      // rejected.
      largest_end = smallest_end = s.end;
    } else if (s.start >= smallest_end) {
      return std::nullopt;  // overlaps only part of the band
    } else {
      largest_end = std::max(largest_end, s.end);
      smallest_end = std::min(smallest_end, s.end);
    }
    index.insert_or_assign(*s.id, count - 1);
  }
  return std::make_pair(std::move(index), count);
}

std::optional<GridBandMatrix> GridBandLayout(const std::vector<const GridNode*>& cells) {
  auto x = GridBandAxis(cells, false);
  auto y = GridBandAxis(cells, true);
  if (!x || !y) return std::nullopt;
  GridBandMatrix m;
  m.cols = x->second;
  m.rows = y->second;
  auto count = static_cast<int64_t>(cells.size());
  // Rows times columns must equal the number of cells; together with the test for doubly used
  // slots below, this proves that the matrix has no holes. The zero tests come first because they
  // guard the remainder and the division. An empty cell list ends here too.
  if (m.cols == 0 || m.rows == 0 || count % m.cols != 0 || m.rows != count / m.cols) {
    return std::nullopt;
  }
  std::set<std::pair<int64_t, int64_t>> taken;
  for (const GridNode* c : cells) {
    const std::string& id = c->shape->id;
    GridBandSlot slot{y->first.at(id), x->first.at(id)};
    if (!taken.insert({slot.row, slot.col}).second) return std::nullopt;
    m.slots.insert_or_assign(id, slot);
  }
  return m;
}

// Tells whether larger is smaller plus one full row or column. For a removal the caller swaps the
// roles: the larger grid is then the one before, and smaller_map the next board.
bool HasGridBand(const std::vector<const GridNode*>& smaller,
                 const std::vector<const GridNode*>& larger, const GridNodeMap& smaller_map) {
  std::optional<GridBandMatrix> s = GridBandLayout(smaller);
  std::optional<GridBandMatrix> l = GridBandLayout(larger);
  if (!s || !l) return false;
  // 1. One more row, or one more column.
  bool row_band = l->rows == s->rows + 1 && l->cols == s->cols && l->cols > 1;
  // The other dimension must exceed 1, so a single cell added to a one-row or one-column grid does
  // not count as a band.
  bool col_band = l->cols == s->cols + 1 && l->rows == s->rows && l->rows > 1;
  if (!row_band && !col_band) return false;
  auto axis = [row_band](const GridBandSlot& slot) { return row_band ? slot.row : slot.col; };
  // 2. The new cells are new to the board and fill one band.
  std::optional<int64_t> band;
  for (const auto& [id, slot] : l->slots) {
    if (s->slots.contains(id)) continue;
    // A cell that exists elsewhere on the smaller board has moved into the grid rather than
    // appeared, so the change is no plain band.
    if (FindGridNode(smaller_map, id) != nullptr) return false;
    if (band && *band != axis(slot)) return false;
    band = axis(slot);
  }
  if (!band) return false;
  // 3. The old cells keep their slots, those past the band shifted by one
  // (the indexes compared with the band are those in the larger grid).
  for (const auto& [id, slot] : s->slots) {
    auto found = l->slots.find(id);
    if (found == l->slots.end() || axis(found->second) == *band) return false;
    GridBandSlot expected = slot;
    // With a band at row 1, an old cell of row 1 must now be in row 2, while row 0 stays row 0.
    // The comparison also covers the other axis, where no shift is allowed.
    if (axis(found->second) > *band) (row_band ? expected.row : expected.col) += 1;
    if (!(found->second == expected)) return false;
  }
  // 4. Some survivor moves.
  for (const GridNode* cell : larger) {
    // When no surviving cell changes its slot, there is no room to make or gap to close, and the
    // band motion does not apply.
    const GridNode* before = FindGridNode(smaller_map, cell->shape->id);
    if (before != nullptr && !SameSlot(*before->shape, *cell->shape)) return true;
  }
  return false;
}

// Returns the affected shapes with kind 1 for insertion and 2 for removal, or nothing when no grid
// qualifies. A grid whose cells appear on just the next board is not looked at, since the loop
// runs over the previous groups.
std::optional<GridBandMap> PlanGridBands(const GridNodeMap& previous, const GridNodeMap& next) {
  using grid_bands_detail::Cells;
  auto before = grid_bands_detail::GridBandGroups(previous);
  auto after = grid_bands_detail::GridBandGroups(next);
  std::map<std::string, int, std::less<>> kinds;
  const Cells none;
  for (const auto& [grid, c] : before) {
    auto found = after.find(grid);
    const Cells& l = found == after.end() ? none : found->second;
    // A band holds at least two cells, so comparing sizes first spares the matrix test for smaller
    // changes.
    if (l.size() >= c.size() + 2 && HasGridBand(c, l, previous)) {
      kinds[grid] = 1;
    } else if (c.size() >= l.size() + 2 && HasGridBand(l, c, next)) {
      kinds[grid] = 2;
    }
  }
  if (kinds.empty()) return std::nullopt;
  GridBandMap result;
  // Inserted shapes exist on the next board and removed ones on the previous board, so each kind
  // is walked on the board that has them.
  grid_bands_detail::Walk{1, previous, kinds, result}.TopLevel(next);
  grid_bands_detail::Walk{2, next, kinds, result}.TopLevel(previous);
  return result;
}

// Gives the progress of the survivors and the scale and opacity of the band at time t. With a
// duration of 400, e is 200 and f is 250: survivors move from 0 to 250 and the band pops from 200
// to 400, so the two overlap by 50. A removal runs the same timetable backwards, with progress
// still going from 0 to 1.
GridBandSample SampleGridBand(int kind, int64_t t, int64_t duration) {
  int64_t e = std::min<int64_t>((duration + 1) / 2, 220);
  int64_t f = duration - e + (e + 3) / 4;
  double d = static_cast<double>(kind == 1 ? t : duration - t);
  // Very short durations can bring f down to 0 or 1; the floor of 1 keeps the phase from dividing
  // by zero.
  double span = f < 2 ? 1 : static_cast<double>(f);
  double g = GridEase(GridPhase(d, 0, span));
  auto [scale, opacity] =
      GridPop(GridPhase(d, static_cast<double>(duration - e), static_cast<double>(duration)));
  return {kind == 1 ? g : 1 - g, scale, opacity};
}

}  // namespace vela::velalib::internal
