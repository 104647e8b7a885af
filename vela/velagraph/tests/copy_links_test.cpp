#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vela/velagraph/copies.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {
namespace {

// Links found once over a board's objects copy those objects, and copies of
// them, into other boards alike: every parent, child (in order and by id),
// reference scope and edge end of a copy names the copy in its own board
// that stands where the source's did, the root that board's root, and a
// null link stays null; the copies copied from keep their own links.
TEST(VelaGraphCopies, LinksFoundOnceCopyCopiesAlike) {
  std::shared_ptr<Graph> base = NewGraph();
  Object* p = base->root->NewObject("p");
  std::vector<Object*> kids;
  for (const char* id : {"k", "B", "a", "zz", "m"}) kids.push_back(p->NewObject(id));
  Object* deep = kids[1]->NewObject("deep");
  p->AddReference({}, base->root);
  kids[0]->AddReference({}, p);
  kids[0]->AddReference({}, nullptr);
  deep->AddReference({}, kids[1]);
  deep->AddReference({}, deep);
  deep->AddReference({}, base->root);
  auto connect = [](Graph& g, Object* src, Object* dst, Object* scope) {
    Edge* e = g.MakeEdge();
    e->SetSrc(src);
    e->SetDst(dst);
    e->AddReference({}, scope);
    g.edges.push_back(e);
  };
  connect(*base, kids[0], deep, p);
  connect(*base, deep, deep, base->root);
  connect(*base, kids[4], kids[2], nullptr);

  // Each link as the position of its target among `objects`; -1 the root,
  // -2 null, -3 an object elsewhere.
  auto describe = [](const Graph& g, std::span<Object* const> objects) {
    auto at = [&](const Object* o) -> int {
      if (o == nullptr) return -2;
      if (o == g.root) return -1;
      auto it = std::find(objects.begin(), objects.end(), o);
      return it == objects.end() ? -3 : static_cast<int>(it - objects.begin());
    };
    std::vector<int> out;
    for (const Object* o : objects) {
      out.push_back(o->graph() == &g ? at(o->parent()) : -4);
      for (const Object* child : o->children_array()) out.push_back(at(child));
      std::vector<std::pair<std::string, int>> by_id;
      for (const auto& [id, child] : o->children()) by_id.emplace_back(id, at(child));
      std::sort(by_id.begin(), by_id.end());
      for (const auto& [id, child] : by_id) out.push_back(child);
      for (size_t i = 0; i < o->references().size(); ++i) out.push_back(at(o->ReferenceScope(i)));
    }
    for (const Edge* e : g.edges) {
      out.push_back(at(e->src()));
      out.push_back(at(e->dst()));
      for (size_t i = 0; i < e->references().size(); ++i) out.push_back(at(e->ReferenceScope(i)));
    }
    return out;
  };
  std::vector<int> want = describe(*base, base->objects);
  ASSERT_EQ(std::count(want.begin(), want.end(), -3), 0);

  CopyLinks links(base->root, base->objects, base->edges);
  std::shared_ptr<Graph> first = NewGraph();
  std::shared_ptr<Graph> second = NewGraph();
  std::vector<Object*> first_of, second_of;
  CopyObjects(*first, links, base->objects, base->edges, first_of);
  CopyObjects(*second, links, first_of, first->edges, second_of);
  EXPECT_EQ(describe(*first, first_of), want);
  EXPECT_EQ(describe(*second, second_of), want);
  EXPECT_EQ(describe(*base, base->objects), want);
  using Board = std::pair<Graph*, std::vector<Object*>*>;
  for (auto [g, copies] :
       std::initializer_list<Board>{{first.get(), &first_of}, {second.get(), &second_of}}) {
    ASSERT_EQ(g->root->children_array(), std::vector<Object*>{copies->front()});
    EXPECT_EQ(g->root->children().find("p")->second, copies->front());
    EXPECT_EQ(g->objects, *copies);
  }
}

// The links of a subtree made from nothing are found only when every one
// stays inside it, but for an object's reference scope and the top's
// parent, which may be the root: a parent below the top, a child, an edge
// end or an edge's reference scope at the root, a null link or one to an
// object outside refuse them.
TEST(VelaGraphCopies, LinksOfASubtreeStayInsideIt) {
  struct Board {
    std::shared_ptr<Graph> g = NewGraph();
    Object* t = g->root->NewObject("t");
    Object* u = t->NewObject("u");
    Object* v = t->NewObject("v");
    Object* outside = g->root->NewObject("o");
    std::vector<Object*> subtree{t, u, v};
    void Connect(Object* src, Object* dst, Object* scope) {
      Edge* e = g->MakeEdge();
      e->SetSrc(src);
      e->SetDst(dst);
      e->AddReference({}, scope);
      g->edges.push_back(e);
    }
  };
  using Change = void (*)(Board&);
  struct Case {
    const char* name;
    Change change;
    bool found;
  };
  const Case cases[] = {
      {"closed", [](Board&) {}, true},
      {"object scopes inside and at the root",
       [](Board& b) {
         b.u->AddReference({}, b.t);
         b.v->AddReference({}, b.g->root);
       },
       true},
      {"object scope null", [](Board& b) { b.u->AddReference({}, nullptr); }, false},
      {"object scope outside", [](Board& b) { b.u->AddReference({}, b.outside); }, false},
      {"parent at the root below the top", [](Board& b) { b.v->SetParent(b.g->root); }, false},
      {"parent outside", [](Board& b) { b.v->SetParent(b.outside); }, false},
      {"parent null", [](Board& b) { b.v->SetParent(nullptr); }, false},
      {"child outside", [](Board& b) { b.u->MutableChildrenArray().push_back(b.outside); }, false},
      {"child by id outside", [](Board& b) { b.u->MutableChildren()["x"] = b.outside; }, false},
      {"child at the root", [](Board& b) { b.u->MutableChildrenArray().push_back(b.g->root); },
       false},
      {"edge inside, its scope inside", [](Board& b) { b.Connect(b.u, b.v, b.t); }, true},
      {"edge scope at the root", [](Board& b) { b.Connect(b.u, b.v, b.g->root); }, false},
      {"edge scope null", [](Board& b) { b.Connect(b.u, b.v, nullptr); }, false},
      {"edge end outside", [](Board& b) { b.Connect(b.u, b.outside, b.t); }, false},
      {"edge end at the root", [](Board& b) { b.Connect(b.g->root, b.v, b.t); }, false},
  };
  // Links kept in a pool copy as those kept alone, also once links of
  // later subtrees were found into it.
  CopyLinksPool pool;
  std::vector<std::pair<std::unique_ptr<Board>, CopyLinks>> pooled;
  auto expect_copies_as_whole = [](Board& b, const CopyLinks& links) {
    // They copy as the links found without the rule do.
    std::shared_ptr<Graph> board = NewGraph();
    std::vector<Object*> copies;
    CopyObjects(*board, links, b.subtree, b.g->edges, copies);
    std::shared_ptr<Graph> again = NewGraph();
    std::vector<Object*> copied_again;
    CopyObjects(*again, b.g->root, b.subtree, b.g->edges, copied_again);
    ASSERT_EQ(copies.size(), 3u);
    ASSERT_EQ(copied_again.size(), 3u);
    for (size_t i = 0; i < copies.size(); ++i) {
      EXPECT_EQ(copies[i]->AbsID(), copied_again[i]->AbsID());
      EXPECT_EQ(copies[i]->parent() == board->root, copied_again[i]->parent() == again->root);
      ASSERT_EQ(copies[i]->ReferenceCount(), copied_again[i]->ReferenceCount());
      for (size_t r = 0; r < copies[i]->ReferenceCount(); ++r) {
        EXPECT_EQ(copies[i]->ReferenceScope(r)->AbsID(),
                  copied_again[i]->ReferenceScope(r)->AbsID());
      }
    }
    ASSERT_EQ(board->edges.size(), again->edges.size());
    for (size_t i = 0; i < board->edges.size(); ++i)
      EXPECT_EQ(board->edges[i]->AbsID(), again->edges[i]->AbsID());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = std::make_unique<Board>();
    c.change(*b);
    std::optional<CopyLinks> links = CopyLinks::OfSubtree(b->g->root, b->subtree, b->g->edges);
    std::optional<CopyLinks> in_pool =
        CopyLinks::OfSubtree(b->g->root, b->subtree, b->g->edges, &pool);
    ASSERT_EQ(links.has_value(), c.found);
    ASSERT_EQ(in_pool.has_value(), c.found);
    if (!links.has_value()) continue;
    expect_copies_as_whole(*b, *links);
    expect_copies_as_whole(*b, *in_pool);
    pooled.emplace_back(std::move(b), std::move(*in_pool));
  }
  for (auto& [b, links] : pooled) expect_copies_as_whole(*b, links);
}

// A pool holds links of any size: subtrees whose links fill a block, pass
// what a block holds, or come after those, copy as they do alone.
TEST(VelaGraphCopies, LinksOfLargeSubtreesInAPoolCopyAsAlone) {
  std::shared_ptr<Graph> g = NewGraph();
  std::vector<std::vector<Object*>> subtrees;
  for (int children : {2, 5000, 2, 2000, 3000, 2}) {
    std::vector<Object*>& subtree = subtrees.emplace_back();
    Object* top = g->root->NewObject("t" + std::to_string(subtrees.size()));
    subtree.push_back(top);
    for (int i = 0; i < children; ++i) subtree.push_back(top->NewObject("c" + std::to_string(i)));
  }
  CopyLinksPool pool;
  std::vector<CopyLinks> links;
  for (const auto& subtree : subtrees) {
    std::optional<CopyLinks> found = CopyLinks::OfSubtree(g->root, subtree, {}, &pool);
    ASSERT_TRUE(found.has_value());
    links.push_back(std::move(*found));
  }
  for (size_t s = 0; s < subtrees.size(); ++s) {
    SCOPED_TRACE(s);
    std::shared_ptr<Graph> board = NewGraph();
    std::vector<Object*> copies;
    CopyObjects(*board, links[s], subtrees[s], {}, copies);
    ASSERT_EQ(copies.size(), subtrees[s].size());
    EXPECT_EQ(board->root->children_array(), std::vector<Object*>{copies[0]});
    for (size_t i = 1; i < copies.size(); ++i) {
      ASSERT_EQ(copies[i]->parent(), copies[0]);
      EXPECT_EQ(copies[i]->AbsID(), subtrees[s][i]->AbsID());
    }
    EXPECT_EQ(copies[0]->children_array(), std::vector<Object*>(copies.begin() + 1, copies.end()));
  }
}

// Links that do not fit what is copied stop the program in every build
// rather than read past the links or the copies: objects that gained or lost
// a link since the links were found, or other objects altogether.
TEST(VelaGraphCopiesDeathTest, LinksThatDoNotFitAbort) {
  std::shared_ptr<Graph> base = NewGraph();
  Object* p = base->root->NewObject("p");
  Object* k = p->NewObject("k");
  CopyLinks links(base->root, base->objects, base->edges);
  std::vector<Object*> copies;
  EXPECT_DEATH(CopyObjects(*NewGraph(), links, std::span(base->objects).first(1), {}, copies),
               "other objects or edges");
  k->AddReference({}, p);
  EXPECT_DEATH(CopyObjects(*NewGraph(), links, base->objects, base->edges, copies),
               "more links than were found");
  CopyLinks more(base->root, base->objects, base->edges);
  p->MutableChildrenArray().pop_back();
  EXPECT_DEATH(CopyObjects(*NewGraph(), more, base->objects, base->edges, copies),
               "fewer links than were found");
}

}  // namespace
}  // namespace vela::velagraph
