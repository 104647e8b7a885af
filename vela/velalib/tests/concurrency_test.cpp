// Two compiles at once, one with Dagre and one with ELK, each on its own
// thread with its own ruler and JavaScript engine, give what each gives
// alone (run under scripts/test --tsan as well).
#include <gtest/gtest.h>

#include <thread>

#include "base/json/codec.h"
#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace concurrency_test {

constexpr const char* kDocs[] = {
    "vars: {vela-config: {animate-interval: 500; animate-duration: 500}}\n"
    "a -> b -> c\nsteps: {one: {a.style.opacity: 0.3}; two: {d -> a}}\n",
    "x: {y -> z}\nscenarios: {s: {x.y.style.fill: red}}\nlayers: {l: {p -> q}}\n",
};

std::string CompileToJson(const char* text, const char* engine) {
  DiagramCompileOptions options = test_support::RowOptions();
  options.layout_engine = engine;
  options.layout_resolver = DefaultLayoutResolver;
  options.reuse_layouts = true;
  CompileOutput out = test_support::CompileText(text, options);
  if (out.err) return "error: " + out.err.Message();
  return MUST(base::EncodeJson(*out.diagram));
}

TEST(VelaCompileConcurrency, TwoCompilesAtOnce) {
  std::string want[2] = {CompileToJson(kDocs[0], "dagre"), CompileToJson(kDocs[1], "elk")};
  ASSERT_EQ(want[0].rfind("error", 0), std::string::npos) << want[0];
  ASSERT_EQ(want[1].rfind("error", 0), std::string::npos) << want[1];
  std::string got[2];
  std::thread first([&] { got[0] = CompileToJson(kDocs[0], "dagre"); });
  std::thread second([&] { got[1] = CompileToJson(kDocs[1], "elk"); });
  first.join();
  second.join();
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
}

}  // namespace concurrency_test
}  // namespace vela::velalib
