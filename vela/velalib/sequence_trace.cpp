// Sequence trace: the messages a step adds to a sequence diagram are drawn
// one after another from the top, each growing from its tail towards its
// arrowhead while its label fades in. What they make the layout change
// (actors sliding, spans growing, lifelines lengthening) is played first.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/json/codec.h"
#include "vela/v2irizoz/connection.h"
#include "vela/velalayouts/velasequence/sequence.h"
#include "vela/velalib/structural_internal.h"

namespace vela::velalib::internal {
namespace sequence_trace_detail {

using v2irizoz::Connection;
using v2irizoz::Shape;

// Share of the step given to layout changes when there are any. The messages split the remaining
// 0.58 evenly, so two of them run over 0.42 to 0.71 and 0.71 to 1.
constexpr double kPreparation = 0.42;
constexpr int kMessageZIndex = 4;
constexpr int64_t kSpanZIndex = 2;
// The label fade is measured in one message's own progress, not the step's. For a message that
// runs from 0.42 to 0.71, the label fades in from about 0.55 to 0.69.
constexpr double kLabelFadeStart = 0.45;
constexpr double kLabelFadeEnd = 0.92;

// Compares the encoded JSON, so a difference counts only if the encoder writes it out.
bool SameWire(const Connection& a, const Connection& b) {
  return MUST(base::EncodeJson(a)) == MUST(base::EncodeJson(b));
}

// Later code reads route points without null checks and relies on this test having passed while
// planning.
bool PlainRoute(const Connection& c) {
  return c.route.size() >= 2 && std::none_of(c.route.begin(), c.route.end(),
                                             [](const geo::PointRef& p) { return p == nullptr; });
}

// Step 3: every changed shape is a span that appeared or grew, or an actor
// that slid sideways.
bool PlanShapes(SequenceTrace& plan, const v2irizoz::Diagram& previous,
                const v2irizoz::Diagram& board, const velagraph::Graph& graph) {
  std::unordered_map<std::string, const velagraph::Object*> objects;
  for (const velagraph::Object* o : graph.objects) objects.emplace(o->AbsID(), o);
  std::unordered_map<std::string, const Shape*> before;
  if (previous.shapes) {
    for (const Shape& s : *previous.shapes) before.insert_or_assign(s.id, &s);
  }
  if (board.shapes) {
    for (const Shape& s : *board.shapes) {
      const Shape* was = nullptr;
      if (auto it = before.find(s.id); it != before.end()) {
        was = it->second;
        // Erasing each match leaves in the map only shapes that the new board dropped. Any
        // leftover makes the final return refuse the plan.
        before.erase(it);
      }
      if (was != nullptr && *was == s) continue;
      auto object = objects.find(s.id);
      if (object == objects.end() || object->second->OuterSequenceDiagram() == nullptr)
        return false;
      // A span is recognised by z-index, type and empty label together. A new one is recorded with
      // height 0, so it grows from nothing.
      if (s.z_index == kSpanZIndex && s.type == "rectangle" && s.label.empty()) {
        if (was == nullptr) {
          plan.spans.insert_or_assign(s.id, 0);
          continue;
        }
        // Changing only the height on a copy of the old shape and comparing shows that nothing
        // else differs. Growth from 80 to 120 records 80; a span that shrinks fails here and ends
        // in the refusal below.
        Shape grown = *was;
        grown.height = s.height;
        if (s.height >= was->height && grown == s) {
          plan.spans.insert_or_assign(s.id, was->height);
          continue;
        }
      }
      const velagraph::Object* parent = object->second->parent();
      // Only a direct child of a sequence diagram may slide, and only its x may differ. The old x
      // is stored because the frame supplies the new one.
      if (was != nullptr && parent != nullptr && parent->IsSequenceDiagram()) {
        Shape slid = *was;
        slid.pos.x = s.pos.x;
        if (slid == s) {
          plan.actors.insert_or_assign(s.id, was->pos.x);
          continue;
        }
      }
      return false;
    }
  }
  return before.empty();
}

// Accepts a vertical two-point line whose top stays at the same height and whose bottom does not
// rise. The x may change, since its actor may slide: (100,50)-(100,300) to (140,50)-(140,420)
// passes.
bool LongerLifeline(const Connection& was, const Connection& now) {
  if (was.route.size() != 2 || now.route.size() != 2 || !PlainRoute(was) || !PlainRoute(now)) {
    return false;
  }
  // Borrowing the new route makes the comparison cover every encoded field except the route.
  Connection same = was;
  same.route = now.route;
  if (!SameWire(same, now)) return false;
  const geo::Point& a0 = *was.route[0];
  const geo::Point& a1 = *was.route[1];
  const geo::Point& b0 = *now.route[0];
  const geo::Point& b1 = *now.route[1];
  return a0.x == a1.x && b0.x == b1.x && a0.y == b0.y && a1.y <= b1.y;
}

}  // namespace sequence_trace_detail

std::optional<SequenceMessage> NewSequenceMessage(const v2irizoz::Connection& c) {
  using sequence_trace_detail::PlainRoute;
  // Exactly one end must carry an arrowhead; with none or two there is no single tail to grow
  // from.
  if ((c.src_arrow == "none") == (c.dst_arrow == "none")) return std::nullopt;
  if (c.src_label || c.dst_label || c.icon || !c.tooltip.empty() || !c.link.empty() || c.is_curve ||
      !PlainRoute(c)) {
    return std::nullopt;
  }
  // An arrowhead at the source means the wire is drawn backwards, from the destination. The times
  // 0 and 1 are provisional; PlanSequenceTrace replaces them with the message's slot.
  std::optional<BoardTrace> wire = NewBoardTrace(c, c.src_arrow != "none", 0, 1);
  if (!wire) return std::nullopt;
  SequenceMessage m;
  // Points into the caller's board, which must therefore outlive the message.
  m.target = &c;
  m.wire = std::move(*wire);
  if (!c.label.empty()) {
    geo::PointRef at = v2irizoz::GetLabelTopLeft(c);
    if (at == nullptr) return std::nullopt;
    m.caption = {GridNearest(at->x), GridNearest(at->y)};
  }
  return m;
}

std::shared_ptr<const SequenceTrace> PlanSequenceTrace(const v2irizoz::Diagram& previous,
                                                       const v2irizoz::Diagram& board,
                                                       const velagraph::Graph* previous_graph,
                                                       const velagraph::Graph* graph) {
  using namespace sequence_trace_detail;
  // 1-2. Sequence boards with a message, on one canvas.
  if (previous_graph == nullptr || graph == nullptr || previous_graph->root == nullptr ||
      graph->root == nullptr) {
    return nullptr;
  }
  if (previous_graph->root->IsSequenceDiagram() != graph->root->IsSequenceDiagram()) return nullptr;
  bool any = std::any_of(graph->edges.begin(), graph->edges.end(), [](const velagraph::Edge* e) {
    return e->z_index == kMessageZIndex && e->src() != nullptr &&
           e->src()->OuterSequenceDiagram() != nullptr;
  });
  if (!any || !SameBoardCanvas(previous, board)) return nullptr;
  // The plan keeps a reference to the new board for its stroke widths, so that board must outlive
  // it as well.
  auto plan = std::make_shared<SequenceTrace>(board);
  // 3. Shapes.
  if (!PlanShapes(*plan, previous, board, *graph)) return nullptr;
  // 4. Connections: longer lifelines and new messages.
  std::unordered_map<std::string, const Connection*> before;
  if (previous.connections) {
    for (const Connection& c : *std::as_const(previous).connections)
      before.insert_or_assign(c.id, &c);
  }
  std::unordered_map<std::string, const velagraph::Edge*> edges;
  for (const velagraph::Edge* e : graph->edges) edges.emplace(e->AbsID(), e);
  std::vector<SequenceMessage> messages;
  if (board.connections) {
    for (const Connection& c : *std::as_const(board).connections) {
      const Connection* was = nullptr;
      if (auto it = before.find(c.id); it != before.end()) {
        was = it->second;
        before.erase(it);
      }
      if (was != nullptr && SameWire(*was, c)) continue;
      auto edge = edges.find(c.id);
      if (edge == edges.end()) return nullptr;
      const velagraph::Edge& e = *edge->second;
      if (e.src() == nullptr || e.dst() == nullptr || e.src()->OuterSequenceDiagram() == nullptr)
        return nullptr;
      // Lifelines are handled before the message tests. A lifeline with no previous counterpart
      // refuses the whole plan.
      if (velasequence::IsLifelineEnd(e.dst())) {
        if (was == nullptr || !LongerLifeline(*was, c)) return nullptr;
        plan->lines.insert_or_assign(c.id, was);
        continue;
      }
      // Both ends must lie in the same sequence diagram. The negated comparison also rejects an
      // opacity that is not a number.
      if (e.z_index != kMessageZIndex ||
          e.dst()->OuterSequenceDiagram() != e.src()->OuterSequenceDiagram() || !(c.opacity > 0)) {
        return nullptr;
      }
      // A connection the previous board already had counts as new only if it was fully transparent
      // there and is otherwise identical.
      if (was != nullptr) {
        Connection shown = *was;
        shown.opacity = c.opacity;
        if (was->opacity != 0 || !SameWire(shown, c)) return nullptr;
      }
      std::optional<SequenceMessage> message = NewSequenceMessage(c);
      if (!message) return nullptr;
      messages.push_back(std::move(*message));
    }
  }
  // A leftover entry is a connection that the new board removed, which this plan cannot play.
  if (!before.empty() || messages.empty()) return nullptr;
  // 5-6. Preparation, then the messages top to bottom.
  if (!plan->spans.empty() || !plan->lines.empty() || !plan->actors.empty())
    plan->prepare = kPreparation;
  // Messages whose routes begin at the same height keep their board order, because the sort is
  // stable.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const SequenceMessage& a, const SequenceMessage& b) {
                     return a.target->route.front()->y < b.target->route.front()->y;
                   });
  auto n = static_cast<double>(messages.size());
  for (size_t k = 0; k < messages.size(); ++k) {
    SequenceMessage& m = messages[k];
    m.wire.Measure(*m.target, plan->shape_widths);
    // Each slot ends where the next one starts, so messages never overlap in time.
    m.wire.start = plan->prepare + static_cast<double>(k) * (1 - plan->prepare) / n;
    m.wire.end = plan->prepare + static_cast<double>(k + 1) * (1 - plan->prepare) / n;
    // The key is read from the board's connection, not from the message being moved, so it stays
    // valid.
    plan->messages.insert_or_assign(m.target->id, std::move(m));
  }
  return plan;
}

// Expects a frame that holds the new board's final state: the plan stores start values and takes
// end values from the frame. Applying it twice to one frame would interpolate from already changed
// values.
void SequenceTrace::Apply(v2irizoz::Diagram& frame, double x) const {
  using namespace sequence_trace_detail;
  // Without preparation b is 1, which leaves shapes and lifelines at their final place and avoids
  // a phase of zero length.
  double b = prepare == 0 ? 1 : BoardStroke(GridPhase(x, 0, prepare));
  // Shapes in place.
  if (frame.shapes && (!actors.empty() || !spans.empty())) {
    for (v2irizoz::Shape& s : *frame.shapes) {
      if (auto actor = actors.find(s.id); actor != actors.end()) {
        s.pos.x = GridLerpInt(actor->second, s.pos.x, b);
      }
      if (auto span = spans.find(s.id); span != spans.end()) {
        s.height = GridLerpInt(span->second, s.height, b);
        // A new span stays hidden while its rounded height is still 0.
        if (s.height == 0) s.opacity = 0;
      }
    }
  }
  // Connections.
  if (!frame.connections) return;
  const v2irizoz::Diagram& read = frame;
  // The list is rebuilt rather than edited, because messages that have not started are left out of
  // the frame.
  std::vector<Connection> out;
  out.reserve(read.connections->size());
  for (const Connection& in : *read.connections) {
    if (auto line = lines.find(in.id); line != lines.end()) {
      out.push_back(in);
      Connection& c = out.back();
      if (b < 1 && c.route.size() == 2 && c.route[0] != nullptr && c.route[1] != nullptr) {
        // Fresh points are built so that those the incoming route refers to stay untouched. The
        // old route needs no checks here, as LongerLifeline required two non-null points.
        geo::Route route;
        for (size_t k = 0; k < 2; ++k)
          route.push_back(line->second->route[k]->Interpolate(*in.route[k], b));
        c.route = std::move(route);
      }
      continue;
    }
    auto found = messages.find(in.id);
    if (found == messages.end()) {
      out.push_back(in);
      continue;
    }
    const SequenceMessage& m = found->second;
    double d = GridPhase(x, m.wire.start, m.wire.end);
    // A finished message is the board's own connection, without any motion fields.
    if (d >= 1) {
      out.push_back(*m.target);
      continue;
    }
    double r = m.wire.Travel(d);
    // The message stays out of the frame until its drawn length reaches the minimum. With a
    // minimum of 12 and a length of 100, it appears once r reaches 0.12.
    if (m.wire.min_draw > r * m.wire.Length()) continue;
    std::vector<geo::Point> prefix = m.wire.Prefix(r);
    if (prefix.size() < 2) continue;
    out.push_back(*m.target);
    Connection& c = out.back();
    geo::Route route;
    route.reserve(prefix.size());
    for (const geo::Point& p : prefix) route.push_back(geo::NewPoint(p.x, p.y));
    c.route = std::move(route);
    // Names the end that carries the arrowhead, which is the one that moves.
    c.motion_tip = m.wire.backwards ? "source" : "destination";
    // Must follow the route change, since the length is taken from the shortened route. A dash
    // length of 100 with 30 drawn gives an offset of 70.
    if (m.wire.dash_length > 0) c.motion_dash_offset = m.wire.dash_length - shape_widths.Length(c);
    if (!c.label.empty()) {
      // The caption position was computed from the full route, so the label fades in at its final
      // place instead of following the tip.
      c.motion_label =
          v2irizoz::MotionLabel{m.caption, GridPhase(d, kLabelFadeStart, kLabelFadeEnd)};
    }
  }
  // Replaced only after the loop, which still reads the old list through references.
  frame.connections = std::move(out);
}

void ApplySequenceTrace(const SequenceTrace& trace, v2irizoz::Diagram& frame, double x) {
  trace.Apply(frame, x);
}

}  // namespace vela::velalib::internal
