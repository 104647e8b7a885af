// What compilations charge to the variable-expansion budget, and how they
// end when it runs out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/velaast/text.h"
#include "vela/velair/compiler_helpers.h"
#include "vela/velair/internal.h"
#include "vela/velair/tests/bench_texts.h"
#include "vela/velair/tests/test_files.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

CompileResult CompileBudgetTest(const std::string& src, int64_t limit = 0) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileOptions options;
  options.max_variable_expansion = limit;
  return Compile(parsed.map, options);
}

// A Markdown text pays for each name gathered from the scopes (its length
// and three), once per scope in the list, and then for what the resolver
// did: one unit per reference it found and one per byte it inserted.
TEST(VelaIrBudget, MarkdownPaysForEachScopeOnceAndForEachReference) {
  struct Case {
    const char* name;
    const char* src;
    int64_t used;
  };
  const Case cases[] = {
      {"root variable", "vars: {t: abc}\nx: |md ${t} |\n", 4 + 1 + 3},
      {"two references", "vars: {t: abc}\nx: |md ${t} and ${t} |\n", 4 + 2 + 6},
      {"nested scope", "vars: {t: abc}\na: {vars: {u: de}; x: |md ${t}${u} |}\n", 8 + 2 + 5},
      {"unknown name", "vars: {t: abc}\nx: |md ${nope} |\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileResult out = CompileBudgetTest(c.src);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    ASSERT_NE(out.root->variable_expansion(), nullptr);
    EXPECT_EQ(out.root->variable_expansion()->used, c.used);
  }
}

// A variable's value that a field or an array element receives whole is
// reached once more from there, and paid for again: when that does not fit,
// the compilation ends with the plain limit error (no place in the source
// to name) and no map.
TEST(VelaIrBudget, ValuesReachedAgainThroughVariablesArePaidFor) {
  struct Case {
    const char* name;
    const char* src;
    int64_t used;  // with room to spare; one unit less does not fit
  };
  const Case cases[] = {
      // The map {a; b; c} costs 10 units each time a field receives it.
      {"map received whole twice", "vars: {m: {a; b; c}}\nx: ${m}\ny: ${m}\n", 20},
      // Six bytes when substituted, six more for the value reached again.
      {"scalar value", "vars: {n: abcdef}\nx: ${n}\n", 12},
      // The copy (9) and the two elements reached again (3 each).
      {"array spread", "vars: {l: [aa; bb]}\nx: [...${l}]\n", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileResult out = CompileBudgetTest(c.src);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    EXPECT_EQ(out.root->variable_expansion()->used, c.used);
    CompileResult tight = CompileBudgetTest(c.src, c.used - 1);
    EXPECT_EQ(tight.root, nullptr);
    EXPECT_EQ(tight.err.Message(), "variable substitution expansion exceeds limit of " +
                                       std::to_string(c.used - 1) + " work units");
    EXPECT_EQ(velaparser::CollectorOf(tight.err), nullptr);
  }
  // Errors collected before do not change the answer.
  CompileResult out = CompileBudgetTest("a: ${nope}\nvars: {m: {a; b; c}}\nx: ${m}\ny: ${m}\n", 19);
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.err.Message(), "variable substitution expansion exceeds limit of 19 work units");
  ASSERT_NE(out.errors, nullptr);
  EXPECT_EQ(out.errors->errors.size(), 1u);
}

// A caller pays for the aliases of a compiled tree again; a copy of the
// tree holds none of them.
TEST(VelaIrBudget, CallersPayForAliasesOfTheTreeTheyHold) {
  CompileResult out = CompileBudgetTest("vars: {m: {a; b; c}}\nx: ${m}\ny: ${m}\n");
  ASSERT_NE(out.root, nullptr) << out.err.Message();
  EXPECT_FALSE(ReserveVariableExpansionAliases(base::Context(), out.root));
  EXPECT_EQ(out.root->variable_expansion()->used, 40);
  auto* copy = static_cast<Map*>(out.root->Copy(*out.arena, nullptr));
  EXPECT_FALSE(ReserveVariableExpansionAliases(base::Context(), copy));
  EXPECT_EQ(out.root->variable_expansion()->used, 40);
  out.root->variable_expansion()->limit = 50;
  EXPECT_EQ(ReserveVariableExpansionAliases(base::Context(), out.root).Message(),
            "variable substitution expansion exceeds limit of 50 work units");
  EXPECT_EQ(ReserveVariableExpansionAliases(base::Context(), nullptr).Message(),
            "cannot reserve variable expansion for a nil IR map");
}

// The units of a copy by their rule, node by node: each node its own, a
// scalar one more per byte of its text, a field and an edge one more per
// reference (an edge also per part of its two ends), a map one more per
// field and edge, an array one more per value; a node reached twice counts
// twice.
int64_t RuleUnits(const Node* n) {
  if (n == nullptr) return 0;
  switch (n->kind) {
    case NodeKind::kScalar: {
      const auto* s = static_cast<const Scalar*>(n);
      return 1 + static_cast<int64_t>(
                     s->value == nullptr ? 0 : velaast::ScalarStringView(*s->value).size());
    }
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(n);
      return 1 + static_cast<int64_t>(f->references.size()) + RuleUnits(f->primary) +
             RuleUnits(f->composite);
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(n);
      return 1 +
             static_cast<int64_t>(e->references.size() + e->id.src_path.size() +
                                  e->id.dst_path.size()) +
             RuleUnits(e->primary) + RuleUnits(e->map);
    }
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(n);
      int64_t units = 1 + static_cast<int64_t>(m->fields.size() + m->edges.size());
      for (const Field* f : m->fields) units += RuleUnits(f);
      for (const Edge* e : m->edges) units += RuleUnits(e);
      return units;
    }
    case NodeKind::kArray: {
      const auto* a = static_cast<const Array*>(n);
      int64_t units = 1 + static_cast<int64_t>(a->values.size());
      for (const Node* v : a->values) units += RuleUnits(v);
      return units;
    }
  }
  return 0;
}

std::vector<const Node*> AllNodes(const Node* root) {
  std::vector<const Node*> out;
  std::vector<const Node*> stack{root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    out.push_back(n);
    if (n->kind == NodeKind::kField) {
      stack.push_back(static_cast<const Field*>(n)->primary);
      stack.push_back(static_cast<const Field*>(n)->composite);
    } else if (n->kind == NodeKind::kEdge) {
      stack.push_back(static_cast<const Edge*>(n)->primary);
      stack.push_back(static_cast<const Edge*>(n)->map);
    } else if (n->kind == NodeKind::kMap) {
      const auto* m = static_cast<const Map*>(n);
      stack.insert(stack.end(), m->fields.begin(), m->fields.end());
      stack.insert(stack.end(), m->edges.begin(), m->edges.end());
    } else if (n->kind == NodeKind::kArray) {
      const auto* a = static_cast<const Array*>(n);
      stack.insert(stack.end(), a->values.begin(), a->values.end());
    }
  }
  return out;
}

// Over every node of the corpus files' results and a benchmark diagram
// (boards holding their base's nodes among them), the count of a copy is
// the rule's; a count given less room than that stops above the room; and
// a caller charged for a copy of a map pays the rule's count, the first
// time and again.
TEST(VelaIrBudget, CopiesAreCountedByTheUnitRule) {
  std::vector<std::pair<std::string, std::string>> texts;
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".vela") continue;
    texts.emplace_back(entry.path().filename().string(), testing::ReadTestFile(entry.path()));
  }
  texts.emplace_back("bench", testing::GenerateIrBenchText(40));
  texts.emplace_back("full bench", testing::GenerateFullIrBenchText(40));
  ASSERT_GE(texts.size(), 37u);
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    auto parsed = velaparser::ParseContext(base::Context(), name, text);
    CompileOptions options;
    options.fs = std::make_shared<RootedFS>(std::string(VELAIR_TESTDATA_DIR) + "/corpus");
    if (name == "full bench") options.fs = testing::BenchFs();
    options.max_variable_expansion = int64_t{1} << 40;
    CompileResult out = Compile(parsed.map, options);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    for (const Node* n : AllNodes(out.root)) {
      int64_t want = RuleUnits(n);
      ASSERT_EQ(internal::CopyUnits(n, std::numeric_limits<int64_t>::max()), want);
      ASSERT_EQ(internal::CopyUnits(n, want), want);
      if (want > 0) {
        ASSERT_GT(internal::CopyUnits(n, want - 1), want - 1);
      }
      if (n->kind != NodeKind::kMap || n == out.root) continue;
      auto* m = const_cast<Map*>(static_cast<const Map*>(n));
      for (int again = 0; again < 2; ++again) {
        int64_t before = out.root->variable_expansion()->used;
        ASSERT_FALSE(ReserveVariableExpansionCopy(base::Context(), m));
        ASSERT_EQ(out.root->variable_expansion()->used - before, want);
      }
    }
    int64_t before = out.root->variable_expansion()->used;
    ASSERT_FALSE(ReserveVariableExpansionCopy(base::Context(), out.root));
    EXPECT_EQ(out.root->variable_expansion()->used - before, RuleUnits(out.root));
  }
}

// The maps of the document's boards, the root first.
std::vector<Map*> BoardsOf(Map* root) {
  std::vector<Map*> boards{root};
  for (size_t i = 0; i < boards.size(); ++i) {
    for (std::string_view kind : {"layers", "scenarios", "steps"}) {
      Field* group = boards[i]->GetFieldByName(kind);
      if (group == nullptr || group->map() == nullptr) continue;
      for (Field* f : group->map()->fields) {
        if (f->map() != nullptr) boards.push_back(f->map());
      }
    }
  }
  return boards;
}

// Boards built on a base hold its edges, most of them the base's own
// records at the same places: a long list of them among changed, added and
// removed ones, edges with maps among them, and boards with changes of
// their own, is charged what the rule counts, shared or not; one unit less
// than that, or half of it, is refused with the budget's error and charges
// nothing.
TEST(VelaIrBudget, BoardsHoldingTheirBaseEdgesAreChargedWholeCopies) {
  std::string edges;
  for (int i = 0; i < 60; ++i) {
    std::string e = "a" + std::to_string(i) + " -> b" + std::to_string(i % 7);
    if (i % 9 == 4) e += ": {style.stroke: red; label: long label " + std::to_string(i) + "}";
    if (i % 11 == 0 && i % 9 != 4) e += ": e" + std::to_string(i);
    edges += e + "\n";
  }
  const std::string texts[] = {
      edges + "steps: {s0: {(a5 -> b5)[0]: changed}; s1: {x -> y}; s2: {a0 -> b0}; s3: {z}}\n",
      edges + "steps: {s0: {(a13 -> b6)[0].style.stroke: blue; (a59 -> b3)[0]: last}; " +
          "s1: {(a22 -> b1)[0]: null}; s2: {(a0 -> b0)[0]: first}}\n",
      edges + "scenarios: {p: {a1 -> b1; steps: {t: {(a2 -> b2)[0]: two}; u: {w}}}}\n" +
          "layers: {l: {" + edges.substr(0, edges.find("a40")) + "}}\nsteps: {s: {q}}\n",
  };
  const std::string refused = "variable substitution expansion exceeds limit of %d work units";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(text.find("steps")));
    auto parsed = velaparser::ParseContext(base::Context(), "b.vela", text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    for (bool shared : {true, false}) {
      SCOPED_TRACE(shared ? "shared" : "unshared");
      CompileOptions options;
      options.max_variable_expansion = int64_t{1} << 40;
      CompileResult out = shared ? Compile(parsed.map, options)
                                 : internal::CompileWithoutSharing(parsed.map, options);
      ASSERT_NE(out.root, nullptr) << out.err.Message();
      VariableExpansionBudget& budget = *out.root->variable_expansion();
      std::vector<Map*> boards = BoardsOf(out.root);
      ASSERT_GE(boards.size(), 4u);
      for (Map* board : boards) {
        const int64_t want = RuleUnits(board);
        ASSERT_GT(want, 60);
        for (int64_t room : {want - 1, want / 2}) {
          budget.limit = budget.used + room;
          const int64_t before = budget.used;
          EXPECT_EQ(ReserveVariableExpansionCopy(base::Context(), board).Message(),
                    base::Sprintf(refused, budget.limit));
          EXPECT_EQ(budget.used, before);
        }
        budget.limit = budget.used + want;
        ASSERT_FALSE(ReserveVariableExpansionCopy(base::Context(), board));
        EXPECT_EQ(budget.used, budget.limit);
      }
    }
  }
}

}  // namespace
}  // namespace vela::velair
