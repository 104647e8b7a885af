#include <gtest/gtest.h>

#include <string>

#include "vela/velacompiler/compiler.h"
#include "vela/velaexporter/export.h"

namespace vela::velaexporter {
namespace pretty_link_test {

// Long URL paths keep their ends; board paths become titles.
TEST(VelaExporterPrettyLink, LinksAndBoardPaths) {
  auto out = velacompiler::Compile(
      "x.vela", "label: Top\nq\nlayers: {a: {label: Alpha\nscenarios: {b: {z}}}; c: {y}}\n", {});
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Graph& g = *out.graph;
  const velagraph::Graph& b = *g.layers[0]->scenarios[0];
  std::string long_path = "/aaaaaaaaaa%41bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbcc";  // > 30 bytes
  struct Case {
    std::string link, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"root.layers.a.scenarios.b", "Top > Alpha > b"},
           {"root.layers.a", "Top > Alpha"},
           {"root.layers.nope", "root.layers.nope"},
           {"root", "Top"},
           {"https://x.test" + long_path, "https://x.test/aaaaaaaaa...bbbbbbbbcc"},
           // Canonically escaped, short, or without a host: unchanged.
           {"https://x.test/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
            "https://x.test/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
           {"https://x.test/aaaaaaaaaaaaaaaaaaaa%20aaaaaaaaaaaaaaaaaaaa",
            "https://x.test/aaaaaaaaaaaaaaaaaaaa%20aaaaaaaaaaaaaaaaaaaa"},
           {"https://x.test/a%41", "https://x.test/a%41"},
           {"mailto:aaaaaaaaaaaaaaaaaaaa%41aaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
            "mailto:aaaaaaaaaaaaaaaaaaaa%41aaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
           // A "#" belongs to the path of a request target.
           {"https://x.test/aaaaaaaaaaaaaaaaaaaaaaaa#bbbbbbbbbbbb",
            "https://x.test/aaaaaaaaa...bbbbbbbbbb"},
           {"not a key {", "not a key {"},
       }) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(ToPrettyLink(b, c.link), c.want);
  }
  // An untitled board in the path gives the last title alone.
  auto untitled = velacompiler::Compile("x.vela", "q\nlayers: {a: {label: Alpha\nz}}\n", {});
  ASSERT_FALSE(untitled.err);
  EXPECT_EQ(ToPrettyLink(*untitled.graph, "root.layers.a"), "Alpha");
}

}  // namespace pretty_link_test
}  // namespace vela::velaexporter
