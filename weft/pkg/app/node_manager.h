#pragma once
// The node manager brings a UI tree to life and takes it down again, and
// encodes trees as HTML.
//
// Mounting gives every node its (inert) browser handle, links children to
// parents, records depths, renders components and calls or queues their
// lifecycle hooks, and asks the handler bridge for one handler attribute per
// event handler. Dismounting undoes this and hands the handler attributes
// back through the release hook.
//
//   NodeManager nodes;
//   nodes.handler_bridge = [](HtmlElement&, std::string_view event, const EventHandler&) {
//     return HandlerAttribute{"data-h", NextId()};
//   };
//   UIPtr mounted = MUST(nodes.Mount(1, page, ctx));
//   std::string html;
//   nodes.Encode(html, mounted, ctx);
//
// The record is small and copied by value; copies share the diff state.
// It takes no locks: the engine runs all work on one tree one piece at a
// time, and the bridge and hooks are called synchronously from that work.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/text/html_escape.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/context.h"
#include "weft/pkg/app/diff.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

// A handler attribute: the name is empty when the handler has none.
struct HandlerAttribute {
  std::string name;
  std::string value;
};

// Registers a handler while encoding; may set attributes on the element.
// Its result is ignored.
using EventBridge = std::function<bool(HtmlElement&, std::string_view event, const EventHandler&)>;
// Gives a mounted handler its handler attribute.
using HandlerBridge =
    std::function<HandlerAttribute(HtmlElement&, std::string_view event, const EventHandler&)>;
// Told once when a handler with a handler attribute goes away.
using HandlerRelease = std::function<void(std::string_view name, std::string_view value)>;

// Trees deeper than this fail to mount with one short "tree is too deep"
// error. Mounting, updating, dismounting and encoding keep their own stacks,
// so the thread's stack sets no bound; this one keeps a runaway render (a
// component that nests itself) from taking the memory, and no page nests
// anywhere near this deep.
constexpr uint64_t kMaxTreeDepth = 1024;
// Element levels the encoder writes below the node it is given: room for a
// document's own levels around a tree mounted at kMaxTreeDepth. Deeper
// levels are cut and reported; each level indents its lines further, so the
// output of a deeper tree would grow with the square of its depth.
constexpr uint64_t kMaxEncodeDepth = kMaxTreeDepth + 16;

class NodeManager {
 public:
  EventBridge event_bridge;  // used by the encoder only
  HandlerBridge handler_bridge;
  HandlerRelease handler_release;
  std::shared_ptr<DiffState> diff;

  // Mounts `node` at `depth`; returns the node to store in the parent.
  base::Result<UIPtr> Mount(uint64_t depth, const UIPtr& node, Context ctx) const;
  // Never fails.
  void Dismount(const UIPtr& node) const;
  // The first node of the component's render, flattened.
  static base::Result<UIPtr> RenderComponent(Composer& component);
  // The nearest component at or above `node`, or null.
  static Composer* FindComponent(UI* node);

  // Appends the node's HTML at depth 0. Levels below kMaxEncodeDepth are
  // left out, and then, with everything above them appended, it fails with
  // "tree is too deep to encode" (tagged with the first depth left out).
  base::Result<void> Encode(std::string& out, const UIPtr& node, const Context& ctx) const;
  base::Result<void> EncodeAt(std::string& out, uint64_t depth, const UIPtr& node,
                              const Context& ctx) const;

  // Walks a component event down from `node`: each component with the
  // matching hook gets a call queued through Dispatch, parents first.
  void NotifyComponentEvent(const UIPtr& node, ComponentEvent event, Context ctx) const;
  // The context fields set before a node is handled: its source element and
  // this node manager's event walk.
  Context ForNode(Context ctx, const UIPtr& node) const;

  // Hands an operation at `target` to the diff sink (see DiffState).
  void EmitAt(const UI& target, DiffOp op) const;

  // The mounted form of one handler record.
  EventHandlerRecord MountHTMLEventHandler(HtmlElement& element, bool emit,
                                           const EventHandlerRecord& record) const;
  void MountHTMLEventHandlers(HtmlElement& element, bool emit) const;
  void DismountHTMLEventHandler(const EventHandlerRecord& record) const;

 private:
  struct MountFrame;
  base::Result<UIPtr> MountText(TextNode& text, const UIPtr& node) const;
  base::Result<UIPtr> MountRawHTML(RawNode& raw, const UIPtr& node) const;
  // The node's own part of mounting, before its children (or root).
  base::Result<void> BeginHTML(uint64_t depth, HtmlElement& element, const Context& ctx) const;
  // Returns the rendered root, still to be mounted.
  base::Result<UIPtr> BeginComponent(uint64_t depth, Composer& component, const Context& ctx) const;
  // The failure wrapped by every element and component it happened under,
  // innermost first.
  static base::Error WrapMountFailure(const std::vector<MountFrame>& stack, base::Error err);
  void DismountHTML(HtmlElement& element) const;
  void DismountComponent(Composer& component) const;

  struct EncodeStep;
  // Writes the element's opening tag (and what needs no walk) and pushes
  // the steps for its children and closing tag.
  void EncodeHTML(std::string& out, const EncodeStep& step, std::vector<EncodeStep>& stack,
                  const Context& ctx) const;
};

// Text escaped for HTML content and attribute values: & ' < > ".
using base::AppendEscapedHtml;

}  // namespace weft::app
