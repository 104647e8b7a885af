/*
 * Checks how option records and whole graphs become the JSON handed to the ELK engine.
 * AppendOptionPairs turns a record into ordered key and value pairs and EncodePairs writes them as
 * text; RunElk takes a graph through both the writing and the layout. An ElkEngineRequest can
 * serve several runs, and its last_json and counters show what was written and which earlier
 * encodings were reused. The counters add up from run to run, so the expected totals are running
 * sums.
 */
#include "vela/velalayouts/velaeverirare/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

namespace vela::velaeverirare {
namespace {

// Keeps the order in which the pairs were appended, since that order is what the tests compare.
std::vector<std::string> Keys(const ElkOpts& opts) {
  std::vector<OptionPair> pairs;
  AppendOptionPairs(pairs, opts);
  std::vector<std::string> keys;
  for (const OptionPair& p : pairs) keys.emplace_back(p.key);
  return keys;
}

TEST(ElkRequest, OptionPairsFollowTheEnginesOrder) {
  ElkOpts leaf;
  leaf.self_loop_distribution = "EQUALLY";
  // An empty direction and a zero nodeSelfLoop are still written, so even a nearly blank record
  // yields these two keys.
  EXPECT_EQ(Keys(leaf), (std::vector<std::string>{"elk.direction",
                                                  "elk.layered.edgeRouting.selfLoopDistribution",
                                                  "elk.spacing.nodeSelfLoop"}));
  EXPECT_EQ(internal::EncodePairs([&] {
              std::vector<OptionPair> pairs;
              AppendOptionPairs(pairs, leaf);
              return pairs;
            }()),
            R"({"elk.direction":"","elk.layered.edgeRouting.selfLoopDistribution":"EQUALLY",)"
            R"("elk.spacing.nodeSelfLoop":0})");
  ElkOpts spaced;
  // An explicit 0 counts as set: the key appears, while a record that never touches the field has
  // no such key.
  spaced.configurable.edge_edge_spacing = 0;
  EXPECT_EQ(Keys(spaced),
            (std::vector<std::string>{"elk.direction", "spacing.edgeEdgeBetweenLayers",
                                      "elk.spacing.nodeSelfLoop"}));
  ElkOpts full;
  // The fields are assigned in a different order from the expected keys, so the list shows that
  // the order comes from AppendOptionPairs and not from the caller.
  full.fixed_alignment = "BALANCED";
  full.thoroughness = 8;
  full.configurable.layered.node_node = 5;
  full.configurable.algorithm = "layered";
  full.configurable.node_spacing = 70;
  full.configurable.padding = "[top=1,left=2,bottom=3,right=4]";
  full.configurable.layered.merge_edges = true;
  EXPECT_EQ(Keys(full),
            (std::vector<std::string>{
                "elk.layered.nodePlacement.bk.fixedAlignment", "elk.layered.thoroughness",
                "elk.direction", "elk.spacing.nodeNode", "elk.layered.mergeEdges", "elk.algorithm",
                "spacing.nodeNodeBetweenLayers", "elk.padding", "elk.spacing.nodeSelfLoop"}));
  ElkOpts bad;
  // The NaN makes the call return false, yet the remaining pairs are still appended: direction and
  // nodeSelfLoop, hence 2.
  bad.configurable.layered.node_node = NAN;
  std::vector<OptionPair> pairs;
  EXPECT_FALSE(AppendOptionPairs(pairs, bad));
  EXPECT_EQ(pairs.size(), 2u) << "the value that is not finite is left out";
}

TEST(ElkRequest, StaticSetsEncodeCleanly) {
  const auto& sets = StaticOptionSets();
  const char* sides[] = {"EAST", "WEST", "SOUTH", "NORTH"};
  // Sets 2 to 5 differ by port side, in the order of `sides`: i = 4 reads sides[2], "SOUTH".
  // Reordering the static sets breaks this mapping and the checks on sets 1 and 6 below.
  for (int i = 0; i < kStaticSets; ++i) {
    std::vector<OptionPair> pairs;
    EXPECT_TRUE(AppendOptionPairs(pairs, sets[i])) << i;
    EXPECT_TRUE(sets[i].fixed_alignment.empty() && sets[i].thoroughness == 0);
    nlohmann::json encoded = nlohmann::json::parse(internal::EncodePairs(pairs));
    EXPECT_EQ(encoded["elk.direction"], "");
    EXPECT_EQ(encoded["elk.spacing.nodeSelfLoop"], 0);
    if (i >= 2 && i <= 5) {
      EXPECT_EQ(encoded["elk.port.side"], sides[i - 2]);
    }
  }
  EXPECT_EQ(sets[1].inline_edge_labels, true);
  EXPECT_EQ(sets[6].port_constraints, "FIXED_POS");
}

TEST(ElkRequest, JsonTextReplacesInvalidBytes) {
  EXPECT_EQ(JsonText("plain é"), "plain é");
  // 0xff can't occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The literal is split
  // because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(JsonText("a\xff"
                     "b"),
            "a\xEF\xBF\xBD"
            "b");
  // 0xc3 opens a two-byte sequence; with the text ending there, the lone byte is replaced too.
  EXPECT_EQ(JsonText("\xc3"), "\xEF\xBF\xBD");
}

// A chain of nodes nested `depth` deep below the root.
struct Chain {
  // A deque, because emplace_back leaves the addresses of earlier elements valid; the graph and
  // the parent nodes hold raw pointers into it. The Chain must outlive each run on its graph.
  std::deque<ElkNode> nodes;
  ElkGraph graph;
  // Depth 3 puts n0 in the graph, n1 inside n0 and n2 inside n1. The nodes get finite 10 by 10
  // boxes, since a box that isn't finite makes RunElk fail.
  explicit Chain(int depth) {
    for (int i = 0; i < depth; ++i) {
      ElkNode& n = nodes.emplace_back();
      n.id = "n" + std::to_string(i);
      n.width = n.height = 10;
      if (i == 0) {
        graph.children.push_back(&n);
      } else {
        nodes[i - 1].children.push_back(&n);
      }
    }
  }
};

TEST(ElkRequest, NestingPastTheLimitIsRefusedBeforeTheEngine) {
  ElkEngineRequest request;
  // One level past the limit, the smallest depth that must be refused.
  Chain deep(kMaxNodeDepth + 1);
  base::Result<void> run = RunElk(base::Background(), deep.graph, request);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(),
            "the ELK graph cannot be written as JSON: nodes nest deeper than 1000");
  // The same request is used again, so a refused graph must not spoil the next run.
  Chain shallow(3);
  EXPECT_TRUE(RunElk(base::Background(), shallow.graph, request).ok());
}

TEST(ElkRequest, ANonFiniteValueIsLeftOutAndRefused) {
  ElkEngineRequest request;
  Chain chain(1);
  ElkOpts opts;
  opts.configurable.layered.node_node = NAN;
  chain.nodes[0].options = &opts;
  base::Result<void> run = RunElk(base::Background(), chain.graph, request);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(),
            "the ELK graph cannot be written as JSON: an option is not a finite number");
  // The JSON is written without the bad option even though the run fails. The closing quote in the
  // pattern keeps the longer key nodeNodeBetweenLayers from matching.
  EXPECT_EQ(request.last_json().find("nodeNode\""), std::string::npos);
  // The bad option goes first, so that the second failure can come from the box alone.
  chain.nodes[0].options = nullptr;
  chain.nodes[0].width = INFINITY;
  run = RunElk(base::Background(), chain.graph, request);
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().Message().find("\"n0\" has a box that is not finite"), std::string::npos);
}

TEST(ElkRequest, IdsReachTheEngineAsValidText) {
  ElkEngineRequest request;
  Chain chain(2);
  chain.nodes[1].id = "n0.\xff";
  // The edge names its target by the same raw bytes as the node's id. Both must turn into the same
  // valid text, or the engine could not match the edge to its node.
  ElkEdge edge{.id = "e", .sources = {"n0"}, .targets = {"n0.\xff"}};
  chain.graph.edges.push_back(&edge);
  ElkOpts root;
  root.hierarchy_handling = "INCLUDE_CHILDREN";
  chain.graph.options = &root;
  base::Result<void> run = RunElk(base::Background(), chain.graph, request);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_NE(request.last_json().find("\"n0.\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_EQ(chain.nodes[1].id, "n0.\xff") << "the record keeps its id";
  EXPECT_FALSE(edge.sections.empty());
  EXPECT_EQ(request.container_refs(), std::vector<int>{1});
  // The edge runs from n0 to n0's own child, and its container comes back as n0.
  EXPECT_EQ(edge.container, "n0");
}

TEST(ElkRequest, LabelTextsAreEscapedForTheEngine) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {"\x01-\x1f", R"("\u0001-\u001f")"},
      {"del \x7f kept", "\"del \x7f kept\""},
      {"\xc3\xa9 \xff\"", "\"\xc3\xa9 \xEF\xBF\xBD\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ElkEngineRequest request;
    Chain chain(1);
    ElkLabel label{.text = c.text, .width = 10, .height = 10};
    chain.nodes[0].labels.push_back(&label);
    base::Result<void> run = RunElk(base::Background(), chain.graph, request);
    ASSERT_TRUE(run.ok()) << run.error().Message();
    // The leading key and the trailing comma pin down the whole value, so a match inside a longer
    // text can't pass.
    EXPECT_NE(request.last_json().find("\"text\":" + c.want + ","), std::string::npos)
        << request.last_json();
    // What the engine reads back is the text made valid.
    nlohmann::json parsed = nlohmann::json::parse(request.last_json());
    EXPECT_EQ(parsed["children"][0]["labels"][0]["text"], JsonText(c.text));
  }
}

TEST(ElkRequest, RecentRecordsAreEncodedOnce) {
  ElkEngineRequest request;
  Chain chain(6);
  std::deque<ElkOpts> opts;
  // Five records, one more than the four that are remembered, with differing minimum sizes so that
  // no two are equal.
  for (int i = 0; i < 5; ++i) {
    ElkOpts& o = opts.emplace_back();
    o.node_size_minimum = NodeSizeMinimum(i, i);
  }
  // n0..n4 distinct, n5 the same record as n4: found among the recent ones.
  for (int i = 0; i < 5; ++i) chain.nodes[i].options = &opts[i];
  chain.nodes[5].options = &opts[4];
  ASSERT_TRUE(RunElk(base::Background(), chain.graph, request).ok());
  EXPECT_EQ(request.counters().encoded_other, 5);
  EXPECT_EQ(request.counters().recent_hits, 1);
  // The fifth pushed the first out of the four recent ones.
  chain.nodes[5].options = &opts[0];
  request.Release();
  ASSERT_TRUE(RunElk(base::Background(), chain.graph, request).ok());
  // The earlier 5 plus six new encodings: n0 to n4 again, and n5, whose record opts[0] had been
  // pushed out by the time it was reached.
  EXPECT_EQ(request.counters().encoded_other, 11);
  EXPECT_EQ(request.counters().recent_hits, 1);
  // A record equal to a static set uses it.
  ElkOpts leaf;
  // A local record, so the hit comes from equal contents and not from the address of a static set.
  leaf.self_loop_distribution = "EQUALLY";
  chain.nodes[0].options = &leaf;
  ASSERT_TRUE(RunElk(base::Background(), chain.graph, request).ok());
  EXPECT_EQ(request.counters().static_hits, 1);
}

TEST(ElkRequest, TheRootCacheSurvivesLayouts) {
  ElkEngineRequest request;
  Chain chain(1);
  ElkOpts root;
  root.configurable.algorithm = "layered";
  chain.graph.options = &root;
  for (int i = 0; i < 3; ++i) {
    // The key is set again before each run. The first run encodes the root and the next two match
    // the key, which gives 1 encoding and 2 key hits.
    request.set_root_key({.generation = 1, .self_loop = 50, .direction = "DOWN"});
    ASSERT_TRUE(RunElk(base::Background(), chain.graph, request).ok());
    request.Release();
  }
  EXPECT_EQ(request.counters().encoded_root, 1);
  EXPECT_EQ(request.counters().root_key_hits, 2);
  // Another record, then the first again: found in the slots.
  ElkOpts other = root;
  other.configurable.node_spacing = 3;
  chain.graph.options = &other;
  ASSERT_TRUE(RunElk(base::Background(), chain.graph, request).ok());
  request.Release();
  chain.graph.options = &root;
  ASSERT_TRUE(RunElk(base::Background(), chain.graph, request).ok());
  EXPECT_EQ(request.counters().encoded_root, 2);
  EXPECT_EQ(request.counters().root_slot_hits, 1);
}

}  // namespace
}  // namespace vela::velaeverirare
