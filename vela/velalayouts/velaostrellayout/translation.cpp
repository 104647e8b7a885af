// Translation of a board graph into an engine graph.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/color/color.h"
#include "vela/lib/label/position.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/config.h"
#include "vela/velalayouts/velaostrellayout/input_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {

namespace translation_detail {

using layoutgraph::Node;
using velagraph::Edge;
using velagraph::Object;

// The flow direction code of a direction value; none for an empty value.
std::optional<geo::Orientation> DirectionCode(const std::string& value) {
  if (value.empty()) return std::nullopt;
  // Matching is exact and in lower case, so "Up" does not count as "up".
  if (value == "up") return geo::Orientation::kTop;
  if (value == "right") return geo::Orientation::kRight;
  if (value == "down") return geo::Orientation::kBottom;
  if (value == "left") return geo::Orientation::kLeft;
  // An unknown word gives kNone rather than no value, so callers still store an entry for it.
  return geo::Orientation::kNone;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Different lengths settle the answer before either text is lowered.
  return a.size() == b.size() && velaast::ToLower(a) == velaast::ToLower(b);
}

// The opacity style as a float, or 1 when it is not set or does not parse.
double Opacity(const velagraph::Style& style) {
  if (!style.opacity.has_value()) return 1;
  return velair::ParseConfigFloat(style.opacity->value).value_or(1);
}

bool ZeroOpacity(const velagraph::Style& style) {
  // Both an unset opacity and one that does not parse count as visible; only a parsed value of
  // exactly 0 hides something.
  if (!style.opacity.has_value()) return false;
  std::optional<double> opacity = velair::ParseConfigFloat(style.opacity->value);
  return opacity.has_value() && *opacity == 0;
}

// Builds the engine graph; one per call.
class Translator {
 public:
  Translator(const base::Context* ctx, const velagraph::Graph& graph, layoutgraph::Graph& dst,
             bool keep_geometry)
      : ctx_(ctx), graph_(graph), dst_(dst), arena_(dst.arena()), keep_geometry_(keep_geometry) {}

  base::Result<Translation> Run();

 private:
  base::Result<void> AllocateIDs();
  base::Result<void> AddNodes();
  base::Result<Node*> AddNode(const VelaObjectVisit& visit, std::string_view identity);
  void SetNodeAttributes(const Object& o, Node& n);
  base::Result<void> LinkStepsAndNears();
  base::Result<void> LinkNear(const Object& o, Node& n);
  base::Result<void> AddEdges();
  base::Result<void> AddEdge(const Edge& e, size_t index);
  // Gives nullptr for an object without a node, either because it was not in the walk or because
  // its turn has not come yet. Callers have to check.
  Node* NodeOf(const Object* o) const {
    auto it = nodes_.find(o);
    return it == nodes_.end() ? nullptr : it->second;
  }

  const base::Context* ctx_;
  const velagraph::Graph& graph_;
  layoutgraph::Graph& dst_;
  layoutgraph::Arena& arena_;
  // When set, existing box corners, routes and edge label places are copied into the engine graph
  // as a starting point.
  bool keep_geometry_;
  // AddNode looks up the parent's node, so the visits must list a parent before its children.
  ObjectWalk walk_;
  Translation out_;
  // Identity texts by visit and by edge index; each moves into its record.
  std::vector<VelaEntityIdentity<Object>> object_identities_;
  std::vector<VelaEntityIdentity<Edge>> edge_identities_;
  layoutgraph::OrderedMap<const Object*, Node*> nodes_;
  // Filled by LinkStepsAndNears and read by AddEdge, which is why the edges come last.
  layoutgraph::OrderedSet<const Object*> unpainted_steps_;
};

base::Result<Translation> Translator::Run() {
  // Validation, before anything is made.
  walk_ = TRY(CollectD2ObjectVisits(ctx_, graph_.root));
  TRY(ValidateD2GraphStructure(graph_, walk_.visits, walk_.visited));
  TRY(ValidateD2Objects(ctx_, walk_.visits, keep_geometry_));
  TRY(ValidateD2Edges(ctx_, graph_.edges, walk_.visited));
  // Nodes and edges take their IDs from out_, so these must exist before either is made.
  TRY(AllocateIDs());
  // The root's direction and hierarchy flag.
  const Object& root = *graph_.root;
  // The root has no engine node, so its direction is stored under the nullptr key.
  if (std::optional<geo::Orientation> code = DirectionCode(root.attributes().direction().value)) {
    (*dst_.directions)[nullptr] = *code;
  }
  if (root.attributes().shape.value == "hierarchy") dst_.is_root_hierarchy = true;
  TRY(AddNodes());
  // Needs all nodes in place, since a near key may name an object that comes later in the walk. A
  // step that fails from AddNodes on leaves the parts already added in dst.
  TRY(LinkStepsAndNears());
  TRY(AddEdges());
  // Moves the result out, so a Translator is spent after one run.
  return std::move(out_);
}

base::Result<void> Translator::AllocateIDs() {
  object_identities_.reserve(walk_.visits.size());
  for (const VelaObjectVisit& visit : walk_.visits) {
    object_identities_.push_back({visit.object, visit.object->AbsID()});
  }
  // Objects and edges are numbered separately, so a node and an edge may carry the same number.
  out_.object_ids = TRY(AllocateD2EntityIDs<Object>(ctx_, "object", object_identities_));
  edge_identities_.reserve(graph_.edges.size());
  // Uses the engine's view of an edge: a lifeline edge is named as a loop on its source.
  for (const Edge* e : graph_.edges) edge_identities_.push_back({e, VelaOSTRELEdgeAbsID(*e)});
  out_.edge_ids = TRY(AllocateD2EntityIDs<Edge>(ctx_, "edge", edge_identities_));
  out_.edge_destinations.reserve(graph_.edges.size());
  return base::Ok();
}

base::Result<void> Translator::AddNodes() {
  nodes_.reserve(walk_.visits.size());
  dst_.nodes.reserve(walk_.visits.size());
  for (size_t i = 0; i < walk_.visits.size(); ++i) {
    // Polled once per object, so a cancelled context stops a large board partway.
    TRY(CheckContext(ctx_));
    const VelaObjectVisit& visit = walk_.visits[i];
    Node* n = TRY(AddNode(visit, object_identities_[i].abs_id));
    nodes_[visit.object] = n;
  }
  return base::Ok();
}

base::Result<Node*> Translator::AddNode(const VelaObjectVisit& visit, std::string_view identity) {
  const Object& o = *visit.object;
  Node* n = arena_.NewNode(out_.object_ids.at(&o), o.box()->width, o.box()->height);
  const velagraph::Attributes& a = o.attributes();
  // Values that passed validation; read again with the same parse.
  if (a.top.has_value() && a.left.has_value()) {
    int64_t top = TRY(
        ParseD2IntegerAttribute(o.id(), "top", *a.top, -kMaxVelaCoordinate, kMaxVelaCoordinate));
    int64_t left = TRY(
        ParseD2IntegerAttribute(o.id(), "left", *a.left, -kMaxVelaCoordinate, kMaxVelaCoordinate));
    n->fixed_top_left = arena_.NewPoint(static_cast<double>(left), static_cast<double>(top));
  }
  if (a.width_attr.has_value()) {
    // The range starts at 1, so a width of 0 is an error and not a request for an empty box.
    n->SetDesiredWidth(static_cast<double>(
        TRY(ParseD2IntegerAttribute(o.id(), "width", *a.width_attr, 1, kMaxVelaSize))));
  }
  if (a.height_attr.has_value()) {
    n->SetDesiredHeight(static_cast<double>(
        TRY(ParseD2IntegerAttribute(o.id(), "height", *a.height_attr, 1, kMaxVelaSize))));
  }
  if (keep_geometry_ && o.box()->top_left != nullptr) {
    // Makes a new point in the engine's arena, so moving the node does not move the board's box.
    n->SetTopLeft(arena_.NewPoint(o.box()->top_left->x, o.box()->top_left->y));
  }
  SetNodeAttributes(o, *n);
  // Identity and place in the tree.
  n->vela_id = arena_.NewText(identity);
  // Children of the root get a null container and are filed under the nullptr key. Other parents
  // must already have a node, or the child would land in that group too.
  Node* parent = visit.parent == graph_.root ? nullptr : NodeOf(visit.parent);
  dst_.nodes.push_back(n);
  n->graph = &dst_;
  (*dst_.containers)[parent].push_back(n);
  n->container = parent;
  // Set when the first child arrives, so a node without children is not marked as a container.
  if (parent != nullptr) parent->is_container = true;
  return n;
}

void Translator::SetNodeAttributes(const Object& o, Node& n) {
  const velagraph::Attributes& a = o.attributes();
  // A shape without an engine name leaves the node with the shape it was created with.
  if (std::optional<std::string_view> kind = EngineShapeName(a.shape.value)) {
    n.SetShape(*kind);
    if (o.sql_table().has_value() && n.shape_type == nodeshape::Kind::kTable) {
      const auto& columns = o.sql_table()->columns;
      // Table data without a column list counts as zero columns.
      n.SetNumColumns(columns.has_value() ? static_cast<int64_t>(columns->size()) : 0);
    }
    if (velaast::ToLower(a.shape.value) == "hierarchy") n.force_hierarchy = true;
  }
  if (o.HasIcon()) {
    n.InitIcon();
    // Without a position of its own, the icon keeps the one that InitIcon gave it.
    if (o.icon_position().has_value()) n.icon->position = o.IconPositionValue();
  }
  if (std::optional<geo::Orientation> code = DirectionCode(a.direction().value)) {
    (*dst_.directions)[&n] = *code;
  }
  // A size goes to the engine only if the layout may choose it: none is set, or the last layout
  // installed it. One written in the source is not passed on, so reading an installed size as the
  // author's would freeze it after the first run.
  if (!a.style.font_size.has_value() || o.HasLayoutFontSize()) {
    int64_t size = o.Text().font_size;
    // Class and table objects pass a size 4 smaller than their text, so 20 becomes 16.
    if (o.class_members().has_value() || o.sql_table().has_value()) size -= 4;
    n.SetFontSize(size);
  }
  const std::string& shape = a.shape.value;
  // These four shapes get no engine label even when their label text is set, so the engine has no
  // caption to place for them.
  bool captionless = shape == "code" || shape == "text" || shape == "class" || shape == "sql_table";
  if (!captionless && !a.label.value.empty()) {
    layoutgraph::Label* label = arena_.NewLabel(a.label.value);
    label->width = a.label_dimensions.width;
    label->height = a.label_dimensions.height;
    if (o.label_position().has_value()) label->position = o.LabelPositionValue();
    n.label = label;
  }
  // The compiler's reading of the flags: any boolean text, as validation
  // accepts and the exporter draws.
  n.is_3d = o.Is3D();
  n.is_multiple = o.IsMultiple();
  // Two ways to be invisible: zero opacity, or no label text, no icon and a body that paints
  // nothing. The test reads the board's label text, so a code or text shape with content still
  // counts as visible although its node has no label.
  n.is_invisible =
      ZeroOpacity(a.style) || (a.label.value.empty() && !o.HasIcon() && UnpaintedBody(o, graph_));
}

base::Result<void> Translator::LinkStepsAndNears() {
  int64_t position = 0;
  for (const Object* o : graph_.objects) {
    // Counts all entries from 1, including those that are not steps, so positions follow the
    // board's object list and not the walk.
    ++position;
    TRY(CheckContext(ctx_));
    Node* n = NodeOf(o);
    if (n != nullptr && n->shape_type == nodeshape::Kind::kStep) {
      const velagraph::Style& style = o->attributes().style;
      auto [lowest, highest] = PaintAlphaRange(style.fill);
      double opacity = Opacity(style);
      // The last value is true when the least opaque part of the fill is within 3 of full alpha.
      // Alpha 255 at opacity 0.99 gives 255 - 252.45 = 2.55 and passes; at 0.98 it gives 5.1 and
      // does not.
      n->SetPaint(layoutgraph::StepPaint{position, o->z_index, 255 - lowest * opacity <= 3});
      // Looks at the highest alpha, so a gradient with one visible stop counts as painted. Labels
      // and icons play no part here, unlike in is_invisible.
      if (highest == 0 && InvisibleOutline(*o) && !HasFillPattern(*o, graph_)) {
        unpainted_steps_.insert(o);
      }
    }
    if (o->attributes().near_key != nullptr && n != nullptr) TRY(LinkNear(*o, *n));
  }
  return base::Ok();
}

base::Result<void> Translator::LinkNear(const Object& o, Node& n) {
  const velaast::KeyPath& key = *o.attributes().near_key;
  // The length is checked before the key is converted and searched, which bounds the work a long
  // key can cause.
  if (static_cast<int64_t>(key.path.size()) > kMaxVelaNearKeyParts) {
    return base::Errorf("Vela object %s near key depth exceeds limit %d", base::Quote(o.AbsID()),
                        kMaxVelaNearKeyParts);
  }
  for (size_t i = 0; i < key.path.size(); ++i) {
    if (key.path[i].Empty()) {
      return base::Errorf("Vela object %s has an invalid near key part at index %d",
                          base::Quote(o.AbsID()), i);
    }
  }
  std::vector<std::string> parts = velagraph::GraphKey(key, true);
  if (parts.empty())
    return base::Errorf("Vela object %s has an empty near key", base::Quote(o.AbsID()));
  // Objects are searched before the constants, so an object that bears the name of a constant is
  // the one that is meant.
  FoundObject target = TRY(FindD2Object(ctx_, graph_.root, parts));
  if (target.found) {
    Node* other = NodeOf(target.object);
    if (other == nullptr) {
      return base::Errorf("Vela object %s has a near key outside the object tree",
                          base::Quote(o.AbsID()));
    }
    // An object placed near itself is accepted but gets no link.
    if (other != &n) n.AddNear(other);
    return base::Ok();
  }
  // A constant is valid only as a single part. It names a place and not a node, so nothing is
  // linked.
  if (parts.size() == 1 && velaast::kNearConstants.count(parts[0]) != 0) return base::Ok();
  return base::Errorf("Vela object %s has a near key outside the object tree",
                      base::Quote(o.AbsID()));
}

base::Result<void> Translator::AddEdges() {
  dst_.edges.reserve(graph_.edges.size());
  for (size_t i = 0; i < graph_.edges.size(); ++i) {
    TRY(CheckContext(ctx_));
    TRY(AddEdge(*graph_.edges[i], i));
  }
  return base::Ok();
}

// One end of an edge as the engine lays it out.
struct EdgeEnd {
  // Everything that belongs to one end sits together, so a single swap turns the whole edge and no
  // part is left behind.
  const Object* object = nullptr;
  bool arrow = false;
  const velagraph::Attributes* arrowhead = nullptr;
  std::optional<int> column;
};

// The step decorations of both ends ask for more room between them when a
// caption or icon on the same side would otherwise touch.
int64_t StepDecorationMinWidth(const Node& from, const Node& to, int64_t min_width) {
  // Both boxes sit at the origin, so each decoration's x is relative to the left edge of its own
  // node.
  geo::Box from_box{geo::NewPoint(0, 0), from.box.width, from.box.height};
  geo::Box to_box{geo::NewPoint(0, 0), to.box.width, to.box.height};
  std::array<layoutgraph::StepDecoration, 2> from_decorations =
      layoutgraph::StepDecorations(from, from_box);
  std::array<layoutgraph::StepDecoration, 2> to_decorations =
      layoutgraph::StepDecorations(to, to_box);
  double wanted = static_cast<double>(min_width);
  for (const layoutgraph::StepDecoration& d1 : from_decorations) {
    // Only decorations above or below a step can run past its sides into a neighbour's.
    if (d1.side != geo::Orientation::kTop && d1.side != geo::Orientation::kBottom) continue;
    if (d1.box.top_left == nullptr) continue;
    for (const layoutgraph::StepDecoration& d2 : to_decorations) {
      if (d2.side != d1.side || d2.box.top_left == nullptr) continue;
      double d1_left = d1.box.top_left->x;
      double d2_left = d2.box.top_left->x;
      // The space left between the two decorations if the boxes touched, with from on the left; b
      // is the same with to on the left. Two steps 100 wide with captions 120 wide, centred at x =
      // -10, give a = (100 - 110) - 10 = -20.
      double a = from.box.width - (d1_left + d1.box.width) + d2_left;
      double b = to.box.width - (d2_left + d2.box.width) + d1_left;
      // The smaller value covers both orders. With -20 the distance becomes 5 + 20 = 25, which
      // leaves 5 between the captions. A minimum that is already larger stays.
      wanted = std::max(wanted, std::ceil(5 - std::min(a, b)));
    }
  }
  // Past the limit the caller refuses the edge; clamp before converting.
  if (wanted > static_cast<double>(kMaxVelaSize)) return kMaxVelaSize + 1;
  return static_cast<int64_t>(wanted);
}

base::Result<void> Translator::AddEdge(const Edge& e, size_t index) {
  if (e.src() == nullptr || e.dst() == nullptr) {
    return base::Error::New("ostrel cannot translate an edge with a nil endpoint");
  }
  // Ends, reversed for an edge drawn from its destination.
  bool reversed = e.src_arrow && !e.dst_arrow;
  // Each end gathers its own arrow, arrowhead and table column from the board's edge.
  EdgeEnd from{e.src(), e.src_arrow, e.src_arrowhead(), e.src_table_column_index};
  EdgeEnd to{e.dst(), e.dst_arrow, e.dst_arrowhead(), e.dst_table_column_index};
  if (reversed) {
    // From here on, from and to mean the engine's ends; e.src() and e.dst() still mean the
    // board's.
    std::swap(from, to);
  } else if (IsSupportedLifelineEdge(&e)) {
    // A lifeline edge is laid out as a loop on its source. The end used in place of the board's
    // destination is recorded, since the engine edge no longer shows the original one.
    to.object = e.src();
    out_.edge_destinations[&e] = e.src();
  }
  Node* from_node = NodeOf(from.object);
  Node* to_node = NodeOf(to.object);
  if (from_node == nullptr || to_node == nullptr) {
    return base::Error::New("ostrel cannot translate an edge with a nil endpoint");
  }
  layoutgraph::Edge* edge = arena_.NewEdge();
  edge->from = from_node;
  edge->to = to_node;
  dst_.edges.push_back(edge);
  from_node->edges.push_back(edge);
  // A loop is listed once at its node, not twice.
  if (to_node != from_node) to_node->edges.push_back(edge);
  // Flags.
  const velagraph::Attributes& a = e.attributes();
  edge->reversed_for_layout = reversed;
  // True when the edge carries something of its own, such as a link, a class or an arrowhead
  // style. Both ends are tested, so a reversal does not matter here.
  edge->keep_explicit = a.tooltip.has_value() || a.link.has_value() || a.icon.has_value() ||
                        !a.classes().empty() || e.src_arrowhead() != nullptr ||
                        e.dst_arrowhead() != nullptr || e.z_index != 0;
  bool steps = from_node->shape_type == nodeshape::Kind::kStep &&
               to_node->shape_type == nodeshape::Kind::kStep;
  // An edge between two steps is also kept when either step paints nothing.
  if (steps &&
      (unpainted_steps_.count(from.object) != 0 || unpainted_steps_.count(to.object) != 0)) {
    edge->keep_explicit = true;
  }
  // Arrowheads.
  TranslatedArrowhead source = TranslateArrowhead(arena_, from.arrow, from.arrowhead);
  TranslatedArrowhead target = TranslateArrowhead(arena_, to.arrow, to.arrowhead);
  // Source and target follow the engine's ends. A reversed edge therefore gets "none" at its
  // source and the board's source arrowhead at its target.
  edge->source_arrowhead = std::move(source.name);
  edge->source_arrowhead_label = source.label;
  edge->target_arrowhead = std::move(target.name);
  edge->target_arrowhead_label = target.label;
  // The kept route, exactly as long as the board's, from the engine's from-end.
  if (keep_geometry_) {
    edge->points.reserve(e.route().size());
    for (const geo::PointRef& p : e.route()) edge->points.push_back(arena_.NewPoint(p->x, p->y));
    // The board stores the route from its own source, so a reversed edge needs it the other way
    // round.
    if (reversed) std::reverse(edge->points.begin(), edge->points.end());
  }
  edge->id = out_.edge_ids.at(&e);
  // The index must be the edge's place in graph_.edges, because the identity texts are stored in
  // that order.
  edge->vela_id = arena_.NewText(edge_identities_[index].abs_id);
  edge->style = CloneStyle(a.style);
  // Minimum dimensions.
  layoutgraph::LabelMinimum minimum =
      edge->LabelMinDimensions(a.label_dimensions.width, a.label_dimensions.height);
  edge->min_width = minimum.width;
  edge->min_height = minimum.height;
  // Starts from the label's minimum and can only raise it.
  if (steps) edge->min_width = StepDecorationMinWidth(*from_node, *to_node, edge->min_width);
  // Also catches the value of limit + 1 that StepDecorationMinWidth returns for an oversized
  // distance.
  if (edge->min_width > kMaxVelaSize || edge->min_height > kMaxVelaSize) {
    return base::Errorf("Vela edge %s minimum dimensions exceed supported limit %d",
                        base::Quote(e.AbsID()), kMaxVelaSize);
  }
  // Label, with its kept place.
  if (!a.label.value.empty()) {
    layoutgraph::Label* label = arena_.NewLabel(a.label.value);
    label->width = a.label_dimensions.width;
    label->height = a.label_dimensions.height;
    edge->label = label;
    // Without kept geometry only the text and size go over, and the label's place is left to the
    // layout.
    if (keep_geometry_ && e.label_position().has_value()) {
      label->position = e.LabelPositionValue();
      if (e.label_percentage.has_value()) edge->label_percentage = *e.label_percentage;
      if (reversed) {
        label->position = label::Mirrored(label->position);
        // The share is turned if the board set one or if the position is of the unlocked kind: 0.3
        // from the board's source is 0.7 from the engine's start. Otherwise the engine's default
        // stays.
        if (e.label_percentage.has_value() || label::IsUnlocked(label->position)) {
          edge->label_percentage = 1 - edge->label_percentage;
        }
      }
    }
  }
  // Table columns and visibility.
  if (from.object->sql_table().has_value() && from.column.has_value()) {
    edge->from_table_column_index = *from.column;
  }
  if (to.object->sql_table().has_value() && to.column.has_value()) {
    edge->to_table_column_index = *to.column;
  }
  if (ZeroOpacity(a.style)) {
    edge->is_invisible = true;
    // An edge with zero opacity asks for no room. One with only a transparent stroke is invisible
    // too, but keeps its minimum dimensions.
    edge->min_width = 0;
    edge->min_height = 0;
  } else if (a.style.stroke.has_value() &&
             EqualsIgnoringCase(a.style.stroke->value, "transparent")) {
    edge->is_invisible = true;
  }
  return base::Ok();
}

}  // namespace translation_detail

base::Result<Translation> TranslateGraph(const base::Context* ctx, const velagraph::Graph* graph,
                                         layoutgraph::Graph* dst, bool keep_geometry) {
  // A context that is already cancelled stops the call before the graph is looked at.
  if (ctx != nullptr) {
    if (base::Error err = ctx->Err()) return err;
  }
  if (graph == nullptr || graph->root == nullptr) {
    return base::Error::New("ostrel requires a Vela graph with a root object");
  }
  if (dst == nullptr) return base::Error::New("ostrel requires a destination graph");
  // The translator is a temporary, while the nodes and edges it makes live in the arena of dst.
  return translation_detail::Translator(ctx, *graph, *dst, keep_geometry).Run();
}

template <typename Entity>
base::Result<layoutgraph::OrderedMap<const Entity*, int64_t>> AllocateD2EntityIDs(
    const base::Context* ctx, std::string_view kind,
    std::span<const VelaEntityIdentity<Entity>> identities) {
  if (ctx == nullptr) return base::Errorf("allocate Vela %s IDs requires a context", kind);
  layoutgraph::OrderedMap<const Entity*, int64_t> ids;
  ids.reserve(identities.size());
  // Hash counts; a repeated identity string is refused.
  std::vector<uint32_t> hashes(identities.size());
  layoutgraph::OrderedMap<uint32_t, int64_t> counts;
  counts.reserve(identities.size());
  layoutgraph::OrderedSet<std::string_view> seen;
  seen.reserve(identities.size());
  for (size_t i = 0; i < identities.size(); ++i) {
    // The context is polled every kPollStride entries, which keeps the cost of the check low on
    // long lists.
    if (i % kPollStride == 0) TRY(CheckContext(ctx));
    // The set holds views into the caller's texts, so those must stay unchanged during the call.
    // Repeats are refused because equal texts would have no fixed order in the ranking below.
    if (!seen.insert(identities[i].abs_id).second) {
      return base::Errorf("Vela %s ID %s is repeated", kind, base::Quote(identities[i].abs_id));
    }
    hashes[i] = VelaFNV32(identities[i].abs_id);
    ++counts[hashes[i]];
  }
  // Unique non-zero hashes are the IDs; the others are ranked.
  std::vector<size_t> aside;
  for (size_t i = 0; i < identities.size(); ++i) {
    if (i % kPollStride == 0) TRY(CheckContext(ctx));
    // A text whose hash nobody shares uses that hash as its ID, so adding an unrelated object
    // leaves it alone unless the new hash collides. A hash of 0 is set aside like a collision, so
    // 0 is not given out as a hash ID.
    if (hashes[i] != 0 && counts[hashes[i]] == 1) {
      ids[identities[i].entity] = hashes[i];
    } else {
      aside.push_back(i);
    }
  }
  // Sorting by hash and then by text makes the ranks depend on the set of identities and not on
  // the order they came in.
  std::sort(aside.begin(), aside.end(), [&](size_t a, size_t b) {
    if (hashes[a] != hashes[b]) return hashes[a] < hashes[b];
    return identities[a].abs_id < identities[b].abs_id;
  });
  TRY(CheckContext(ctx));
  for (size_t rank = 0; rank < aside.size(); ++rank) {
    // Three entries set aside get the base, base + 1 and base + 2. To stay apart from the hash
    // IDs, the base has to lie above the 32-bit range.
    ids[identities[aside[rank]].entity] = kCollisionIDBase + static_cast<int64_t>(rank);
  }
  return ids;
}

// The template's body is in a source file, so other files can link only against the types
// instantiated here. A new entity type needs its own line.
template base::Result<layoutgraph::OrderedMap<const velagraph::Object*, int64_t>>
AllocateD2EntityIDs(const base::Context*, std::string_view,
                    std::span<const VelaEntityIdentity<velagraph::Object>>);
template base::Result<layoutgraph::OrderedMap<const velagraph::Edge*, int64_t>> AllocateD2EntityIDs(
    const base::Context*, std::string_view, std::span<const VelaEntityIdentity<velagraph::Edge>>);

// The 32-bit FNV-1a hash: xor with the byte first, then multiply, wrapping at 32 bits. Node and
// edge IDs come from it, so a change here renumbers them.
uint32_t VelaFNV32(std::string_view text) {
  uint32_t hash = 2166136261u;
  // Reading bytes as unsigned keeps those above 127 from being sign-extended before the xor.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::string VelaOSTRELEdgeAbsID(const velagraph::Edge& edge) {
  if (!IsSupportedLifelineEdge(&edge)) return edge.AbsID();
  // The identity of the loop on the actor that the engine lays out.
  velagraph::Edge loop;
  // A temporary edge with the source at both ends, used only for its AbsID. Index and arrows are
  // copied so that the text describes the same connection.
  loop.index = edge.index;
  loop.SetSrc(edge.src());
  loop.SetDst(edge.src());
  loop.src_arrow = edge.src_arrow;
  loop.dst_arrow = edge.dst_arrow;
  return loop.AbsID();
}

std::pair<uint8_t, uint8_t> PaintAlphaRange(const velagraph::OptionalScalar& paint) {
  // Returns the lowest and the highest alpha. An unset paint counts as fully opaque.
  if (!paint.has_value()) return {255, 255};
  const std::string& value = paint->value;
  if (color::IsGradient(value)) {
    base::Result<color::Gradient> gradient = color::ParseGradient(value);
    // A gradient that cannot be read gets the widest range, so it passes neither as solid nor as
    // unpainted.
    if (!gradient.ok()) return {0, 255};
    uint8_t lowest = 255;
    uint8_t highest = 0;
    for (const color::ColorStop& stop : gradient->color_stops) {
      auto [rgba, ok] = color::ParseRGBA(stop.color);
      // A stop whose colour does not parse counts as opaque. Stops with alpha 0 and 255 give {0,
      // 255}.
      uint8_t alpha = ok ? rgba.a : 255;
      lowest = std::min(lowest, alpha);
      highest = std::max(highest, alpha);
    }
    return {lowest, highest};
  }
  auto [rgba, ok] = color::ParseRGBA(value);
  uint8_t alpha = ok ? rgba.a : 255;
  return {alpha, alpha};
}

bool InvisibleOutline(const velagraph::Object& object) {
  const velagraph::Style& style = object.attributes().style;
  if (style.stroke_width.has_value()) {
    std::optional<int64_t> width = velair::ParseConfigInt(style.stroke_width->value);
    // The tween offset is added to the stated width, so a width of 1 with an offset of -1 gives 0
    // and no outline. A width that does not parse leaves the decision to the stroke colour.
    if (width.has_value() && static_cast<double>(*width) + style.stroke_width->tween_offset <= 0) {
      return true;
    }
  }
  return PaintAlphaRange(style.stroke).second == 0;
}

bool HasFillPattern(const velagraph::Object& object, const velagraph::Graph& graph) {
  const velagraph::Style& style = object.attributes().style;
  // The object's own setting decides alone: "none" or an empty value switches off a pattern that
  // the theme would add.
  if (style.fill_pattern.has_value()) {
    const std::string& value = style.fill_pattern->value;
    return !value.empty() && !translation_detail::EqualsIgnoringCase(value, "none");
  }
  if (!graph.theme.has_value()) return false;
  const r2ezeziv::SpecialRules& rules = graph.theme->special_rules;
  // With container dots, only objects that have children get a pattern, and the all-paper rule is
  // not consulted.
  if (rules.container_dots) return !object.children_array().empty();
  return rules.all_paper;
}

bool UnpaintedBody(const velagraph::Object& object, const velagraph::Graph& graph) {
  // All three must hold: a fill with no visible part, no visible outline and no pattern over it.
  return PaintAlphaRange(object.attributes().style.fill).second == 0 && InvisibleOutline(object) &&
         !HasFillPattern(object, graph);
}

layoutgraph::EdgeStyle CloneStyle(const velagraph::Style& style) {
  auto copy = [](const velagraph::OptionalScalar& s) -> layoutgraph::StyleEntry {
    if (!s.has_value()) return std::nullopt;
    // Only the value goes over; the key that ties the scalar to the source stays with the board.
    return layoutgraph::StyleScalar{s->value};
  };
  layoutgraph::EdgeStyle out;
  // Fields are copied one by one, so a new style field reaches the engine only if it gets a line
  // here.
  out.opacity = copy(style.opacity);
  out.stroke = copy(style.stroke);
  out.fill = copy(style.fill);
  out.fill_pattern = copy(style.fill_pattern);
  out.stroke_width = copy(style.stroke_width);
  out.stroke_dash = copy(style.stroke_dash);
  out.border_radius = copy(style.border_radius);
  out.shadow = copy(style.shadow);
  out.three_dee = copy(style.three_dee);
  out.multiple = copy(style.multiple);
  out.font = copy(style.font);
  out.font_size = copy(style.font_size);
  out.font_color = copy(style.font_color);
  out.animated = copy(style.animated);
  out.bold = copy(style.bold);
  out.italic = copy(style.italic);
  out.underline = copy(style.underline);
  out.filled = copy(style.filled);
  out.double_border = copy(style.double_border);
  out.text_transform = copy(style.text_transform);
  return out;
}

TranslatedArrowhead TranslateArrowhead(layoutgraph::Arena& arena, bool arrow,
                                       const velagraph::Attributes* arrowhead) {
  TranslatedArrowhead out;
  // The flag outranks the style: without an arrow the name is "none" even if arrowhead attributes
  // exist. Their label is still passed on below.
  if (!arrow) {
    out.name = "none";
  } else {
    // An arrow without attributes of its own gets the triangle.
    out.name = arrowhead == nullptr ? "triangle" : arrowhead->ToArrowhead();
  }
  if (arrowhead != nullptr && !arrowhead->label.value.empty()) {
    out.label = arena.NewLabel(arrowhead->label.value);
    out.label->width = arrowhead->label_dimensions.width;
    out.label->height = arrowhead->label_dimensions.height;
  }
  return out;
}

std::optional<std::string_view> EngineShapeName(std::string_view vela_shape) {
  const auto& table = v2irizoz::KeywordToOutlineType();
  // The lookup uses the lower-case name, so the spelling of a shape does not matter. No entry
  // means no value, and SetNodeAttributes then skips the shape.
  auto it = table.find(velaast::ToLower(vela_shape));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace vela::velaostrellayout
