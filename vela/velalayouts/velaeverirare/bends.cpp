/*
 * Takes needless bends out of finished edge routes without letting a route hit more objects or
 * conflict more with other edges. DeleteBends builds a CollisionIndex over the placed boxes and
 * route segments, works out a shorter route for an edge, compares old and new through the index,
 * and updates it after each accepted change so that later edges are judged against current routes.
 * Small boards are searched straight through; larger ones use the two GridIndex grids in
 * BendGrids, whose memory can be used again. TrimMrTreeBends works alone, on one edge and its two
 * boxes.
 */
#include "vela/velalayouts/velaeverirare/bends.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/shape/shape.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"
#include "vela/velalayouts/velaeverirare/internal.h"

namespace vela::velaeverirare::internal {
namespace bends_detail {  // this file's helpers; a unity batch keeps them apart

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The border counts as inside, so a route point lying exactly on a side is treated as being in the
// box.
bool Inside(const geo::Box& box, const geo::Point& p) {
  return p.x >= box.top_left->x && p.x <= box.top_left->x + box.width && p.y >= box.top_left->y &&
         p.y <= box.top_left->y + box.height;
}

bool Placed(const Object* o) { return o != nullptr && o->box() && o->box()->top_left; }

SpatialBounds Grown(const geo::Box& box, double by) {
  return {box.top_left->x - by, box.top_left->y - by, box.top_left->x + box.width + by,
          box.top_left->y + box.height + by};
}

// Rounding up hides small differences: y values of 10.2 and 10.9 both give 11 and count as level.
// Whatever is not level is handled as vertical, so the callers expect routes with right-angled
// bends.
bool Horizontal(const geo::Point& a, const geo::Point& b) {
  return std::ceil(a.y) == std::ceil(b.y);
}

struct LinearSegment {
  geo::PointRef a;
  geo::PointRef b;
  SpatialBounds bounds;
};

// The boxes and route segments a changed route is judged against. An edge's
// segments are kept by its position: the first index of the edge in the
// graph's edges, taken from the layout's edge states when the grids carry
// them. The per-edge segment lists are kept only in linear mode; the grids
// hold the segments otherwise.
class CollisionIndex {
 public:
  CollisionIndex(Graph& g, bool linear, BendGrids* grids, const LayeredOptions& options)
      : linear_(linear), grids_(grids) {
    // An edge-to-node spacing of 40 gives a buffer of 39, so a segment at exactly the wanted
    // distance is not a hit; the buffer never drops below 0. An edge-to-edge spacing is doubled,
    // 10 giving 20.
    object_buffer_ = options.edge_node.has_value() ? std::max(0.0, *options.edge_node - 1) : 39;
    edge_buffer_ = options.edge_edge.has_value() ? 2 * *options.edge_edge : 20;
    std::unordered_map<const Object*, size_t> slots;
    for (Object* o : g.objects) {
      if (!Placed(o)) continue;
      auto [it, added] = slots.emplace(o, objects_.size());
      if (added) {
        objects_.push_back({o, Grown(*o->box(), object_buffer_)});
      } else {
        objects_[it->second] = {o, Grown(*o->box(), object_buffer_)};
      }
    }
    // The borrowed list is used only if it has one entry per edge, since PositionAt indexes it by
    // edge index. Otherwise the map is filled, where emplace keeps the first index of an edge
    // listed twice.
    if (grids_ != nullptr && grids_->edge_at != nullptr &&
        grids_->edge_at->size() == g.edges.size()) {
      edge_at_ = grids_->edge_at;
    } else {
      for (size_t i = 0; i < g.edges.size(); ++i) position_.emplace(g.edges[i], i);
    }
    if (linear_) segments_.resize(g.edges.size());
    if (!linear_) {
      grids_->built = true;
      ++grids_->stamp;
      SpatialBounds region = EmptyBounds();
      for (const Slot& o : objects_) region = Union(region, o.bounds);
      grids_->object_grid.Reset(region);
      // Boxes are added in the order of objects_ to a grid that was just reset, so a grid id is
      // also an index into objects_. CountObjects relies on that.
      for (const Slot& o : objects_) grids_->object_grid.Add(o.bounds);
      SpatialBounds segment_region = EmptyBounds();
      for (Edge* e : g.edges) {
        for (size_t k = 0; k + 1 < e->route().size(); ++k) {
          segment_region =
              Union(segment_region, BoundsForSegment(*e->route()[k], *e->route()[k + 1]));
        }
      }
      grids_->segment_grid.Reset(segment_region);
      grids_->segment_items.clear();
      // These ids belong to the grid's former contents. Left in place, they would make Update
      // remove unrelated entries from the newly filled grid.
      for (auto& ids : grids_->segment_ids) ids.clear();
      grids_->segment_ids.resize(g.edges.size());
    }
    for (size_t i = 0; i < g.edges.size(); ++i) Update(PositionAt(i, *g.edges[i]), *g.edges[i]);
  }

  // The position of the edge `e` found at `index` of the graph's edges.
  size_t PositionAt(size_t index, const Edge& e) const {
    if (edge_at_ != nullptr) return size_t((*edge_at_)[index]->first);
    return position_.at(&e);
  }
  // Looks in position_, which is empty when edge_at_ is in use; at() throws then, and also for an
  // edge that is not in the graph.
  size_t PositionOf(const Edge& e) const { return position_.at(&e); }

  void Update(size_t pos, const Edge& e) {
    if (linear_) {
      std::vector<LinearSegment>& list = segments_[pos];
      list.clear();
      for (size_t k = 0; k + 1 < e.route().size(); ++k) {
        list.push_back(
            {e.route()[k], e.route()[k + 1], BoundsForSegment(*e.route()[k], *e.route()[k + 1])});
      }
      return;
    }
    // The old segments leave the grid before the new ones enter, or the edge's former route would
    // still count against others. Add takes new ids from the end, so segment_items has to grow
    // with them.
    std::vector<int32_t>& ids = grids_->segment_ids[pos];
    for (int32_t id : ids) grids_->segment_grid.Remove(id);
    ids.clear();
    for (size_t k = 0; k + 1 < e.route().size(); ++k) {
      int32_t id = grids_->segment_grid.Add(BoundsForSegment(*e.route()[k], *e.route()[k + 1]));
      ids.push_back(id);
      if (grids_->segment_items.size() <= size_t(id)) grids_->segment_items.resize(id + 1);
      grids_->segment_items[id] = {int(pos), e.route()[k], e.route()[k + 1]};
    }
  }

  // Counts the objects, other than the edge's own two, that p-q comes within object_buffer_ of.
  // The bounds narrow the candidates and Box::Intersects decides. Although const, it writes to
  // probe_ and found_, so calls on one index must not run at the same time.
  int CountObjects(const Object* s, const Object* d, const geo::Point& p,
                   const geo::Point& q) const {
    SpatialBounds b = BoundsForSegment(p, q);
    // One segment for every query: Box::Intersects reads its two points.
    *probe_.start = p;
    *probe_.end = q;
    int count = 0;
    auto test = [&](const Slot& slot) {
      if (slot.obj == s || slot.obj == d) return;
      if (slot.obj->box()->Intersects(probe_, object_buffer_)) ++count;
    };
    if (linear_) {
      for (const Slot& slot : objects_) {
        if (slot.bounds.Overlaps(b)) test(slot);
      }
    } else {
      found_.clear();
      grids_->object_grid.Collect(found_, b);
      for (int32_t id : found_) test(objects_[id]);
    }
    return count;
  }

  // The conflicts of p-q with the segments of every edge but the one at
  // position `own`.
  EdgeConflicts CountEdges(size_t own, const geo::Point& p, const geo::Point& q) const {
    EdgeConflicts out;
    bool horizontal = Horizontal(p, q);
    SpatialBounds b = BoundsForSegment(p, q);
    // Widened by the buffer so that parallel segments that run close by without touching p-q are
    // found too.
    b = {b.min_x - edge_buffer_, b.min_y - edge_buffer_, b.max_x + edge_buffer_,
         b.max_y + edge_buffer_};
    auto test = [&](const geo::Point& a, const geo::Point& c) {
      if (Horizontal(a, c) == horizontal) {
        double lo1 = horizontal ? std::min(p.x, q.x) : std::min(p.y, q.y);
        double hi1 = horizontal ? std::max(p.x, q.x) : std::max(p.y, q.y);
        double lo2 = horizontal ? std::min(a.x, c.x) : std::min(a.y, c.y);
        double hi2 = horizontal ? std::max(a.x, c.x) : std::max(a.y, c.y);
        // Spans that meet only at their ends do not count as running alongside. With a buffer of
        // 20, a gap of 15 counts as close, and a gap of 8 as both close and very close.
        if (lo1 < hi2 && lo2 < hi1) {
          double gap = horizontal ? std::abs(p.y - a.y) : std::abs(p.x - a.x);
          if (gap < edge_buffer_) {
            ++out.close;
            if (gap < 0.5 * edge_buffer_) {
              ++out.very_close;
              if (std::abs(p.y - a.y) < 1) ++out.touching;
            }
          }
        }
      } else if (geo::IntersectionPoint(p, q, a, c) != nullptr) {
        ++out.crossings;
      }
    };
    if (linear_) {
      for (size_t pos = 0; pos < segments_.size(); ++pos) {
        if (pos == own) continue;
        for (const LinearSegment& seg : segments_[pos]) {
          if (seg.bounds.Overlaps(b)) test(*seg.a, *seg.b);
        }
      }
    } else {
      found_.clear();
      grids_->segment_grid.Collect(found_, b);
      for (int32_t id : found_) {
        const BendGrids::SegmentItem& item = grids_->segment_items[id];
        if (size_t(item.position) == own) continue;
        test(*item.a, *item.b);
      }
    }
    return out;
  }

 private:
  struct Slot {
    Object* obj;
    SpatialBounds bounds;
  };
  bool linear_;
  BendGrids* grids_;
  double object_buffer_ = 39;
  double edge_buffer_ = 20;
  std::vector<Slot> objects_;
  const std::vector<ElkEdgeState*>* edge_at_ = nullptr;
  std::unordered_map<const Edge*, size_t> position_;  // filled without edge_at_
  std::vector<std::vector<LinearSegment>> segments_;  // by position; linear mode only
  mutable geo::Segment probe_{geo::NewPoint(0, 0), geo::NewPoint(0, 0)};
  mutable std::vector<int32_t> found_;
};

// Numbers in order, NaN after all of them, so that sorting stays defined.
bool Before(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

struct PointKey {
  double x, y;
  // By x, then y; 0 and -0 are one place.
  bool operator<(const PointKey& o) const {
    // Two NaN values compare as equal here, as do 0 and -0, so equal_range can find such points
    // again.
    if (Before(x, o.x)) return true;
    if (Before(o.x, x)) return false;
    return Before(y, o.y);
  }
};

// Self-loops, kept edges, routes that are too short and edges with an unplaced end are left alone.
// Callers rely on this before they read the boxes or index into the route.
bool TakesPart(const Edge& e, const std::unordered_set<const Edge*>& kept, size_t min_points) {
  return e.src() != e.dst() && e.route().size() >= min_points && !kept.contains(&e) &&
         Placed(e.src()) && Placed(e.dst());
}

}  // namespace bends_detail

using bends_detail::kInf;

bool SpatialBounds::Regular() const {
  return std::isfinite(min_x) && std::isfinite(min_y) && std::isfinite(max_x) &&
         std::isfinite(max_y) && min_x <= max_x && min_y <= max_y;
}

bool SpatialBounds::Overlaps(const SpatialBounds& o) const {
  return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y;
}

SpatialBounds BoundsForSegment(const geo::Point& a, const geo::Point& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

SpatialBounds Union(const SpatialBounds& a, const SpatialBounds& b) {
  // Skips bounds that are not finite or not in order. a is not checked, which lets a union start
  // from EmptyBounds: the first regular b replaces its infinities.
  if (!b.Regular()) return a;
  return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
          std::max(a.max_y, b.max_y)};
}

SpatialBounds EmptyBounds() { return {kInf, kInf, -kInf, -kInf}; }

void GridIndex::Reset(const SpatialBounds& region) {
  // Clears just the cells that were filled, keeping their memory. This must come before the resize
  // below, as the recorded numbers refer to the old grid.
  for (int cell : used_cells_) cells_[cell].clear();
  used_cells_.clear();
  irregular_.clear();
  bounds_.clear();
  alive_.clear();
  seen_.clear();
  stamp_ = 0;
  origin_x_ = origin_y_ = 0;
  cell_size_ = kGridCellSize;
  cols_ = rows_ = 1;
  double width = region.max_x - region.min_x;
  double height = region.max_y - region.min_y;
  // The difference of two finite numbers can still overflow to infinity, hence the extra tests.
  // Failing them leaves a single cell, which merely makes searching slower.
  if (region.Regular() && std::isfinite(width) && std::isfinite(height)) {
    // Counted in double, so a huge region cannot overflow an int. The cell size doubles until the
    // count fits: 1000 by 500 gives 11 x 6 = 66 cells at size 100 and 6 x 3 = 18 at size 200.
    auto cells = [&](double size) {
      return (std::floor(width / size) + 1) * (std::floor(height / size) + 1);
    };
    while (cells(cell_size_) > kMaxGridCells) cell_size_ *= 2;
    origin_x_ = region.min_x;
    origin_y_ = region.min_y;
    cols_ = int(std::floor(width / cell_size_)) + 1;
    rows_ = int(std::floor(height / cell_size_)) + 1;
  }
  cells_.resize(size_t(cols_) * size_t(rows_));
}

int GridIndex::Column(double x) const {
  double c = std::floor((x - origin_x_) / cell_size_);
  // Written as a negation so that NaN lands in column 0 along with negative values. With 5
  // columns, 7 becomes 4; testing before the cast matters, because converting a double too large
  // for int is undefined.
  if (!(c > 0)) return 0;
  return c >= cols_ - 1 ? cols_ - 1 : int(c);
}

int GridIndex::Row(double y) const {
  double r = std::floor((y - origin_y_) / cell_size_);
  if (!(r > 0)) return 0;
  return r >= rows_ - 1 ? rows_ - 1 : int(r);
}

int32_t GridIndex::Add(const SpatialBounds& b) {
  auto id = int32_t(bounds_.size());
  bounds_.push_back(b);
  alive_.push_back(true);
  seen_.push_back(0);
  // Such bounds have no sensible cells, so they go on a separate list that Collect checks on each
  // regular query.
  if (!b.Regular()) {
    irregular_.push_back(id);
    return id;
  }
  const int first_row = Row(b.min_y), last_row = Row(b.max_y);
  const int first_column = Column(b.min_x), last_column = Column(b.max_x);
  const int cols = cols_;
  for (int r = first_row; r <= last_row; ++r) {
    for (int c = first_column; c <= last_column; ++c) {
      std::vector<int32_t>& cell = cells_[size_t(c) + size_t(r) * size_t(cols)];
      if (cell.empty()) used_cells_.push_back(c + r * cols);
      cell.push_back(id);
    }
  }
  return id;
}

// Appends the ids of live entries overlapping b, without clearing out first. Bounds outside the
// region were put in the border cells by Column and Row, and a query is clamped the same way, so
// the two still meet.
void GridIndex::Collect(std::vector<int32_t>& out, const SpatialBounds& b) {
  if (!b.Regular()) {
    for (size_t id = 0; id < bounds_.size(); ++id) {
      if (alive_[id] && bounds_[id].Overlaps(b)) out.push_back(int32_t(id));
    }
    return;
  }
  // An entry can lie in several cells; marking it with this query's stamp reports it once. Entries
  // start with mark 0, so when the counter wraps round to 0 the marks are wiped and it restarts at
  // 1.
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  const int first_row = Row(b.min_y), last_row = Row(b.max_y);
  const int first_column = Column(b.min_x), last_column = Column(b.max_x);
  for (int r = first_row; r <= last_row; ++r) {
    for (int c = first_column; c <= last_column; ++c) {
      for (int32_t id : cells_[size_t(c) + size_t(r) * size_t(cols_)]) {
        if (seen_[id] == stamp_) continue;
        seen_[id] = stamp_;
        if (alive_[id] && bounds_[id].Overlaps(b)) out.push_back(id);
      }
    }
  }
  for (int32_t id : irregular_) {
    if (alive_[id] && bounds_[id].Overlaps(b)) out.push_back(id);
  }
}

size_t GridIndex::ListBytes() const {
  size_t bytes = 0;
  for (const auto& cell : cells_) bytes += 4 * cell.capacity();
  return bytes;
}

size_t GridIndex::RetainedBytes() const {
  return cells_.capacity() * sizeof(std::vector<int32_t>) + used_cells_.capacity() * sizeof(int) +
         irregular_.capacity() * sizeof(int32_t) + bounds_.capacity() * sizeof(SpatialBounds) +
         alive_.capacity() / 8 + seen_.capacity() * sizeof(uint32_t);
}

// Lets go of the last graph, that is the route points held by segment_items and the borrowed
// edge_at, but keeps the vectors' memory. The walk over the lists to measure them is repeated only
// if a grid was built since.
void BendGrids::Release() {
  segment_items.clear();
  for (auto& ids : segment_ids) ids.clear();
  edge_at = nullptr;
  if (built) {
    list_bytes = object_grid.ListBytes() + segment_grid.ListBytes();
    for (const auto& ids : segment_ids) list_bytes += 4 * ids.capacity();
    built = false;
  }
}

size_t BendGrids::RetainedBytes() const {
  return list_bytes + object_grid.RetainedBytes() + segment_grid.RetainedBytes() +
         segment_items.capacity() * sizeof(SegmentItem) +
         segment_ids.capacity() * sizeof(std::vector<int32_t>) + found.capacity() * sizeof(int32_t);
}

void TrimMrTreeBends(velagraph::Edge& e) {
  using bends_detail::Inside;
  geo::Route& r = e.MutableRoute();
  size_t n = r.size();
  if (n <= 2 || e.src() == e.dst() || !bends_detail::Placed(e.src()) ||
      !bends_detail::Placed(e.dst())) {
    return;
  }
  std::vector<geo::PointRef> inner;
  for (size_t i = 1; i + 1 < n; ++i) {
    // Tested before the source, so a point in both boxes ends the scan. A point back inside the
    // source discards what was gathered: with the source ending at y = 50 and the destination
    // starting at y = 100, points at 60, 40, 80 and 110 leave just 80.
    if (Inside(*e.dst()->box(), *r[i])) break;
    if (Inside(*e.src()->box(), *r[i])) {
      inner.clear();
      continue;
    }
    inner.push_back(r[i]);
  }
  geo::PointRef first = r.front();
  geo::PointRef last = r.back();
  r.clear();
  r.push_back(first);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (i > 0 && inner[i]->x == inner[i - 1]->x && inner[i]->y == inner[i - 1]->y) continue;
    r.push_back(inner[i]);
  }
  r.push_back(last);
}

// Works in two stages: the first straightens the bend next to each end, at the sources and then at
// the destinations, and the second cuts corners in the middle of routes. An accepted change takes
// two points out of a route. Passing null for linear lets the board's size choose the search, and
// null for grids uses temporary ones.
void DeleteBends(velagraph::Graph& g, const std::unordered_set<const velagraph::Edge*>& kept,
                 const bool* linear, BendGrids* grids, const LayeredOptions& options) {
  using namespace bends_detail;
  bool any = false;
  for (const Edge* e : g.edges) any = any || TakesPart(*e, kept, 4);
  if (!any) return;
  size_t segment_count = 0;
  // An empty route is handled apart, because 0 - 1 would wrap round to a huge size_t.
  for (const Edge* e : g.edges) segment_count += e->route().empty() ? 0 : e->route().size() - 1;
  bool is_linear =
      linear != nullptr ? *linear : g.objects.size() + segment_count <= size_t(kLinearIndexLimit);
  BendGrids local;
  if (grids == nullptr) grids = &local;
  grids->last_linear = is_linear;
  ++grids->cleanups;
  CollisionIndex index(g, is_linear, grids, options);

  std::map<std::tuple<const Object*, double, double, bool>, int> endpoint_keys;
  if (options.merge_edges) {
    for (const Edge* e : g.edges) {
      if (e->route().empty()) continue;
      // Counts how many routes start, or end, at the same place on the same object. A shared place
      // is skipped below, since moving one route would pull the merged ends apart.
      ++endpoint_keys[{e->src(), e->route().front()->x, e->route().front()->y, true}];
      ++endpoint_keys[{e->dst(), e->route().back()->x, e->route().back()->y, false}];
    }
  }
  for (bool start_pass : {true, false}) {
    for (size_t i = 0; i < g.edges.size(); ++i) {
      Edge* e = g.edges[i];
      if (!TakesPart(*e, kept, 4)) continue;
      geo::Route& r = e->MutableRoute();
      size_t n = r.size();
      const geo::Point& a = start_pass ? *r[0] : *r[n - 1];
      const geo::Point& b = start_pass ? *r[1] : *r[n - 2];
      const geo::Point& c = start_pass ? *r[2] : *r[n - 3];
      Object* end = start_pass ? e->src() : e->dst();
      std::optional<int> column =
          start_pass ? e->src_table_column_index : e->dst_table_column_index;
      if (options.merge_edges && endpoint_keys[{end, a.x, a.y, start_pass}] > 1) continue;
      bool horizontal = Horizontal(a, b);
      // Room for the shifted copy that these styles draw up and to the right: t raises the upper
      // limit and o moves the right one out. For a 3d rectangle with its top at y = 0, the limit
      // goes from 10 to -5.
      double t = 0, o = 0;
      if (velagraph::StyleFlag(end->attributes().style.three_dee)) {
        t = end->attributes().shape.value == "hexagon" ? 7 : 15;
        o = 15;
      } else if (velagraph::StyleFlag(end->attributes().style.multiple)) {
        t = o = 10;
      }
      const geo::Box& box = *end->box();
      double x = box.top_left->x, y = box.top_left->y, w = box.width, h = box.height;
      bool fits;
      if (column.has_value() && end->sql_table().has_value() &&
          end->sql_table()->columns.has_value()) {
        // The header takes one row besides the columns. With 3 columns and a height of 120, a row
        // is 30 high, so column 0 has its middle 45 below the top and c may lie from 35 to 55
        // below it.
        double m = h / double(end->sql_table()->columns->size() + 1);
        fits = std::abs(c.y - ((*column + 1) * m + y + 0.5 * m)) <= m / 3;
      } else if (horizontal) {
        fits = y + 10 - t < c.y && c.y < y + h - 10;
      } else {
        fits = x + 10 < c.x && c.x < x + w - 10 + o;
      }
      if (!fits) continue;
      // Slides the end along its side until it is level with c, so that a, b and c shrink to p.
      // For (50, 20), (70, 20), (70, 40), (200, 40) this gives (50, 40), (200, 40).
      geo::PointRef p = horizontal ? geo::NewPoint(a.x, c.y) : geo::NewPoint(c.x, a.y);
      shape::Shape s =
          shape::NewShape(velagraph::internal::OutlineType(end->attributes().shape.value),
                          geo::NewBox(geo::NewPoint(x, y), w, h));
      // p was placed on the side of the box; tracing it puts the end on the outline of shapes that
      // do not fill their box.
      p = shape::TraceToShapeBorder(s, p, start_pass ? *r[2] : *r[n - 3]);
      if (index.CountObjects(e->src(), e->dst(), *p, c) >
          index.CountObjects(e->src(), e->dst(), a, b)) {
        continue;
      }
      size_t own = index.PositionAt(i, *e);
      if (!index.CountEdges(own, *p, c).NoWorseThan(index.CountEdges(own, a, b))) continue;
      if (start_pass) {
        geo::Route next;
        next.push_back(p);
        next.insert(next.end(), r.begin() + 3, r.end());
        r = std::move(next);
      } else {
        r.resize(n - 3);
        r.push_back(p);
      }
      // Without this, the edges still to come would be compared with the route as it was before.
      index.Update(own, *e);
    }
  }
  // The places of all route points, sorted: equal places lie together.
  std::vector<PointKey> at;
  // Gathered after the first stage, as that one moves route ends.
  for (const Edge* e : g.edges) {
    for (const geo::PointRef& p : e->route()) at.push_back({p->x, p->y});
  }
  std::sort(at.begin(), at.end());
  auto points_at = [&](const geo::Point& p) {
    auto [first, last] = std::equal_range(at.begin(), at.end(), PointKey{p.x, p.y});
    return last - first;
  };
  for (size_t i = 0; i < g.edges.size(); ++i) {
    Edge* e = g.edges[i];
    if (!TakesPart(*e, kept, 6)) continue;
    geo::Route& r = e->MutableRoute();
    size_t n = r.size();
    for (size_t k = 1; k + 3 < n; ++k) {
      const geo::Point& prev = *r[k - 1];
      const geo::Point& O = *r[k];
      const geo::Point& Q = *r[k + 1];
      const geo::Point& P = *r[k + 2];
      const geo::Point& next = *r[k + 3];
      // Q itself is one of the points counted, so more than one means that another route point
      // lies on this bend, which is then kept.
      if (points_at(Q) > 1) continue;
      geo::PointRef U;
      // Replaces the steps O, Q, P by one corner U: from (0, 0), the bends (40, 0), (40, 30), (90,
      // 30) on the way to (90, 80) become (90, 0). The comparisons in both branches make sure the
      // route goes on in the same directions, so that it never doubles back.
      if (std::ceil(O.x) == std::ceil(Q.x)) {
        U = geo::NewPoint(P.x, O.y);
        if ((O.x > prev.x) != (P.x > O.x) || (P.y > O.y) != (next.y > P.y)) continue;
      } else {
        U = geo::NewPoint(O.x, P.y);
        if ((O.y > prev.y) != (P.y > O.y) || (P.x > O.x) != (next.x > P.x)) continue;
      }
      // Both new segments together may hit no more objects than the two old ones; one may be worse
      // if the other makes up for it.
      if (index.CountObjects(e->src(), e->dst(), O, *U) +
              index.CountObjects(e->src(), e->dst(), *U, P) >
          index.CountObjects(e->src(), e->dst(), O, Q) +
              index.CountObjects(e->src(), e->dst(), Q, P)) {
        continue;
      }
      size_t own = index.PositionAt(i, *e);
      EdgeConflicts before = index.CountEdges(own, O, Q);
      EdgeConflicts before2 = index.CountEdges(own, Q, P);
      EdgeConflicts after = index.CountEdges(own, O, *U);
      EdgeConflicts after2 = index.CountEdges(own, *U, P);
      EdgeConflicts sum_before{before.crossings + before2.crossings, before.close + before2.close,
                               before.very_close + before2.very_close,
                               before.touching + before2.touching};
      EdgeConflicts sum_after{after.crossings + after2.crossings, after.close + after2.close,
                              after.very_close + after2.very_close,
                              after.touching + after2.touching};
      if (!sum_after.NoWorseThan(sum_before)) continue;
      // Keeps the points before O and those from next on. O, Q and P refer to points of the old
      // route, so they must not be used once r is replaced; the loop ends here, with one cut per
      // edge and call.
      geo::Route changed(r.begin(), r.begin() + k);
      changed.push_back(U);
      changed.insert(changed.end(), r.begin() + k + 3, r.end());
      r = std::move(changed);
      index.Update(own, *e);
      break;
    }
  }
}

// Builds a whole index for one question, so it is costly to call in a loop. The fresh grids carry
// no edge_at, which is what makes PositionOf usable here; e must be one of g's edges.
EdgeConflicts CountEdgeIntersects(velagraph::Graph& g, const velagraph::Edge& e,
                                  const geo::Point& p, const geo::Point& q, bool linear,
                                  const LayeredOptions& options) {
  BendGrids grids;
  bends_detail::CollisionIndex index(g, linear, &grids, options);
  return index.CountEdges(index.PositionOf(e), p, q);
}

}  // namespace vela::velaeverirare::internal
