// Rank spacing: the engine does not know about container padding and
// margins along the rank axis. Rank by rank, from the last, each container
// whose content comes closer to its near or far side than its padding and
// its children's margins ask for grows, and everything beyond that side
// moves outward.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "vela/velalayouts/veladagrelayout/layout_internal.h"
#include "vela/velalayouts/veladagrelayout/rank_spacing_internal.h"

namespace vela::veladagrelayout::internal {
namespace rank_spacing_detail {  // this file's helpers; a unity batch keeps them apart

// Sides of an object along the rank axis.
struct Axis {
  bool horizontal;
  double Near(const Object& o) const {
    return horizontal ? o.box()->top_left->x : o.box()->top_left->y;
  }
  double Size(const Object& o) const { return horizontal ? o.box()->width : o.box()->height; }
  double Far(const Object& o) const { return Near(o) + Size(o); }
  // Leaves top_left alone, so the far side moves out by d; to open a near side, ShiftUp has to
  // follow.
  void Grow(Object& o, double d) const { (horizontal ? o.box()->width : o.box()->height) += d; }
  double& Coord(geo::Point& p) const { return horizontal ? p.x : p.y; }
  double NearSide(const geo::Spacing& s) const { return horizontal ? s.left : s.top; }
  double FarSide(const geo::Spacing& s) const { return horizontal ? s.right : s.bottom; }
};

bool Placed(const Object* o) { return o != nullptr && o->box() && o->box()->top_left; }

bool IsLeaf(const Object* o) { return o != nullptr && o->children_array().empty(); }

}  // namespace rank_spacing_detail

// Widens the rank range of each container above a leaf, stopping below the root. Needs the parents
// from CloseOver and rank_of filled. Leaves of one container in ranks 1 and 3 give it first_rank 1
// and last_rank 3.
void ObjectRanks::SetParentRanks(const Graph& g, const ObjectIndex& ix) {
  for (size_t p = 0; p < g.objects.size(); ++p) {
    if (!rank_spacing_detail::IsLeaf(g.objects[p])) continue;
    int32_t i = ix.at[p];
    // A leaf whose level is not a number has rank_of -1 and counts as rank 0 for its containers.
    int32_t r = std::max(rank_of[i], 0);
    for (int32_t a = ix.parent[i]; a != ix.root && a != kNoIndex && ix.objs[a] != nullptr;
         a = ix.parent[a]) {
      if (first_rank[a] == -1 || first_rank[a] > r) first_rank[a] = r;
      if (last_rank[a] == -1 || last_rank[a] < r) last_rank[a] = r;
    }
  }
}

namespace rank_spacing_detail {

// rank_of, first_rank and last_rank (all -1) and room for `members` member
// entries, carved from the scratch block.
ObjectRanks Carve(LayoutScratch& sc, size_t entries, size_t members) {
  // The block is sized before any span is taken, since assign may reallocate; the next Carve on
  // this scratch invalidates the spans. With 5 entries and 3 members it holds 18 numbers:
  // first_rank starts at 5, last_rank at 10, members at 15.
  sc.rank_block.assign(3 * entries + members, -1);
  int32_t* block = sc.rank_block.data();
  ObjectRanks r;
  r.rank_of = std::span<int32_t>(block, entries);
  r.first_rank = std::span<int32_t>(block + entries, entries);
  r.last_rank = std::span<int32_t>(block + 2 * entries, entries);
  r.members = std::span<int32_t>(block + 3 * entries, members);
  sc.ranks.clear();
  return r;
}

}  // namespace rank_spacing_detail

ObjectRanks GetRanksMapOrder(const Graph& g, ObjectIndex& ix, bool horizontal) {
  using namespace rank_spacing_detail;
  LayoutScratch& sc = *ix.sc;
  Axis axis{horizontal};
  std::unordered_map<double, std::vector<int32_t>> groups;
  std::vector<double> levels;
  size_t unnumbered = 0;
  size_t leaves = 0;
  for (size_t p = 0; p < g.objects.size(); ++p) {
    const Object* o = g.objects[p];
    if (!IsLeaf(o)) continue;
    ++leaves;
    double level = std::ceil(axis.Near(*o) + axis.Size(*o) / 2);
    // NaN does not equal itself, so as a key it would open a new group for each leaf, and it would
    // also break the ordering the sort needs.
    if (std::isnan(level)) {
      ++unnumbered;
      continue;
    }
    auto [at, added] = groups.try_emplace(level);
    if (added) levels.push_back(level);
    at->second.push_back(ix.at[p]);
  }
  // Levels that are not numbers each make a rank without members, after
  // the numbered ones.
  std::stable_sort(levels.begin(), levels.end());
  ObjectRanks r = Carve(sc, static_cast<size_t>(ix.Size()), leaves);
  size_t used = 0;
  for (size_t k = 0; k < levels.size(); ++k) {
    const std::vector<int32_t>& members = groups[levels[k]];
    std::copy(members.begin(), members.end(), r.members.begin() + used);
    for (int32_t m : members) r.rank_of[m] = static_cast<int32_t>(k);
    sc.ranks.push_back(std::span<const int32_t>(r.members.data() + used, members.size()));
    used += members.size();
  }
  for (size_t k = 0; k < unnumbered; ++k) sc.ranks.push_back({});
  // Taken after the last push_back, which could have moved the storage of sc.ranks.
  r.ranks = sc.ranks;
  r.SetParentRanks(g, ix);
  return r;
}

ObjectRanks GetRanks(const Graph& g, ObjectIndex& ix, bool horizontal) {
  using namespace rank_spacing_detail;
  LayoutScratch& sc = *ix.sc;
  Axis axis{horizontal};
  sc.rank_items.clear();
  for (size_t p = 0; p < g.objects.size(); ++p) {
    const Object* o = g.objects[p];
    if (!IsLeaf(o)) continue;
    // A near side of 10 and a size of 25 give a centre of 22.5 and level 23; a centre of exactly
    // 23 falls in the same rank, while 23.1 gives level 24.
    double level = std::ceil(axis.Near(*o) + axis.Size(*o) / 2);
    if (std::isnan(level)) return GetRanksMapOrder(g, ix, horizontal);
    sc.rank_items.emplace_back(level, ix.at[p]);
  }
  std::stable_sort(sc.rank_items.begin(), sc.rank_items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ObjectRanks r = Carve(sc, static_cast<size_t>(ix.Size()), sc.rank_items.size());
  size_t run_start = 0;
  for (size_t k = 0; k < sc.rank_items.size(); ++k) {
    r.members[k] = sc.rank_items[k].second;
    if (k > 0 && sc.rank_items[k].first != sc.rank_items[k - 1].first) {
      sc.ranks.push_back(std::span<const int32_t>(r.members.data() + run_start, k - run_start));
      run_start = k;
    }
    // While a run is open, its rank is the number of runs already closed. Levels 20, 20, 35 close
    // the run [0, 2) at k = 2 and give ranks 0, 0, 1; the last run is closed after the loop.
    r.rank_of[sc.rank_items[k].second] = static_cast<int32_t>(sc.ranks.size());
  }
  if (!sc.rank_items.empty()) {
    sc.ranks.push_back(
        std::span<const int32_t>(r.members.data() + run_start, sc.rank_items.size() - run_start));
  }
  r.ranks = sc.ranks;
  r.SetParentRanks(g, ix);
  return r;
}

std::pair<AncestorPositions, AncestorPositions> NewAncestorPositionsIn(LayoutScratch& sc,
                                                                       size_t n) {
  // Two records of four lists each: with n = 5 that is 40 integers, the second record starting at
  // 20. Zero in visited means not yet seen, as passes count from 1.
  sc.ancestor_ints.assign(8 * n, 0);
  sc.ancestor_pos.assign(2 * n, 0);
  auto carve = [&](size_t part) {
    AncestorPositions a;
    uint32_t* ints = sc.ancestor_ints.data() + 4 * n * part;
    a.visited = std::span<uint32_t>(ints, n);
    a.order = WorkList{reinterpret_cast<int32_t*>(ints + n), 0};
    a.current = WorkList{reinterpret_cast<int32_t*>(ints + 2 * n), 0};
    a.upcoming = WorkList{reinterpret_cast<int32_t*>(ints + 3 * n), 0};
    a.positions = std::span<double>(sc.ancestor_pos.data() + n * part, n);
    return a;
  };
  return {carve(0), carve(1)};
}

void SortStableByPosition(WorkList& list, std::span<const double> positions, bool descending) {
  std::stable_sort(list.data, list.data + list.size, [&](int32_t a, int32_t b) {
    return descending ? positions[a] > positions[b] : positions[a] < positions[b];
  });
}

// Both sides go from the outermost target inwards, because an outer target is measured from its
// child's present side. Say far sides at 90 and 100 have targets 100 and 120: the outer grows by
// 20 first, then the inner by 10, which also pushes the outer to 130 and keeps the gap of 30. The
// other way round the outer would already stand at 110, grow by 10 and end at 120, leaving a gap
// of 20.
void SortAncestors(AncestorPositions& near, AncestorPositions& far) {
  SortStableByPosition(near.order, near.positions, false);
  SortStableByPosition(far.order, far.positions, true);
}

void ShiftDown(Graph& g, bool horizontal, double start, double distance) {
  rank_spacing_detail::Axis axis{horizontal};
  auto stays = [&](double c, const Object* end) {
    // True for a route end lying exactly on the far side of an object that begins before start and
    // so is not shifted itself. An object from 50 to 80 with start 80 keeps its point at 80.
    return rank_spacing_detail::Placed(end) && c == axis.Far(*end) && start > axis.Near(*end);
  };
  // Routes go before the objects because stays compares with the boxes as they are before the
  // shift.
  for (Edge* e : g.edges) {
    geo::Route& route = e->MutableRoute();
    for (size_t k = 0; k < route.size(); ++k) {
      double& c = axis.Coord(*route[k]);
      if (c < start) continue;
      if (k == 0 && stays(c, e->src())) continue;
      if (k + 1 == route.size() && k != 0 && stays(c, e->dst())) continue;
      c += distance;
    }
  }
  for (Object* o : g.objects) {
    if (rank_spacing_detail::Placed(o) && axis.Near(*o) >= start) {
      axis.Coord(*o->box()->top_left) += distance;
    }
  }
}

void ShiftUp(Graph& g, bool horizontal, double start, double distance) {
  rank_spacing_detail::Axis axis{horizontal};
  auto stays = [&](double c, const Object* end) {
    return rank_spacing_detail::Placed(end) && c == axis.Near(*end) && start < axis.Far(*end);
  };
  for (Edge* e : g.edges) {
    geo::Route& route = e->MutableRoute();
    for (size_t k = 0; k < route.size(); ++k) {
      double& c = axis.Coord(*route[k]);
      if (c > start) continue;
      if (k == 0 && stays(c, e->src())) continue;
      // Vertically the last point has no exception.
      if (horizontal && k + 1 == route.size() && k != 0 && stays(c, e->dst())) continue;
      c -= distance;
    }
  }
  for (Object* o : g.objects) {
    // An object that spans start moves as a whole. A container grown by the same distance
    // beforehand thus keeps its far side: near 40 and size 100 become 25 and 115 for a distance of
    // 15, the far side staying at 140.
    if (rank_spacing_detail::Placed(o) && axis.Near(*o) <= start) {
      axis.Coord(*o->box()->top_left) -= distance;
    }
  }
}

namespace rank_spacing_detail {

// One side's ancestor walk for rank k: the position each container's side
// should have.
template <typename Side>
void WalkAncestors(ObjectIndex& ix, const ObjectRanks& r, AncestorPositions& rec, uint32_t pass,
                   Side side) {
  while (rec.current.size > 0) {
    rec.upcoming.size = 0;
    for (size_t q = 0; q < rec.current.size; ++q) {
      int32_t a = rec.current.data[q];
      // Leaves share parents and chains meet, so an entry can be queued more than once; the pass
      // number stops the second visit without clearing visited between ranks. kNoIndex is tested
      // first as it cannot subscript objs.
      if (a == kNoIndex || !Placed(ix.objs[a]) || rec.visited[a] == pass) continue;
      rec.visited[a] = pass;
      rec.order.Push(a);
      // Positions are built from the present boxes, not from other positions of this walk, so the
      // visiting order does not change them.
      rec.positions[a] = side.Start(a);
      for (int32_t c : ix.Children(a)) {
        if (side.Belongs(r, c) && Placed(ix.objs[c])) {
          rec.positions[a] = side.Bound(rec.positions[a], a, c);
        }
      }
      if (ix.parent[a] != ix.root) rec.upcoming.Push(ix.parent[a]);
    }
    std::swap(rec.current, rec.upcoming);
  }
}

bool InRankRange(const ObjectRanks& r, int32_t e, int32_t k) {
  // A container whose range was left at -1 counts as lying in rank 0.
  return std::max(r.first_rank[e], 0) <= k && k <= std::max(r.last_rank[e], 0);
}

}  // namespace rank_spacing_detail

void AdjustRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal, double rank_sep) {
  using namespace rank_spacing_detail;
  ObjectRanks r = GetRanks(g, ix, horizontal);
  if (r.ranks.empty()) return;
  Axis axis{horizontal};
  const double half = rank_sep / 2;
  // A rank lists a leaf once per board position, so its parents may
  // outnumber the entries when the board lists an object twice.
  const size_t lists = std::max(static_cast<size_t>(ix.Size()), g.objects.size());
  auto [near, far] = NewAncestorPositionsIn(*ix.sc, lists);
  uint32_t pass = 0;
  for (int32_t k = static_cast<int32_t>(r.ranks.size()) - 1; k >= 0; --k) {
    ++pass;
    near.Reset();
    far.Reset();
    for (int32_t m : r.ranks[k]) {
      int32_t p = ix.parent[m];
      if (p == ix.root || p == kNoIndex) continue;
      // A container whose leaves all lie in rank k goes on both lists.
      if (r.last_rank[p] == k) far.current.Push(p);
      if (r.first_rank[p] == k) near.current.Push(p);
    }
    // Where each container's near and far sides should be.
    struct NearSide {
      ObjectIndex& ix;
      Axis axis;
      double half;
      int32_t k;
      double Start(int32_t a) {
        double padding = axis.NearSide(ix.Spacing(a).second);
        // Half the rank gap counts towards the padding: padding 60 with a rank_sep of 100 asks for
        // 10 more, padding 40 for none.
        return axis.Near(*ix.objs[a]) - std::max(0.0, padding - half);
      }
      bool Belongs(const ObjectRanks& r, int32_t c) const {
        return r.rank_of[c] == k || (r.rank_of[c] == -1 && std::max(r.first_rank[c], 0) == k);
      }
      double Bound(double pos, int32_t a, int32_t c) {
        double padding = axis.NearSide(ix.Spacing(a).second);
        double margin = axis.NearSide(ix.Spacing(c).first);
        // A child starting at 200 with margin 10, in a container with padding 60, wants the near
        // side at 130; the smaller, outer value wins.
        return std::min(pos, axis.Near(*ix.objs[c]) - margin - padding);
      }
    };
    struct FarSide {
      ObjectIndex& ix;
      Axis axis;
      double half;
      int32_t k;
      double Start(int32_t a) {
        double padding = axis.FarSide(ix.Spacing(a).second);
        // May lie inside the present side: padding 20 and half 50 give 30 less than Far. Unless a
        // child asks for more, delta is then negative and the side is skipped.
        return axis.Far(*ix.objs[a]) + padding - half;
      }
      bool Belongs(const ObjectRanks& r, int32_t c) const {
        return r.rank_of[c] == k || (r.rank_of[c] == -1 && std::max(r.last_rank[c], 0) == k);
      }
      double Bound(double pos, int32_t a, int32_t c) {
        double padding = axis.FarSide(ix.Spacing(a).second);
        double margin = axis.FarSide(ix.Spacing(c).first);
        return std::max(pos, axis.Far(*ix.objs[c]) + margin + padding);
      }
    };
    // Both walks finish before anything moves for this rank, so near and far targets come from the
    // same boxes.
    WalkAncestors(ix, r, near, pass, NearSide{ix, axis, half, k});
    WalkAncestors(ix, r, far, pass, FarSide{ix, axis, half, k});
    SortAncestors(near, far);
    // Far sides open downwards (rightwards), near sides upwards.
    for (size_t q = 0; q < far.order.size; ++q) {
      int32_t a = far.order.data[q];
      // Read afresh, since growth for an earlier entry may have moved this side.
      double position = axis.Far(*ix.objs[a]);
      double delta = far.positions[a] - position;
      if (!(delta > 0)) continue;
      for (size_t p = 0; p < g.objects.size(); ++p) {
        Object* o = g.objects[p];
        if (!Placed(o) || o->children_array().empty()) continue;
        // Grown before ShiftDown, so a route end on the old side no longer equals the container's
        // far side and is moved out with it.
        if (InRankRange(r, ix.at[p], k) && axis.Far(*o) >= position) axis.Grow(*o, delta);
      }
      ShiftDown(g, horizontal, position, delta);
    }
    for (size_t q = 0; q < near.order.size; ++q) {
      int32_t a = near.order.data[q];
      double position = axis.Near(*ix.objs[a]);
      double delta = position - near.positions[a];
      if (!(delta > 0)) continue;
      for (size_t p = 0; p < g.objects.size(); ++p) {
        Object* o = g.objects[p];
        if (!Placed(o) || o->children_array().empty()) continue;
        if (InRankRange(r, ix.at[p], k) && axis.Near(*o) <= position) axis.Grow(*o, delta);
      }
      ShiftUp(g, horizontal, position, delta);
    }
  }
}

}  // namespace vela::veladagrelayout::internal
