// Class and SQL table rows, and legends.
#include <gtest/gtest.h>

#include <string>

#include "vela/velacompiler/compiler.h"

namespace vela::velacompiler {
namespace classes_test {

// Compiles short sources and checks what becomes of the rows and samples in them: they move into
// class members, table columns or the legend and no longer count as objects of the board. Only
// looks up a child of the root by id and gives null when there is none, so a test can tell a
// missing object from a wrong one.
const velagraph::Object* Only(const GraphCompileResult& out, const char* id) {
  auto [o, found] = out.graph->root->HasChild({id});
  return found ? o : nullptr;
}

TEST(VelaGraphClasses, ClassRows) {
  auto out = Compile("x.vela",
                     "c: {\n  shape: class\n  +name\n  -getX(): int\n  \\#id\n  \"m()\": \"m()\"\n"
                     "  n()\n  s: {style.underline: true}\n}\n",
                     {});
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Object* c = Only(out, "c");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->class_members().has_value());
  // Joining the rows into one string checks their order, number and content in a single
  // comparison; an empty type shows as nothing after the colon.
  std::string fields, methods;
  for (const auto& f : *c->class_members()->fields) {
    fields += f.visibility + " " + f.name + ":" + f.type + (f.underline ? " u" : "") + "; ";
  }
  for (const auto& m : *c->class_members()->methods) {
    methods += m.visibility + " " + m.name + ":" + m.return_type + "; ";
  }
  EXPECT_EQ(fields, "public name:; protected id:; public s: u; ");
  // A label set to the method's own id is its return type; the default
  // label gives void.
  EXPECT_EQ(methods, "private getX():int; public m():m(); public n():void; ");
  // The rows left the board.
  ASSERT_EQ(out.graph->objects.size(), 1u);
  EXPECT_TRUE(c->children_array().empty());
}

TEST(VelaGraphClasses, SQLTableRows) {
  auto out = Compile(
      "x.vela", "t: {\n  shape: sql_table\n  id: int {constraint: primary_key}\n  name\n}\n", {});
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Object* t = Only(out, "t");
  ASSERT_TRUE(t->sql_table().has_value());
  const auto& columns = *t->sql_table()->columns;
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name.label, "id");
  EXPECT_EQ(columns[0].type.label, "int");
  EXPECT_EQ(columns[0].constraint, std::vector<std::string>{"primary_key"});
  EXPECT_EQ(columns[1].name.label, "name");
  EXPECT_EQ(columns[1].type.label, "");
  // A column without a constraint has no list at all, rather than an empty one.
  EXPECT_FALSE(columns[1].constraint.has_value());
  EXPECT_EQ(out.graph->objects.size(), 1u);
  // Rows cannot have rows of their own.
  auto nested = Compile("x.vela", "t: {shape: sql_table; id: {x}}\n", {});
  // Column 28 is the x inside the braces: the message stands at the nested child, not at the row
  // id, which starts at column 23.
  EXPECT_EQ(nested.err.Message(), "x.vela:1:28: sql_table columns cannot have children");
}

TEST(VelaGraphClasses, Legends) {
  struct Case {
    const char* legend;
    bool set;
    std::string label;
    size_t objects, edges;
  };
  // In the first case b has opacity 0 and is left out, yet the edge to it stays, giving one object
  // and one edge. In the second the sole object is transparent, so no legend is made.
  for (const Case& c : std::initializer_list<Case>{
           {"vela-legend: Key {a; b.style.opacity: 0; a -> b}", true, "Key", 1, 1},
           {"vela-legend: {a.style.opacity: 0}", false, "", 0, 0},
           {"vela-legend: {a; b}", true, "", 2, 0},
       }) {
    SCOPED_TRACE(c.legend);
    auto out = Compile("x.vela", "vars: {" + std::string(c.legend) + "}\nz\n", {});
    ASSERT_FALSE(out.err) << out.err.Message();
    const velagraph::Graph& g = *out.graph;
    // Must be an ASSERT: the lines below read through the legend pointer when one is expected.
    ASSERT_EQ(g.legend != nullptr, c.set);
    EXPECT_EQ(g.objects.size(), 1u);  // the samples are not the board's
    if (!c.set) continue;
    EXPECT_EQ(g.legend->label, c.label);
    EXPECT_EQ(g.legend->objects.size(), c.objects);
    EXPECT_EQ(g.legend->edges.size(), c.edges);
    for (const velagraph::Object* o : g.legend->objects) {
      EXPECT_EQ(o->box()->top_left->x, 10);
      EXPECT_EQ(o->box()->width, 100);
      EXPECT_EQ(o->attributes().shape.value, "rectangle");
    }
    for (const velagraph::Edge* e : g.legend->edges) {
      ASSERT_EQ(e->route().size(), 2u);
      // 110 is the boxes' left side, 10, plus their width, 100, so a sample edge ends level with
      // their right side.
      EXPECT_EQ(e->route()[1]->x, 110);
    }
  }
}

}  // namespace classes_test
}  // namespace vela::velacompiler
