/*
 * Checks tree nodes and the tree view together, on a four-node tree built afresh for each of the
 * first four tests and on one long chain for the last. View tests give the widget a 10 by 4
 * rectangle, draw into a simulated screen of the same size and compare whole rows, trailing blanks
 * included. Keys go through the handler the view returns, and their effect is read back from the
 * current node, the row count or a callback's record.
 */
#include "grille/treeview.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

// root
// ├─a
// │ └─a1
// └─b
TreeNodePtr TreeFixture() {
  auto root = NewTreeNode("root");
  auto a = NewTreeNode("a");
  a->AddChild(NewTreeNode("a1"));
  root->AddChild(a);
  root->AddChild(NewTreeNode("b"));
  return root;
}

TEST(TreeView, WalkSkipsBelowFalseAndCollapseAll) {
  auto root = TreeFixture();
  std::vector<std::string> seen;
  root->Walk([&](const TreeNodePtr& n, const TreeNodePtr&, int depth) {
    seen.push_back(n->GetText() + std::to_string(depth));
    return n->GetText() != "a";
  });
  // Each string is text plus depth, so "a1" is node a at depth 1, not the node named a1. That node
  // is absent because the callback returned false at a, while the sibling b is still visited.
  EXPECT_EQ(seen, (std::vector<std::string>{"root0", "a1", "b1"}));
  seen.clear();
  root->Walk([&](const TreeNodePtr& n, const TreeNodePtr&, int) {
    seen.push_back(n->GetText());
    return false;
  });
  EXPECT_EQ(seen, std::vector<std::string>{"root"});
  root->CollapseAll();
  EXPECT_FALSE(root->GetChildren()[0]->IsExpanded());
  root->ExpandAll();
  EXPECT_TRUE(root->GetChildren()[0]->IsExpanded());
  EXPECT_EQ(NewTreeNode("[red]ab[-]")->VisibleLength(), 2);
}

TEST(TreeView, DrawsLinesAndMovesWithKeys) {
  auto tree = NewTreeView();
  tree->SetRect(0, 0, 10, 4);
  auto root = TreeFixture();
  tree->SetRoot(root);
  tree->SetCurrentNode(root);
  screen::SimulationScreen s(10, 4);
  tree->Draw(s);
  EXPECT_EQ(Row(s, 0), "root      ");
  EXPECT_EQ(Row(s, 1), "├──a      ");
  EXPECT_EQ(Row(s, 2), "│  └──a1  ");
  EXPECT_EQ(Row(s, 3), "└──b      ");
  std::vector<std::string> changed;
  tree->SetChangedFunc([&](const TreeNodePtr& n) { changed.push_back(n->GetText()); });
  auto keys = tree->InputHandler();
  // Down goes from root to a and End jumps to b, one callback each; the a1 row in between is not
  // reported.
  keys(screen::EventKey{.key = screen::kKeyDown}, nullptr);
  keys(screen::EventKey{.key = screen::kKeyEnd}, nullptr);
  EXPECT_EQ(tree->GetCurrentNode()->GetText(), "b");
  EXPECT_EQ(changed, (std::vector<std::string>{"a", "b"}));
  keys(screen::EventKey{.key = screen::kKeyDown}, nullptr);  // last row: no callback
  EXPECT_EQ(changed.size(), 2u);
}

TEST(TreeView, EnterTogglesThroughTheSelectedCallback) {
  auto tree = NewTreeView();
  tree->SetRect(0, 0, 10, 4);
  auto root = TreeFixture();
  tree->SetRoot(root);
  auto a = root->GetChildren()[0];
  tree->SetCurrentNode(a);
  tree->SetSelectedFunc([](const TreeNodePtr& n) { n->SetExpanded(!n->IsExpanded()); });
  screen::SimulationScreen s(10, 4);
  // The key arrives before the first Draw, so the handler must cope without rows laid out by an
  // earlier draw.
  tree->InputHandler()(screen::EventKey{.key = screen::kKeyEnter}, nullptr);
  tree->Draw(s);
  EXPECT_EQ(Row(s, 2), "└──b      ");
  EXPECT_EQ(tree->GetRowCount(), 3);
  tree->InputHandler()(screen::EventKey{.key = screen::kKeyEnter}, nullptr);
  tree->Draw(s);
  EXPECT_EQ(tree->GetRowCount(), 4);
}

TEST(TreeView, CollapsedCurrentFallsBackSilentlyAndTopLevelHidesTheRoot) {
  auto tree = NewTreeView();
  tree->SetRect(0, 0, 10, 4);
  auto root = TreeFixture();
  tree->SetRoot(root);
  auto a1 = root->GetChildren()[0]->GetChildren()[0];
  tree->SetCurrentNode(a1);
  int calls = 0;
  tree->SetChangedFunc([&](const TreeNodePtr&) { ++calls; });
  root->GetChildren()[0]->Collapse();
  screen::SimulationScreen s(10, 4);
  tree->Draw(s);
  // Collapsing a hid the current node a1. Draw then makes root current, and calls stays 0 because
  // this move is not reported.
  EXPECT_EQ(tree->GetCurrentNode(), root);
  EXPECT_EQ(calls, 0);
  tree->SetTopLevel(1);
  root->ExpandAll();
  tree->Draw(s);
  EXPECT_EQ(Row(s, 0), "a         ");
  EXPECT_EQ(tree->GetPath(a1), (std::vector<TreeNodePtr>{root, root->GetChildren()[0], a1}));
  EXPECT_TRUE(tree->GetPath(NewTreeNode("x")).empty());
}

TEST(TreeView, DeepTreesDoNotRecurse) {
  auto root = NewTreeNode("0");
  TreeNodePtr node = root;
  for (int i = 1; i < 100000; ++i) {
    auto child = NewTreeNode("n");
    node->AddChild(child);
    node = child;
  }
  int count = 0;
  root->Walk([&](const TreeNodePtr&, const TreeNodePtr&, int) {
    ++count;
    return true;
  });
  EXPECT_EQ(count, 100000);
  // Release iteratively as well: unlink from the bottom up.
  std::vector<TreeNodePtr> chain;
  for (TreeNodePtr n = root; n; n = n->GetChildren().empty() ? nullptr : n->GetChildren()[0]) {
    chain.push_back(n);
  }
  // Dropping root alone would destroy the nodes nested in one another, one set of stack frames per
  // level. Here chain still holds each node while its link is cut, so no release cascades.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->ClearChildren();
}

}  // namespace
}  // namespace grille
