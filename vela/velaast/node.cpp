#include "vela/velaast/node.h"

#include "vela/velaast/arena.h"
#include "vela/velaast/rational.h"

namespace vela::velaast {

namespace {

// The arena references that the nodes destroyed on this thread gave up,
// handed back in one step when the outermost destruction ends: a tree's
// nodes are destroyed together, most often all from one arena.
struct PendingRelease {
  internal::NodeArena* arena = nullptr;
  int64_t count = 0;
  int depth = 0;  // destructions under way on this thread

  void Add(internal::NodeArena* from) {
    if (from != arena) {
      Flush();
      arena = from;
    }
    ++count;
  }
  void Flush() {
    if (arena != nullptr) arena->ReleaseNodes(count);
    arena = nullptr;
    count = 0;
  }
};
thread_local PendingRelease pending_release;

// `arena` is the node's, or null for a node allocated on its own.
template <typename T>
void Destroy(Node* node, internal::NodeArena* arena) {
  T* typed = static_cast<T*>(node);
  if (arena == nullptr) {
    delete typed;
    return;
  }
  PendingRelease& pending = pending_release;
  ++pending.depth;
  typed->~T();
  pending.Add(arena);
  if (--pending.depth == 0) pending.Flush();
}

}  // namespace

Range NodeRange::Get() const {
  if (packed()) {
    return Range{internal::NodeArena::Of(this)->path(), Start(), End()};
  }
  return bits_ == 0 ? Range{} : *whole();
}

Position NodeRange::Decode(uint32_t code) const {
  if (code == 0) return Position{};
  return internal::NodeArena::Of(this)->DecodePosition(code - 1);
}

Position NodeRange::Start() const {
  if (packed()) return Decode(static_cast<uint32_t>(bits_ >> 1) & 0x7fffffff);
  return bits_ == 0 ? Position{} : whole()->start;
}

Position NodeRange::End() const {
  if (packed()) return Decode(static_cast<uint32_t>(bits_ >> 32));
  return bits_ == 0 ? Position{} : whole()->end;
}

void NodeRange::Set(const Range& range) {
  if (!packed() && bits_ != 0) {
    *whole() = range;
    return;
  }
  if (range == Range{}) {
    bits_ = 0;
    return;
  }
  bits_ = reinterpret_cast<uint64_t>(new Range(range));
}

Range& NodeRange::Whole() {
  if (!packed() && bits_ != 0) return *whole();
  auto* made = new Range(Get());
  bits_ = reinterpret_cast<uint64_t>(made);
  return *made;
}

void NodeRange::Clear() {
  if (!packed() && bits_ != 0) delete whole();
  bits_ = 0;
}

void NodeRange::SetParsedStartSlow(internal::NodeArena& arena, Position at) {
  uint32_t code;
  if ((bits_ == 0 || packed()) && arena.EncodePosition(at, code)) {
    bits_ = kPacked | (uint64_t{code} << 1) | (bits_ & ~uint64_t{0xffffffff});
    return;
  }
  if (bits_ == 0) Set(Range{arena.path(), {}, {}});
  SetStart(at);
}

void NodeRange::SetParsedEndSlow(internal::NodeArena& arena, Position at) {
  uint32_t code;
  if ((bits_ == 0 || packed()) && arena.EncodePosition(at, code)) {
    bits_ = kPacked | (bits_ & 0xfffffffe) | (uint64_t{code} << 32);
    return;
  }
  if (bits_ == 0) Set(Range{arena.path(), {}, {}});
  SetEnd(at);
}

void NodeRange::SetStart(Position at) { Whole().start = at; }
void NodeRange::SetEnd(Position at) { Whole().end = at; }
void NodeRange::SetPath(const SourcePath& path) { Whole().path = path; }

namespace {

// Destroys a node of the arena (null: allocated on its own).
void DestroyIn(Node* n, internal::NodeArena* arena) {
  switch (n->kind()) {
    case Kind::kComment:
      return Destroy<Comment>(n, arena);
    case Kind::kBlockComment:
      return Destroy<BlockComment>(n, arena);
    case Kind::kNull:
      return Destroy<Null>(n, arena);
    case Kind::kSuspension:
      return Destroy<Suspension>(n, arena);
    case Kind::kBoolean:
      return Destroy<Boolean>(n, arena);
    case Kind::kNumber:
      return Destroy<Number>(n, arena);
    case Kind::kUnquotedString:
      return Destroy<UnquotedString>(n, arena);
    case Kind::kDoubleQuotedString:
      return Destroy<DoubleQuotedString>(n, arena);
    case Kind::kSingleQuotedString:
      return Destroy<SingleQuotedString>(n, arena);
    case Kind::kBlockString:
      return Destroy<BlockString>(n, arena);
    case Kind::kSubstitution:
      return Destroy<Substitution>(n, arena);
    case Kind::kImport:
      return Destroy<Import>(n, arena);
    case Kind::kArray:
      return Destroy<Array>(n, arena);
    case Kind::kMap:
      return Destroy<Map>(n, arena);
    case Kind::kKey:
      return Destroy<Key>(n, arena);
    case Kind::kKeyPath:
      return Destroy<KeyPath>(n, arena);
    case Kind::kEdge:
      return Destroy<Edge>(n, arena);
    case Kind::kEdgeIndex:
      return Destroy<EdgeIndex>(n, arena);
  }
}

}  // namespace

static_assert(internal::NodeArena::kPageBytes == internal::kNodeArenaPageBytes);

namespace internal {

// Holds and waiting nodes. A node's word changes without the arena's lock
// only by handles taken and dropped (counts); its waiting bit is set and
// cleared only under the lock, and a node is put on the waiting list exactly
// when its bit is set, so the list's owner and a dropped last handle never
// both destroy it:
// - the last handle of a node of a held arena leaves it waiting (bit set,
//   on the list), count 0;
// - a handle taken to a waiting node (only code pointing at it under a hold
//   can) and dropped again leaves it waiting, count 0;
// - when the last hold ends, a waiting node without handles is destroyed,
//   and one with handles stops waiting: its last handle destroys it.
// An arena without holds cannot get a handle to a node without one: it
// takes the old path, destroying the node at once without the lock.

void HoldArena(NodeArena* arena) {
  arena->AddReference();
  std::lock_guard lock(arena->hold_mutex);
  arena->holds.fetch_add(1, std::memory_order_acq_rel);
}

void ReleaseArenaHold(NodeArena* arena) {
  std::vector<const Node*> doomed;
  {
    std::lock_guard lock(arena->hold_mutex);
    if (arena->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      for (const Node* node : arena->waiting) {
        uint32_t word = node->word_.load(std::memory_order_acquire);
        for (;;) {
          if (word < Node::kOne) {
            doomed.push_back(node);
            break;
          }
          if (node->word_.compare_exchange_weak(word, word & ~Node::kWaitingBit,
                                                std::memory_order_acq_rel)) {
            break;
          }
        }
      }
      std::vector<const Node*>().swap(arena->waiting);
    }
  }
  for (const Node* node : doomed) DestroyIn(const_cast<Node*>(node), arena);
  arena->ReleaseNodes(1);
}

void LastHandleGone(const Node* node, uint32_t word, bool counted) {
  NodeArena* arena = nullptr;
  if ((word & Node::kArenaBit) != 0) {
    arena = NodeArena::Of(node);
    if ((word & Node::kWaitingBit) != 0 || arena->holds.load(std::memory_order_acquire) != 0)
        [[unlikely]] {
      SettleHeldNode(node, arena, counted);
      return;
    }
  }
  DestroyIn(const_cast<Node*>(node), arena);
}

// The last handle of a node of a held arena, or of a waiting node, goes.
void SettleHeldNode(const Node* node, NodeArena* arena, bool counted) {
  // The lock outlives a concurrent end of the last hold, which may free the
  // arena once the node is settled.
  arena->AddReference();
  bool destroy = false;
  {
    std::lock_guard lock(arena->hold_mutex);
    uint32_t word = node->word_.load(std::memory_order_acquire);
    for (;;) {
      uint32_t count = word / Node::kOne;
      uint32_t waiting = word & Node::kWaitingBit;
      uint32_t next;
      if (count > (counted ? 1u : 0u)) {
        // A handle was taken meanwhile: it settles the node when dropped.
        if (!counted || word >= Node::kSticky) break;
        next = word - Node::kOne;
      } else if (waiting != 0) {
        // On the list already: it settles the node.
        if (!counted) break;
        next = word - Node::kOne;
      } else if (arena->holds.load(std::memory_order_acquire) != 0) {
        next = (counted ? word - Node::kOne : word) | Node::kWaitingBit;
      } else {
        destroy = true;  // no hold: no handle can be taken to it any more
        break;
      }
      if (node->word_.compare_exchange_weak(word, next, std::memory_order_acq_rel)) {
        if (waiting == 0 && (next & Node::kWaitingBit) != 0) arena->waiting.push_back(node);
        break;
      }
    }
  }
  if (destroy) DestroyIn(const_cast<Node*>(node), arena);
  arena->ReleaseNodes(1);
}

}  // namespace internal

void DestroyNode(const Node* node) {
  auto* n = const_cast<Node*>(node);
  bool in_arena = (n->word_.load(std::memory_order_relaxed) & Node::kArenaBit) != 0;
  DestroyIn(n, in_arena ? internal::NodeArena::Of(n) : nullptr);
}

std::string Type(const Node& node) {
  switch (node.kind()) {
    case Kind::kComment:
      return "comment";
    case Kind::kBlockComment:
      return "block comment";
    case Kind::kNull:
      return "null";
    case Kind::kSuspension:
      return "suspension";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kNumber:
      return "number";
    case Kind::kUnquotedString:
      return "unquoted string";
    case Kind::kDoubleQuotedString:
      return "double quoted string";
    case Kind::kSingleQuotedString:
      return "single quoted string";
    case Kind::kBlockString:
      return static_cast<const BlockString&>(node).tag + " block string";
    case Kind::kSubstitution:
      return "substitution";
    case Kind::kImport:
      return "import";
    case Kind::kArray:
      return "array";
    case Kind::kMap:
      return "map";
    case Kind::kKey:
      return "map key";
    case Kind::kKeyPath:
      return "key path";
    case Kind::kEdge:
      return "edge";
    case Kind::kEdgeIndex:
      return "edge index";
  }
  return "";
}

namespace {

void AppendParts(std::vector<NodePtr>& out, const List<InterpolationBox>& parts) {
  for (const InterpolationBox& part : parts) {
    if (part.substitution != nullptr) out.push_back(part.substitution);
  }
}

void AppendPath(std::vector<NodePtr>& out, const List<StringBox>& path) {
  for (const StringBox& element : path) {
    if (element) out.push_back(element.Unbox());
  }
}

template <typename T>
void AppendIf(std::vector<NodePtr>& out, const Ptr<T>& node) {
  if (node != nullptr) out.push_back(node);
}

}  // namespace

std::vector<NodePtr> Children(const Node& node) {
  std::vector<NodePtr> out;
  switch (node.kind()) {
    case Kind::kUnquotedString:
      AppendParts(out, static_cast<const UnquotedString&>(node).value);
      break;
    case Kind::kDoubleQuotedString:
      AppendParts(out, static_cast<const DoubleQuotedString&>(node).value);
      break;
    case Kind::kSubstitution:
      AppendPath(out, static_cast<const Substitution&>(node).path);
      break;
    case Kind::kImport:
      AppendPath(out, static_cast<const Import&>(node).path);
      break;
    case Kind::kKeyPath:
      AppendPath(out, static_cast<const KeyPath&>(node).path);
      break;
    case Kind::kArray:
      for (const ArrayNodeBox& box : static_cast<const Array&>(node).nodes) {
        if (box) out.push_back(box.Unbox());
      }
      break;
    case Kind::kMap:
      for (const MapNodeBox& box : static_cast<const Map&>(node).nodes) {
        if (box) out.push_back(box.Unbox());
      }
      break;
    case Kind::kKey: {
      const auto& key = static_cast<const Key&>(node);
      AppendIf(out, key.key);
      for (const auto& edge : key.edges) AppendIf(out, edge);
      AppendIf(out, key.edge_index);
      AppendIf(out, key.edge_key);
      if (key.primary) out.push_back(key.primary.Unbox());
      if (key.value) out.push_back(key.value.Unbox());
      break;
    }
    case Kind::kEdge: {
      const auto& edge = static_cast<const Edge&>(node);
      AppendIf(out, edge.src);
      AppendIf(out, edge.dst);
      break;
    }
    default:
      break;
  }
  return out;
}

void Walk(const NodePtr& node, const std::function<bool(const NodePtr&)>& visit) {
  if (node == nullptr) return;
  if (!visit(node)) return;
  for (const NodePtr& child : Children(*node)) Walk(child, visit);
}

namespace {

std::string_view FirstLiteral(const List<InterpolationBox>& parts) {
  if (!parts.empty() && parts.front().string.has_value()) return *parts.front().string;
  return "";
}

List<InterpolationBox> SinglePart(std::string_view text) {
  List<InterpolationBox> parts(1);
  parts[0].string = text;
  return parts;
}

List<InterpolationBox> Coalesced(const List<InterpolationBox>& parts) {
  std::string text;
  for (const InterpolationBox& part : parts) {
    if (!part.string.has_value()) break;
    text += *part.string;
  }
  return SinglePart(text);
}

}  // namespace

std::string ScalarString(const Node& node) { return std::string(ScalarStringView(node)); }

namespace internal {

std::string_view ScalarStringViewAnyKind(const Node& node) {
  switch (node.kind()) {
    case Kind::kBoolean:
      return static_cast<const Boolean&>(node).value ? "true" : "false";
    case Kind::kNumber:
      return static_cast<const Number&>(node).raw;
    case Kind::kUnquotedString:
      return FirstLiteral(static_cast<const UnquotedString&>(node).value);
    case Kind::kDoubleQuotedString:
      return FirstLiteral(static_cast<const DoubleQuotedString&>(node).value);
    case Kind::kSingleQuotedString:
      return static_cast<const SingleQuotedString&>(node).value;
    case Kind::kBlockString:
      return static_cast<const BlockString&>(node).value;
    default:
      return "";
  }
}

}  // namespace internal

void SetString(Node& node, std::string text) {
  switch (node.kind()) {
    case Kind::kUnquotedString:
      static_cast<UnquotedString&>(node).value = SinglePart(std::move(text));
      break;
    case Kind::kDoubleQuotedString:
      static_cast<DoubleQuotedString&>(node).value = SinglePart(std::move(text));
      break;
    case Kind::kSingleQuotedString: {
      auto& single = static_cast<SingleQuotedString&>(node);
      single.raw.clear();
      single.value = std::move(text);
      break;
    }
    case Kind::kBlockString:
      static_cast<BlockString&>(node).value = std::move(text);
      break;
    default:
      break;
  }
}

NodePtr CopyString(const Node& node) {
  switch (node.kind()) {
    case Kind::kUnquotedString:
      return MakeNode<UnquotedString>(static_cast<const UnquotedString&>(node));
    case Kind::kDoubleQuotedString:
      return MakeNode<DoubleQuotedString>(static_cast<const DoubleQuotedString&>(node));
    case Kind::kSingleQuotedString:
      return MakeNode<SingleQuotedString>(static_cast<const SingleQuotedString&>(node));
    case Kind::kBlockString:
      return MakeNode<BlockString>(static_cast<const BlockString&>(node));
    default:
      return nullptr;
  }
}

void Coalesce(Node& node) {
  if (node.kind() == Kind::kUnquotedString) {
    auto& s = static_cast<UnquotedString&>(node);
    s.value = Coalesced(s.value);
  } else if (node.kind() == Kind::kDoubleQuotedString) {
    auto& s = static_cast<DoubleQuotedString&>(node);
    s.value = Coalesced(s.value);
  }
}

ScalarBox ScalarBoxOf(const ValueBox& value) { return ScalarBox(value.Unbox()); }
StringBox StringBoxOf(const ValueBox& value) { return StringBox(value.Unbox()); }

}  // namespace vela::velaast
