#include "vela/velair/node_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/velaast/text.h"
#include "vela/velair/internal.h"
#include "vela/velair/tests/test_files.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

std::string Joined(const std::vector<velaast::NodePtr>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ".";
    out += p == nullptr ? "?" : velaast::ScalarString(*p);
  }
  return out;
}

// The children of a node in walking order.
std::vector<Node*> Children(Node* n) {
  std::vector<Node*> out;
  switch (n->kind) {
    case NodeKind::kMap: {
      auto* m = static_cast<Map*>(n);
      out.assign(m->fields.begin(), m->fields.end());
      out.insert(out.end(), m->edges.begin(), m->edges.end());
      break;
    }
    case NodeKind::kField: {
      auto* f = static_cast<Field*>(n);
      if (f->primary != nullptr) out.push_back(f->primary);
      if (f->composite != nullptr) out.push_back(f->composite);
      break;
    }
    case NodeKind::kEdge: {
      auto* e = static_cast<Edge*>(n);
      if (e->primary != nullptr) out.push_back(e->primary);
      if (e->map != nullptr) out.push_back(e->map);
      break;
    }
    case NodeKind::kArray: {
      auto* a = static_cast<Array*>(n);
      out.assign(a->values.begin(), a->values.end());
      break;
    }
    case NodeKind::kScalar:
      break;
  }
  return out;
}

// Walks `root` with a path, calling `visit` at every node below it, and
// the same tree `twin` (a copy, or null) in step.
void Walk(NodePath& path, Node* twin, const std::function<void(NodePath&, Node*)>& visit) {
  visit(path, twin);
  std::vector<Node*> kids = Children(path.Back());
  std::vector<Node*> twins = twin == nullptr ? std::vector<Node*>() : Children(twin);
  ASSERT_TRUE(twin == nullptr || twins.size() == kids.size());
  for (size_t i = 0; i < kids.size(); ++i) {
    NodePath::Step step(path, kids[i]);
    Walk(path, twin == nullptr ? nullptr : twins[i], visit);
  }
}

struct Compiled {
  CompileResult out;
  std::string error;
};

// `share`: boards keep the subtrees they share with their bases (as
// Compile gives them); otherwise each board is a whole copy.
Compiled CompileNodePathTest(const std::string& name, const std::string& text, bool share = true) {
  Compiled c;
  auto parsed = velaparser::ParseContext(base::Context(), name, text);
  if (parsed.err) {
    c.error = parsed.err.Message();
    return c;
  }
  CompileOptions options;
  options.fs = std::make_shared<RootedFS>(std::string(VELAIR_TESTDATA_DIR) + "/corpus");
  c.out =
      share ? Compile(parsed.map, options) : internal::CompileWithoutSharing(parsed.map, options);
  if (c.out.root == nullptr) c.error = c.out.err.Message();
  return c;
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus")) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Walked from the document's root of a tree whose every node is its own
// (boards copied whole), the path answers what the parent links answer, at
// every node of every corpus file.
TEST(VelaIrNodePath, AnswersAsParentLinksOnTheDocumentTree) {
  for (const auto& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    Compiled c =
        CompileNodePathTest(file.filename().string(), testing::ReadTestFile(file), /*share=*/false);
    ASSERT_TRUE(c.error.empty()) << c.error;
    NodePath path(c.out.root);
    int visited = 0;
    Walk(path, nullptr, [&](NodePath& p, Node*) {
      Node* n = p.Back();
      ++visited;
      ASSERT_EQ(ParentMap(p), ParentMap(n));
      ASSERT_EQ(ParentField(p), ParentField(n));
      ASSERT_EQ(ParentEdge(p), ParentEdge(n));
      ASSERT_EQ(NodeBoardKind(p), NodeBoardKind(n));
      ASSERT_EQ(IsVar(p), IsVar(n));
      ASSERT_EQ(ParentShape(p), ParentShape(n));
      ASSERT_EQ(Joined(BoardIDA(p)), Joined(BoardIDA(n, nullptr)));
      if (n->kind == NodeKind::kMap) {
        ASSERT_EQ(RootMap(p), RootMap(static_cast<Map*>(n)));
      }
      NodePath up = NodePath::OfParents(n);
      ASSERT_EQ(up.size(), p.size());
      for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(up[i], p[i]);
    });
    EXPECT_GT(visited, 1);
  }
}

// The boards of a compilation keep subtrees they share with their bases,
// whose parent links lead into the base: walked from the document's root,
// the path answers at every node what it answers at the same node of whole
// copies, for every corpus file. Some files share.
TEST(VelaIrNodePath, SharedTreesAnswerAsWholeCopies) {
  int shared_nodes = 0;
  for (const auto& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    std::string text = testing::ReadTestFile(file);
    Compiled shared = CompileNodePathTest(file.filename().string(), text);
    Compiled whole = CompileNodePathTest(file.filename().string(), text, /*share=*/false);
    ASSERT_TRUE(shared.error.empty()) << shared.error;
    ASSERT_TRUE(whole.error.empty()) << whole.error;
    NodePath path(shared.out.root);
    Walk(path, whole.out.root, [&](NodePath& p, Node* twin) {
      Node* n = p.Back();
      ASSERT_EQ(n->kind, twin->kind);
      NodePath t = NodePath::OfParents(twin);
      if (p.size() > 1 && n->parent != p[p.size() - 2]) ++shared_nodes;
      ASSERT_EQ(NodeBoardKind(p), NodeBoardKind(t));
      ASSERT_EQ(IsVar(p), IsVar(t));
      ASSERT_EQ(IsClass(p), IsClass(t));
      ASSERT_EQ(ParentShape(p), ParentShape(t));
      ASSERT_EQ(Joined(BoardIDA(p)), Joined(BoardIDA(t)));
      ASSERT_EQ(ParentMap(p) == nullptr, ParentMap(t) == nullptr);
      ASSERT_EQ(ParentField(p) == nullptr, ParentField(t) == nullptr);
      if (n->kind == NodeKind::kField) {
        ASSERT_EQ(Joined({static_cast<Field*>(n)->name}),
                  Joined({static_cast<Field*>(twin)->name}));
      }
    });
  }
  EXPECT_GT(shared_nodes, 0);
}

// A query from a map of a shared result, through the path walked down to
// it, finds what the same query finds from the same map of whole copies
// through its parent links: `_` steps up the path, not into the base.
TEST(VelaIrNodePath, QueriesThroughPathsFindWhatWholeCopiesFind) {
  int queried = 0;
  int through_base = 0;
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& file : CorpusFiles()) {
    texts.emplace_back(file.filename().string(), testing::ReadTestFile(file));
  }
  // A step that adds a field beside one it shares with the root.
  texts.emplace_back("step.vela", "x: {a: {b}}\nsteps: {s0: {y: 1}; s1: {z: 2}}\n");
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    Compiled shared = CompileNodePathTest(name, text);
    Compiled whole = CompileNodePathTest(name, text, /*share=*/false);
    ASSERT_TRUE(shared.error.empty()) << shared.error;
    ASSERT_TRUE(whole.error.empty()) << whole.error;
    NodePath path(shared.out.root);
    Walk(path, whole.out.root, [&](NodePath& p, Node* twin) {
      if (twin->kind != NodeKind::kMap) return;
      for (const char* q : {"*", "_.*", "_._.*", "(* -> *)[*]"}) {
        SCOPED_TRACE(q);
        auto a = QueryAll(p, q);
        auto b = static_cast<Map*>(twin)->QueryAll(q);
        ASSERT_EQ(a.ok(), b.ok());
        if (!a.ok()) continue;
        ASSERT_EQ(a->size(), b->size());
        std::string found;
        for (size_t i = 0; i < a->size(); ++i) {
          ASSERT_EQ((*a)[i]->kind, (*b)[i]->kind);
          ASSERT_EQ((*a)[i]->String(), (*b)[i]->String());
          found += (*a)[i]->String() + "\n";
        }
        ++queried;
        // Up the parent links of the shared map: another board's fields.
        auto up = static_cast<Map*>(p.Back())->QueryAll(q);
        std::string found_up;
        for (size_t i = 0; up.ok() && i < up->size(); ++i) found_up += (*up)[i]->String() + "\n";
        if (!up.ok() || found_up != found) ++through_base;
      }
    });
  }
  EXPECT_GT(queried, 100);
  EXPECT_GT(through_base, 0);
}

// Walked from a nested board's map, the path answers what the parent links
// of a copy of that map made with no parent answer: the board stands as a
// root of its own. Checked for every board of every corpus file.
TEST(VelaIrNodePath, BoardsReadAsCopiesOfTheirOwn) {
  int boards = 0;
  for (const auto& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    Compiled c = CompileNodePathTest(file.filename().string(), testing::ReadTestFile(file));
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::vector<Map*> board_maps;
    NodePath all(c.out.root);
    Walk(all, nullptr, [&](NodePath& p, Node*) {
      if (p.size() > 1 && p.Back()->kind == NodeKind::kMap && !NodeBoardKind(p).empty()) {
        board_maps.push_back(static_cast<Map*>(p.Back()));
      }
    });
    for (Map* board : board_maps) {
      ++boards;
      auto* copy = static_cast<Map*>(board->Copy(*c.out.arena, nullptr));
      // The copy's nodes and the board's, side by side.
      std::unordered_map<const Node*, const Node*> original;
      NodePath path(board);
      Walk(path, copy, [&](NodePath& p, Node* twin) { original[twin] = p.Back(); });
      auto orig = [&](const Node* n) -> const Node* {
        if (n == nullptr) return nullptr;
        auto it = original.find(n);
        return it == original.end() ? nullptr : it->second;
      };
      Walk(path, copy, [&](NodePath& p, Node* twin) {
        ASSERT_EQ(ParentMap(p), orig(ParentMap(twin)));
        // Above the board's map a copy has a root field of its own.
        ASSERT_EQ(ParentField(p), orig(ParentField(twin)));
        ASSERT_EQ(ParentEdge(p), orig(ParentEdge(twin)));
        ASSERT_EQ(NodeBoardKind(p), NodeBoardKind(twin));
        ASSERT_EQ(IsVar(p), IsVar(twin));
        ASSERT_EQ(ParentShape(p), ParentShape(twin));
        ASSERT_EQ(Joined(BoardIDA(p)), Joined(BoardIDA(twin, nullptr)));
        ASSERT_EQ(IsClass(p), IsClass(NodePath::OfParents(twin)));
        if (twin->kind == NodeKind::kMap) {
          ASSERT_EQ(RootMap(p), orig(RootMap(static_cast<Map*>(twin))));
        }
      });
    }
  }
  EXPECT_GT(boards, 10);
}

// The field at a dotted path of names below `m` (boards included).
Field* FieldAt(Map* m, std::initializer_list<const char*> names) {
  Field* f = nullptr;
  for (const char* name : names) {
    f = m == nullptr ? nullptr : m->GetFieldByName(name);
    if (f == nullptr) return nullptr;
    m = f->map();
  }
  return f;
}

// A node that a step shares with its base is asked through the step's
// path: its parent link leads to the base, the path stays in the step.
TEST(VelaIrNodePath, SharedSubtreeAnswersForTheBoardWalked) {
  Compiled c = CompileNodePathTest("shared.vela",
                                   "classes: {c: {style.fill: red}}\n"
                                   "vars: {v: {w}}\n"
                                   "a: {shape: circle; b}\n"
                                   "steps: {s1: {x: {shape: hexagon; y}}}\n");
  ASSERT_TRUE(c.error.empty()) << c.error;
  Map* root = c.out.root;
  Field* a = FieldAt(root, {"a"});
  Field* b = FieldAt(root, {"a", "b"});
  Field* v = FieldAt(root, {"vars", "v"});
  Field* cls = FieldAt(root, {"classes", "c"});
  Map* step = FieldAt(root, {"steps", "s1"})->map();
  Field* x_field = FieldAt(step, {"x"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(cls, nullptr);
  ASSERT_NE(x_field, nullptr);
  Map* x = x_field->map();
  // The root's nodes placed in the step's map and in x as they stand, their
  // parent links still in the root board.
  step->fields.push_back(a);
  x->fields.push_back(b);
  x->fields.push_back(v);
  x->fields.push_back(cls);

  struct Case {
    std::vector<Node*> below;  // pushed after the step's map
    Map* parent_map;
    Field* parent_field;
    std::string kind;
    bool is_var;
    bool is_class;
    std::string shape;
    std::string ida;
  };
  const Case cases[] = {
      {{}, nullptr, nullptr, "layer", false, false, "", ""},
      {{a}, step, nullptr, "", false, false, "circle", "a"},
      {{a, a->map()}, step, a, "", false, false, "circle", "a"},
      {{x_field, x, b}, x, x_field, "", false, false, "hexagon", "x.b"},
      {{x_field, x, v}, x, x_field, "", false, false, "hexagon", "x.v"},
      {{x_field, x, cls, cls->map()}, x, cls, "", false, false, "hexagon", "x.c"},
  };
  for (const Case& k : cases) {
    NodePath path(step);
    for (Node* n : k.below) path.Push(n);
    SCOPED_TRACE(Joined(BoardIDA(path)));
    EXPECT_EQ(RootMap(path), step);
    EXPECT_EQ(ParentMap(path), k.parent_map);
    EXPECT_EQ(ParentField(path), k.parent_field);
    EXPECT_EQ(NodeBoardKind(path), k.kind);
    EXPECT_EQ(IsVar(path), k.is_var);
    EXPECT_EQ(IsClass(path), k.is_class);
    EXPECT_EQ(ParentShape(path), k.shape);
    EXPECT_EQ(Joined(BoardIDA(path)), k.ida);
  }
  // Through their parent links the same nodes answer for the root board.
  EXPECT_EQ(ParentMap(a), root);
  EXPECT_EQ(ParentShape(b), "circle");
  EXPECT_TRUE(IsVar(v));
  EXPECT_TRUE(IsClass(NodePath::OfParents(cls->map())));
  EXPECT_EQ(NodeBoardKind(step), "step");
}

// Class maps are those of fields under a board's own "classes": a layer's
// too, not a "classes" inside variables or a class's own nested maps.
TEST(VelaIrNodePath, ClassMapsAreThoseUnderABoardsClasses) {
  Compiled c = CompileNodePathTest("classes.vela",
                                   "classes: {c: {style: {fill: red}}}\n"
                                   "vars: {classes: {d: {e}}}\n"
                                   "layers: {l: {classes: {k: {shape: circle}}}}\n");
  ASSERT_TRUE(c.error.empty()) << c.error;
  std::unordered_map<std::string, bool> got;
  NodePath path(c.out.root);
  Walk(path, nullptr, [&](NodePath& p, Node*) {
    if (p.Back()->kind != NodeKind::kMap || p.size() == 1) return;
    got[Joined(IDA(p.Back()))] = IsClass(p);
  });
  struct Case {
    const char* map;
    bool is_class;
  };
  for (const Case& k : std::initializer_list<Case>{{"root.classes", false},
                                                   {"root.classes.c", true},
                                                   {"root.classes.c.style", false},
                                                   {"root.vars.classes.d", false},
                                                   {"root.layers.l.classes.k", true},
                                                   {"root.layers.l", false}}) {
    SCOPED_TRACE(k.map);
    ASSERT_EQ(got.count(k.map), 1u);
    EXPECT_EQ(got[k.map], k.is_class);
  }
}

}  // namespace
}  // namespace vela::velair
