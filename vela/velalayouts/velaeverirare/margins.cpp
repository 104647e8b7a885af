/*
 * Shrinks the box of each visited object by the margins in its state, one side at a time. Route
 * ends on the old border move first, then the box gives up the margin while DescendantShifter
 * carries the contents and their edges along by half of it. Whether an edge moves whole or at one
 * end is decided from subtree index ranges, so those must be filled in beforehand.
 */
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaeverirare/internal.h"

// Margins taken back out of the boxes the engine laid out, and the moves of
// descendants and route ends that follow.
namespace vela::velaeverirare::internal {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

// An object lies in the subtree when its start falls in the half-open range of `top`: with start 3
// and end 7, starts 3 to 6 match, `top` itself included. Objects without state never match.
bool DescendantShifter::InSubtree(const Object* top, const Object* other) const {
  if (top == nullptr || other == nullptr) return false;
  int start, end;
  if (top == root_) {
    start = root_range_.start;
    end = root_range_.end;
  } else if (ElkObject* t = scratch_.StateOf(top)) {
    start = t->start;
    end = t->end;
  } else {
    return false;
  }
  int at;
  if (other == root_) {
    at = root_range_.start;
  } else if (ElkObject* o = scratch_.StateOf(other)) {
    at = o->start;
  } else {
    return false;
  }
  return at >= start && at < end;
}

void ShiftEdgeStart(Edge& e, double dx, double dy) {
  if (e.route().empty()) return;
  if (dx == 0) {
    e.ShiftStart(dy, Edge::Axis::kVertical);
  } else if (dy == 0) {
    e.ShiftStart(dx, Edge::Axis::kHorizontal);
  } else {
    e.route().front()->x += dx;
    e.route().front()->y += dy;
  }
}

void ShiftEdgeEnd(Edge& e, double dx, double dy) {
  if (e.route().empty()) return;
  if (dx == 0) {
    e.ShiftEnd(dy, Edge::Axis::kVertical);
  } else if (dy == 0) {
    e.ShiftEnd(dx, Edge::Axis::kHorizontal);
  } else {
    e.route().back()->x += dx;
    e.route().back()->y += dy;
  }
}

void DescendantShifter::Shift(Object& o, double dx, double dy) {
  if (dx == 0 && dy == 0) return;
  // An edge's `seen` equal to the stamp means it is already gathered, so no marks need clearing
  // between calls. Only when the counter wraps to 0 are they reset, as old marks could match
  // again.
  if (++stamp_ == 0) {
    for (auto& [edge, state] : scratch_.edge_states) state->seen = 0;
    stamp_ = 1;
  }
  pending_.clear();
  auto gather = [&](const Object* of) {
    ElkObject* state = scratch_.StateOf(of);
    if (state == nullptr) return;
    for (Edge* e : state->incident) {
      auto it = scratch_.edge_states.find(e);
      if (it == scratch_.edge_states.end() || it->second->seen == stamp_) continue;
      it->second->seen = stamp_;
      pending_.push_back(e);
    }
  };
  gather(&o);
  o.IterDescendants([&](Object*, Object* d) {
    if (d->box() && d->box()->top_left) {
      d->box()->top_left->x += dx;
      d->box()->top_left->y += dy;
    }
    gather(d);
  });
  // Edges with both ends in the subtree move whole. An end on `o` itself stays, since
  // RemoveMargins has already moved those on the border.
  for (Edge* e : pending_) {
    bool s = InSubtree(&o, e->src());
    bool t = InSubtree(&o, e->dst());
    if (s && t) {
      e->Move(dx, dy);
    } else if (s && e->src() != &o) {
      ShiftEdgeStart(*e, dx, dy);
    } else if (t && e->dst() != &o) {
      ShiftEdgeEnd(*e, dx, dy);
    }
  }
}

void RemoveMargins(ElkScratch& s, Graph& g, SubtreeRange root_range) {
  DescendantShifter shifter(g.root, root_range, s);
  for (Object* o : g.objects) {
    ElkObject* state = s.StateOf(o);
    if (state == nullptr || !state->visited || !o->box() || !o->box()->top_left) continue;
    geo::Box& box = *o->box();
    const geo::Spacing m = state->margin;
    // Moves the ends of incident routes lying exactly at `at` on one axis.
    auto move_ends = [&](bool x_axis, double at, double by) {
      // The match is exact, so `at` has to be read before the box changes.
      for (Edge* e : state->incident) {
        if (e->route().empty()) continue;
        if (e->src() == o) {
          geo::Point& p = *e->route().front();
          double& c = x_axis ? p.x : p.y;
          if (c == at) c += by;
        }
        if (e->dst() == o) {
          geo::Point& p = *e->route().back();
          double& c = x_axis ? p.x : p.y;
          if (c == at) c += by;
        }
      }
    };
    // With x 100, width 200 and a left margin of 20, the box becomes x 120 and width 180, and its
    // contents move by 10, as its centre does.
    if (m.left > 0) {
      move_ends(true, box.top_left->x, m.left);
      box.top_left->x += m.left;
      shifter.Shift(*o, m.left * 0.5, 0);
      box.width -= m.left;
    }
    if (m.right > 0) {
      // The left step moved x and width by equal amounts, so this sum is still the old right
      // border.
      move_ends(true, box.top_left->x + box.width, -m.right);
      shifter.Shift(*o, -m.right * 0.5, 0);
      box.width -= m.right;
    }
    if (m.top > 0) {
      move_ends(false, box.top_left->y, m.top);
      box.top_left->y += m.top;
      shifter.Shift(*o, 0, m.top * 0.5);
      box.height -= m.top;
    }
    if (m.bottom > 0) {
      move_ends(false, box.top_left->y + box.height, -m.bottom);
      shifter.Shift(*o, 0, -m.bottom * 0.5);
      box.height -= m.bottom;
    }
  }
}

}  // namespace vela::velaeverirare::internal
