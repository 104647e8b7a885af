#pragma once
// Updates: a component renders again and the fresh tree is reconciled with
// the mounted one in place. Mounted nodes are changed where they stand, new
// nodes are mounted, nodes that are gone are dismounted, and every change a
// browser would have to repeat goes to the diff sink as one operation.
//
//   UIPtr kept = TRY(UpdateNode(nodes, mounted_root, fresh_root, ctx));
//   TRY(UpdateComponentRoot(nodes, component, ctx));  // re-render and reconcile
//
// Children are matched by position only: a child inserted at the front of a
// list updates or replaces every child after it and appends the last one.
// Removals run from the end and appends add at the end, so every emitted
// path is valid when it is emitted and a browser that applies the
// operations in order reaches the new tree.
//
// A render may hand back a child component instance that is mounted at the
// very place it gives it (MountedChildAt tells): that child is kept as it
// stands, neither compared nor rendered again, so a long list of unchanged
// components costs a pointer comparison each. A mounted instance given
// anywhere else is not supported.
//
// Like mounting, updating takes no locks: the engine runs all work on one
// tree one piece at a time.
#include "base/errors/result.h"
#include "weft/pkg/app/node_manager.h"

namespace weft::app {

// Whether `old_node` can be updated from `new_node` in place: same node
// type, same tag for generic elements, same CompoID for components that
// have one.
bool CanUpdate(const UIPtr& old_node, const UIPtr& new_node);

// Reconciles a mounted node with a fresh one; returns the node to keep
// (`old_node` itself, or for a raw node the new one). Callers only pass
// pairs that CanUpdate accepts.
base::Result<UIPtr> UpdateNode(const NodeManager& nodes, const UIPtr& old_node,
                               const UIPtr& new_node, Context ctx);

// Renders a mounted component again and reconciles its root; returns the
// component.
base::Result<UIPtr> UpdateComponentRoot(const NodeManager& nodes, const UIPtr& component,
                                        Context ctx);
// The same with a context the caller keeps for many updates, made once by
// nodes.ForNode: the update uses it as its own (its source element moves as
// the walk goes) instead of copying a context of its own. One update at a
// time per context.
base::Result<UIPtr> UpdateComponentRootWith(const NodeManager& nodes, const UIPtr& component,
                                            Context& walk_ctx);

// The child at `index` of a mounted element, or null when the element is not
// mounted or has fewer children.
const UIPtr* MountedChildAt(const UI* element, size_t index);

// The HTML that "replace" and "append" carry for a node.
std::string PatchHTML(const NodeManager& nodes, const UIPtr& node, const Context& ctx);

}  // namespace weft::app
