/*
 * Writes a graph as plain text, one or more lines per element, in an order that makes two dumps
 * comparable. Nodes, edges and map keys are sorted by ID, while lists inside an element keep their
 * own order where that order carries meaning. Points are named by object identity, through a table
 * shared by all the lines of one dump, so the text shows which elements hold the same point
 * object. The dumper appends to one string and only reads the graph.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/format/format.h"

namespace vela::layoutgraph {
namespace dump_detail {

class Dumper {
 public:
  explicit Dumper(const Graph& graph) : graph_(graph) {}

  // Meant to run once per Dumper: a second call would append to the same text and go on with the
  // point names already given. Nodes come before edges, so a point shared by both gets its number
  // from the node.
  std::string Run() {
    Line("graph root_hierarchy=%t shared_input=%t cell_size=%v nodes=%s edges=%s",
         graph_.is_root_hierarchy, graph_.shared_input, graph_.cell_size, Capacity(graph_.nodes),
         Capacity(graph_.edges));
    for (const Node* n : NodesByID()) DumpNode(*n);
    for (const Edge* e : EdgesByID()) DumpEdge(*e);
    // The maps dereferenced here without a test must be set on the graph; the uncles further down
    // are tested and left out when unset.
    DumpNodeListMap("containers", *graph_.containers);
    DumpPointerMap("clusters", *graph_.clusters, [this](const Cluster* c) {
      return c == nullptr ? std::string("nil")
                          : base::Sprintf("%s arrangement=%s desired=%s padding=%v", Ids(c->nodes),
                                          c->arrangement, c->desired_arrangement, c->padding);
    });
    DumpPointerMap("sequences", *graph_.sequences, [this](const Sequence* s) {
      return s == nullptr ? std::string("nil") : Ids(s->nodes);
    });
    DumpNodeListMap("hubs", *graph_.hubs);
    DumpPointerMap("directions", *graph_.directions,
                   [](geo::Orientation o) { return base::Sprintf("%d", static_cast<int>(o)); });
    // Only the number of trees under each key is written, not their shape.
    DumpPointerMap("trees", *graph_.trees, [](const std::vector<Tree*>& trees) {
      return base::Sprintf("%d", trees.size());
    });
    if (graph_.common_uncle_siblings) DumpNodeListMap("uncles", *graph_.common_uncle_siblings);
    RoutingCostState costs = graph_.RoutingCosts();
    Line("costs crossing=%v turn=%v non_center_port=%v", costs.crossing, costs.turn,
         costs.non_center_port);
    // A cache that exists but is empty writes no line, which keeps it distinct from "cache none".
    if (std::shared_ptr<EdgeLengthCache> cache = graph_.EdgeLengthCacheRef()) {
      // Copied into an ordered map so that the lines follow the keys and not the cache's own
      // iteration order.
      std::map<uint64_t, double> sorted(cache->begin(), cache->end());
      for (const auto& [key, value] : sorted) Line("cache %d=%v", key, value);
    } else {
      Line("cache none");
    }
    return out_;
  }

 private:
  template <typename... Args>
  void Line(std::string_view format, const Args&... args) {
    out_ += base::Sprintf(format, args...);
    out_ += '\n';
  }

  // Size and capacity, as in "3/4" for three items with room for four. Two graphs with equal
  // content can therefore differ in the dump when their storage grew differently.
  template <typename List>
  static std::string Capacity(const List& list) {
    return base::Sprintf("%d/%d", list.size(), list.capacity());
  }

  static std::string Id(const Node* n) { return n == nullptr ? "-" : base::Sprintf("%d", n->id); }

  // Keeps list order and shows a null entry as "-", so nodes 3, null and 7 give "[3 - 7]".
  static std::string Ids(const std::vector<Node*>& nodes) {
    std::string out = "[";
    for (size_t i = 0; i < nodes.size(); ++i) out += (i ? " " : "") + Id(nodes[i]);
    return out + "]";
  }

  std::string PointName(const geo::PointRef& p) {
    if (!p) return "none";
    // An address already known keeps its number, and a new one gets the next, starting at 1. Two
    // holders of one point at (10,20) both show "#1(10,20)", while an equal but separate point
    // shows "#2(10,20)". The raw address stays out of the text because it changes from run to run.
    auto [it, fresh] = names_.try_emplace(p.get(), names_.size() + 1);
    return base::Sprintf("#%d(%v,%v)", it->second, p->x, p->y);
  }

  static std::string LabelText(const Label* l) {
    if (l == nullptr) return "none";
    return base::Sprintf("{%q pos=%d %vx%v fixed=%t}", l->Text(), l->position, l->width, l->height,
                         l->position_fixed);
  }

  static std::string SpacingText(const Spacing& s) {
    return base::Sprintf("%v/%v/%v/%v", s.top, s.bottom, s.left, s.right);
  }

  // Sorts a copy, so the graph's list is untouched. Null entries are dropped here but still
  // counted in the header line, which can thus show more nodes than there are node lines. The sort
  // is stable, so nodes with equal IDs stay in list order.
  std::vector<const Node*> NodesByID() const {
    std::vector<const Node*> nodes;
    for (const Node* n : graph_.nodes) {
      if (n != nullptr) nodes.push_back(n);
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const Node* a, const Node* b) { return a->id < b->id; });
    return nodes;
  }

  std::vector<const Edge*> EdgesByID() const {
    std::vector<const Edge*> edges;
    for (const Edge* e : graph_.edges) {
      if (e != nullptr) edges.push_back(e);
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge* a, const Edge* b) { return a->id < b->id; });
    return edges;
  }

  void DumpNode(const Node& n) {
    std::vector<Node*> nears;
    if (n.nears) nears.assign(n.nears->begin(), n.nears->end());
    // Near nodes are sorted by ID, whereas the edge IDs below keep the order of the node's own
    // list, so a change in edge order shows up.
    SortNodesByID(nears);
    std::string loops;
    for (const auto& [side, room] : n.loop_offsets) {
      loops += base::Sprintf("%d:%v ", static_cast<int>(side), room);
    }
    std::vector<int64_t> edge_ids;
    // A null edge is written as 0 to keep its place in the list.
    for (const Edge* e : n.edges) edge_ids.push_back(e == nullptr ? 0 : e->id);
    // An unset width, height or font size reads as -1, and a missing vela ID looks the same as an
    // empty one.
    Line("node %d vela=%q tl=%s size=%vx%v fixed=%s desired=%v/%v shape=%s columns=%d", n.id,
         n.vela_id.value_or(""), PointName(n.box.top_left), n.box.width, n.box.height,
         PointName(n.fixed_top_left), n.DesiredWidth().value_or(-1), n.DesiredHeight().value_or(-1),
         n.ShapeType(), n.NumColumns());
    Line(
        "  flags container=%t vessel=%t 3d=%t multiple=%t invisible=%t hierarchy=%t loops_apart=%t",
        n.is_container, n.is_cluster_vessel, n.is_3d, n.is_multiple, n.is_invisible,
        n.force_hierarchy, n.separate_loop_corners);
    // graph_here is false when the node is in this graph's list but its back pointer names another
    // graph or none.
    Line("  links container=%s cluster=%s sequence=%s graph_here=%t font=%d", Id(n.container),
         n.cluster == nullptr ? "-" : Id(n.cluster->vessel),
         n.sequence == nullptr ? "-" : Id(n.sequence->vessel), n.graph == &graph_,
         n.FontSize().value_or(-1));
    Line("  label=%s icon=%s margin=%s padding=%s loops=[%s]", LabelText(n.label),
         n.icon ? base::Sprintf("{pos=%d fixed=%t}", n.icon->position, n.icon->position_fixed)
                : std::string("none"),
         SpacingText(n.margin), SpacingText(n.padding), loops);
    Line("  edges=%v %s nears=%s", edge_ids, Capacity(n.edges), Ids(nears));
  }

  void DumpEdge(const Edge& e) {
    std::string route;
    // Route points stay in path order and go through PointName, so an end that shares a node's
    // corner object shows the same number.
    for (const geo::PointRef& p : e.points) route += PointName(p) + " ";
    Line("edge %d vela=%q %s->%s route=[%s] %s", e.id, e.vela_id.value_or(""), Id(e.from), Id(e.to),
         route, Capacity(e.points));
    Line(
        "  arrows=%q/%q labels=%s/%s/%s at=%v min=%dx%d curve=%t reversed=%t explicit=%t "
        "invisible=%t columns=%d/%d",
        e.source_arrowhead.Name(), e.target_arrowhead.Name(), LabelText(e.source_arrowhead_label),
        LabelText(e.label), LabelText(e.target_arrowhead_label), e.label_percentage, e.min_width,
        e.min_height, e.is_curve, e.reversed_for_layout, e.keep_explicit, e.is_invisible,
        e.from_table_column_index.value_or(-1), e.to_table_column_index.value_or(-1));
  }

  template <typename Map>
  void DumpNodeListMap(std::string_view name, const Map& map) {
    DumpPointerMap(name, map,
                   [this](const Nodes& list) { return Ids(list) + " " + Capacity(list); });
  }

  template <typename Map, typename Value>
  void DumpPointerMap(std::string_view name, const Map& map, Value value) {
    std::vector<Node*> keys;
    // Keys are pointers, whose order depends on where nodes were allocated, so they are collected
    // and sorted by ID before anything is written.
    for (const auto& entry : map) keys.push_back(entry.first);
    SortNodesByID(keys);
    for (Node* key : keys) Line("%s %s: %s", name, Id(key), value(map.at(key)));
  }

  // Held by reference: the graph must outlive the dumper and stay unchanged while it runs.
  const Graph& graph_;
  std::string out_;
  std::map<const geo::Point*, size_t> names_;  // identity -> name; never iterated
};

}  // namespace dump_detail

// Each call uses a fresh Dumper, so point numbers start at 1 again in every dump.
std::string Dump(const Graph& graph) { return dump_detail::Dumper(graph).Run(); }

}  // namespace vela::layoutgraph
