// The nested layout dispatcher: cut out, lay out, put back, route across.
#include "vela/velalayouts/layout_nested.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/log/log.h"
#include "vela/velalayouts/extraction.h"
#include "vela/velalayouts/velagrid/grid.h"
#include "vela/velalayouts/velanear/near.h"
#include "vela/velalayouts/velasequence/sequence.h"

namespace vela::velalayouts {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

// Lays out one board graph by recursion: LayoutAt walks the containers, cuts out those that need a
// layout of their own and runs itself on each cut-out graph, so inner parts are finished before
// the board around them is laid out. One State per LayoutAt call carries the cut-out graphs and
// the crossing edges from that walk to Reassemble. The order is fixed: the board, the near
// objects, the contents back in, the crossing edges routed, the positions checked. Objects may be
// replaced on the way, so containers and edge ends are found again by absolute id.
std::string GraphInfo::String() const {
  return base::Sprintf("{IsConstantNear:%t DiagramType:%s}", is_constant_near, diagram_type);
}

namespace layout_nested_detail {

// The board's objects as a debug attribute: the text is made only when a
// record is written.
struct GraphShapes {
  const Graph* g = nullptr;
  std::string String() const { return g->PrintString(); }
  friend bool operator==(const GraphShapes&, const GraphShapes&) = default;
};

// Runs a function when the scope ends, on every path.
class AtExit {
 public:
  explicit AtExit(std::function<void()> run) : run_(std::move(run)) {}
  ~AtExit() { run_(); }
  // A copy would run the function a second time when it is destroyed.
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void()> run_;
};

using ObjectIndex = std::unordered_map<std::string, Object*>;

// The index holds raw pointers, so it has to be built again once objects are added or replaced. Of
// two objects with the same id the first in the list wins, since emplace keeps what is there.
ObjectIndex IndexObjects(const Graph& g) {
  ObjectIndex index;
  index.reserve(g.objects.size());
  for (Object* o : g.objects) index.emplace(o->AbsID(), o);
  return index;
}

base::Result<Object*> Lookup(const ObjectIndex& index, const std::string& id, const char* after) {
  auto it = index.find(id);
  if (it == index.end()) {
    return base::Errorf("could not find object %s after %s", base::Quote(id), after);
  }
  return it->second;
}

// Sets the ends of the edges again from their recorded ids.
base::Error Reconnect(const ObjectIndex& index, const std::vector<Edge*>& edges,
                      const std::vector<EdgeIDs>& ids, const char* after) {
  // Entry i of `ids` belongs to edge i, so the two lists must run in step. The first id not found
  // ends the loop with an error and leaves the earlier edges already set.
  for (size_t i = 0; i < edges.size(); ++i) {
    edges[i]->SetSrc(TRY(Lookup(index, ids[i].src_id, after)));
    edges[i]->SetDst(TRY(Lookup(index, ids[i].dst_id, after)));
  }
  return base::Error();
}

// What one call keeps while the board is apart.
struct State {
  std::unordered_map<std::string, Graph*> extracted;  // container id -> its contents
  // Gives Reassemble a fixed sequence, which iterating the unordered map would not.
  std::vector<std::string> order;                     // ids of `extracted`, as added
  std::vector<Edge*> cross_edges;
  std::vector<EdgeIDs> cross_edge_ids;
  std::vector<Graph*> near_graphs;
  std::function<void(const std::vector<Edge*>&)> grid_done;
};

// Holds references to the arguments of LayoutNested, so it is valid only during that call. Each
// deeper level passes the same ones on with the depth raised by one.
struct Call {
  const base::Context& ctx;
  const LayoutFunc& layout;
  const RouterFunc& router;
  int depth;
};

base::Error LayoutAt(const Call& call, Graph& g, const GraphInfo& info);

void AddCross(State& state, const Extracted& out) {
  state.cross_edges.insert(state.cross_edges.end(), out.cross_edges.begin(), out.cross_edges.end());
  state.cross_edge_ids.insert(state.cross_edge_ids.end(), out.cross_edge_ids.begin(),
                              out.cross_edge_ids.end());
}

// A grid cell with contents: laid out with its contents first, which then
// stay out, relative to the cell, until the grid is placed.
base::Error PrelayoutCell(const Call& call, Graph& g, Object* cell, State& state,
                          const std::function<void()>& restore_order) {
  std::string id = cell->AbsID();
  // The first cut takes the cell along with its contents, so the nested pass treats the cell as an
  // ordinary container on a board of its own.
  Extracted first = ExtractSubgraph(cell, true);
  if (base::Error err = LayoutAt({call.ctx, call.layout, call.router, call.depth + 1},
                                 *first.nested, GraphInfo{})) {
    return err;
  }
  InjectNested(g.root, first.nested, false);
  // The first cut took these edges off the board. They go back so that the second cut can sort
  // them again, into those that touch the contents and those that stay.
  g.edges.insert(g.edges.end(), first.cross_edges.begin(), first.cross_edges.end());
  // Injection appends to the object list, so without this the cell would stand behind its
  // siblings.
  restore_order();
  ObjectIndex index = IndexObjects(g);
  Object* placed = TRY(Lookup(index, id, "layout"));
  if (base::Error err = Reconnect(index, first.cross_edges, first.cross_edge_ids, "layout")) {
    return err;
  }
  g.edge_counts.reset();
  geo::Point origin =
      placed->box() && placed->box()->top_left ? *placed->box()->top_left : geo::Point{};
  std::vector<Object*> contents;
  for (Object* o : first.nested->objects) {
    if (o != placed) contents.push_back(o);
  }
  // Makes the contents relative to the cell: with the cell at (100, 40), a child at (130, 70)
  // moves to (30, 30). The cell itself is not in the list, as the grid gives it its place later.
  velagraph::Translate(contents, first.nested->edges, -origin.x, -origin.y);
  // The second cut leaves the cell on the board as a sized box without children, which is what the
  // grid then places.
  Extracted second = ExtractSubgraph(placed, false);
  second.nested->root->SetBox(
      geo::NewBox(geo::NewPoint(0, 0), placed->box()->width, placed->box()->height));
  second.nested->root->SetContentAspectRatio(placed->content_aspect_ratio());
  AddCross(state, second);
  state.extracted[id] = second.nested;
  state.order.push_back(id);
  return base::Error();
}

// A container with a layout of its own.
base::Error LayoutContainer(const Call& call, Object* c, const GraphInfo& info,
                            internal::ExtractionBatch* batch, State& state) {
  const internal::Extraction* from_batch = batch != nullptr ? batch->Find(c) : nullptr;
  // An empty sequence or grid container stays on the board as a plain box. A batch entry is exempt
  // because its children are already cut out, so an empty list says nothing there; a near object
  // is laid out even without children.
  if (from_batch == nullptr && !info.is_constant_near && c->children_array().empty()) {
    return base::Error();
  }
  Extracted out =
      from_batch != nullptr ? from_batch->out : ExtractSubgraph(c, info.is_constant_near);
  AddCross(state, out);
  log::Debug(call.ctx, "layout nested",
             {{"level", c->Level()}, {"child", c->AbsID()}, {"gi", info.String()}});
  velaast::Ptr<velaast::KeyPath> near_key;
  GraphInfo nested_info{false, info.diagram_type};
  if (info.is_constant_near) {
    near_key = c->attributes().near_key;
    // The key is off only while the nested pass runs; both the error path and the success path
    // below put it back.
    c->MutableAttributes().near_key = nullptr;
    // The near object sits inside its nested graph rather than being its root, so that graph is a
    // default board, and the nested walk finds out whether the object is itself a sequence or a
    // grid.
    nested_info = GraphInfo{};
  }
  if (base::Error err = LayoutAt({call.ctx, call.layout, call.router, call.depth + 1}, *out.nested,
                                 nested_info)) {
    if (info.is_constant_near) c->MutableAttributes().near_key = near_key;
    // The batch cut out the later containers in advance. Putting them back leaves the board as if
    // extraction had gone one by one: a failure at index 0 of three returns parts 1 and 2.
    if (from_batch != nullptr) batch->RollbackAfter(from_batch->index);
    return err;
  }
  if (info.is_constant_near) {
    // The layout may have replaced the record.
    Object* placed = out.nested->root->children_array().front();
    placed->MutableAttributes().near_key = near_key;
    state.near_graphs.push_back(out.nested);
    return base::Error();
  }
  // The container must have its final size before the board is laid out, since by then its
  // contents are gone and only the box is left to go by.
  if (base::Error err = FitToGraph(c, *out.nested, geo::Spacing{})) return err;
  c->box()->top_left = geo::NewPoint(0, 0);
  std::string id = c->AbsID();
  state.extracted[id] = out.nested;
  state.order.push_back(id);
  return base::Error();
}

// The board's own layout, by the kind of diagram it is.
base::Error LayoutBoard(const Call& call, Graph& g, const GraphInfo& info, State& state) {
  std::vector<base::slog::Attr> attrs{{"rootlevel", g.root_level}, {"shapes", GraphShapes{&g}}};
  if (info.diagram_type == kSequenceDiagram) {
    log::Debug(call.ctx, "layout sequence", attrs);
    return velasequence::Layout(call.ctx, g, call.layout);
  }
  if (info.diagram_type == kGridDiagram) {
    log::Debug(call.ctx, "layout grid", attrs);
    auto done = velagrid::PlaceCells(call.ctx, g, call.router);
    if (!done.ok()) return done.error();
    state.grid_done = *std::move(done);
    return base::Error();
  }
  log::Debug(call.ctx, "default layout", attrs);
  bool was_partial = g.is_partial_layout;
  // Contents that are out, or near objects set aside, make this a partial layout for the engine
  // too. The flag gets its old value back before the error is looked at, so a failed layout does
  // not leave it changed.
  bool partial = was_partial || !state.extracted.empty() || !state.near_graphs.empty();
  if (!partial) return call.layout(call.ctx, g);
  g.is_partial_layout = true;
  base::Error err = call.layout(call.ctx, g);
  g.is_partial_layout = was_partial;
  return err;
}

// Puts the laid-out contents back into their containers and routes the
// edges between the parts.
base::Error Reassemble(const Call& call, Graph& g, State& state) {
  ObjectIndex index = IndexObjects(g);
  for (const std::string& id : state.order) {
    Object* container = TRY(Lookup(index, id, "layout"));
    Graph* nested = state.extracted.at(id);
    InjectNested(container, nested, true);
    PositionNested(container, nested);
  }
  if (!state.cross_edges.empty()) {
    // The contents injected above are new to the board, and crossing edges can end on them, so the
    // earlier index is not enough.
    index = IndexObjects(g);
    g.edges.insert(g.edges.end(), state.cross_edges.begin(), state.cross_edges.end());
    g.edge_counts.reset();
    if (base::Error err = Reconnect(index, state.cross_edges, state.cross_edge_ids, "layout")) {
      return err;
    }
    if (base::Error err = call.router(call.ctx, g, state.cross_edges)) return err;
    // Sets the ends once more, so that the edges end on the board's objects whatever the router
    // did to them.
    if (base::Error err = Reconnect(index, state.cross_edges, state.cross_edge_ids, "routing")) {
      return err;
    }
  }
  // Set only for grid boards. It takes the crossing edges, so it waits for their routes, and it
  // also runs when there are none.
  if (state.grid_done) state.grid_done(state.cross_edges);
  return base::Error();
}

base::Error LayoutAt(const Call& call, Graph& g, const GraphInfo& info) {
  // The first call has depth 0, so depth 256 still runs and 257 is refused, before anything in the
  // graph is touched.
  if (call.depth > kMaxLayoutNesting) {
    return base::Errorf("containers nest deeper than %d levels of layout", kMaxLayoutNesting);
  }
  // Starts without a size, so a size found here later comes from this layout. FitToGraph uses the
  // root's box when it has one and the objects' extent otherwise.
  g.root->SetBox(geo::NewBox(nullptr, 0, 0));
  std::function<void()> restore_order = SaveOrder(g);
  // Declared before the other state, so it runs after that is destroyed, on success and on every
  // error return from here on.
  AtExit restore_at_exit(restore_order);
  State state;
  std::deque<Object*> queue(g.root->children_array().begin(), g.root->children_array().end());
  std::optional<internal::ExtractionBatch> batch;
  // Grid boards are left out of the batch because their cells may need the two cuts of
  // PrelayoutCell, one after the other.
  if (info.diagram_type != kGridDiagram) {
    std::vector<internal::ExtractionSpec> specs = internal::CollectNestedExtractions(g);
    if (specs.size() >= 2) {
      queue.clear();
      // The containers are copied to the queue before `specs` is moved away. The queue then holds
      // nothing else, so the walk below does no searching of its own.
      for (const internal::ExtractionSpec& spec : specs) queue.push_back(spec.container);
      batch = internal::ExtractSubgraphs(g, std::move(specs));
    }
  }
  while (!queue.empty()) {
    Object* c = queue.front();
    queue.pop_front();
    bool grid_cell =
        info.diagram_type == kGridDiagram && !c->children_array().empty() && c->parent() == g.root;
    const internal::Extraction* from_batch = batch ? batch->Find(c) : nullptr;
    GraphInfo nested = from_batch != nullptr ? from_batch->info : NestedGraphInfo(*c);
    if (grid_cell && nested.IsDefault()) {
      if (base::Error err = PrelayoutCell(call, g, c, state, restore_order)) return err;
    } else if (!nested.IsDefault()) {
      if (base::Error err = LayoutContainer(call, c, nested, batch ? &*batch : nullptr, state)) {
        return err;
      }
    } else {
      // A default container stays on the board, but what it holds is still searched: in `w: {s:
      // {shape: sequence_diagram}}`, `w` stays and `s` joins the queue to be cut out.
      queue.insert(queue.end(), c->children_array().begin(), c->children_array().end());
    }
  }
  // A board whose objects were all near ones is empty by now; the near layout still runs.
  if (!g.objects.empty()) {
    if (base::Error err = LayoutBoard(call, g, info, state)) return err;
  }
  // Comes before Reassemble, which looks up the ends of crossing edges on the board, those on near
  // objects included.
  if (!state.near_graphs.empty()) {
    if (base::Error err = velanear::Layout(call.ctx, g, state.near_graphs)) return err;
  }
  if (base::Error err = Reassemble(call, g, state)) return err;
  if (base::Error err = ValidateObjectPositions(g.objects)) return err;
  log::Debug(call.ctx, "done", {{"rootlevel", g.root_level}, {"shapes", GraphShapes{&g}}});
  return base::Error();
}

}  // namespace layout_nested_detail

base::Error LayoutNested(const base::Context& ctx, Graph& g, const GraphInfo& info,
                         const LayoutFunc& layout, const RouterFunc& router) {
  return layout_nested_detail::LayoutAt({ctx, layout, router, 0}, g, info);
}

GraphInfo NestedGraphInfo(const Object& o) {
  GraphInfo info;
  info.is_constant_near = o.graph()->root_level == 0 && o.IsConstantNear();
  // The sequence shape is tested first and wins over grid settings. Either kind can be combined
  // with constant-near.
  if (o.attributes().shape.value == "sequence_diagram") {
    info.diagram_type = kSequenceDiagram;
  } else if (o.IsGridDiagram()) {
    info.diagram_type = kGridDiagram;
  }
  return info;
}

base::Error DefaultRouter(const base::Context& ctx, Graph& g, const std::vector<Edge*>& edges) {
  return velagrid::RouteEdges(ctx, g, edges);
}

// ---- Saved orders ----

namespace layout_nested_detail {

// Works out each key once, before sorting, and sorts stably, so items with equal keys keep their
// current order.
template <typename T, typename Key>
void SortByIndex(std::vector<T*>& list, Key key) {
  std::vector<std::pair<int64_t, T*>> keyed;
  keyed.reserve(list.size());
  for (T* item : list) keyed.emplace_back(key(item), item);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
}

std::unordered_map<std::string, int64_t> IndexByID(const std::vector<Object*>& objects) {
  std::unordered_map<std::string, int64_t> index;
  for (size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i]->AbsID(), i);
  return index;
}

}  // namespace layout_nested_detail

// The function refers to `o`, which must outlive it. Matching by id lets an object that replaced
// another take over its place.
std::function<void()> SaveChildrenOrder(Object& o) {
  auto index = layout_nested_detail::IndexByID(o.children_array());
  return [&o, index = std::move(index)] {
    layout_nested_detail::SortByIndex(o.MutableChildrenArray(), [&index](const Object* child) {
      auto it = index.find(child->AbsID());
      // Ties with the first recorded child, and the current order decides between them: with a=0
      // and b=1 recorded, the list b, n, a has keys 1, 0, 0 and becomes n, a, b.
      return it == index.end() ? int64_t{0} : it->second;
    });
  };
}

std::function<void()> SaveOrder(Graph& g) {
  auto objects = layout_nested_detail::IndexByID(g.objects);
  std::unordered_map<std::string, int64_t> edges;
  for (size_t i = 0; i < g.edges.size(); ++i) edges.emplace(g.edges[i]->AbsID(), i);
  std::function<void()> children = SaveChildrenOrder(*g.root);
  return [&g, objects = std::move(objects), edges = std::move(edges), children] {
    layout_nested_detail::SortByIndex(g.objects, [&objects](const Object* o) {
      auto it = objects.find(o->AbsID());
      return it == objects.end() ? int64_t{0} : it->second;
    });
    // Unrecorded edges after every recorded one, in their order.
    layout_nested_detail::SortByIndex(g.edges, [&edges](const Edge* e) {
      auto it = edges.find(e->AbsID());
      return it == edges.end() ? std::numeric_limits<int64_t>::max() : it->second;
    });
    // The counts are dropped wherever this code changes the edge list.
    g.edge_counts.reset();
    children();
  };
}

}  // namespace vela::velalayouts
