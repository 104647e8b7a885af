#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vela/velagraph/copies.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/source_order.h"
#include "vela/velaparser/parser.h"

namespace vela::velagraph {
namespace {

// The parts of a key written as Vela text.
std::vector<velaast::NodePtr> Parts(std::string_view key) {
  std::vector<velaast::NodePtr> parts;
  auto parsed = velaparser::ParseKey(key);
  EXPECT_TRUE(parsed.ok()) << key;
  if (!parsed.ok()) return parts;
  for (const auto& box : (*parsed)->path) parts.push_back(box.Unbox());
  return parts;
}

std::string IDs(const Graph& g) {
  std::string out;
  for (const Object* o : g.objects) out += (out.empty() ? "" : " ") + o->AbsID();
  return out;
}

// A lone keyword names the object itself; "style" and a board keyword below
// the root name children; "_" moves up; ids keep their case and are found
// without it.
TEST(VelaGraphTree, EnsureChildFindsOrMakes) {
  auto g = NewGraph();
  Object* a = g->root->EnsureChild(Parts("A.b"));
  EXPECT_EQ(a->AbsID(), "A.b");
  EXPECT_EQ(g->root->EnsureChild(Parts("a.B")), a);
  Object* upper = a->parent();
  struct Case {
    const char* name;
    Object* from;
    const char* key;
    std::string want;  // AbsID of the result
  };
  for (const Case& c : std::initializer_list<Case>{
           {"label alone", upper, "label", "A"},
           {"Label alone", upper, "Label", "A"},
           {"quoted label is a child", upper, "\"label\"", "A.label"},
           {"style is a child", upper, "style", "A.style"},
           {"layers at the root", g->root, "layers", ""},
           {"layers below the root", upper, "layers", "A.layers"},
           {"underscore", a, "_.c", "A.c"},
           {"keyword inside a path", upper, "b.shape", "A.b"},
           {"quoted id keeps its case", g->root, "\"Q r\"", "Q r"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.from->EnsureChild(Parts(c.key))->AbsID(), c.want);
  }
  Object* q = g->root->EnsureChild(Parts("\"Q r\""));
  EXPECT_EQ(q->id_val(), "Q r");
  EXPECT_EQ(q->attributes().label.value, "Q r");
  EXPECT_EQ(IDs(*g), "A A.b A.label A.style A.layers A.c Q r");
}

// An id names the same object however its case and quoting spell it:
// "null" in any case and quoted alike, a quoted plain id as the unquoted
// one, a quoted keyword (which keeps its case) as the unquoted keyword
// inside a path.
TEST(VelaGraphTree, EnsureChildFindsAnIdHoweverItIsWritten) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
    std::string first_id;  // AbsID of the first
  };
  for (const Case& c : std::initializer_list<Case>{
           {"null.x", "NULL.x", true, "'null'.x"},
           {"Null.x", "'null'.x", true, "'null'.x"},
           {"X_1", "x_1", true, "X_1"},
           {"\"a\"", "A", true, "a"},
           {"\"Label\".y", "label.y", true, "Label.y"},
           {"Label.y", "\"label\".y", true, "label.y"},
           {"STYLE.y", "style.y", true, "style.y"},
           {"SHAPE_x", "shape_X", true, "SHAPE_x"},
           {"\"a b\"", "a_b", false, "a b"},
           {"nulls", "NULLS", true, "nulls"},
       }) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    auto g = NewGraph();
    Object* first = g->root->EnsureChild(Parts(c.first));
    EXPECT_EQ(first->AbsID(), c.first_id);
    Object* second = g->root->EnsureChild(Parts(c.second));
    EXPECT_EQ(second == first, c.same) << second->AbsID();
  }
}

// Inside a sequence diagram a name that the diagram's own children carry
// means that child, wherever it is written.
TEST(VelaGraphTree, SequenceDiagramNamesMeanItsChildren) {
  auto g = NewGraph();
  Object* seq = g->root->EnsureChild(Parts("seq"));
  seq->MutableAttributes().shape.value = "sequence_diagram";
  Object* alice = seq->EnsureChild(Parts("alice"));
  Object* group = seq->EnsureChild(Parts("group"));
  EXPECT_EQ(group->EnsureChild(Parts("alice")), alice);
  EXPECT_EQ(group->EnsureChild(Parts("bob"))->AbsID(), "seq.group.bob");
  auto resolved = ResolveUnderscoreKey({"alice"}, group);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->first, seq);
}

TEST(VelaGraphTree, UnderscoresResolveFromTheScope) {
  auto g = NewGraph();
  Object* b = g->root->EnsureChild(Parts("a.b"));
  struct Case {
    std::vector<std::string> ids;
    Object* scope;
    std::string want;  // AbsID and rest, or the error
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"x"}, b, "a.b|x"},
           {{"_", "x"}, b, "a|x"},
           {{"_", "_", "x"}, b, "|x"},
           {{"_", "_", "_", "x"}, b, "parent \"_\" cannot be used in the root scope"},
           {{"_"}, b, "invalid use of parent \"_\""},
           {{"x", "_"}, b, "parent \"_\" can only be used in the beginning of paths, e.g. \"_.x\""},
           {{"_", "x"}, g->root, "parent \"_\" cannot be used in the root scope"},
       }) {
    auto r = ResolveUnderscoreKey(c.ids, c.scope);
    std::string got = r.ok() ? r->first->AbsID() : r.error().Message();
    if (r.ok()) {
      got += "|";
      for (const auto& id : r->second) got += id;
    }
    EXPECT_EQ(got, c.want);
  }
}

// A reference goes to every object named along the path, with the index of
// its part; leading underscores are skipped and a missing object stops it.
TEST(VelaGraphTree, ReferencesAlongThePath) {
  auto g = NewGraph();
  Object* b = g->root->EnsureChild(Parts("a.b"));
  Object* a = b->parent();
  Reference r;
  r.is_var = true;
  g->root->AppendReferences({"a", "b", "missing", "a"}, r, a);
  ASSERT_EQ(a->references().size(), 1u);
  ASSERT_EQ(b->references().size(), 1u);
  EXPECT_EQ(a->references()[0].key_path_index, 0);
  EXPECT_EQ(b->references()[0].key_path_index, 1);
  EXPECT_EQ(b->ReferenceScope(0), a);
  EXPECT_TRUE(b->references()[0].is_var);
  b->AppendReferences({"_", "b"}, r, b);
  EXPECT_EQ(b->references().size(), 1u);  // "b" below b names nothing
  a->AppendReferences({"_", "b"}, r, a);
  ASSERT_EQ(b->references().size(), 2u);
  EXPECT_EQ(b->references()[1].key_path_index, 1);
}

TEST(VelaGraphTree, ConnectMakesEdges) {
  auto g = NewGraph();
  Object* t = g->root->EnsureChild(Parts("t"));
  t->MutableAttributes().shape.value = "sql_table";
  t->MutableSqlTable().emplace();
  t->MutableSqlTable()->columns.emplace();
  for (const char* name : {"id", "col"}) {
    v2irizoz::SQLColumn column;
    column.name.label = name;
    t->MutableSqlTable()->columns->push_back(column);
  }
  struct Case {
    const char* src;
    const char* dst;
    bool src_arrow, dst_arrow;
    std::string want;  // AbsID, or the error
    std::optional<int> dst_column;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a", "b", false, true, "(a -> b)[0]", std::nullopt},
           {"b", "a", true, false, "(b <- a)[1]", std::nullopt},
           {"a", "b", true, true, "(a <-> b)[0]", std::nullopt},
           {"x", "t.col", false, true, "(x -> t)[0]", 1},
           {"x", "t.nothing", false, true, "(x -> t)[1]", std::nullopt},
           {"_.x", "y", false, true, "invalid underscore: no parent", std::nullopt},
           {"x", "label", false, true, "cannot connect to reserved keyword", std::nullopt},
           {"layers", "y", false, true, "cannot connect to reserved keyword", std::nullopt},
           {"x.style", "y", false, true, "cannot connect to reserved keyword", std::nullopt},
           {"x.layers", "y", false, true, "(x.layers -> y)[0]", std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.src) + " " + c.dst);
    size_t objects = g->objects.size();
    auto e = g->root->Connect(Parts(c.src), Parts(c.dst), c.src_arrow, c.dst_arrow, "l");
    if (!e.ok()) {
      EXPECT_EQ(e.error().Message(), c.want);
      EXPECT_EQ(g->objects.size(), objects);  // nothing made
      continue;
    }
    EXPECT_EQ((*e)->AbsID(), c.want);
    EXPECT_EQ((*e)->dst_table_column_index, c.dst_column);
    EXPECT_EQ((*e)->attributes().label.value, "l");
    EXPECT_EQ(g->edges.back(), *e);
  }
  // From inside a container, an end reached through "_" may name a column
  // even by the table's own name (it lies less deep than its parts reach);
  // an end one level down per part never does.
  t->MutableSqlTable()->columns->emplace_back().name.label = "t";
  Object* in = g->root->EnsureChild(Parts("in"));
  for (const Case& c : std::initializer_list<Case>{
           {"p", "_.t.col", false, true, "(in.p -> t)[0]", 1},
           {"p", "_.t", false, true, "(in.p -> t)[1]", 2},
           {"p", "t", false, true, "in.(p -> t)[0]", std::nullopt},
       }) {
    SCOPED_TRACE(std::string("in: ") + c.src + " " + c.dst);
    auto e = in->Connect(Parts(c.src), Parts(c.dst), c.src_arrow, c.dst_arrow, "");
    ASSERT_TRUE(e.ok()) << e.error().Message();
    EXPECT_EQ((*e)->AbsID(), c.want);
    EXPECT_EQ((*e)->dst_table_column_index, c.dst_column);
    EXPECT_EQ((*e)->src_table_column_index, std::nullopt);
  }
  auto whole = g->root->Connect(Parts("t"), Parts("x"), false, true, "");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ((*whole)->src_table_column_index, std::nullopt);  // t names itself
  // A class ends the walk too; an edge inside a container is named there.
  Object* k = g->root->EnsureChild(Parts("k"));
  k->MutableAttributes().shape.value = "class";
  auto inner =
      g->root->EnsureChild(Parts("c"))->Connect(Parts("p"), Parts("_.k.field"), false, true, "");
  ASSERT_TRUE(inner.ok()) << inner.error().Message();
  EXPECT_EQ((*inner)->AbsID(), "(c.p -> k)[0]");
}

// Edges are numbered by the equivalent edges before them, either way
// round, also when counts were asked for ends that got no edge, and when
// edges were added to the list without asking.
TEST(VelaGraphTree, EdgesAreNumberedByTheEquivalentOnesBefore) {
  auto g = NewGraph();
  Object* a = g->root->EnsureChild(Parts("a"));
  Object* b = g->root->EnsureChild(Parts("b"));
  Object* x = g->root->EnsureChild(Parts("x"));
  struct Step {
    const char* src;
    const char* dst;
    bool src_arrow;
    bool dst_arrow;
    bool connect;  // else only ask
    int want;
  };
  for (const Step& s : std::initializer_list<Step>{
           {"a", "b", false, true, true, 0},
           {"b", "a", true, false, true, 1},  // the same edge written the other way
           {"a", "x", false, true, false, 0},
           {"a", "b", false, true, true, 2},
           {"a", "b", false, false, true, 0},
           {"a", "x", false, true, false, 0},
           {"b", "a", false, true, true, 0},
           {"b", "a", false, true, false, 1},
       }) {
    SCOPED_TRACE(std::string(s.src) + " " + s.dst);
    Object* src = g->root->EnsureChild(Parts(s.src));
    Object* dst = g->root->EnsureChild(Parts(s.dst));
    if (s.connect) {
      auto e = g->root->Connect(Parts(s.src), Parts(s.dst), s.src_arrow, s.dst_arrow, "");
      ASSERT_TRUE(e.ok());
      EXPECT_EQ((*e)->index, s.want);
    } else {
      EXPECT_EQ(g->EquivalentEdgeCount(src, s.src_arrow, dst, s.dst_arrow), s.want);
    }
  }
  // An edge put in the list by hand after an ask for other ends.
  EXPECT_EQ(g->EquivalentEdgeCount(a, false, x, true), 0);
  Edge* hand = g->MakeEdge();
  hand->SetSrc(a);
  hand->SetDst(b);
  hand->dst_arrow = true;
  g->edges.push_back(hand);
  EXPECT_EQ(g->EquivalentEdgeCount(a, false, b, true), 4);
  EXPECT_EQ(g->EquivalentEdgeCount(a, false, x, true), 0);
}

// The kept counts against counting the list with Edge::IsEquivalent, over
// seeded edges among a few objects (self-loops, nested ends, both arrows),
// asks without an edge, lists reordered or cut between asks, and edges
// appended numbered (each must get the count asked just before it).
TEST(VelaGraphTree, EdgeCountsAgreeWithCountingEquivalentEdges) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto g = NewGraph();
    std::vector<Object*> ends;
    for (const char* id : {"a", "b", "c.d", "c", "A.b"}) {
      ends.push_back(g->root->EnsureChild(Parts(id)));
    }
    for (int step = 0; step < 1200; ++step) {
      SCOPED_TRACE(step);
      Object* src = ends[random() % ends.size()];
      Object* dst = ends[random() % ends.size()];
      bool src_arrow = random() % 2 == 0;
      bool dst_arrow = random() % 2 == 0;
      int want = 0;
      for (const Edge* e : g->edges) want += e->IsEquivalent(src, src_arrow, dst, dst_arrow);
      // Asked, or left for the numbered append below to count.
      bool ask = random() % 2 == 0;
      if (ask) {
        ASSERT_EQ(g->EquivalentEdgeCount(src, src_arrow, dst, dst_arrow), want);
      }
      switch (random() % 8) {
        case 0:  // the list put in another order
          std::shuffle(g->edges.begin(), g->edges.end(), random);
          break;
        case 1:  // cut short
          if (!g->edges.empty()) g->edges.resize(random() % g->edges.size());
          break;
        default: {  // an edge between those ends
          Edge* e = g->MakeEdge();
          e->SetSrc(src);
          e->src_arrow = src_arrow;
          e->SetDst(dst);
          e->dst_arrow = dst_arrow;
          if (random() % 2 == 0) {
            g->edges.push_back(e);
          } else {
            e->index = -1;
            g->AppendNumberedEdge(e);
            ASSERT_EQ(e->index, want);
            ASSERT_EQ(g->edges.back(), e);
          }
        }
      }
    }
  }
}

// A board that counts the edges between lent copies apart numbers them as
// its table would, against counting the list with Edge::IsEquivalent: its
// caller's numbers for such edges, appended while it counts them apart, the
// edges of records copied in with them, and every other edge through the
// table (its own objects' edges, an edge between lent copies numbered
// through the table, which ends the counting apart, lists reordered or
// cut), over seeded steps.
TEST(VelaGraphTree, EdgesBetweenLentCopiesCountedApartAreNumberedAlike) {
  std::shared_ptr<Graph> lender = NewGraph();
  for (const char* id : {"a", "b", "c"}) lender->root->NewObject(id);
  lender->objects[0]->NewObject("d");
  for (const char* src : {"a", "a.d", "b"}) {
    ASSERT_TRUE(lender->root->Connect(Parts(src), Parts("a.d"), false, true, "").ok());
  }
  CopyLinks links(lender->root, lender->objects, lender->edges);

  // The same board three ways: counting apart from the start, from after
  // some edges were counted, and never (borrowing nothing).
  for (int start : {0, 40, -1}) {
    SCOPED_TRACE(start);
    std::shared_ptr<Graph> g = NewGraph();
    if (start >= 0) g->BorrowFrom(lender);
    std::vector<Object*> copies;
    std::vector<Object*> ends{g->root->EnsureChild(Parts("x")), g->root->EnsureChild(Parts("y.z"))};
    auto copy = [&] {
      size_t first = copies.size();
      CopyObjects(*g, links, lender->objects, lender->edges, copies);
      ends.insert(ends.end(), copies.begin() + static_cast<ptrdiff_t>(first), copies.end());
    };
    copy();
    for (const Object* c : copies) EXPECT_EQ(c->IsLentCopy(), start >= 0);
    EXPECT_FALSE(ends[0]->IsLentCopy());
    if (start == 0) g->CountLentCopiesApart();
    std::mt19937 random(7);
    int apart = 0;  // edges the board numbered as its caller said
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(step);
      if (step == start) g->CountLentCopiesApart();
      // Lent copies most of the time, as a board copied from its base.
      auto pick = [&] {
        const std::vector<Object*>& among = random() % 4 == 0 ? ends : copies;
        return among[random() % among.size()];
      };
      Object* src = pick();
      Object* dst = pick();
      bool src_arrow = random() % 2 == 0;
      bool dst_arrow = random() % 2 == 0;
      int want = 0;
      for (const Edge* e : g->edges) want += e->IsEquivalent(src, src_arrow, dst, dst_arrow);
      Edge* e = g->MakeEdge();
      e->SetSrc(src);
      e->src_arrow = src_arrow;
      e->SetDst(dst);
      e->dst_arrow = dst_arrow;
      e->index = -1;
      switch (random() % 40) {
        case 0:  // asked
          ASSERT_EQ(g->EquivalentEdgeCount(src, src_arrow, dst, dst_arrow), want);
          break;
        case 1:
          std::shuffle(g->edges.begin(), g->edges.end(), random);
          break;
        case 2:
          if (!g->edges.empty()) g->edges.resize(random() % g->edges.size());
          break;
        case 3:
          g->CountLentCopiesApart();  // again, or once more after it ended
          break;
        case 7:  // records copied in with their edges
          if (copies.size() < 16) copy();
          break;
        case 4:
        case 5:
          g->edges.push_back(e);  // by hand
          break;
        case 6:
          g->AppendNumberedEdge(e);
          ASSERT_EQ(e->index, want);
          break;
        default: {
          if (!src->IsLentCopy() || !dst->IsLentCopy()) {
            g->AppendNumberedEdge(e);
            ASSERT_EQ(e->index, want);
            break;
          }
          int count = want;
          g->AppendLentCopyEdge(e, count);
          ASSERT_EQ(e->index, want);
          ASSERT_EQ(g->edges.back(), e);
          apart += count - want;
        }
      }
    }
    // Counted apart for long runs, and never without lent copies.
    if (start >= 0) {
      EXPECT_GT(apart, 100);
    } else {
      EXPECT_EQ(apart, 0);
    }
  }
}

// An indexed edge statement finds the board's edges between its ends,
// either way round, from its scope.
TEST(VelaGraphTree, IndexedStatementsFindTheirEdges) {
  auto g = NewGraph();
  Object* c = g->root->EnsureChild(Parts("c"));
  ASSERT_TRUE(c->Connect(Parts("a"), Parts("b"), false, true, "").ok());
  ASSERT_TRUE(c->Connect(Parts("b"), Parts("a"), true, false, "").ok());
  ASSERT_TRUE(c->Connect(Parts("a"), Parts("b"), false, false, "").ok());
  auto parsed = velaparser::ParseContext(base::Context(), "e.vela",
                                         "(A -> b)[1]\n(b <- a)[0]\n(_.a -> _.b)[0]\na -> b\n"
                                         "(a -- b)[3]\n");
  ASSERT_FALSE(parsed.err) << parsed.err.Message();
  struct Case {
    size_t statement;
    Object* scope;
    size_t matches;
    bool ok;
    int has;  // index of the edge HasEdge gives, -1 for none
  };
  for (const Case& k : std::initializer_list<Case>{
           {0, c, 2, true, 1},
           {1, c, 2, true, 0},
           {2, c->EnsureChild(Parts("a")), 2, true, 0},
           {3, c, 0, false, -1},
           {4, c, 1, true, -1},
       }) {
    SCOPED_TRACE(k.statement);
    auto statement = parsed.map->nodes[k.statement].As<velaast::Key>();
    ASSERT_NE(statement, nullptr);
    auto [edges, ok] = k.scope->FindEdges(*statement);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(edges.size(), k.matches);
    auto [edge, found] = k.scope->HasEdge(*statement);
    EXPECT_EQ(found, k.has >= 0);
    if (found) {
      EXPECT_EQ(edge->index, k.has);
    }
  }
}

// A new edge is numbered by the equivalent edges the board's list holds
// then, also after the list was reordered or shortened by others.
TEST(VelaGraphTree, EdgesAreNumberedByWhatTheListHolds) {
  auto g = NewGraph();
  auto index = [&](const char* src, const char* dst, bool src_arrow, bool dst_arrow) {
    auto e = g->root->Connect(Parts(src), Parts(dst), src_arrow, dst_arrow, "");
    return e.ok() ? (*e)->index : -1;
  };
  EXPECT_EQ(index("a", "b", false, true), 0);
  EXPECT_EQ(index("b", "a", true, false), 1);  // the same ends either way round
  EXPECT_EQ(index("a", "b", true, true), 0);
  EXPECT_EQ(index("a", "b", false, true), 2);
  std::reverse(g->edges.begin(), g->edges.end());
  EXPECT_EQ(index("b", "a", true, false), 3);
  g->edges.erase(g->edges.begin());  // the last a -> b goes
  EXPECT_EQ(index("a", "b", false, true), 3);
  g->edges.resize(1);  // only a <-> b is left
  EXPECT_EQ(index("a", "b", false, true), 0);
}

// Objects and edges go into source order by where their first reference
// starts; unknown byte offsets leave line and column to decide, and those
// without a position keep their place.
TEST(VelaGraphTree, ListsSortIntoSourceOrder) {
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", "z\ny -> x\nw\nq.v\n");
  ASSERT_FALSE(parsed.err);
  auto key_of = [&](size_t i) { return parsed.map->nodes[i].As<velaast::Key>(); };
  auto g = NewGraph();
  Object* w = g->root->EnsureChild(Parts("w"));
  Object* x = g->root->EnsureChild(Parts("x"));
  Object* y = g->root->EnsureChild(Parts("y"));
  Object* z = g->root->EnsureChild(Parts("z"));
  Object* unplaced = g->root->EnsureChild(Parts("u"));
  (void)unplaced;
  // v, the second part of the key "q.v", goes after q though made first.
  Object* v = g->root->EnsureChild(Parts("v"));
  Object* q = g->root->EnsureChild(Parts("q"));
  z->AddReference({.key = key_of(0)->key, .map_key = key_of(0)}, nullptr);
  y->AddReference({.key = key_of(1)->edges[0]->src, .map_key = key_of(1)}, nullptr);
  x->AddReference({.key = key_of(1)->edges[0]->dst, .map_key = key_of(1)}, nullptr);
  w->AddReference({.key = key_of(2)->key, .map_key = key_of(2)}, nullptr);
  v->AddReference({.key = key_of(3)->key, .map_key = key_of(3), .key_path_index = 1}, nullptr);
  q->AddReference({.key = key_of(3)->key, .map_key = key_of(3)}, nullptr);
  g->SortObjectsByAST();
  EXPECT_EQ(IDs(*g), "z y x w u q v");

  auto e1 = g->root->Connect(Parts("w"), Parts("x"), false, true, "");
  auto e0 = g->root->Connect(Parts("y"), Parts("x"), false, true, "");
  ASSERT_TRUE(e0.ok() && e1.ok());
  (*e0)->AddReference({.edge = key_of(1)->edges[0], .map_key = key_of(1)}, nullptr);
  auto later = velaparser::ParseContext(base::Context(), "s.vela", "\n\n\nw -> x\n");
  ASSERT_FALSE(later.err);
  auto later_key = later.map->nodes[0].As<velaast::Key>();
  (*e1)->AddReference({.edge = later_key->edges[0], .map_key = later_key}, nullptr);
  g->SortEdgesByAST();
  ASSERT_EQ(g->edges.size(), 2u);
  EXPECT_EQ(g->edges[0], *e0);
  EXPECT_EQ(g->edges[1], *e1);
}

// Lists made of a few runs in source order (as boards build them) and of
// many, with repeated positions, come out as a stable sort by position
// leaves them.
TEST(VelaGraphTree, ListsOfRunsSortLikeAStableSort) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a -> b\n";
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
  ASSERT_FALSE(parsed.err);
  std::mt19937 rng(56);
  for (int trial = 0; trial < 300; ++trial) {
    size_t runs = 1 + rng() % 12;
    std::vector<size_t> lines;  // the line of each edge's first reference
    for (size_t r = 0; r < runs; ++r) {
      std::vector<size_t> run(rng() % 9);
      for (size_t& line : run) line = rng() % 40;
      std::sort(run.begin(), run.end());
      lines.insert(lines.end(), run.begin(), run.end());
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << runs << " runs");
    auto g = NewGraph();
    for (size_t line : lines) {
      Edge* e = g->MakeEdge();
      auto key = parsed.map->nodes[line].As<velaast::Key>();
      e->AddReference({.edge = key->edges[0], .map_key = key}, nullptr);
      g->edges.push_back(e);
    }
    std::vector<Edge*> want = g->edges;
    std::stable_sort(want.begin(), want.end(), [&](const Edge* x, const Edge* y) {
      return x->references().front().edge->range.Start().byte <
             y->references().front().edge->range.Start().byte;
    });
    g->SortEdgesByAST();
    ASSERT_EQ(g->edges, want);
  }
}

// Entries without a position keep their places in the list and the others
// fill the rest in source order, also where an unpositioned entry sits
// between two in reverse order (no order then agrees with comparing it to
// each by list place); unknown byte offsets leave line and column to
// decide for every entry.
TEST(VelaGraphTree, UnplacedEntriesKeepTheirPlaces) {
  struct Case {
    const char* name;
    const char* list;  // per edge: its line, "?" when its byte offset is unknown; "u" none
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"all placed", "3 1 2", "1 2 3"},
           {"none placed", "u u u", "u u u"},
           {"unplaced in a consistent list", "1 u 2 3", "1 u 2 3"},
           {"unplaced between two reversed", "3 u 1", "1 u 3"},
           {"unplaced among many", "0 1 2 8 4 u 6 3", "0 1 2 3 4 u 6 8"},
           {"unplaced at both ends", "u 5 4 u", "u 4 5 u"},
           {"unknown offsets", "3? 1 2?", "1 2? 3?"},
           {"unknown offset and unplaced", "2? u 1", "1 u 2?"},
       }) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (int i = 0; i < 10; ++i) text += "a -> b\n";
    auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
    ASSERT_FALSE(parsed.err);
    auto g = NewGraph();
    std::vector<std::pair<const Edge*, std::string>> names;
    std::istringstream in(c.list);
    for (std::string entry; in >> entry;) {
      Edge* e = g->MakeEdge();
      g->edges.push_back(e);
      names.emplace_back(e, entry);
      if (entry == "u") continue;
      auto key = parsed.map->nodes[std::stoi(entry)].As<velaast::Key>();
      if (entry.back() == '?') {
        velaast::Position start = key->edges[0]->range.start;
        start.byte = -1;
        key->edges[0]->range.start = start;
      }
      e->AddReference({.edge = key->edges[0], .map_key = key}, nullptr);
    }
    g->SortEdgesByAST();
    std::string got;
    for (const Edge* e : g->edges) {
      for (const auto& [edge, name] : names) {
        if (edge == e) got += (got.empty() ? "" : " ") + name;
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

// A board of more objects than positions are read for at a time, in
// shuffled order, some without a reference or named by a variable, comes
// out with those in their places and the others between them as a stable
// sort by positions read one object at a time leaves them.
TEST(VelaGraphTree, LargeListsSortByEachFirstReference) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "n" + std::to_string(i) + "\n";
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
  ASSERT_FALSE(parsed.err);
  std::mt19937 rng(56);
  for (bool all_placed : {true, false}) {
    SCOPED_TRACE(all_placed ? "every object placed" : "some objects unplaced");
    auto g = NewGraph();
    std::vector<size_t> lines(150);
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = i;
    std::shuffle(lines.begin(), lines.end(), rng);
    for (size_t i = 0; i < lines.size(); ++i) {
      Object* o = g->root->NewObject("o" + std::to_string(i));
      auto key = parsed.map->nodes[lines[i]].As<velaast::Key>();
      if (!all_placed && i % 7 == 3) continue;  // no reference
      o->AddReference({.key = key->key, .map_key = key, .is_var = !all_placed && i % 11 == 5},
                      nullptr);
    }
    auto placed = [](const Object* o) {
      return !o->references().empty() && !o->references().front().is_var;
    };
    // Unplaced ones keep their places; the placed fill the others in order.
    std::vector<Object*> moving;
    for (Object* o : g->objects) {
      if (placed(o)) moving.push_back(o);
    }
    std::stable_sort(moving.begin(), moving.end(), [&](const Object* x, const Object* y) {
      return x->references().front().key->path[0].Unbox()->range.Start().byte <
             y->references().front().key->path[0].Unbox()->range.Start().byte;
    });
    std::vector<Object*> want = g->objects;
    size_t next = 0;
    for (Object*& o : want) {
      if (placed(o)) o = moving[next++];
    }
    g->SortObjectsByAST();
    EXPECT_EQ(g->objects, want);
  }
}

// Boards sorted with one SourcePositions come out as sorted alone; a board
// of copies, which share their sources' references, takes the positions
// kept for them and does not read the syntax again.
TEST(VelaGraphTree, BoardsOfCopiesSortWithTheKeptPositions) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "n" + std::to_string(i) + " -> n" + std::to_string(i) + "\n";
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
  ASSERT_FALSE(parsed.err);
  auto key_of = [&](size_t line) { return parsed.map->nodes[line].As<velaast::Key>(); };
  std::mt19937 rng(56);
  std::vector<size_t> lines(100);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = i;
  std::shuffle(lines.begin(), lines.end(), rng);
  auto base = NewGraph();
  for (size_t i = 0; i < lines.size(); ++i) {
    Object* o = base->root->NewObject("o" + std::to_string(i));
    if (i % 9 == 4) continue;  // unplaced: no reference
    auto key = key_of(lines[i]);
    o->AddReference({.key = key->edges[0]->src, .map_key = key, .is_var = i % 13 == 6}, nullptr);
  }
  for (size_t i = 0; i < lines.size(); i += 2) {
    Edge* e = base->MakeEdge();
    e->SetSrc(base->objects[i]);
    e->SetDst(base->objects[i]);
    auto key = key_of(lines[i]);
    e->AddReference({.edge = key->edges[0], .map_key = key}, nullptr);
    base->edges.push_back(e);
  }
  std::vector<Object*> copies;
  Graph* board = base->NewGraph();
  CopyObjects(*board, base->root, base->objects, base->edges, copies);
  auto places = [](const auto& list, const auto& sources) {
    std::vector<size_t> at;
    for (const auto* item : list) {
      at.push_back(
          static_cast<size_t>(std::find(sources.begin(), sources.end(), item) - sources.begin()));
    }
    return at;
  };
  std::vector<Object*> objects = base->objects;
  std::vector<Edge*> edges = base->edges;
  std::vector<Edge*> edge_copies = board->edges;
  base->SortObjectsByAST();
  base->SortEdgesByAST();
  std::vector<size_t> want_objects = places(base->objects, objects);
  std::vector<size_t> want_edges = places(base->edges, edges);
  base->objects = objects;
  base->edges = edges;
  SourcePositions known;
  SortObjectsByAST(*base, known);
  SortEdgesByAST(*base, known);
  EXPECT_EQ(places(base->objects, objects), want_objects);
  EXPECT_EQ(places(base->edges, edges), want_edges);
  // Moving the syntax now changes nothing for the copies: their positions
  // are those kept.
  for (size_t line = 0; line < 100; ++line) {
    velaast::Position start;
    start.line = 1000 - static_cast<int>(line);
    start.byte = 100000 - static_cast<int>(line) * 10;
    key_of(line)->edges[0]->src->path[0].Unbox()->range.start = start;
    key_of(line)->edges[0]->range.start = start;
  }
  SortObjectsByAST(*board, known);
  SortEdgesByAST(*board, known);
  EXPECT_EQ(places(board->objects, copies), want_objects);
  EXPECT_EQ(places(board->edges, edge_copies), want_edges);
  // Read afresh, they follow the syntax: the reverse order.
  board->SortObjectsByAST();
  EXPECT_NE(places(board->objects, copies), want_objects);
}

// Positions given by place stand for reading the records while each run's
// first and last places hold the records given: a board sorted with them
// comes out as one sorted with a table that holds those positions, and the
// records of a run that a dropped record moved are read afresh. A run that
// goes on from the one before, in the list and in memory, joins it: a drop
// in either undoes both.
TEST(VelaGraphTree, PositionsGivenByPlaceHoldWhileTheirRunsDo) {
  constexpr size_t kCount = 60;
  std::string text;
  for (size_t i = 0; i < kCount; ++i) text += "n" + std::to_string(i) + " -> m\n";
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
  ASSERT_FALSE(parsed.err);
  auto key_of = [&](size_t line) { return parsed.map->nodes[line].As<velaast::Key>(); };
  std::vector<size_t> lines(kCount);
  for (size_t i = 0; i < kCount; ++i) lines[i] = i;
  std::shuffle(lines.begin(), lines.end(), std::mt19937(56));
  auto base = NewGraph();
  for (size_t i = 0; i < kCount; ++i) {
    Object* o = base->root->NewObject("o" + std::to_string(i));
    auto key = key_of(lines[i]);
    o->AddReference({.key = key->edges[0]->src, .map_key = key}, nullptr);
    Edge* e = base->MakeEdge();
    e->SetSrc(o);
    e->SetDst(o);
    e->AddReference({.edge = key->edges[0], .map_key = key}, nullptr);
    base->edges.push_back(e);
  }
  std::vector<SourcePositions::Known> object_positions;
  std::vector<SourcePositions::Known> edge_positions;
  for (const Object* o : base->objects) object_positions.push_back(*SourcePositionOf(*o));
  for (const Edge* e : base->edges) edge_positions.push_back(*SourcePositionOf(*e));
  // Read afresh after this, the records follow the syntax, the reverse of
  // the lines.
  for (size_t line = 0; line < kCount; ++line) {
    velaast::Position start;
    start.line = static_cast<int>(kCount - line);
    start.byte = static_cast<int>((kCount - line) * 10);
    key_of(line)->edges[0]->src->path[0].Unbox()->range.start = start;
    key_of(line)->edges[0]->range.start = start;
  }
  struct Case {
    const char* name;
    size_t drop;  // the place of a record dropped before the sort; kCount: none
    std::vector<std::pair<size_t, size_t>> runs;  // [first, end) given as runs
    std::vector<bool> holds;                      // of each run, once the drop is made
    size_t apart = kCount;  // a run whose positions lie in a list of their own; kCount: none
  };
  const std::vector<Case> cases = {
      {"every place in one run", kCount, {{0, kCount}}, {true}},
      {"three runs, some places read", kCount, {{0, 20}, {25, 40}, {40, 55}}, {true, true, true}},
      {"a drop in the last run", 45, {{0, 20}, {30, 50}}, {true, false}},
      {"a drop before every run", 3, {{10, 20}, {30, 50}}, {false, false}},
      {"single places", kCount, {{7, 8}, {8, 9}, {50, 51}}, {true, true, true}},
      {"joined runs, a drop in the second", 30, {{0, 20}, {20, 40}}, {false, false}},
      {"runs apart in memory, a drop in the second", 30, {{0, 20}, {20, 40}}, {true, false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Object*> copies;
    Graph* board = base->NewGraph();
    CopyObjects(*board, base->root, base->objects, base->edges, copies);
    std::vector<Edge*> edge_copies = board->edges;
    KnownPositions<Object> object_hints;
    KnownPositions<Edge> edge_hints;
    SourcePositions want_table;
    const std::vector<SourcePositions::Known> own_objects = object_positions;
    const std::vector<SourcePositions::Known> own_edges = edge_positions;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      auto [first, end] = c.runs[r];
      std::span<const SourcePositions::Known> objects_at(r == c.apart ? own_objects
                                                                      : object_positions);
      std::span<const SourcePositions::Known> edges_at(r == c.apart ? own_edges : edge_positions);
      if (end - first == 1) {
        object_hints.Add(first, copies[first], object_positions[first]);
        edge_hints.Add(first, edge_copies[first], edge_positions[first]);
      } else {
        object_hints.AddRun(first, objects_at.subspan(first, end - first), copies[first],
                            copies[end - 1]);
        edge_hints.AddRun(first, edges_at.subspan(first, end - first), edge_copies[first],
                          edge_copies[end - 1]);
      }
      if (!c.holds[r]) continue;
      for (size_t i = first; i < end; ++i) {
        want_table.Add(&copies[i]->references(), object_positions[i]);
        want_table.Add(&edge_copies[i]->references(), edge_positions[i]);
      }
    }
    if (c.drop < kCount) {
      board->objects.erase(board->objects.begin() + static_cast<ptrdiff_t>(c.drop));
      board->edges.erase(board->edges.begin() + static_cast<ptrdiff_t>(c.drop));
    }
    std::vector<Object*> want_objects = board->objects;
    std::vector<Edge*> want_edges = board->edges;
    {
      Graph want_board;
      want_board.objects = want_objects;
      want_board.edges = want_edges;
      SortObjectsByAST(want_board, want_table);
      SortEdgesByAST(want_board, want_table);
      want_objects = want_board.objects;
      want_edges = want_board.edges;
    }
    SourcePositions known;
    SortObjectsByAST(*board, known, &object_hints);
    SortEdgesByAST(*board, known, &edge_hints);
    EXPECT_EQ(board->objects, want_objects);
    EXPECT_EQ(board->edges, want_edges);
  }
}

// A list whose places the given positions all cover, already in source
// order, stays as it is; one out of order, a byte offset unknown or a
// place not covered sorts it as a table of the same positions would (the
// place not covered read from the syntax).
TEST(VelaGraphTree, PositionsGivenInOrderSortAsATableOfThemWould) {
  constexpr size_t kCount = 40;
  std::string text;
  for (size_t i = 0; i < kCount; ++i) text += "n" + std::to_string(i) + " -> m\n";
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
  ASSERT_FALSE(parsed.err);
  auto base = NewGraph();
  for (size_t i = 0; i < kCount; ++i) {
    auto key = parsed.map->nodes[i].As<velaast::Key>();
    Object* o = base->root->NewObject("o" + std::to_string(i));
    o->AddReference({.key = key->edges[0]->src, .map_key = key}, nullptr);
  }
  std::vector<SourcePositions::Known> read;
  for (const Object* o : base->objects) read.push_back(*SourcePositionOf(*o));
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> runs;  // [first, end) given as runs
    // Changes to the positions given: a place and the place whose
    // position it takes (kCount: it gives none).
    std::vector<std::pair<size_t, size_t>> moves;
    bool unknown_byte = false;  // the position given at place 5 lacks its offset
    bool stays = true;          // the list comes out as it went in
  };
  const std::vector<Case> cases = {
      {"one run", {{0, kCount}}, {}},
      {"runs and single places", {{0, 10}, {10, 11}, {11, kCount}}, {}},
      {"equal positions", {{0, kCount}}, {{8, 7}, {20, 19}}},
      {"places without a position", {{0, kCount}}, {{3, kCount}, {30, kCount}}},
      {"one place out of order", {{0, kCount}}, {{kCount - 1, 2}}, false, false},
      {"out of order in a later run", {{0, 10}, {10, kCount}}, {{12, 1}}, false, false},
      {"an offset unknown", {{0, kCount}}, {}, true},
      {"a place not given", {{0, 20}, {21, kCount}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Object*> copies;
    Graph* board = base->NewGraph();
    CopyObjects(*board, base->root, base->objects, {}, copies);
    std::vector<SourcePositions::Known> given = read;
    for (auto [at, from] : c.moves) {
      given[at] = from == kCount ? SourcePositions::Known{} : read[from];
    }
    if (c.unknown_byte) given[5].start.byte = -1;
    KnownPositions<Object> hints;
    SourcePositions want_table;
    for (auto [first, end] : c.runs) {
      if (end - first == 1) {
        hints.Add(first, copies[first], given[first]);
      } else {
        hints.AddRun(first, std::span(given).subspan(first, end - first), copies[first],
                     copies[end - 1]);
      }
      for (size_t i = first; i < end; ++i) want_table.Add(&copies[i]->references(), given[i]);
    }
    Graph want_board;
    want_board.objects = board->objects;
    SortObjectsByAST(want_board, want_table);
    SourcePositions known;
    std::vector<Object*> before = board->objects;
    SortObjectsByAST(*board, known, &hints);
    EXPECT_EQ(board->objects, want_board.objects);
    EXPECT_EQ(board->objects == before, c.stays);
  }
}

}  // namespace
}  // namespace vela::velagraph
