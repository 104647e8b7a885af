/*
 * Flattens a compile result into one string, so that two compiles can be compared with plain
 * string equality. Describe returns the error's text or hands the root graph to DescribeBoard,
 * which writes the board's root, objects, edges and legend and then calls itself for the nested
 * boards. The helpers append to the same string, and statements are written as source positions
 * rather than pointers, because separate compiles may build separate nodes. Objects, edges,
 * references and child arrays are written in stored order, so a difference in order shows as a
 * difference in text.
 */
#pragma once
// A compiled document as text: every board with its objects, edges and
// their attributes (with the positions of the statements that set them),
// the settings, or the error. Two compiles that must agree describe the
// same; used by tests and the vela_graph_compile fuzz target.
#include <optional>
#include <string>
#include <utility>

#include "base/json/codec.h"
#include "vela/velacompiler/compiler.h"

namespace vela::velacompiler::testing {

// The vela_graph_compile fuzz target's options: small IR budgets, tweens
// on (steps that change get five frames each).
inline GraphCompileOptions SmallBudgets() {
  // Options not set below keep their defaults; a caller that needs others sets them on the
  // returned copy.
  GraphCompileOptions options;
  options.max_variable_expansion = 4096;
  options.max_glob_expansion = 1024;
  options.max_edge_expansion = 64;
  options.max_edge_expansion_work = 1024;
  options.animate = true;
  options.animate_duration = 200;
  return options;
}

inline void DescribeScalar(std::string& out, const char* name, const velagraph::Scalar& s) {
  // An empty value that has a statement is still written, so a label set to nothing differs from
  // one never set.
  if (s.value.empty() && s.map_key == nullptr) return;
  out += std::string(" ") + name + "=" + s.value;
  if (s.map_key != nullptr) out += "@" + s.map_key->range.String();
  if (s.tween_offset != 0) out += "~" + std::to_string(s.tween_offset);
}

inline void DescribeScalar(std::string& out, const char* name, const velagraph::OptionalScalar& s) {
  // The dereferenced value is a Scalar, so this calls the overload above and not itself.
  if (s.has_value()) DescribeScalar(out, name, *s);
}

inline void DescribeStyle(std::string& out, const char* prefix, const velagraph::Style& st) {
  // The table holds pointers into `st` and lives only for this call. Its order is the order of the
  // output, and a style field shows in the description only if it has a row here.
  const std::pair<const char*, const velagraph::OptionalScalar*> fields[] = {
      {"opacity", &st.opacity},
      {"stroke", &st.stroke},
      {"fill", &st.fill},
      {"fill-pattern", &st.fill_pattern},
      {"stroke-width", &st.stroke_width},
      {"stroke-dash", &st.stroke_dash},
      {"border-radius", &st.border_radius},
      {"shadow", &st.shadow},
      {"3d", &st.three_dee},
      {"multiple", &st.multiple},
      {"font", &st.font},
      {"font-size", &st.font_size},
      {"font-color", &st.font_color},
      {"animated", &st.animated},
      {"bold", &st.bold},
      {"italic", &st.italic},
      {"underline", &st.underline},
      {"filled", &st.filled},
      {"double-border", &st.double_border},
      {"text-transform", &st.text_transform},
  };
  for (const auto& [name, value] : fields) {
    // The joined name is a temporary that lives until the call returns, which is long enough for
    // its c_str().
    DescribeScalar(out, (std::string(prefix) + name).c_str(), *value);
  }
}

inline void DescribeAttributes(std::string& out, const velagraph::Attributes& a) {
  DescribeScalar(out, "label", a.label);
  DescribeScalar(out, "shape", a.shape);
  DescribeScalar(out, "direction", a.direction());
  DescribeStyle(out, "", a.style);
  // The prefix keeps the icon's own style apart from the object's: a border radius on the icon
  // reads " icon.border-radius=4". The pointer is followed whether or not an icon is set, so it
  // must not be null.
  DescribeStyle(out, "icon.", *a.icon_style);
  // Only the presence of an icon is written, not its URL.
  if (a.icon.has_value()) out += " icon";
  DescribeScalar(out, "tooltip", a.tooltip);
  DescribeScalar(out, "link", a.link);
  DescribeScalar(out, "width", a.width_attr);
  DescribeScalar(out, "height", a.height_attr);
  DescribeScalar(out, "top", a.top);
  DescribeScalar(out, "left", a.left);
  if (a.near_key != nullptr) out += " near@" + a.near_key->range.String();
  if (!a.language().empty()) out += " language=" + a.language();
  // One entry for each constraint, so their order and any repeats show.
  for (const std::string& c : a.constraint()) out += " constraint=" + c;
  DescribeScalar(out, "grid-rows", a.grid_rows);
  DescribeScalar(out, "grid-columns", a.grid_columns);
  DescribeScalar(out, "grid-gap", a.grid_gap);
  DescribeScalar(out, "vertical-gap", a.vertical_gap);
  DescribeScalar(out, "horizontal-gap", a.horizontal_gap);
  DescribeScalar(out, "label-position", a.label_position);
  DescribeScalar(out, "icon-position", a.icon_position);
  DescribeScalar(out, "tooltip-position", a.tooltip_position);
  for (const std::string& c : a.classes()) out += " class=" + c;
}

// The rows of a class or table shape.
inline void DescribeRows(std::string& out, const velagraph::Object& o) {
  if (o.sql_table().has_value()) {
    // When encoding fails, the error's text stands in for the rows and the description goes on.
    auto json = base::EncodeJson(*o.sql_table());
    out += " table=" + (json.ok() ? *json : json.error().Message());
  }
  if (o.class_members().has_value()) {
    auto json = base::EncodeJson(*o.class_members());
    out += " class-shape=" + (json.ok() ? *json : json.error().Message());
  }
}

inline std::string DescribeAt(const velaast::Node* node) {
  return node == nullptr ? "-" : node->range.String();
}

// An object linked from board `g`, marked when it lies in another board.
inline std::string DescribeObjectName(const velagraph::Graph& g, const velagraph::Object* o) {
  // "none" (no object at all, as for the root's parent) is kept apart from "<root>", which is an
  // object without a parent.
  if (o == nullptr) return "none";
  std::string name = o->parent() == nullptr ? "<root>" : o->AbsID();
  // Compares graph pointers, so a copied object that still links to one in its base's board is
  // caught even when both have the same id.
  if (o->graph() != &g) name += "(of another board)";
  return name;
}

// How an object stands in its board: its ids, its statement's body, its
// children in order and every reference with the place it names and its
// scope object.
inline void DescribeObjectLinks(std::string& out, const velagraph::Graph& g,
                                const velagraph::Object& o, const std::string& indent) {
  out += indent + "  id=" + o.id() + " val=" + o.id_val() + " map@" + DescribeAt(o.map().get()) +
         " parent=" + DescribeObjectName(g, o.parent()) + " children=[";
  for (const velagraph::Object* c : o.children_array()) {
    // A listed child must point back to this object and lie in this board.
    out += c->id() + (c->parent() != &o || c->graph() != &g ? "(stray)" : "") + ",";
  }
  out += "]";
  // The map of children by id is checked against the same parent. Nothing is written when the
  // links agree, so the map's iteration order doesn't reach the text.
  for (const auto& [id, c] : o.children()) {
    if (c->parent() != &o) out += " stray-child=" + id;
  }
  if (!o.elk_layer_constraint().empty()) out += " elk=" + o.elk_layer_constraint();
  out += "\n";
  // Counts by index because ReferenceScope takes the reference's position, not the reference.
  for (size_t i = 0; i < o.references().size(); ++i) {
    const velagraph::Reference& r = o.references()[i];
    out += indent + "  ref key@" + DescribeAt(r.key.get()) + "#" +
           std::to_string(r.key_path_index) + " stmt@" + DescribeAt(r.map_key.get()) + "#" +
           std::to_string(r.map_key_edge_index) + " scope@" + DescribeAt(r.scope.get()) +
           " scope_ast@" + DescribeAt(r.scope_ast.get()) +
           " in=" + DescribeObjectName(g, o.ReferenceScope(i)) + (r.is_var ? " var" : "") + "\n";
  }
}

inline void DescribeEdgeLinks(std::string& out, const velagraph::Graph& g, const velagraph::Edge& e,
                              const std::string& indent) {
  out += indent + "  index=" + std::to_string(e.index) + " src=" + DescribeObjectName(g, e.src()) +
         " dst=" + DescribeObjectName(g, e.dst());
  // Tests whether a column is set, not its number, so column 0 is written too.
  if (e.src_table_column_index) out += " src-column=" + std::to_string(*e.src_table_column_index);
  if (e.dst_table_column_index) out += " dst-column=" + std::to_string(*e.dst_table_column_index);
  out += "\n";
  for (size_t i = 0; i < e.references().size(); ++i) {
    const velagraph::EdgeReference& r = e.references()[i];
    out += indent + "  ref edge@" + DescribeAt(r.edge.get()) + " stmt@" +
           DescribeAt(r.map_key.get()) + "#" + std::to_string(r.map_key_edge_index) + " scope@" +
           DescribeAt(r.scope.get()) + " scope_ast@" + DescribeAt(r.scope_ast.get()) +
           " in=" + DescribeObjectName(g, e.ReferenceScope(i)) + "\n";
  }
}

inline void DescribeBoard(std::string& out, const velagraph::Graph& g, const std::string& indent) {
  out += indent + "board " + g.name + (g.is_folder_only ? " folder" : "") + "\n";
  out += indent + " root";
  DescribeAttributes(out, g.root->attributes());
  DescribeRows(out, *g.root);
  out += "\n";
  // The links follow on lines of their own, after the newline that ends the attributes.
  DescribeObjectLinks(out, g, *g.root, indent);
  for (const velagraph::Object* o : g.objects) {
    out += indent + " object " + o->AbsID() + " refs=" + std::to_string(o->references().size());
    DescribeAttributes(out, o->attributes());
    DescribeRows(out, *o);
    out += "\n";
    DescribeObjectLinks(out, g, *o, indent);
  }
  for (const velagraph::Edge* e : g.edges) {
    out += indent + " edge " + e->AbsID() + " refs=" + std::to_string(e->references().size());
    DescribeAttributes(out, e->attributes());
    // The source head comes before the destination head, and a missing one is skipped.
    for (const auto* head : {e->src_arrowhead(), e->dst_arrowhead()}) {
      if (head == nullptr) continue;
      out += " head{";
      DescribeAttributes(out, *head);
      out += " }";
    }
    out += "\n";
    DescribeEdgeLinks(out, g, *e, indent);
  }
  if (g.legend != nullptr) {
    // The legend is reduced to its label and the numbers of its objects and edges.
    out += indent + " legend " + g.legend->label + " " + std::to_string(g.legend->objects.size()) +
           " " + std::to_string(g.legend->edges.size()) + "\n";
  }
  // Nested boards come after everything of their parent, two spaces deeper. An object line in a
  // step of the root board thus starts with three spaces: two for the nesting and one from "
  // object ".
  for (const auto* list : {&g.layers, &g.scenarios, &g.steps, &g.tween_frames}) {
    for (const velagraph::Graph* board : *list) DescribeBoard(out, *board, indent + "  ");
  }
}

inline std::string Describe(const GraphCompileResult& out) {
  // Returns before the graph is followed, since a failed compile may have none.
  if (out.err) return "ERR " + out.err.Message();
  std::string s;
  if (out.config.has_value()) {
    auto json = base::EncodeJson(*out.config);
    s += "config " + (json.ok() ? *json : json.error().Message()) + "\n";
  }
  DescribeBoard(s, *out.graph, "");
  return s;
}

}  // namespace vela::velacompiler::testing
