/*
 * Flattens the expanded part of a tree into a list of rows, moves the current node along it and
 * draws it. Process does the flattening, computes each node's columns and applies the pending
 * movement; Draw, Transform and the key handler all call it, because nodes can be changed without
 * telling the view. A movement that changes the current node is used up there, while one that
 * doesn't stays pending and makes Draw scroll instead. Wheel movements only scroll.
 */
#include "grille/treeview.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "grille/keys.h"
#include "grille/tags.h"

namespace grille {
namespace {

struct TreeWalkRecord {
  TreeNodePtr node;
  int level;
  int children;
  TreeNodePtr parent;
};

// Iterative pre-order walk with an explicit stack (depth is not bounded by
// the call stack).
void TreeWalk(const TreeNodePtr& start, int level, const TreeNodePtr& parent,
              const std::function<bool(const TreeNodePtr&, const TreeNodePtr&, int)>& fn) {
  if (!start) return;
  std::vector<TreeWalkRecord> records;
  std::vector<TreeWalkRecord> stack{
      {start, level, static_cast<int>(start->GetChildren().size()), parent}};
  while (!stack.empty()) {
    TreeWalkRecord record = std::move(stack.back());
    stack.pop_back();
    const auto& children = record.node->GetChildren();
    // Pushed last to first, so that the first child is popped next and the records come out in
    // pre-order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (!*it) continue;
      stack.push_back(
          {*it, record.level + 1, static_cast<int>((*it)->GetChildren().size()), record.node});
    }
    records.push_back(std::move(record));
  }
  // fn runs only now, when the whole subtree is recorded, so it may change child lists without
  // upsetting the walk.
  for (size_t i = 0; i < records.size();) {
    const TreeWalkRecord& r = records[i];
    if (!fn(r.node, r.parent, r.level) && r.children > 0) {
      // For levels 1, 2, 3, 2, 1 and two children, j starts at the 3 and stops at the final 1.
      size_t j = i + static_cast<size_t>(r.children);
      while (j < records.size() && records[j].level > r.level) ++j;
      i = j;
      continue;
    }
    ++i;
  }
}

}  // namespace

TreeNode::TreeNode(std::string_view text) : text_(text) { color_ = CurrentTheme.PrimaryTextColor; }

TreeNodePtr NewTreeNode(std::string_view text) { return std::make_shared<TreeNode>(text); }

// Depths start from level_, which the view's layout last set (0 for a node never laid out).
void TreeNode::Walk(const std::function<bool(const TreeNodePtr&, const TreeNodePtr&, int)>& fn) {
  TreeWalk(shared_from_this(), level_, parent_.lock(), fn);
}

void TreeNode::AddChild(TreeNodePtr node) {
  if (!node) return;
  children_.push_back(std::move(node));
  // Covers the whole list, so children stored by SetChildren get their parent here too.
  for (const TreeNodePtr& child : children_) {
    if (child) child->parent_ = weak_from_this();
  }
}

bool TreeNode::RemoveChild(const TreeNodePtr& node) {
  auto it = std::find(children_.begin(), children_.end(), node);
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

void TreeNode::ExpandAll() {
  Walk([](const TreeNodePtr& n, const TreeNodePtr&, int) {
    n->expanded_ = true;
    return true;
  });
}

void TreeNode::CollapseAll() {
  Walk([](const TreeNodePtr& n, const TreeNodePtr&, int) {
    n->expanded_ = false;
    // Returns true though the node is now collapsed, because false would leave its descendants
    // expanded.
    return true;
  });
}

int TreeNode::VisibleLength() const {
  std::string plain = text_;
  re2::RE2::GlobalReplace(&plain, patterns::PlainTag(), "");
  return static_cast<int>(plain.size());
}

TreeView::TreeView() {
  graphics_color_ = CurrentTheme.GraphicsColor;
  scroll_bar_color_ = CurrentTheme.ScrollBarColor;
}

TreeViewPtr NewTreeView() { return std::make_shared<TreeView>(); }

void TreeView::SetCurrentNode(TreeNodePtr node) {
  current_ = std::move(node);
  if (current_) {
    // Calls a copy, so a callback may replace its own handler while it runs.
    if (auto focused = current_->focused_) focused();
  }
  ScrollCurrentIntoView(true);
}

void TreeView::ScrollCurrentIntoView(bool centre) {
  // Stays -1 for a node that has no row; the offset then becomes -1, and Draw clamps it.
  int r = -1;
  for (int i = 0; i < GetRowCount(); ++i) {
    if (nodes_[i] == current_) {
      r = i;
      break;
    }
  }
  int h = std::max(GetInnerRect().height - 1, 0);
  if (r < offset_y_) {
    offset_y_ = r;
  } else if (r > offset_y_ + h) {
    // With height 11 and offset 0, row 20 gives 20 - 5 = 15 when centred, else 20 as the top row.
    offset_y_ = centre ? r - h / 2 : r;
  }
}

std::vector<TreeNodePtr> TreeView::GetPath(const TreeNodePtr& node) const {
  std::vector<TreeNodePtr> path;
  if (!root_ || !node) return path;
  // Depth-first with an explicit stack of (node, next child index).
  std::vector<std::pair<TreeNodePtr, size_t>> stack{{root_, 0}};
  if (root_ == node) return {root_};
  while (!stack.empty()) {
    auto& [current, next] = stack.back();
    if (next >= current->GetChildren().size()) {
      stack.pop_back();
      continue;
    }
    // Copied and counted before the push below, which may invalidate both references.
    TreeNodePtr child = current->GetChildren()[next++];
    if (!child) continue;
    if (child == node) {
      // The stack holds exactly the ancestors of child, root first, so it is the path.
      for (const auto& entry : stack) path.push_back(entry.first);
      path.push_back(child);
      return path;
    }
    stack.emplace_back(child, 0);
  }
  return path;
}

void TreeView::SelectNode(const TreeNodePtr& node) {
  if (!node) return;
  if (auto selected = selected_) selected(node);
  if (auto focused = node->focused_) focused();
  if (auto selected = node->selected_) selected();
}

void TreeView::Transform(Transformation movement) {
  if (movement >= 1 && movement <= 6) movement_ = movement;
  Process();
  ScrollCurrentIntoView(movement == TransformPreviousItem || movement == TransformNextItem);
}

void TreeView::Process() {
  int height = GetInnerRect().height;
  nodes_.clear();
  int max_text_x = 0, sel = -1;
  TreeWalk(root_, 0, nullptr, [&](const TreeNodePtr& node, const TreeNodePtr& parent, int) {
    // Pre-order reaches the parent first, so its columns are ready. With graphics and the default
    // indent, a root at 0 gives its child connector column 0 and text column 3, and the grandchild
    // 3 and 6.
    if (parent) {
      node->level_ = parent->level_ + 1;
      node->graphics_x_ = parent->text_x_;
      node->text_x_ = parent->text_x_ + (graphics_ ? 1 : 0) + node->indent_;
    } else {
      node->level_ = node->graphics_x_ = node->text_x_ = 0;
    }
    if (!graphics_ && align_) node->text_x_ = 0;
    // The topmost shown level starts at column 0, whatever hidden ancestors added.
    if (node->level_ == top_level_) node->graphics_x_ = node->text_x_ = 0;
    if (node->level_ >= top_level_) {
      max_text_x = std::max(max_text_x, node->text_x_);
      if (node == current_ && node->selectable_) sel = static_cast<int>(nodes_.size());
      nodes_.push_back(node);
    }
    // Descendants of a collapsed node get no row, and keep the columns of an earlier layout.
    return node->expanded_;
  });
  // Done after the walk, because the widest column is known only then and children must derive
  // theirs from unaligned parents. With graphics on, Draw fills the gap with a longer connector.
  if (align_) {
    for (const TreeNodePtr& node : nodes_) {
      if (node->level_ > top_level_) node->text_x_ = max_text_x;
    }
  }
  int rows = GetRowCount();
  // The current node is unselectable, has no row or is null. A lost one is replaced by the first
  // selectable row, if there is one, with no callback; null stays null. The pending movement is
  // left for Draw to scroll by.
  if (sel < 0) {
    if (current_) {
      current_ = nullptr;
      for (const TreeNodePtr& node : nodes_) {
        if (node->selectable_) {
          current_ = node;
          break;
        }
      }
    }
    return;
  }
  auto selectable = [&](int i) { return nodes_[i]->selectable_; };
  int n = sel;
  switch (movement_) {
    case 1:
      for (int i = 0; i < rows; ++i) {
        if (selectable(i)) {
          n = i;
          break;
        }
      }
      break;
    case 2:
      for (int i = rows - 1; i >= 0; --i) {
        if (selectable(i)) {
          n = i;
          break;
        }
      }
      break;
    case 3:
      for (int i = sel - 1; i >= 0; --i) {
        if (selectable(i)) {
          n = i;
          break;
        }
      }
      break;
    case 4:
      for (int i = sel + 1; i < rows; ++i) {
        if (selectable(i)) {
          n = i;
          break;
        }
      }
      break;
    case 5:
      // With height 5 and row 12 the search starts at 7 and goes towards the top; if nothing there
      // is selectable, n stays.
      for (int i = height > sel ? 0 : sel - height; i >= 0; --i) {
        if (selectable(i)) {
          n = i;
          break;
        }
      }
      break;
    case 6:
      for (int i = sel + height >= rows ? rows - 1 : sel + height; i < rows; ++i) {
        if (selectable(i)) {
          n = i;
          break;
        }
      }
      break;
    default:
      break;
  }
  current_ = nodes_[n];
  if (n != sel) {
    // Used up, so that Draw doesn't scroll as well.
    movement_ = 0;
    if (auto changed = changed_) changed(current_);
    if (auto focused = current_->focused_) focused();
  }
  // Applies only when the current node did not move: brings its row into view before Draw scrolls.
  // Wheel movements are left out, or the view would snap back to the current node.
  if (movement_ != 0 && movement_ != 7 && movement_ != 8) {
    if (n - offset_y_ >= height) offset_y_ = n - height + 1;
    if (n < offset_y_) offset_y_ = n;
  }
}

void TreeView::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  if (!root_) return;
  Process();
  auto [x, y0, width, height] = GetInnerRect();
  int rows = GetRowCount();
  switch (movement_) {
    case 1:
      offset_y_ = 0;
      break;
    case 2:
      offset_y_ = rows;
      break;
    case 3:
      --offset_y_;
      break;
    case 4:
      ++offset_y_;
      break;
    case 5:
      offset_y_ -= height;
      break;
    case 6:
      offset_y_ += height;
      break;
    case 7:
      offset_y_ -= height / 3;
      break;
    case 8:
      offset_y_ += height / 3;
      break;
    default:
      break;
  }
  movement_ = 0;
  // Order matters: a tree shorter than the view makes rows - height negative, and the second test
  // then raises the offset to 0.
  if (offset_y_ >= rows - height) offset_y_ = rows - height;
  if (offset_y_ < 0) offset_y_ = 0;
  // Equal rows and height give no handle row.
  int bar_position = -1;
  if (rows != height) {
    // Turns the offset into a cursor over the rows: 50 rows, height 10 and offset 20 give 0.5 and
    // so 25.
    double q = static_cast<double>(offset_y_) / static_cast<double>(rows - height);
    if (std::isfinite(q)) bar_position = static_cast<int>(rows * std::clamp(q, -1.0, 1.0));
  }
  int y = y0;
  TreeNodePtr previous;
  for (int i = 0; i < rows && y < y0 + height; ++i) {
    const TreeNodePtr& node = nodes_[i];
    screen::Style graphics =
        screen::StyleDefault.Background(GetBackgroundColor()).Foreground(graphics_color_);
    if (node->highlighted_ && highlight_color_) graphics = graphics.Background(*highlight_color_);
    if (i < offset_y_) continue;
    for (int k = 0; k < width - 1; ++k) scr.SetContent(x + k, y, U' ', {}, graphics);
    bool abandoned = false;
    if (graphics_) {
      // Walks up from the parent. An ancestor with a sibling still to come needs a vertical line
      // through this row in its own column.
      for (TreeNodePtr a = node->GetParent(); a;) {
        TreeNodePtr p = a->GetParent();
        if (!p || p->level_ < top_level_) break;
        if (a->graphics_x_ >= width) {
          abandoned = true;
          break;
        }
        if (p->children_.empty() || p->children_.back() != a) {
          if (y - 1 >= y0 && a->graphics_x_ < a->text_x_) {
            PrintJoinedSemigraphics(scr, x + a->graphics_x_, y - 1, U'\u2502', graphics_color_);
          }
          scr.SetContent(x + a->graphics_x_, y, U'\u2502', {}, graphics);
        }
        a = p;
      }
      if (abandoned) continue;
      if (node->graphics_x_ < node->text_x_ && node->graphics_x_ < width) {
        // Joins only where the row above drew its connector across this column: a sibling's U+2514
        // becomes U+251C, and the U+2500 of an aligned parent becomes U+252C.
        if (y - 1 >= y0 && previous && previous->graphics_x_ <= node->graphics_x_ &&
            node->graphics_x_ < previous->text_x_) {
          PrintJoinedSemigraphics(scr, x + node->graphics_x_, y - 1, U'\u250c', graphics_color_);
        }
        scr.SetContent(x + node->graphics_x_, y, U'\u2514', {}, graphics);
        for (int k = node->graphics_x_ + 1; k < node->text_x_ && k < width; ++k) {
          scr.SetContent(x + k, y, U'\u2500', {}, graphics);
        }
      }
    }
    if (node->text_x_ < width) {
      int used = 0;
      if (!prefixes_.empty()) {
        int count = static_cast<int>(prefixes_.size());
        // Levels count from the top one and wrap: with two prefixes, levels 0, 1 and 2 use 0, 1
        // and 0.
        int index = ((node->level_ - top_level_) % count + count) % count;
        used = PrintStyle(scr, prefixes_[index], x + node->text_x_, y, width - node->text_x_,
                          AlignLeft, graphics.Foreground(node->color_))
                   .cells;
      }
      if (node->text_x_ + used < width) {
        screen::Style style = screen::StyleDefault.Foreground(node->color_)
                                  .Bold(node->bold_)
                                  .Underline(node->underline_);
        // Replaces the whole style, so bold and underline are dropped on the current row.
        if (node == current_) {
          style =
              screen::StyleDefault.Foreground(selected_text_color_.value_or(GetBackgroundColor()))
                  .Background(selected_background_color_.value_or(node->color_));
        }
        PrintStyle(scr, node->text_, x + node->text_x_ + used, y, width - node->text_x_ - used,
                   AlignLeft, style);
      }
    }
    // Drawn per tree row, so a tree shorter than the view gets a bar only that long.
    RenderScrollBar(scr, scroll_bar_visibility_, x + width - 1, y, height, rows, bar_position,
                    y - y0, HasFocusNow(), scroll_bar_color_);
    previous = node;
    ++y;
  }
}

InputHandlerFunc TreeView::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    bool centre = false;
    if (HitShortcut(event, k.Cancel, k.MovePreviousField, k.MoveNextField)) {
      if (auto done = done_) done(event.key);
    } else if (HitShortcut(event, k.MoveFirst, k.MoveFirst2)) {
      movement_ = 1;
    } else if (HitShortcut(event, k.MoveLast, k.MoveLast2)) {
      movement_ = 2;
    } else if (HitShortcut(event, k.MoveUp, k.MoveUp2)) {
      movement_ = 3;
      centre = true;
    } else if (HitShortcut(event, k.MoveDown, k.MoveDown2)) {
      movement_ = 4;
      centre = true;
    } else if (HitShortcut(event, k.MovePreviousPage)) {
      movement_ = 5;
    } else if (HitShortcut(event, k.MoveNextPage)) {
      movement_ = 6;
    } else if (HitShortcut(event, k.Select, k.Select2)) {
      // Holds its own reference, so the node outlives a callback that removes it from the tree.
      if (TreeNodePtr node = current_) {
        if (auto selected = selected_) selected(node);
        if (auto focused = node->focused_) focused();
        if (auto selected = node->selected_) selected();
      }
    }
    // Runs after the callbacks, which may have expanded or removed nodes, and for keys that
    // matched nothing too.
    Process();
    ScrollCurrentIntoView(centre);
  });
}

MouseHandlerFunc TreeView::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    switch (action) {
      case MouseActionLeftClick: {
        int row = event.y - GetInnerRect().y + offset_y_;
        if (row >= 0 && row < GetRowCount() && nodes_[row]->selectable_) {
          TreeNodePtr node = nodes_[row];
          // Both callbacks run before current_ is updated, so GetCurrentNode still returns the old
          // node in them.
          if (node != current_) {
            if (auto changed = changed_) changed(node);
          }
          if (auto selected = selected_) selected(node);
          current_ = node;
        }
        if (set_focus) set_focus(shared_from_this());
        return {true, nullptr};
      }
      case MouseActionScrollUp:
        movement_ = 7;
        return {true, nullptr};
      case MouseActionScrollDown:
        movement_ = 8;
        return {true, nullptr};
      default:
        return {false, nullptr};
    }
  });
}

}  // namespace grille
