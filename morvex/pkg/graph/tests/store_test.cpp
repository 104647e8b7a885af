/*
 * Checks Store with small graphs whose ids, messages and merged data are spelled out, and with
 * seeded random runs held against a simpler model: a plain breadth-first search, a std::map or a
 * second store filled one call at a time. EdgeTable is also driven directly, since its moves of
 * entries do not show through Store. Small helpers build vertices, take listing order out of
 * comparisons and read an edge's data back. AddEdge fails on an end that is not stored, so tests
 * add vertices first. The last test runs reader threads beside a writer on one store.
 */
#include "morvex/pkg/graph/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include "morvex/pkg/graph/internal/edge_table.h"

namespace morvex::graph {
namespace store_test {

using types::EdgeData;
using types::MachineHas;
using types::MachPipeTo;
using types::StateRelation;
using types::Vertex;

// A vertex with just a machine id, which is also its whole id: M("a") is looked up as "a".
Vertex M(std::string id) { return {.MachId = std::move(id)}; }
// A state vertex, whose id joins machine and state with a colon: St("m", "A") is looked up as
// "m:A".
Vertex St(std::string mach, std::string state) {
  return {.StateName = std::move(state), .MachId = std::move(mach)};
}

// Edges sorted by (source, target), so listings compare whatever the
// store's iteration order.
std::vector<types::Edge> Sorted(std::vector<types::Edge> edges) {
  // std::sort does not keep equal elements in order, so the result is settled only where no two
  // edges share both ends. Listings by pipe can repeat a pair, and are sorted here only in a test
  // whose data has one distinct pipe.
  std::sort(edges.begin(), edges.end(), [](const types::Edge& a, const types::Edge& b) {
    return std::tie(a.Source, a.Target) < std::tie(b.Source, b.Target);
  });
  return edges;
}

// Compares vertices by id alone: order, repeats and fields outside the id, such as a state
// vertex's tag, do not show in the result.
std::set<std::string> Ids(const std::vector<Vertex>& vertices) {
  std::set<std::string> ids;
  for (const Vertex& v : vertices) ids.insert(v.Hash());
  return ids;
}

// An absent edge marks the test as failed and gives empty data, so the caller can go on; ASSERT
// would not compile in a function that returns a value. An edge that is found but holds no data
// also gives empty data, without a failure.
EdgeData DataOf(const Store& store, std::string_view source, std::string_view target) {
  base::Result<types::Edge> edge = store.Edge(source, target);
  EXPECT_TRUE(edge.ok()) << source << " -> " << target;
  if (!edge.ok() || !edge->Data()) return {};
  return *edge->Data();
}

TEST(GraphStore, AddingAVertexAgainKeepsTheFirst) {
  Store store;
  // Both vertices have the id "m:A", because a state vertex's id leaves its tag out. The tag is
  // therefore what tells which of the two was kept.
  store.AddVertex({.StateName = "A", .TagName = "first", .MachId = "m"});
  store.AddVertex({.StateName = "A", .TagName = "second", .MachId = "m"});
  base::Result<Vertex> v = store.Vertex("m:A");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->TagName, "first");
  EXPECT_EQ(store.VertexCount(), 1u);

  // The id holds a quote, to show that the message escapes it as \" inside its own quotes.
  base::Result<Vertex> missing = store.Vertex("x\"y");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrVertexNotFound));
  EXPECT_EQ(missing.error().Message(), R"(vertex not found: "x\"y")");
}

TEST(GraphStore, AddEdgeNamesTheMissingEnd) {
  Store store;
  store.AddVertex(M("a"));
  base::Result<void> missing_target = store.AddEdge("a", "b", nullptr);
  ASSERT_FALSE(missing_target.ok());
  EXPECT_TRUE(base::Is(missing_target.error(), ErrVertexNotFound));
  EXPECT_EQ(missing_target.error().Message(), R"(vertex not found: "b")");
  // With both ends missing the source is the one named, so the ends are checked in that order.
  base::Result<void> both = store.AddEdge("x", "y", nullptr);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().Message(), R"(vertex not found: "x")");
  EXPECT_EQ(store.EdgeCount(), 0u);
}

TEST(GraphStore, MergingAccumulatesKinds) {
  Store store;
  store.AddVertex(M("m"));
  store.AddVertex(St("m", "A"));
  store.AddVertex(St("m", "B"));
  // "HAS" takes the last flags; a false flag clears nothing.
  EdgeData auto_has{.MachHas = MachineHas{.Auto = true}, .MachHasTag = true};
  EdgeData multi_has{.MachHas = MachineHas{.Multi = true}, .MachHasTag = false};
  ASSERT_TRUE(store.AddEdge("m", "m:A", &auto_has).ok());
  ASSERT_TRUE(store.AddEdge("m", "m:A", &multi_has).ok());
  EdgeData has = DataOf(store, "m", "m:A");
  // Auto was true after the first call. The second call's MachineHas replaces the whole value
  // instead of joining it flag by flag, so Auto ends false and Multi true.
  EXPECT_EQ(has.MachHas, (MachineHas{.Auto = false, .Multi = true}));
  EXPECT_TRUE(has.MachHasTag);

  // Relations accumulate and read back as require, add, remove, after.
  EdgeData after{.StateRelation = {{types::kRelAfter}}};
  EdgeData require{.StateRelation = {{types::kRelRequire}}};
  EdgeData add{.StateRelation = {{types::kRelAdd}, {42}}};  // unknown relations are ignored
  ASSERT_TRUE(store.AddEdge("m:A", "m:B", &after).ok());
  ASSERT_TRUE(store.AddEdge("m:A", "m:B", &require).ok());
  // The after relation was added first, yet require is read first: the order is fixed by kind, not
  // by time of adding.
  EXPECT_EQ(DataOf(store, "m:A", "m:B").StateRelation,
            (std::vector<StateRelation>{{types::kRelRequire}, {types::kRelAfter}}));
  ASSERT_TRUE(store.AddEdge("m:A", "m:B", &add).ok());
  EXPECT_EQ(
      DataOf(store, "m:A", "m:B").StateRelation,
      (std::vector<StateRelation>{{types::kRelRequire}, {types::kRelAdd}, {types::kRelAfter}}));
  // Five calls so far name two pairs, so merging has left two edges.
  EXPECT_EQ(store.EdgeCount(), 2u);

  // Null data makes an edge without kinds.
  ASSERT_TRUE(store.AddEdge("m:B", "m", nullptr).ok());
  // DataOf also fails the test if the edge is absent, so this tells an edge without kinds from no
  // edge.
  EXPECT_TRUE(DataOf(store, "m:B", "m").Empty());
}

TEST(GraphStore, PipesAreKeptOncePerKindAndSides) {
  Store store;
  store.AddVertex(M("m1"));
  store.AddVertex(M("m2"));
  // The mutation is part of what makes a pipe distinct. Two calls offer six pipes in all, and two
  // remain: Foo to Bar by add, and Foo to Bar by remove.
  EdgeData pipes{.MachPipesTo = {{"Foo", "Bar", types::kMutAdd},
                                 {"Foo", "Bar", types::kMutRemove},
                                 {"Foo", "Bar", types::kMutAdd}}};
  ASSERT_TRUE(store.AddEdge("m1", "m2", &pipes).ok());
  ASSERT_TRUE(store.AddEdge("m1", "m2", &pipes).ok());
  EXPECT_EQ(
      DataOf(store, "m1", "m2").MachPipesTo,
      (std::vector<MachPipeTo>{{"Foo", "Bar", types::kMutAdd}, {"Foo", "Bar", types::kMutRemove}}));
  // The listing by "PIPE" gives one edge for each pipe, so a single stored edge appears twice
  // here. An empty source means edges from any vertex.
  std::vector<types::Edge> listed = store.EdgesOfKind("PIPE", "");
  ASSERT_EQ(listed.size(), 2u);
  for (const types::Edge& edge : listed) {
    EXPECT_EQ(edge.Source, "m1");
    EXPECT_EQ(edge.Target, "m2");
    ASSERT_TRUE(edge.Data());
    // A listed edge carries just the pipe it stands for, not the other pipe of the same pair.
    EXPECT_EQ(edge.Data()->MachPipesTo.size(), 1u);
    EXPECT_FALSE(edge.Data()->MachHas.has_value());
  }
  EXPECT_EQ(store.Edges().size(), 1u);  // pipes are not edges of their own
}

TEST(GraphStore, UpdateEdgeReplacesKindsAndPipes) {
  Store store;
  store.AddVertex(M("m1"));
  store.AddVertex(M("m2"));
  // Starts with a flag and two pipes that the update does not name, so anything left over from
  // merging would show.
  EdgeData pipes{.MachConnectedTo = true,
                 .MachPipesTo = {{"A", "B", types::kMutAdd}, {"C", "D", types::kMutAdd}}};
  ASSERT_TRUE(store.AddEdge("m1", "m2", &pipes).ok());
  EdgeData child{.MachChildOf = true};
  ASSERT_TRUE(store.UpdateEdge("m1", "m2", &child).ok());
  EXPECT_EQ(DataOf(store, "m1", "m2"), child);
  // The pipes must be gone from the listing by kind as well as from the edge's own data.
  EXPECT_TRUE(store.EdgesOfKind("PIPE", "").empty());
  // Null data strips the edge of its kinds but leaves the edge in place, as DataOf finds it
  // afterwards.
  ASSERT_TRUE(store.UpdateEdge("m1", "m2", nullptr).ok());
  EXPECT_TRUE(DataOf(store, "m1", "m2").Empty());

  // The edge runs from m1 to m2, so the reversed pair is absent. UpdateEdge reports that and does
  // not create it, as the read below confirms.
  base::Result<void> missing = store.UpdateEdge("m2", "m1", &child);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrEdgeNotFound));
  EXPECT_EQ(missing.error().Message(), R"(edge not found: "m2" -> "m1")");
  base::Result<types::Edge> read = store.Edge("m2", "m1");
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(base::Is(read.error(), ErrEdgeNotFound));
}

TEST(GraphStore, RemoveEdgeOfAnAbsentPairChangesNothing) {
  Store store;
  store.AddVertex(M("a"));
  store.AddVertex(M("b"));
  EdgeData child{.MachChildOf = true};
  ASSERT_TRUE(store.AddEdge("a", "b", &child).ok());
  // Direction matters for removal: the reversed pair names no edge, so the stored one stays.
  store.RemoveEdge("b", "a");
  EXPECT_EQ(store.EdgeCount(), 1u);
  store.RemoveEdge("a", "b");
  EXPECT_EQ(store.EdgeCount(), 0u);
  // Removing the edge also takes it out of the listing by kind.
  EXPECT_TRUE(store.EdgesOfKind("CHILD_OF", "").empty());
}

TEST(GraphStore, EdgesOfKindFiltersBySourceAndKnowsOnlyTheNineKinds) {
  Store store;
  for (const char* id : {"a", "b", "c"}) store.AddVertex(M(id));
  EdgeData conn{.MachConnectedTo = true};
  EdgeData conn_child{.MachConnectedTo = true, .MachChildOf = true};
  ASSERT_TRUE(store.AddEdge("a", "b", &conn).ok());
  ASSERT_TRUE(store.AddEdge("c", "b", &conn_child).ok());
  EXPECT_EQ(store.EdgesOfKind("CONNECTED_TO", "").size(), 2u);
  std::vector<types::Edge> from_c = store.EdgesOfKind("CONNECTED_TO", "c");
  ASSERT_EQ(from_c.size(), 1u);
  EXPECT_EQ(from_c[0].Source, "c");
  EXPECT_EQ(*from_c[0].Data(), conn_child);  // the full data, not only the kind
  // A kind must match as a whole: "CONNECTED" is only the start of a known name and finds nothing.
  // "HAS" below is a known kind that no edge here carries, and gives the same empty list.
  EXPECT_TRUE(store.EdgesOfKind("CONNECTED", "").empty());
  EXPECT_TRUE(store.EdgesOfKind("HAS", "").empty());
}

TEST(GraphStore, RemovingAMachineVertexKeepsItsStatesAndTags) {
  Store store;
  store.AddVertex(M("m"));
  store.AddVertex(St("m", "A"));
  store.AddVertex({.TagName = "t", .MachId = "m"});
  EdgeData has{.MachHas = MachineHas{}};
  EdgeData has_tag{.MachHasTag = true};
  ASSERT_TRUE(store.AddEdge("m", "m:A", &has).ok());
  ASSERT_TRUE(store.AddEdge("m", "m#t", &has_tag).ok());
  // "nothing" is not a stored id and is passed over. The machine's state and tag vertices stay,
  // although their ids begin with the machine's, and just the edges that touched "m" go.
  store.RemoveVertices({"m", "nothing"});
  EXPECT_EQ(Ids(store.Vertices()), (std::set<std::string>{"m:A", "m#t"}));
  EXPECT_EQ(store.EdgeCount(), 0u);
  // The freed entity ids are reused without ghosts of the old edges.
  store.AddVertex(M("n"));
  ASSERT_TRUE(store.AddEdge("n", "m:A", &has).ok());
  // The new edge runs from n to the state, so this path crosses it against its direction.
  base::Result<std::vector<std::string>> path = store.ShortestPath("m:A", "n");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (std::vector<std::string>{"m:A", "n"}));
  // The tag vertex lost its only edge with "m". A path to n would mean that an old edge had come
  // back through a reused entity id.
  EXPECT_FALSE(store.ShortestPath("m#t", "n").ok());
}

TEST(GraphStore, RemoveIncidentEdgesKeepsTheVertex) {
  Store store;
  for (const char* id : {"a", "b", "c"}) store.AddVertex(M(id));
  // Pipes are used as the data so that the last check can see that the listing by kind loses them
  // too.
  EdgeData pipe{.MachPipesTo = {{"X", "", types::kMutAdd}}};
  ASSERT_TRUE(store.AddEdge("a", "b", &pipe).ok());
  ASSERT_TRUE(store.AddEdge("c", "b", &pipe).ok());
  ASSERT_TRUE(store.AddEdge("a", "c", &pipe).ok());
  // Two edges end at b, from a and from c. The edge from a to c touches b at neither end and must
  // survive.
  store.RemoveIncidentEdges("b");
  EXPECT_EQ(store.VertexCount(), 3u);
  std::vector<types::Edge> left = store.Edges();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Source, "a");
  EXPECT_EQ(left[0].Target, "c");
  EXPECT_EQ(store.EdgesOfKind("PIPE", "").size(), 1u);
}

TEST(GraphStore, AdjacencyAndPredecessorMapsListEveryVertex) {
  Store store;
  for (const char* id : {"a", "b", "c"}) store.AddVertex(M(id));
  EdgeData child{.MachChildOf = true};
  ASSERT_TRUE(store.AddEdge("a", "b", &child).ok());
  EdgeMap adjacency = store.AdjacencyMap();
  // A vertex without edges still has an entry with an empty inner map, so callers may look up any
  // stored id with at().
  ASSERT_EQ(adjacency.size(), 3u);
  EXPECT_TRUE(adjacency.at("b").empty());
  EXPECT_TRUE(adjacency.at("c").empty());
  ASSERT_EQ(adjacency.at("a").size(), 1u);
  EXPECT_EQ(adjacency.at("a").at("b").Target, "b");
  EdgeMap predecessors = store.PredecessorMap();
  ASSERT_EQ(predecessors.size(), 3u);
  ASSERT_EQ(predecessors.at("b").size(), 1u);
  // The outer key is the target and the inner key the source, the reverse of the adjacency map.
  const types::Edge& in = predecessors.at("b").at("a");
  EXPECT_EQ(in.Source, "a");  // the edge keeps its own direction
  EXPECT_EQ(in.Target, "b");
  EXPECT_TRUE(predecessors.at("a").empty());
}

TEST(GraphStore, ShortestPathIgnoresDirection) {
  Store store;
  for (const char* id : {"a", "b", "c", "d", "lone"}) store.AddVertex(M(id));
  EdgeData child{.MachChildOf = true};
  // The edges are b to a, b to c and d to c, so the walk from a to d goes against the first, along
  // the second and against the third.
  ASSERT_TRUE(store.AddEdge("b", "a", &child).ok());
  ASSERT_TRUE(store.AddEdge("b", "c", &child).ok());
  ASSERT_TRUE(store.AddEdge("d", "c", &child).ok());
  struct Case {
    std::string from, to;
    std::vector<std::string> want;
  };
  // A path lists both ends, so a vertex to itself gives one element and not an empty list.
  for (const Case& c : std::vector<Case>{{"a", "a", {"a"}},
                                         {"a", "b", {"a", "b"}},
                                         {"a", "d", {"a", "b", "c", "d"}},
                                         {"d", "a", {"d", "c", "b", "a"}}}) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    base::Result<std::vector<std::string>> path = store.ShortestPath(c.from, c.to);
    ASSERT_TRUE(path.ok()) << path.error().Message();
    EXPECT_EQ(*path, c.want);
  }
  // A stored vertex that cannot be reached and an id that is not stored are different errors: here
  // the path is missing, below the vertex "zz" is.
  base::Result<std::vector<std::string>> none = store.ShortestPath("a", "lone");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrPathNotFound));
  EXPECT_EQ(none.error().Message(), R"(path not found: "a" -> "lone")");
  base::Result<std::vector<std::string>> unknown = store.ShortestPath("a", "zz");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(base::Is(unknown.error(), ErrVertexNotFound));
  EXPECT_EQ(unknown.error().Message(), R"(vertex not found: "zz")");
}

// Breadth-first lengths over a plain adjacency list, the reference for the
// store's search on random graphs.
TEST(GraphStore, ShortestPathLengthsMatchAPlainSearch) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    constexpr int kVertices = 60;
    Store store;
    for (int i = 0; i < kVertices; ++i) store.AddVertex(M("v" + std::to_string(i)));
    auto name = [](int i) { return "v" + std::to_string(i); };
    EdgeData data{.MachConnectedTo = true};
    std::set<std::pair<int, int>> pairs;
    // With 70 draws over 60 vertices the graph stays sparse, which leaves room for long paths and
    // for pairs with no path at all.
    for (int i = 0; i < 70; ++i) {
      // Both ends may be the same vertex, and a pair may be drawn again. The store merges repeats
      // into one edge and the set holds the pair once, so the two stay alike.
      int a = static_cast<int>(random() % kVertices), b = static_cast<int>(random() % kVertices);
      ASSERT_TRUE(store.AddEdge(name(a), name(b), &data).ok());
      pairs.emplace(a, b);
    }
    // Remove some again, so the search sees removals too.
    for (auto it = pairs.begin(); it != pairs.end();) {
      // About one pair in four is removed. Erasing a set element invalidates its iterator, so the
      // loop goes on from the one that erase returns.
      if (random() % 4 != 0) {
        ++it;
        continue;
      }
      store.RemoveEdge(name(it->first), name(it->second));
      it = pairs.erase(it);
    }
    std::vector<std::vector<int>> plain(kVertices);
    // Each edge is entered at both ends, because the store's search ignores direction. If a to b
    // was removed but b to a remains, the two are still joined.
    for (auto [a, b] : pairs) {
      plain[a].push_back(b);
      plain[b].push_back(a);
    }
    // Takes every seventh vertex as a start, from 0 to 56, which is nine searches for each seed.
    for (int from = 0; from < kVertices; from += 7) {
      std::vector<int> dist(kVertices, -1);
      std::vector<int> queue{from};
      dist[from] = 0;
      // The vector serves as the queue, with h as its head. It grows during the loop, so it is
      // walked by index: push_back may move the elements and would invalidate iterators.
      for (size_t h = 0; h < queue.size(); ++h) {
        for (int n : plain[queue[h]]) {
          // A distance of -1 means not reached yet. Vertices leave the queue in order of distance,
          // so the first distance set is the shortest and is not changed again.
          if (dist[n] < 0) {
            dist[n] = dist[queue[h]] + 1;
            queue.push_back(n);
          }
        }
      }
      for (int to = 0; to < kVertices; ++to) {
        base::Result<std::vector<std::string>> path =
            store.ShortestPath("v" + std::to_string(from), "v" + std::to_string(to));
        if (dist[to] < 0) {
          EXPECT_FALSE(path.ok()) << from << " " << to;
          continue;
        }
        ASSERT_TRUE(path.ok()) << from << " " << to;
        // Lengths are compared, not the vertices, since several shortest paths may exist. A
        // distance of 3 edges means a path of 4 vertices.
        EXPECT_EQ(static_cast<int>(path->size()), dist[to] + 1) << from << " " << to;
        for (size_t i = 1; i < path->size(); ++i) {  // consecutive vertices are joined
          EXPECT_TRUE(store.Edge((*path)[i - 1], (*path)[i]).ok() ||
                      store.Edge((*path)[i], (*path)[i - 1]).ok());
        }
      }
    }
  }
}

TEST(GraphStore, AddBatchIsAllOrNothing) {
  Store store;
  store.AddVertex({.TagName = "old", .MachId = "m"});
  store.AddVertex(M("m"));
  // The list holds a new id twice, one that is stored already and one that is new. The repeated
  // "m:A" differs in its tag below, which shows which of the two is kept.
  std::vector<Vertex> vertices{St("m", "A"), St("m", "A"), M("m"), M("n")};
  vertices[1].TagName = "second";
  EdgeData has{.MachHas = MachineHas{.Auto = true}};
  // The first edge is valid and the second names a vertex that is neither stored nor in the batch.
  // A store that wrote as it went would leave "m:A", "n" and the first edge behind.
  std::vector<types::Edge> bad{{"m", "m:A", {has}}, {"m", "ghost", {}}};
  base::Result<void> failed = store.AddBatch(vertices, bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(base::Is(failed.error(), ErrVertexNotFound));
  EXPECT_EQ(failed.error().Message(), R"(vertex not found: "ghost")");
  EXPECT_EQ(Ids(store.Vertices()), (std::set<std::string>{"m", "m#old"}));
  EXPECT_EQ(store.EdgeCount(), 0u);

  // The pair "m" to "m:A" comes twice, the second time without data. It merges as with AddEdge, so
  // the Auto flag stays and the three items give two edges.
  std::vector<types::Edge> good{{"m", "m:A", {has}}, {"n", "m", {}}, {"m", "m:A", {}}};
  ASSERT_TRUE(store.AddBatch(vertices, good).ok());
  EXPECT_EQ(Ids(store.Vertices()), (std::set<std::string>{"m", "m#old", "m:A", "n"}));
  EXPECT_EQ(store.Vertex("m:A")->TagName, "");  // the first of equal ids wins
  EXPECT_EQ(DataOf(store, "m", "m:A").MachHas, (MachineHas{.Auto = true}));
  EXPECT_TRUE(DataOf(store, "n", "m").Empty());
  EXPECT_EQ(store.EdgeCount(), 2u);
}

TEST(GraphStore, AddPlacedBatchResolvesPlacesAndIsAllOrNothing) {
  Store store;
  store.AddVertex({.TagName = "old", .MachId = "m"});
  store.AddVertex(M("m"));
  std::vector<Vertex> vertices{St("m", "A"), St("m", "A"), M("m"), M("n")};
  vertices[1].TagName = "second";
  EdgeData has{.MachHas = MachineHas{.Auto = true}};
  EdgeData require{.StateRelation = {{types::kRelRequire}}};
  // A place past the list fails before anything is written.
  for (PlacedEdge bad : {PlacedEdge{2, 4, &has}, PlacedEdge{7, 0, nullptr}}) {
    // A valid edge goes ahead of the bad one, so writing before all places are checked would leave
    // it in the store.
    std::vector<PlacedEdge> edges{{2, 0, &has}, bad};
    base::Result<void> failed = store.AddPlacedBatch(vertices, edges);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(base::Is(failed.error(), ErrVertexNotFound));
    EXPECT_EQ(Ids(store.Vertices()), (std::set<std::string>{"m", "m#old"}));
    EXPECT_EQ(store.EdgeCount(), 0u);
  }
  // A place past the list has no id to quote, so the message gives its number and the size of the
  // batch.
  EXPECT_EQ(
      store.AddPlacedBatch(vertices, std::vector<PlacedEdge>{{0, 9, nullptr}}).error().Message(),
      "vertex not found: place 9 of a batch of 4");

  // Both places of "m:A" are its first vertex; "m" is the stored one; data
  // merges as by AddEdge, null data adds an edge without kinds.
  std::vector<PlacedEdge> good{
      {2, 0, &has}, {3, 2, nullptr}, {2, 1, nullptr}, {1, 0, &require}, {0, 1, &require}};
  ASSERT_TRUE(store.AddPlacedBatch(vertices, good).ok());
  EXPECT_EQ(Ids(store.Vertices()), (std::set<std::string>{"m", "m#old", "m:A", "n"}));
  EXPECT_EQ(store.Vertex("m:A")->TagName, "");  // the first of equal ids wins
  EXPECT_EQ(DataOf(store, "m", "m:A").MachHas, (MachineHas{.Auto = true}));
  EXPECT_EQ(DataOf(store, "m:A", "m:A").StateRelation,
            (std::vector<StateRelation>{{types::kRelRequire}}));
  EXPECT_TRUE(DataOf(store, "n", "m").Empty());
  EXPECT_EQ(store.EdgeCount(), 3u);
  EXPECT_EQ(*store.ShortestPath("n", "m:A"), (std::vector<std::string>{"n", "m", "m:A"}));

  // An empty batch changes nothing.
  ASSERT_TRUE(store.AddPlacedBatch({}, {}).ok());
  EXPECT_EQ(store.VertexCount(), 4u);
}

// The edge index against a plain map, through growth, removals from
// anywhere (each moving the last entry) and adds again, on enough pairs
// that runs of slots wrap round the end; each entry is found by its
// entity too, and a removed entity finds none.
TEST(GraphEdgeTable, AgreesWithAMapThroughAddsAndRemovals) {
  internal::EdgeTable table;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> want;
  std::mt19937 random(11);
  uint32_t next = 0;
  // Compares the whole table with the map: the size, each pair by key and by entity id, and the
  // plain list of entries. The ASSERT lines return from this lambda alone, not from the test.
  auto check = [&] {
    ASSERT_EQ(table.Size(), want.size());
    std::set<uint32_t> live;
    for (const auto& [pair, id] : want) {
      const internal::EdgeTable::Entry* entry = table.Find({pair.first, pair.second});
      ASSERT_NE(entry, nullptr) << pair.first << "," << pair.second;
      EXPECT_EQ(entry->entity.id, id);
      // Both lookups must give the very same entry, not just an equal one. After a removal moves
      // the last entry, this catches an entity still pointing at the old place.
      EXPECT_EQ(table.OfEntity(id), entry) << id;
      live.insert(id);
    }
    // Tries every id handed out so far, so those of removed entries too, and two that were not
    // handed out yet.
    for (uint32_t id = 0; id < next + 2; ++id) {
      if (!live.contains(id)) {
        EXPECT_EQ(table.OfEntity(id), nullptr) << id;
      }
    }
    std::set<std::pair<uint32_t, uint32_t>> listed;
    for (const auto& entry : table.Entries()) listed.emplace(entry.key.source, entry.key.target);
    EXPECT_EQ(listed.size(), want.size());
  };
  for (int round = 0; round < 3; ++round) {
    // Many pairs of few sources, as a machine's edges are.
    for (int i = 0; i < 3000; ++i) {
      // There are 40 times 500, or 20,000, possible pairs, so 3,000 draws give mostly new pairs
      // along with some that are present already.
      uint32_t source = random() % 40, target = random() % 500;
      // The counter only goes up, so a pair that is removed and added again gets a new id, and its
      // old id must go on finding nothing.
      auto [entry, added] = table.FindOrAdd({source, target}, [&] {
        return internal::Entity{next++, 0};
      });
      // For a new pair the map takes over the table's id. For a known one it keeps the id noted
      // earlier, and the check below then shows that the table kept its entry too.
      auto [it, fresh] = want.try_emplace({source, target}, entry->entity.id);
      EXPECT_EQ(added, fresh);
      EXPECT_EQ(entry->entity.id, it->second);
    }
    check();
    // Half of them go, absent pairs change nothing.
    for (int i = 0; i < 2500; ++i) {
      uint32_t source = random() % 40, target = random() % 500;
      table.Erase({source, target});
      want.erase({source, target});
    }
    // Sources stay below 40 and targets below 500 in this test, so this pair is absent for
    // certain.
    table.Erase({1000, 1000});
    check();
    EXPECT_EQ(table.Find({1000, 1000}), nullptr);
  }
  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Find({1, 1}), nullptr);
  EXPECT_EQ(table.OfEntity(0), nullptr);
  // A cleared table takes entries again, starting from the front of the list. Entity id 5 is the
  // first one added, so ids need not start at 0 or match positions.
  EXPECT_TRUE(table.FindOrAdd({1, 1}, [] { return internal::Entity{5, 1}; }).second);
  EXPECT_EQ(table.OfEntity(5), &table.Entries()[0]);
}

// Appended entries (pairs known absent) are found, matched by FindOrAdd
// and removed like the others, whichever call comes first after them, and
// are listed in the order of adding.
TEST(GraphEdgeTable, AppendedEntriesAreFoundByEveryLookup) {
  // Names the call that comes first after the second bulk load. That call must itself bring in the
  // entries that were appended and not yet entered for lookup.
  enum class First { kFind, kFindOrAdd, kErase };
  for (First first : {First::kFind, First::kFindOrAdd, First::kErase}) {
    SCOPED_TRACE(static_cast<int>(first));
    internal::EdgeTable table;
    uint32_t next = 0;
    auto make = [&] { return internal::Entity{next++, 0}; };
    // This entry gets entity id 0. The pairs of source 100 then get 1 to 40 and those of source
    // 200 get 41 to 80, so (200, 7) has id 41 + 7 = 48.
    ASSERT_TRUE(table.FindOrAdd({1, 2}, make).second);
    std::vector<internal::EdgeKey> order{{1, 2}};
    // Two bulk loads, the second after a lookup entered the first.
    for (uint32_t source : {100u, 200u}) {
      for (uint32_t target = 0; target < 40; ++target) {
        table.Append({source, target}, make());
        order.push_back({source, target});
      }
      // Looks up a pair between the loads, so that the second load is appended to a table that has
      // already entered the first.
      if (source == 100) {
        ASSERT_NE(table.Find({100, 39}), nullptr);
      }
    }
    switch (first) {
      case First::kFind:
        ASSERT_NE(table.Find({200, 7}), nullptr);
        EXPECT_EQ(table.Find({200, 7})->entity.id, 48u);
        break;
      case First::kFindOrAdd: {
        // The pair was appended, so it has to be recognised. Adding it again would leave two
        // entries for one pair.
        auto [entry, added] = table.FindOrAdd({200, 7}, make);
        EXPECT_FALSE(added);
        EXPECT_EQ(entry->entity.id, 48u);
        break;
      }
      case First::kErase:
        table.Erase({1, 2});  // the last entry, appended, moves into its place
        EXPECT_EQ(table.Find({1, 2}), nullptr);
        // Mirrors the move in the expected order: (200, 39) goes from the end to place 0, and the
        // list shrinks from 81 entries to 80.
        order[0] = order.back();
        order.pop_back();
        break;
    }
    ASSERT_EQ(table.Size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(table.Entries()[i].key, order[i]) << i;
      const internal::EdgeTable::Entry* found = table.Find(order[i]);
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found, &table.Entries()[i]);
      EXPECT_EQ(table.OfEntity(found->entity.id), found) << i;
    }
    // Removes from the middle once more. In the first two cases (200, 39) is the last entry and
    // moves into the gap, so finding it below shows that its new place was recorded.
    table.Erase({200, 0});
    EXPECT_EQ(table.Find({200, 0}), nullptr);
    EXPECT_NE(table.Find({200, 39}), nullptr);
  }
}

// Placed batches against the same vertices and edges added one by one,
// over seeded random batches that name stored vertices and new ones, an
// id twice, a pair twice, a relation twice and pipes, between removals:
// vertices, edges with their data, lookups, paths and later merges agree.
TEST(GraphStore, PlacedBatchesAgreeWithSingleAdds) {
  // Besides plain flags, these hold a relation given twice, an unknown relation, a pipe given
  // twice and empty data. Placed edges point into this array, so it has to outlive the batches.
  const EdgeData kinds[] = {
      {.MachHas = MachineHas{.Auto = true}},
      {.MachHas = MachineHas{.Multi = true}},
      {.MachChildOf = true},
      {.MachConnectedTo = true, .MachHasTag = true},
      {.StateRelation = {{types::kRelRequire}, {types::kRelRequire}, {types::kRelAfter}}},
      {.StateRelation = {{types::kRelAdd}, {7}}},
      {.MachPipesTo = {{.FromState = "A", .MutType = types::kMutAdd},
                       {.FromState = "A", .MutType = types::kMutAdd}}},
      {},
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Both stores get the same content, one through placed batches and the other through single
    // calls, and must not be tellable apart by any read below.
    Store batched, single;
    auto name = [](uint32_t i) { return "v" + std::to_string(i); };
    // Counts the names handed out, so a name drawn below it was used before. Its vertex may have
    // been removed since, in which case a batch adds it again.
    uint32_t next_id = 0;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      // Mostly new vertices, some stored ones, some ids twice.
      std::vector<Vertex> vertices;
      size_t count = 2 + random() % 12;
      for (size_t i = 0; i < count; ++i) {
        uint32_t pick = random() % 10;
        // The test for next_id above zero also keeps the modulo below from dividing by zero in the
        // first round.
        if (pick < 2 && next_id > 0) {
          vertices.push_back(M(name(random() % next_id)));
        } else if (pick < 3 && !vertices.empty()) {
          vertices.push_back(vertices[random() % vertices.size()]);
        } else {
          vertices.push_back(M(name(next_id++)));
        }
      }
      std::vector<PlacedEdge> edges;
      size_t edge_count = random() % 20;
      for (size_t i = 0; i < edge_count; ++i) {
        // Values in a braced list are evaluated from left to right, so the random draws come in a
        // fixed order and a seed gives the same batch with every compiler.
        PlacedEdge edge{static_cast<uint32_t>(random() % vertices.size()),
                        static_cast<uint32_t>(random() % vertices.size()),
                        &kinds[random() % std::size(kinds)]};
        if (random() % 8 == 0) edge.data = nullptr;
        edges.push_back(edge);
        if (random() % 6 == 0) edges.push_back(edge);  // the same pair again
      }
      ASSERT_TRUE(batched.AddPlacedBatch(vertices, edges).ok());
      // Vertices go in before edges and both in batch order, so the first of equal ids wins and
      // data merges in the same sequence as in the batch.
      for (const Vertex& v : vertices) single.AddVertex(v);
      for (const PlacedEdge& e : edges) {
        ASSERT_TRUE(
            single.AddEdge(vertices[e.source].Hash(), vertices[e.target].Hash(), e.data).ok());
      }
      // Now and then removals and single adds on both, between batches.
      if (round % 3 == 2 && next_id > 4) {
        // This happens in rounds 2, 5, 8 and 11. The removals make later batches work on a store
        // where entities have been freed.
        std::unordered_set<std::string> gone{name(random() % next_id), name(random() % next_id)};
        batched.RemoveVertices(gone);
        single.RemoveVertices(gone);
        std::string a = name(random() % next_id), b = name(random() % next_id);
        batched.RemoveEdge(a, b);
        single.RemoveEdge(a, b);
        // Either end may have been removed, so the call may fail; what counts is that both stores
        // give the same answer. Where it succeeds, the edge merges into whatever the batches left
        // there.
        EXPECT_EQ(batched.AddEdge(a, b, &kinds[0]).ok(), single.AddEdge(a, b, &kinds[0]).ok());
      }
      ASSERT_EQ(Ids(batched.Vertices()), Ids(single.Vertices()));
      ASSERT_EQ(batched.EdgeCount(), single.EdgeCount());
      std::vector<types::Edge> want = Sorted(single.Edges());
      EXPECT_EQ(Sorted(batched.Edges()), want);
      // Reads each edge by its pair as well, since a right listing does not prove that the lookup
      // by pair knows the edges of a batch.
      for (const types::Edge& e : want) {
        base::Result<types::Edge> got = batched.Edge(e.Source, e.Target);
        ASSERT_TRUE(got.ok()) << e.Source << " -> " << e.Target;
        EXPECT_EQ(*got, e);
      }
      EXPECT_EQ(Sorted(batched.EdgesOfKind("PIPE", "")), Sorted(single.EdgesOfKind("PIPE", "")));
      for (int i = 0; i < 10 && next_id > 0; ++i) {
        std::string a = name(random() % next_id), b = name(random() % next_id);
        base::Result<std::vector<std::string>> x = batched.ShortestPath(a, b);
        base::Result<std::vector<std::string>> y = single.ShortestPath(a, b);
        // Two shortest paths may run through different vertices, so just the outcome and the
        // length have to agree.
        ASSERT_EQ(x.ok(), y.ok()) << a << " " << b;
        if (x.ok()) {
          EXPECT_EQ(x->size(), y->size()) << a << " " << b;
        }
      }
    }
  }
}

// A stored vertex reads back as it was added, through every way in and
// out: ids with the separators inside names, an empty machine id, a state
// vertex that also names a tag (its id leaves the tag out).
TEST(GraphStore, VerticesReadBackWhole) {
  // The ids must all differ, because adding an id again keeps the first vertex and a later record
  // would not read back.
  const std::vector<Vertex> records{
      M("m"),
      St("m", "A"),
      {.TagName = "t", .MachId = "m"},
      St("a:b", "c:d#e"),
      {.TagName = "x#y:z", .MachId = "p#q"},
      {.StateName = "S", .TagName = "kept", .MachId = "m2"},
      St("", "lone"),
      M(""),
      {.TagName = "", .MachId = "m3:"},
  };
  // Every way of adding has to store the same fields, so each one fills a store of its own and
  // goes through the same reads.
  enum class Way { kSingle, kBatch, kPlaced };
  for (Way way : {Way::kSingle, Way::kBatch, Way::kPlaced}) {
    SCOPED_TRACE(static_cast<int>(way));
    Store store;
    switch (way) {
      case Way::kSingle:
        for (const Vertex& v : records) store.AddVertex(v);
        break;
      case Way::kBatch:
        ASSERT_TRUE(store.AddBatch(records, {}).ok());
        break;
      case Way::kPlaced:
        ASSERT_TRUE(store.AddPlacedBatch(records, {}).ok());
        break;
    }
    // The clone goes through the same checks, to show that copying keeps whole vertices and not
    // just their ids.
    std::unique_ptr<Store> clone = store.Clone();
    for (const Store* s : {&store, clone.get()}) {
      for (const Vertex& v : records) {
        base::Result<Vertex> got = s->Vertex(v.Hash());
        ASSERT_TRUE(got.ok()) << v.Hash();
        EXPECT_EQ(*got, v) << v.Hash();
      }
      // Sorting by id takes out the listing order. The comparison is then over whole vertices, so
      // a lost tag on the state vertex would show although its id does not hold it.
      auto sorted = [](std::vector<Vertex> list) {
        std::sort(list.begin(), list.end(),
                  [](const Vertex& a, const Vertex& b) { return a.Hash() < b.Hash(); });
        return list;
      };
      EXPECT_EQ(sorted(s->Vertices()), sorted(records));
      EXPECT_EQ(sorted(s->Snapshot().vertices), sorted(records));
      PlacedSnapshot placed = s->Placed();
      EXPECT_EQ(sorted(placed.vertices), sorted(records));
      for (size_t i = 0; i < placed.vertices.size(); ++i) {
        EXPECT_EQ(placed.Id(i), placed.vertices[i].Hash());
      }
    }
  }
}

// Edges are listed in the order they were added.
TEST(GraphStore, EdgesComeInTheOrderOfAdding) {
  Store store;
  for (const char* id : {"a", "b", "c", "d"}) store.AddVertex(M(id));
  // The pairs follow neither source nor target order, and the two edges from a are apart. A
  // listing sorted by id or grouped by source would therefore differ.
  std::vector<std::pair<std::string, std::string>> pairs{
      {"d", "a"}, {"a", "b"}, {"c", "a"}, {"b", "d"}, {"a", "d"}};
  for (const auto& [from, to] : pairs) ASSERT_TRUE(store.AddEdge(from, to, nullptr).ok());
  std::vector<std::pair<std::string, std::string>> listed;
  for (const types::Edge& e : store.Edges()) listed.emplace_back(e.Source, e.Target);
  EXPECT_EQ(listed, pairs);
}

// The placed snapshot lists what Snapshot lists, in the same order: each
// vertex with its id, each edge by the places of its ends with the kinds of
// its data (pipes left out), through removals that free entity ids for
// reuse so that places and entity ids part.
TEST(GraphStore, PlacedSnapshotAgreesWithSnapshot) {
  Store store;
  std::mt19937 random(29);
  std::vector<std::string> names;
  // Each machine adds seven names, its own and six states, so machine m stands at m * 7: machine 2
  // is names[14]. In all there are 84.
  for (int m = 0; m < 12; ++m) {
    names.push_back("m" + std::to_string(m));
    store.AddVertex(M(names.back()));
    for (int s = 0; s < 6; ++s) {
      store.AddVertex(St(names[m * 7], "S" + std::to_string(s)));
      names.push_back(names[m * 7] + ":S" + std::to_string(s));
    }
  }
  auto random_data = [&] {
    EdgeData data;
    // The value may be present with both flags false. The edge still carries the HAS kind then,
    // which is why check() tests has_value() and the flags apart.
    if (random() % 3 == 0) data.MachHas = MachineHas{random() % 2 == 0, random() % 2 == 0};
    data.MachHasTag = random() % 4 == 0;
    data.MachChildOf = random() % 4 == 0;
    data.MachConnectedTo = random() % 4 == 0;
    if (random() % 4 == 0) data.MachPipesTo.push_back({"X", "Y", types::kMutAdd});
    for (int8_t kind : {types::kRelRequire, types::kRelAdd, types::kRelRemove, types::kRelAfter}) {
      if (random() % 3 == 0) data.StateRelation.push_back({kind});
    }
    return data;
  };
  auto check = [&] {
    StoreSnapshot plain = store.Snapshot();
    PlacedSnapshot placed = store.Placed();
    // No sorting here: the two snapshots must agree in order as well, since places are positions
    // in this list.
    ASSERT_EQ(placed.vertices, plain.vertices);
    ASSERT_EQ(placed.id_ends.size(), plain.vertices.size());
    for (size_t place = 0; place < plain.vertices.size(); ++place) {
      EXPECT_EQ(placed.Id(place), plain.vertices[place].Hash());
    }
    ASSERT_EQ(placed.edges.size(), plain.edges.size());
    for (size_t e = 0; e < plain.edges.size(); ++e) {
      const types::Edge& want = plain.edges[e];
      const PlacedKinds& got = placed.edges[e];
      SCOPED_TRACE(want.Source + " -> " + want.Target);
      EXPECT_EQ(placed.Id(got.source), want.Source);
      EXPECT_EQ(placed.Id(got.target), want.Target);
      const EdgeData& data = *want.Data();
      EXPECT_EQ(got.Carries(types::RelKind::kHas), data.MachHas.has_value());
      if (data.MachHas) {
        EXPECT_EQ(got.has, *data.MachHas);
      }
      EXPECT_EQ(got.Carries(types::RelKind::kHasTag), data.MachHasTag);
      EXPECT_EQ(got.Carries(types::RelKind::kChildOf), data.MachChildOf);
      EXPECT_EQ(got.Carries(types::RelKind::kConnectedTo), data.MachConnectedTo);
      // Holds even where the edge's data has pipes, because the placed form leaves them out.
      EXPECT_FALSE(got.Carries(types::RelKind::kPipe));
      auto relates = [&](int8_t kind) {
        return std::any_of(data.StateRelation.begin(), data.StateRelation.end(),
                           [&](const StateRelation& r) { return r.RelType == kind; });
      };
      EXPECT_EQ(got.Carries(types::RelKind::kRequire), relates(types::kRelRequire));
      EXPECT_EQ(got.Carries(types::RelKind::kAdd), relates(types::kRelAdd));
      EXPECT_EQ(got.Carries(types::RelKind::kRemove), relates(types::kRelRemove));
      EXPECT_EQ(got.Carries(types::RelKind::kAfter), relates(types::kRelAfter));
    }
  };
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 150; ++i) {
      // Names of removed vertices stay in the list, so later rounds draw ends that no longer
      // exist. The references last for this step alone, as names grows only after the loop.
      const std::string& a = names[random() % names.size()];
      const std::string& b = names[random() % names.size()];
      EdgeData data = random_data();
      base::Result<void> added = store.AddEdge(a, b, &data);
      if (!added.ok()) continue;  // an end removed in an earlier round
    }
    check();
    // Some vertices go with their edges, some come back under new ids.
    std::unordered_set<std::string> gone;
    // The set may end up with fewer than eight names, and some may be gone already, which
    // RemoveVertices passes over.
    for (int i = 0; i < 8; ++i) gone.insert(names[random() % names.size()]);
    store.RemoveVertices(gone);
    for (int i = 0; i < 4; ++i) {
      names.push_back("n" + std::to_string(round) + "-" + std::to_string(i));
      store.AddVertex(M(names.back()));
    }
    // Checks again right after the four additions, when places have shifted and freed entity ids
    // may be in use by other vertices.
    check();
  }
  store.Reset();
  PlacedSnapshot empty = store.Placed();
  EXPECT_TRUE(empty.vertices.empty());
  EXPECT_TRUE(empty.ids.empty());
  EXPECT_TRUE(empty.edges.empty());
}

TEST(GraphStore, ClonesAreIndependent) {
  Store store;
  store.AddVertex(M("a"));
  store.AddVertex(M("b"));
  EdgeData pipe{.MachPipesTo = {{"X", "Y", types::kMutAdd}}};
  ASSERT_TRUE(store.AddEdge("a", "b", &pipe).ok());
  std::unique_ptr<Store> clone = store.Clone();
  EXPECT_EQ(Sorted(clone->Edges()), Sorted(store.Edges()));
  EXPECT_EQ(Ids(clone->Vertices()), Ids(store.Vertices()));

  // From here both sides change in different ways: the clone gains a vertex and a pipe, the store
  // loses the edge and gains another vertex. Any shared state would show on the other side.
  clone->AddVertex(M("c"));
  EdgeData more{.MachPipesTo = {{"Z", "W", types::kMutRemove}}};
  ASSERT_TRUE(clone->AddEdge("a", "b", &more).ok());
  store.RemoveEdge("a", "b");
  store.AddVertex(M("d"));
  EXPECT_EQ(Ids(store.Vertices()), (std::set<std::string>{"a", "b", "d"}));
  EXPECT_EQ(Ids(clone->Vertices()), (std::set<std::string>{"a", "b", "c"}));
  // One pipe came with the copy and one was added to the clone. Removing the edge from the
  // original took neither away.
  EXPECT_EQ(DataOf(*clone, "a", "b").MachPipesTo.size(), 2u);
  EXPECT_EQ(store.EdgeCount(), 0u);
}

TEST(GraphStore, ResetEmptiesAndTheStoreStaysUsable) {
  Store store;
  store.AddVertex(M("a"));
  store.AddVertex(M("b"));
  EdgeData pipe{.MachPipesTo = {{"X", "Y", types::kMutAdd}}};
  ASSERT_TRUE(store.AddEdge("a", "b", &pipe).ok());
  store.Reset();
  EXPECT_EQ(store.VertexCount(), 0u);
  EXPECT_TRUE(store.Edges().empty());
  EXPECT_TRUE(store.EdgesOfKind("PIPE", "").empty());
  // The same ids come back after the reset, and the edge now runs the other way, so an index entry
  // left from before would get in its way.
  store.AddVertex(M("a"));
  store.AddVertex(M("b"));
  ASSERT_TRUE(store.AddEdge("b", "a", nullptr).ok());
  EXPECT_EQ(store.ShortestPath("a", "b")->size(), 2u);
}

// Readers beside writers: run under ThreadSanitizer to check the locking.
TEST(GraphStore, ReadersAndWritersRunTogether) {
  Store store;
  for (int i = 0; i < 20; ++i) store.AddVertex(M("m" + std::to_string(i)));
  // Tells the readers to stop. It is atomic because the writer sets it while they read it in their
  // loops.
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        StoreSnapshot snapshot = store.Snapshot();
        // The writer adds vertices but removes none, so a snapshot holds at least the 20 stored
        // before the threads started.
        EXPECT_GE(snapshot.vertices.size(), 20u);
        PlacedSnapshot placed = store.Placed();
        // Compares two parts of one snapshot, which must come from the same moment. The counts of
        // two separate snapshots may differ, as the writer can act between them.
        EXPECT_EQ(placed.id_ends.size(), placed.vertices.size());
        (void)store.AdjacencyMap();
        (void)store.EdgesOfKind("PIPE", "m1");
        (void)store.ShortestPath("m0", "m19");
        (void)store.Clone();
        // Lookups that may be the first after a placed batch: readers
        // race to enter its edges in the pair map.
        (void)store.Edge("p0", "m0");
        (void)store.Edge("m1", "m2");
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    // The edges form a ring over the 20 machines: round 19 joins m19 to m0, and round 20 starts
    // again at m0.
    std::string a = "m" + std::to_string(round % 20), b = "m" + std::to_string((round + 1) % 20);
    // The state name changes with each round, so an edge that was not removed gathers another pipe
    // when its turn comes again.
    EdgeData pipe{.MachPipesTo = {{"S" + std::to_string(round), "", types::kMutAdd}}};
    ASSERT_TRUE(store.AddEdge(a, b, &pipe).ok());
    if (round % 3 == 0) store.RemoveEdge(a, b);
    if (round % 50 == 0) {
      std::vector<Vertex> batch{M("x" + std::to_string(round))};
      std::vector<types::Edge> edges{{batch[0].MachId, a, {}}};
      ASSERT_TRUE(store.AddBatch(batch, edges).ok());
    }
    if (round % 10 == 0) {
      // Places 1 and 2 are vertices that are stored already, listed so that the edges can refer to
      // them. In round 0 both are m0, so the first two edges below merge into one.
      std::vector<Vertex> placed{M("p" + std::to_string(round)), M("m0"), M(a)};
      std::vector<PlacedEdge> edges{{0, 1, &pipe}, {0, 2, nullptr}, {2, 0, nullptr}};
      ASSERT_TRUE(store.AddPlacedBatch(placed, edges).ok());
    }
  }
  // Both edges come from round 0, where a is m0, and no later round removes them. The readers are
  // still running here, so these lookups take part in the race too.
  EXPECT_TRUE(store.Edge("p0", "m0").ok());
  EXPECT_TRUE(store.Edge("m0", "p0").ok());
  done.store(true);
  // The threads hold references to the store and the flag, so they must end before those locals
  // are destroyed.
  for (std::thread& t : readers) t.join();
}

}  // namespace store_test
}  // namespace morvex::graph
