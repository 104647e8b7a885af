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

std::string CompileThreadTest(const std::shared_ptr<const ImportFS>& fs, const std::string& path,
                              const std::string& text) {
  auto parsed = velaparser::ParseContext(base::Context(), path, text);
  CompileOptions options;
  options.fs = fs;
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

}  // namespace
}  // namespace vela::velair
