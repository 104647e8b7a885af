#pragma once
// `GeometryMarks`: which nodes of an arena's graphs had their box written
// since a transaction on one of them last captured or restored its
// baseline. Every write of a node's box (the top-left point's value, the
// top-left reference, width, height) goes through the node (`Node::MoveTo`,
// `SetTopLeft`, `SetSize`, `MutableCorner`, the moves), which marks itself
// in the marks of its graph's arena. The arena holds them, not the graph,
// so a node that a stage moves into a sub-graph of the same arena and back
// is still marked where the outer transaction looks. An unmarked node whose point no other node
// shares therefore still has its baseline box, and a reader that knows the baseline need only look
// at the marked ones.
//
//   GeometryMarks& marks = graph.arena().geometry_marks;
//   marks.Clear(state.refill_stamp);  // the transaction, on capture
//   node->MoveTo(10, 20);             // marks the node
//   if (marks.Track(state.refill_stamp)) {
//     for (Node* n : marks.Changed()) ...;  // the only boxes that moved
//   }
//
// Marks are generations: a node is marked when its mark equals the current
// one. Generations are unique among all arenas of the process (a serial in
// the high half), so a node of another arena never carries a mark that
// this one's generation could match. The marks belong to the arena's task.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::layoutgraph {

// Marked nodes one generation lists; past this the marks give up (Track
// answers false) until the next Clear. The engine's node limit.
inline constexpr size_t kMaxGeometryMarks = 10000;

class GeometryMarks {
 public:
  // Starts a new generation with no node marked, counting from the
  // baseline of refill `baseline` (0: from no baseline). Keeps the list's
  // storage.
  void Clear(uint64_t baseline);

  // Marks the node; its box is about to be written or was just written.
  void Note(Node* n) {
    if (n->geometry_mark != generation_) NoteSlow(n);
  }
  // The node's top-left reference was replaced. The new point object may
  // be shared with nodes the marks cannot see written, so the marks stop
  // telling until the next Clear.
  void NoteReference(Node* n) {
    Note(n);
    untracked_ = true;
  }

  bool Marked(const Node* n) const { return generation_ != 0 && n->geometry_mark == generation_; }
  // Whether the marks tell every node written since the baseline of
  // refill `baseline` was captured or restored.
  bool Track(uint64_t baseline) const {
    return baseline != 0 && baseline_ == baseline && !untracked_;
  }
  // The marked nodes, each once, in the order first written.
  std::span<Node* const> Changed() const { return changed_; }
  uint64_t Baseline() const { return baseline_; }

 private:
  void NoteSlow(Node* n);

  uint64_t generation_ = 0;  // 0 until the first Clear: nothing is marked
  uint64_t baseline_ = 0;
  bool untracked_ = false;
  std::vector<Node*> changed_;
};

// The first node of the baseline's slots that is not marked although its
// box differs from the one saved for it (another point object, other
// coordinates or size, bit for bit), or null; null also when the marks do
// not track that baseline. A node whose saved point object another slot
// shares is passed over: a write through the other node changes it
// unmarked, and readers of the marks read such nodes live. One pass over
// the slots: for checks in tests and debug builds.
const Node* FindUnmarkedGeometryChange(const Graph& graph, const GraphState& baseline);

}  // namespace vela::layoutgraph
