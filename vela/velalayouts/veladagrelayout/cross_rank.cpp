// Cross-rank shifts: the engine places nodes without the room that
// outside labels, icons, 3d and multiple decorations (an object's margin)
// and container padding need across the ranks. For every object and side
// that needs room, everything beyond a line is pushed away, routes bend
// along and the containers the line cuts through grow.
#include <algorithm>
#include <cmath>
#include <optional>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/veladagrelayout/cross_rank_internal.h"

namespace vela::veladagrelayout::internal {

// Defined here because CrossRankState is complete in this file; layout_internal.h cannot see its
// definition, since the header that holds it includes layout_internal.h.
void CrossRankStateDeleter::operator()(CrossRankState* state) const { delete state; }

// Empties the pooled lists for the next pass while keeping their capacity. A scan list above
// kMaxPooledEntries returns false at once, with nothing cleared.
bool ReleaseCrossRankState(CrossRankState& state) {
  if (state.scan.capacity() > kMaxPooledEntries) return false;
  for (std::vector<int32_t>* list :
       {&state.queue, &state.seen_order, &state.moved_order, &state.increased}) {
    if (list->capacity() > kMaxPooledWorkList) {
      // Swapping with an empty vector gives the memory back; clear() would keep the oversized
      // capacity in the pool.
      std::vector<int32_t>().swap(*list);
    } else {
      list->clear();
    }
  }
  state.scan.clear();
  state.marks.clear();
  state.edge_shifted.clear();
  state.near_gain.clear();
  state.far_gain.clear();
  state.axis.key.clear();
  state.axis.order.clear();
  state.axis.tmp.clear();
  state.axis.cands.clear();
  state.index.start.clear();
  state.index.list.clear();
  return true;
}

// Builds the edge lists by counting: edges per entry, then running sums as offsets, then the fill.
// With 3 entries and edges 0-1, 1-2 and 2-2, the sums give start = 0, 1, 3, 5 and list = 0, 0, 1,
// 1, 2. Both ends of each edge must be valid entries, as they index start unchecked.
CrossRankIndex NewCrossRankIndex(const ObjectIndex& ix, CrossRankIndex reuse) {
  CrossRankIndex index = std::move(reuse);
  const size_t n = static_cast<size_t>(ix.Size());
  const size_t edges = ix.edge_src.size();
  index.start.assign(n + 1, 0);
  for (size_t h = 0; h < edges; ++h) {
    ++index.start[ix.edge_src[h] + 1];
    // A self-loop is counted once, and the fill below must apply the same test or the offsets
    // would no longer match.
    if (ix.edge_dst[h] != ix.edge_src[h]) ++index.start[ix.edge_dst[h] + 1];
  }
  for (size_t i = 0; i < n; ++i) index.start[i + 1] += index.start[i];
  index.list.assign(index.start[n], 0);
  // A cursor per entry, in the tail of the same storage pattern.
  std::vector<int32_t> cursor(index.start.begin(), index.start.end() - 1);
  for (size_t h = 0; h < edges; ++h) {
    index.list[cursor[ix.edge_src[h]]++] = static_cast<int32_t>(h);
    if (ix.edge_dst[h] != ix.edge_src[h]) {
      index.list[cursor[ix.edge_dst[h]]++] = static_cast<int32_t>(h);
    }
  }
  return index;
}

// The axis order reads marks by board position, so it holds only when entry j is board object j
// and has a top-left of its own.
bool RegularForAxisOrder(const ObjectIndex& ix) {
  const size_t distinct = static_cast<size_t>(ix.distinct);
  if (distinct != ix.g->objects.size() || distinct != ix.top_lefts.size()) return false;
  for (size_t j = 0; j < distinct; ++j) {
    const Object* o = ix.objs[j];
    if (o == nullptr || !o->box() || o->box()->top_left != ix.top_lefts[j]) return false;
  }
  for (size_t j = distinct; j < ix.objs.size(); ++j) {
    if (ix.objs[j] != nullptr && static_cast<int32_t>(j) != ix.root) return false;
  }
  for (size_t h = 0; h < ix.edge_src.size(); ++h) {
    if (ix.edge_src[h] == ix.root || ix.edge_dst[h] == ix.root) return false;
  }
  return true;
}

// Marks start at 0 and Shift raises the epoch before using it, so stamps left by an earlier pass
// cannot count as current. The scan list keeps raw pointers to boxes and top-lefts, which must not
// be replaced while the shifter lives.
CrossRankShifter::CrossRankShifter(Graph& g, ObjectIndex& ix, bool horizontal,
                                   CrossRankState& state, AxisSearch search)
    : g_(g), ix_(ix), horizontal_(horizontal), s_(state) {
  s_.scan.clear();
  for (Object* o : g.objects) {
    ScanRef ref;
    if (o != nullptr && o->box()) {
      ref.box = o->box().get();
      ref.tl = o->box()->top_left.get();
    }
    // Objects without a box get an empty record, so that scan positions stay equal to board
    // positions.
    s_.scan.push_back(ref);
  }
  const size_t n = static_cast<size_t>(ix.Size());
  s_.marks.assign(n, CrossRankMarks{});
  s_.edge_shifted.assign(g.edges.size(), 0);
  s_.index = NewCrossRankIndex(ix, std::move(s_.index));
  s_.near_gain.assign(n, 0);
  s_.far_gain.assign(n, 0);
  s_.queue.clear();
  s_.seen_order.clear();
  s_.moved_order.clear();
  s_.increased.clear();
  use_axis_ = search == AxisSearch::kWhenRegular && RegularForAxisOrder(ix);
}

bool CrossRankShifter::Placed(int32_t i) const {
  if (i < 0 || i >= ix_.Size()) return false;
  const Object* o = ix_.objs[i];
  return o != nullptr && o->box() && o->box()->top_left;
}

// An entry may be queued several times, since it is stamped seen only when it is taken out;
// ProcessQueue drops the repeats.
void CrossRankShifter::Queue(int32_t i) {
  if (i < 0 || i >= ix_.Size() || Current(s_.marks[i].seen)) return;
  s_.queue.push_back(i);
}

// The returned list is the shifter's own and is overwritten by the next call. The sorted keys are
// built before anything moves and stay at the old positions until MoveShifted. That does no harm
// during the shift, because moved objects are already seen and the window search skips them.
const std::vector<int32_t>& CrossRankShifter::Shift(int32_t o, bool is_margin, double start,
                                                    double distance) {
  ++epoch_;
  obj_ = o;
  start_ = start;
  distance_ = distance;
  is_margin_ = is_margin;
  s_.queue.assign(1, o);
  head_ = 0;
  s_.seen_order.clear();
  s_.moved_order.clear();
  if (use_axis_ && !has_axis_) BuildAxisOrder();
  ProcessQueue();
  GrowContainers();
  if (has_axis_) MoveShifted();
  CollectIncreased();
  return s_.increased;
}

void CrossRankShifter::ProcessQueue() {
  while (head_ < s_.queue.size()) {
    const int32_t i = s_.queue[head_++];
    CrossRankMarks& mark = s_.marks[i];
    if (Current(mark.seen)) continue;
    if (!Placed(i)) {
      mark.seen = epoch_;  // nothing to move; not visited again
      continue;
    }
    Object& o = *ix_.objs[i];
    // Such an object is left unstamped, so that an edge found later can still set needs_move and
    // queue it again.
    const double position = Position(o);
    // Before the line and not pulled along: it may be reached again.
    if (i != obj_ && !Current(mark.needs_move) && start_ > position) continue;
    // An object exactly on the line moves for a margin but not for padding. With the line at 100,
    // an object at 100 goes along with a margin shift, while for near padding it stays and its box
    // is widened by the caller.
    bool moves = Current(mark.needs_move) || (is_margin_ ? start_ <= position : start_ < position);
    if (moves) {
      Coord(*o.box()->top_left) += distance_;
      mark.shifted = epoch_;
      s_.moved_order.push_back(i);
    }
    mark.seen = epoch_;
    s_.seen_order.push_back(i);
    const int32_t parent = ix_.parent[i];
    const Object* shifted_object = ix_.objs[obj_];
    // The climb does not start from the shifted object or from its descendants; containers around
    // it that the line cuts are left to GrowContainers.
    if (parent != ix_.root && i != obj_ &&
        (shifted_object == nullptr || !o.IsDescendantOf(shifted_object))) {
      Queue(parent);
    }
    for (int32_t c : ix_.Children(i)) Queue(c);
    MoveEdges(i, Current(mark.shifted));
    CheckBelow(i);
  }
}

// Handles each edge once per shift, from whichever end is processed first; the stamp keeps its
// points from moving again when the other end's turn comes.
void CrossRankShifter::MoveEdges(int32_t i, bool shifted) {
  const CrossRankIndex& index = s_.index;
  const double new_position = Position(*ix_.objs[i]);
  for (int32_t k = index.start[i]; k < index.start[i + 1]; ++k) {
    const int32_t h = index.list[k];
    if (Current(s_.edge_shifted[h])) continue;
    s_.edge_shifted[h] = epoch_;
    geo::Route& route = g_.edges[h]->MutableRoute();
    if (route.empty()) continue;
    const int32_t src = ix_.edge_src[h];
    const int32_t dst = ix_.edge_dst[h];
    if (src == i && dst == i) {
      for (geo::PointRef& p : route) Coord(*p) += distance_;
      continue;
    }
    // The far end's object is pulled along when the route's end would pass
    // beyond it.
    const bool from_here = src == i;
    const int32_t other = from_here ? dst : src;
    const geo::Point& far_end = from_here ? *route.back() : *route.front();
    // With the line at 100 and a distance of 20, a route end at 150 goes to 170. If its object
    // spans 90 to 160 the end would leave it, so the object is pulled along although it starts
    // before the line.
    if (Placed(other) && Coord(far_end) >= start_ &&
        Coord(far_end) + distance_ > Far(*ix_.objs[other])) {
      s_.marks[other].needs_move = epoch_;
    }
    Queue(other);
    // The near end, when its object moved and the end lies before both the
    // object and the line, moves with the object.
    size_t skip = route.size();
    const size_t near_index = from_here ? 0 : route.size() - 1;
    if (shifted) {
      double c = Coord(*route[near_index]);
      if (c < new_position && c < start_) {
        Coord(*route[near_index]) += distance_;
        // The moved end may now lie beyond the line and would move twice in the loop below: with
        // the line at 100 and a distance of 20, 95 becomes 115 and then 135.
        skip = near_index;
      }
    }
    for (size_t k2 = 0; k2 < route.size(); ++k2) {
      if (k2 != skip && Coord(*route[k2]) >= start_) Coord(*route[k2]) += distance_;
    }
  }
}

// Queues objects that start shortly after this one's far edge and overlap it across the axis;
// merely touching does not count. For a shifted object the edge before the move is used: one now
// at 120 to 180 after a shift of 20 searches between 160 and 280, both ends excluded.
void CrossRankShifter::CheckBelow(int32_t i) {
  const Object& o = *ix_.objs[i];
  double q = Far(o);
  if (Current(s_.marks[i].shifted)) q -= distance_;
  const double low = q;
  const double high = q + distance_ + kShiftWindow;
  const double cross_start = CrossStart(*o.box()->top_left);
  const double cross_end = cross_start + CrossSize(*o.box());
  auto candidate = [&](int32_t board_position) {
    const ScanRef& x = s_.scan[board_position];
    if (x.box == nullptr || x.tl == nullptr) return false;
    const double position = Coord(*x.tl);
    if (!(low < position && position < high)) return false;
    const double x_start = CrossStart(*x.tl);
    const double x_end = x_start + CrossSize(*x.box);
    if (!(cross_start < x_end && x_start < cross_end)) return false;
    const Object* other = g_.objects[board_position];
    // The object's own containers are left out, as they are handled by growing.
    return other != &o && !o.IsDescendantOf(other);
  };
  if (has_axis_) {
    QueueInWindow(candidate, low, high);
    return;
  }
  for (size_t p = 0; p < s_.scan.size(); ++p) {
    if (candidate(static_cast<int32_t>(p))) Queue(ix_.at[p]);
  }
}

// A cheap test that lets GrowContainers skip its walk when no ancestor of a seen object starts
// before the line. Any irregular chain answers true, and the step limit ends a parent chain that
// loops.
bool CrossRankShifter::MayGrow() const {
  const int32_t limit = ix_.Size();
  for (int32_t s : s_.seen_order) {
    int32_t steps = 0;
    for (int32_t a = ix_.parent[s]; a != ix_.root; a = ix_.parent[a]) {
      if (a == kNoIndex || ix_.objs[a] == nullptr) return true;
      // GrowFrom stops at a shifted ancestor too, so nothing above it matters for this start.
      if (Current(s_.marks[a].shifted)) break;
      const Object& ancestor = *ix_.objs[a];
      if (!ancestor.box() || !ancestor.box()->top_left || Position(ancestor) < start_) return true;
      if (++steps > limit) return true;
    }
  }
  return false;
}

void CrossRankShifter::GrowContainers() {
  if (!MayGrow()) return;
  // The limit is fixed before growing begins: with 3 objects seen, up to 8 may serve as starts,
  // counting those found meanwhile; with 12 seen, later finds are not used.
  const size_t limit = std::max(s_.seen_order.size(), kMinGrowFrom);
  // The list grows while containers grow; indexing keeps up with it.
  for (size_t k = 0; k < s_.seen_order.size() && k < limit; ++k) GrowFrom(s_.seen_order[k]);
}

// Climbs from a seen object and widens ancestors that start before the line, each at most once per
// shift. A container at 50 to 200 with the line at 100 and a distance of 20 then ends at 220. A
// shifted or already grown ancestor ends the climb.
void CrossRankShifter::GrowFrom(int32_t i) {
  for (int32_t a = ix_.parent[i]; a != ix_.root && a != kNoIndex; a = ix_.parent[a]) {
    const CrossRankMarks& mark = s_.marks[a];
    if (Current(mark.shifted) || Current(mark.grown) || !Placed(a)) return;
    Object& ancestor = *ix_.objs[a];
    if (start_ > Position(ancestor)) {
      Grow(ancestor, distance_);
      s_.marks[a].grown = epoch_;
      s_.moved_order.push_back(a);
      CheckBelow(a);
      // The wider container may now reach its neighbours, so they are pushed away before the climb
      // goes on.
      ProcessQueue();
    }
  }
}

// Keeps the moved or grown objects that have no other such object close before them. If one spans
// 120 to 180, an overlapping one at 200 is left out, as 200 is below 180 + 100; at 290 it would be
// kept. The stamp prevents duplicates.
void CrossRankShifter::CollectIncreased() {
  s_.increased.clear();
  const std::vector<int32_t>& moved = s_.moved_order;
  for (int32_t m : moved) {
    if (Current(s_.marks[m].increased)) continue;
    const Object& mo = *ix_.objs[m];
    const double m_position = Position(mo);
    const double m_start = CrossStart(*mo.box()->top_left);
    const double m_end = m_start + CrossSize(*mo.box());
    bool covered = false;
    for (int32_t q : moved) {
      if (q == m) continue;
      const Object& qo = *ix_.objs[q];
      const double q_start = CrossStart(*qo.box()->top_left);
      const double q_end = q_start + CrossSize(*qo.box());
      if (q_start > m_end || m_start > q_end) continue;
      const double q_position = Position(qo);
      if (q_position < m_position && m_position < Far(qo) + kShiftWindow) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    s_.marks[m].increased = epoch_;
    s_.increased.push_back(m);
  }
}

void AdjustCrossRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal) {
  AdjustCrossRankSpacingWith(g, ix, horizontal, AxisSearch::kWhenRegular);
}

void AdjustCrossRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal, AxisSearch search) {
  LayoutScratch& sc = *ix.sc;
  std::optional<CrossRankShifter> shifter;
  auto shift = [&](int32_t i, bool is_margin, double start,
                   double distance) -> const std::vector<int32_t>& {
    if (!shifter) {
      // State and shifter are made on the first shift, so a pass in which no object needs room
      // sets up nothing.
      if (!sc.cross) sc.cross.reset(new CrossRankState());
      shifter.emplace(g, ix, horizontal, *sc.cross, search);
    }
    return shifter->Shift(i, is_margin, start, distance);
  };
  auto gain = [&](const std::vector<double>& gains, int32_t i) {
    return shifter && gains[i] > 0 ? gains[i] : 0.0;
  };
  for (size_t p = 0; p < g.objects.size(); ++p) {
    Object* o = g.objects[p];
    if (o == nullptr || !o->box() || !o->box()->top_left) continue;
    // Grids ask for no room themselves, but shifts for other objects can still move them.
    if (o->attributes().grid_rows.has_value() || o->attributes().grid_columns.has_value()) continue;
    const int32_t i = ix.at[p];
    auto [margin, padding] = ix.Spacing(i);
    const double far_margin = horizontal ? margin.right : margin.bottom;
    const double far_padding = horizontal ? padding.right : padding.bottom;
    const double near_margin = horizontal ? margin.left : margin.top;
    const double near_padding = horizontal ? padding.left : padding.top;
    auto position = [&] { return horizontal ? o->box()->top_left->x : o->box()->top_left->y; };
    auto far_edge = [&] { return position() + (horizontal ? o->box()->width : o->box()->height); };
    auto grow = [&](double d) { (horizontal ? o->box()->width : o->box()->height) += d; };
    // Far side.
    double m = far_margin - (shifter ? gain(sc.cross->far_gain, i) : 0.0);
    // Room gained from earlier margin shifts is subtracted: a margin of 30 with a gain of 20
    // shifts by 10 only. Gains are kept as a maximum, not a sum, and padding shifts add none.
    if (m > 0) {
      for (int32_t j : shift(i, true, far_edge(), m)) {
        sc.cross->far_gain[j] = std::max(sc.cross->far_gain[j], m);
      }
    }
    if (far_padding > 0) {
      // The shift must come before the growth, because the line is the old far edge. A box at 0 to
      // 100 with padding 20 first clears what lies beyond 100, then ends at 120.
      shift(i, false, far_edge(), far_padding);
      grow(far_padding);
    }
    // Near side.
    m = near_margin - (shifter ? gain(sc.cross->near_gain, i) : 0.0);
    if (m > 0) {
      for (int32_t j : shift(i, true, position(), m)) {
        sc.cross->near_gain[j] = std::max(sc.cross->near_gain[j], m);
      }
    }
    if (near_padding > 0) {
      // The object stays on the line while its contents beyond it move, which opens the room on
      // the near side; growing by the same amount keeps the far side's room.
      shift(i, false, position(), near_padding);
      grow(near_padding);
    }
  }
  if (shifter) ReleaseCrossRankState(*sc.cross);
}

}  // namespace vela::veladagrelayout::internal
