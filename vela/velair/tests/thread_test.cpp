// Compilations share nothing but the caller's read-only file system: four
// threads compiling different files at once give what one thread gives.
// Run under ThreadSanitizer (-DLARIMO_SANITIZE=thread) to check for races.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// Room for the large board below: its 500 spreads and substituted values
// are paid for in the root and again in each step.
constexpr int64_t kThreadTestBudget = int64_t{1} << 20;

std::string CompileThreadTest(const std::shared_ptr<const ImportFS>& fs, const std::string& path,
                              const std::string& text) {
  auto parsed = velaparser::ParseContext(base::Context(), path, text);
  CompileOptions options;
  options.fs = fs;
  options.max_variable_expansion = kThreadTestBudget;
  CompileResult out = Compile(parsed.map, options);
  if (out.root == nullptr) return "ERR " + out.err.Message();
  return out.root->String() + ToJson(*out.root);
}

TEST(VelaIrThreads, FourCompilationsAtOnceMatchOneAtATime) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("lib/shapes.vela", "k: 1\nm: {p; q}\n*.style.fill: red\n");
  fs->Add("lib/edges.vela", "a -> b\n(* -> *)[*].style.stroke: blue\n");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.vela", "x: @lib/shapes\n...@lib/edges\n*: {&shape: circle; style.fill: red}\n"},
      {"two.vela", "vars: {c: circle}\na: {shape: circle}\n**: {&shape: ${c}; tooltip: t}\n"},
      {"three.vela", "a\nb\nc\n* -> *\nlayers: {l: {...@lib/edges}}\n"},
      {"four.vela", "classes: {c: {style.fill: red}}\nlayers: {l: {x: @lib/shapes}}\n"},
  };
  std::vector<std::string> want;
  for (const auto& [path, text] : files) want.push_back(CompileThreadTest(fs, path, text));
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> got(files.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < 10; ++k)
          got[i] = CompileThreadTest(fs, files[i].first, files[i].second);
      });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(got[i], want[i]) << files[i].first;
  }
  for (const std::string& w : want) EXPECT_EQ(w.rfind("ERR", 0), std::string::npos) << w;
}

// Large compilations with steps, at once: the arena blocks they hand on
// and the reference lists their boards share never meet across threads,
// and copies made in other threads keep the original intact.
TEST(VelaIrThreads, LargeBoardsCompileAndCopyAtOnce) {
  std::string text = "vars: {c: blue; b: {style.stroke: red; shape: rectangle}}\n";
  for (int i = 0; i < 500; ++i) {
    text +=
        "g" + std::to_string(i / 10) + ".n" + std::to_string(i) + ": {...${b}; style.fill: ${c}}\n";
  }
  text += "steps: {s0: {g0.n0.style.fill: red}; s1: {g1.n10: null}}\n";
  auto fs = std::make_shared<MemoryFS>();
  std::string want = CompileThreadTest(fs, "big.vela", text);
  ASSERT_EQ(want.rfind("ERR", 0), std::string::npos) << want.substr(0, 300);
  auto parsed = velaparser::ParseContext(base::Context(), "big.vela", text);
  CompileOptions options;
  options.max_variable_expansion = kThreadTestBudget;
  CompileResult shared = Compile(parsed.map, options);
  ASSERT_NE(shared.root, nullptr);
  std::string shared_text = shared.root->String();
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        got[i] = CompileThreadTest(fs, "big.vela", text);
        return;
      }
      // A copy in an arena of its own, its orders then nested: its lists are
      // written while the original's are shared with other copies.
      Arena arena;
      auto* copy = static_cast<Map*>(shared.root->Copy(arena, nullptr));
      NestDeclarationOrder(arena, copy, arena.Make<FieldOrder>(FieldOrder{1, nullptr}));
      got[i] = copy->String();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], i % 2 == 0 ? want : shared_text) << i;
  }
  EXPECT_EQ(shared.root->String(), shared_text);
}

}  // namespace
}  // namespace vela::velair
