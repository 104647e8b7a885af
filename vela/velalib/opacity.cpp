// Opacity changes between two steps that the compiler's own tween frames
// leave out, faded linearly.
#include <cmath>
#include <functional>

#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace opacity_detail {

struct Keyed {
  std::string id;
  double opacity = 0;
};

// NaN on either side counts as a change.
bool Differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// Finds the items whose opacity differs between the boards and which the first frame does not
// already show at the start value. The result maps the id on the new board to start and end. With
// aliases, old ids are translated to new ones first, and an id without an alias becomes the empty
// string.
template <typename Item>
std::map<std::string, OpacityRange> MissingOpacityTweens(
    const std::vector<Item>& before, const std::vector<Item>& after,
    const std::map<std::string, std::string>* aliases, const std::vector<Item>& first_frame) {
  auto aliased = [aliases](const std::string& id) -> std::string {
    if (aliases == nullptr) return id;
    auto it = aliases->find(id);
    return it != aliases->end() ? it->second : std::string();
  };
  std::map<std::string, OpacityRange> result;
  std::optional<std::map<std::string, double>> by_id;  // built on first need
  for (size_t i = 0; i < after.size(); ++i) {
    const Item& item = after[i];
    double start;
    // Tries the same index first, so lists whose order did not change never build the map.
    if (i < before.size() && aliased(before[i].id) == item.id) {
      start = before[i].opacity;
    } else {
      if (!by_id) {
        by_id.emplace();
        for (const Item& b : before) (*by_id)[aliased(b.id)] = b.opacity;
      }
      auto it = by_id->find(item.id);
      if (it == by_id->end()) continue;  // new on this board
      start = it->second;
    }
    if (Differs(start, item.opacity)) result[item.id] = OpacityRange{start, item.opacity};
  }
  // Changes the compiler's first frame already shows are animated there.
  if (!result.empty()) {
    for (const Item& item : first_frame) {
      auto it = result.find(item.id);
      // For a change from 0.2 to 1, a first frame at 0.2 removes the entry and a first frame at 1
      // keeps it. A NaN start equals nothing, so its entry stays.
      if (it != result.end() && item.opacity == it->second.start) result.erase(it);
    }
  }
  return result;
}

template <typename Record>
std::vector<Keyed> Keys(const v2irizoz::SharedList<Record>& list) {
  std::vector<Keyed> keys;
  if (!list) return keys;
  keys.reserve(list->size());
  for (const Record& r : *list) keys.push_back({r.id, r.opacity});
  return keys;
}

// Lets PlanStepOpacity skip the alias work when the connections on both boards have opacity 1. A
// missing list counts as opaque.
bool AnyNotOpaque(const v2irizoz::SharedList<v2irizoz::Connection>& list) {
  if (!list) return false;
  for (const v2irizoz::Connection& c : *list) {
    if (std::isnan(c.opacity) || c.opacity != 1) return true;
  }
  return false;
}

// Gives start at x = 0 and end at x = 1; from 0.2 to 1 at x = 0.5 it is 0.6.
double Mix(const OpacityRange& r, double x) { return r.start * (1 - x) + r.end * x; }

}  // namespace opacity_detail

// The key holds the address of the edge that the first reference points at, plus both endpoint
// ids. Edges of two graphs therefore match only when both graphs refer to the same edge node.
// Edges without such a reference are left out.
std::map<OpacityEdgeOrigin, std::string> OpacityEdgeIDs(const velagraph::Graph& g) {
  std::map<OpacityEdgeOrigin, std::string> ids;
  for (const velagraph::Edge* e : g.edges) {
    if (e->references().empty() || e->references().front().edge == nullptr) continue;
    OpacityEdgeOrigin origin{e->references().front().edge.get(),
                             e->src() != nullptr ? e->src()->AbsID() : "",
                             e->dst() != nullptr ? e->dst()->AbsID() : ""};
    auto [it, fresh] = ids.emplace(std::move(origin), e->AbsID());
    // The emptied entry stays in the map, so a third edge of the same origin also finds the place
    // taken.
    if (!fresh) it->second.clear();  // ambiguous: no alias
  }
  return ids;
}

std::shared_ptr<StepOpacity> PlanStepOpacity(const v2irizoz::Diagram& previous,
                                             const v2irizoz::Diagram& board,
                                             const velagraph::Graph* previous_graph,
                                             const velagraph::Graph* graph) {
  using namespace opacity_detail;
  const v2irizoz::Diagram& first = board.tween_frames.empty() ? board : *board.tween_frames.front();
  auto plan = std::make_shared<StepOpacity>();
  plan->shapes =
      MissingOpacityTweens(Keys(previous.shapes), Keys(board.shapes), nullptr, Keys(first.shapes));
  if (AnyNotOpaque(previous.connections) || AnyNotOpaque(board.connections)) {
    // One edge can have different ids on the two boards, hence the aliases. If either graph is
    // missing the map stays empty, and old connections are not matched by their own ids.
    std::map<std::string, std::string> aliases;
    if (previous_graph != nullptr && graph != nullptr) {
      std::map<OpacityEdgeOrigin, std::string> before = OpacityEdgeIDs(*previous_graph);
      std::map<OpacityEdgeOrigin, std::string> after = OpacityEdgeIDs(*graph);
      for (const auto& [origin, id] : before) {
        auto it = after.find(origin);
        if (it != after.end() && !id.empty() && !it->second.empty()) aliases[id] = it->second;
      }
    }
    plan->edges = MissingOpacityTweens(Keys(previous.connections), Keys(board.connections),
                                       &aliases, Keys(first.connections));
  }
  if (plan->shapes.empty() && plan->edges.empty()) return nullptr;
  // A bare pointer, later compared with the board shown just before, so previous must outlive the
  // plan.
  plan->from = &previous;
  return plan;
}

v2irizoz::Diagram StepOpacity::Sample(const v2irizoz::Diagram& base, double x) const {
  v2irizoz::Diagram result = base;  // shares the base's lists until written
  if (!shapes.empty() && base.shapes) {
    for (size_t i = 0; i < base.shapes->size(); ++i) {
      // Ids are looked up through base and result is touched only on a hit, so a list without a
      // match stays shared. The mixed value replaces the base's opacity and does not scale it.
      auto it = shapes.find((*base.shapes)[i].id);
      if (it != shapes.end()) (*result.shapes)[i].opacity = opacity_detail::Mix(it->second, x);
    }
  }
  if (!edges.empty() && base.connections) {
    for (size_t i = 0; i < base.connections->size(); ++i) {
      auto it = edges.find((*base.connections)[i].id);
      if (it != edges.end()) {
        (*result.connections)[i].opacity = opacity_detail::Mix(it->second, x);
      }
    }
  }
  return result;
}

}  // namespace vela::velalib::internal
