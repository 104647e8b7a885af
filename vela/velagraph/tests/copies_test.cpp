#include "vela/velagraph/copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vela/velaast/text.h"
#include "vela/velagraph/edge_copy.h"
#include "vela/velagraph/graph.h"
#include "vela/velaparser/parser.h"

namespace vela::velagraph {
namespace {

// references of their sources until one of them writes; a write changes
// only the writer, each copy's references name scopes of its own board,
// and a layout's font-size mark taken on a copy stays its own.
TEST(VelaGraphCopies, CopiesShareAttributesUntilWritten) {
  std::shared_ptr<Graph> base = NewGraph();
  Object* a = base->root->NewObject("a");
  Object* b = a->NewObject("b");
  a->MutableAttributes().style.fill = Scalar{.value = "red"};
  a->AddReference({.key_path_index = 0}, base->root);
  b->AddReference({.key_path_index = 1}, a);
  b->AddReference({.key_path_index = 2}, nullptr);
  base->objects = {a, b};
  Edge* ab = base->MakeEdge();
  ab->SetSrc(a);
  ab->SetDst(b);
  ab->MutableAttributes().label.value = "go";
  ab->AddReference({.map_key_edge_index = 0}, a);
  base->edges = {ab};

  std::shared_ptr<Graph> first = NewGraph();
  std::shared_ptr<Graph> second = NewGraph();
  std::vector<Object*> first_of, second_of;  // in the order of base->objects: a, b
  CopyObjects(*first, base->root, base->objects, base->edges, first_of);
  CopyObjects(*second, base->root, base->objects, base->edges, second_of);
  ASSERT_EQ(first_of.size(), 2u);
  ASSERT_EQ(second_of.size(), 2u);
  Object* a1 = first_of[0];
  Object* a2 = second_of[0];
  ASSERT_EQ(first->edges.size(), 1u);
  Edge* e1 = first->edges[0];
  EXPECT_EQ(&a1->attributes(), &a->attributes());
  EXPECT_EQ(&a2->attributes(), &a->attributes());
  EXPECT_EQ(&e1->attributes(), &ab->attributes());
  EXPECT_EQ(a1->attributes().style.fill->value, "red");
  EXPECT_EQ(e1->attributes().label.value, "go");
  Object* b1 = first_of[1];
  EXPECT_EQ(&b1->references(), &b->references());
  EXPECT_EQ(&e1->references(), &ab->references());
  EXPECT_EQ(a1->ReferenceScope(0), first->root);
  EXPECT_EQ(b1->ReferenceScope(0), a1);
  EXPECT_EQ(b1->ReferenceScope(1), nullptr);
  EXPECT_EQ(e1->ReferenceScope(0), a1);
  EXPECT_EQ(b->ReferenceScope(0), a);  // the source's stay
  // A reference added to a copy is its own.
  b1->AddReference({.key_path_index = 3}, first->root);
  EXPECT_EQ(b1->references().size(), 3u);
  EXPECT_EQ(b->references().size(), 2u);
  EXPECT_EQ(second_of[1]->references().size(), 2u);
  EXPECT_EQ(b1->ReferenceScope(2), first->root);

  a1->MutableAttributes().style.fill->value = "blue";
  e1->MutableAttributes().label.value = "stop";
  EXPECT_EQ(a1->attributes().style.fill->value, "blue");
  EXPECT_EQ(a->attributes().style.fill->value, "red");
  EXPECT_EQ(a2->attributes().style.fill->value, "red");
  EXPECT_EQ(&a2->attributes(), &a->attributes());
  EXPECT_EQ(ab->attributes().label.value, "go");
  EXPECT_EQ(second->edges[0]->attributes().label.value, "go");

  // The mark is taken on attributes of the copy's own.
  a2->MutableAttributes().style.font_size = Scalar{.value = "20"};
  a2->MarkLayoutFontSize();
  EXPECT_FALSE(a->attributes().style.font_size.has_value());
  EXPECT_TRUE(a2->HasLayoutFontSize());
  first_of.clear();
  first = nullptr;  // dropping one board's copies leaves the others whole
  EXPECT_EQ(a->attributes().style.fill->value, "red");
  EXPECT_TRUE(a2->HasLayoutFontSize());
}

// Copies made in a board whose store borrows from the sources' store read
// the sources' very attributes and references, as counted copies do, and
// keep the sources' store alive; writing a copy leaves its source as it was.
// A copy of such a copy in a store that borrows nothing outlives both.
TEST(VelaGraphCopies, CopiesFromALenderShareAndKeepItAlive) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* a = lender->root->NewObject("a");
  Object* b = lender->root->NewObject("b");
  a->MutableAttributes().label.value = "a label long enough for the heap";
  a->AddReference({}, lender->root);
  b->MutableAttributes().label.value = "b label long enough for the heap";
  {  // b's declaring map, held by b alone
    auto parsed = velaparser::ParseContext(base::Context(), "b.vela", "b: {c}\n");
    ASSERT_FALSE(parsed.err);
    b->SetMap(parsed.map->nodes[0].As<velaast::Key>()->value.As<velaast::Map>());
    ASSERT_NE(b->map().get(), nullptr);
  }
  Edge* ab = lender->MakeEdge();
  ab->SetSrc(a);
  ab->SetDst(b);
  ab->MutableAttributes().label.value = "an edge label long enough for the heap";
  ab->AddReference({}, lender->root);
  lender->edges.push_back(ab);
  CopyLinks links(lender->root, lender->objects, lender->edges);

  std::shared_ptr<Graph> board = NewGraph();
  EXPECT_FALSE(board->BorrowsFrom(lender->store));
  board->BorrowFrom(lender);
  board->BorrowFrom(lender);  // once is enough
  EXPECT_TRUE(board->BorrowsFrom(lender->store));
  EXPECT_FALSE(lender->BorrowsFrom(board->store));
  std::vector<Object*> copies;
  CopyObjects(*board, links, lender->objects, lender->edges, copies);
  Edge* lone = CopyEdge(*board, *ab, copies[0], copies[1]);
  Edge* named = CopyEdgeOf(*board, *lender, *ab, copies[0], copies[1]);  // the lender named
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(board->edges.size(), 1u);
  EXPECT_EQ(&copies[0]->attributes(), &a->attributes());
  EXPECT_EQ(&copies[0]->references(), &a->references());
  EXPECT_EQ(copies[0]->ReferenceCount(), 1u);
  EXPECT_EQ(copies[0]->ReferenceScope(0), board->root);
  EXPECT_EQ(copies[1]->map().get(), b->map().get());
  EXPECT_TRUE(copies[1]->map().IsBorrowed());
  EXPECT_FALSE(b->map().IsBorrowed());
  // The sources still hold their blocks alone: the copies counted nothing.
  EXPECT_EQ(&a->MutableAttributes(), &copies[0]->attributes());
  EXPECT_EQ(&ab->MutableAttributes(), &lone->attributes());
  for (const Edge* e : {board->edges[0], lone, named}) {
    EXPECT_EQ(&e->attributes(), &ab->attributes());
    EXPECT_EQ(&e->references(), &ab->references());
    EXPECT_EQ(e->src(), copies[0]);
    EXPECT_EQ(e->dst(), copies[1]);
  }
  copies[0]->MutableAttributes().label.value = "changed";
  board->edges[0]->MutableAttributes().label.value = "changed";
  EXPECT_EQ(a->attributes().label.value, "a label long enough for the heap");
  EXPECT_EQ(ab->attributes().label.value, "an edge label long enough for the heap");
  EXPECT_EQ(lone->attributes().label.value, "an edge label long enough for the heap");
  EXPECT_EQ(named->attributes().label.value, "an edge label long enough for the heap");

  std::weak_ptr<Graph> lender_alive = lender;
  lender.reset();
  EXPECT_FALSE(lender_alive.expired());  // the board's store keeps it
  std::shared_ptr<Graph> other = NewGraph();
  std::vector<Object*> again;
  CopyObjects(*other, board->root, std::span(copies).last(1), {}, again);
  Edge* counted = CopyEdge(*other, *lone, again[0], again[0]);
  // A copy of a borrowed map, by copy or move, counts.
  DeclaringMap copied = copies[1]->map();
  DeclaringMap moved = DeclaringMap::Borrow(copies[1]->map());
  DeclaringMap moved_to = std::move(moved);
  EXPECT_FALSE(again[0]->map().IsBorrowed());
  EXPECT_FALSE(copied.IsBorrowed());
  EXPECT_FALSE(moved_to.IsBorrowed());
  board.reset();
  EXPECT_TRUE(lender_alive.expired());
  EXPECT_EQ(again[0]->id(), "b");
  // Counted copies keep the map alive once its last lender is gone.
  const DeclaringMap* holders[] = {&again[0]->map(), &copied, &moved_to};
  for (const DeclaringMap* m : holders) {
    ASSERT_NE(m->get(), nullptr);
    ASSERT_EQ(m->get()->nodes.size(), 1u);
    EXPECT_EQ(velaast::ScalarString(*m->get()->nodes[0].As<velaast::Key>()->key->path[0].Unbox()),
              "c");
  }
  EXPECT_EQ(again[0]->attributes().label.value, "b label long enough for the heap");
  EXPECT_EQ(counted->attributes().label.value, "an edge label long enough for the heap");
  EXPECT_EQ(counted->ReferenceCount(), 1u);
}

// A lent copy that takes nothing of its own from its record (no list,
// table or block; its shares borrowed) is known to hold nothing, so that
// its store can drop it unread. Reading it keeps that; every call that may
// give it something of its own ends it, and the copy is then released
// with the store as any other.
TEST(VelaGraphCopies, LentCopiesHoldNothingUntilWritten) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* a = lender->root->NewObject("a");
  a->AddReference({}, lender->root);
  a->MutableAttributes().label.value = "a label long enough for the heap";
  Object* c = lender->root->NewObject("c");
  c->NewObject("d");
  lender->root->NewObject("an id far too long to be held inside the string");
  lender->root->NewObject("k")->MutableClassMembers().emplace();
  lender->root->NewObject("r")->SetContentAspectRatio(2);
  Object* many = lender->root->NewObject("m");
  for (int i = 0; i < 4; ++i) many->AddReference({}, lender->root);
  CopyLinks links(lender->root, lender->objects, lender->edges);

  // The copies of the leaves "a" and "c.d" hold nothing; the container's
  // holds its children, and the others a block or a longer list each.
  auto copy = [&](std::shared_ptr<Graph>& board) {
    board = NewGraph();
    board->BorrowFrom(lender);
    std::vector<Object*> copies;
    CopyObjects(*board, links, lender->objects, lender->edges, copies);
    return copies;
  };
  {
    std::shared_ptr<Graph> board;
    std::vector<Object*> copies = copy(board);
    ASSERT_EQ(copies.size(), lender->objects.size());
    std::string holding_nothing;
    for (const Object* o : copies) {
      EXPECT_EQ(o->OwnsNothing(), o->HoldsNothing()) << o->AbsID();
      if (o->OwnsNothing()) holding_nothing += o->AbsID() + " ";
    }
    EXPECT_EQ(holding_nothing, "a c.d ");
    // Reads, those that make a deferred map included, keep it so.
    for (const Object* o : copies) {
      (void)o->children().size();
      (void)o->attributes().label.value;
      (void)o->id_val();
    }
    EXPECT_TRUE(copies[0]->OwnsNothing());
    EXPECT_TRUE(copies[2]->OwnsNothing());
    EXPECT_EQ(&copies[0]->attributes(), &a->attributes());
  }

  geo::BoxRef box = geo::NewBox(geo::NewPoint(1, 2), 3, 4);
  using Write = void (*)(Object&, Graph&, const geo::BoxRef&);
  struct Case {
    const char* name;
    Write write;
  };
  const Case cases[] = {
      {"box", [](Object& o, Graph&, const geo::BoxRef& b) { o.SetBox(b); }},
      {"attributes",
       [](Object& o, Graph&, const geo::BoxRef&) { o.MutableAttributes().label.value = "x"; }},
      {"shared attributes",
       [](Object& o, Graph&, const geo::BoxRef&) {
         base::CopyOnWrite<Attributes> own;
         own.Mutable().label.value = "y";
         o.ShareAttributes(own);
       }},
      {"map",
       [](Object& o, Graph&, const geo::BoxRef&) {
         auto parsed = velaparser::ParseContext(base::Context(), "m.vela", "a: {b}\n");
         o.SetMap(parsed.map->nodes[0].As<velaast::Key>()->value.As<velaast::Map>());
       }},
      {"id", [](Object& o, Graph&, const geo::BoxRef&) { o.SetId("a"); }},
      {"plain id", [](Object& o, Graph&, const geo::BoxRef&) { o.SetIdVal("another value"); }},
      {"reference", [](Object& o, Graph& g, const geo::BoxRef&) { o.AddReference({}, g.root); }},
      {"children array",
       [](Object& o, Graph& g, const geo::BoxRef&) { o.MutableChildrenArray().push_back(g.root); }},
      {"children by id",
       [](Object& o, Graph& g, const geo::BoxRef&) { o.MutableChildren()["z"] = g.root; }},
      {"label position",
       [](Object& o, Graph&, const geo::BoxRef&) { o.SetLabelPosition("no position name"); }},
      {"icon position",
       [](Object& o, Graph&, const geo::BoxRef&) { o.SetIconPosition("no position name"); }},
      {"rare field", [](Object& o, Graph&, const geo::BoxRef&) { o.SetElkLayerConstraint("X"); }},
      {"layout font",
       [](Object& o, Graph&, const geo::BoxRef&) { o.SetLayoutFont(nullptr, "12"); }},
      {"class members",
       [](Object& o, Graph&, const geo::BoxRef&) { o.MutableClassMembers().emplace(); }},
      {"sql table", [](Object& o, Graph&, const geo::BoxRef&) { o.MutableSqlTable().emplace(); }},
      {"another board", [](Object& o, Graph& g, const geo::BoxRef&) { o.SetGraph(g.NewGraph()); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::shared_ptr<Graph> board;
    std::vector<Object*> copies = copy(board);
    Object& lent = *copies[0];
    ASSERT_TRUE(lent.OwnsNothing());
    test.write(lent, *board, box);
    EXPECT_FALSE(lent.OwnsNothing());
    EXPECT_TRUE(copies[2]->OwnsNothing());  // only the copy written
    board.reset();                          // every copy released, the written one too
    EXPECT_EQ(box.use_count(), 1);
  }
}

// A lent copy of an edge that takes nothing of its own from its record (no
// route, arrowhead or label position text; its scopes inline, its shares
// borrowed) is known to hold nothing, as an object's is, whether copied
// with the objects or alone. Reading it, naming its label position and
// setting its scopes keep that; every call that may give it something of
// its own, or change an end, ends it, and the copy is then released with
// its store as any other.
TEST(VelaGraphCopies, LentEdgeCopiesHoldNothingUntilWritten) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* a = lender->root->NewObject("a");
  Object* b = lender->root->NewObject("b");
  auto add = [&](const char* label) {
    Edge* e = lender->MakeEdge();
    e->SetSrc(a);
    e->SetDst(b);
    e->MutableAttributes().label.value = label;
    e->AddReference({}, lender->root);
    lender->edges.push_back(e);
    return e;
  };
  Edge* plain = add("plain");
  add("routed")->MutableRoute().push_back(geo::NewPoint(1, 2));
  (void)add("source arrowhead")->MutableSrcArrowhead();
  (void)add("target arrowhead")->MutableDstArrowhead();
  add("placed")->SetLabelPosition("no position name");
  add("placed by name")->SetLabelPosition(label::kInsideMiddleCenter);
  Edge* many = add("three references");
  for (int i = 0; i < 2; ++i) many->AddReference({}, lender->root);
  CopyLinks links(lender->root, lender->objects, lender->edges);

  // The last two copies are made alone: of the lender's record, and of a
  // copy in a board that borrows nothing, which counts what it shares.
  auto copy = [&](std::shared_ptr<Graph>& board, std::shared_ptr<Graph>& other) {
    board = NewGraph();
    board->BorrowFrom(lender);
    std::vector<Object*> objects;
    CopyObjects(*board, links, lender->objects, lender->edges, objects);
    std::vector<Edge*> edges = board->edges;
    edges.push_back(CopyEdgeOf(*board, *lender, *plain, objects[0], objects[1]));
    other = NewGraph();
    Object* end = other->root->NewObject("x");
    edges.push_back(CopyEdge(*other, *edges[0], end, end));
    return edges;
  };
  {
    std::shared_ptr<Graph> board, other;
    std::vector<Edge*> copies = copy(board, other);
    ASSERT_EQ(copies.size(), lender->edges.size() + 2);
    std::string holding_nothing;
    for (const Edge* e : copies) {
      EXPECT_EQ(e->OwnsNothing(), e->HoldsNothing()) << e->attributes().label.value;
      if (e->OwnsNothing()) holding_nothing += e->attributes().label.value + ", ";
    }
    EXPECT_EQ(holding_nothing, "plain, placed by name, plain, ");
    Edge& lent = *copies[0];
    (void)lent.route().size();
    (void)lent.src_arrowhead();
    (void)lent.dst_arrowhead();
    (void)lent.label_position();
    (void)lent.references().size();
    (void)lent.AbsID();
    lent.SetLabelPosition(label::kOutsideTopLeft);
    lent.SetReferenceScope(0, copies[1]->src());
    lent.index = 2;
    EXPECT_TRUE(lent.OwnsNothing());
    EXPECT_EQ(&lent.attributes(), &plain->attributes());
    EXPECT_EQ(lent.label_position(), "OUTSIDE_TOP_LEFT");
  }

  geo::PointRef point = geo::NewPoint(3, 4);
  using Write = void (*)(Edge&, const geo::PointRef&);
  struct Case {
    const char* name;
    Write write;
  };
  const Case cases[] = {
      {"route", [](Edge& e, const geo::PointRef& p) { e.MutableRoute().push_back(p); }},
      {"source arrowhead",
       [](Edge& e, const geo::PointRef&) { e.MutableSrcArrowhead().label.value = "1"; }},
      {"target arrowhead",
       [](Edge& e, const geo::PointRef&) { e.MutableDstArrowhead().label.value = "n"; }},
      {"label position text",
       [](Edge& e, const geo::PointRef&) { e.SetLabelPosition("no position name"); }},
      {"attributes",
       [](Edge& e, const geo::PointRef&) { e.MutableAttributes().label.value = "x"; }},
      {"reference", [](Edge& e, const geo::PointRef&) { e.AddReference({}, e.src()); }},
      {"source", [](Edge& e, const geo::PointRef&) { e.SetSrc(e.dst()); }},
      {"target", [](Edge& e, const geo::PointRef&) { e.SetDst(e.src()); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    for (size_t which : {size_t{0}, lender->edges.size()}) {  // copied with the objects, alone
      std::shared_ptr<Graph> board, other;
      std::vector<Edge*> copies = copy(board, other);
      Edge& lent = *copies[which];
      ASSERT_TRUE(lent.OwnsNothing());
      test.write(lent, point);
      EXPECT_FALSE(lent.OwnsNothing());
      EXPECT_TRUE(copies[5]->OwnsNothing());  // only the copy written
      board.reset();                          // every copy released, the written one too
      EXPECT_EQ(point.use_count(), 1);
    }
  }
}

// Records kept whole in a store that their own borrows from hand it what
// they share (attributes, references, declaring map) and borrow it back:
// the kept copies read the records' very blocks and hold their counts,
// the records read as before, stay no lent copies (their edges keep their
// numbers) and, when they hold nothing else, are passed by as lent copies
// are (a leaf and its edges; not the container, which holds its children)
// until written. A write to a record leaves its kept copy as it was. The
// kept store lives as long as the records' store; records of a store that
// borrows nothing from it keep their counts.
TEST(VelaGraphCopies, KeptRecordsLendTheirSharesBack) {
  auto parsed = velaparser::ParseContext(base::Context(), "a.vela", "a: {b}\n");
  ASSERT_FALSE(parsed.err);
  struct Kept {
    std::shared_ptr<Graph> board, keeper;
    std::vector<Object*> objects;  // a, c, c.d; kept[i] of objects[i]
    std::vector<Edge*> edges;      // a -> c.d inside them, a -> c alone
    std::vector<Object*> kept;
    std::vector<Edge*> kept_edges;
  };
  auto keep = [&](bool borrow) {
    Kept k;
    k.board = NewGraph();
    k.keeper = NewGraph();
    if (borrow) k.board->BorrowFrom(k.keeper);
    Object* a = k.board->root->NewObject("a");
    a->MutableAttributes().label.value = "a label long enough for the heap";
    a->AddReference({}, k.board->root);
    a->SetMap(parsed.map->nodes[0].As<velaast::Key>()->value.As<velaast::Map>());
    Object* c = k.board->root->NewObject("c");
    Object* d = c->NewObject("d");
    d->AddReference({}, c);
    k.objects = {a, c, d};
    for (Object* end : {d, c}) {
      Edge* e = k.board->MakeEdge();
      e->SetSrc(a);
      e->SetDst(end);
      e->index = 3;
      e->MutableAttributes().label.value = "an edge label long enough for the heap";
      e->AddReference({}, k.board->root);
      k.edges.push_back(e);
    }
    std::span<Edge* const> inside = std::span(k.edges).first(1);
    KeepObjects(*k.keeper, CopyLinks(k.board->root, k.objects, inside), k.objects, inside, k.kept);
    k.kept_edges = k.keeper->edges;
    k.kept_edges.push_back(KeepEdge(*k.keeper, *k.edges[1], k.kept[0], k.kept[1]));
    return k;
  };
  {
    Kept k = keep(true);
    ASSERT_EQ(k.kept.size(), 3u);
    ASSERT_EQ(k.kept_edges.size(), 2u);
    std::string holding_nothing;
    for (size_t i = 0; i < k.objects.size(); ++i) {
      const Object* o = k.objects[i];
      EXPECT_EQ(&k.kept[i]->attributes(), &o->attributes());
      EXPECT_EQ(&k.kept[i]->references(), &o->references());
      EXPECT_EQ(o->OwnsNothing(), o->HoldsNothing()) << o->AbsID();
      EXPECT_FALSE(o->IsLentCopy());
      EXPECT_FALSE(k.kept[i]->OwnsNothing());
      if (o->OwnsNothing()) holding_nothing += o->AbsID() + " ";
    }
    EXPECT_EQ(holding_nothing, "a c.d ");
    EXPECT_TRUE(k.objects[0]->BorrowsAttributes());
    EXPECT_FALSE(k.kept[0]->BorrowsAttributes());
    EXPECT_TRUE(k.objects[0]->map().IsBorrowed());
    EXPECT_FALSE(k.kept[0]->map().IsBorrowed());
    EXPECT_EQ(k.kept[0]->map().get(), k.objects[0]->map().get());
    for (size_t i = 0; i < k.edges.size(); ++i) {
      EXPECT_TRUE(k.edges[i]->OwnsNothing()) << i;
      EXPECT_FALSE(k.kept_edges[i]->OwnsNothing()) << i;
      EXPECT_EQ(k.edges[i]->index, 3);
      EXPECT_EQ(&k.edges[i]->attributes(), &k.kept_edges[i]->attributes());
      EXPECT_EQ(&k.edges[i]->references(), &k.kept_edges[i]->references());
    }
    std::weak_ptr<Graph> keeper_alive = k.keeper;
    k.keeper.reset();
    EXPECT_FALSE(keeper_alive.expired());  // the records' store keeps it
    EXPECT_EQ(k.objects[0]->attributes().label.value, "a label long enough for the heap");
    k.board.reset();  // the records that hold nothing passed by
    EXPECT_TRUE(keeper_alive.expired());
  }
  {
    Kept k = keep(true);
    const std::string label = k.objects[2]->attributes().label.value;
    k.objects[2]->MutableAttributes().label.value = "changed";
    k.edges[0]->MutableAttributes().label.value = "changed";
    EXPECT_FALSE(k.objects[2]->OwnsNothing());
    EXPECT_FALSE(k.edges[0]->OwnsNothing());
    EXPECT_TRUE(k.objects[0]->OwnsNothing());
    EXPECT_TRUE(k.edges[1]->OwnsNothing());
    EXPECT_EQ(k.kept[2]->attributes().label.value, label);
    EXPECT_EQ(k.objects[2]->attributes().label.value, "changed");
    EXPECT_EQ(k.kept_edges[0]->attributes().label.value, "an edge label long enough for the heap");
    k.keeper.reset();
    k.board.reset();  // every record released, the written ones too
  }
  {
    Kept k = keep(false);
    for (const Object* o : k.objects) {
      EXPECT_FALSE(o->OwnsNothing()) << o->AbsID();
      EXPECT_FALSE(o->BorrowsAttributes()) << o->AbsID();
    }
    for (const Edge* e : k.edges) EXPECT_FALSE(e->OwnsNothing());
    k.board.reset();
    EXPECT_EQ(k.kept[0]->attributes().label.value, "a label long enough for the heap");
    EXPECT_EQ(k.kept[0]->map()->nodes.size(), 1u);
    EXPECT_EQ(k.kept_edges[1]->attributes().label.value, "an edge label long enough for the heap");
  }
}

// Copies of a lender's containers take their children by id only when they
// are first asked for, and then hold exactly what copying them whole gives:
// the record's entries in its order, each naming the copy in their own
// board of the record's child (a container of a few children and one of
// many, whose places are found in a table; one whose map lacks a child of
// its array; one whose map names an object outside its array, which is
// copied whole). A write to one copy's map or array, before or after the
// map is made, shows on no other board; a copy of an untouched copy in a
// store that borrows nothing reads its children after both are gone.
TEST(VelaGraphCopies, CopiesOfALendersContainersTakeTheirChildrenByIdWhenAsked) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* few = lender->root->NewObject("few");
  for (const char* id : {"k", "B", "a", "zz", "m"}) few->NewObject(id);
  few->MutableChildren().erase("a");
  Object* many = lender->root->NewObject("many");
  for (int i = 0; i < 40; ++i) many->NewObject("n" + std::to_string(i));
  Object* odd = lender->root->NewObject("odd");
  odd->NewObject("x");
  odd->MutableChildren()["stray"] = few;
  CopyLinks links(lender->root, lender->objects, lender->edges);

  // Each object's children by id in the map's order, as (id, the child's
  // place among `objects`), then its children in order.
  auto describe = [](std::span<Object* const> objects) {
    auto at = [&](const Object* o) {
      auto it = std::find(objects.begin(), objects.end(), o);
      return it == objects.end() ? -1 : static_cast<int>(it - objects.begin());
    };
    std::string out;
    for (const Object* o : objects) {
      out += o->id() + ":";
      for (const auto& [id, child] : o->children())
        out += " " + id + "=" + std::to_string(at(child));
      out += " |";
      for (const Object* child : o->children_array()) out += " " + std::to_string(at(child));
      out += "\n";
    }
    return out;
  };
  // The line of the object `id` (maps iterate in no fixed order).
  auto line_of = [](const std::string& text, const std::string& id) {
    size_t at = text.find(id + ":");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  auto entries = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find(" |")));
    for (std::string word; in >> word;) out.push_back(word);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string want = describe(lender->objects);
  using Words = std::vector<std::string>;
  EXPECT_EQ(entries(line_of(want, "few")), (Words{"b=2", "few:", "k=1", "m=5", "zz=4"}));
  EXPECT_EQ(line_of(want, "few").substr(line_of(want, "few").find(" |")), " | 1 2 3 4 5");
  EXPECT_EQ(entries(line_of(want, "odd")), (Words{"odd:", "stray=0", "x=48"}));
  EXPECT_EQ(entries(line_of(want, "many")).size(), 41u);

  auto copy_board = [&](std::vector<Object*>& copies) {
    std::shared_ptr<Graph> board = NewGraph();
    board->BorrowFrom(lender);
    CopyObjects(*board, links, lender->objects, lender->edges, copies);
    return board;
  };
  std::vector<Object*> first_of, second_of, third_of;
  std::shared_ptr<Graph> first = copy_board(first_of);
  std::shared_ptr<Graph> second = copy_board(second_of);
  std::shared_ptr<Graph> third = copy_board(third_of);
  EXPECT_EQ(describe(first_of), want);

  // The first board's map of `few` is written, the second's array of
  // `many` before its map was made.
  Object* few_first = first_of[0];
  few_first->MutableChildren().erase("k");
  few_first->MutableChildren()["new"] = first_of[7];
  Object* many_second = second_of[6];
  std::reverse(many_second->MutableChildrenArray().begin(),
               many_second->MutableChildrenArray().end());
  EXPECT_EQ(describe(lender->objects), want);
  EXPECT_EQ(describe(third_of), want);
  EXPECT_EQ(entries(line_of(describe(first_of), "few")),
            (Words{"b=2", "few:", "m=5", "new=7", "zz=4"}));
  EXPECT_EQ(describe(std::span(second_of).first(6)), describe(std::span(third_of).first(6)));
  for (const auto& [id, child] : many_second->children()) {
    EXPECT_EQ(child->parent(), many_second);
    EXPECT_EQ(id, velaast::ToLower(child->id()));
  }
  EXPECT_EQ(many_second->children_array().front()->id(), "n39");

  // A copy of the third board's untouched copies, in a store that borrows
  // nothing, outlives them and the lender.
  std::shared_ptr<Graph> other = NewGraph();
  std::vector<Object*> again;
  CopyObjects(*other, links, third_of, third->edges, again);
  lender.reset();
  first.reset();
  second.reset();
  third.reset();
  first_of.clear();
  second_of.clear();
  third_of.clear();
  EXPECT_EQ(describe(again), want);
}

// Records point at a parse's nodes without counting them (KeepSyntax):
// their store holds the parse's arena instead, and so does every store its
// records share with, so the nodes outlive the parse's own handles and the
// store that made the records, whichever store goes first. A copy of a
// borrowed handle counts, and outlives every store; a node allocated on its
// own is counted.
TEST(VelaGraphCopies, RecordsBorrowTheSyntaxTheirStoresHold) {
  enum class Share { kKept, kCopied, kLent };
  struct Case {
    const char* name;
    Share share;
    bool maker_goes_first;
  };
  const Case cases[] = {
      {"kept, maker first", Share::kKept, true},     {"kept, keeper first", Share::kKept, false},
      {"copied, maker first", Share::kCopied, true}, {"copied, copy first", Share::kCopied, false},
      {"lent, lender first", Share::kLent, true},    {"lent, copy first", Share::kLent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = velaparser::ParseContext(base::Context(), "a.vela", "a: {b}\na -> b: go\n");
    ASSERT_FALSE(parsed.err);
    velaast::Ptr<velaast::Key> field = parsed.map->nodes[0].As<velaast::Key>();
    velaast::Ptr<velaast::Key> edge_statement = parsed.map->nodes[1].As<velaast::Key>();
    ASSERT_TRUE(field != nullptr && edge_statement != nullptr && !edge_statement->edges.empty());
    const std::string field_at = field->range.String();
    const std::string edge_at = edge_statement->edges[0]->range.String();

    std::shared_ptr<Graph> maker = NewGraph();
    std::shared_ptr<Graph> other = NewGraph();
    if (c.share == Share::kKept) maker->BorrowFrom(other);
    if (c.share == Share::kLent) other->BorrowFrom(maker);
    Object* a = maker->root->NewObject("a");
    Object* b = a->NewObject("b");
    a->MutableAttributes().label = Scalar{"a", maker->KeepSyntax(field.get())};
    a->AddReference({.key = maker->KeepSyntax(field->key.get()),
                     .map_key = maker->KeepSyntax(field.get()),
                     .scope_ast = maker->KeepSyntax(parsed.map.get())},
                    maker->root);
    Edge* e = maker->MakeEdge();
    e->SetSrc(a);
    e->SetDst(b);
    e->AddReference({.edge = maker->KeepSyntax(edge_statement->edges[0].get()),
                     .map_key = maker->KeepSyntax(edge_statement.get())},
                    maker->root);
    EXPECT_TRUE(a->attributes().label.map_key.IsBorrowed());
    EXPECT_TRUE(a->references()[0].key.IsBorrowed());
    EXPECT_TRUE(e->references()[0].edge.IsBorrowed());
    auto own = velaast::MakeNode<velaast::Key>();
    SyntaxHandle<velaast::Key> counted = maker->KeepSyntax(own.get());
    EXPECT_FALSE(counted.IsBorrowed());
    EXPECT_EQ(counted, own);

    std::vector<Object*> objects = {a, b};
    std::vector<Edge*> edges = {e};
    std::vector<Object*> copies;
    CopyLinks links(maker->root, objects, edges);
    if (c.share == Share::kKept) {
      KeepObjects(*other, links, objects, edges, copies);
    } else {
      CopyObjects(*other, links, objects, edges, copies);
    }
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(other->edges.size(), 1u);
    const Object* far = copies[0];
    const Edge* far_edge = other->edges[0];
    // Copied out of every store: counted.
    Attributes copied = far->attributes();
    EdgeReference copied_reference = far_edge->references()[0];
    EXPECT_FALSE(copied.label.map_key.IsBorrowed());
    EXPECT_FALSE(copied_reference.edge.IsBorrowed());

    // Only the records and the copies keep the parse now.
    parsed.map = nullptr;
    field = nullptr;
    edge_statement = nullptr;
    std::shared_ptr<Graph>& first = c.maker_goes_first ? maker : other;
    const Object* left = c.maker_goes_first ? far : a;
    const Edge* left_edge = c.maker_goes_first ? far_edge : e;
    first.reset();
    EXPECT_EQ(left->attributes().label.map_key->range.String(), field_at);
    EXPECT_EQ(left->references()[0].map_key->range.String(), field_at);
    EXPECT_EQ(left->references()[0].key->range.String(),
              left->references()[0].map_key->key->range.String());
    EXPECT_EQ(left->references()[0].scope_ast->nodes.size(), 2u);
    EXPECT_EQ(left_edge->references()[0].edge->range.String(), edge_at);
    EXPECT_EQ(left_edge->GetAstEdge()->range.String(), edge_at);
    maker.reset();
    other.reset();
    EXPECT_EQ(copied.label.map_key->range.String(), field_at);
    EXPECT_EQ(copied_reference.edge->range.String(), edge_at);
  }
}

}  // namespace
}  // namespace vela::velagraph
