#pragma once
// A record of what the substitution pass changes in place, so that the IR as
// it stood before the pass can be read again without a copy made ahead: each
// node the pass is about to change is recorded once, with what a copy of it
// reads (Node::Copy), and Swap exchanges every recorded node's state with
// its record, so two swaps in a row leave the IR as it was.
//
//   PassUndo undo;
//   undo.Record(field);   // before the pass changes the field
//   ...                    // the pass resolves it in place
//   undo.Swap();           // the field as it stood before
//   Node* before = field->Copy(arena, nullptr);
//   undo.Swap();           // and as the pass left it
//
// Internal to velair (the compiler's shared boards, board_sharing.cpp).
#include <vector>

#include "vela/velair/compiler_records.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

// Whether `a` and `b` read the same to a copy (Node::Copy), and so to the
// record below, which restores what a copy reads: Node::Equal compares what
// the nodes mean, this also the very syntax each holds, the references,
// orders and suspensions, in order. For the debug checks that a field its
// shells share stands as it did when they were made.
bool SameCopyState(const Node& a, const Node& b);

class PassUndo {
 public:
  // Records `n` before it changes. A node is recorded once until Clear:
  // the first record holds the state a Swap goes back to, and going forward
  // again reads the node as it stands, so a later record would only repeat
  // what the first one keeps (and a large map touched again and again would
  // be copied each time).
  void Record(Node* n);
  // Exchanges every recorded node's state with its record.
  void Swap();
  bool empty() const {
    return scalars_.empty() && fields_.empty() && edges_.empty() && lists_.empty();
  }
  // The node states held: one per recorded node, and one per entry of the
  // recorded maps' and arrays' lists.
  size_t held() const {
    return scalars_.size() + fields_.size() + edges_.size() + lists_.size() + nodes_.size();
  }
  void Clear();

 private:
  struct ScalarState {
    Scalar* node = nullptr;
    SyntaxRef<velaast::Node> value;  // its facts are read again when set
    FieldOrder order;
    const ScalarExtra* extra = nullptr;
  };
  struct FieldState {
    Field* node = nullptr;
    Scalar* primary = nullptr;
    Node* composite = nullptr;
    RefList<FieldReference> references;
    FieldOrder declaration;
    FieldOrder composite_order;
    bool suspended = false;
  };
  struct EdgeState {
    Edge* node = nullptr;
    Scalar* primary = nullptr;
    Map* map = nullptr;
    RefList<EdgeReference> references;
    bool suspended = false;
  };
  // A map's or an array's lists, the nodes in `nodes_` from `at`.
  struct ListState {
    Node* node = nullptr;
    size_t at = 0;
    size_t first = 0;   // fields, or an array's values
    size_t second = 0;  // edges
  };

  void SwapList(ListState& s, std::vector<Node*>& other);

  template <typename State>
  static void SwapAll(std::vector<State>& states, bool back, void (*swap)(State&));
  static void SwapScalar(ScalarState& s);
  static void SwapField(FieldState& s);
  static void SwapEdge(EdgeState& s);

  std::vector<ScalarState> scalars_;
  std::vector<FieldState> fields_;
  std::vector<EdgeState> edges_;
  std::vector<ListState> lists_;
  std::vector<Node*> nodes_;
  FlatSet<const Node*> recorded_;
  bool back_ = true;  // the next Swap goes back to the older states
};

}  // namespace vela::velair::internal
