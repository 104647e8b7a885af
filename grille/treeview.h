/*
 * Declares nodes that own their children through shared pointers and refer back to the parent
 * weakly, and a view that shares ownership of the root and shows the tree. The view's layout
 * writes each node's level and columns into the node itself, so a node belongs in one view at a
 * time. Expanding a node or changing its children reaches the row list, and with it GetRowCount
 * and clicks, at the next layout, which runs on a draw, a key or Transform.
 */
#pragma once
// `TreeView`: a tree of nodes, one per row, with connecting lines,
// per-level prefixes, a current node moved by keys and the mouse, and a
// scroll bar. Layout is recomputed at every draw and after every key.
//
//   auto root = grille::NewTreeNode("/");
//   root->AddChild(grille::NewTreeNode("etc"));
//   auto tree = grille::NewTreeView();
//   tree->SetRoot(root);
//   tree->SetCurrentNode(root);
//   tree->SetSelectedFunc([](const grille::TreeNodePtr& n) { n->SetExpanded(!n->IsExpanded()); });
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grille/box.h"
#include "grille/list.h"
#include "grille/theme.h"

namespace grille {

class TreeNode;
using TreeNodePtr = std::shared_ptr<TreeNode>;

// Must be owned by a shared pointer, as NewTreeNode makes it: Walk throws std::bad_weak_ptr
// otherwise.
class TreeNode : public std::enable_shared_from_this<TreeNode> {
 public:
  explicit TreeNode(std::string_view text);

  // Visits the subtree in pre-order: fn(node, parent, depth); false skips
  // the node's descendants.
  void Walk(const std::function<bool(const TreeNodePtr&, const TreeNodePtr&, int)>& fn);
  TreeNodePtr GetParent() const { return parent_.lock(); }
  const std::vector<TreeNodePtr>& GetChildren() const { return children_; }
  // Leaves the parent of the new children as it is, unlike AddChild.
  void SetChildren(std::vector<TreeNodePtr> children) { children_ = std::move(children); }
  void ClearChildren() { children_.clear(); }
  void AddChild(TreeNodePtr node);
  bool RemoveChild(const TreeNodePtr& node);
  void SetReference(std::any value) { reference_ = std::move(value); }
  const std::any& GetReference() const { return reference_; }
  void SetText(std::string_view text) { text_ = std::string(text); }
  const std::string& GetText() const { return text_; }
  void SetBold(bool on) { bold_ = on; }
  void SetUnderline(bool on) { underline_ = on; }
  void SetColor(screen::Color c) { color_ = c; }
  screen::Color GetColor() const { return color_; }
  void SetHighlighted(bool on) { highlighted_ = on; }
  bool GetHighlighted() const { return highlighted_; }
  void SetIndent(int indent) { indent_ = indent; }
  int GetIndent() const { return indent_; }
  void SetSelectable(bool on) { selectable_ = on; }
  bool IsSelectable() const { return selectable_; }
  void SetFocusedFunc(std::function<void()> f) { focused_ = std::move(f); }
  void SetSelectedFunc(std::function<void()> f) { selected_ = std::move(f); }
  void SetExpanded(bool on) { expanded_ = on; }
  bool IsExpanded() const { return expanded_; }
  void Expand() { expanded_ = true; }
  void Collapse() { expanded_ = false; }
  void ExpandAll();
  void CollapseAll();
  int VisibleLength() const;
  int GetLevel() const { return level_; }

 private:
  friend class TreeView;
  std::any reference_;
  std::vector<TreeNodePtr> children_;
  std::string text_;
  bool bold_ = false, underline_ = false;
  screen::Color color_;
  bool highlighted_ = false;
  bool selectable_ = true;
  bool expanded_ = true;
  // Added to the parent's text column, so it shifts this node and its whole subtree.
  int indent_ = 2;
  std::function<void()> focused_, selected_;
  std::weak_ptr<TreeNode> parent_;  // never owns
  // Written by the view's layout. Both columns count from the left edge of the view's inner area:
  // graphics_x_ is where the connector starts, text_x_ where the prefix or text does.
  int level_ = 0, graphics_x_ = 0, text_x_ = 0;
};
TreeNodePtr NewTreeNode(std::string_view text);

class TreeView : public Box {
 public:
  using NodeFunc = std::function<void(const TreeNodePtr&)>;
  TreeView();

  // Keeps the old current node and rows until the next layout, which replaces a current node that
  // the new tree doesn't show.
  void SetRoot(TreeNodePtr root) { root_ = std::move(root); }
  const TreeNodePtr& GetRoot() const { return root_; }
  const TreeNodePtr& GetCurrentNode() const { return current_; }
  void SetCurrentNode(TreeNodePtr node);
  // Nodes above this level get no row, yet a collapsed one still hides its descendants.
  void SetTopLevel(int level) { top_level_ = level; }
  void SetAlign(bool on) { align_ = on; }
  void SetGraphics(bool on) { graphics_ = on; }
  void SetGraphicsColor(screen::Color c) { graphics_color_ = c; }
  void SetScrollBarVisibility(ScrollBarVisibility v) { scroll_bar_visibility_ = v; }
  void SetScrollBarColor(screen::Color c) { scroll_bar_color_ = c; }
  void SetChangedFunc(NodeFunc f) { changed_ = std::move(f); }
  void SetSelectedFunc(NodeFunc f) { selected_ = std::move(f); }
  void SetDoneFunc(std::function<void(screen::Key)> f) { done_ = std::move(f); }
  int GetScrollOffset() const { return offset_y_; }
  void SetScrollOffset(int offset) { offset_y_ = offset; }
  void SetHighlightColor(screen::Color c) { highlight_color_ = c; }
  void SetSelectedTextColor(screen::Color c) { selected_text_color_ = c; }
  void SetSelectedBackgroundColor(screen::Color c) { selected_background_color_ = c; }
  void SetPrefixes(std::vector<std::string> prefixes) { prefixes_ = std::move(prefixes); }
  int GetRowCount() const { return static_cast<int>(nodes_.size()); }
  void ScrollCurrentIntoView(bool centre);
  std::vector<TreeNodePtr> GetPath(const TreeNodePtr& node) const;
  void SelectNode(const TreeNodePtr& node);
  void Transform(Transformation movement);

  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void Process();

  TreeNodePtr root_, current_;
  // Pending movement: 1 first, 2 last, 3 up, 4 down, 5 and 6 a page up and down, 7 and 8 a third
  // of the height by wheel, 0 none.
  int movement_ = 0;
  int top_level_ = 0;
  std::vector<std::string> prefixes_;
  // First row shown. It may be out of range between draws; Draw clamps it.
  int offset_y_ = 0;
  bool align_ = false;
  bool graphics_ = true;
  // Unset colours fall back: no highlight background, and the current row shows the view's
  // background colour on the node's colour.
  std::optional<screen::Color> highlight_color_, selected_text_color_, selected_background_color_;
  screen::Color graphics_color_;
  ScrollBarVisibility scroll_bar_visibility_ = ScrollBarAuto;
  screen::Color scroll_bar_color_;
  NodeFunc changed_, selected_;
  std::function<void(screen::Key)> done_;
  // One entry per row, top to bottom, so an index here is a row number.
  std::vector<TreeNodePtr> nodes_;
};
using TreeViewPtr = std::shared_ptr<TreeView>;
TreeViewPtr NewTreeView();

}  // namespace grille
