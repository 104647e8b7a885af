#pragma once
// Records the compiler's passes share beside the compiler itself: the
// budgets and what a compilation shares with the compilations it starts,
// spread deletions, glob statements in force, and the hash tables and
// field sets the passes keep. Not part of the package's API.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text/text_hash.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

struct GlobBudget {
  int64_t limit = kDefaultMaxGlobExpansion;
  int64_t used = 0;
  int64_t created = 0;
};

// One counted endpoint pair: the glob, the syntax edge, the two ends (the
// endpoint fields when creating; the selected edge when selecting) and
// whether it was met selecting existing edges.
struct EdgePair {
  const void* glob = nullptr;
  const void* edge = nullptr;
  const void* src = nullptr;
  const void* dst = nullptr;
  bool selector = false;
  bool operator==(const EdgePair&) const = default;
  friend size_t hash_value(const EdgePair& p) {
    size_t h = 0;
    boost::hash_combine(h, p.glob);
    boost::hash_combine(h, p.edge);
    boost::hash_combine(h, p.src);
    boost::hash_combine(h, p.dst);
    boost::hash_combine(h, p.selector);
    return h;
  }
};

struct EdgeBudget {
  int64_t pair_limit = kDefaultMaxEdgeExpansion;
  int64_t pairs_used = 0;
  int64_t work_limit = kDefaultMaxEdgeExpansionWork;
  int64_t work_used = 0;
  boost::unordered_flat_set<EdgePair> pairs;
};

// What a compilation shares with the compilers it starts for imports and
// filter declarations: the budgets, the file system and the parsed files.
struct SharedCompilation {
  VariableExpansionBudget* var = nullptr;  // in the compilation's arena
  GlobBudget glob;
  EdgeBudget edge;
  std::shared_ptr<const ImportFS> fs;
  bool utf16 = false;
  std::unordered_map<std::string, velaast::Ptr<velaast::Map>> parsed;
  uint32_t compilers = 0;    // compilers started so far, each numbered by it
  bool suspensions = false;  // whether any field or edge was ever suspended
  // Whether any spread placeholder was made: without one, no map holds one
  // (placeholders reach other maps only as copies).
  bool placeholders = false;
  // Every map given placeholders (made there, merged in or copied with it;
  // copies note theirs through Arena::placeholder_maps), for the final
  // sweep. A map may be listed twice, and may hold none any more.
  std::vector<Map*> placeholder_maps;
  // The arenas of the maps listed other than the compilation's own, whose
  // pending spreads are counted (Arena::PendingSpreadCount) with its own.
  std::vector<const Arena*> placeholder_arenas;
};

// One step of a spread deletion's path: a field by its name, or an edge by
// its identifier (relative to the map of the step).
struct SpreadStep {
  velaast::NodePtr field;  // null for an edge
  std::optional<EdgeID> edge;
};

// A deletion written after a spread, replayed on the spread's content: the
// path from the spread's map to the member deleted, which is the last step.
struct SpreadDeletion {
  std::vector<SpreadStep> path;
};

// What matching needs of one element of a glob key path.
struct GlobPart {
  bool glob = false;
  int level = 0;  // MultiGlobLevel of a glob element
};

// Hash tables of the compiler's records by address or key, kept in one array
// (lookups touch one cache line, inserts allocate nothing most of the time).
// An insert may move every entry: hold no reference or iterator to one
// across an insert into the same table, and never rely on their order.
template <typename Key, typename Value>
using FlatMap = boost::unordered_flat_map<Key, Value>;
template <typename Key>
using FlatSet = boost::unordered_flat_set<Key>;
// A flat table keyed by text, looked up by a view without building a string.
template <typename Value>
using FlatTextMap = boost::unordered_flat_map<std::string, Value, base::TextHash, std::equal_to<>>;

// A board field whose content is still its base's (a shell): the field the
// content is read from and the field it was first copied from.
struct ShellSource {
  const Field* content = nullptr;
  Field* origin = nullptr;
};

// A shell in its board's list of shells (SharingState::board_shells_), in
// the order the board made them, which is the order the substitution pass
// meets them in: its source, its place in the list, and whether it still
// shares its content. A shell that takes its own content or a resolved
// result stops sharing for good; its entry in the table of shells may stay
// until the table is cleared, so readers of the table check `live`.
struct ShellRecord {
  Field* shell = nullptr;
  const Field* content = nullptr;
  Field* origin = nullptr;
  uint32_t place = 0;
  bool live = true;
};

// On a field (Node::kind_bits): the field was made a shell (ShareField), so
// it may be a key of the tables kept for shells (their content, the resolved
// result one took, what one stands for). Set and never cleared, so it only
// spares the lookups for the fields without.
constexpr uint16_t kMayBeShell = 2;

// On a field (Node::kind_bits): boards were charged for a copy of the
// field's content before it was counted (SharingState, "contents counted
// after they are charged"). Cleared once it is counted.
constexpr uint16_t kCountPending = 4;

// On a shell that took its base's resolved result in the substitution pass
// (Node::kind_bits, SharingState::TakeShell), so that the pass writes no
// table entry for each of a large document's shells: the field stands for
// the field the result came from until it may change (kTookResult, cleared
// by Unshare); it holds that result's own value and content rather than
// copies (kSharesResult, cleared when it takes its own copy); the result was
// checked to hold no spread placeholder (kPlaceholderFree, kept: the final
// sweep passes the field by). Only the compiler that made the shell reads
// them; a copy of the field starts without.
constexpr uint16_t kTookResult = 8;
constexpr uint16_t kSharesResult = 16;
constexpr uint16_t kPlaceholderFree = 32;

// The units of a content whose count is pending, as the count kept for it
// (SharingState::content_units_) holds them: -1 less one for each board
// charged for it so far.
constexpr int64_t kPendingUnits = -1;

class SharingState;

// The shells a count of copy units reads through (CopyUnits): each shell's
// source, the units counted so far of each content field, and what takes a
// content's count still pending.
struct ShellUnits {
  const FlatMap<const Field*, ShellRecord*>* content = nullptr;  // live ones share
  FlatMap<const Field*, int64_t>* units = nullptr;               // by content field
  SharingState* pending = nullptr;
};

// One glob statement in force in one map.
struct GlobContext {
  const RefContext* ref = nullptr;
  Map* scope = nullptr;
  bool triple = false;
  bool edge = false;     // the statement has edges
  bool selects = false;  // an edge statement that picks existing edges
  // The glob as written: itself, or for the copy made for one board of a
  // board group, the glob written in the group, which holds what every
  // copy applied.
  GlobContext* root = this;
  // What the glob applied to or made, by key: the node's path inside its
  // board, with the boards (ids of their paths, Compiler::BoardIdOf) where
  // that path was recorded and when. A field deleted and made again under
  // the same key is not applied to again.
  struct AppliedEntry {
    uint32_t board = 0;
    uint64_t seq = 0;
  };
  using AppliedSet = FlatMap<std::string, boost::container::small_vector<AppliedEntry, 1>>;
  AppliedSet applied_fields;
  AppliedSet applied_edges;
  int8_t multi_level = -1;          // whether the key path has `**` or `***`; -1 not known yet
  std::vector<GlobPart> part_info;  // of the key path, once needed
};

using velaast::NodePtr;

// The fields one statement reaches: mostly one, without a glob.
using ReachedFields = boost::container::small_vector<Field*, 4>;

// A set of fields that keeps the order they were added in. Merges touch a
// handful of fields, so it searches its list until it grows past
// `kIndexFrom`, then keeps a hash index beside it.
class FieldSet {
 public:
  bool insert(Field* f) {
    if (contains(f)) return false;
    items_.push_back(f);
    if (!index_.empty()) {
      index_.insert(f);
    } else if (items_.size() > kIndexFrom) {
      index_.insert(items_.begin(), items_.end());
    }
    return true;
  }
  bool contains(const Field* f) const {
    if (!index_.empty()) return index_.count(f) != 0;
    return std::find(items_.begin(), items_.end(), f) != items_.end();
  }
  bool empty() const { return items_.empty(); }
  std::span<Field* const> items() const { return {items_.data(), items_.size()}; }

 private:
  static constexpr size_t kIndexFrom = 16;
  boost::container::small_vector<Field*, 8> items_;
  FlatSet<const Field*> index_;
};

}  // namespace vela::velair::internal
