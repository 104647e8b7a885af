// The graph compile over an IR whose boards share their bases' fields must
// give exactly what it gives over whole copies: the same graphs, settings
// and messages for every IR corpus file (the fuzz seeds too) and for the
// benchmark diagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velacompiler/tests/describe_graph.h"
#include "vela/velair/tests/bench_texts.h"
#include "vela/velair/tests/test_files.h"
#include "vela/velaparser/parser.h"

namespace vela::velacompiler {
namespace sharing_test {

using testing::Describe;

void ExpectSameShared(const std::string& name, const std::string& text,
                      GraphCompileOptions options = {}) {
  SCOPED_TRACE(name);
  std::string shared = Describe(Compile(name, text, options));
  std::string whole = Describe(internal::CompileWithoutSharing(name, text, options));
  EXPECT_EQ(shared, whole);
}

using BoardReader = std::function<std::string(const velagraph::Graph&)>;

// Compiles `text` (a base and `steps` steps) once for each board, runs
// `write` on that board, and expects every other board to `read` as before
// and the written one otherwise (when `changes`). `check_before` looks at
// the boards as read before the write. The boards are read before the
// write, and also only after it (what they read before is then taken from
// a compile of its own): a board that makes a part of its own only when
// first read must not take it from a board already written.
void ExpectWritesStayOnTheirBoard(
    const std::string& text, size_t steps, const BoardReader& read,
    const std::function<void(velagraph::Graph&)>& write, bool changes = true,
    const std::function<void(const std::vector<std::string>&)>& check_before = nullptr) {
  auto compile = [&](std::vector<velagraph::Graph*>& boards) {
    auto out = Compile("x.vela", text, {});
    if (out.err) ADD_FAILURE() << out.err.Message();
    if (out.graph == nullptr) return out;
    boards = {out.graph.get()};
    boards.insert(boards.end(), out.graph->steps.begin(), out.graph->steps.end());
    return out;
  };
  for (bool read_first : {true, false}) {
    SCOPED_TRACE(read_first ? "read before the write" : "read only after the write");
    for (size_t written = 0; written <= steps; ++written) {
      SCOPED_TRACE(::testing::Message() << "board " << written);
      std::vector<velagraph::Graph*> boards;
      auto out = compile(boards);
      ASSERT_EQ(boards.size(), steps + 1);
      std::vector<velagraph::Graph*> reference_boards = boards;
      decltype(out) reference;  // holds reference_boards when they are its own
      if (!read_first) reference = compile(reference_boards);
      ASSERT_EQ(reference_boards.size(), steps + 1);
      std::vector<std::string> before;
      for (const velagraph::Graph* g : reference_boards) before.push_back(read(*g));
      if (check_before) check_before(before);
      write(*boards[written]);
      for (size_t i = 0; i < boards.size(); ++i) {
        if (i != written) {
          EXPECT_EQ(read(*boards[i]), before[i]) << i;
        }
      }
      if (changes) {
        EXPECT_NE(read(*boards[written]), before[written]);
      }
    }
  }
}

TEST(VelaGraphSharing, CorpusFilesGiveTheSameGraphsAsWholeCopies) {
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 30u);
  for (const auto& path : files) {
    std::string text = velair::testing::ReadTestFile(path);
    ExpectSameShared(path.filename().string(), text);
    ExpectSameShared(path.filename().string() + " (small budgets)", text, testing::SmallBudgets());
  }
}

TEST(VelaGraphSharing, BenchmarkDiagramsGiveTheSameGraphsAsWholeCopies) {
  GraphCompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  ExpectSameShared("bench.vela", velair::testing::GenerateIrBenchText(200), options);
  options.fs = velair::testing::BenchFs();
  ExpectSameShared("full.vela", velair::testing::GenerateFullIrBenchText(200), options);
}

// A step that redefines a class uses its own definition on a field it
// shares with its base, and the base keeps its own.
TEST(VelaGraphSharing, AStepRedefiningAClassUsesItsOwn) {
  std::string text =
      "classes: {hot: {style.fill: red}}\n"
      "a: {class: hot; b}\n"
      "steps: {s1: {classes.hot.style.fill: blue}; s2: {x}}\n";
  auto out = Compile("x.vela", text, {});
  ASSERT_FALSE(out.err) << out.err.Message();
  auto fill = [](const velagraph::Graph& g) {
    auto [a, ok] = g.root->HasChild({"a"});
    if (!ok || !a->attributes().style.fill.has_value()) return std::string("none");
    return a->attributes().style.fill->value;
  };
  EXPECT_EQ(fill(*out.graph), "red");
  ASSERT_EQ(out.graph->steps.size(), 2u);
  EXPECT_EQ(fill(*out.graph->steps[0]), "blue");
  EXPECT_EQ(fill(*out.graph->steps[1]), "blue");
  EXPECT_NE(Describe(out).find("\n   object a refs=1 label=a@x.vela:2:1 shape=rectangle "
                               "fill=blue@x.vela:3:14 class=hot\n"),
            std::string::npos)
      << Describe(out);
  ExpectSameShared("x.vela", text);
}

// Steps copy what they compiled in their base for the fields and edges they
// left as they were; every board still equals the compile over whole
// copies. Counts: fields (and their objects) and edges copied.
TEST(VelaGraphSharing, StepsCopyWhatTheyShareWithTheirBase) {
  GraphCompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  std::string text = velair::testing::GenerateIrBenchText(200);
  internal::CopyCounts copies;
  auto out = internal::CompileCountingCopies("bench.vela", text, options, copies);
  ASSERT_FALSE(out.err) << out.err.Message();
  // Each of the ten steps changes c0.n0 and shares the other 19 containers
  // (11 objects each, with the edges inside them) and the 126 edges between
  // containers that do not touch c0.
  EXPECT_EQ(copies.fields, 10u * 19);
  EXPECT_EQ(copies.objects, 10u * 19 * 11);
  EXPECT_EQ(copies.edges, 10u * 126);
  // The root board's records lent what they share to those kept: its 200
  // leaves and 200 edges hold nothing of their own, and its store passes
  // them by when it goes; its containers hold their children.
  size_t objects_owning_nothing = 0;
  for (const velagraph::Object* o : out.graph->objects) objects_owning_nothing += o->OwnsNothing();
  size_t edges_owning_nothing = 0;
  for (const velagraph::Edge* e : out.graph->edges) edges_owning_nothing += e->OwnsNothing();
  EXPECT_EQ(objects_owning_nothing, 200u);
  EXPECT_EQ(edges_owning_nothing, 200u);
  EXPECT_EQ(Describe(out), Describe(internal::CompileWithoutSharing("bench.vela", text, options)));
}

// What a copied field or edge depends on beyond its own nodes: each case
// equals the compile over whole copies (with default and small budgets),
// and copies what it may.
TEST(VelaGraphSharing, CopiesOnlyWhatWouldCompileTheSame) {
  struct Case {
    const char* name;
    const char* text;
    size_t fields;  // copied top fields
    size_t edges;   // copied top edges
    bool fails = false;
  };
  const Case cases[] = {
      {"plain", "a: {b}\nc: {d}\na.b -> c.d: e\nsteps: {s1: {x}; s2: {y}}\n", 4, 2},
      {"a field using a class is compiled",
       "classes: {hot: {style.fill: red}}\na: {class: hot; b}\nc: {d}\n"
       "steps: {s1: {classes.hot.style.fill: blue}; s2: {x}}\n",
       2, 0},
      {"a step changing the root's shape",
       "a: {b}\nc: {d}\na.b -> c.d\nsteps: {s1: {shape: sequence_diagram}; s2: {x}}\n", 0, 0},
      {"an edge written in a field to a top object", "a: {b; _.c -> b}\nc\nsteps: {s1: {x}}\n", 1,
       0},
      {"a reference from another field's map", "x: {y: {_._.a.b: 1}}\na: {b}\nsteps: {s1: {z}}\n",
       1, 0},
      {"class and table rows",
       "t: {shape: class; +a: int; -b(): void; c: {label: c}}\n"
       "q: {shape: sql_table; id: int {constraint: primary_key}; name}\n"
       "steps: {s1: {z}; s2: {t.+a: string}}\n",
       3, 0},
      {"a root of class shape reads its rows' labels",
       "shape: class\na: int {style.underline: true}\nb: {label: b}\nc: {label: x}\n"
       "steps: {s1: {d}}\n",
       3, 0},
      {"edges inside a field, numbered and with arrowheads",
       "a: {b -> c; b -> c; c <- b: {source-arrowhead: {shape: diamond; label: 1}}}\n"
       "steps: {s1: {z}}\n",
       1, 0},
      {"equivalent top edges copied and compiled",
       "a: {b}\nc\na.b -> c\na.b -> c\nc -> a.b\nsteps: {s1: {x}; s2: {a.b -> c}}\n", 1, 0},
      {"a top edge with a map among equivalent copied ones",
       "a: {b}\nc: {d}\na.b -> c.d\na.b -> c.d: {style.stroke: red}\na.b -> c.d\n"
       "steps: {s1: {x}; s2: {y}}\n",
       4, 4},
      {"equivalent top edges between copies",
       "a: {b}\nd: {e}\na.b -> d.e\nd.e -> a.b\na.b -> d.e\nsteps: {s1: {x}; s2: {y}}\n", 4, 6},
      {"edges in a sequence diagram",
       "s: {shape: sequence_diagram; a -> b; b -> a}\nt: {c}\ns.a -> s.b\nt.c -> s.a\n"
       "steps: {s1: {x}}\n",
       2, 0},
      {"a root that is a sequence diagram",
       "shape: sequence_diagram\na: {b}\nc: {d}\na.b -> c.d\nsteps: {s1: {e}}\n", 2, 0},
      {"scenarios and layers",
       "a: {b}\nc: {d}\na.b -> c.d\nscenarios: {x: {a.b.style.fill: red}; y: {e}}\n"
       "layers: {l: {a: {b}}}\n",
       3, 1},
      {"steps in a scenario", "a: {b}\nscenarios: {x: {steps: {s1: {c}; s2: {d}}}}\n", 3, 0},
      {"a step relabelling a shared container", "a: A {b}\nc: {d}\nsteps: {s1: {a: B}}\n", 1, 0},
      {"a step deleting a field", "a: {b}\nc: {d}\na.b -> c.d\nsteps: {s1: {c: null}}\n", 1, 0},
      {"a step adding below a shared field's object through an edge",
       "a: {b}\nc: {d}\nsteps: {s1: {a.b.x -> c.d}}\n", 0, 0},
      {"near and links in a shared field",
       "a: {b: {near: a.c}; c: {link: layers.l}}\nn: {near: top-center}\nlayers: {l: {x}}\n"
       "steps: {s1: {y}}\n",
       2, 0},
      {"a key check failing in a shared field",
       "a: {b: {shape: circle; width: 10; height: 20}}\nc: {d}\nsteps: {s1: {x}; s2: {c.e}}\n", 3,
       0, true},
      {"a key check failing in a step's own field",
       "a: {b: {shape: circle; width: 10}}\nc: {d}\nsteps: {s1: {a.b.height: 20}}\n", 1, 0, true},
      {"a key check failing in a step's own field between copied ones",
       "c: {d}\na: {b: {shape: circle; width: 10}}\ne: {f}\nsteps: {s1: {a.b.height: 20}}\n", 2, 0,
       true},
      {"board checks reporting on shared fields",
       "a: {b: {near: top-center}; t: {shape: text; label: \" \"}}\n"
       "g: {grid-rows: 2; x: {label.near: top-left}; y}\ng.y -> g\nc: {d}\n"
       "steps: {s1: {z}; s2: {c.e}}\n",
       5, 2, true},
      {"a step making its root a grid around shared label positions",
       "a: {label.near: top-left}\nc: {d}\nsteps: {s1: {grid-rows: 2}}\n", 2, 0, true},
      {"a step placing a shared near target near a constant",
       "a: {near: c}\nc\nb: {d}\nsteps: {s1: {c.near: top-center}}\n", 2, 0, true},
      {"links beside shared fields without any",
       "a: {b}\nc: {link: steps.s1}\ne: {link: layers.none}\nlayers: {l: {x}}\n"
       "steps: {s1: {d: {link: root}}; s2: {a.x}}\n",
       6, 0},
      {"a quoted keyword naming an object", "\"style\": {x}\nsteps: {s1: {y}}\n", 1, 0},
      {"a shared field written in pieces around another",
       "a.b\nc: {e}\na.d\nc.e -> a.d\nsteps: {s1: {x}; s2: {a.g}}\n", 3, 1},
      {"a step's own class rows between copies",
       "a: {b}\nt: {shape: class; +x: int}\nc: {d}\na.b -> c.d\nsteps: {s1: {t.+y: int}}\n", 2, 1},
      {"equivalent top edges of every arrow copied",
       "a: {b}\nd: {e}\na.b -> d.e\nd.e <- a.b\na.b <-> d.e\nd.e -> a.b\na.b -- d.e\n"
       "a.b -> d.e\nsteps: {s1: {x}; s2: {y}; s3: {(a.b -> d.e)[1].label: one}}\n",
       6, 17},
      {"top edges between a container and its child copied",
       "a: {b}\nf\na.b -> a\na -> a.b\na.b -> a\nsteps: {s1: {x}; s2: {y}}\n", 2, 6},
      {"a top field named by an underscore", "_: {x}\na: {b}\nsteps: {s1: {y}}\n", 0, 0, true},
      {"tweened steps",
       "vars: {vela-config: {animate-interval: 40; animate-duration: 200}}\n"
       "a: {b: {style.opacity: 0.2}}\nc: {d}\na.b -> c.d\n"
       "steps: {s1: {a.b.style.opacity: 0.8}; s2: {x}}\n",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::CopyCounts copies;
    auto out = internal::CompileCountingCopies("x.vela", c.text, {}, copies);
    EXPECT_EQ(static_cast<bool>(out.err), c.fails) << out.err.Message();
    EXPECT_EQ(copies.fields, c.fields);
    EXPECT_EQ(copies.edges, c.edges);
    ExpectSameShared("x.vela", c.text);
    ExpectSameShared("x.vela (small budgets)", c.text, testing::SmallBudgets());
  }
}

// Boards share what their copied objects hold until one of them writes it
// (as sizing writes labels): after a write to every object of one board,
// each other board reads as it did. The steps copy containers without a
// shape, which every board gives the default one.
TEST(VelaGraphSharing, AWriteToOneBoardLeavesTheOthersAsTheyWere) {
  const std::string text =
      "a: {b}\nc: {d: {e}}\nf: {label: |md # g|}\na.b -> c.d\n"
      "steps: {s1: {x}; s2: {y}; s3: {z}}\n";
  auto read = [](const velagraph::Graph& g) {
    std::string out;
    for (const velagraph::Object* o : g.objects) {
      out +=
          o->AbsID() + "=" + o->attributes().label.value + "/" + o->attributes().shape.value + " ";
    }
    for (const velagraph::Edge* e : g.edges) out += e->AbsID() + " ";
    return out;
  };
  ExpectWritesStayOnTheirBoard(
      text, 3, read,
      [](velagraph::Graph& board) {
        for (velagraph::Object* o : board.objects) {
          velagraph::SetLabelText(*o, "written");
          o->MutableAttributes().shape.value = "hexagon";
        }
      },
      true,
      [](const std::vector<std::string>& before) {
        EXPECT_NE(before[1].find(" c.d=d/rectangle "), std::string::npos) << before[1];
      });
  ExpectSameShared("x.vela", text);
}

// What else a board's copy shares with its record or copies from it (its
// children by id, its declaring map, its references, an edge's attributes)
// stays the board's own too: after writing them on every object and edge
// of one board, the others read as they did.
TEST(VelaGraphSharing, WritesToChildrenMapsAndReferencesStayOnTheirBoard) {
  const std::string text =
      "a: {b; c: {d}}\ne: {f}\na.b -> a.c.d: x\ne.f -> a.b\n"
      "steps: {s1: {g}; s2: {e.f.style.fill: red}}\n";
  auto read = [](const velagraph::Graph& g) {
    std::string out;
    for (const velagraph::Object* o : g.objects) {
      std::vector<std::string> children;
      for (const auto& [id, child] : o->children()) children.push_back(id + ">" + child->AbsID());
      std::sort(children.begin(), children.end());
      out += o->AbsID() + (o->map() == nullptr ? " nomap" : " map") +
             " refs=" + std::to_string(o->references().size()) + "/" +
             std::to_string(o->ReferenceCount());
      for (const std::string& c : children) out += " " + c;
      out += "\n";
    }
    for (const velagraph::Edge* e : g.edges) {
      out += e->AbsID() + " " + e->attributes().label.value +
             " refs=" + std::to_string(e->references().size()) + "\n";
    }
    return out;
  };
  ExpectWritesStayOnTheirBoard(text, 2, read, [](velagraph::Graph& board) {
    for (velagraph::Object* o : board.objects) {
      if (!o->children().empty()) o->MutableChildren().erase(o->children().begin()->first);
      o->MutableChildren()["added"] = o;
      o->SetMap(nullptr);
      o->AddReference(o->references().empty() ? velagraph::Reference{} : o->references().front(),
                      o);
    }
    for (velagraph::Edge* e : board.edges) {
      e->MutableAttributes().label.value = "written";
      e->AddReference(e->references().front(), board.root);
    }
  });
}

// What layouts do to a board (boxes placed and moved, containers cut out
// and put back, children reordered, every object taken out as when a base
// is dropped) shows on no other board: each case is run on the base and on
// each step in turn, and every other board then reads as it did. The steps
// copy the base's containers, one of them after setting a style.
TEST(VelaGraphSharing, LayoutWritesToOneBoardStayOnIt) {
  const std::string text =
      "a: {b; c: {d; e}}\nf: {g; h}\na.b -> a.c.d: x\nf.g -> a.c.e\n"
      "steps: {s1: {a.b.style.fill: red}; s2: {i}}\n";
  auto read = [](const velagraph::Graph& g) {
    std::string out;
    for (const velagraph::Object* o : g.objects) {
      out += o->AbsID() + " in " + (o->parent() == nullptr ? "-" : o->parent()->AbsID());
      out += o->box() == nullptr ? " nobox" : " " + geo::ToString(o->box());
      out += " [";
      for (const velagraph::Object* child : o->children_array()) out += " " + child->AbsID();
      std::vector<std::string> by_id;
      for (const auto& [id, child] : o->children()) by_id.push_back(id + ">" + child->AbsID());
      std::sort(by_id.begin(), by_id.end());
      out += " ] {";
      for (const std::string& c : by_id) out += " " + c;
      out += " } " + o->attributes().label.value;
      if (o->attributes().style.fill.has_value())
        out += " fill " + o->attributes().style.fill->value;
      out += "\n";
    }
    for (const velagraph::Edge* e : g.edges) out += e->AbsID() + "\n";
    return out;
  };
  using Write = void (*)(velagraph::Graph&);
  struct Case {
    const char* name;
    Write write;
    bool changes;  // the written board reads otherwise after it
  };
  const Case cases[] = {
      {"boxes placed and moved",
       [](velagraph::Graph& g) {
         double at = 0;
         for (velagraph::Object* o : g.objects) {
           o->SetBox(geo::NewBox(geo::NewPoint(at, at), 10, 20));
           at += 30;
         }
         for (velagraph::Object* o : g.root->children_array()) o->MoveWithDescendants(5, 7);
       },
       true},
      {"containers cut out and put back",
       [](velagraph::Graph& g) {
         std::vector<velagraph::Object*> tops = g.root->children_array();
         for (velagraph::Object* o : tops) {
           if (o->children_array().empty()) continue;
           velagraph::Graph* nested = g.ExtractAsNestedGraph(o);
           g.InjectNestedGraph(nested, g.root);
         }
       },
       false},
      {"children reordered",
       [](velagraph::Graph& g) {
         for (velagraph::Object* o : g.objects) {
           std::vector<velagraph::Object*>& array = o->MutableChildrenArray();
           std::reverse(array.begin(), array.end());
         }
       },
       true},
      {"every object taken out",
       [](velagraph::Graph& g) {
         std::vector<velagraph::Object*> tops = g.root->children_array();
         for (velagraph::Object* o : tops) g.root->RemoveChild(o);
         for (velagraph::Object* o : g.objects) {
           while (!o->children_array().empty()) o->RemoveChild(o->children_array().back());
         }
         g.objects.clear();
         g.edges.clear();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWritesStayOnTheirBoard(
        text, 2, read, c.write, c.changes, [](const std::vector<std::string>& before) {
          EXPECT_NE(before[1].find("a.b in a nobox [ ] { } b fill red\n"), std::string::npos)
              << before[1];
          EXPECT_NE(before[2].find("a.c in a nobox [ a.c.d a.c.e ] { d>a.c.d e>a.c.e } c\n"),
                    std::string::npos)
              << before[2];
        });
  }
  ExpectSameShared("x.vela", text);
}

// An edge connected on a compiled board, as a layout or a later step of a
// program may, is numbered after the board's equivalent edges (the same
// ends with the same arrows, either way round), on the base, on a step that
// adds one and on the next, which copies them all from it.
TEST(VelaGraphSharing, EdgesConnectedOnCompiledBoardsAreNumberedAfterTheirEquivalents) {
  const std::string text = "a -> b\nb <- a\nb -> a\nsteps: {s1: {a -> b}; s2: {c}}\n";
  auto out = Compile("x.vela", text, {});
  ASSERT_FALSE(out.err) << out.err.Message();
  ASSERT_EQ(out.graph->steps.size(), 2u);
  auto parts = [](std::string_view key) {
    std::vector<velaast::NodePtr> found;
    auto parsed = velaparser::ParseKey(key);
    EXPECT_TRUE(parsed.ok()) << key;
    if (parsed.ok()) {
      for (const auto& box : (*parsed)->path) found.push_back(box.Unbox());
    }
    return found;
  };
  const struct {
    velagraph::Graph* board;
    int want;  // the equivalents of a -> b it holds
  } cases[] = {{out.graph.get(), 2}, {out.graph->steps[0], 3}, {out.graph->steps[1], 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board->name);
    for (int added = 0; added < 2; ++added) {
      auto e = c.board->root->Connect(parts("a"), parts("b"), false, true, "");
      ASSERT_TRUE(e.ok()) << e.error().Message();
      EXPECT_EQ((*e)->index, c.want + added);
      EXPECT_EQ(c.board->edges.back(), *e);
    }
  }
}

// A step's own object that its board's sort puts among the copies of a
// shared field, whose objects were made out of source order (an imported
// file's objects stand where that file imports another), still has its
// link checked: the copies' run, with its first and last copy where they
// were, no longer holds only copies.
TEST(VelaGraphSharing, AStepsOwnObjectSortedAmongSharedCopiesHasItsLinkChecked) {
  auto fs = std::make_shared<velair::MemoryFS>();
  fs->Add("f.vela", "x\n...@h\n#" + std::string(30, '.') + "\ny\n");
  fs->Add("h.vela", "#" + std::string(300, '.') + "\nw\n");
  GraphCompileOptions options;
  options.fs = fs;
  const std::string text = "a: @f\nsteps: {s1: {k: {link: layers.nope}}}\n";
  ExpectSameShared("main.vela", text, options);
  internal::CopyCounts copies;
  auto out = internal::CompileCountingCopies("main.vela", text, options, copies);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(copies.fields, 1u);  // the step copies `a`, its objects made out of source order
}

}  // namespace sharing_test
}  // namespace vela::velacompiler
