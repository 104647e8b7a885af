// Classes: the board's "classes" indexed by folded name once per board map,
// applied to objects and edges with a guard against cycles. Also the rows
// of class and SQL table shapes, and a board's legend.
#include <algorithm>

#include "base/text/quote.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velair/config.h"

namespace vela::velacompiler::internal {

namespace classes_detail {

// The names a "class" field gives: its value, or the scalars of its array.
std::vector<std::string> ClassNames(Compiler& c, const velair::Field& field) {
  // A non-null primary value wins, and the array is not read then. A field with neither gives an
  // empty list, so the caller applies nothing.
  std::vector<std::string> names;
  if (field.primary != nullptr && field.primary->value != nullptr) {
    names.push_back(velaast::ScalarString(*field.primary->value));
    return names;
  }
  if (field.composite == nullptr || field.composite->kind != velair::NodeKind::kArray) return names;
  for (const velair::Node* value : static_cast<const velair::Array*>(field.composite)->values) {
    if (value->kind == velair::NodeKind::kScalar) {
      const auto* s = static_cast<const velair::Scalar*>(value);
      if (s->value != nullptr) names.push_back(velaast::ScalarString(*s->value));
    } else if (const velaast::Node* at = PrimaryKey(field)) {
      // The bad entry is reported and passed over, so the scalars after it still count as class
      // names.
      c.Errorf(*at, "invalid value in array");
    }
  }
  return names;
}

}  // namespace classes_detail

// Looks `name` up among the classes of the board that `path` is rooted at, through an index built
// on the first lookup for that board map. A board without classes gets an empty index, so its
// fields are not searched again. Null means not found, a class without a map, or a compile that
// stopped while indexing.
velair::Field* Compiler::ClassField(const NodePath& path, std::string_view name) {
  // Counted for misses too, since a miss also depends on this board's classes. CompileTopField
  // compares the count before and after a field and does not keep the field for later boards when
  // it moved.
  ++class_lookups_;
  velair::Map* board = velair::RootMap(path);
  auto it = class_index_.find(board);
  if (it == class_index_.end()) {
    std::map<std::string, velair::Field*> index;
    velair::Field* classes = KeywordField(*board, "classes");
    if (classes != nullptr && classes->map() != nullptr) {
      for (velair::Field* f : classes->map()->fields) {
        // Leaving before the emplace below keeps a half-built index out of class_index_, where
        // later lookups would take it as complete.
        if (Stopped()) return nullptr;
        if (f->name == nullptr) continue;
        std::string text = velaast::ScalarString(*f->name);
        bool keyword = velaast::kReservedKeywords.count(velaast::ToLower(text)) != 0;
        // A class named like a reserved keyword is indexed when written unquoted; the quoted
        // spelling is passed over.
        if (keyword && !velaast::IsUnquoted(*f->name)) continue;
        index.emplace(FoldClassName(text), f);  // the first of a name wins
      }
    }
    it = class_index_.emplace(board, std::move(index)).first;
  }
  auto found = it->second.find(FoldClassName(name));
  // The first definition of a name decides even when it has no map: a later one with a map was not
  // indexed.
  if (found == it->second.end() || found->second->map() == nullptr) return nullptr;
  return found->second;
}

// Marks a class map as being applied. With class a applying b and b applying a, the second arrival
// at a finds its map already in active_classes_, reports the cycle and returns false. The caller
// then skips that class and must not call EndClass, which would clear the mark the outer
// application still holds.
bool Compiler::BeginClass(const velair::Field* class_field, std::string_view name,
                          velair::Map* map) {
  if (!active_classes_.insert(map).second) {
    if (const velaast::Node* at = ReferenceNode(*class_field)) {
      Errorf(*at, "class %s forms a reference cycle", base::Quote(name));
    }
    return false;
  }
  return true;
}

// Applies the classes named by the map at the end of `path`, in the order listed, to `object`, or
// to `edge` when `object` is null. False means the compile has stopped; a cycle or an unknown
// class does not make it false.
bool Compiler::ApplyClasses(Object* object, velagraph::Edge* edge, NodePath& path) {
  auto* map = static_cast<velair::Map*>(path.Back());
  velair::Field* class_field = KeywordField(*map, "class");
  if (class_field == nullptr) return !Stopped();
  for (const std::string& name : classes_detail::ClassNames(*this, *class_field)) {
    if (Stopped()) return false;
    velair::Field* defined = ClassField(path, name);
    if (defined != nullptr) {
      velair::Map* class_map = defined->map();
      if (!BeginClass(class_field, name, class_map)) continue;
      // Paid for as one copy of the class map, which is read in place.
      if (base::Error e = velair::ReserveVariableExpansionCopy(ctx_, class_map)) {
        stop_err_ = e;
        // The mark from BeginClass is taken back on this exit as well, so each successful
        // BeginClass is paired with an EndClass.
        EndClass(class_map);
        return false;
      }
      // The class map read where it is defined: under its board's classes.
      NodePath class_path(velair::RootMap(path));
      // ClassField has just found `defined` in this field's map, so neither the field nor its map
      // is null here. Rooting the path at the board lets a class named inside the class map be
      // looked up in the same board.
      velair::Field* classes = KeywordField(*velair::RootMap(path), "classes");
      class_path.Push(classes);
      class_path.Push(classes->map());
      class_path.Push(defined);
      class_path.Push(class_map);
      if (object != nullptr) {
        CompileMap(*object, class_path);
      } else {
        CompileEdgeMap(*edge, class_path);
      }
      EndClass(class_map);
      continue;
    }
    // A name without a definition is otherwise ignored without a message; the hint below is given
    // for objects, not for edges.
    if (object == nullptr || name.find(',') == std::string::npos) continue;
    // "a,b" where a and b are classes: most likely a list written wrong.
    bool all_classes = true;
    // For "a,b" the parts are "a" (start 0, comma 1) and "b" (start 2, comma taken as 3); start
    // then becomes 4 and the loop ends. The <= makes a trailing comma yield an empty part, which
    // is looked up too.
    for (size_t start = 0; start <= name.size();) {
      size_t comma = name.find(',', start);
      if (comma == std::string::npos) comma = name.size();
      std::string part(velaast::TrimSpace(std::string_view(name).substr(start, comma - start)));
      if (ClassField(path, part) == nullptr) all_classes = false;
      start = comma + 1;
    }
    if (all_classes) {
      if (const velaast::Node* at = ReferenceNode(*class_field)) {
        Errorf(*at, "class \"%s\" not found. Did you mean to use \";\" to separate array items?",
               name);
      }
    }
  }
  return !Stopped();
}

}  // namespace vela::velacompiler::internal

namespace vela::velacompiler::internal {

namespace class_rows_detail {

// A row's type: its label, unless the label is the default one (never set
// and equal to the id), which counts as no type.
std::string TypeText(Compiler& c, const Object& child) {
  const Attributes& a = child.attributes();
  // A row with id "age" and no label gives "", while one explicitly labelled "age" gives "age".
  // The value alone cannot tell these apart, hence the mark, which CopyField also sets on copied
  // objects.
  if (!c.HasExplicitLabel(&child) && a.label.value == child.id_val()) return "";
  return a.label.value;
}

// The rows leave the board: they are drawn as lines of their table.
void DropChildren(Object& object) {
  // Children are listed both in the graph and in their parent, so they are taken out of the
  // graph's list first, while children_array still names them.
  std::vector<Object*>& all = object.graph()->objects;
  for (Object* child : object.children_array()) {
    all.erase(std::remove(all.begin(), all.end(), child), all.end());
  }
  object.MutableChildren().clear();
  object.MutableChildrenArray().clear();
}

}  // namespace class_rows_detail

// Turns children already compiled as ordinary objects into the fields and methods of a class
// shape. The result is stored and the children dropped at the end, so a stop midway leaves the
// object as it was.
void Compiler::CompileClass(Object& object) {
  if (Stopped()) return;
  v2irizoz::Class members;
  for (const Object* child : object.children_array()) {
    if (Stopped()) return;
    std::string name = child->id_val();
    std::string visibility = "public";
    if (!name.empty()) {
      switch (name.front()) {
        case '#':
          visibility = "protected";
          break;
        case '-':
          visibility = "private";
          break;
        case '+':
          visibility = "public";
          break;
        default:
          break;
      }
      // One leading sign is removed, from a copy of the id: "-reset(n)" without a label becomes
      // the private method "reset(n)" of type "void".
      if (name.front() == '#' || name.front() == '-' || name.front() == '+') name.erase(0, 1);
    }
    const auto& underline = child->attributes().style.underline;
    bool underlined = underline.has_value() && underline->value == "true";
    std::string type = class_rows_detail::TypeText(*this, *child);
    // A parenthesis in the id, not in the label, makes a row a method. A list with no rows stays
    // unset rather than empty.
    if (child->id_val().find('(') == std::string::npos) {
      if (!members.fields) members.fields.emplace();
      members.fields->push_back({name, type, visibility, underlined});
    } else {
      if (!members.methods) members.methods.emplace();
      members.methods->push_back({name, type.empty() ? "void" : type, visibility, underlined});
    }
  }
  object.MutableClassMembers() = std::move(members);
  class_rows_detail::DropChildren(object);
}

void Compiler::CompileSQLTable(Object& object) {
  if (Stopped()) return;
  v2irizoz::SQLTable table;
  for (const Object* child : object.children_array()) {
    if (Stopped()) return;
    v2irizoz::SQLColumn column;
    // The id is used whole: leading signs have no meaning for columns.
    column.name.label = child->id_val();
    column.type.label = class_rows_detail::TypeText(*this, *child);
    if (!child->attributes().constraint().empty())
      column.constraint = child->attributes().constraint();
    if (!table.columns) table.columns.emplace();
    table.columns->push_back(std::move(column));
  }
  object.MutableSqlTable() = std::move(table);
  class_rows_detail::DropChildren(object);
}

void Compiler::CompileLegend(Graph& graph, NodePath& path) {
  if (Stopped()) return;
  auto* map = static_cast<velair::Map*>(path.Back());
  velair::Field* vars = KeywordField(*map, "vars");
  if (vars == nullptr || vars->map() == nullptr) return;
  velair::Field* field = vars->map()->GetFieldByName("vela-legend");
  if (field == nullptr || field->map() == nullptr) return;
  // The legend's samples live in a graph of their own in the document's
  // store: in no board list, never laid out or validated.
  Graph* samples = graph.NewGraph();
  // The path below stays rooted at the board's map, so samples can use the board's classes.
  samples->parent = &graph;
  NodePath::Step to_vars(path, vars);
  NodePath::Step to_vars_map(path, vars->map());
  NodePath::Step to_field(path, field);
  NodePath::Step to_map(path, field->map());
  CompileMap(*samples->root, path);
  if (Stopped()) return;
  // CompileBoard's own call covered the board's objects, not those of this separate graph.
  SetDefaultShapes(*samples);
  auto legend = std::make_unique<velagraph::Legend>();
  for (Object* o : samples->objects) {
    if (Stopped()) return;
    const auto& opacity = o->attributes().style.opacity;
    if (opacity.has_value() && velair::ParseConfigFloat(opacity->value) == 0.0) continue;
    // With no layout to come, each sample gets the same fixed box, 100 by 100 at (10, 10), and
    // each edge a straight route 100 long.
    o->SetBox(std::make_shared<geo::Box>());
    o->box()->top_left = geo::NewPoint(10, 10);
    o->box()->width = 100;
    o->box()->height = 100;
    legend->objects.push_back(o);
  }
  for (velagraph::Edge* e : samples->edges) {
    if (Stopped()) return;
    e->MutableRoute() = geo::Route{geo::NewPoint(10, 10), geo::NewPoint(110, 10)};
    legend->edges.push_back(e);
  }
  if (field->primary != nullptr && field->primary->value != nullptr) {
    legend->label = velaast::ScalarString(*field->primary->value);
  }
  // A label alone makes no legend. The legend holds plain pointers to the samples, whose records
  // stay in the document's store after this returns.
  if (!legend->objects.empty() || !legend->edges.empty()) graph.legend = std::move(legend);
}

}  // namespace vela::velacompiler::internal
