#pragma once
// The DOM diff emitter: every change that the node manager makes to a
// mounted tree is reported to an installed sink as one small DOM operation,
// addressed by a path of child positions from a chosen root. The live-page
// server installs the sink and root and streams the operations to browsers.
//
//   auto diff = std::make_shared<weft::app::DiffState>();
//   diff->SetRoot(page);
//   diff->sink = [&](const weft::app::DiffOp& op) { ops.push_back(op); return base::Error(); };
//   ... updates run; each change calls diff->EmitAt(node, op) ...
//   diff->Flush(encode);
//   if (diff->err) { /* the batch is unusable */ }
//
// Paths and the browser's DOM. A position counts the entries of the tree's
// child lists: each child (element, text node, raw node or component) counts
// one, and a component shares the position of its root (it makes no DOM node
// of its own). The encoder writes newlines and indentation between children,
// and an HTML parser merges adjacent text. The browser side keeps its DOM in
// step with the tree by this rule:
//   1. Whenever it inserts HTML from the server (the page, the "html" of a
//      "replace" or "append"), it parses it and then, in every element of
//      what it inserted, removes each blank text node unless that text node
//      is the element's only child node. A fragment is exactly one node; an
//      empty fragment (no "html" key) is one empty text node.
//   2. A path is followed with plain child indexes (childNodes[n]) from the
//      diff root's DOM node.
//   3. "text" sets the target text node's data; "attr"/"rmattr" set and
//      remove attributes; "replace", "remove" and "append" act on the node.
// A client may instead keep every text node and skip the blank ones (lone or
// not) when it counts children along a path: the live-page client does.
// Paths from the emitter hold under both rules. Blank means empty or only
// Unicode White_Space characters (base::IsBlank; U+FEFF is not White_Space),
// the one definition both clients and the live pages' structure hashes share.
// Under this rule every element maps one to one onto its DOM children,
// except an element whose encoding the parser cannot split back into its
// children: two text children side by side, a blank text child (among
// others or alone: the skipping client does not see a lone blank text), or
// a void element with children. The emitter tracks such elements (scanned
// whenever their HTML reaches the browser) and never sends a path through
// one: an operation inside it is held back, and Flush sends one "replace" of
// the outermost such element with its current HTML instead. An element that
// operations turn into such a shape is sent whole by Flush too, so that the
// browser's DOM always equals a fresh parse of the page. Text nodes among
// two or more children also carry the encoder's newlines and indentation,
// which depend on where the HTML was encoded: only their text with white
// space runs collapsed and the ends trimmed is the same everywhere. Raw markup must
// hold exactly one root element (Raw turns markup without a root into
// "<div></div>"), and pages must nest elements as the HTML parser keeps them
// (a table's rows inside a tbody, no block elements inside a p).
//
// Lock order: none. The diff state is touched only by the engine's task and,
// between pieces of its work, by the live-page server.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

class HtmlElement;

// One DOM operation.
struct DiffOp {
  std::string op;             // "text", "attr", "rmattr", "replace", "remove", "append"
  std::vector<int64_t> path;  // child positions from the diff root down to the target
  std::string name;           // attribute name
  std::string value;          // new text or attribute value
  std::string html;           // HTML of a new node

  bool operator==(const DiffOp&) const = default;
  // {"op":...,"path":[...],"name":...,"value":...,"html":...}, empty fields
  // left out, keys in this order.
  std::string ToJson() const;
  std::string String() const { return ToJson(); }
};

// Receives every operation; an error stops the emitter until Reset.
using DiffSink = std::function<base::Error(const DiffOp&)>;

// The shared emitter state. Every copy of a node manager holds the same one.
struct DiffState {
  UIPtr root;       // paths are relative to it
  DiffSink sink;    // none: emission is off
  base::Error err;  // the first failure since the last reset

  // Sets the root and scans the DOM the browser holds for it.
  void SetRoot(UIPtr new_root);
  void Reset() { err = base::Error(); }

  // Fills in the path of `target` and hands the operation to the sink. A
  // target outside the root's subtree records "diff path not found". When
  // the operation inserts HTML, `inserted` is the node it encodes.
  void EmitAt(const UI& target, DiffOp op, const UI* inserted = nullptr);
  // The same for the child at `index` of `parent` (the child may no longer
  // be linked to the parent when this is called).
  void EmitAtChild(const HtmlElement& parent, size_t index, DiffOp op,
                   const UI* inserted = nullptr);
  // Hands an operation with its path already set to the sink.
  void Emit(DiffOp op);
  // Sends one "replace" for every held-back element (see above), with the
  // HTML `encode` gives for it.
  void Flush(const std::function<std::string(const UIPtr&)>& encode);

  // The positions from the root down to `node`; false when it is outside the
  // root's subtree.
  bool Path(const UI& node, std::vector<int64_t>* path);
  // Whether the browser's DOM of `element` does not map one to one (for tests).
  bool Unaddressable(const UI& element) const;

 private:
  // Records the DOM shape of the subtree at `node` as the browser now has it.
  void Track(const UI* node);
  // Notes the element at or above `node` whose child list an operation
  // changed; Flush checks its shape.
  void Touch(const UI* node);
  // Path to `target`; *blocked is the outermost unaddressable element whose
  // child list the path indexes (with `into_target`, also the target's own).
  bool Resolve(const UI& target, bool into_target, std::vector<int64_t>* path, const UI** blocked);
  int64_t PositionIn(const HtmlElement& parent, const UI* child);
  void Deliver(DiffOp op);

  // Last known position of a node in its parent's child list. A hint only,
  // checked on every use. Positions of surviving children never change in
  // an update (removals and appends happen at the end), so hints stay good.
  std::unordered_map<const UI*, size_t> position_hints_;
  // Elements whose DOM does not map one to one; weak so a freed element's
  // address reused by a new node is not taken for it.
  std::unordered_map<const UI*, std::weak_ptr<UI>> unaddressable_;
  std::vector<std::weak_ptr<UI>> held_;     // elements waiting for Flush
  std::vector<std::weak_ptr<UI>> touched_;  // elements changed since the last Flush
};

// Bounds the elements noted between two flushes; past it the oldest notes
// are dropped (a batch that large replaces its elements whole anyway).
inline constexpr size_t kMaxTouched = 1 << 16;

// Bounds the hint table over a long session; past it the table restarts.
inline constexpr size_t kMaxPositionHints = 1 << 20;

}  // namespace weft::app
