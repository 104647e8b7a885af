#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velair/import_fs.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velacompiler {
namespace {

GraphCompileResult CompileText(std::string_view text, GraphCompileOptions options = {}) {
  return Compile("x.vela", text, options);
}

std::string ObjectIDs(const velagraph::Graph& g) {
  std::string out;
  for (const velagraph::Object* o : g.objects) out += (out.empty() ? "" : " ") + o->AbsID();
  return out;
}

std::string EdgeIDs(const velagraph::Graph& g) {
  std::string out;
  for (const velagraph::Edge* e : g.edges) out += (out.empty() ? "" : " ") + e->AbsID();
  return out;
}

std::string Names(const std::vector<velagraph::Graph*>& boards) {
  std::string out;
  for (const velagraph::Graph* b : boards) out += (out.empty() ? "" : " ") + b->name;
  return out;
}

// Objects, containers and edges of a board, in source order, with labels
// and references.
TEST(VelaGraphCompile, ObjectsAndEdges) {
  auto out = CompileText("c: {d -> e}\na -> b: hello\nb: Bee\n\"Q\".x\n");
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Graph& g = *out.graph;
  EXPECT_EQ(ObjectIDs(g), "c c.d c.e a b Q Q.x");
  EXPECT_EQ(EdgeIDs(g), "c.(d -> e)[0] (a -> b)[0]");
  auto [b, found] = g.root->HasChild({"b"});
  ASSERT_TRUE(found);
  EXPECT_EQ(b->attributes().label.value, "Bee");
  ASSERT_NE(b->attributes().label.map_key, nullptr);
  EXPECT_EQ(b->references().size(), 2u);
  EXPECT_EQ(b->references()[0].map_key_edge_index, 0);
  EXPECT_TRUE(b->references()[0].InEdge());
  EXPECT_TRUE(b->references()[0].MapKeyEdgeDest());
  EXPECT_EQ(g.edges[1]->attributes().label.value, "hello");
  auto [d, found_d] = g.root->HasChild({"c", "d"});
  ASSERT_TRUE(found_d);
  EXPECT_EQ(d->ReferenceScope(0), g.root->HasChild({"c"}).first);
  EXPECT_FALSE(g.is_folder_only);
  EXPECT_FALSE(out.config.has_value());
}

// Records point at the parses' syntax without counting it: the graph's
// store holds each parse (the document's and every import's) until its
// records are gone, so after the compile, with nothing else left of the
// parses, every record of every board reads where its source stands.
TEST(VelaGraphCompile, RecordsReadTheirSyntaxAfterTheCompile) {
  auto fs = std::make_shared<velair::MemoryFS>();
  fs->Add("f.vela", "g -> h: joined\ng: {k}\n");
  GraphCompileOptions options;
  options.fs = fs;
  auto out = Compile("x.vela", "a: @f\na.g -> b: far\nsteps: {s: {b.style.fill: red}}\n", options);
  ASSERT_FALSE(out.err) << out.err.Message();
  ASSERT_EQ(out.graph->steps.size(), 1u);
  std::string counted;
  auto where = [&](const auto& handle, const std::string& what) -> std::string {
    if (handle == nullptr) return "";
    if (!handle.IsBorrowed()) counted += what + " ";
    return handle->range.Get().path.str() + ":" + std::to_string(handle->range.Start().line) + " ";
  };
  // A record's label statement, then each reference's key (an object's) or
  // edge (an edge's) and statement; its scopes are only checked.
  auto record = [&](const auto& r) {
    std::string text = r.AbsID() + " " + where(r.attributes().label.map_key, r.AbsID());
    for (const auto& reference : r.references()) {
      if constexpr (requires { reference.key; }) {
        text += where(reference.key, "key");
      } else {
        text += where(reference.edge, "edge");
      }
      text += where(reference.map_key, "map_key");
      where(reference.scope, "scope");
      where(reference.scope_ast, "scope_ast");
    }
    return text + "| ";
  };
  auto describe = [&](const velagraph::Graph& g) {
    std::string text;
    for (const velagraph::Object* o : g.objects) text += record(*o);
    for (const velagraph::Edge* e : g.edges) text += record(*e);
    return text;
  };
  // Objects first (each with its label's statement, then each reference's
  // key and statement), then edges (label, then each reference's edge and
  // statement): where each stands, file and line.
  const std::string want =
      "a x.vela:0 x.vela:0 x.vela:0 x.vela:1 x.vela:1 | "
      "a.g f.vela:1 f.vela:0 f.vela:0 f.vela:1 f.vela:1 x.vela:1 x.vela:1 | "
      "a.h f.vela:0 f.vela:0 | b x.vela:1 x.vela:1 | a.g.k f.vela:1 f.vela:1 f.vela:1 | "
      "a.(g -> h)[0] f.vela:0 f.vela:0 f.vela:0 | (a.g -> b)[0] x.vela:1 x.vela:1 x.vela:1 | ";
  EXPECT_EQ(describe(*out.graph), want);
  // The step names b once more, in a statement of its own.
  std::string step = want;
  const std::string b = "b x.vela:1 x.vela:1 |";
  step.replace(step.find(b), b.size(), "b x.vela:1 x.vela:1 x.vela:2 x.vela:2 |");
  EXPECT_EQ(describe(*out.graph->steps[0]), step);
  // The top field a, which the step shares unchanged, is kept for the step
  // to copy: the labels of its objects are counted there, in both boards
  // (as for the same statements written inline).
  EXPECT_EQ(counted, "a a.g a.g.k a a.g a.g.k ");
}

// A file imported under a key gives exactly the objects, edges and
// reference scopes of the same statements written inline under that key:
// the statements of its nested maps stand where it was imported, not at
// the root.
TEST(VelaGraphCompile, ImportedMapsStandWhereImported) {
  struct Case {
    const char* name;
    const char* file;
    const char* importing;
    const char* inline_form;
  };
  const Case cases[] = {
      {"one level", "g: {k}\n", "a: @f\n", "a: {g: {k}}\n"},
      {"two levels", "g: {k: {m}}\n", "a: @f\n", "a: {g: {k: {m}}}\n"},
      {"edge beside", "g: {k}\ng -> h\n", "a: @f\n", "a: {g: {k}\ng -> h}\n"},
      {"imported twice", "g: {k}\n", "a: @f\nb: @f\n", "a: {g: {k}}\nb: {g: {k}}\n"},
      {"parent reference", "g: {k: {_.n}}\n", "a: @f\n", "a: {g: {k: {_.n}}}\n"},
      {"glob beside", "g: {k}\n*.style.fill: red\n", "a: @f\n", "a: {g: {k}\n*.style.fill: red}\n"},
  };
  // Each object with the objects holding its references' statements, then
  // each edge, in id order (the lists keep source order, and the imported
  // statements stand in another file).
  auto describe = [](const velagraph::Graph& g) {
    std::vector<std::string> records;
    for (const velagraph::Object* o : g.objects) {
      std::string text = o->AbsID() + " (";
      for (size_t i = 0; i < o->ReferenceCount(); ++i) {
        const velagraph::Object* scope = o->ReferenceScope(i);
        text += scope == nullptr ? "-" : scope == g.root ? "root" : scope->AbsID();
        text += " ";
      }
      records.push_back(text + ")");
    }
    for (const velagraph::Edge* e : g.edges) records.push_back(e->AbsID());
    std::sort(records.begin(), records.end());
    std::string text;
    for (const std::string& r : records) text += r + " | ";
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = std::make_shared<velair::MemoryFS>();
    fs->Add("f.vela", c.file);
    GraphCompileOptions options;
    options.fs = fs;
    auto imported = Compile("x.vela", c.importing, options);
    ASSERT_FALSE(imported.err) << imported.err.Message();
    auto written = CompileText(c.inline_form);
    ASSERT_FALSE(written.err) << written.err.Message();
    EXPECT_EQ(describe(*imported.graph), describe(*written.graph));
  }
}

// Boards: one graph per layer, scenario and step, names checked, folders
// recognised, tween frames named and labelled like their step.
TEST(VelaGraphCompile, Boards) {
  struct Case {
    const char* name;
    const char* text;
    bool folder_only;
    std::string layers, scenarios, steps;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"empty", "", true, "", "", ""},
           {"only layers", "layers: {x: {a}; y: {b}}\n", true, "x y", "", ""},
           {"objects and scenarios", "a\nscenarios: {s: {b}}\n", false, "", "s", ""},
           {"steps", "steps: {one: {a}; two: {b}}\n", true, "", "", "one two"},
       }) {
    SCOPED_TRACE(c.name);
    auto out = CompileText(c.text);
    ASSERT_FALSE(out.err) << out.err.Message();
    const velagraph::Graph& g = *out.graph;
    EXPECT_EQ(g.is_folder_only, c.folder_only);
    EXPECT_EQ(Names(g.layers), c.layers);
    EXPECT_EQ(Names(g.scenarios), c.scenarios);
    EXPECT_EQ(Names(g.steps), c.steps);
    for (const auto* list : {&g.layers, &g.scenarios, &g.steps}) {
      for (velagraph::Graph* board : *list) {
        EXPECT_EQ(board->parent, &g);
        EXPECT_NE(board->Ast(), nullptr);
        EXPECT_NE(board->base_ast, nullptr);
      }
    }
  }
  // A scenario holds its base's objects and its own.
  auto out = CompileText("a\nscenarios: {s: {b}}\n");
  ASSERT_FALSE(out.err);
  EXPECT_EQ(ObjectIDs(*out.graph->scenarios[0]), "a b");
  EXPECT_EQ(ObjectIDs(*out.graph), "a");
}

// Every board lists its objects and edges in source order, so a board that
// inherits its base unchanged lists them as the base does, though a
// container's inner edges are made while its map is read, before the
// outer edges written above them.
TEST(VelaGraphCompile, NestedBoardsListInSourceOrder) {
  GraphCompileOptions options;
  options.animate_duration = 1000;
  auto out = CompileText(
      "vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n"
      "a.x\nb\na.x -> b\na.x -> a.y\nb -> c\na.x.style.fill: blue\n"
      "layers: {l: {p.q -> r\np.q -> p.w}}\n"
      "scenarios: {sc: {}}\n"
      "steps: {\n  s1: {}\n  s2: {a.x.style.fill: red}\n  s3: {d -> a.x}\n}\n",
      options);
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Graph& g = *out.graph;
  const std::string objects = "a a.x b a.y c";
  const std::string edges = "(a.x -> b)[0] a.(x -> y)[0] (b -> c)[0]";
  ASSERT_EQ(g.steps.size(), 3u);
  ASSERT_FALSE(g.steps[1]->tween_frames.empty());
  struct Case {
    const char* name;
    const velagraph::Graph* board;
    std::string objects, edges;
  };
  std::vector<Case> cases = {
      {"root", &g, objects, edges},
      {"layer", g.layers.at(0), "p p.q r p.w", "(p.q -> r)[0] p.(q -> w)[0]"},
      {"scenario", g.scenarios.at(0), objects, edges},
      {"unchanged step", g.steps[0], objects, edges},
      {"restyled step", g.steps[1], objects, edges},
      {"step with more", g.steps[2], objects + " d", edges + " (d -> a.x)[0]"},
  };
  for (const velagraph::Graph* frame : g.steps[1]->tween_frames) {
    cases.push_back({"tween frame", frame, objects, edges});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ObjectIDs(*c.board), c.objects);
    EXPECT_EQ(EdgeIDs(*c.board), c.edges);
  }
}

TEST(VelaGraphCompile, BoardNamesAreUnique) {
  auto out = CompileText("layers: {a: {x}}\nscenarios: {a: {y}}\n");
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.graph, nullptr);
  EXPECT_EQ(out.err.Message(), "x.vela:2:13: board name a already used by another board");
}

// Each board's syntax as written is the map of its own statement, the
// first naming it in the first of its group's statements that holds it:
// a group written in several statements, a board written twice, a board
// without a map (given an empty one, placed at the start) and a board
// nested in another.
TEST(VelaGraphCompile, BoardsFindTheSyntaxTheyWereWrittenIn) {
  auto out = CompileText(
      "steps: {a: {x}}\n"
      "q\n"
      "steps: {b: {y; z}; c}\n"
      "layers: {l: {w; steps: {e: {t}}}}\n"
      "steps: {a: {v}; d: {u}}\n");
  ASSERT_FALSE(out.err) << out.err.Message();
  auto describe = [](const velagraph::Graph& board) {
    if (board.base_ast == nullptr) return board.name + " none";
    return board.name + " " + std::to_string(board.base_ast->range.Start().line) + "/" +
           std::to_string(board.base_ast->nodes.size());
  };
  std::string steps;
  for (const velagraph::Graph* step : out.graph->steps) steps += describe(*step) + "; ";
  EXPECT_EQ(steps, "a 0/1; b 2/2; c 1/0; d 4/1; ");
  ASSERT_EQ(out.graph->layers.size(), 1u);
  const velagraph::Graph& layer = *out.graph->layers[0];
  EXPECT_EQ(describe(layer), "l 3/2");
  ASSERT_EQ(layer.steps.size(), 1u);
  EXPECT_EQ(describe(*layer.steps[0]), "e 3/1");
}

TEST(VelaGraphCompile, StepsWithTweenFrames) {
  GraphCompileOptions options;
  options.animate_duration = 1000;
  auto out = CompileText(
      "vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n"
      "a.style.fill: red\nsteps: {\n  one: First {a.style.fill: red}\n"
      "  two: Second {a.style.fill: blue}\n}\n",
      options);
  ASSERT_FALSE(out.err) << out.err.Message();
  ASSERT_EQ(out.graph->steps.size(), 2u);
  const velagraph::Graph& two = *out.graph->steps[1];
  EXPECT_FALSE(two.tween_frames.empty());
  EXPECT_EQ(two.root->attributes().label.value, "Second");
  for (const velagraph::Graph* frame : two.tween_frames) {
    EXPECT_EQ(frame->name, "two");
    EXPECT_EQ(frame->parent, &two);
    EXPECT_EQ(frame->root->attributes().label.value, "Second");
    EXPECT_EQ(frame->IDA(), two.IDA());
  }
  ASSERT_TRUE(out.config.has_value());
  EXPECT_EQ(out.config->animate_duration, 1000);
}

// Misused keywords give positioned messages, all of them, and no graph.
TEST(VelaGraphCompile, MessagesArePositioned) {
  struct Case {
    const char* text;
    std::string message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a: {opacity: 0.5}\n", "x.vela:1:5: opacity must be style.opacity"},
           {"a: {source-arrowhead: x}\n",
            "x.vela:1:5: \"source-arrowhead\" can only be used on connections"},
           {"elk-layer-constraint: first\n",
            "x.vela:1:1: elk-layer-constraint can only be set on shapes"},
           {"a: {elk-layer-constraint: middle}\n",
            "x.vela:1:27: elk-layer-constraint expects first, last or none, got \"middle\""},
           {"a: {style: red}\n",
            "x.vela:1:5: \"style\" expected to be set to a map of key-values, or contain an "
            "additional keyword like \"style.opacity: 0.4\""},
           {"classes: {c: {x}}\n",
            "x.vela:1:15: x is an invalid class field, must be reserved "
            "keyword"},
           {"a -> b: {x: y}\n", "x.vela:1:10: edge map keys must be reserved keywords"},
       }) {
    SCOPED_TRACE(c.text);
    auto out = CompileText(c.text);
    EXPECT_EQ(out.graph, nullptr);
    EXPECT_EQ(out.err.Message(), c.message);
  }
}

TEST(VelaGraphCompile, Classes) {
  // Applied by a name in any case, before the object's own fields.
  auto out = CompileText("classes: {Lead: {elk-layer-constraint: first}}\na.class: lead\n");
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.graph->root->HasChild({"a"}).first->elk_layer_constraint(), "FIRST");

  struct Case {
    const char* name;
    const char* text;
    std::string message;  // empty: compiles
  };
  for (const Case& c : std::initializer_list<Case>{
           {"comma hint", "classes: {a: {shape: x}; b: {shape: y}}\nz.class: a,b\n",
            "x.vela:2:3: class \"a,b\" not found. Did you mean to use \";\" to separate array "
            "items?"},
           {"comma, one class only", "classes: {a: {shape: x}}\nz.class: a,b\n", ""},
           {"cycle", "classes: {a: {class: a}}\nz.class: a\n",
            "x.vela:1:15: \"class\" cannot appear within \"classes\"\n"
            "x.vela:1:15: class \"a\" forms a reference cycle"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = CompileText(c.text);
    EXPECT_EQ(r.err ? r.err.Message() : "", c.message);
    EXPECT_EQ(r.graph == nullptr, !c.message.empty());
  }
}

TEST(VelaGraphCompile, StopsOnCancelAndBudgets) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  GraphCompileOptions cancelled;
  cancelled.ctx = ctx;
  cancel();
  auto out = CompileText("a -> b\n", cancelled);
  EXPECT_EQ(out.graph, nullptr);
  EXPECT_EQ(out.err.Message(), cancelled.ctx.Err().Message());

  // Every nested board is paid for as a copy of its map.
  std::string text = "layers: {\n";
  for (int i = 0; i < 50; ++i) text += "  l" + std::to_string(i) + ": {a -> b -> c -> d}\n";
  text += "}\n";
  GraphCompileOptions tight;
  tight.max_variable_expansion = 200;
  auto budget = CompileText(text, tight);
  EXPECT_EQ(budget.graph, nullptr);
  EXPECT_EQ(budget.err.Message(),
            "variable substitution expansion exceeds limit of 200 work units");
  EXPECT_FALSE(CompileText(text).err);
}

// What a compile of `text` pays to its variable-expansion budget by the
// rule: the IR's own work; then a copy of the root board, of each nested
// board in turn (and once more after its own boards when it has some), and
// of the root once more; and a copy of a class map for each of
// `class_copies` uses of `class_name`.
struct BudgetByRule {
  int64_t root_paid = 0;  // up to and with the root's first copy
  int64_t total = 0;
};

BudgetByRule GraphBudgetByRule(const std::string& text, const char* class_name, int class_copies) {
  auto parsed = velaparser::ParseContext(base::Context(), "x.vela", text);
  velair::CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  velair::CompileResult ir = velair::Compile(parsed.map, options);
  EXPECT_NE(ir.root, nullptr) << ir.err.Message();
  if (ir.root == nullptr) return {};
  const velair::VariableExpansionBudget& budget = ir.root->OwnVariableExpansion();
  auto charge = [&](velair::Map* m) {
    EXPECT_FALSE(velair::ReserveVariableExpansionCopy(base::Context(), m));
  };
  std::function<void(velair::Map*)> boards = [&](velair::Map* m) {
    bool nested = false;
    for (std::string_view kind : {"layers", "scenarios", "steps"}) {
      velair::Field* group = m->GetFieldByName(kind);
      if (group == nullptr || group->map() == nullptr) continue;
      for (velair::Field* f : group->map()->fields) {
        nested = true;
        charge(f->map());
        boards(f->map());
      }
    }
    if (nested) charge(m);
  };
  BudgetByRule out;
  charge(ir.root);
  out.root_paid = budget.used;
  boards(ir.root);
  if (class_name != nullptr) {
    velair::Field* classes = ir.root->GetFieldByName("classes");
    velair::Map* class_map = classes->map()->GetFieldByName(class_name)->map();
    for (int i = 0; i < class_copies; ++i) charge(class_map);
  }
  out.total = budget.used;
  return out;
}

// Forty edges, some with maps, and steps that change, add and remove some.
std::string ManyEdgesWithSteps() {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "a" + std::to_string(i) + " -> b" + std::to_string(i % 3);
    text += i % 8 == 3 ? ": {style.stroke: red}\n" : "\n";
  }
  return text +
         "steps: {s0: {(a4 -> b1)[0]: four}; s1: {x -> y; (a11 -> b2)[0]: null}; s2: {a0 -> b0}}\n";
}

// The root board is paid for once its own fields are compiled, and its
// boards after: whatever the order, a compile fits exactly the budget the
// rule asks for, and one unit less ends it with the budget's error and no
// graph, ahead of any message the board's compile found; so does a budget
// one unit short of the root's own copy, and one that holds the root but
// not its boards.
TEST(VelaGraphCompile, BudgetLimitsOfABoardWithBoards) {
  struct Case {
    const char* name;
    std::string text;
    const char* class_name = nullptr;
    int class_copies = 0;
    // What the compile gives with the whole budget: a graph, or this.
    const char* message = "";
  };
  const Case cases[] = {
      {"steps", "a -> b\nsteps: {s1: {a.style.fill: red}; s2: {b: B}}\n"},
      {"contents of every kind, nested boards",
       "x: {y: {z: 1}}\nl: [1; 2; {k: v}]\nx -> l: e {style.stroke: red}\n"
       "layers: {p: {q}}\nscenarios: {sc: {x.y.z: 2; steps: {t: {x: X}}}}\n"},
      {"variables spread and received whole",
       "vars: {v: {p: 1}; c: blue}\na: ${v}\nb: {...${v}; style.fill: ${c}}\n"
       "steps: {s: {a.p: 2}}\n"},
      {"boards first", "steps: {s: {a: A}}\na -> b\nc: {d}\n"},
      {"classes", "classes: {k: {style.fill: red}}\na.class: k\nb\nsteps: {s: {b: B}}\n", "k", 2},
      {"a message of the root's compile", "a.style.opacity: 2\nsteps: {s: {a: A}}\n", nullptr, 0,
       "x.vela:1:18: expected \"opacity\" to be a number between 0.0 and 1.0"},
      {"steps holding most of a long list of the root's edges", ManyEdgesWithSteps()},
  };
  const std::string refused = "variable substitution expansion exceeds limit of %d work units";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetByRule need = GraphBudgetByRule(c.text, c.class_name, c.class_copies);
    ASSERT_GT(need.total, need.root_paid);
    for (bool shared : {true, false}) {
      SCOPED_TRACE(shared ? "shared" : "unshared");
      auto compile = [&](int64_t limit) {
        GraphCompileOptions options;
        options.max_variable_expansion = limit;
        return shared ? Compile("x.vela", c.text, options)
                      : internal::CompileWithoutSharing("x.vela", c.text, options);
      };
      auto whole = compile(need.total);
      EXPECT_EQ(whole.err ? whole.err.Message() : "", c.message);
      EXPECT_EQ(whole.graph == nullptr, *c.message != '\0');
      for (int64_t limit : {need.total - 1, need.root_paid, need.root_paid - 1}) {
        auto out = compile(limit);
        EXPECT_EQ(out.graph, nullptr) << limit;
        EXPECT_EQ(out.err.Message(), base::Sprintf(refused, limit));
      }
    }
  }
}

// Links that name a board stay when the board exists and is not the one
// that holds them; links that are no board path stay as they are.
TEST(VelaGraphCompile, BoardLinks) {
  auto root = velagraph::NewGraph();
  auto board = [&](velagraph::Graph* parent, std::vector<velagraph::Graph*> velagraph::Graph::*list,
                   const char* name) {
    velagraph::Graph* g = parent->NewGraph();
    g->parent = parent;
    g->name = name;
    (parent->*list).push_back(g);
    return g;
  };
  velagraph::Graph* x = board(root.get(), &velagraph::Graph::layers, "x");
  velagraph::Graph* sc = board(root.get(), &velagraph::Graph::scenarios, "sc");
  velagraph::Graph* s1 = board(sc, &velagraph::Graph::steps, "s1");
  struct Case {
    velagraph::Graph* on;
    std::string link;
    bool stays;
  };
  const Case cases[] = {
      {root.get(), "root.layers.x", true},
      {x, "root.layers.x", false},  // its own board
      {root.get(), "root.layers.nope", false},
      {root.get(), "root", false},
      {x, "root", true},
      {s1, "root.scenarios.sc.steps.s1", false},  // its own board, nested
      {x, "root.scenarios.sc.steps.s1", true},
      {root.get(), "https://example.com/a", true},
      {root.get(), "/docs/a.html", true},
      {root.get(), "docs/a.html", true},
      {root.get(), "layers.x", false},
      {root.get(), "a b (", true},
  };
  std::vector<velagraph::Object*> objects;
  for (const Case& c : cases) {
    velagraph::Object* o = c.on->root->NewObject("o" + std::to_string(objects.size()));
    o->MutableAttributes().link = velagraph::Scalar{.value = c.link};
    objects.push_back(o);
  }
  internal::Compiler compiler(base::Context{});
  compiler.ValidateBoardLinks(*root);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].link + " on " + (cases[i].on->name.empty() ? "root" : cases[i].on->name));
    EXPECT_EQ(objects[i]->attributes().link.has_value(), cases[i].stays);
  }
}

// A compiled link to a board that does not exist, or to the board that
// holds it, is dropped however the object got it: its own statement, a
// class, a glob, a step, a layer or an imported file; other links stay.
TEST(VelaGraphCompile, CompiledBoardLinksAreChecked) {
  auto fs = std::make_shared<velair::MemoryFS>();
  fs->Add("f.vela", "b.link: layers.nope\nc.link: https://example.com\n");
  GraphCompileOptions options;
  options.fs = fs;
  struct Case {
    const char* text;
    const char* board;  // "" for the root, else a layer or step's name
    const char* object;
    bool linked;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.link: layers.nope\n", "", "a", false},
           {"a.link: layers.l\nlayers: {l: {x}}\n", "", "a", true},
           {"a.link: https://example.com\n", "", "a", true},
           {"classes: {k: {link: layers.nope}}\na.class: k\n", "", "a", false},
           {"classes: {k: {link: layers.l}}\na.class: k\nlayers: {l: {x}}\n", "", "a", true},
           {"*.link: layers.nope\na\n", "", "a", false},
           {"a\nsteps: {s1: {a.link: layers.nope}}\n", "s1", "a", false},
           {"a\nsteps: {s1: {a.link: root}}\n", "s1", "a", true},
           {"layers: {l: {a.link: layers.l}}\n", "l", "a", false},
           {"a: @f\n", "", "a.b", false},
           {"a: @f\n", "", "a.c", true},
       }) {
    SCOPED_TRACE(std::string(c.text) + " " + c.object);
    GraphCompileResult out = CompileText(c.text, options);
    ASSERT_NE(out.graph, nullptr) << out.err.Message();
    const velagraph::Graph* board = out.graph.get();
    if (*c.board != 0) {
      board = nullptr;
      for (const auto* list : {&out.graph->layers, &out.graph->steps}) {
        for (const velagraph::Graph* g : *list) {
          if (g->name == c.board) board = g;
        }
      }
      ASSERT_NE(board, nullptr);
    }
    const velagraph::Object* found = nullptr;
    for (const velagraph::Object* o : board->objects) {
      if (o->AbsID() == c.object) found = o;
    }
    ASSERT_NE(found, nullptr) << ObjectIDs(*board);
    EXPECT_EQ(found->attributes().link.has_value(), c.linked);
  }
}

TEST(VelaGraphCompile, BoardLinkSyntax) {
  struct Case {
    std::string link;
    bool refused;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"layers.x", false},
           {"https://a.b/c", false},
           {"plain text", false},
           {"layers.x: y", true},
           {"root.a;b", true},
           {"Steps.a;b", true},
           {"layers.x;y/z", false},
           {"_.a;b", true},
           {"other.a;b", false},
       }) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(static_cast<bool>(BoardLinkSyntax(c.link)), c.refused);
  }
}

// A keyword's field is the one the IR's own lookup by name finds, in every
// map, whatever the case, the quoting and the other names around it (names
// beyond ASCII among them, some folding to a keyword), for names the IR
// hashed and for names it did not.
TEST(VelaGraphCompile, KeywordFieldIsTheFieldTheIrFinds) {
  for (std::string_view text : {
           "shape: circle\nclass: a\n",
           "SHAPE: circle\nCLass: a\n",
           "\"shape\": x\nShape: circle\n'class': y\n",
           "\xC5\xBFhape: circle\ncla\xC5\xBF\xC5\xBF: a\n",  // long s folds to "s"
           "\xC3\xA9: 1\nshape: circle\n",
           "shapes: x\nclas: y\nvar: z\n",
           "vars: {x: 1}\nVARS: {y: 2}\nclasses: {a: {style.fill: red}}\n",
           "x: {SHAPE: circle; y: {class: a}}\nlayers: {l: {z}}\nSteps: {s: {w}}\n",
           "scenarios: {a: {b}}\n\"layers\": {q}\n",
           "",
       }) {
    SCOPED_TRACE(text);
    auto parsed = velaparser::ParseContext(base::Context(), "x.vela", text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    velair::CompileResult ir = velair::Compile(parsed.map, {});
    ASSERT_FALSE(ir.err) << ir.err.Message();
    std::vector<const velair::Map*> maps{ir.root};
    for (size_t i = 0; i < maps.size(); ++i) {
      for (const velair::Field* f : maps[i]->fields) {
        if (f->map() != nullptr) maps.push_back(f->map());
      }
    }
    for (bool hashed : {true, false}) {
      SCOPED_TRACE(hashed ? "names hashed" : "hashes forgotten");
      for (const velair::Map* m : maps) {
        for (std::string_view keyword :
             {"shape", "class", "classes", "vars", "layers", "scenarios", "steps"}) {
          SCOPED_TRACE(keyword);
          // The IR's lookup below hashes names again.
          for (const velair::Field* f : m->fields) {
            if (!hashed) f->name_hashed = false;
          }
          velair::Field* found = internal::KeywordField(*m, keyword);
          EXPECT_EQ(found, m->GetFieldByName(keyword));
        }
      }
    }
  }
}

}  // namespace
}  // namespace vela::velacompiler

namespace vela::velacompiler {
namespace compile_threads_test {

// Compiles share nothing: four at once give the graphs one alone gives.
TEST(VelaGraphCompile, FourCompilesAtOnce) {
  std::string text =
      "classes: {hot: {style.fill: red}}\nvars: {vela-config: {pad: 4}; vela-legend: {k}}\n"
      "a.class: hot\na -> b: |md *x*|\nt: {shape: sql_table; id: int}\n"
      "steps: {one: {a.style.opacity: 0.5}; two: {c}}\n";
  auto summary = [](const GraphCompileResult& out) {
    if (out.err) return out.err.Message();
    std::string s;
    for (const velagraph::Graph* g :
         {out.graph.get(), out.graph->steps.at(0), out.graph->steps.at(1)}) {
      for (const velagraph::Object* o : g->objects) s += o->AbsID() + " ";
      for (const velagraph::Edge* e : g->edges) s += e->AbsID() + " ";
      s += "| ";
    }
    return s;
  };
  std::string alone = summary(Compile("x.vela", text, {}));
  ASSERT_EQ(alone, "a b t (a -> b)[0] | a b t (a -> b)[0] | a b t c (a -> b)[0] | ");
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) results[i] = summary(Compile("x.vela", text, {}));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, alone);
}

}  // namespace compile_threads_test
}  // namespace vela::velacompiler
