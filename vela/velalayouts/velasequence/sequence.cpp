// The sequence diagram layout: roles, spacing, then placement in a fixed
// order (actors, notes, messages, spans, route ends, groups, lifelines).
#include "vela/velalayouts/velasequence/sequence.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/format/format.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/xsort/xsort.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/text.h"

namespace vela::velasequence {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

namespace sequence_detail {

constexpr double kMinActorWidth = 100;
constexpr double kMinActorDistance = 150;
constexpr double kActorPad = 40;         // between actors; group margin beside messages
constexpr double kInitialYStep = 30;     // also the least self-message and span height
constexpr double kMessageLabelPad = 60;  // per actor step a message label spans
constexpr double kSelfLabelPad = 20;
constexpr double kMinSelfLoopWidth = 80;
constexpr double kSpanExtension = 10;  // above and below the messages a span covers
constexpr double kGroupLabelPad = 10;
constexpr double kGroupMessageMargin = 12;
constexpr double kMinGroupLabelAddition = 12;
constexpr double kSpanBaseWidth = 12;
constexpr double kSpanNestingWidth = 8;
constexpr double kGroupMinVerticalMargin = 15;
constexpr double kSelfMessageHeightFactor = 1.5;
constexpr double kLifelineLabelGap = 5;
constexpr double kDiagramMargin = 12;
// Result for an object or edge with no usable reference; it is above ordinary line numbers, so
// such items sort after those that have one.
constexpr int64_t kNoLine = 2147483647;

constexpr const char* kOutsideTopCenter = "OUTSIDE_TOP_CENTER";
constexpr const char* kOutsideBottomCenter = "OUTSIDE_BOTTOM_CENTER";
constexpr const char* kInsideTopLeft = "INSIDE_TOP_LEFT";
constexpr const char* kInsideTopCenter = "INSIDE_TOP_CENTER";
constexpr const char* kInsideMiddleCenter = "INSIDE_MIDDLE_CENTER";

int64_t ObjectLine(const Object& o) {
  int64_t line = kNoLine;
  for (const velagraph::Reference& r : o.references()) {
    if (r.map_key == nullptr || velaast::HasGlob(r.key)) continue;
    line = std::min<int64_t>(line, r.map_key->range.Start().line);
  }
  return line;
}

// Same rule as for objects, but a glob at either end of the referenced edge rules that reference
// out.
int64_t EdgeLine(const Edge& e) {
  int64_t line = kNoLine;
  for (const velagraph::EdgeReference& r : e.references()) {
    if (r.map_key == nullptr) continue;
    if (r.edge != nullptr && (velaast::HasGlob(r.edge->src) || velaast::HasGlob(r.edge->dst))) {
      continue;
    }
    line = std::min<int64_t>(line, r.map_key->range.Start().line);
  }
  return line;
}

// The size helpers read a missing box as 0. Inside SequenceDiagram the member Width hides this
// one, hence the qualified calls there.
double Width(const Object& o) { return o.box() ? o.box()->width : 0; }
double Height(const Object& o) { return o.box() ? o.box()->height : 0; }
double LabelWidth(const Object& o) { return o.attributes().label_dimensions.width; }
double LabelHeight(const Object& o) { return o.attributes().label_dimensions.height; }
double LabelWidth(const Edge& e) { return e.attributes().label_dimensions.width; }
double LabelHeight(const Edge& e) { return e.attributes().label_dimensions.height; }
// Top and Bottom, unlike Width and Height, need a box with a top-left point; callers must have
// placed the object or tested for it.
double Top(const Object& o) { return o.box()->top_left->y; }
double Bottom(const Object& o) { return o.box()->top_left->y + o.box()->height; }

bool HasPrefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Installs a new point instead of changing the old one, and leaves width and height alone; an
// object without a box gets one of size 0 by 0.
void SetTopLeft(Object& o, double x, double y) {
  if (o.box() == nullptr) o.SetBox(geo::NewBox(nullptr, 0, 0));
  o.box()->top_left = geo::NewPoint(x, y);
}

// Every descendant of `o` (not `o`), breadth first.
std::vector<Object*> BreadthFirst(Object* o, bool with_self) {
  std::vector<Object*> out;
  std::deque<Object*> queue;
  if (with_self) {
    queue.push_back(o);
  } else {
    queue.insert(queue.end(), o->children_array().begin(), o->children_array().end());
  }
  while (!queue.empty()) {
    Object* next = queue.front();
    queue.pop_front();
    out.push_back(next);
    queue.insert(queue.end(), next->children_array().begin(), next->children_array().end());
  }
  return out;
}

// Holds one diagram's working state. Build must succeed before Place, and Place before Width or
// Shift, which read positions. Build adds to y_step_ and max_actor_height_, so an instance serves
// a single run. The object and edge pointers refer to the graph's own items, which are changed in
// place.
class SequenceDiagram {
 public:
  base::Error Build(Object* diagram, std::vector<Object*> children, std::vector<Edge*> messages);
  base::Error Place(Graph& g);
  double Width() const;
  void Shift(double dx, double dy);

  // After Build this is the actors' parent; an edge end whose parent differs from it is treated as
  // lying inside an actor.
  Object* root = nullptr;
  std::vector<Edge*> messages;
  std::vector<Edge*> lifelines;
  std::vector<Object*> actors;
  std::vector<Object*> groups;
  std::vector<Object*> spans;
  std::vector<Object*> notes;

 private:
  // Falls back to rank 0, the first actor, for an object that Build did not rank.
  int Rank(const Object* o) const {
    auto it = rank_.find(o);
    return it == rank_.end() ? 0 : it->second;
  }
  int64_t Line(const std::string& id) const {
    auto it = vertical_indices_.find(id);
    return it == vertical_indices_.end() ? 0 : it->second;
  }
  bool IsSelfOrSibling(const Edge& m) const;
  double MessageShare(const Edge& m) const;
  std::vector<double> RankCentres() const;
  void PlaceActors();
  void PlaceNotes();
  base::Error RouteMessages();
  void PlaceSpans();
  void AdjustRouteEndpoints();
  void PlaceGroups();
  void PlaceGroup(Object& group);
  void AdjustGroupLabel(Object& group);
  void AddLifelineEdges(Graph& g);

  // Index in `actors` of the actor that an actor, note or span belongs to.
  std::unordered_map<const Object*, int> rank_;
  // First and last message touching exactly this object, in line order. Messages to a nested span
  // are not recorded for the outer span, which covers them through its child's box instead.
  std::unordered_map<const Object*, Edge*> first_message_;
  std::unordered_map<const Object*, Edge*> last_message_;
  // Entry r is the distance between the centres of actors r and r + 1, so there is one entry fewer
  // than there are actors.
  std::vector<double> actor_x_step_;
  // Gap between rows: 30 until Build adds 40, then 70 throughout placement.
  double y_step_ = kInitialYStep;
  // The tallest actor's height while Build loops over the actors; afterwards padding and the
  // diagram's label height are added, and it serves as the y on which the actors' bottoms line up.
  double max_actor_height_ = 0;
  // Source lines of notes and messages together, by absolute ID; comparing them decides which rows
  // come above which.
  std::unordered_map<std::string, int64_t> vertical_indices_;
  std::unordered_set<const Object*> group_set_;
};

// ---- Roles and spacing ----

base::Error SequenceDiagram::Build(Object* diagram, std::vector<Object*> children,
                                   std::vector<Edge*> message_list) {
  auto by_object_line = [](Object* const& a, Object* const& b) {
    int64_t la = ObjectLine(*a), lb = ObjectLine(*b);
    return la < lb ? -1 : la > lb ? 1 : 0;
  };
  auto by_edge_line = [](Edge* const& a, Edge* const& b) {
    int64_t la = EdgeLine(*a), lb = EdgeLine(*b);
    return la < lb ? -1 : la > lb ? 1 : 0;
  };
  // Both lists are the function's own copies, so sorting leaves the order in the graph unchanged.
  // Later steps rely on messages running from top to bottom.
  xsort::Func(std::span<Object*>(children), by_object_line);
  xsort::Func(std::span<Edge*>(message_list), by_edge_line);
  for (Object* child : children) {
    if (child->IsSequenceDiagramGroup()) {
      // The whole subtree of a group is taken as groups, so nested ones are placed and labelled
      // too.
      for (Object* g : BreadthFirst(child, true)) {
        g->SetLabelPosition(kInsideTopLeft);
        groups.push_back(g);
        group_set_.insert(g);
      }
      continue;
    }
    if (child->attributes().shape.value == "sequence_diagram") {
      return base::Errorf("actors in sequence diagrams cannot themselves be sequence diagrams: %s",
                          child->AbsID());
    }
    actors.push_back(child);
  }
  // Must come before the step list is sized: with no actors, size() - 1 would wrap around to a
  // huge count.
  if (actors.empty()) return base::Error::New("no actors declared in sequence diagram");
  messages = std::move(message_list);
  actor_x_step_.assign(actors.size() - 1, 0);
  root = diagram;

  for (size_t r = 0; r < actors.size(); ++r) {
    Object& a = *actors[r];
    root = a.parent();
    rank_[&a] = static_cast<int>(r);
    if (a.box() == nullptr) a.SetBox(geo::NewBox(nullptr, 0, 0));
    if (a.box()->width < kMinActorWidth) {
      std::string shape = velaast::ToLower(a.attributes().shape.value);
      // These shapes keep their proportions when widened: an oval of 50 by 40 becomes 100 by 80.
      // Other shapes keep their height. The height is computed first because it needs the old
      // width.
      if (shape == "oval" || shape == "circle" || shape == "person" || shape == "square") {
        a.box()->height = kMinActorWidth / a.box()->width * a.box()->height;
      }
      a.box()->width = kMinActorWidth;
    }
    max_actor_height_ = std::max(max_actor_height_, a.box()->height);
    double widest_note = 0;
    // Everything below the actor becomes either a note or a span, at any depth, and takes the
    // actor's rank. Spans lose their label.
    for (Object* d : BreadthFirst(&a, false)) {
      if (d->IsSequenceDiagramNote()) {
        vertical_indices_[d->AbsID()] = ObjectLine(*d);
        d->MutableAttributes().shape = velagraph::Scalar{"Page"};
        rank_[d] = static_cast<int>(r);
        d->SetLabelPosition(kInsideMiddleCenter);
        notes.push_back(d);
        widest_note = std::max(widest_note, sequence_detail::Width(*d));
      } else {
        d->MutableAttributes().label = velagraph::Scalar{};
        d->MutableAttributes().shape = velagraph::Scalar{"Square"};
        rank_[d] = static_cast<int>(r);
        spans.push_back(d);
      }
    }
    if (r + 1 < actors.size()) {
      double next_width = sequence_detail::Width(*actors[r + 1]);
      double& step = actor_x_step_[r];
      // Centre distance from both half widths plus padding: widths 200 and 100 give 100 + 50 + 40
      // = 190, while 100 and 100 give 140 and are raised to 150.
      step = std::max(a.box()->width / 2 + next_width / 2 + kActorPad, kMinActorDistance);
      step = std::max(step, widest_note / 2 + kActorPad);
      if (r > 0) {
        // The gap on the left was set in the previous round, before this actor's notes were
        // measured, so it is widened here: a note 300 wide asks for 190.
        actor_x_step_[r - 1] = std::max(actor_x_step_[r - 1], widest_note / 2 + kActorPad);
      }
    }
  }
  for (Edge* m : messages) {
    vertical_indices_[m->AbsID()] = EdgeLine(*m);
    int from = Rank(m->src()), to = Rank(m->dst());
    int distance = std::abs(from - to);
    if (distance != 0) {
      for (int i = std::min(from, to); i < std::max(from, to); ++i) {
        // The label's width is shared by the gaps it crosses: 180 wide over three gaps asks for 60
        // + 60 = 120 in each. Distance is nonzero here, so the division is sound.
        actor_x_step_[i] = std::max(actor_x_step_[i], kMessageLabelPad + LabelWidth(*m) / distance);
      }
    } else if (static_cast<size_t>(from) < actor_x_step_.size()) {
      actor_x_step_[from] = std::max(actor_x_step_[from], LabelWidth(*m) + kSelfLabelPad);
    }
    for (const Object* end : {m->src(), m->dst()}) {
      // Messages come in line order, so overwriting leaves the last one while try_emplace keeps
      // the first.
      last_message_[end] = m;
      first_message_.try_emplace(end, m);
    }
  }
  // Changed only now, after the actor loop has found the largest height. With actors at most 66
  // high and no diagram label, the baseline becomes 106 and the first row starts at 106 + 70 =
  // 176.
  y_step_ += kActorPad;
  max_actor_height_ += kActorPad;
  if (diagram->HasLabel()) max_actor_height_ += LabelHeight(*diagram);
  return base::Error();
}

// True for an edge within one actor: same object, one end inside the other, or both under the same
// actor. Such messages are drawn as loops.
bool SequenceDiagram::IsSelfOrSibling(const Edge& m) const {
  if (m.src() == m.dst()) return true;
  std::string src = m.src()->AbsID(), dst = m.dst()->AbsID();
  // The added dot keeps "ab" from passing as a descendant of "a".
  if (HasPrefix(src, dst + ".") || HasPrefix(dst, src + ".")) return true;
  // Climbs to the object directly under a parent shaped "sequence_diagram". This works because
  // Layout sets that shape on the root before anything else.
  auto actor_of = [](const Object* o) {
    for (const Object* x = o; x != nullptr; x = x->parent()) {
      if (x->parent() != nullptr && x->parent()->attributes().shape.value == "sequence_diagram")
        return x;
    }
    return static_cast<const Object*>(nullptr);
  };
  const Object* a = actor_of(m.src());
  // Two ends for which no actor was found must not count as siblings, hence the null test.
  return a != nullptr && a == actor_of(m.dst());
}

// Height a message takes in the column, without the gap after it: a loop with a label 20 high
// takes 1.5 * 30 = 45, a straight message its label height. RouteMessages works out its own
// advance, so change both together or notes drift out of their rows.
double SequenceDiagram::MessageShare(const Edge& m) const {
  if (IsSelfOrSibling(m)) {
    return kSelfMessageHeightFactor * std::max(LabelHeight(m), kInitialYStep);
  }
  return LabelHeight(m);
}

// Read from the placed boxes, so the centres include the rounding of PlaceActors; call it only
// after that.
std::vector<double> SequenceDiagram::RankCentres() const {
  std::vector<double> centres;
  for (const Object* a : actors) centres.push_back(a->box()->top_left->x + a->box()->width / 2);
  return centres;
}

// ---- Placement ----

void SequenceDiagram::PlaceActors() {
  // Starting at half the first width puts the first actor's left edge at 0.
  double centre = actors.front()->box()->width / 2;
  for (size_t r = 0; r < actors.size(); ++r) {
    Object& a = *actors[r];
    double y;
    const std::string& shape = a.attributes().shape.value;
    if (shape == "person" || shape == "image") {
      if (!a.icon_position()) a.SetLabelPosition(kOutsideBottomCenter);
      // The label hangs below the shape, so the shape is raised by its height: baseline 106,
      // height 66 and label 20 give y = 20, and the label ends at 106.
      y = max_actor_height_ - a.box()->height - (a.HasLabel() ? LabelHeight(a) : 0);
    } else {
      // With an icon the label goes on top and the icon in the middle.
      bool has_icon = a.attributes().icon.has_value();
      if (has_icon && !a.label_position()) a.SetLabelPosition(kOutsideTopCenter);
      if (!a.icon_position()) {
        if (has_icon) {
          a.SetIconPosition(kInsideMiddleCenter);
        } else {
          // With neither an icon nor an icon position, the label is centred even if it had another
          // position before.
          a.SetLabelPosition(kInsideMiddleCenter);
        }
      }
      y = max_actor_height_ - a.box()->height;
    }
    // Only the box is rounded; `centre` keeps its fraction, so rounding errors do not add up from
    // actor to actor.
    SetTopLeft(a, geo::RoundHalfAway(centre - a.box()->width / 2), y);
    if (r + 1 < actors.size()) centre += actor_x_step_[r];
  }
}

// Computes each y afresh from the lines above it, so the order of `notes` does not matter. With
// baseline 106, one earlier message with a label 20 high puts a note at 176 + 20 + 70 = 266.
// Comparisons are strict: a note never counts itself, and notes on one line get the same y.
void SequenceDiagram::PlaceNotes() {
  std::vector<double> centres = RankCentres();
  for (Object* n : notes) {
    int64_t line = Line(n->AbsID());
    double y = y_step_ + max_actor_height_;
    for (const Edge* m : messages) {
      if (Line(m->AbsID()) < line) y += MessageShare(*m) + y_step_;
    }
    for (const Object* other : notes) {
      if (Line(other->AbsID()) < line) y += y_step_ + sequence_detail::Height(*other);
    }
    SetTopLeft(*n, centres[Rank(n)] - sequence_detail::Width(*n) / 2, y);
    n->z_index = 5;
  }
}

// The centre of the object's box, or of its nearest placed ancestor's.
std::optional<geo::Point> Center(const Object* o) {
  for (; o != nullptr; o = o->parent()) {
    // Messages are routed before spans are placed, so an end in a span without a position yet
    // resolves to an enclosing object, normally the actor.
    if (o->box() && o->box()->top_left) {
      return geo::Point{o->box()->top_left->x + o->box()->width / 2,
                        o->box()->top_left->y + o->box()->height / 2};
    }
  }
  return std::nullopt;
}

base::Error SequenceDiagram::RouteMessages() {
  // Between rounds `y` counts messages alone. The height of the notes above is summed afresh for
  // each message, added before routing and taken off again afterwards; without that subtraction a
  // note would be counted once per later message.
  double y = y_step_ + max_actor_height_;
  for (Edge* m : messages) {
    m->z_index = 4;
    int64_t line = Line(m->AbsID());
    double note_offset = 0;
    for (const Object* n : notes) {
      if (Line(n->AbsID()) < line) note_offset += y_step_ + sequence_detail::Height(*n);
    }
    std::optional<geo::Point> start = Center(m->src());
    if (!start) {
      return base::Errorf("could not find center of %s. Is it declared as an actor?",
                          m->src()->id());
    }
    std::optional<geo::Point> end = Center(m->dst());
    if (!end) {
      return base::Errorf("could not find center of %s. Is it declared as an actor?",
                          m->dst()->id());
    }
    y += note_offset;
    double bottom;
    if (IsSelfOrSibling(*m)) {
      // The loop is at least 80 wide and otherwise reaches past half the label: a label 200 wide
      // gives 10 + 100 = 110.
      double w = std::max(kMinSelfLoopWidth, kSpanExtension + LabelWidth(*m) / 2);
      double h = std::max(LabelHeight(*m), kInitialYStep);
      double low = y + kSelfMessageHeightFactor * h;
      // Each corner is a point of its own, because later steps move route points in place and a
      // shared one would move twice.
      m->MutableRoute() = {geo::NewPoint(start->x, y), geo::NewPoint(start->x + w, y),
                           geo::NewPoint(start->x + w, low), geo::NewPoint(end->x, low)};
      bottom = low;
    } else {
      // The line runs through the middle of the label's height, with half the label above it and
      // half below.
      double k = static_cast<double>(m->attributes().label_dimensions.height / 2);
      m->MutableRoute() = {geo::NewPoint(start->x, y + k), geo::NewPoint(end->x, y + k)};
      bottom = y + k + k;
    }
    if (!m->attributes().label.value.empty()) m->SetLabelPosition(kInsideMiddleCenter);
    y = bottom + y_step_ - note_offset;
  }
  return base::Error();
}

// Needs routed messages for the heights. A span reaches from its first message or highest child to
// its last message or lowest child, plus 10 at both ends.
void SequenceDiagram::PlaceSpans() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> centres = RankCentres();
  // Deepest spans first, so that children have their final boxes when the parent is measured. The
  // copy keeps `spans` in its own order.
  std::vector<Object*> ordered = spans;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Object* a, const Object* b) { return a->Level() > b->Level(); });
  int diagram_level = root->Level();
  for (Object* s : ordered) {
    double child_top = kInf, child_bottom = -kInf;
    for (const Object* c : s->children_array()) {
      if (!c->box() || !c->box()->top_left) continue;
      child_top = std::min(child_top, Top(*c));
      child_bottom = std::max(child_bottom, Bottom(*c));
    }
    double message_top = kInf, message_bottom = -kInf;
    if (auto it = first_message_.find(s);
        it != first_message_.end() && !it->second->route().empty()) {
      const Edge& f = *it->second;
      // Takes the y at this span's end of the route; for a message to itself, the start gives the
      // top here and the end gives the bottom below.
      message_top =
          (f.src() == f.dst() || s == f.src()) ? f.route().front()->y : f.route().back()->y;
    }
    if (auto it = last_message_.find(s);
        it != last_message_.end() && !it->second->route().empty()) {
      const Edge& l = *it->second;
      message_bottom =
          (l.src() == l.dst() || s == l.dst()) ? l.route().back()->y : l.route().front()->y;
    }
    double top = std::min(child_top, message_top) - kSpanExtension;
    double bottom = std::max(child_bottom, message_bottom) + kSpanExtension;
    // A span with a single message at y 176 would run from 166 to 186; the minimum of 30 extends
    // it downwards to 196.
    double height = std::max(bottom - top, kInitialYStep);
    // A span directly in an actor, two levels below the diagram, is 12 wide, and one nested in it
    // 20, so inner spans stick out on both sides.
    double width = kSpanBaseWidth + kSpanNestingWidth * (s->Level() - diagram_level - 2);
    s->SetBox(geo::NewBox(geo::NewPoint(centres[Rank(s)] - width / 2, top), width, height));
    s->z_index = 2;
  }
}

// Moves route ends from the lifeline to the edge of the span they touch, so it needs the span
// widths. Ends on an actor itself stay at its centre.
void SequenceDiagram::AdjustRouteEndpoints() {
  for (Edge* m : messages) {
    if (m->route().empty()) continue;
    if (m->src()->parent() != root) {
      double half = sequence_detail::Width(*m->src()) / 2;
      // The start moves towards the other end: in a span 12 wide centred on x 50, a message to the
      // right starts at 56 and one to the left at 44. Within one rank both ends use the right
      // edge, where the loop is.
      m->route().front()->x += Rank(m->dst()) < Rank(m->src()) ? -half : half;
    }
    if (m->dst()->parent() != root) {
      double half = sequence_detail::Width(*m->dst()) / 2;
      m->route().back()->x += Rank(m->src()) >= Rank(m->dst()) ? half : -half;
    }
  }
}

// Encloses the group's messages, notes and child groups. Child groups must already have boxes, and
// routes their final ends.
void SequenceDiagram::PlaceGroup(Object& group) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double left = kInf, top = kInf, right = -kInf, bottom = -kInf;
  auto widen = [&](double x0, double y0, double x1, double y1) {
    left = std::min(left, x0);
    top = std::min(top, y0);
    right = std::max(right, x1);
    bottom = std::max(bottom, y1);
  };
  for (const Edge* m : messages) {
    if (!m->ContainedBy(&group)) continue;
    // Leaves room for the label, which is centred on the line: a label 20 high gives 10 + 12 = 22,
    // no label gives the minimum of 15.
    double margin = std::max(LabelHeight(*m) / 2 + kGroupMessageMargin, kGroupMinVerticalMargin);
    for (const geo::PointRef& p : m->route()) {
      widen(p->x - kActorPad, p->y - margin, p->x + kActorPad, p->y + margin);
    }
  }
  for (const Object* n : notes) {
    bool inside = false;
    for (size_t i = 0; i < n->references().size() && !inside; ++i) {
      const velagraph::Object* scope = n->ReferenceScope(i);
      // One reference written inside the group, without a glob, is enough for the note to belong
      // to it.
      inside = !velaast::HasGlob(n->references()[i].key) && scope != nullptr &&
               scope->IsDescendantOf(&group);
    }
    if (!inside || !n->box() || !n->box()->top_left) continue;
    widen(n->box()->top_left->x - kActorPad, Top(*n) - kGroupMinVerticalMargin,
          n->box()->top_left->x + n->box()->width + kActorPad,
          Bottom(*n) + kGroupMinVerticalMargin);
  }
  for (const Object* c : group.children_array()) {
    if (!group_set_.contains(c) || !c->box() || !c->box()->top_left) continue;
    widen(c->box()->top_left->x - kGroupMessageMargin, Top(*c) - kGroupMessageMargin,
          c->box()->top_left->x + c->box()->width + kGroupMessageMargin,
          Bottom(*c) + kGroupMessageMargin);
  }
  group.SetBox(geo::NewBox(geo::NewPoint(left, top), right - left, bottom - top));
}

// Opens a strip for the label at the group's top: a label 20 high adds 30. The top stays put, what
// starts below it moves down, and groups and spans that cross it grow, so enclosing groups still
// hold their contents.
void SequenceDiagram::AdjustGroupLabel(Object& group) {
  if (!group.HasLabel()) return;
  double addition = LabelHeight(group) + kGroupLabelPad;
  if (addition < kMinGroupLabelAddition) return;
  // Copied before anything changes, so all tests below use the same edge. The group itself neither
  // grows again nor moves, since its top equals this value.
  double group_top = Top(group);
  group.box()->height += addition;
  auto grows = [&](Object* o) {
    if (o != &group && Top(*o) < group_top && Bottom(*o) > group_top) o->box()->height += addition;
  };
  for (Object* o : groups) grows(o);
  for (Object* o : spans) grows(o);
  for (Edge* m : messages) {
    // A message moves only when both ends lie strictly below the group's top, and then with all
    // its points, so its shape is kept.
    if (m->route().empty() || m->route().front()->y <= group_top ||
        m->route().back()->y <= group_top) {
      continue;
    }
    for (const geo::PointRef& p : m->route()) p->y += addition;
  }
  auto moves = [&](Object* o) {
    if (Top(*o) > group_top) o->box()->top_left->y += addition;
  };
  for (Object* o : spans) moves(o);
  for (Object* o : groups) moves(o);
  for (Object* o : notes) moves(o);
}

void SequenceDiagram::PlaceGroups() {
  // Deepest groups first, since a parent's bounds are taken from its children's boxes; groups on
  // one level keep their order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Object* a, const Object* b) { return a->Level() > b->Level(); });
  for (Object* group : groups) {
    group->z_index = 3;
    PlaceGroup(*group);
  }
  // A second loop because AdjustGroupLabel reads the top and bottom of all groups, which therefore
  // all need boxes first.
  for (Object* group : groups) AdjustGroupLabel(*group);
}

// Runs after the groups, whose labels may have pushed rows down. The lines share one end, a row
// gap below the lowest of the last message, the notes and the actors.
void SequenceDiagram::AddLifelineEdges(Graph& g) {
  double end_line = 0;
  if (!messages.empty()) {
    for (const geo::PointRef& p : messages.back()->route()) end_line = std::max(end_line, p->y);
  }
  for (const Object* n : notes) end_line = std::max(end_line, Bottom(*n));
  for (const Object* a : actors) end_line = std::max(end_line, Bottom(*a));
  for (Object* a : actors) {
    double x = a->box()->top_left->x + a->box()->width / 2;
    double start_y = Bottom(*a);
    if (a->label_position() == std::optional<std::string>(kOutsideBottomCenter) && a->HasLabel()) {
      // Starts below a label that hangs under the actor: bottom 86 with a label 20 high gives 86 +
      // 20 + 5 = 111.
      start_y += LabelHeight(*a) + kLifelineLabelGap;
    }
    Edge* lifeline = g.MakeEdge();
    velagraph::Style& style = lifeline->MutableAttributes().style;
    style.stroke_dash = velagraph::Scalar{"6"};
    style.stroke_width = velagraph::Scalar{"2"};
    // The actor's own dash and stroke, where set, replace the defaults.
    if (a->attributes().style.stroke_dash)
      style.stroke_dash->value = a->attributes().style.stroke_dash->value;
    if (a->attributes().style.stroke)
      style.stroke = velagraph::Scalar{a->attributes().style.stroke->value};
    lifeline->SetSrc(a);
    Object* end = g.MakeObject();
    // IsLifelineEnd tests for the missing graph, parent and box, so giving this object any of them
    // would stop it from being recognised.
    end->SetGraph(nullptr);  // a lifeline end belongs to no graph
    end->SetId(LifelineEndID(a->id()));
    lifeline->SetDst(end);
    lifeline->MutableRoute() = {geo::NewPoint(x, start_y), geo::NewPoint(x, end_line + y_step_)};
    lifeline->z_index = 1;
    lifelines.push_back(lifeline);
  }
}

// The order is fixed by what each step reads: routes need actor centres, spans need route heights,
// route ends need span widths, groups need final ends, and lifelines need the final bottom. An
// error in routing leaves actors and notes already placed.
base::Error SequenceDiagram::Place(Graph& g) {
  PlaceActors();
  PlaceNotes();
  if (base::Error err = RouteMessages()) return err;
  PlaceSpans();
  AdjustRouteEndpoints();
  PlaceGroups();
  AddLifelineEdges(g);
  return base::Error();
}

double SequenceDiagram::Width() const {
  const Object& last = *actors.back();
  double width = last.box()->top_left->x + last.box()->width;
  for (const Edge* m : messages) {
    for (const geo::PointRef& p : m->route()) width = std::max(width, p->x);
    if (m->src() == m->dst() && m->route().size() > 1) {
      // The label of a message to itself is centred on the loop's right side, so half of it
      // reaches beyond the second point.
      width = std::max(width, m->route()[1]->x + LabelWidth(*m) / 2);
    }
  }
  return width;
}

// Gathers boxes and routes so that one call moves them by the same amount. Lifelines must exist by
// now, or they would stay behind.
void SequenceDiagram::Shift(double dx, double dy) {
  std::vector<Object*> objects;
  for (const auto* list : {&actors, &spans, &groups, &notes}) {
    objects.insert(objects.end(), list->begin(), list->end());
  }
  // A copy, so that adding the lifelines does not turn them into messages.
  std::vector<Edge*> edges = messages;
  edges.insert(edges.end(), lifelines.begin(), lifelines.end());
  velagraph::Translate(objects, edges, dx, dy);
}

}  // namespace sequence_detail

base::Error Layout(const base::Context&, Graph& g, const velalayouts::LayoutFunc&) {
  using namespace sequence_detail;
  Object* diagram = g.root;
  // Set before Build and Place, because finding an object's actor depends on this shape.
  diagram->MutableAttributes().shape.value = "sequence_diagram";
  // The diagram is the graph's root: every edge is a message.
  SequenceDiagram sd;
  if (base::Error err = sd.Build(diagram, diagram->children_array(), g.edges)) return err;
  if (base::Error err = sd.Place(g)) return err;
  // Build refuses an empty diagram, so there is a first lifeline, and its second point is the
  // common bottom. Size is taken before the shift, with 12 added for each side.
  double height = sd.lifelines.front()->route()[1]->y + 2 * kDiagramMargin;
  diagram->SetBox(geo::NewBox(geo::NewPoint(0, 0), sd.Width() + 2 * kDiagramMargin, height));
  diagram->SetLabelPosition(kInsideTopCenter);
  sd.Shift(kDiagramMargin, kDiagramMargin);
  // The children are rebuilt as actors followed by top-level groups; `sd` holds its own lists, so
  // clearing here loses nothing it needs. Nested groups stay with their parents.
  diagram->MutableChildren().clear();
  diagram->MutableChildrenArray().clear();
  std::string root_id = diagram->AbsID();
  auto adopt = [diagram](Object* o) {
    diagram->MutableChildren()[velaast::ToLower(o->id())] = o;
    diagram->MutableChildrenArray().push_back(o);
  };
  for (Object* a : sd.actors) adopt(a);
  for (Object* group : sd.groups) {
    if (group->parent() != nullptr && group->parent()->AbsID() == root_id) adopt(group);
  }
  g.edges.insert(g.edges.end(), sd.lifelines.begin(), sd.lifelines.end());
  // The edge list has just grown, so counts from before no longer hold.
  g.edge_counts.reset();
  return base::Error();
}

// Appends a suffix and a 32-bit hash of the ID so far; the multiplication wraps by design.
// IsLifelineEnd rebuilds the ID with this function, so both must agree on the suffix.
std::string LifelineEndID(std::string_view actor_id) {
  std::string id = std::string(actor_id) + "-lifeline-end";
  uint32_t hash = 2166136261u;
  // Reading bytes as unsigned keeps those above 127 from being sign-extended before the xor.
  for (unsigned char c : id) {
    hash ^= c;
    hash *= 16777619u;
  }
  return id + "-" + std::to_string(hash);
}

// An ID alone could be written by a user, so the object must also lack graph, parent and box.
bool IsLifelineEnd(const Object* o) {
  if (o == nullptr || o->graph() != nullptr || o->parent() != nullptr || o->box() != nullptr) {
    return false;
  }
  // Searches from the back, since an actor's own ID may contain the same text; the hash after the
  // real suffix is digits only.
  size_t at = o->id().rfind("-lifeline-end-");
  if (at == std::string::npos) return false;
  return o->id() == LifelineEndID(std::string_view(o->id()).substr(0, at));
}

}  // namespace vela::velasequence
