#pragma once
// Small helpers of the compiler's passes: saturating counts, names and
// their index keys, boards above a node, the units a copy costs, name
// indexes, key paths, ancestors and spread placeholders. Not part of the
// package's API.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vela/velair/compiler_records.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

inline int64_t SatAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  return a + b;
}

template <typename Handle>
bool IsUnderscore(const Handle& n) {
  return n != nullptr && velaast::IsUnquoted(*n) && velaast::ScalarStringView(*n) == "_";
}

// The index key of a name: folded text, plus the quoting when the text is a
// reserved word (a quoted keyword is an ordinary name).
std::string NameKey(const velaast::Node& name);

// Whether two names have the same index key, without building the keys
// for ASCII names. Most pairs differ in their first or last letter, which
// settles it when both are ASCII there: a rune written in one byte folds to
// one byte, and only such a rune makes an ASCII byte of a folded text at
// the start or the end.
bool SameNameKey(const velaast::Node& a, const velaast::Node& b);

std::string DottedName(const velaast::Substitution& s);

// The nearest ancestor that is a board (its map, or the root field).
inline Node* ParentBoard(const Node* node) {
  for (Node* p = node->parent; p != nullptr; p = p->parent) {
    if (IsBoard(p)) return p;
  }
  return nullptr;
}

inline Map* BoardMap(Node* board) {
  if (board == nullptr) return nullptr;
  if (board->kind == NodeKind::kMap) return static_cast<Map*>(board);
  return board->kind == NodeKind::kField ? static_cast<Field*>(board)->map() : nullptr;
}

// Units of work a copy of `node` costs: one per node plus its references
// and the bytes of its texts. Stops counting once `cap` is passed. A field
// in `shared` (a board field whose content is still shared) counts the
// content it stands for. With `kept`, a walk from a board keeps the count
// of each subtree a later count may reach again, and reads such a count
// instead of walking the subtree: the content of a field that lies
// elsewhere (its parent link is not the field: a subtree a board shares
// with its base), the content of each of a board's fields, and every board
// below it (so a board counted with its base is not walked again).
int64_t CopyUnits(const Node* root, int64_t cap, const ShellUnits* shared = nullptr,
                  std::unordered_map<const Node*, int64_t>* kept = nullptr);

// CopyUnits of `root` without a cap, or -1 when a node below it was changed
// by the substitution pass of the compiler numbered `owner` (its PassUndo
// record marks what it changed).
int64_t UnchangedCopyUnits(const Node* root, uint32_t owner);

// The 32 bits an index keeps of a hash, the high bits mixed in.
inline uint32_t IndexHash(uint64_t h) {
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// The hash a name index keeps of a name of text `text`: names that fold
// alike hash alike. A short folded text of common ASCII characters is held
// in its hash whole (NameHashIsWhole), so that two such hashes are equal
// only for equal folded texts; other texts are hashed.
uint32_t NameTextHash(std::string_view text);
inline bool NameHashIsWhole(uint32_t hash) { return (hash >> 31) != 0; }

// A field's name as the name index hashes it (NameTextHash), kept in the
// field once asked, with whether the name is all ASCII (Field::name_ascii).
uint32_t FieldNameHash(const Field& f);

// Starts `index` over when the list of `size` entries changed under it.
template <typename T>
void RestartIndex(NodeIndex<T>& index, size_t size) {
  if (index.covered > size) index.Drop();
  if (index.covered == 0 && index.count != 0) {
    std::fill_n(index.slots, index.capacity, typename NodeIndex<T>::Slot{});
    index.count = 0;
  }
}

// Makes room in `index` for `more` entries (at most half the slots full).
// An index catching up with many entries at once takes its room once: each
// doubling on the way would leave its slots behind in the arena.
template <typename T>
void GrowIndex(Arena& arena, NodeIndex<T>& index, size_t more = 1) {
  using Slot = typename NodeIndex<T>::Slot;
  if ((size_t{index.count} + more) * 2 <= index.capacity) return;
  size_t capacity = index.capacity == 0 ? 32 : size_t{index.capacity} * 2;
  while (capacity < (size_t{index.count} + more) * 2) capacity *= 2;
  Slot* slots = arena.AllocateArray<Slot>(capacity);
  std::fill_n(slots, capacity, Slot{});
  const auto mask = static_cast<uint32_t>(capacity - 1);
  for (uint32_t i = 0; i < index.capacity; ++i) {
    const Slot& old = index.slots[i];
    if (old.Free()) continue;
    uint32_t at = old.hash & mask;
    while (!slots[at].Free()) at = (at + 1) & mask;
    slots[at] = old;
  }
  index.slots = slots;
  index.capacity = static_cast<uint32_t>(capacity);
}

// RelIDA(base, field) as a path of the arena, for a field reached through
// fields only: their names are kept already, so nothing is kept again.
SyntaxPath RelFieldPath(Arena& arena, const Map* base, const Field* field);

inline bool CompletePath(const velaast::Ptr<velaast::KeyPath>& kp) {
  if (kp == nullptr || kp->path.empty()) return false;
  for (const auto& b : kp->path) {
    if (b.Unbox() == nullptr) return false;
  }
  return true;
}

inline std::vector<NodePtr> PathNodes(const velaast::KeyPath& kp) {
  std::vector<NodePtr> out;
  for (const auto& b : kp.path) out.push_back(b.Unbox());
  return out;
}

inline bool IsNullBox(const velaast::ScalarBox& p, const velaast::ValueBox& v) {
  return p.As<velaast::Null>() != nullptr || v.As<velaast::Null>() != nullptr;
}

inline velaast::Ptr<velaast::Suspension> SuspensionOf(const velaast::Key& k) {
  if (auto s = k.primary.As<velaast::Suspension>()) return s;
  return k.value.As<velaast::Suspension>();
}

inline bool IsAncestor(const Node* maybe, const Node* n) {
  for (const Node* p = n; p != nullptr; p = p->parent) {
    if (p == maybe) return true;
  }
  return false;
}

// Whether a spread placeholder lies anywhere below `n` (placeholders.cpp).
bool HoldsPlaceholders(const Node* n);

bool HasPlaceholders(const Map* m);

}  // namespace vela::velair::internal
