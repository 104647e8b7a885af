#include "gql/internal/ast/ast.h"

#include <gtest/gtest.h>

#include <thread>

namespace gql::ast {
namespace {

ExprPtr V(std::string name) { return MakeExpr(Var{std::move(name)}); }
ExprPtr Int(int64_t i) {
  Literal lit;
  lit.kind = LitInt;
  lit.i = i;
  return MakeExpr(Lit{lit});
}

std::vector<std::string> Names(const ExprPtr& root,
                               std::function<bool(const ExprPtr&)> descend = {}) {
  std::vector<std::string> names;
  Walk(root, [&](const ExprPtr& e) {
    names.emplace_back(TypeName(*e));
    return descend ? descend(e) : true;
  });
  return names;
}

NodePat Node(std::string var) {
  NodePat n;
  n.var = std::move(var);
  return n;
}

PatternHop Hop(std::string rel, Dir dir, std::string node) {
  PatternHop hop;
  hop.rel.var = std::move(rel);
  hop.rel.dir = dir;
  hop.node = Node(std::move(node));
  return hop;
}

TEST(Ast, WalkIsPreOrder) {
  ExprPtr e = MakeExpr(Unary{OpNot, MakeExpr(IsNull{V("x"), false})});
  EXPECT_EQ(Names(e), (std::vector<std::string>{"*ast.Unary", "*ast.IsNull", "*ast.Var"}));
}

TEST(Ast, WalkStopsWhereTheVisitorSaysNo) {
  ExprPtr e = MakeExpr(Binary{OpAnd, V("a"), V("b")});
  EXPECT_EQ(Names(e, [](const ExprPtr&) { return false; }),
            (std::vector<std::string>{"*ast.Binary"}));
  EXPECT_TRUE(Names(nullptr).empty());
}

TEST(Ast, WalkEntersSubqueryPropertyValuesButNotInlinePredicates) {
  auto pattern = std::make_shared<Pattern>();
  pattern->start.var = "n";
  pattern->start.where = V("hidden");
  pattern->start.prop_exprs.push_back({"k", MakeExpr(Binary{OpAdd, V("v"), Int(1)})});
  pattern->hops.push_back(Hop("r", DirOut, "m"));
  pattern->hops[0].rel.prop_exprs.push_back({"w", V("relval")});
  pattern->hops[0].node.prop_exprs.push_back({"z", V("nodeval")});
  ExprPtr exists = MakeExpr(Exists{pattern, V("where")});
  ExprPtr e = MakeExpr(IsTruth{exists, true, false});
  std::vector<std::string> vars;
  Walk(e, [&](const ExprPtr& x) {
    if (auto* v = std::get_if<Var>(&x->node)) vars.push_back(v->name);
    return true;
  });
  EXPECT_EQ(Names(e),
            (std::vector<std::string>{"*ast.IsTruth", "*ast.Exists", "*ast.Binary", "*ast.Var",
                                      "*ast.Lit", "*ast.Var", "*ast.Var", "*ast.Var"}));
  EXPECT_EQ(vars, (std::vector<std::string>{"v", "relval", "nodeval", "where"}));
}

TEST(Ast, WalkVisitsCaseChildrenInOrder) {
  Case c;
  c.whens.push_back({V("c1"), V("r1")});
  c.whens.push_back({V("c2"), V("r2")});
  std::vector<std::string> vars;
  Walk(MakeExpr(c), [&](const ExprPtr& x) {
    if (auto* v = std::get_if<Var>(&x->node)) vars.push_back(v->name);
    return true;
  });
  EXPECT_EQ(vars, (std::vector<std::string>{"c1", "r1", "c2", "r2"}));
  c.operand = V("op");
  c.else_expr = V("else");
  vars.clear();
  Walk(MakeExpr(c), [&](const ExprPtr& x) {
    if (auto* v = std::get_if<Var>(&x->node)) vars.push_back(v->name);
    return true;
  });
  EXPECT_EQ(vars, (std::vector<std::string>{"op", "c1", "r1", "c2", "r2", "else"}));
}

TEST(Ast, WalkSurvivesADeepChain) {
  ExprPtr e = V("x");
  for (int i = 0; i < 200000; ++i) e = MakeExpr(Binary{OpAnd, e, V("y")});
  size_t visited = 0;
  Walk(e, [&](const ExprPtr&) { return ++visited, true; });
  EXPECT_EQ(visited, 400001u);
  e.reset();  // freed link by link, not by recursion
}

TEST(Ast, AChainSharedElsewhereSurvivesItsOwner) {
  ExprPtr inner = MakeExpr(Binary{OpAnd, V("a"), V("b")});
  ExprPtr outer = MakeExpr(Binary{OpAnd, inner, V("c")});
  outer.reset();
  auto* b = std::get_if<Binary>(&inner->node);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->lhs);
  EXPECT_EQ(std::get<Var>(b->lhs->node).name, "a");
}

TEST(Ast, ReversedReadsThePathFromItsEnd) {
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
  EXPECT_EQ(r.hops[1].rel.types, std::vector<std::string>{"T"});
  EXPECT_EQ(r.hops[1].node.var, "a");
  EXPECT_EQ(p.start.var, "a");  // the input is unchanged

  Pattern both;
  both.start = Node("a");
  both.hops.push_back(Hop("r", DirBoth, "b"));
  EXPECT_EQ(Reversed(both).hops[0].rel.dir, DirBoth);

  Pattern single;
  single.start = Node("n");
  EXPECT_EQ(&EndNode(single), &single.start);
  EXPECT_EQ(Reversed(single).start.var, "n");
  EXPECT_TRUE(Reversed(single).hops.empty());
  EXPECT_EQ(&EndNode(p), &p.hops[1].node);
}

TEST(Ast, FlippedSwapsOnlyArrows) {
  EXPECT_EQ(Flipped(DirOut), DirIn);
  EXPECT_EQ(Flipped(DirIn), DirOut);
  EXPECT_EQ(Flipped(DirBoth), DirBoth);
  EXPECT_EQ(Flipped(static_cast<Dir>(9)), DirBoth);
}

// Records keep their blocks in a cache of the thread that frees them: trees
// built on one thread and dropped on another, and built again from the blocks
// that came back, hold what they were given.
TEST(Ast, RecordsMadeOnOneThreadMayGoOnAnother) {
  for (int round = 0; round < 3; ++round) {
    std::vector<ExprPtr> made;
    std::thread maker([&] {
      for (int i = 0; i < 5000; ++i) made.push_back(MakeExpr(Binary{OpAdd, V("a"), Int(i)}));
    });
    maker.join();
    for (int i = 0; i < 5000; i += 997) {
      const auto& sum = std::get<Binary>(made[static_cast<size_t>(i)]->node);
      EXPECT_EQ(std::get<Lit>(sum.rhs->node).value.i, i);
      EXPECT_EQ(std::get<Var>(sum.lhs->node).name, "a");
    }
    made.clear();  // the blocks go to this thread's cache, or past its limit back
    std::vector<ExprPtr> again;
    for (int i = 0; i < 5000; ++i) again.push_back(V("v" + std::to_string(i)));
    EXPECT_EQ(std::get<Var>(again[4321]->node).name, "v4321");
    std::thread dropper([moved = std::move(again)]() mutable { moved.clear(); });
    dropper.join();
  }
}

TEST(Ast, RecordNames) {
  EXPECT_EQ(TypeName(*MakeExpr(CountSub{})), "*ast.CountSub");
  EXPECT_EQ(TypeName(*MakeExpr(HasLabelExpr{})), "*ast.HasLabelExpr");
  EXPECT_EQ(TypeName(Clause{Unwind{}}), "*ast.Unwind");
  EXPECT_EQ(TypeName(Clause{With{}}), "*ast.With");
  EXPECT_EQ(TypeName(Clause{ShortestPath{}}), "*ast.ShortestPath");
}

}  // namespace
}  // namespace gql::ast
