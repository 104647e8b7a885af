/*
 * Turns changes to a UI tree into DOM operations for a sink, and records which elements the
 * browser cannot index the way the tree does. SetRoot scans the tree first. EmitAt and EmitAtChild
 * then resolve a path and either deliver the operation or hold back the element that blocks the
 * path. Delivered operations leave a note of the element they touched. Flush sends held elements,
 * and touched ones that would now parse differently, as whole replacements. The first error stays
 * in err and stops later deliveries.
 */
#include "weft/pkg/app/diff.h"

#include <algorithm>

#include "base/text/utf8.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/errors/errors.h"
#include "weft/pkg/errors/json_text.h"

namespace weft::app {

namespace {

// The node that stands in the DOM for `node`: a component's root, followed
// through nested components; null when a component has no root.
const UI* DomNode(const UI* node) {
  while (node != nullptr && node->Kind() == NodeKind::kComponent) {
    node = static_cast<const Composer*>(node)->Root().get();
  }
  return node;
}

// Whether an HTML parser, given the encoding of `element` and rule 1 of the
// header, yields other DOM children than the element's child list.
bool ParsesApart(const HtmlElement& element) {
  const std::vector<UIPtr>& children = element.Children();
  if (children.empty()) return false;
  if (element.SelfClosing()) return true;  // children are not written
  if (children.size() == 1) {
    const UI* only = DomNode(children[0].get());
    if (only == nullptr) return true;
    return only->Kind() == NodeKind::kText &&
           base::IsBlank(static_cast<const TextNode*>(only)->Text());
  }
  // Adjacency is judged on DOM nodes, so components are looked through: a text "a" followed by a
  // component whose root is the text "b" parses as one text "ab" and returns true. Text, element,
  // text returns false as long as neither text is blank.
  bool previous_text = false;
  for (const UIPtr& child : children) {
    const UI* node = DomNode(child.get());
    if (node == nullptr) return true;
    bool text = node->Kind() == NodeKind::kText;
    if (text && (previous_text || base::IsBlank(static_cast<const TextNode*>(node)->Text()))) {
      return true;
    }
    previous_text = text;
  }
  return false;
}

}  // namespace

// An operation on the root itself has an empty path and therefore no "path" key. Removing the
// child at 1 of the child at 2 gives {"op":"remove","path":[2,1]}.
std::string DiffOp::ToJson() const {
  std::string out = "{\"op\":";
  errors::AppendJsonString(out, op);
  if (!path.empty()) {
    out += ",\"path\":[";
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out += ',';
      errors::AppendJsonInt(out, path[i]);
    }
    out += ']';
  }
  auto field = [&](std::string_view key, const std::string& text) {
    if (text.empty()) return;
    out += ",\"";
    out += key;
    out += "\":";
    errors::AppendJsonString(out, text);
  };
  field("name", name);
  field("value", value);
  field("html", html);
  out += '}';
  return out;
}

void DiffState::SetRoot(UIPtr new_root) {
  root = std::move(new_root);
  position_hints_.clear();
  unaddressable_.clear();
  held_.clear();
  Track(root.get());
}

// An entry counts only while its weak pointer still leads to this very node; an entry left by a
// freed node answers false.
bool DiffState::Unaddressable(const UI& element) const {
  auto it = unaddressable_.find(&element);
  if (it == unaddressable_.end()) return false;
  std::shared_ptr<UI> alive = it->second.lock();
  return alive.get() == &element;
}

void DiffState::Track(const UI* node) {
  // Dropping hints costs time, not correctness: PositionIn falls back to a search and stores the
  // position again.
  if (position_hints_.size() > kMaxPositionHints) position_hints_.clear();
  // Depth-first with an explicit stack: page trees can be deep.
  std::vector<const UI*> stack;
  if (node != nullptr) stack.push_back(node);
  while (!stack.empty()) {
    const UI* current = stack.back();
    stack.pop_back();
    if (current->Kind() == NodeKind::kComponent) {
      const UIPtr& root_node = static_cast<const Composer*>(current)->Root();
      if (root_node) stack.push_back(root_node.get());
      continue;
    }
    if (current->Kind() != NodeKind::kElement) continue;
    const auto& element = static_cast<const HtmlElement&>(*current);
    if (ParsesApart(element)) {
      unaddressable_[current] = std::const_pointer_cast<UI>(current->shared_from_this());
    } else {
      // The element may have been marked by an earlier scan and have a shape that parses cleanly
      // now.
      unaddressable_.erase(current);
    }
    const std::vector<UIPtr>& children = element.Children();
    for (size_t i = 0; i < children.size(); ++i) {
      if (!children[i]) continue;
      position_hints_[children[i].get()] = i;
      stack.push_back(children[i].get());
    }
  }
}

int64_t DiffState::PositionIn(const HtmlElement& parent, const UI* child) {
  const std::vector<UIPtr>& children = parent.Children();
  auto hint = position_hints_.find(child);
  // A hint of 3 for a list that has shrunk to 2 entries fails the range check before the list is
  // indexed.
  if (hint != position_hints_.end() && hint->second < children.size() &&
      children[hint->second].get() == child) {
    return static_cast<int64_t>(hint->second);
  }
  auto it = std::find_if(children.begin(), children.end(),
                         [child](const UIPtr& entry) { return entry.get() == child; });
  if (it == children.end()) return -1;
  size_t index = it - children.begin();
  if (position_hints_.size() > kMaxPositionHints) position_hints_.clear();
  position_hints_[child] = index;
  return static_cast<int64_t>(index);
}

// Climbs from the target to the root, collecting positions from the inside out. For the second
// item of a list that is the root of a component, itself the third child of the diff root, it
// collects 1, then 2, and reverses them to [2,1]. The step from the list to its component adds
// nothing.
bool DiffState::Resolve(const UI& target, bool into_target, std::vector<int64_t>* path,
                        const UI** blocked) {
  *blocked = nullptr;
  if (!root) return false;
  if (into_target && target.Kind() == NodeKind::kElement && Unaddressable(target)) {
    *blocked = &target;
  }
  size_t start = path->size();
  const UI* current = &target;
  while (current != root.get()) {
    const UI* parent = current->Parent();
    // The climb ran out of parents before it met the root, so the target lies outside the root's
    // subtree.
    if (parent == nullptr) return false;
    if (parent->Kind() == NodeKind::kElement) {
      int64_t position = PositionIn(static_cast<const HtmlElement&>(*parent), current);
      if (position < 0) return false;
      path->push_back(position);
      // Overwritten at every higher match, so the value left at the end is the outermost one.
      if (Unaddressable(*parent)) *blocked = parent;
    }
    current = parent;
  }
  std::reverse(path->begin() + start, path->end());
  return true;
}

bool DiffState::Path(const UI& node, std::vector<int64_t>* path) {
  const UI* blocked = nullptr;
  path->clear();
  return Resolve(node, false, path, &blocked);
}

void DiffState::EmitAt(const UI& target, DiffOp op, const UI* inserted) {
  if (!sink || err) return;
  const UI* blocked = nullptr;
  op.path.clear();
  // Only "append" changes the target's own child list; for the other operations the target's inner
  // shape does not matter.
  if (!Resolve(target, op.op == "append", &op.path, &blocked)) {
    err = errors::New("diff path not found").WithTag("type", target.TypeRef()).ToError();
    return;
  }
  if (blocked != nullptr) {
    held_.push_back(std::const_pointer_cast<UI>(blocked->shared_from_this()));
    return;
  }
  // Read before the move below, which leaves op.op unspecified.
  bool appends = op.op == "append";
  Deliver(std::move(op));
  if (inserted != nullptr) Track(inserted);
  Touch(appends ? &target : target.Parent());
}

void DiffState::EmitAtChild(const HtmlElement& parent, size_t index, DiffOp op,
                            const UI* inserted) {
  if (!sink || err) return;
  const UI* blocked = nullptr;
  op.path.clear();
  // The index counts in the parent's own child list, so the parent itself can block the path too.
  if (!Resolve(parent, true, &op.path, &blocked)) {
    err = errors::New("diff path not found").WithTag("type", parent.TypeRef()).ToError();
    return;
  }
  if (blocked != nullptr) {
    held_.push_back(std::const_pointer_cast<UI>(blocked->shared_from_this()));
    return;
  }
  op.path.push_back(static_cast<int64_t>(index));
  Deliver(std::move(op));
  if (inserted != nullptr) {
    // Track stores positions for children of the elements it visits, not for the node it starts
    // from, so this one is set here.
    position_hints_[inserted] = index;
    Track(inserted);
  }
  Touch(&parent);
}

void DiffState::Touch(const UI* node) {
  // The element whose DOM child list the operation changed: a component
  // shares the position of its root, so look past components.
  while (node != nullptr && node->Kind() != NodeKind::kElement) node = node->Parent();
  if (node == nullptr) return;
  // Compares with the latest note only, which folds a run of operations on one element into one
  // note. Other repeats are dropped in Flush.
  if (!touched_.empty() && touched_.back().lock().get() == node) return;
  if (touched_.size() >= kMaxTouched) touched_.erase(touched_.begin());
  touched_.push_back(std::const_pointer_cast<UI>(node->shared_from_this()));
}

void DiffState::Emit(DiffOp op) {
  if (!sink || err) return;
  Deliver(std::move(op));
}

// Calls the sink unchecked, so callers must have made sure that one is set.
void DiffState::Deliver(DiffOp op) {
  base::Error failed = sink(op);
  if (failed) err = failed;
}

void DiffState::Flush(const std::function<std::string(const UIPtr&)>& encode) {
  // Elements whose child lists this work changed into a shape the parser
  // cannot split back (a text emptied, two texts brought side by side):
  // the browser holds what the operations built, which a fresh parse of
  // the element would not give, so they are sent whole.
  std::vector<std::weak_ptr<UI>> touched = std::move(touched_);
  touched_.clear();
  for (const std::weak_ptr<UI>& weak : touched) {
    UIPtr element = weak.lock();
    // An element already marked unaddressable was marked when its HTML went out in that shape, so
    // the browser's parse already matches it.
    if (element && element->Mounted() && !Unaddressable(*element) &&
        ParsesApart(static_cast<const HtmlElement&>(*element))) {
      held_.push_back(element);
    }
  }
  std::vector<std::weak_ptr<UI>> held = std::move(held_);
  held_.clear();
  // Without a sink the notes are dropped, since both lists were emptied above.
  if (!sink) return;
  // Outermost first, so that an element inside one already replaced is skipped.
  std::vector<UIPtr> alive;
  for (const std::weak_ptr<UI>& weak : held) {
    UIPtr element = weak.lock();
    if (element && element->Mounted() &&
        std::find(alive.begin(), alive.end(), element) == alive.end()) {
      alive.push_back(element);
    }
  }
  auto inside_another = [&](const UIPtr& element) {
    for (const UI* up = element->Parent(); up != nullptr; up = up->Parent()) {
      for (const UIPtr& other : alive) {
        if (other.get() == up) return true;
      }
    }
    return false;
  };
  for (const UIPtr& element : alive) {
    if (err) return;
    if (inside_another(element)) continue;
    std::vector<int64_t> path;
    const UI* blocked = nullptr;
    if (!Resolve(*element, false, &path, &blocked)) continue;  // no longer under the root
    // The held element may itself sit inside an unaddressable one. No path can lead to it then, so
    // the outermost such element is sent in its place.
    UIPtr target = blocked ? std::const_pointer_cast<UI>(blocked->shared_from_this()) : element;
    if (blocked) {
      path.clear();
      const UI* outer = nullptr;
      if (!Resolve(*target, false, &path, &outer) || outer != nullptr) continue;
    }
    Deliver(DiffOp{"replace", std::move(path), "", "", encode(target)});
    // The browser now holds a fresh parse of this subtree, so its shapes and positions are
    // recorded anew.
    Track(target.get());
  }
}

}  // namespace weft::app
