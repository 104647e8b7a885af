/*
 * Runs GQL query texts against small in-memory graphs and compares the rendered rows, or the error
 * text, exactly. Most tests build the Demo graph and hand query and answer pairs to Check, which
 * goes through RunQuery; others call SnapshotStore or Db directly to see indexes, value types and
 * error kinds. Since answers are compared as text, row order, column order and number kind are
 * part of what is tested. Later groups reuse Demo to trip the limits, query beside a writer
 * thread, and stop runaway queries on a large graph shared by its tests.
 */
#include "morvex/pkg/graph/gql/db.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "base/signal/signal.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/snapshot_store.h"
#include "morvex/pkg/graph/gql/tests/graph_fixture.h"

namespace morvex::graph::gql {
namespace db_test {

using testing::MachineSpec;
using testing::MakeGraph;
using testing::RunQuery;

// m1 has a parent known only by name (p0); m2 is m1's child and names it in
// its src-id tag, so one edge carries CHILD_OF and CONNECTED_TO; m3 names a
// machine the graph does not hold (m9).
std::shared_ptr<Graph> Demo() {
  // Many answers below are counted from this graph. Nodes: five machines (m1, p0, m2, m3, m9),
  // five states and five tags, 15 in all. Relationships: 5 HAS, 5 HAS_TAG, 2 CHILD_OF, 2
  // CONNECTED_TO, 2 REQUIRE and 1 ADD, 17 in all. Adding a state or a tag changes both totals, and
  // with them the limit and cross product cases. C requires itself, which gives the one self-loop.
  return MakeGraph({
      MachineSpec{.id = "m1",
                  .states = {{.name = "A", .tick = 3, .require = {"B"}, .add = {"B"}},
                             {.name = "B", .tick = 2},
                             {.name = "C", .require = {"C"}, .auto_state = true, .multi = true}},
                  .tags = {"env:prod", "solo", "k:"},
                  .parent = "p0",
                  .mtime_sum = (uint64_t{1} << 63) + 5,
                  .queue_tick = 7,
                  .mach_tick = 9},
      MachineSpec{
          .id = "m2", .states = {{.name = "X", .tick = 1}}, .tags = {"src-id:m1"}, .parent = "m1"},
      MachineSpec{.id = "m3", .states = {{.name = "Y", .tick = 4}}, .tags = {"src-id:m9"}},
  });
}

// `want` is the whole rendered answer: columns as name=value in projection order, rows joined by
// "; ", floats marked "f:", and a failed query as "error: " with its message. An empty `want`
// therefore means no rows, not a failure.
struct Case {
  std::string_view query, want;
};

// Uses EXPECT, so one wrong answer does not hide the cases after it, and the trace names the query
// that failed.
void Check(const Graph* graph, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(RunQuery(graph, c.query), c.want);
  }
}

// Reads the copied graph back through queries, so it covers the labels, properties and
// relationships the snapshot makes as well as the matching.
TEST(Snapshot, NodesRelationshipsAndProperties) {
  std::shared_ptr<Graph> graph = Demo();
  // Odd ticks read as active and even ones as not: A at 3 is, B at 2 is not. A tag's value is what
  // follows its colon, the whole name when it has none ("solo"), and empty for "k:". The unsigned
  // mtime_sum is carried as a signed 64-bit number, so 2^63 + 5 comes out as -2^63 + 5, or
  // -9223372036854775803. Machines known only by name, p0 and m9, have no key but id, while m3
  // lists parent though its spec sets none.
  Check(graph.get(),
        {
            {"MATCH (a:State {name: 'A'})-[r]->(b:State) RETURN type(r) AS t, b.name AS b",
             R"(t="REQUIRE", b="B"; t="ADD", b="B")"},
            {"MATCH (s:State) RETURN s.mach AS m, s.name AS n, s.tick AS t, s.active AS a ORDER "
             "BY m, n",
             R"(m="m1", n="A", t=3, a=true; m="m1", n="B", t=2, a=false; m="m1", n="C", t=0, )"
             R"(a=false; m="m2", n="X", t=1, a=true; m="m3", n="Y", t=4, a=false)"},
            {"MATCH (t:Tag {mach: 'm1'}) RETURN t.name AS n, t.value AS v ORDER BY n",
             R"(n="env:prod", v="prod"; n="k:", v=""; n="solo", v="solo")"},
            {"MATCH (t:Tag) RETURN t.value AS v ORDER BY v DESC LIMIT 2", R"(v="solo"; v="prod")"},
            {"MATCH (m:Machine {id: 'm1'})-[:CHILD_OF]->(p) RETURN p.id AS p, keys(p) AS k",
             R"(p="p0", k=["id"])"},
            {"MATCH (m:Machine {id: 'm1'}) RETURN m.mtime_sum AS s, m.queue_tick AS q, "
             "m.mach_tick AS t, m.parent AS p, size(m.schema_hash) AS h",
             R"(s=-9223372036854775803, q=7, t=9, p="p0", h=6)"},
            {"MATCH (m:Machine {id: 'm3'}) RETURN keys(m) AS k",
             R"(k=["id", "mach_tick", "mtime_sum", "parent", "queue_tick", "schema_hash"])"},
            {"MATCH (:Machine {id: 'm2'})-[r]->(x) RETURN type(r) AS t, x.id AS x ORDER BY t",
             R"(t="CHILD_OF", x="m1"; t="CONNECTED_TO", x="m1"; t="HAS", x=null; )"
             R"(t="HAS_TAG", x=null)"},
            // The relationships of one edge come in their fixed order.
            {"MATCH (:Machine {id: 'm2'})-[r]->(:Machine {id: 'm1'}) RETURN type(r) AS t",
             R"(t="CHILD_OF"; t="CONNECTED_TO")"},
            {"MATCH (s:State {name: 'C'})-[:REQUIRE]-(t) RETURN t.name AS t", R"(t="C")"},
            {"MATCH (:Machine {id: 'm1'})-[r:HAS]->({name: 'C'}) RETURN r.auto AS a, r.multi AS "
             "m, keys(r) AS k",
             R"(a=true, m=true, k=["auto", "multi"])"},
            {"MATCH (m {id: 'm9'}) RETURN labels(m) AS l, keys(m) AS k, id(m) AS i",
             R"(l=["Machine"], k=["id"], i="m9")"},
            {"MATCH (m:Machine {id: 'm3'})-[r:CONNECTED_TO]->(x) RETURN x.id AS x, "
             "startsWith(id(r), 'r') AS s",
             R"(error: gql unsupported: function "startsWith")"},
            {"MATCH ()-[r]->() RETURN count(*) AS n", "n=17"},
        });
}

// Looks at the store itself, without a query: the label index, adjacency lists, numbering and
// order that matching relies on.
TEST(Snapshot, StoreIndexes) {
  std::shared_ptr<Graph> graph = Demo();
  std::unique_ptr<SnapshotStore> store = *NewStore(graph.get());
  EXPECT_EQ(store->nodes.size(), 15u);
  EXPECT_EQ(store->WithLabel("Machine").size(), 5u);
  EXPECT_EQ(store->WithLabel("State").size(), 5u);
  EXPECT_EQ(store->WithLabel("Tag").size(), 5u);
  EXPECT_TRUE(store->WithLabel("Nope").empty());
  // State nodes are keyed by machine id, a colon and the state name. `at` throws for a missing
  // key, so a wrong id fails here instead of giving a made-up node number.
  int64_t c = store->by_id.at("m1:C");
  EXPECT_EQ(store->Neighbors(c, ast::DirBoth).size(), 2u);  // the self-loop once, HAS from m1
  // The self-loop starts and ends at C, so it is in both lists: alone in the outgoing one, beside
  // HAS in the incoming one. Adding the two sizes gives 3, which is why DirBoth has to drop one
  // copy.
  EXPECT_EQ(store->Neighbors(c, ast::DirOut).size(), 1u);
  EXPECT_EQ(store->Neighbors(c, ast::DirIn).size(), 2u);
  // Values of a query reach a relationship by pointer, and idx tells where it stands in `rels`;
  // the adjacency lists hold the same numbers.
  for (size_t i = 0; i < store->rels.size(); ++i) EXPECT_EQ(store->rels[i].idx, int64_t(i));

  // Two snapshots of the same graph agree relationship by relationship.
  std::unique_ptr<SnapshotStore> again = *NewStore(graph.get());
  // Must be an ASSERT: the loop below indexes both lists by the size of one.
  ASSERT_EQ(again->rels.size(), store->rels.size());
  for (size_t i = 0; i < store->rels.size(); ++i) {
    EXPECT_EQ(again->rels[i].from_id, store->rels[i].from_id);
    EXPECT_EQ(again->rels[i].to_id, store->rels[i].to_id);
    EXPECT_EQ(again->rels[i].typ, store->rels[i].typ);
  }
  // Relationships come by their start node's place, then their end
  // node's; the ones an edge makes stand together.
  std::shared_ptr<Graph> larger = MakeGraph(testing::LargeSpecs(40, 12, 7));
  std::unique_ptr<SnapshotStore> many = *NewStore(larger.get());
  // Guards the order check below, which would prove little on a graph that came out small.
  ASSERT_GT(many->rels.size(), 500u);
  for (const SnapshotStore* snapshot : {store.get(), many.get()}) {
    // Starts at 1 because each step compares a relationship with the one before it; neighbours in
    // order mean the whole list is in order.
    for (size_t i = 1; i < snapshot->rels.size(); ++i) {
      const Rel& a = snapshot->rels[i - 1];
      const Rel& b = snapshot->rels[i];
      // The comparison is <= and not <, since one edge can make several relationships with the
      // same ends. In Demo the edge from m2 to m1 gives both CHILD_OF and CONNECTED_TO, so their
      // pairs are equal.
      EXPECT_TRUE(std::tie(a.from, a.to) <= std::tie(b.from, b.to))
          << a.from_id << " " << a.to_id << " before " << b.from_id << " " << b.to_id;
      // `from` and `to` are node indexes while from_id and to_id are texts; both must name the
      // same node, or a match by number and a printed id would disagree.
      EXPECT_EQ(a.from_id, snapshot->nodes[static_cast<size_t>(a.from)].id);
      EXPECT_EQ(a.to_id, snapshot->nodes[static_cast<size_t>(a.to)].id);
    }
  }
  // A null graph is an error of the result, not a crash, and it can be recognised by kind as well
  // as by text.
  base::Result<std::unique_ptr<SnapshotStore>> none = NewStore(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrQueryGraph));
  EXPECT_EQ(none.error().Message(), "gql graph error: nil graph");
}

// A state's tick is read at the first place its machine's record lists
// its name; a name the record does not list, or a place past the record's
// time, reads 0; a machine without a record, or a record without state,
// gives only the vertex's own properties. An id two vertices would share
// belongs to the first, and only that vertex's machine gives its tick.
TEST(Snapshot, StateTicksComeFromTheFirstPlaceInTheRecord) {
  // Builds a machine record from parallel lists: the tick of names[i] is ticks[i]. The lists may
  // differ in length, which is how the cases past the record's time are made.
  auto record = [](std::string id, machine::S names, std::vector<uint64_t> ticks) {
    types::Machine m;
    m.Serialized = machine::Serialized{.id = std::move(id),
                                       .state_names = std::move(names),
                                       .time = machine::Time(std::move(ticks))};
    return m;
  };
  // Machine "a" has six names but four ticks, so the places of S3 (4) and "b:c" (5) have no tick.
  // S2 stands at places 0 and 2, with ticks 3 and 5, which shows whether the first place is used.
  MachineTable machines;
  machines.emplace("a", record("a", {"S2", "S1", "S2", "S5", "S3", "b:c"}, {3, 4, 5, 6}));
  machines.emplace("a:b", record("a:b", {"c"}, {9}));
  machines.emplace("e", types::Machine{});  // no serialized state
  // Leaves the other vertex fields at their defaults, so only the machine records can supply a
  // tick.
  auto state = [](std::string mach, std::string name) {
    return types::Vertex{.StateName = std::move(name), .MachId = std::move(mach)};
  };
  // One machine's vertices need not come together.
  std::vector<types::Vertex> vertices = {
      state("a", "S2"), state("a", "S1"), state("a", "b:c"), state("a:b", "c"),
      state("a", "S3"), state("d", "X"),  state("a", "S4"),  state("e", "Y"),
  };
  std::shared_ptr<Graph> graph = Graph::New(nullptr);
  {
    // Load takes the loop lock as an argument; the inner block releases it before Check starts to
    // query the graph.
    Graph::LoopLock loop(*graph);
    ASSERT_TRUE(graph->Load(loop, std::move(machines), vertices, {}).ok());
  }
  // S2 reads 3 from place 0, not 5 from place 2, and S1 reads 4. S4 is not in the record and reads
  // 0. The state "b:c" of "a" and the state "c" of "a:b" both spell the id "a:b:c"; the first
  // vertex keeps it, so the tick is 0 from "a" and not 9 from "a:b". That is why eight vertices
  // give seven nodes. For d and e, tick and active are null rather than 0 and false.
  Check(graph.get(),
        {
            {"MATCH (s:State) RETURN id(s) AS i, s.mach AS m, s.name AS n, s.tick AS t, "
             "s.active AS a ORDER BY i",
             R"(i="a:S1", m="a", n="S1", t=4, a=false; i="a:S2", m="a", n="S2", t=3, a=true; )"
             R"(i="a:S3", m="a", n="S3", t=0, a=false; i="a:S4", m="a", n="S4", t=0, a=false; )"
             R"(i="a:b:c", m="a", n="b:c", t=0, a=false; i="d:X", m="d", n="X", t=null, )"
             R"(a=null; i="e:Y", m="e", n="Y", t=null, a=null)"},
            {"MATCH (s:State) RETURN count(*) AS n", "n=7"},
        });
}

// Covers patterns, optional matches, label expressions and the clauses the executor turns down.
// Queries without ORDER BY rely on the node order of the snapshot: p0 comes second because m1
// names it as parent before m2 is reached.
TEST(Executor, Matching) {
  std::shared_ptr<Graph> graph = Demo();
  // Within one MATCH a relationship is used once: C's self-loop would fit both uses of r, yet no
  // row comes out. A later MATCH may use a bound r again. A null p left by OPTIONAL MATCH is an
  // error as the start of a pattern, but only drops the row as its end. m1 counts 9 because 3
  // states meet 3 tags. `{id: null}` finds the 10 states and tags, which have no id. The quoted
  // `__n1_0` stays apart from the unnamed nodes: 1 * 15 * 1 = 15.
  Check(
      graph.get(),
      {
          {"MATCH (m:Machine) RETURN m.id AS id", R"(id="m1"; id="p0"; id="m2"; id="m3"; id="m9")"},
          {"MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.active RETURN s.name AS n",
           R"(n="A"; n="X")"},
          {"MATCH (m:Machine) OPTIONAL MATCH (m)-[:CHILD_OF]->(p) RETURN m.id AS m, p.id AS p",
           R"(m="m1", p="p0"; m="p0", p=null; m="m2", p="m1"; m="m3", p=null; m="m9", p=null)"},
          {"MATCH (m:Machine) OPTIONAL MATCH (m)-[:CHILD_OF]->(p) MATCH (p)-[:HAS]->(x) RETURN x",
           R"(error: variable "p" is not a node)"},
          {"MATCH (m:Machine) OPTIONAL MATCH (m)-[:CHILD_OF]->(p) MATCH (q)-[:CHILD_OF]->(p) "
           "RETURN m.id AS m, q.id AS q",
           R"(m="m1", q="m1"; m="m2", q="m2")"},
          {"OPTIONAL MATCH (n:Nope) RETURN n", "n=null"},
          {"OPTIONAL MATCH (n:Nope)-[r]->(:Nope) RETURN *", "n=null, r=null"},
          {"MATCH (a)-[r]->(b), (b)-[r]->(c) RETURN a", ""},
          {"MATCH (a:State {name: 'A'})-[r]->(b) MATCH (x)-[r]->(y) RETURN x.name AS x, "
           "type(r) AS t",
           R"(x="A", t="REQUIRE"; x="A", t="ADD")"},
          {"MATCH (m:Machine)-[:HAS]->(:State) MATCH (m)-[:HAS_TAG]->(:Tag) RETURN m.id AS m, "
           "count(*) AS c",
           R"(m="m1", c=9; m="m2", c=1; m="m3", c=1)"},
          {"MATCH (s:State)-[:REQUIRE]-(t:State) RETURN s.name AS s, t.name AS t",
           R"(s="A", t="B"; s="B", t="A"; s="C", t="C")"},
          {"MATCH (n:Machine:State) RETURN n", ""},
          {"MATCH (m:Machine)-[:HAS]->{1,3}(s) RETURN s",
           "error: gql unsupported: variable-length relationships"},
          {"MATCH (m:Machine)-[:HAS]->{1}(s) RETURN s",
           "error: gql unsupported: variable-length relationships"},
          {"MATCH (m {id: null}) RETURN count(*) AS c", "c=10"},
          {"MATCH (s:State {tick: 3.0}) RETURN s.name AS n", R"(n="A")"},
          {"MATCH (s:State {tick: $t}) RETURN s.name AS n", ""},
          {"MATCH (m:Machine|Tag {id: 'm9'}) RETURN m.id AS m", R"(m="m9")"},
          {"MATCH (m:!Machine WHERE m.name = 'X') RETURN m.mach AS m", R"(m="m2")"},
          {"MATCH (m:Machine {id: 'm2'})-->(:State) RETURN *", R"(m=node(m2))"},
          {"MATCH (x) WHERE x.tick > 2 AND x:State RETURN x.name AS n", R"(n="A"; n="Y")"},
          {"MATCH (m:Machine {id: 'm1'})-[:HAS]->(s) WHERE count(s) > 1 RETURN s",
           R"(error: gql unsupported: aggregate "count" outside a projection)"},
          {"MATCH (m) WHERE EXISTS { (m)-->() } RETURN m",
           "error: gql unsupported: expression *ast.Exists"},
          {"FOR x IN [1, 2] RETURN x", "error: gql unsupported: clause *ast.Unwind"},
          {"MATCH p = (a)-->(b) RETURN p", "error: gql unsupported: clause *ast.PathBind"},
          {"MATCH p = ANY SHORTEST (a)-->(b) RETURN p",
           "error: gql unsupported: clause *ast.ShortestPath"},
          {"CALL db.labels() YIELD label RETURN label",
           "error: gql unsupported: clause *ast.CallProc"},
          {"CALL { RETURN 1 AS x } RETURN 1", "error: gql unsupported: clause *ast.CallSubquery"},
          {"MATCH (x) RETURN y", R"(error: gql parse error: unknown variable "y")"},
          {"MATCH (__n0_0`0:Machine {id: 'm1'}), () RETURN count(*) AS c",
           "parse error: at offset 13: "
           "unterminated delimited identifier"},
          {"MATCH (`__n1_0`:Machine {id: 'm9'}), (), (:Machine {id: 'm9'}) RETURN count(*) AS c",
           "c=15"},
      });
}

// Rows of the parts are joined in the order written. UNION drops repeats over what came before it
// as well, so 1, 1 and 2 give 1 and 2, while UNION ALL keeps them even after a part with DISTINCT.
// 1 and 1.0 count as the same row and the first is kept. Parts must have the same column names. An
// ORDER BY and LIMIT after the last part work on the joined rows: 2, 1, 3 become 1, 2.
TEST(Executor, Unions) {
  std::shared_ptr<Graph> graph = Demo();
  Check(graph.get(),
        {
            {"RETURN 1 AS x UNION RETURN 1 AS x", "x=1"},
            {"RETURN 1 AS x UNION ALL RETURN 1 AS x", "x=1; x=1"},
            {"RETURN 1 AS x UNION RETURN 1.0 AS x", "x=1"},
            {"RETURN 1 AS x UNION RETURN 1 AS y",
             "error: gql unsupported: UNION parts project different columns: [x] vs [y]"},
            {"RETURN 1 AS x EXCEPT RETURN 2 AS x", "error: gql unsupported: UNION kind 2"},
            {"RETURN 1 AS x INTERSECT RETURN 2 AS x", "error: gql unsupported: UNION kind 3"},
            {"RETURN 2 AS x UNION ALL RETURN 1 AS x UNION ALL RETURN 3 AS x ORDER BY x LIMIT 2",
             "x=1; x=2"},
            {"RETURN 2 AS x ORDER BY x DESC LIMIT 0 UNION ALL RETURN 1 AS x", "x=2; x=1"},
            {"RETURN 1 AS x UNION ALL RETURN 1 AS x UNION RETURN 2 AS x", "x=1; x=2"},
            {"MATCH (s:State) RETURN DISTINCT s.active AS a UNION ALL RETURN true AS a",
             "a=true; a=false; a=true"},
        });
}

// Column names must be unique, and an item without a name that is not a plain variable gets a made
// one, such as expr_1. Items of one LET do not see each other; a following LET does.
TEST(Projection, ColumnsGroupingAndAggregates) {
  std::shared_ptr<Graph> graph = Demo();
  // Items without an aggregate are the grouping key, and groups come out in the order first met.
  // Aggregates skip nulls: sum of 1, 2.5 and nulls is 3.5. The ticks 3, 2, 0, 1 and 4 sum to the
  // integer 10, and their average is the float 2. Strings add nothing to sum, avg or max. On equal
  // values max keeps the first, so 3 from B stays over 3.0 from C. A count without a MATCH sees
  // one starting row and gives 1, but a MATCH that finds nothing gives no row.
  Check(
      graph.get(),
      {
          {"MATCH (n:Machine) RETURN n, n",
           R"(error: gql unsupported: duplicate output column "n")"},
          {"MATCH (n:Machine) RETURN *, n",
           R"(error: gql unsupported: duplicate output column "n")"},
          {"MATCH (n:Machine {id: 'm1'}) RETURN n.id, n, n.id AS n2",
           R"(expr_1="m1", n=node(m1), n2="m1")"},
          {"LET a = 1, b = a + 1 RETURN b", R"(error: gql parse error: unknown variable "a")"},
          {"LET a = 1 LET b = a + 1 RETURN a, b", "a=1, b=2"},
          {"LET a = 1 RETURN *, a + 1 AS b", "a=1, b=2"},
          {"MATCH (m:Machine)-[:HAS]->(s:State) RETURN m.id AS id, count(s) AS states",
           R"(id="m1", states=3; id="m2", states=1; id="m3", states=1)"},
          {"MATCH (m:Machine)-[:HAS]->(s:State) RETURN count(s) AS n, s.active AS a",
           "n=2, a=true; n=3, a=false"},
          {"RETURN count(*) + 1", "error: gql unsupported: aggregate nested in an expression"},
          {"RETURN toString(count(*))",
           "error: gql unsupported: aggregate nested in an expression"},
          {"RETURN count(*) AS c", "c=1"},
          {"MATCH (n:Nope) RETURN count(n) AS c", ""},
          {"MATCH (s:State) RETURN sum(s.tick) AS s, avg(s.tick) AS a, min(s.tick) AS lo, "
           "max(s.tick) AS hi",
           "s=10, a=f:2, lo=0, hi=4"},
          {"MATCH (s:State) RETURN sum(CASE s.name WHEN 'A' THEN 1 WHEN 'B' THEN 2.5 END) AS s",
           "s=f:3.5"},
          {"MATCH (s:State) RETURN sum(s.name) AS s, avg(s.name) AS a, max(s.name) AS m",
           "s=0, a=null, m=null"},
          {"MATCH (s:State) RETURN count(DISTINCT CASE s.name WHEN 'A' THEN 1 WHEN 'B' THEN 1.0 "
           "END) AS c",
           "c=1"},
          {"MATCH (s:State) RETURN sum(DISTINCT CASE s.name WHEN 'A' THEN 1 WHEN 'B' THEN 1 WHEN "
           "'C' THEN 2 END) AS s",
           "s=4"},
          {"MATCH (s:State) RETURN collect(DISTINCT CASE s.name WHEN 'A' THEN 2 WHEN 'B' THEN 1 "
           "WHEN 'C' THEN 2 END) AS c",
           "c=[2, 1]"},
          {"MATCH (s:State) RETURN max(CASE s.name WHEN 'A' THEN 1 WHEN 'B' THEN 3 WHEN 'C' THEN "
           "3.0 END) AS m",
           "m=3"},
          {"MATCH (s:State) RETURN collect(s.name) AS c", R"(c=["A", "B", "C", "X", "Y"])"},
          {"MATCH (s:State {name: 'Nope'}) RETURN 1 AS one, count(*) AS c", ""},
          {"RETURN collect(null) AS c, sum(null) AS s, avg(null) AS a, count(null) AS n",
           "c=[], s=0, a=null, n=0"},
          {"RETURN count(1, 2)", "error: gql unsupported: count() arity"},
          {"RETURN collect()", "error: gql unsupported: collect() arity"},
          {"RETURN SUM()", "error: gql unsupported: sum() arity"},
          {"RETURN max(1, 2)", "error: gql unsupported: max() arity"},
          {"MATCH (n:Nope) RETURN *", "error: gql unsupported: empty projection"},
          {"MATCH (n:Nope) FILTER true RETURN 1 AS x", "error: gql unsupported: empty projection"},
      });
}

// A part's last MATCH feeds its grouping as rows are matched; the same
// query with a clause after the MATCH groups the kept rows. Both agree.
TEST(Projection, GroupingAsRowsAreMatchedAgreesWithKeptRows) {
  std::shared_ptr<Graph> graph = Demo();
  for (std::string_view query : {
           "MATCH (m:Machine)-[:HAS]->(s:State) RETURN m.id AS id, count(s) AS n",
           "MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.active RETURN m.id AS id, count(*) AS n",
           "MATCH (m:Machine)-[r]->(x) RETURN type(r) AS t, count(DISTINCT m) AS n, "
           "collect(x.name) AS names",
           "MATCH (s:State) RETURN s.active AS a, sum(s.tick) AS s, avg(s.tick) AS v, "
           "min(s.name) AS lo, max(s.tick) AS hi ORDER BY a",
           "MATCH (s:State) RETURN CASE s.name WHEN 'A' THEN 1 WHEN 'B' THEN 1.0 ELSE 2 END AS k, "
           "count(*) AS c",
           "MATCH (s:State) RETURN s.nope AS k, count(s.nope) AS c, collect(DISTINCT s.active) "
           "AS d",
           "MATCH (m:Machine), (s:State) RETURN m.id AS m, s.mach AS sm, count(*) AS c ORDER BY "
           "c DESC, m, sm LIMIT 3",
           "MATCH (m:Machine {id: 'm1'})-[:HAS]->(s) RETURN DISTINCT count(s) AS c, m.id AS id",
           "MATCH (m:Machine)-[:HAS]->(s:State) RETURN count(s, m) AS c",
           "MATCH (m:Machine)-[:HAS]->(s:State) RETURN m.id AS id, count(x) AS c",
           "MATCH (m:Machine) RETURN m.id AS id, count(m) + 1 AS c",
           "MATCH (m:Machine) RETURN m.id AS c, count(m) AS c",
           "MATCH (m:Machine) RETURN count(*) AS c UNION MATCH (s:State) RETURN count(*) AS c",
       }) {
    SCOPED_TRACE(query);
    // Makes the second form of the query by putting a FILTER that keeps every row between the
    // match and each RETURN, in both parts of a UNION.
    std::string kept(query);
    for (size_t at = kept.find(" RETURN "); at != std::string::npos;
         at = kept.find(" RETURN ", at + 20)) {
      // The inserted text has 12 characters and " RETURN " has 8, so the search goes on 20
      // further, just past the RETURN already handled. A smaller step could find the same RETURN
      // again and never end; a change of the inserted text needs a new step.
      kept.insert(at, " FILTER true");
    }
    std::string streamed = RunQuery(graph.get(), query);
    EXPECT_EQ(streamed, RunQuery(graph.get(), kept));
    // Two empty answers would agree without proving anything. The queries meant to fail, such as
    // count(s, m) or the unknown x, also pass here, because their error text is compared in both
    // forms.
    EXPECT_FALSE(streamed.empty());
  }
  // No row: no group, so no row out.
  EXPECT_EQ(RunQuery(graph.get(), "MATCH (m:Nope) RETURN count(*) AS c"), "");
  // 1 and 1.0 share a group even when a row of each kind comes in turn.
  EXPECT_EQ(RunQuery(graph.get(),
                     "MATCH (s:State) RETURN CASE s.name WHEN 'A' THEN 1 WHEN 'B' THEN 1.0 ELSE "
                     "2 END AS k, count(*) AS c"),
            "k=1, c=2; k=2, c=3");
  // Rows that go straight into the grouping still count against the row limit.
  for (std::string_view query : {"MATCH (s:State) RETURN count(*) AS c",
                                 "MATCH (s:State) FILTER true RETURN count(*) AS c"}) {
    SCOPED_TRACE(query);
    // Five states match, so a limit of 4 is passed by the fifth row though the answer would be a
    // single row.
    EXPECT_EQ(RunQuery(graph.get(), query, Limits{.max_rows = 4}),
              "error: gql unsupported: row limit 4 exceeded");
    // The limit is inclusive: exactly five rows are allowed.
    EXPECT_EQ(RunQuery(graph.get(), query, Limits{.max_rows = 5}), "c=5");
  }
}

// Covers sort order between kinds, ties, paging bounds and which names ORDER BY can see.
TEST(Projection, OrderingAndPaging) {
  std::shared_ptr<Graph> graph = Demo();
  // Gives x one value of each kind: 2 for A, null for B, the text 'a' for C and 1 for X. Y is
  // filtered out so that null occurs once.
  const std::string mixed =
      "MATCH (s:State) WHERE s.name <> 'Y' LET x = CASE s.name WHEN 'A' THEN 2 WHEN 'C' THEN 'a' "
      "WHEN 'X' THEN 1 END ";
  // Keeps m1's states A, B and C, which share one `mach` value, so ordering by it makes every row
  // a tie.
  const std::string names = "MATCH (s:State) WHERE s.mach = 'm1' ";
  // Ascending order puts numbers before text and null last; DESC turns the whole order round. Ties
  // keep their row order, also under DESC. SKIP and LIMIT of 2^63 and above must not turn
  // negative: such a SKIP gives nothing and such a LIMIT gives everything. ORDER BY may use a
  // projected name alone, as in nm, but not inside an expression, as in nm + 1. After NEXT only
  // the projected columns remain, so s is unknown there.
  Check(graph.get(),
        {
            {mixed + "RETURN x ORDER BY x", R"(x=1; x=2; x="a"; x=null)"},
            {mixed + "RETURN x ORDER BY x DESC", R"(x=null; x="a"; x=2; x=1)"},
            {names + "RETURN s.name AS n ORDER BY s.mach", R"(n="A"; n="B"; n="C")"},
            {names + "RETURN s.name AS n ORDER BY s.mach DESC", R"(n="A"; n="B"; n="C")"},
            {names + "RETURN s.name AS n ORDER BY s.active DESC, n DESC", R"(n="A"; n="C"; n="B")"},
            {names + "RETURN s.name AS n SKIP 5", ""},
            {names + "RETURN s.name AS n LIMIT 0", ""},
            {names + "RETURN s.name AS n SKIP 1 LIMIT 1", R"(n="B")"},
            {names + "RETURN s.name AS n OFFSET 18446744073709551615", ""},
            {names + "RETURN s.name AS n SKIP 9223372036854775808", ""},
            {names + "RETURN s.name AS n LIMIT 18446744073709551615", R"(n="A"; n="B"; n="C")"},
            {names + "RETURN s.name AS n LIMIT 9223372036854775808", R"(n="A"; n="B"; n="C")"},
            {names + "RETURN s.name AS nm ORDER BY nm DESC", R"(nm="C"; nm="B"; nm="A")"},
            {names + "RETURN s.name AS nm ORDER BY nm + 1",
             R"(error: gql parse error: unknown variable "nm")"},
            {names + "RETURN s.name AS n ORDER BY count(*)",
             R"(error: gql unsupported: aggregate "count" outside a projection)"},
            {names + "RETURN DISTINCT CASE s.name WHEN 'A' THEN 1 ELSE 1.0 END AS x", "x=1"},
            {names + "RETURN s.active AS a, count(*) AS c ORDER BY c", "a=true, c=1; a=false, c=2"},
            {names + "ORDER BY s.name DESC LIMIT 2 RETURN s.name AS n", R"(n="C"; n="B")"},
            {names + "RETURN s.name AS n ORDER BY n LIMIT 2 NEXT FILTER n <> 'A' RETURN n",
             R"(n="B")"},
            {names + "RETURN s.name AS n NEXT RETURN s",
             R"(error: gql parse error: unknown variable "s")"},
        });
}

TEST(Values, LargeIntegersStayApart) {
  // From 2^53 on, a double cannot hold every integer: 2^53 + 1 rounds to 2^53. The two ticks would
  // become one value if DISTINCT, grouping, < or ORDER BY went through a double.
  const uint64_t big = uint64_t{1} << 53;
  std::shared_ptr<Graph> graph = MakeGraph({MachineSpec{
      .id = "m", .states = {{.name = "P", .tick = big}, {.name = "Q", .tick = big + 1}}}});
  Check(
      graph.get(),
      {
          {"MATCH (s:State) RETURN DISTINCT s.tick AS t", "t=9007199254740992; t=9007199254740993"},
          {"MATCH (s:State) RETURN s.tick AS t, count(*) AS c",
           "t=9007199254740992, c=1; t=9007199254740993, c=1"},
          {"MATCH (a:State), (b:State) WHERE a.tick < b.tick RETURN a.name AS a, b.name AS b",
           R"(a="P", b="Q")"},
          {"MATCH (s:State) RETURN s.name AS n ORDER BY s.tick DESC", R"(n="Q"; n="P")"},
      });
}

// Takes one Db through success, no rows and both kinds of query failure, checking the typed values
// that the text comparisons elsewhere cannot show.
TEST(Db, ExecPhasesAndResults) {
  Db db(Demo());
  base::Result<base::Any> rows = db.Exec("MATCH (s:State {name: 'A'}) RETURN s, s.nope AS x");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  // Exec hands its rows back inside an Any, while ExecContext returns them typed. Get gives null
  // when the held type is another one, so the pointer is checked before use here and for the node
  // below.
  const ResultRows* list = rows->Get<ResultRows>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  const PlainMap& row = (*list)[0];
  ASSERT_EQ(row.size(), 2u);
  EXPECT_TRUE(row.at("x").IsNil());  // present, holding nothing
  // A node comes out as a plain map of its properties plus its label, detached from the snapshot's
  // Node type. The tick is an int64_t, so reading it as another integer type would not find it.
  const PlainMap* node = row.at("s").Get<PlainMap>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(*node->at("label").Get<std::string>(), "State");
  EXPECT_EQ(*node->at("tick").Get<int64_t>(), 3);
  EXPECT_EQ(*node->at("active").Get<bool>(), true);

  // A match that finds nothing is a success with an empty list, not an error.
  base::Result<ResultRows> none = db.ExecContext(base::Background(), "MATCH (n:Nope) RETURN n");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  base::Result<ResultRows> bad = db.ExecContext(base::Background(), "MATCH (n RETURN n");
  ASSERT_FALSE(bad.ok());
  // The error answers to two questions: its kind is ErrQueryParse, and the parser's own Error can
  // still be taken out of it. Wrapping it without keeping the inner error would break the second
  // check.
  EXPECT_TRUE(base::Is(bad.error(), ErrQueryParse));
  EXPECT_NE(base::As<::gql::gqlparser::Error>(bad.error()), nullptr);
  // Offsets count bytes from 0: in "MATCH (n RETURN n" the R of RETURN is at 9.
  EXPECT_EQ(bad.error().Message(),
            "gql parse error: at offset 9: expected ')' closing a node pattern, found \"RETURN\"");

  base::Result<ResultRows> tier1 =
      db.ExecContext(base::Background(), "MATCH (a)-[r WHERE r.w > 1]->{1,3}(b) RETURN a");
  ASSERT_FALSE(tier1.ok());
  // The query is well formed, so it must be reported as unsupported and not as a parse error.
  EXPECT_TRUE(base::Is(tier1.error(), ErrQueryUnsupported));
  EXPECT_EQ(tier1.error().Message(),
            "gql unsupported: an inline predicate on a variable-length relationship is not "
            "supported (Tier 1)");

  // NodeCount and EdgeCount count the snapshot's view, including machines known only by name.
  EXPECT_EQ(db.NodeCount(), 15);
  EXPECT_EQ(db.EdgeCount(), 17);  // relationships: the CHILD_OF and CONNECTED_TO edge counts twice
  EXPECT_TRUE(db.UpsertMachine({}).ok());
  EXPECT_TRUE(db.SyncMachine({}).ok());
  EXPECT_TRUE(db.Close().ok());
}

// A Db may be made without a graph; the failure comes when a query is run.
TEST(Db, NilGraph) {
  Db db(nullptr);
  // The text is parsed before the graph is looked at, so a broken query is reported as a parse
  // error even here.
  base::Result<ResultRows> bad = db.ExecContext(base::Background(), "RETURN (");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), ErrQueryParse));
  // Neither query needs graph data, yet both fail: the graph is checked before EXPLAIN is answered
  // too.
  for (std::string_view query : {"RETURN 1", "EXPLAIN MATCH (n) RETURN n"}) {
    base::Result<ResultRows> rows = db.ExecContext(base::Background(), query);
    ASSERT_FALSE(rows.ok());
    // This is the Db's own message. NewStore would say "gql graph error: nil graph", so the text
    // shows which check stopped the query.
    EXPECT_EQ(rows.error().Message(), "gql: nil graph");
    EXPECT_FALSE(base::Is(rows.error(), ErrQueryParse));
  }
  EXPECT_EQ(db.NodeCount(), 0);
  EXPECT_EQ(db.EdgeCount(), 0);
  EXPECT_TRUE(db.Close().ok());
}

TEST(Db, Explain) {
  Db db(Demo());
  struct Case {
    std::string_view query, plan;
  };
  // The plan has one section for each UNION part and a line for most clauses. A label choice such
  // as :A|B shows up as a WHERE, LET as a WITH with its items, FILTER and ORDER BY as a WITH of 0
  // items, and RETURN * as 0 items. PROFILE answers with the same kind of plan. FOR has no line of
  // its own.
  for (const Case& c : std::initializer_list<Case>{
           {"EXPLAIN MATCH (n) RETURN n",
            "native netgraph executor (in-memory, no planner)\npart 1:\n  MATCH 1 pattern(s)\n  "
            "RETURN 1 item(s)\n"},
           {"PROFILE OPTIONAL MATCH (n) WHERE n.x RETURN n, 1",
            "native netgraph executor (in-memory, no planner)\npart 1:\n  OPTIONAL MATCH 1 "
            "pattern(s) WHERE <expr>\n  RETURN 2 item(s)\n"},
           {"EXPLAIN FOR x IN [1] RETURN x",
            "native netgraph executor (in-memory, no planner)\npart 1:\n  RETURN 1 item(s)\n"},
           {"EXPLAIN MATCH (:A|B), (c) LET y = 1 RETURN * UNION MATCH (n) FILTER n.x ORDER BY n "
            "RETURN *",
            "native netgraph executor (in-memory, no planner)\npart 1:\n  MATCH 2 pattern(s) "
            "WHERE <expr>\n  WITH 1 item(s)\n  RETURN 0 item(s)\npart 2:\n  MATCH 1 pattern(s)\n "
            " WITH 0 item(s)\n  WITH 0 item(s)\n  RETURN 0 item(s)\n"},
       }) {
    SCOPED_TRACE(c.query);
    base::Result<ResultRows> rows = db.ExecContext(base::Background(), c.query);
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    // A plan is one row with one column, so the sizes are asserted before the text is read.
    ASSERT_EQ(rows->size(), 1u);
    ASSERT_EQ((*rows)[0].size(), 1u);
    EXPECT_EQ(*(*rows)[0].at("plan").Get<std::string>(), c.plan);
  }
  // The same clause that EXPLAIN accepts fails when run, which shows that explaining does not
  // execute the query.
  base::Result<ResultRows> run = db.ExecContext(base::Background(), "FOR x IN [1] RETURN x");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "gql unsupported: clause *ast.Unwind");
}

}  // namespace db_test
}  // namespace morvex::graph::gql

namespace morvex::graph::gql {
namespace db_limits_test {

using db_test::Demo;

// On failure it records the message and returns no rows, so the caller's own checks go on without
// touching a missing result.
ResultRows MustRun(Db& db, std::string_view query) {
  base::Result<ResultRows> rows = db.ExecContext(base::Background(), query);
  EXPECT_TRUE(rows.ok()) << rows.error().Message();
  return rows.ok() ? *rows : ResultRows{};
}

// The counterpart of MustRun: a query that succeeds is the failure here, and the empty Error it
// then returns makes the caller's checks on kind and text fail as well.
base::Error Failure(Db& db, std::string_view query, const base::Context& ctx = base::Background()) {
  base::Result<ResultRows> rows = db.ExecContext(ctx, query);
  EXPECT_FALSE(rows.ok()) << query;
  return rows.ok() ? base::Error() : rows.error();
}

// Each block sets one limit low and checks the kind and exact text of its error, and in most
// blocks that a smaller query still runs on the same Db.
TEST(Limits, NamedErrors) {
  std::shared_ptr<Graph> graph = Demo();
  {
    // The query has 23 bytes; the reported offset is the limit itself, the first byte too many.
    Db db(graph, Limits{.max_query_bytes = 20});
    base::Error err = Failure(db, "MATCH (n) RETURN n.name");
    EXPECT_TRUE(base::Is(err, ErrQueryParse));
    EXPECT_EQ(err.Message(),
              "gql parse error: at offset 20: query of 23 bytes is longer than the limit of 20 "
              "bytes");
  }
  {
    // Four patterns over 15 nodes are 15^4 = 50,625 combinations, past 10,000, though the answer
    // would be one row. Two patterns are 225 and pass.
    Db db(graph, Limits{.max_work = 10'000});
    base::Error err = Failure(db, "MATCH (a), (b), (c), (d) RETURN count(*) AS n");
    EXPECT_TRUE(base::Is(err, ErrQueryUnsupported));
    EXPECT_EQ(err.Message(), "gql unsupported: work limit 10000 exceeded");
    EXPECT_EQ(MustRun(db, "MATCH (a), (b) RETURN count(*) AS n").size(), 1u);
  }
  {
    // Two patterns make 15 * 15 = 225 rows, over 100; one makes 15.
    Db db(graph, Limits{.max_rows = 100});
    base::Error err = Failure(db, "MATCH (a), (b) RETURN a");
    EXPECT_TRUE(base::Is(err, ErrQueryUnsupported));
    EXPECT_EQ(err.Message(), "gql unsupported: row limit 100 exceeded");
    EXPECT_EQ(MustRun(db, "MATCH (a) RETURN a").size(), 15u);
    // The WHERE is tested as the rows are made, but the rows it turns away
    // count as they did when it ran after the match.
    for (std::string_view query : {"MATCH (a), (b) WHERE a.name = 'none' RETURN a",
                                   "MATCH (a)-[]-(b), (c) WHERE c.name = 'none' RETURN a"}) {
      // The second query matches the 16 ordinary relationships both ways and the self-loop once,
      // 33 rows, times 15 nodes: 495. Both queries pass 100 although no row survives the WHERE.
      base::Error filtered = Failure(db, query);
      EXPECT_EQ(filtered.Message(), "gql unsupported: row limit 100 exceeded") << query;
    }
    // With a direction there are 17 rows, under the limit, so the same kind of filter ends in an
    // empty answer instead of an error.
    EXPECT_TRUE(MustRun(db, "MATCH (a)-[]->(b) WHERE b.name = 'none' RETURN a").empty());
  }
  {
    // Each LET joins the value before to itself, or holds it twice, doubling
    // it: a query of a few hundred bytes would otherwise ask for terabytes,
    // or for a list of a trillion values to print.
    auto doubling = [](std::string_view seed, int times, std::string_view step) {
      // Builds a chain of LETs. For the seed [1], one step and "[$, $]" it gives "LET v0 = [1] LET
      // v1 = [v0, v0] RETURN size(v1) AS n". The query text grows by a line per step while the
      // value doubles.
      std::string query = "LET v0 = " + std::string(seed);
      for (int i = 1; i <= times; ++i) {
        std::string made(step);
        // Puts the name of the value before in place of each `$`. The name holds no `$`, so the
        // loop ends.
        for (size_t at; (at = made.find('$')) != std::string::npos;) {
          made.replace(at, 1, "v" + std::to_string(i - 1));
        }
        query += " LET v" + std::to_string(i) + " = " + made;
      }
      return query + " RETURN size(v" + std::to_string(times) + ") AS n";
    };
    // A list or map weighs one more than what it holds, nested ones whole.
    Db small(graph, Limits{.max_text_bytes = 1024, .max_list_items = 100});
    // Lower than Demo's 15 nodes, so a plain collect of them passes the limit without any
    // doubling.
    Db tiny(graph, Limits{.max_list_items = 10});
    Db standard(graph);
    struct Case {
      // Points at the Db objects above, which live to the end of this block and so outlast the
      // table.
      Db* db;
      std::string query;
      std::string want;  // the error, or "" when the query runs
    };
    // The limits are inclusive: 8 bytes doubled seven times are exactly 1024 and pass, eight times
    // are 2048 and fail. With the default limit, 21 doublings would reach 16777216 and the 22nd
    // passes it. A sixth nesting step makes 1 + 2 * 95 = 191 and fails, and maps weigh the same as
    // lists.
    const std::vector<Case> cases = {
        {&small, doubling("'xxxxxxxx'", 7, "$ || $"), ""},
        {&small, doubling("'xxxxxxxx'", 8, "$ || $"), "gql unsupported: text limit 1024 exceeded"},
        {&small, doubling("'xxxxxxxx'", 8, "$ + $"), "gql unsupported: text limit 1024 exceeded"},
        {&standard, doubling("'xxxxxxxx'", 22, "$ || $"),
         "gql unsupported: text limit 16777216 exceeded"},
        // 64 items weigh 65, 128 items 129.
        {&small, doubling("[1, 2, 3, 4]", 4, "$ + $"), ""},
        {&small, doubling("[1, 2, 3, 4]", 5, "$ || $"), "gql unsupported: list limit 100 exceeded"},
        // [1] weighs 2, and each step 1 + twice the last: 95 after five.
        {&small, doubling("[1]", 5, "[$, $]"), ""},
        {&small, doubling("[1]", 6, "[$, $]"), "gql unsupported: list limit 100 exceeded"},
        {&small, doubling("[1]", 6, "{a: $, b: $}"), "gql unsupported: list limit 100 exceeded"},
        {&standard, doubling("[1]", 40, "[$, $]"), "gql unsupported: list limit 1000000 exceeded"},
        {&tiny, "MATCH (a) RETURN collect(a) AS c", "gql unsupported: list limit 10 exceeded"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query.substr(0, 60));
      if (c.want.empty()) {
        EXPECT_EQ(MustRun(*c.db, c.query).size(), 1u);
        continue;
      }
      base::Error err = Failure(*c.db, c.query);
      EXPECT_TRUE(base::Is(err, ErrQueryUnsupported));
      EXPECT_EQ(err.Message(), c.want);
    }
  }
  {
    Db db(graph);
    // "RETURN " takes 7 bytes, so offset 263 is the 257th parenthesis, the first one beyond 256.
    std::string deep = "RETURN " + std::string(1000, '(') + "1" + std::string(1000, ')');
    base::Error err = Failure(db, deep);
    EXPECT_TRUE(base::Is(err, ErrQueryParse));
    EXPECT_EQ(err.Message(), "gql parse error: at offset 263: nesting deeper than 256");
  }
}

TEST(Limits, ACancelledContextStopsTheQuery) {
  Db db(Demo());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the query starts, so the result does not depend on timing. The four patterns
  // give 50,625 combinations, enough work for the context to be looked at.
  cancel();
  base::Error err = Failure(db, "MATCH (a), (b), (c), (d) RETURN count(*) AS n", ctx);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Message();
  // A query that ends before the context is looked at still answers.
  base::Result<ResultRows> small = db.ExecContext(ctx, "MATCH (a) RETURN count(*) AS n");
  EXPECT_TRUE(small.ok());
}

}  // namespace db_limits_test
}  // namespace morvex::graph::gql

namespace morvex::graph::gql {
namespace db_threads_test {

using testing::MachineSpec;
using testing::MakeGraph;

// Queries copy the graph while other tasks add, update and remove
// machines; run under ThreadSanitizer by scripts/test --tsan.
TEST(Db, ExecBesideGraphWriters) {
  // `base` is never removed, so readers can count on at least one machine, and it is the parent
  // that the changing machines name.
  std::shared_ptr<Graph> graph = MakeGraph({MachineSpec{.id = "base", .states = {{.name = "A"}}}});
  Db db(graph);
  constexpr int kRounds = 200;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Seven ids are used over and over, so a round may add a machine or replace one that is
      // still there, with a new tick and a new tag.
      std::string id = "w" + std::to_string(i % 7);
      {
        // AddMachine is given the loop lock. The inner block ends it before RemoveMachine, which
        // is not given one, so each round takes and releases it and readers can run in between.
        Graph::LoopLock loop(*graph);
        base::Result<void> added = graph->AddMachine(
            loop, testing::MakeMachine(
                      MachineSpec{.id = id,
                                  .states = {{.name = "S", .tick = uint64_t(i)}, {.name = "T"}},
                                  .tags = {"n:" + std::to_string(i)},
                                  .parent = "base"}));
        EXPECT_TRUE(added.ok());
      }
      // 3 and 7 share no factor, so over 21 rounds each of the seven ids is removed once.
      if (i % 3 == 0) graph->RemoveMachine(id);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kRounds / 2; ++i) {
        base::Result<ResultRows> rows = db.ExecContext(
            base::Background(),
            "MATCH (m:Machine)-[:HAS]->(s:State) RETURN m.id AS id, sum(s.tick) AS t, count(*) AS "
            "n ORDER BY id");
        // An ASSERT in the lambda leaves only that reader's lambda; the writer and the other
        // reader go on. The rows themselves vary with timing, so only success is checked.
        ASSERT_TRUE(rows.ok()) << rows.error().Message();
        EXPECT_GE(db.NodeCount(), 1);
      }
    });
  }
  // The threads hold `graph` and `db` by reference, so they must be joined before the test
  // returns, and before the last query, which then reads a graph at rest.
  writer.join();
  for (std::thread& reader : readers) reader.join();
  base::Result<ResultRows> rows =
      db.ExecContext(base::Background(), "MATCH (m:Machine {id: 'base'}) RETURN m.id AS id");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace db_threads_test
}  // namespace morvex::graph::gql

namespace morvex::graph::gql {
namespace db_large_test {

// 1,000 machines of 50 states: 51,000 vertices.
const std::shared_ptr<Graph>& LargeGraph() {
  // Built on first use and shared by the tests below, since building it is slow; the tests only
  // query it.
  static const std::shared_ptr<Graph> graph =
      testing::MakeGraph(testing::LargeSpecs(1000, 50, 20261219));
  return graph;
}

TEST(LimitsSlow, RunawayQueriesOnALargeGraphStopWithTheirErrors) {
  Db db(LargeGraph());
  // 1,000 machines, 50,000 states and 2,000 tags.
  EXPECT_EQ(db.NodeCount(), 53'000);  // machines, states and two tags each
  for (std::string_view query : {
           "MATCH (a), (b), (c), (d) RETURN count(*) AS n",
           "MATCH (a)--(b)--(c)--(d)--(e)--(f)--(g) RETURN count(*) AS n",
           "MATCH (a:State) MATCH (b:State) WHERE a.tick = b.tick RETURN count(*) AS n",
       }) {
    SCOPED_TRACE(query);
    base::Result<ResultRows> rows = db.ExecContext(base::Background(), query);
    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(base::Is(rows.error(), ErrQueryUnsupported));
    // Either the row limit of 500,000 or the work limit of 50,000,000 may stop a query, depending
    // on whether it keeps rows or only counts them, so both endings are accepted.
    EXPECT_TRUE(rows.error().Message().ends_with("limit 500000 exceeded") ||
                rows.error().Message().ends_with("limit 50000000 exceeded"))
        << rows.error().Message();
  }
  // The brackets are never closed, but the depth limit stops the parser at offset 7 + 256 = 263,
  // long before it reaches the end of the text.
  std::string nested = "RETURN " + std::string(100'000, '[');
  base::Result<ResultRows> deep = db.ExecContext(base::Background(), nested);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().Message(), "gql parse error: at offset 263: nesting deeper than 256");
  // Ordinary queries pass the default limits.
  base::Result<ResultRows> ordinary = db.ExecContext(
      base::Background(),
      "MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.active RETURN m.id AS id, count(s) AS n");
  ASSERT_TRUE(ordinary.ok()) << ordinary.error().Message();
  // One row for each machine: the defaults leave room for a walk over all 50,000 states, and each
  // machine has at least one active state.
  EXPECT_EQ(ordinary->size(), 1000u);
}

TEST(LimitsSlow, CancellingTheContextEndsARunningQuery) {
  // Work without a bound, in rows that a filter drops at once: only the
  // context can end it.
  Db db(LargeGraph(), Limits{.max_work = UINT64_MAX});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Tells the main thread that the query thread is running, so that cancel usually meets a query
  // under way. Should it come first, the query still ends with the same error.
  base::Signal started;
  // Starts as a success, so the check below passes only if the thread has really stored a failure.
  // The thread writes it and the main thread reads it only after join, which is what keeps the two
  // apart.
  base::Result<ResultRows> rows = ResultRows{};
  std::thread query([&] {
    started.Close();
    // 50,000 by 50,000 states are 2.5 billion pairs, and no state is named 'none', so nothing is
    // ever kept.
    rows = db.ExecContext(
        ctx, "MATCH (a:State) MATCH (b:State) WHERE a.tick = b.tick AND a.name = 'none' RETURN a");
  });
  started.Wait();
  cancel();  // without it the query would run for hours
  query.join();
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(base::Is(rows.error(), base::ErrCanceled)) << rows.error().Message();
}

}  // namespace db_large_test
}  // namespace morvex::graph::gql
