/*
 * Exercises how a query's tree is built, walked, reversed, named and dropped. The tests on the
 * fixture build records in a fresh arena that its scope makes current, which the small builder
 * functions need; the rest make their arenas themselves to control when, and on which thread, the
 * memory goes. Walk tests compare the sequence of records the visitor saw, so they pin the order
 * as well as the set. Lifetime tests drop the arena while pointers to its records are still in
 * scope, which is fine only because those pointers are not followed afterwards.
 */
#include "gql/internal/ast/ast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace gql::ast {
namespace {

// Every test builds its records in an arena of its own.
class Ast : public ::testing::Test {
 protected:
  Arena arena_;
  // Declared after arena_, so it is built once the arena exists and ends first, putting back the
  // previous current arena before the memory goes.
  ArenaScope scope_{&arena_};
};

// The name is copied into the current arena, so the record does not depend on the caller's buffer.
// A scope must be open.
ExprPtr V(std::string_view name) { return MakeExpr(Var{current_arena->Keep(name)}); }
ExprPtr Int(int64_t i) {
  Literal lit;
  lit.kind = LitInt;
  lit.i = i;
  return MakeExpr(Lit{lit});
}

// Lists the type names in the order of the visits. A name is added before `descend` is asked, so a
// record whose children are skipped still appears; an empty `descend` enters everything.
std::vector<std::string> Names(const ExprPtr& root,
                               std::function<bool(const ExprPtr&)> descend = {}) {
  std::vector<std::string> names;
  Walk(root, [&](const ExprPtr& e) {
    names.emplace_back(TypeName(*e));
    return descend ? descend(e) : true;
  });
  return names;
}

// The view is stored without a copy, so the name must outlive the pattern; the tests pass string
// literals.
NodePat Node(std::string_view var) {
  NodePat n;
  n.var = var;
  return n;
}

PatternHop Hop(std::string_view rel, Dir dir, std::string_view node) {
  PatternHop hop;
  hop.rel.var = rel;
  hop.rel.dir = dir;
  hop.node = Node(node);
  return hop;
}

TEST_F(Ast, WalkIsPreOrder) {
  ExprPtr e = MakeExpr(Unary{OpNot, MakeExpr(IsNull{V("x"), false})});
  EXPECT_EQ(Names(e), (std::vector<std::string>{"*ast.Unary", "*ast.IsNull", "*ast.Var"}));
}

// Refusing to descend skips a and b, but the Binary itself has already been visited.
TEST_F(Ast, WalkStopsWhereTheVisitorSaysNo) {
  ExprPtr e = MakeExpr(Binary{OpAnd, V("a"), V("b")});
  EXPECT_EQ(Names(e, [](const ExprPtr&) { return false; }),
            (std::vector<std::string>{"*ast.Binary"}));
  EXPECT_TRUE(Names(nullptr).empty());
}

// Expected order: the start node's property values, then for the hop those of the relationship and
// of its node, and last the predicate of EXISTS itself.
TEST_F(Ast, WalkEntersSubqueryPropertyValuesButNotInlinePredicates) {
  PatternPtr pattern = MakeRecord(Pattern());
  pattern->start.var = "n";
  // An inline predicate of a node pattern: the name must turn up in neither expected list.
  pattern->start.where = V("hidden");
  pattern->start.prop_exprs.push_back({"k", MakeExpr(Binary{OpAdd, V("v"), Int(1)})});
  pattern->hops.push_back(Hop("r", DirOut, "m"));
  pattern->hops[0].rel.prop_exprs.push_back({"w", V("relval")});
  pattern->hops[0].node.prop_exprs.push_back({"z", V("nodeval")});
  ExprPtr exists = MakeExpr(Exists{pattern, V("where")});
  ExprPtr e = MakeExpr(IsTruth{exists, true, false});
  std::vector<std::string> vars;
  Walk(e, [&](const ExprPtr& x) {
    if (auto* v = std::get_if<Var>(&x->node)) vars.emplace_back(v->name);
    return true;
  });
  EXPECT_EQ(Names(e),
            (std::vector<std::string>{"*ast.IsTruth", "*ast.Exists", "*ast.Binary", "*ast.Var",
                                      "*ast.Lit", "*ast.Var", "*ast.Var", "*ast.Var"}));
  EXPECT_EQ(vars, (std::vector<std::string>{"v", "relval", "nodeval", "where"}));
}

TEST_F(Ast, WalkVisitsCaseChildrenInOrder) {
  Case c;
  c.whens.push_back({V("c1"), V("r1")});
  c.whens.push_back({V("c2"), V("r2")});
  std::vector<std::string> vars;
  // MakeExpr takes its record by value, so the tree gets a copy and c can be extended and used
  // again below.
  Walk(MakeExpr(c), [&](const ExprPtr& x) {
    if (auto* v = std::get_if<Var>(&x->node)) vars.emplace_back(v->name);
    return true;
  });
  EXPECT_EQ(vars, (std::vector<std::string>{"c1", "r1", "c2", "r2"}));
  c.operand = V("op");
  c.else_expr = V("else");
  vars.clear();
  Walk(MakeExpr(c), [&](const ExprPtr& x) {
    if (auto* v = std::get_if<Var>(&x->node)) vars.emplace_back(v->name);
    return true;
  });
  EXPECT_EQ(vars, (std::vector<std::string>{"op", "c1", "r1", "c2", "r2", "else"}));
}

TEST_F(Ast, WalkSurvivesADeepChain) {
  // A local arena rather than the fixture's, so that the test can drop it while pointers into the
  // tree still exist.
  auto arena = std::make_unique<Arena>();
  ArenaScope scope(arena.get());
  ExprPtr e = V("x");
  // Each round puts the whole tree so far on the left, giving a height of 200000; a walk that used
  // a call frame per level could exhaust the stack.
  for (int i = 0; i < 200000; ++i) e = MakeExpr(Binary{OpAnd, e, V("y")});
  size_t visited = 0;
  Walk(e, [&](const ExprPtr&) { return ++visited, true; });
  // 200000 Binary records, as many y operands and the single x: 400001.
  EXPECT_EQ(visited, 400001u);
  // The scope still names the dropped arena until it ends, so nothing may be built after this
  // point.
  arena.reset();  // gives its blocks back without ending a record
}

TEST_F(Ast, ARecordOutlivesTheRecordThatHeldIt) {
  ExprPtr inner = MakeExpr(Binary{OpAnd, V("a"), V("b")});
  ExprPtr outer = MakeExpr(Binary{OpAnd, inner, V("c")});
  // Clears only the pointer. The outer record stays in the arena, and inner was copied into it, so
  // both pointers led to one record.
  outer = nullptr;
  auto* b = std::get_if<Binary>(&inner->node);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->lhs);
  EXPECT_EQ(std::get<Var>(b->lhs->node).name, "a");
}

// A moved pointer is left empty, as the desugaring and the parser expect.
TEST_F(Ast, AMovedExprPtrIsEmpty) {
  ExprPtr a = V("a");
  ExprPtr b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT: the moved-from state is the point
  EXPECT_EQ(a, nullptr);
  ASSERT_TRUE(b);
  ExprPtr c;
  c = std::move(b);
  EXPECT_FALSE(b);  // NOLINT
  EXPECT_EQ(std::get<Var>(c->node).name, "a");
  ExprPtr d = c;  // a copy shares the record
  EXPECT_EQ(d.get(), c.get());
}

TEST(AstArena, KeepsCopiesAndGrowsPastItsFirstBlock) {
  Arena arena;
  std::string text = "query text";
  std::string_view kept = arena.Keep(text);
  // Overwrites the source in place: a view of the caller's buffer would now read as x's.
  text.assign(text.size(), 'x');
  EXPECT_EQ(kept, "query text");
  EXPECT_TRUE(arena.Keep("").empty());
  // Requests larger than any block so far, and many small ones.
  std::string big(100000, 'b');
  // 100000 bytes cannot fit in the first block of 4096, so this forces a new one; the text kept
  // earlier must stay where it was.
  std::string_view big_kept = arena.Keep(big);
  std::vector<int64_t*> small;
  for (int i = 0; i < 10000; ++i) {
    auto* at = static_cast<int64_t*>(arena.Allocate(sizeof(int64_t), alignof(int64_t)));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % alignof(int64_t), 0u);
    *at = i;
    small.push_back(at);
  }
  // Three bytes leave the fill position off any larger boundary, so the next request has to round
  // up. With an alignment of 16, position 11 becomes (11 + 15) & ~15 = 16.
  void* wide = arena.Allocate(3, 1);
  void* aligned = arena.Allocate(32, alignof(std::max_align_t));
  EXPECT_NE(wide, aligned);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(big_kept, big);
  EXPECT_EQ(kept, "query text");
  // Samples indexes 0, 999, up to 9990; a changed value would mean that a later request overlapped
  // an earlier one.
  for (int i = 0; i < 10000; i += 999) EXPECT_EQ(*small[static_cast<size_t>(i)], i);
}

// Lists made in a scope take the arena; others, and copies made outside
// any scope, own their memory (which the sanitizer builds check).
TEST(AstArena, ListsTakeTheArenaOfTheirScope) {
  List<std::string_view> outside;
  EXPECT_EQ(outside.get_allocator().arena, nullptr);
  List<std::string_view> copy;
  {
    auto arena = std::make_unique<Arena>();
    ArenaScope scope(arena.get());
    List<std::string_view> inside;
    EXPECT_EQ(inside.get_allocator().arena, arena.get());
    for (int i = 0; i < 1000; ++i) inside.push_back("static");
    {
      // Hides the arena for this block only; its end makes the arena current again.
      ArenaScope none(nullptr);
      // Assignment does not carry the allocator over, so the target keeps the null arena it was
      // declared with. The copy constructor below instead asks for the arena current at that
      // moment, which is none.
      copy = inside;
      List<std::string_view> copied(inside);
      EXPECT_EQ(copied.get_allocator().arena, nullptr);
      EXPECT_EQ(copied.size(), 1000u);
    }
    EXPECT_EQ(copy.get_allocator().arena, nullptr);
  }
  // Read after the arena is gone. The elements are views of a literal, so only the list's own
  // buffer is at stake.
  EXPECT_EQ(copy.size(), 1000u);
  EXPECT_EQ(copy[999], "static");
  copy.push_back("more");  // its own memory still grows
  EXPECT_EQ(copy.size(), 1001u);
}

// A tree's records own nothing beyond the arena: patterns, label
// expressions and quantifiers are records of the arena too, the lists of a
// tree grow in it, and it gives all of it back at once without ending a
// record (the sanitizer builds check that nothing is left behind).
TEST(AstArena, RecordsOwnNothingBeyondTheArena) {
  // With trivial destructors, a record that is never ended leaves nothing undone.
  static_assert(std::is_trivially_destructible_v<LabelExpr>);
  static_assert(std::is_trivially_destructible_v<VarLength>);
  static_assert(std::is_trivially_destructible_v<CostSpec>);
  static_assert(std::is_trivially_destructible_v<ExprPtr>);
  // Repeated because a thread keeps the memory of the last arena it dropped: later rounds can run
  // on reused memory.
  for (int round = 0; round < 3; ++round) {
    auto arena = std::make_unique<Arena>();
    ArenaScope scope(arena.get());
    PatternPtr pattern = MakeRecord(Pattern());
    pattern->start.var = "n";
    pattern->start.labels = {"A", "B"};
    for (int i = 0; i < 1000; ++i) {
      // The reference holds only until the next emplace_back, which may move the hops to a larger
      // buffer.
      PatternHop& hop = pattern->hops.emplace_back(Hop("r", DirOut, "m"));
      hop.rel.types = {"T", "U"};
      hop.rel.length = MakeRecord(VarLength{1, static_cast<uint64_t>(i)});
    }
    LabelExprPtr labels =
        MakeRecord(LabelExpr{LabelOr, "", MakeRecord(LabelExpr{LabelName, "A", {}, {}}),
                             MakeRecord(LabelExpr{LabelName, "B", {}, {}})});
    ExprPtr exists = MakeExpr(Exists{pattern, V("w")});
    ExprPtr has = MakeExpr(HasLabelExpr{"n", labels});
    Func call;
    call.name = "f";
    for (int i = 0; i < 1000; ++i) call.args.push_back(Int(i));
    // The list was made in this scope, so moving it hands over its arena buffer without copying
    // the 1000 arguments.
    ExprPtr f = MakeExpr(std::move(call));
    EXPECT_EQ(pattern->hops.get_allocator().arena, arena.get());
    EXPECT_EQ(pattern->hops[999].rel.types.get_allocator().arena, arena.get());
    const Pattern& held = *std::get<Exists>(exists->node).pattern;
    ASSERT_EQ(held.hops.size(), 1000u);
    EXPECT_EQ(*held.hops[999].rel.length->max, 999u);
    EXPECT_EQ(held.start.labels, (List<std::string_view>{"A", "B"}));
    EXPECT_EQ(std::get<HasLabelExpr>(has->node).expr->r->name, "B");
    EXPECT_EQ(std::get<Lit>(std::get<Func>(f->node).args[999]->node).value.i, 999);
    // Lists still in scope hold a pointer to this arena, but on their end they only compare it
    // with null and never follow it.
    arena.reset();
  }
}

// The path (a)-[r:T]->(b)<-[s]-(c) becomes (c)-[s]->(b)<-[r:T]-(a). A hop stores its far node, so
// reversing pairs each relationship with the node that stood before it.
TEST_F(Ast, ReversedReadsThePathFromItsEnd) {
  Pattern p;
  p.start = Node("a");
  p.hops.push_back(Hop("r", DirOut, "b"));
  p.hops[0].rel.types = {"T"};
  p.hops.push_back(Hop("s", DirIn, "c"));
  Pattern r = Reversed(p);
  EXPECT_EQ(r.start.var, "c");
  ASSERT_EQ(r.hops.size(), 2u);
  EXPECT_EQ(r.hops[0].rel.var, "s");
  EXPECT_EQ(r.hops[0].rel.dir, DirOut);
  EXPECT_EQ(r.hops[0].node.var, "b");
  EXPECT_EQ(r.hops[1].rel.var, "r");
  EXPECT_EQ(r.hops[1].rel.dir, DirIn);
  EXPECT_EQ(r.hops[1].rel.types, List<std::string_view>{"T"});
  EXPECT_EQ(r.hops[1].node.var, "a");
  EXPECT_EQ(p.start.var, "a");  // the input is unchanged

  Pattern both;
  both.start = Node("a");
  both.hops.push_back(Hop("r", DirBoth, "b"));
  EXPECT_EQ(Reversed(both).hops[0].rel.dir, DirBoth);

  Pattern single;
  single.start = Node("n");
  // Without hops the start is also the end, and the reference is to the pattern's own node, not to
  // a copy.
  EXPECT_EQ(&EndNode(single), &single.start);
  EXPECT_EQ(Reversed(single).start.var, "n");
  EXPECT_TRUE(Reversed(single).hops.empty());
  EXPECT_EQ(&EndNode(p), &p.hops[1].node);
}

TEST_F(Ast, FlippedSwapsOnlyArrows) {
  EXPECT_EQ(Flipped(DirOut), DirIn);
  EXPECT_EQ(Flipped(DirIn), DirOut);
  EXPECT_EQ(Flipped(DirBoth), DirBoth);
  // Dir has a fixed underlying type, so 9 is a valid value to hold though it names no direction.
  EXPECT_EQ(Flipped(static_cast<Dir>(9)), DirBoth);
}

// A tree built on one thread may be read on another and go on a third.
TEST(AstArena, ATreeMadeOnOneThreadMayGoOnAnother) {
  for (int round = 0; round < 3; ++round) {
    auto arena = std::make_unique<Arena>();
    std::vector<ExprPtr> made;
    std::thread maker([&] {
      // The current arena is thread-local, so the new thread has to open its own scope.
      ArenaScope scope(arena.get());
      for (int i = 0; i < 5000; ++i) made.push_back(MakeExpr(Binary{OpAdd, V("a"), Int(i)}));
    });
    // Joining before the reads orders them after the maker's writes; the arena has no locking of
    // its own.
    maker.join();
    for (int i = 0; i < 5000; i += 997) {
      const auto& sum = std::get<Binary>(made[static_cast<size_t>(i)]->node);
      EXPECT_EQ(std::get<Lit>(sum.rhs->node).value.i, i);
      EXPECT_EQ(std::get<Var>(sum.lhs->node).name, "a");
    }
    // Drops the pointers before the memory they refer to is given back on the other thread.
    made.clear();
    std::thread dropper([moved = std::move(arena)]() mutable { moved.reset(); });
    dropper.join();
  }
}

TEST_F(Ast, RecordNames) {
  // Records with empty pointers suffice: the name depends on the kind of record, not on its
  // contents.
  EXPECT_EQ(TypeName(*MakeExpr(CountSub{})), "*ast.CountSub");
  EXPECT_EQ(TypeName(*MakeExpr(HasLabelExpr{})), "*ast.HasLabelExpr");
  EXPECT_EQ(TypeName(Clause{Unwind{}}), "*ast.Unwind");
  EXPECT_EQ(TypeName(Clause{With{}}), "*ast.With");
  EXPECT_EQ(TypeName(Clause{ShortestPath{}}), "*ast.ShortestPath");
}

}  // namespace
}  // namespace gql::ast
