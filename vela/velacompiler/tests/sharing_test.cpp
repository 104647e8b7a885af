// The graph compile over an IR whose boards share their bases' fields must
// give exactly what it gives over whole copies: the same graphs, settings
// and messages for every IR corpus file (the fuzz seeds too) and for the
// benchmark diagrams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vela/velacompiler/compiler.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velacompiler/tests/describe_graph.h"
#include "vela/velair/tests/bench_texts.h"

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

TEST(VelaGraphSharing, CorpusFilesGiveTheSameGraphsAsWholeCopies) {
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 30u);
  for (const auto& path : files) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ExpectSameShared(path.filename().string(), text.str());
    ExpectSameShared(path.filename().string() + " (small budgets)", text.str(),
                     testing::SmallBudgets());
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
    if (!ok || !a->attributes.style.fill.has_value()) return std::string("none");
    return a->attributes.style.fill->value;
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

}  // namespace sharing_test
}  // namespace vela::velacompiler
