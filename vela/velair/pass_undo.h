#pragma once
// A record of what the substitution pass changes in place, so that the IR as
// it stood before the pass can be read again without a copy made ahead: each
// node the pass is about to change is recorded once, with what a copy of it
// reads (Node::Copy), and Swap exchanges every recorded node's state with
// its record, so two swaps in a row leave the IR as it was.
//
//   PassUndo undo;
//   undo.Start(owner);    // the number of the compiler whose pass it is
//   undo.Record(field);   // before the pass changes the field
//   ...                    // the pass resolves it in place
//   undo.Swap();           // the field as it stood before
//   Node* before = field->Copy(arena, nullptr);
//   undo.Swap();           // and as the pass left it
//
// Internal to velair (the compiler's shared boards, board_sharing.cpp).
#include <cassert>
#include <cstdint>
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

// The bit of Node::compile_mark that says the node is recorded, beside the
// marks of the compiler numbered in `compile_mark_owner` (which keeps it).
constexpr uint8_t kRecordedMark = 0x80;

// The mark the compiler numbered `owner` gave `n` (zero for none), and
// setting it, which keeps the record's bit.
inline uint8_t CompilerMark(const Node& n, uint32_t owner) {
  return n.compile_mark_owner == owner ? n.compile_mark & ~kRecordedMark : 0;
}
inline void SetCompilerMark(Node& n, uint32_t owner, uint8_t mark) {
  uint8_t kept = n.compile_mark_owner == owner ? n.compile_mark & kRecordedMark : 0;
  n.compile_mark_owner = owner;
  n.compile_mark = static_cast<uint8_t>(kept | mark);
}

class PassUndo {
 public:
  // The lists start with the room a record left on this thread (Room).
  PassUndo();
  ~PassUndo();
  PassUndo(const PassUndo&) = delete;
  PassUndo& operator=(const PassUndo&) = delete;

  // Begins a record for the pass of the compiler numbered `owner`, whose
  // marks hold which nodes are recorded. A compiler's pass runs once, so a
  // node recorded in it stays marked: Clear ends the record.
  void Start(uint32_t owner) {
    Clear();
    owner_ = owner;
  }
  // Records `n` before it changes. A node is recorded once: the first
  // record holds the state a Swap goes back to, and going forward again
  // reads the node as it stands, so a later record would only repeat what
  // the first one keeps (and a large map touched again and again would be
  // copied each time). The mark is in the node, which the pass is about to
  // change anyway, instead of in a set as large as the pass's changes.
  void Record(Node* n) {
    if (n->compile_mark_owner == owner_ && (n->compile_mark & kRecordedMark) != 0) {
      assert(recorded_.contains(n));
      return;
    }
    RecordNew(n);
  }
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
    [[no_unique_address]] FieldOrder composite_order;
    bool suspended = false;  // in the tail of the order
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
    uint32_t first = 0;   // fields, or an array's values
    uint32_t second = 0;  // edges
  };
  // A large document's pass records tens of thousands of each.
  static_assert(sizeof(FieldState) == 64);
  static_assert(sizeof(ListState) == 24);

  // The lists of a record. A large document's pass records hundreds of
  // thousands of node states: lists grown afresh in each compilation would
  // copy themselves at each doubling into pages the system has to map and
  // clear, so the room of the last record on a thread is kept for the next
  // (up to kKeptRoomBytes), emptied.
  struct Room {
    std::vector<ScalarState> scalars;
    std::vector<FieldState> fields;
    std::vector<EdgeState> edges;
    std::vector<ListState> lists;
    std::vector<Node*> nodes;
    std::vector<Node*> swapped;  // the lists Swap reads back, then `nodes`
    size_t Bytes() const;
  };
  static constexpr size_t kKeptRoomBytes = size_t{64} << 20;
  static Room& ThreadRoom();
  void Exchange(Room& room);

  void RecordNew(Node* n);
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
  std::vector<Node*> swapped_;
  uint32_t owner_ = 0;
#ifndef NDEBUG
  // The nodes recorded since Clear: a marked node is one of them.
  FlatSet<const Node*> recorded_;
#endif
  bool back_ = true;  // the next Swap goes back to the older states
};

}  // namespace vela::velair::internal
