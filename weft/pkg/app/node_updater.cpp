#include "weft/pkg/app/node_updater.h"

#include <typeinfo>
#include <vector>

#include "weft/pkg/app/diff.h"
#include "weft/pkg/errors/errors.h"

namespace weft::app {

namespace {

// Preview of a raw node's markup in error tags.
std::string Preview(const std::string& text) {
  constexpr size_t kMaxPreview = 80;
  if (text.size() <= kMaxPreview) return text;
  return text.substr(0, kMaxPreview - 3) + "...";
}

void EmitAt(const NodeManager& nodes, const UI& target, DiffOp op, const UI* inserted = nullptr) {
  if (nodes.diff) nodes.diff->EmitAt(target, std::move(op), inserted);
}

UrlResolver ResolverOf(const Context& ctx) {
  return [&ctx](std::string_view path) { return ctx.ResolveStaticResource(path); };
}

errors::Error ElementError(std::string message, const HtmlElement& element, size_t index) {
  return errors::New(std::move(message))
      .WithTag("type", element.TypeRef())
      .WithTag("tag", element.Tag())
      .WithTag("depth", element.Depth())
      .WithTag("index", static_cast<int64_t>(index));
}

void UpdateText(const NodeManager& nodes, TextNode& old_text, const TextNode& new_text) {
  if (old_text.Text() == new_text.Text()) return;
  old_text.SetText(new_text.Text());
  EmitAt(nodes, old_text, DiffOp{"text", {}, "", new_text.Text(), ""});
}

// Sends one new or changed attribute. A boolean attribute that turns off is
// removed, as the encoder leaves it out (a browser reads checked="false" as
// checked).
void EmitAttribute(const NodeManager& nodes, HtmlElement& element, const std::string& name,
                   const std::string& value, const Context& ctx) {
  if (IsFalseBooleanAttribute(name, value)) {
    SetJSAttribute(element.JSValue(), name, value);
    EmitAt(nodes, element, DiffOp{"rmattr", {}, name, "", ""});
    return;
  }
  std::string resolved = ResolveAttributeURLValue(name, value, ResolverOf(ctx));
  SetJSAttribute(element.JSValue(), name, resolved);
  EmitAt(nodes, element, DiffOp{"attr", {}, name, resolved, ""});
}

void UpdateHTMLAttributes(const NodeManager& nodes, HtmlElement& element, const Attributes* fresh,
                          const Context& ctx) {
  Attributes& current = *element.Attrs();
  static const Attributes::Map kNone;
  const Attributes::Map& wanted = fresh ? fresh->Entries() : kNone;
  // Attributes the new render lacks.
  for (auto it = current.Entries().begin(); it != current.Entries().end();) {
    if (wanted.find(it->first) != wanted.end()) {
      ++it;
      continue;
    }
    std::string name = it->first;
    it = current.Entries().erase(it);
    element.JSValue().Call("removeAttribute", name);
    EmitAt(nodes, element, DiffOp{"rmattr", {}, name, "", ""});
  }
  // New and changed values; an absent attribute counts as empty.
  for (const auto& [name, value] : wanted) {
    const std::string* old_value = current.Find(name);
    if ((old_value ? *old_value : std::string()) == value) continue;
    current.Entries()[name] = value;
    EmitAttribute(nodes, element, name, value, ctx);
  }
}

void UpdateHTMLEventHandlers(const NodeManager& nodes, HtmlElement& element,
                             const EventHandlers* fresh) {
  EventHandlers::Map& current = element.Events()->Entries();
  static const EventHandlers::Map kNone;
  const EventHandlers::Map& wanted = fresh ? fresh->Entries() : kNone;
  for (auto it = current.begin(); it != current.end();) {
    if (wanted.find(it->first) != wanted.end()) {
      ++it;
      continue;
    }
    if (!it->second.attr_name.empty()) {
      EmitAt(nodes, element, DiffOp{"rmattr", {}, it->second.attr_name, "", ""});
    }
    nodes.DismountHTMLEventHandler(it->second);
    it = current.erase(it);
  }
  for (const auto& [event, record] : wanted) {
    auto existing = current.find(event);
    if (existing != current.end()) {
      if (existing->second.Equal(record)) continue;  // same code and options: keep it
      if (!existing->second.attr_name.empty()) {
        EmitAt(nodes, element, DiffOp{"rmattr", {}, existing->second.attr_name, "", ""});
      }
      nodes.DismountHTMLEventHandler(existing->second);
    }
    current[event] = nodes.MountHTMLEventHandler(element, true, record);
  }
}

base::Result<UIPtr> UpdateRawHTML(const NodeManager& nodes, const UIPtr& old_node,
                                  const UIPtr& new_node, const Context& ctx) {
  auto& old_raw = static_cast<RawNode&>(*old_node);
  auto& new_raw = static_cast<RawNode&>(*new_node);
  if (old_raw.Html() == new_raw.Html()) return old_node;
  base::Result<UIPtr> mounted = nodes.Mount(old_raw.Depth(), new_node, ctx);
  if (!mounted.ok()) {
    return errors::New("mounting updated raw html failed")
        .WithTag("type", old_raw.TypeRef())
        .WithTag("depth", old_raw.Depth())
        .WithTag("raw-preview", Preview(old_raw.Html()))
        .Wrap(mounted.error())
        .ToError();
  }
  EmitAt(nodes, old_raw, DiffOp{"replace", {}, "", "", new_raw.Html()}, mounted->get());
  (*mounted)->SetParent(old_raw.Parent());
  nodes.Dismount(old_node);
  return *mounted;
}

// The reconciliation of a tree, level by level, on a stack of its own: the
// thread's stack does not limit the depth of the trees it updates.
class UpdateWalk {
 public:
  // `ctx` comes from nodes.ForNode; the walk sets its source element as it
  // goes.
  UpdateWalk(const NodeManager& nodes, Context& ctx) : nodes_(nodes), ctx_(ctx) {}

  base::Result<UIPtr> Node(const UIPtr& old_node, const UIPtr& new_node) {
    ctx_.source_element = old_node;
    return Run(BeginNode(old_node, new_node));
  }
  base::Result<UIPtr> ComponentRoot(const UIPtr& component) {
    ctx_.source_element = component;
    return Run(BeginComponentRoot(component));
  }

 private:
  // An element whose shared children are being reconciled, or a component
  // whose root is.
  struct Frame {
    bool element = false;
    UIPtr node;                   // the mounted element or component
    UIPtr fresh;                  // the fresh element, or the component's fresh render
    std::vector<UIPtr> children;  // the element's list being rebuilt
    size_t next = 0;  // the element's child in progress; 1 once a component's root started
  };
  // What a step gave: the node to keep, a frame pushed onto the stack, or a
  // failure.
  struct Outcome {
    enum Kind { kDone, kPushed, kFailed } kind;
    UIPtr node;
    base::Error error;
  };
  static Outcome Done(UIPtr node) { return Outcome{Outcome::kDone, std::move(node), {}}; }
  static Outcome Pushed() { return Outcome{Outcome::kPushed, nullptr, {}}; }
  static Outcome Failed(base::Error error) {
    return Outcome{Outcome::kFailed, nullptr, std::move(error)};
  }

  base::Result<UIPtr> Run(Outcome outcome) {
    while (true) {
      switch (outcome.kind) {
        case Outcome::kFailed:
          return WrapFailure(std::move(outcome.error));
        case Outcome::kDone:
          if (stack_.empty()) return outcome.node;
          outcome = Resume(std::move(outcome.node));
          break;
        case Outcome::kPushed:
          outcome = Resume(nullptr);
          break;
      }
    }
  }

  // A failure under the frames on the stack, wrapped by each of them.
  base::Error WrapFailure(base::Error err) {
    for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
      if (frame->element) {
        err = ElementError("updating child failed", static_cast<HtmlElement&>(*frame->node),
                           frame->next)
                  .Wrap(err)
                  .ToError();
      } else {
        err = ComponentError("updating component root failed", *frame->node).Wrap(err).ToError();
      }
    }
    return err;
  }

  static errors::Error ComponentError(std::string message, const UI& node) {
    const auto& component = static_cast<const Composer&>(node);
    return errors::New(std::move(message))
        .WithTag("type", component.TypeRef())
        .WithTag("depth", component.Depth());
  }

  Outcome BeginNode(const UIPtr& old_node, const UIPtr& new_node) {
    if (!old_node || !old_node->Mounted()) {
      return Failed(errors::New("element not mounted")
                        .WithTag("type", old_node ? old_node->TypeRef() : errors::TypeRef{"<nil>"})
                        .ToError());
    }
    ctx_.source_element = old_node;
    switch (old_node->Kind()) {
      case NodeKind::kRaw: {
        base::Result<UIPtr> kept = UpdateRawHTML(nodes_, old_node, new_node, ctx_);
        return kept.ok() ? Done(*kept) : Failed(kept.error());
      }
      case NodeKind::kText:
        UpdateText(nodes_, static_cast<TextNode&>(*old_node),
                   static_cast<const TextNode&>(*new_node));
        return Done(old_node);
      case NodeKind::kElement:
        return BeginHTML(old_node, new_node);
      case NodeKind::kComponent: {
        auto& component = static_cast<Composer&>(*old_node);
        if (!component.UpdateFieldsFrom(static_cast<const Composer&>(*new_node))) {
          return Done(old_node);
        }
        if (auto* updater = dynamic_cast<Updater*>(&component)) {
          Context hook_ctx = ctx_;  // the hook's own: it may change it
          updater->OnUpdate(hook_ctx);
        }
        if (ctx_.remove_component_update) ctx_.remove_component_update(&component);
        return BeginComponentRoot(old_node);
      }
      default:
        return Failed(
            errors::New("unsupported element").WithTag("type", old_node->TypeRef()).ToError());
    }
  }

  // Attributes and handlers now; the children through the frame.
  Outcome BeginHTML(const UIPtr& old_node, const UIPtr& new_node) {
    auto& element = static_cast<HtmlElement&>(*old_node);
    auto& fresh = static_cast<HtmlElement&>(*new_node);

    // 1. Attributes.
    if (element.Attrs() != nullptr) {
      UpdateHTMLAttributes(nodes_, element, fresh.Attrs(), ctx_);
    } else if (fresh.Attrs() != nullptr && fresh.Attrs()->size() > 0) {
      element.SetAttrs(fresh.TakeAttrs());
      for (const auto& [name, value] : element.Attrs()->Entries()) {
        EmitAttribute(nodes_, element, name, value, ctx_);
      }
    }

    // 2. Event handlers.
    if (element.Events() != nullptr) {
      UpdateHTMLEventHandlers(nodes_, element, fresh.Events());
    } else if (fresh.Events() != nullptr && fresh.Events()->size() > 0) {
      element.SetEvents(fresh.TakeEvents());
      nodes_.MountHTMLEventHandlers(element, true);
    }

    // 3. to 6.: the children. The list is rebuilt in the frame and stored at
    // the end, so a failure leaves the mounted list as it was (with the
    // changes made in place before it).
    Frame frame;
    frame.element = true;
    frame.node = old_node;
    frame.fresh = new_node;
    frame.children = element.Children();
    stack_.push_back(std::move(frame));
    return Pushed();
  }

  Outcome BeginComponentRoot(const UIPtr& node) {
    ctx_.source_element = node;
    auto& component = static_cast<Composer&>(*node);
    UIPtr current = component.Root();
    base::Result<UIPtr> rendered = NodeManager::RenderComponent(component);
    if (!rendered.ok()) {
      return Failed(
          ComponentError("rendering component failed", *node).Wrap(rendered.error()).ToError());
    }
    if (CanUpdate(current, *rendered)) {
      Frame frame;
      frame.node = node;
      frame.fresh = *rendered;
      stack_.push_back(std::move(frame));
      return Pushed();
    }
    base::Result<UIPtr> mounted = nodes_.Mount(component.Depth() + 1, *rendered, ctx_);
    if (!mounted.ok()) {
      return Failed(
          ComponentError("mounting component root failed", *node).Wrap(mounted.error()).ToError());
    }
    if (current) {
      EmitAt(nodes_, *current, DiffOp{"replace", {}, "", "", PatchHTML(nodes_, *mounted, ctx_)},
             mounted->get());
    }
    (*mounted)->SetParent(&component);
    component.SetRoot(*mounted);
    if (current) nodes_.Dismount(current);
    return Done(node);
  }

  // Continues the top frame, handing it the node its last step kept (null
  // when it starts). A finished frame, or one that fails by itself, is
  // popped; a failure below it leaves it for WrapFailure.
  Outcome Resume(UIPtr kept) {
    if (!stack_.back().element) {
      Frame& frame = stack_.back();
      auto& component = static_cast<Composer&>(*frame.node);
      if (!kept) {
        frame.next = 1;
        UIPtr current = component.Root();
        UIPtr fresh = frame.fresh;
        Outcome root = BeginNode(current, fresh);
        if (root.kind != Outcome::kDone) return root;
        kept = std::move(root.node);
      }
      Frame& done = stack_.back();
      kept->SetParent(&component);
      component.SetRoot(kept);
      UIPtr node = std::move(done.node);
      stack_.pop_back();
      return Done(std::move(node));
    }

    size_t index = stack_.size() - 1;
    auto& element = static_cast<HtmlElement&>(*stack_[index].node);
    if (kept) stack_[index].children[stack_[index].next++] = std::move(kept);

    // 3. Children present in both, by position.
    while (true) {
      Frame& frame = stack_[index];
      const std::vector<UIPtr>& wanted = static_cast<HtmlElement&>(*frame.fresh).Children();
      size_t i = frame.next;
      if (i >= std::min(frame.children.size(), wanted.size())) break;
      UIPtr old_child = frame.children[i];
      const UIPtr& new_child = wanted[i];
      if (old_child == new_child && old_child && old_child->Kind() == NodeKind::kComponent) {
        // The render handed back the component mounted here: it is as it
        // was, so it is neither compared nor rendered again.
        ++frame.next;
        continue;
      }
      if (CanUpdate(old_child, new_child)) {
        Outcome child = BeginNode(old_child, new_child);  // may grow the stack
        if (child.kind != Outcome::kDone) return child;
        stack_[index].children[i] = std::move(child.node);
        ++stack_[index].next;
        continue;
      }
      ctx_.source_element = frame.node;
      base::Result<UIPtr> mounted = nodes_.Mount(element.Depth() + 1, new_child, ctx_);
      if (!mounted.ok())
        return FailFrame(ElementError("mounting child failed", element, i), mounted.error());
      if (nodes_.diff) {
        nodes_.diff->EmitAtChild(element, i,
                                 DiffOp{"replace", {}, "", "", PatchHTML(nodes_, *mounted, ctx_)},
                                 mounted->get());
      }
      (*mounted)->SetParent(&element);
      frame.children[i] = *mounted;
      ++frame.next;
      nodes_.Dismount(old_child);
    }

    Frame& frame = stack_[index];
    std::vector<UIPtr>& children = frame.children;
    const std::vector<UIPtr>& wanted = static_cast<HtmlElement&>(*frame.fresh).Children();

    // 4. Surplus old children, from the last one down.
    for (size_t i = children.size(); i > wanted.size(); --i) {
      if (nodes_.diff) nodes_.diff->EmitAtChild(element, i - 1, DiffOp{"remove", {}, "", "", ""});
      UIPtr removed = std::move(children[i - 1]);
      children.pop_back();
      nodes_.Dismount(removed);
    }

    // 5. Surplus new children, appended in order.
    for (size_t i = children.size(); i < wanted.size(); ++i) {
      ctx_.source_element = frame.node;
      base::Result<UIPtr> mounted = nodes_.Mount(element.Depth() + 1, wanted[i], ctx_);
      if (!mounted.ok())
        return FailFrame(ElementError("mounting child failed", element, i), mounted.error());
      EmitAt(nodes_, element, DiffOp{"append", {}, "", "", PatchHTML(nodes_, *mounted, ctx_)},
             mounted->get());
      (*mounted)->SetParent(&element);
      children.push_back(*mounted);
    }

    // 6. The resulting list.
    element.SetChildren(std::move(children));
    UIPtr node = std::move(frame.node);
    stack_.pop_back();
    return Done(std::move(node));
  }

  // The top frame's own failure: popped, then wrapped by the frames above it.
  Outcome FailFrame(errors::Error error, const base::Error& cause) {
    base::Error err = error.Wrap(cause).ToError();
    stack_.pop_back();
    return Failed(std::move(err));
  }

  const NodeManager& nodes_;
  // ForNode gives every node the same context but for its source element,
  // so one context serves the walk; each step sets the source it acts for.
  Context& ctx_;
  std::vector<Frame> stack_;
};

}  // namespace

bool CanUpdate(const UIPtr& old_node, const UIPtr& new_node) {
  if (!old_node || !new_node) return !old_node && !new_node;
  if (old_node->Kind() != new_node->Kind()) return false;
  switch (old_node->Kind()) {
    case NodeKind::kElement: {
      const auto& a = static_cast<const HtmlElement&>(*old_node);
      const auto& b = static_cast<const HtmlElement&>(*new_node);
      if (&a.ElementType() != &b.ElementType() &&
          a.ElementType().record != b.ElementType().record) {
        return false;
      }
      return !a.ElementType().generic || a.Tag() == b.Tag();
    }
    case NodeKind::kComponent: {
      if (typeid(*old_node) != typeid(*new_node)) return false;
      const auto* a = dynamic_cast<const DismountEnforcer*>(old_node.get());
      const auto* b = dynamic_cast<const DismountEnforcer*>(new_node.get());
      return a == nullptr || b == nullptr || a->CompoID() == b->CompoID();
    }
    default:
      return true;
  }
}

base::Result<UIPtr> UpdateNode(const NodeManager& nodes, const UIPtr& old_node,
                               const UIPtr& new_node, Context ctx) {
  Context walk = nodes.ForNode(std::move(ctx), old_node);
  return UpdateWalk(nodes, walk).Node(old_node, new_node);
}

base::Result<UIPtr> UpdateComponentRoot(const NodeManager& nodes, const UIPtr& node, Context ctx) {
  Context walk = nodes.ForNode(std::move(ctx), node);
  return UpdateWalk(nodes, walk).ComponentRoot(node);
}

base::Result<UIPtr> UpdateComponentRootWith(const NodeManager& nodes, const UIPtr& node,
                                            Context& walk_ctx) {
  return UpdateWalk(nodes, walk_ctx).ComponentRoot(node);
}

const UIPtr* MountedChildAt(const UI* element, size_t index) {
  if (element == nullptr || element->Kind() != NodeKind::kElement || !element->Mounted()) {
    return nullptr;
  }
  const std::vector<UIPtr>& children = static_cast<const HtmlElement*>(element)->Children();
  return index < children.size() ? &children[index] : nullptr;
}

std::string PatchHTML(const NodeManager& nodes, const UIPtr& node, const Context& ctx) {
  std::string out;
  if (!node) return out;
  if (node->Kind() == NodeKind::kRaw) return static_cast<const RawNode&>(*node).Html();
  if (node->Kind() == NodeKind::kText) {
    AppendEscapedHtml(out, static_cast<const TextNode&>(*node).Text());
    return out;
  }
  // A mounted node is never deeper than the encoder writes.
  base::Result<void> encoded = nodes.Encode(out, node, ctx);
  if (!encoded.ok()) Log(encoded.error());
  return out;
}

}  // namespace weft::app
