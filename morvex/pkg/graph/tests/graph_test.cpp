/*
 * Drives a Graph through its life: machines added, updated and removed, tags and pipes turned into
 * vertices and edges, clocks advanced by messages, and the whole cloned or cleared. Records come
 * from Mach, and the fixture's Add and Log hold a LoopLock for each call, while tests that call
 * ParseMsgRpc or read a FindMachine pointer hold one themselves. Results are read back as copies
 * through VertexIds, EdgePairs and DataOf. Vertex ids in the expectations read "m" for a machine,
 * "m:A" for a state and "m#t" for a tag.
 */
#include "morvex/pkg/graph/graph.h"

#include <gtest/gtest.h>

#include <set>

#include "base/context/context.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::graph {
namespace graph_test {

using machine::S;
using machine::State;
using telemetry::dbg::DbgLogEntry;
using telemetry::dbg::DbgMsgTx;
using types::EdgeData;
using types::MachPipeTo;

// The machine the fixture's graphs are created with. Its schema has to know the state ErrGraph,
// which the AddErrGraph test expects to become active.
std::shared_ptr<machine::Machine> Parent() {
  machine::Schema schema = tools::debugger::server::ServerSchema();
  schema["Start"] = State{};
  return machine::Machine::New(base::Background(), schema, machine::Opts{.id = "parent"});
}

// Every tick starts at zero and the queue tick at 1; tests that need other clocks set them on the
// returned record before adding it.
types::Machine Mach(std::string id, machine::Schema schema, std::vector<std::string> tags = {},
                    std::string parent = "") {
  S names;
  for (const auto& [name, state] : schema) names.push_back(name);
  types::Machine m;
  m.Serialized = machine::Serialized{.id = std::move(id),
                                     .state_names = names,
                                     .time = machine::Time(names.size(), 0),
                                     .queue_tick = 1,
                                     .tags = std::move(tags)};
  // The hash has to be taken before the schema is moved on the next line. Tests of ParseMsgRpc
  // copy it into their updates, since an update with another hash is refused.
  m.SchemaHash = helpers::SchemaHash(&schema);
  m.Schema = std::move(schema);
  m.Parent = std::move(parent);
  return m;
}

// A set, so order and repeats are lost; the order of vertices is compared in
// AMachineIsStoredAsIfAddedOneByOne.
std::set<std::string> VertexIds(const Graph& graph) {
  std::set<std::string> ids;
  for (const types::Vertex& v : graph.Snapshot().vertices) ids.insert(v.Hash());
  return ids;
}

std::set<std::pair<std::string, std::string>> EdgePairs(const Graph& graph) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const types::Edge& e : graph.Edges()) pairs.emplace(e.Source, e.Target);
  return pairs;
}

// A missing edge fails the test but still returns empty data, so the caller's comparison runs
// without reading an error result. An edge with null data also gives empty data, without a
// failure.
EdgeData DataOf(const Graph& graph, std::string_view source, std::string_view target) {
  base::Result<types::Edge> edge = graph.Edge(source, target);
  EXPECT_TRUE(edge.ok()) << source << " -> " << target;
  return edge.ok() && edge->Data() ? *edge->Data() : EdgeData{};
}

class GraphTest : public ::testing::Test {
 protected:
  void Add(types::Machine m) {
    Graph::LoopLock loop(*graph_);
    base::Result<void> added = graph_->AddMachine(loop, std::move(m));
    ASSERT_TRUE(added.ok()) << added.error().Message();
  }
  // Sends all lines in one message, in order, with the machine's current ticks so that its clock
  // stays the same. The machine has to be in the graph already; if not, the ASSERT ends this
  // helper and nothing is parsed.
  void Log(std::string id, std::vector<std::string> lines) {
    DbgMsgTx tx;
    Graph::LoopLock loop(*graph_);
    const types::Machine* m = graph_->FindMachine(loop, id);
    ASSERT_NE(m, nullptr);
    tx.Clocks = m->Serialized->time;
    for (std::string& line : lines) tx.LogEntries.push_back({.Level = 3, .Text = std::move(line)});
    graph_->ParseMsgDbg(loop, id, tx);
  }

  // Declared before `graph_`, whose initializer uses it: members are initialized in order of
  // declaration.
  std::shared_ptr<machine::Machine> parent_ = Parent();
  std::shared_ptr<Graph> graph_ = Graph::New(parent_);
};

TEST_F(GraphTest, AddingAMachineTwiceKeepsOneOfEverything) {
  machine::Schema schema{{"A", State{.auto_ = true, .require = S{"B"}}}, {"B", State{}}};
  Add(Mach("m", schema));
  Add(Mach("m", schema));
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m", "m:A", "m:B"}));
  EXPECT_EQ(EdgePairs(*graph_), (std::set<std::pair<std::string, std::string>>{
                                    {"m", "m:A"}, {"m", "m:B"}, {"m:A", "m:B"}}));
  EXPECT_EQ(DataOf(*graph_, "m", "m:A").MachHas, (types::MachineHas{.Auto = true}));
  EXPECT_EQ(graph_->MachineCount(), 1u);
}

TEST_F(GraphTest, AParentOutsideTheTableStillGetsAVertexAndALink) {
  Add(Mach("child", {}, {}, "p"));
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"child", "p"}));
  // The link runs from the child to the parent.
  EXPECT_TRUE(DataOf(*graph_, "child", "p").MachChildOf);
  EXPECT_EQ(graph_->MachineCount(), 1u);
  EXPECT_FALSE(graph_->Machine("p").has_value());
}

TEST_F(GraphTest, RelationEdgesLeaveOutAfter) {
  Add(Mach("m",
           {{"A", State{.require = S{"B"}, .add = S{"C"}, .remove = S{"D"}, .after = S{"E"}}}}));
  EXPECT_EQ(DataOf(*graph_, "m:A", "m:B").StateRelation,
            (std::vector<types::StateRelation>{{types::kRelRequire}}));
  EXPECT_EQ(DataOf(*graph_, "m:A", "m:C").StateRelation,
            (std::vector<types::StateRelation>{{types::kRelAdd}}));
  EXPECT_EQ(DataOf(*graph_, "m:A", "m:D").StateRelation,
            (std::vector<types::StateRelation>{{types::kRelRemove}}));
  // E is named only under `after`, so it gets neither an edge nor a vertex.
  EXPECT_FALSE(graph_->Edge("m:A", "m:E").ok());
  EXPECT_FALSE(graph_->Vertex("m:E").ok());
  EXPECT_TRUE(graph_->Vertex("m:D").ok());  // a target outside the schema has a vertex
  EXPECT_EQ(graph_->EdgesOfKind(types::RelKind::kRequire).size(), 1u);
  // B, C and D have vertices as relation targets, but only A is in the schema, so the machine has
  // one "HAS" edge.
  EXPECT_EQ(graph_->EdgesFrom("m", types::RelKind::kHas).size(), 1u);
}

// What a machine's batch must come to, added one vertex and one edge at a
// time: first the vertices (the machine, its parent, then each state in
// name order followed by the targets of its relations outside the schema),
// then the edges ("CHILD_OF", then each state's "HAS" edge and relations).
std::unique_ptr<Store> AddedOneByOne(const types::Machine& m) {
  auto store = std::make_unique<Store>();
  const std::string& id = m.Serialized->id;
  // Returns pointers into `state`, which has to outlive the list. The order require, add, remove
  // decides the order in which edges are added; `after` is left out because it makes no edge.
  auto relations = [](const State& state) {
    return std::vector<std::pair<const std::optional<S>*, int8_t>>{
        {&state.require, types::kRelRequire},
        {&state.add, types::kRelAdd},
        {&state.remove, types::kRelRemove}};
  };
  store->AddVertex({.MachId = id});
  if (!m.Parent.empty()) store->AddVertex({.MachId = m.Parent});
  // All vertices come before the first edge, because AddEdge fails when either end is missing.
  for (const auto& [name, state] : m.Schema) {
    store->AddVertex({.StateName = name, .MachId = id});
    for (auto [list, relation] : relations(state)) {
      if (!*list) continue;
      for (const std::string& target : **list) {
        // A target that is itself in the schema is left to its own turn. With A requiring C in a
        // schema of A, B and C the order is m:A, m:B, m:C; adding C at once would put it before B.
        if (!m.Schema.contains(target)) store->AddVertex({.StateName = target, .MachId = id});
      }
    }
  }
  if (!m.Parent.empty()) {
    EdgeData child_of{.MachChildOf = true};
    EXPECT_TRUE(store->AddEdge(id, m.Parent, &child_of).ok());
  }
  for (const auto& [name, state] : m.Schema) {
    std::string from = types::Vertex{.StateName = name, .MachId = id}.Hash();
    // The flags are set as an empty optional would not be: a state that is neither auto nor multi
    // still gets a "HAS" kind, with both flags false.
    EdgeData has{.MachHas = types::MachineHas{.Auto = state.auto_, .Multi = state.multi}};
    EXPECT_TRUE(store->AddEdge(id, from, &has).ok());
    for (auto [list, relation] : relations(state)) {
      if (!*list) continue;
      for (const std::string& target : **list) {
        EdgeData data{.StateRelation = {{relation}}};
        std::string to = types::Vertex{.StateName = target, .MachId = id}.Hash();
        // Adding the same pair again merges, so a target named under both require and add ends up
        // as one edge with two relations.
        EXPECT_TRUE(store->AddEdge(from, to, &data).ok()) << from << " -> " << to;
      }
    }
  }
  return store;
}

// A machine enters the store as one batch whose edges name their ends by
// place: the same vertices in the same order and the same edges with the
// same kinds as added one by one.
TEST(GraphBatch, AMachineIsStoredAsIfAddedOneByOne) {
  struct Case {
    std::string name;
    machine::Schema schema;
    std::string parent;
  };
  // Some cases make ends coincide. The parent "m" is the machine itself, so its "CHILD_OF" edge
  // starts and ends at m. An empty target name gives the same vertex value as the machine's own,
  // so that relation runs from m:A to m.
  std::vector<Case> cases{
      {"empty schema", {}, ""},
      {"relations to states named later and earlier",
       {{"A", State{.require = S{"C"}, .add = S{"B"}}},
        {"B", State{.multi = true, .remove = S{"A"}}},
        {"C", State{.auto_ = true, .multi = true}}},
       "p"},
      {"targets outside the schema, repeated and in several kinds",
       {{"A", State{.require = S{"X", "Y"}, .add = S{"X"}, .remove = S{"Z", "X"}}},
        {"B", State{.auto_ = true, .require = S{"Y"}, .after = S{"W"}}}},
       ""},
      {"a state relating to itself, the same target twice",
       {{"A", State{.require = S{"A"}, .add = S{"A", "A"}}}},
       "m"},
      {"an empty target name", {{"A", State{.add = S{""}}}}, "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    types::Machine m = Mach("m", c.schema, {}, c.parent);
    std::shared_ptr<Graph> graph = Graph::New(nullptr);
    {
      Graph::LoopLock loop(*graph);
      ASSERT_TRUE(graph->AddMachine(loop, m).ok());
    }
    std::unique_ptr<Store> want = AddedOneByOne(m);
    StoreSnapshot got = graph->Snapshot();
    // Both comparisons are between vectors, so the order has to match as well as the content.
    EXPECT_EQ(got.vertices, want->Vertices());
    EXPECT_EQ(got.edges, want->Edges());
  }
}

TEST_F(GraphTest, ANewSchemaKeepsTheVerticesOfDroppedStates) {
  Add(Mach("m", {{"A", State{.require = S{"B"}}}, {"B", State{}}}));
  // The second schema has no B and no relation. Adding it replaces the flags on the edge to A but
  // takes neither the vertex m:B nor the edges to it away.
  Add(Mach("m", {{"A", State{.multi = true}}}));
  EXPECT_TRUE(graph_->Vertex("m:B").ok());
  EXPECT_TRUE(graph_->Edge("m:A", "m:B").ok());
  EXPECT_EQ(DataOf(*graph_, "m", "m:A").MachHas, (types::MachineHas{.Multi = true}));
  // Removing the machine takes only the states of its current schema.
  graph_->RemoveMachine("m");
  // The current schema lists only A, so m and m:A go and m:B is left behind. Its edges go all the
  // same, as each had one of the removed vertices at its other end.
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m:B"}));
  EXPECT_TRUE(graph_->Edges().empty());
  EXPECT_EQ(graph_->MachineCount(), 0u);
  graph_->RemoveMachine("m");  // unknown now: nothing happens
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m:B"}));
}

TEST_F(GraphTest, TagUpdatesMoveTagVerticesAndTheRpcLink) {
  Add(Mach("m", {}, {"a", "src-id:x"}));
  // A "src-id:" tag gives two things: a tag vertex like other tags, and a link to a vertex named
  // by the text after the colon, here x, though no machine x was added.
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m", "m#a", "m#src-id:x", "x"}));
  EXPECT_TRUE(DataOf(*graph_, "m", "x").MachConnectedTo);
  EXPECT_TRUE(DataOf(*graph_, "m", "m#a").MachHasTag);

  Add(Mach("m", {}, {"a", "src-id:y"}));
  // The old tag vertex m#src-id:x is gone, but x itself stays; only the link to it is removed.
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m", "m#a", "m#src-id:y", "x", "y"}));
  EXPECT_FALSE(graph_->Edge("m", "x").ok());
  EXPECT_TRUE(DataOf(*graph_, "m", "y").MachConnectedTo);
  EXPECT_TRUE(DataOf(*graph_, "m", "m#a").MachHasTag);
  EXPECT_EQ(graph_->Machine("m")->Serialized->tags, (std::vector<std::string>{"a", "src-id:y"}));

  base::Result<types::Connection> conn = graph_->Connection("m", "y");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->Edge.has_value());
  EXPECT_TRUE(conn->Edge->MachConnectedTo);
  EXPECT_EQ(conn->Target.MachId, "y");
  base::Result<types::Connection> none = graph_->Connection("m", "x");
  ASSERT_FALSE(none.ok());
  // The vertex x still exists, so it is the missing edge that is reported.
  EXPECT_TRUE(base::Is(none.error(), ErrEdgeNotFound));

  graph_->RemoveTags("m");
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m", "x", "y"}));
  // RemoveTags takes the tag vertices out of the graph and leaves the tag list in the machine's
  // record.
  EXPECT_EQ(graph_->Machine("m")->Serialized->tags.size(), 2u);
}

TEST_F(GraphTest, EmptyTagsGetNoVertex) {
  Add(Mach("m", {}, {"", "t"}));
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m", "m#t"}));
  // Dropping both tags removes m#t; the empty one had no vertex, and its removal must not take m
  // along.
  Add(Mach("m", {}, {}));
  EXPECT_EQ(VertexIds(*graph_), (std::set<std::string>{"m"}));  // the machine stays
}

TEST_F(GraphTest, ParseMsgRpcAppliesMatchingUpdates) {
  types::Machine m = Mach("m", {{"A", State{}}, {"B", State{}}});
  m.Serialized->time = {1, 2};
  m.Serialized->queue_tick = 10;
  m.Serialized->machine_tick = 3;
  std::string hash = m.SchemaHash;
  Add(m);
  // The numbers are increments on the record's clock, with each index naming the state whose tick
  // grows. The checksum is that of the clock after the update, here off by one: 21 where 20 is
  // right.
  types::MsgGraphUpdate update{
      .Update =
          rpc::MsgSrvUpdate{
              .Indexes = {1}, .Ticks = {1}, .QueueTick = 2, .MachTick = 1, .Checksum = 21},
      .MachId = "m",
      .SchemaHash = hash};
  // Taken after Add, which holds a lock of its own, and kept to the end because the pointers from
  // FindMachine are read below.
  Graph::LoopLock loop(*graph_);
  struct Case {
    std::string name;
    std::function<void(types::MsgGraphUpdate&)> change;
  };
  for (const Case& c : std::vector<Case>{
           {"wrong checksum", [](auto&) {}},
           {"unknown machine", [](auto& u) { u.MachId = "other"; }},
           {"other schema", [](auto& u) { u.SchemaHash = "000000"; }},
           {"no clock", [](auto& u) { u.Update.reset(); }},
           {"lengths differ", [](auto& u) { u.Update->Ticks.push_back(1); }},
           {"index out of range", [](auto& u) { u.Update->Indexes = {2}; }},
       }) {
    SCOPED_TRACE(c.name);
    // Each case alters a copy, so `update` stays as it was for the accepted run further down.
    types::MsgGraphUpdate changed = update;
    c.change(changed);
    // A refused update has to leave the whole clock alone, ticks and queue tick alike.
    EXPECT_FALSE(graph_->ParseMsgRpc(loop, changed));
    const types::Machine* now = graph_->FindMachine(loop, "m");
    EXPECT_EQ(now->Serialized->time, (machine::Time{1, 2}));
    EXPECT_EQ(now->Serialized->queue_tick, 10u);
  }
  // Queue tick 10 + 2 = 12, state ticks 1 and 2 + 1 = 3, machine tick 3 + 1 = 4, together 20.
  update.Update->Checksum = 20;  // 12 + (1 + 3) + 4
  update.TagsTime = 5;
  update.Tags = std::vector<std::string>{"t1"};
  EXPECT_TRUE(graph_->ParseMsgRpc(loop, update));
  const types::Machine* now = graph_->FindMachine(loop, "m");
  EXPECT_EQ(now->Serialized->time, (machine::Time{1, 3}));
  EXPECT_EQ(now->Serialized->queue_tick, 12u);
  EXPECT_EQ(now->Serialized->machine_tick, 4u);
  EXPECT_EQ(now->MTimeSum, 4u);
  // The time of the accepted tag list is kept, so that a later update can be compared with it.
  EXPECT_EQ(now->TagsMTimeSum, 5u);
  EXPECT_EQ(now->Serialized->tags, (std::vector<std::string>{"t1"}));

  // An older tag list applies the clock but not the tags.
  types::MsgGraphUpdate older{
      .Update = rpc::MsgSrvUpdate{.Indexes = {0},
                                  .Ticks = {2},
                                  .QueueTick = 0,
                                  .MachTick = 0,
                                  .Checksum = static_cast<uint16_t>(12 + 6 + 4)},
      .MachId = "m",
      .SchemaHash = hash,
      .TagsTime = 4,
      .Tags = std::vector<std::string>{"t0"}};
  // The first tick grows by 2, making the ticks 3 and 3 with sum 6; queue tick 12 and machine tick
  // 4 stay, so the checksum is 22. Its tag time 4 is below the stored 5.
  EXPECT_TRUE(graph_->ParseMsgRpc(loop, older));
  // `now` was taken before this update and shows the new ticks, as the record is changed in place.
  EXPECT_EQ(now->Serialized->time, (machine::Time{3, 3}));
  EXPECT_EQ(now->Serialized->tags, (std::vector<std::string>{"t1"}));
}

TEST_F(GraphTest, TheMachineTickEntersTheChecksumModulo65535) {
  struct Case {
    uint32_t mach_tick;
    uint16_t checksum;  // queue tick 1, no ticks
  };
  // The remainder is added to queue tick 1. 65534 stays as it is and gives 65535; 65535 becomes 0
  // and gives 1; 65536 becomes 1 and gives 2. Cutting the tick to 16 bits instead would give 0 and
  // 1 for the last two.
  for (const Case& c : std::initializer_list<Case>{{65534, 65535}, {65535, 1}, {65536, 2}}) {
    SCOPED_TRACE(c.mach_tick);
    types::Machine m = Mach("m", {{"A", State{}}});
    // One below the wanted tick, which the update's MachTick of 1 then reaches.
    m.Serialized->machine_tick = c.mach_tick - 1;
    std::string hash = m.SchemaHash;
    Add(m);
    Graph::LoopLock loop(*graph_);
    types::MsgGraphUpdate update{.Update = rpc::MsgSrvUpdate{.MachTick = 1, .Checksum = c.checksum},
                                 .MachId = "m",
                                 .SchemaHash = hash};
    EXPECT_TRUE(graph_->ParseMsgRpc(loop, update));
    EXPECT_EQ(graph_->FindMachine(loop, "m")->Serialized->machine_tick, c.mach_tick);
  }
}

TEST_F(GraphTest, PipeHalvesPairUpInEitherOrder) {
  for (bool out_first : {true, false}) {
    SCOPED_TRACE(out_first);
    // A new graph for each order, so that a pipe from the first pass cannot satisfy the second.
    graph_ = Graph::New(parent_);
    Add(Mach("m1", {{"Foo", State{}}}));
    Add(Mach("m2", {{"Bar", State{}}}));
    if (out_first) {
      Log("m1", {"[pipe-out:add] Foo to m2"});
      Log("m2", {"[pipe-in:add] Bar from m1"});
    } else {
      Log("m2", {"[pipe-in:add] Bar from m1"});
      Log("m1", {"[pipe-out:add] Foo to m2"});
    }
    // The half logged by m1 names the source state and the half logged by m2 the target state.
    // Both land on the edge from m1 to m2, whichever came first, and none is made the other way.
    EXPECT_EQ(DataOf(*graph_, "m1", "m2").MachPipesTo,
              (std::vector<MachPipeTo>{{"Foo", "Bar", types::kMutAdd}}));
    EXPECT_FALSE(graph_->Edge("m2", "m1").ok());
  }
}

TEST_F(GraphTest, PipesPairInArrivalOrderAndRepeatsChangeNothing) {
  Add(Mach("m1", {}));
  Add(Mach("m2", {}));
  Log("m1", {"[pipe-out:add] Foo to m2", "[pipe-out:add] Baz to m2"});
  // Neither line says which sender it belongs to, so the first open half is filled first: Bar
  // completes Foo, Qux completes Baz.
  Log("m2", {"[pipe-in:add] Bar from m1", "[pipe-in:add] Qux from m1"});
  std::vector<MachPipeTo> want{{"Foo", "Bar", types::kMutAdd}, {"Baz", "Qux", types::kMutAdd}};
  EXPECT_EQ(DataOf(*graph_, "m1", "m2").MachPipesTo, want);
  // Both halves are already part of complete pipes, so logging them again opens no new one.
  Log("m1", {"[pipe-out:add] Foo to m2"});
  Log("m2", {"[pipe-in:add] Qux from m1"});
  EXPECT_EQ(DataOf(*graph_, "m1", "m2").MachPipesTo, want);
  // A remove pipe is a pipe of its own.
  Log("m1", {"[pipe-out:remove] Foo to m2"});
  EXPECT_EQ(DataOf(*graph_, "m1", "m2").MachPipesTo.size(), 3u);
  // Lines that do not split into a state and a machine are passed over.
  Log("m1", {"[pipe-out:add] Foo", "[pipe:gc]", "[pipe-in:add]  from ", "hello"});
  EXPECT_EQ(DataOf(*graph_, "m1", "m2").MachPipesTo.size(), 3u);
}

TEST_F(GraphTest, PipeGcRemovesEveryEdgeAtTheMachine) {
  Add(Mach("m1", {{"A", State{}}}));
  Add(Mach("m2", {{"B", State{}}}, {"t"}));
  Log("m1", {"[pipe-out:add] A to m2"});
  // The line is logged by m1 but names m2, and it is m2 that loses its edges: the pipe, its state
  // and its tag. Vertices stay, and so does the edge from m1 to its own state.
  Log("m1", {"[pipe:gc] m2"});
  EXPECT_FALSE(graph_->Edge("m1", "m2").ok());
  EXPECT_FALSE(graph_->Edge("m2", "m2:B").ok());
  EXPECT_FALSE(graph_->Edge("m2", "m2#t").ok());
  EXPECT_TRUE(graph_->Vertex("m2:B").ok());
  EXPECT_TRUE(graph_->Edge("m1", "m1:A").ok());
}

TEST_F(GraphTest, ParseMsgDbgAppliesTheClockAndIndexesCalledStates) {
  Add(Mach("m", {{"A", State{}}, {"B", State{}}}, {"src-id:remote"}));
  DbgMsgTx tx{.MachineID = "m", .Clocks = {3, 4}, .QueueTick = 7, .CalledStates = {"B", "Z"}};
  {
    Graph::LoopLock loop(*graph_);
    graph_->ParseMsgDbg(loop, "m", tx);
  }
  // The message is rewritten in place: called states become indexes into the machine's state
  // names, B at 1 and the unknown Z as -1, and the names and the machine id are then cleared.
  EXPECT_EQ(tx.CalledStatesIdxs, (std::vector<int64_t>{1, -1}));
  EXPECT_TRUE(tx.CalledStates.empty());
  EXPECT_TRUE(tx.MachineID.empty());
  std::optional<types::Machine> m = graph_->Machine("m");
  EXPECT_EQ(m->Serialized->time, (machine::Time{3, 4}));
  EXPECT_EQ(m->MTimeSum, 7u);
  // The message's queue tick of 7 is not taken over; only the state ticks and their sum, 3 + 4,
  // are.
  EXPECT_EQ(m->Serialized->queue_tick, 1u);  // the record's own ticks stay
  EXPECT_TRUE(DataOf(*graph_, "m", "remote").MachConnectedTo);

  DbgMsgTx unknown{.MachineID = "x", .Clocks = {1}, .CalledStates = {"A"}};
  Graph::LoopLock loop(*graph_);
  graph_->ParseMsgDbg(loop, "x", unknown);
  // For a machine the graph does not hold, the message is left unchanged.
  EXPECT_EQ(unknown.CalledStates, (std::vector<std::string>{"A"}));
  EXPECT_EQ(unknown.MachineID, "x");
}

TEST_F(GraphTest, AddErrGraphReportsOnTheParent) {
  // An empty error is no failure: the result is 0 and the parent's state does not change.
  EXPECT_EQ(AddErrGraph(nullptr, parent_.get(), base::Error()).value, 0u);
  EXPECT_FALSE(parent_->Is1("ErrGraph"));
  base::Error cause = base::Error::New("boom");
  (void)AddErrGraph(nullptr, parent_.get(), cause);
  EXPECT_TRUE(parent_->Is1("ErrGraph"));
  // The reported error wraps both the sentinel and the cause, so callers can test for either one.
  EXPECT_TRUE(base::Is(parent_->Err(), ErrGraphFailure));
  EXPECT_TRUE(base::Is(parent_->Err(), cause));
  EXPECT_EQ(parent_->Err().Message(), "graph error: boom");
}

TEST_F(GraphTest, MsgDbgToMachBuildsAFreshRecord) {
  telemetry::dbg::DbgMsgStruct msg{
      .ID = "m", .StatesIndex = {"A", "B"}, .Parent = "p", .Tags = {"t"}};
  machine::Schema schema{{"A", State{.require = S{"B"}}}, {"B", State{}}};
  msg.States = rpc::ToWire(schema);
  // Static, so no graph is touched. The names come from StatesIndex in its order, with one zero
  // tick for each.
  types::Machine m = Graph::MsgDbgToMach(msg);
  ASSERT_TRUE(m.Serialized.has_value());
  EXPECT_EQ(m.Serialized->id, "m");
  EXPECT_EQ(m.Serialized->state_names, (S{"A", "B"}));
  EXPECT_EQ(m.Serialized->time, (machine::Time{0, 0}));
  EXPECT_EQ(m.Serialized->queue_tick, 1u);
  EXPECT_EQ(m.Serialized->tags, (std::vector<std::string>{"t"}));
  // The schema went through its wire form and back, and still has the hash of the original.
  EXPECT_EQ(m.SchemaHash, helpers::SchemaHash(&schema));
  EXPECT_EQ(m.SchemaHash.size(), 6u);
  EXPECT_EQ(m.Parent, "p");
  EXPECT_EQ(m.Schema.size(), 2u);
}

TEST_F(GraphTest, ClonesAndClearAreIndependent) {
  Add(Mach("m", {{"A", State{}}}, {"t"}));
  // Taken before Clear, so it has to keep the machine, its state and its tag when the source is
  // emptied.
  std::shared_ptr<Graph> copy = graph_->Clone();
  {
    Graph::LoopLock loop(*graph_);
    graph_->Clear(loop);
  }
  EXPECT_EQ(graph_->MachineCount(), 0u);
  EXPECT_EQ(graph_->VertexCount(), 0u);
  EXPECT_EQ(copy->MachineCount(), 1u);
  EXPECT_EQ(VertexIds(*copy), (std::set<std::string>{"m", "m:A", "m#t"}));
  // The clone has no history, even though its source was created with a parent machine.
  EXPECT_EQ(copy->Hist(), nullptr);
}

}  // namespace graph_test
}  // namespace morvex::graph
