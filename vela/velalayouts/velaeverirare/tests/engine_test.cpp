/*
 * Runs the engine on small literal graphs and its reply reader on literal replies, then checks the
 * EngineResult that each fills. RunEngine takes a context, a JSON graph and an out parameter, and
 * reports failure through the returned base::Result. internal::ReadEngineReply is also called
 * directly, so malformed replies can be tried without going through the engine. The successful run
 * and the cancelled one share the same graph, so the second can fail only because of its context.
 */
#include "vela/velalayouts/velaeverirare/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vela::velaeverirare {
namespace {

// The edge e starts inside a and ends at b, so it crosses a nesting level; INCLUDE_CHILDREN has
// ELK lay both levels out in one run. The edge s is a self loop.
constexpr std::string_view kTwoNodes = R"({"id":"","layoutOptions":{"elk.algorithm":"layered",
  "elk.hierarchyHandling":"INCLUDE_CHILDREN"},"children":[
  {"id":"a","width":50,"height":30,"children":[{"id":"a.x","width":20,"height":20}]},
  {"id":"b","width":50,"height":30}],"edges":[
  {"id":"e","sources":["a.x"],"targets":["b"]},{"id":"s","sources":["b"],"targets":["b"]}]})";

TEST(ElkEngine, LaysOutNestedNodesAndReadsSections) {
  EngineResult out;
  base::Result<void> run = RunEngine(base::Background(), kTwoNodes, out);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  ASSERT_EQ(out.nodes.size(), 3u);  // a, a.x, b: depth first
  EXPECT_EQ(out.nodes[1].width, 20);
  EXPECT_EQ(out.nodes[2].width, 50);
  EXPECT_GT(out.nodes[0].width, 20);  // a grew around a.x
  ASSERT_EQ(out.edges.size(), 2u);
  for (const EngineEdge& edge : out.edges) {
    EXPECT_EQ(edge.container, 0);
    ASSERT_EQ(edge.sections.size(), 1u);
  }
  EXPECT_LT(out.edges[0].sections[0].start_x, out.edges[0].sections[0].end_x);
  EXPECT_FALSE(out.edges[1].sections[0].bends.empty());  // the self loop goes round
}

TEST(ElkEngine, ReportsTheEnginesOwnFailure) {
  EngineResult out;
  base::Result<void> run = RunEngine(
      base::Background(),
      R"({"id":"","layoutOptions":{"elk.algorithm":"nosuch"},"children":[{"id":"a"}]})", out);
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().Message().find("nosuch"), std::string::npos) << run.error().Message();
  // out starts empty, so this shows that a failed run adds no nodes.
  EXPECT_TRUE(out.nodes.empty());
}

TEST(ElkEngine, RefusesAnswersOfTheWrongShape) {
  struct Case {
    std::string_view reply;
    bool ok;
  };
  // A node is four entries, and a null among them is accepted. An edge is a container index and a
  // list of sections; a section is four numbers and a flat bend list, so the lone 5 cannot make a
  // point.
  const Case cases[] = {
      {R"({"nodes":[],"edges":[]})", true},
      {R"({"nodes":[[1,2,3,null]],"edges":[[-1,[]]]})", true},
      {R"({"nodes":[[1,2,3]],"edges":[]})", false},
      {R"({"nodes":[],"edges":[[0,[[1,2,3,4,[5]]]]]})", false},
      {R"({"nodes":[],"edges":[[0,[[1,2,3,"x",[]]]]]})", false},
      {R"({"error":"broken"})", false},
      {R"([1,2])", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    EngineResult out;
    EXPECT_EQ(internal::ReadEngineReply(c.reply, out).ok(), c.ok) << c.reply;
  }
  EngineResult out;
  ASSERT_TRUE(internal::ReadEngineReply(R"({"nodes":[[1,2,3,null]],"edges":[[7,[]]]})", out).ok());
  // A null number is read as NaN, so callers must test for it before using a size.
  EXPECT_TRUE(std::isnan(out.nodes[0].height));
  // An index past the end of the nodes is replaced by -1; the reply as a whole is still accepted.
  EXPECT_EQ(out.edges[0].container, -1);  // no node 7
}

TEST(ElkEngine, CancelledContextStopsTheCall) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EngineResult out;
  EXPECT_FALSE(RunEngine(ctx, kTwoNodes, out).ok());
}

}  // namespace
}  // namespace vela::velaeverirare
