// The compiler: statements into fields and edges, boards over their bases,
// then the substitution pass, under the budgets of one compilation.
#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/lib/textmeasure/substitution.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velair/config.h"
#include "vela/velair/internal.h"
#include "vela/velair/pattern.h"
#include "vela/velair/tween.h"
#include "vela/velair/velair.h"

namespace vela::velair {

namespace {

using internal::BoardKind;
using internal::BoardKindOf;
using internal::FieldKeywordOf;
using internal::IsBoard;
using internal::KeywordOf;

// Frames of one animated step: one per 40 ms of the duration, at most this
// many, so a long duration cannot make a step cost more than this many copies.
constexpr int64_t kMaxTweenFrames = 120;

// Maps with at most this many fields are searched in order rather than
// through a name index: building the index costs more than it saves.
constexpr size_t kLinearLookupFields = 8;

// Fields that glob statements may create in one compilation, whatever the
// work budget: each is a node the caller pays for in memory.
constexpr int64_t kMaxGlobCreatedFields = 10000;

struct GlobBudgetCompile {
  int64_t limit = kDefaultMaxGlobExpansion;
  int64_t used = 0;
  int64_t created = 0;
};

// One counted endpoint pair: the glob, the syntax edge, the two ends (the
// endpoint fields when creating; the selected edge when selecting) and
// whether it was met selecting existing edges.
struct EdgePairCompile {
  const void* glob = nullptr;
  const void* edge = nullptr;
  const void* src = nullptr;
  const void* dst = nullptr;
  bool selector = false;
  auto operator<=>(const EdgePairCompile&) const = default;
};

struct EdgeBudgetCompile {
  int64_t pair_limit = kDefaultMaxEdgeExpansion;
  int64_t pairs_used = 0;
  int64_t work_limit = kDefaultMaxEdgeExpansionWork;
  int64_t work_used = 0;
  std::set<EdgePairCompile> pairs;
};

// What a compilation shares with the compilers it starts for imports and
// filter declarations: the budgets, the file system and the parsed files.
struct SharedCompile {
  VariableExpansionBudget* var = nullptr;  // in the compilation's arena
  GlobBudgetCompile glob;
  EdgeBudgetCompile edge;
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
};

// A deletion written after a spread, replayed on the spread's content.
struct SpreadDeletionCompile {
  std::vector<velaast::NodePtr> path;  // from the spread's map; the field last
  std::optional<EdgeID> edge;          // an edge of the map `path` leads to
};

// What matching needs of one element of a glob key path.
struct GlobPartCompile {
  bool glob = false;
  int level = 0;  // MultiGlobLevel of a glob element
};

// One glob statement in force in one map.
struct GlobCompile {
  const RefContext* ref = nullptr;
  Map* scope = nullptr;
  bool triple = false;
  bool edge = false;     // the statement has edges
  bool selects = false;  // an edge statement that picks existing edges
  // The glob as written: itself, or for the copy made for one board of a
  // board group, the glob written in the group, which holds what every
  // copy applied.
  GlobCompile* root = this;
  // What the glob applied to or made, by key: the node's path inside its
  // board, with the boards (ids of their paths, Compiler::BoardIdOf) where
  // that path was recorded and when. A field deleted and made again under
  // the same key is not applied to again.
  struct AppliedEntry {
    uint32_t board = 0;
    uint64_t seq = 0;
  };
  using AppliedSet =
      std::unordered_map<std::string, boost::container::small_vector<AppliedEntry, 1>>;
  AppliedSet applied_fields;
  AppliedSet applied_edges;
  int8_t multi_level = -1;  // whether the key path has `**` or `***`; -1 not known yet
  std::vector<GlobPartCompile> part_info;  // of the key path, once needed
};

using velaast::NodePtr;

// The fields one statement reaches: mostly one, without a glob.
using FieldListCompile = boost::container::small_vector<Field*, 4>;

// A set of fields that keeps the order they were added in. Merges touch a
// handful of fields, so it searches its list until it grows past
// `kIndexFrom`, then keeps a hash index beside it.
class FieldSetCompile {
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
  std::unordered_set<const Field*> index_;
};

int64_t SatAddCompile(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  return a + b;
}

template <typename Handle>
bool IsUnderscoreCompile(const Handle& n) {
  return n != nullptr && velaast::IsUnquoted(*n) && velaast::ScalarStringView(*n) == "_";
}

// The index key of a name: folded text, plus the quoting when the text is a
// reserved word (a quoted keyword is an ordinary name).
std::string NameKeyCompile(const velaast::Node& name) {
  std::string folded = FoldString(velaast::ScalarStringView(name));
  if (!internal::ReservedKeywordOf(velaast::ScalarStringView(name)).empty()) {
    return (velaast::IsUnquoted(name) ? "k:" : "q:") + folded;
  }
  return "n:" + folded;
}

// Whether two names have the same index key, without building the keys
// for ASCII names. Most pairs differ in their first or last letter, which
// settles it when both are ASCII there: a rune written in one byte folds to
// one byte, and only such a rune makes an ASCII byte of a folded text at
// the start or the end.
bool SameNameKeyCompile(const velaast::Node& a, const velaast::Node& b) {
  std::string_view ta = velaast::ScalarStringView(a);
  std::string_view tb = velaast::ScalarStringView(b);
  auto lower = internal::LowerAscii;
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!ta.empty() && !tb.empty()) {
    if (ascii(ta.front()) && ascii(tb.front()) && lower(ta.front()) != lower(tb.front())) {
      return false;
    }
    if (ascii(ta.back()) && ascii(tb.back()) && lower(ta.back()) != lower(tb.back())) {
      return false;
    }
  }
  bool same_text = ta.size() == tb.size();
  for (size_t i = 0; same_text && i < ta.size(); ++i) same_text = lower(ta[i]) == lower(tb[i]);
  if (!same_text) {
    // Texts that differ beyond ASCII case may still fold alike.
    if (internal::IsAscii(ta) && internal::IsAscii(tb)) return false;
    return NameKeyCompile(a) == NameKeyCompile(b);
  }
  // The same folded text: the keys differ only for a reserved word written
  // quoted on one side and unquoted on the other.
  if (velaast::IsUnquoted(a) == velaast::IsUnquoted(b)) return true;
  return internal::ReservedKeywordOf(ta).empty();
}

std::string DottedNameCompile(const velaast::Substitution& s) {
  std::string out;
  for (size_t i = 0; i < s.path.size(); ++i) {
    if (i > 0) out += ".";
    if (s.path[i].Unbox() != nullptr) out += velaast::ScalarString(s.path[i]);
  }
  return out;
}

// The nearest ancestor that is a board (its map, or the root field).
Node* ParentBoardCompile(const Node* node) {
  for (Node* p = node->parent; p != nullptr; p = p->parent) {
    if (IsBoard(p)) return p;
  }
  return nullptr;
}

Map* BoardMapCompile(Node* board) {
  if (board == nullptr) return nullptr;
  if (board->kind == NodeKind::kMap) return static_cast<Map*>(board);
  return board->kind == NodeKind::kField ? static_cast<Field*>(board)->map() : nullptr;
}

// Units of work a copy of `node` costs: one per node plus its references
// and the bytes of its texts. Stops counting once `cap` is passed. A field
// in `shared` (a board field whose content is still shared) counts the
// content it stands for.
struct ShellUnitsCompile {
  const std::unordered_map<const Field*, const Field*>* content = nullptr;
  std::unordered_map<const Field*, int64_t>* units = nullptr;  // by content field
};

int64_t CopyUnitsCompile(const Node* root, int64_t cap, const ShellUnitsCompile* shared = nullptr) {
  int64_t units = 0;
  boost::container::small_vector<const Node*, 64> stack{root};
  while (!stack.empty() && units <= cap) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    switch (n->kind) {
      case NodeKind::kScalar: {
        const auto* s = static_cast<const Scalar*>(n);
        units = SatAddCompile(units, 1);
        units = SatAddCompile(units, static_cast<int64_t>(s->ValueTextSize()));
        break;
      }
      case NodeKind::kField: {
        const auto* f = static_cast<const Field*>(n);
        units = SatAddCompile(units, 1 + static_cast<int64_t>(f->references.size()));
        if (f->composite == nullptr && shared != nullptr && !shared->content->empty()) {
          if (auto it = shared->content->find(f); it != shared->content->end()) {
            const Field* content = it->second;
            auto u = shared->units->find(content);
            if (u == shared->units->end()) {
              u = shared->units
                      ->emplace(content, CopyUnitsCompile(content->composite,
                                                          std::numeric_limits<int64_t>::max()))
                      .first;
            }
            units = SatAddCompile(units, u->second);
          }
        }
        stack.push_back(f->composite);
        stack.push_back(f->primary);
        break;
      }
      case NodeKind::kEdge: {
        const auto* e = static_cast<const Edge*>(n);
        units = SatAddCompile(
            units, 1 + static_cast<int64_t>(e->references.size() + e->id.src_path.size() +
                                            e->id.dst_path.size()));
        stack.push_back(e->map);
        stack.push_back(e->primary);
        break;
      }
      case NodeKind::kMap: {
        const auto* m = static_cast<const Map*>(n);
        units = SatAddCompile(units, 1 + static_cast<int64_t>(m->fields.size() + m->edges.size()));
        for (size_t i = m->edges.size(); i-- > 0;) stack.push_back(m->edges[i]);
        for (size_t i = m->fields.size(); i-- > 0;) stack.push_back(m->fields[i]);
        break;
      }
      case NodeKind::kArray: {
        const auto* a = static_cast<const Array*>(n);
        units = SatAddCompile(units, 1 + static_cast<int64_t>(a->values.size()));
        for (size_t i = a->values.size(); i-- > 0;) stack.push_back(a->values[i]);
        break;
      }
    }
  }
  return units;
}

struct ResolvedEdgeID {
  EdgeID id;
  Map* map = nullptr;
  std::vector<NodePtr> common;
  std::string err;
};

// The 32 bits an index keeps of a hash, the high bits mixed in.
uint32_t IndexHashCompile(uint64_t h) {
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// The key of an edge in its map's index: its source end then its
// destination end, each as the folded texts of its parts and its arrowhead.
uint32_t EdgeEndsHashCompile(const EdgeID& id) {
  uint64_t h = internal::kFoldHashSeed;
  for (const auto* end : {&id.src_path, &id.dst_path}) {
    h = (h ^ end->size()) * 0x100000001b3ULL;
    for (const auto& part : *end) {
      h = internal::FoldHash(velaast::ScalarStringView(*part), h);
      h = (h ^ 0xff) * 0x100000001b3ULL;  // no UTF-8 text holds this byte
    }
    bool arrow = end == &id.src_path ? id.src_arrow : id.dst_arrow;
    h = (h ^ (arrow ? 1 : 2)) * 0x100000001b3ULL;
  }
  return IndexHashCompile(h);
}

uint32_t EdgeEndsHashCompile(const Edge& e) {
  if (!e.ends_hashed) {
    e.ends_hash = EdgeEndsHashCompile(e.id);
    e.ends_hashed = true;
  }
  return e.ends_hash;
}

bool SameEdgeEndsCompile(const EdgeID& a, const EdgeID& b) {
  return a.src_arrow == b.src_arrow && a.dst_arrow == b.dst_arrow &&
         internal::FoldedPathEqual(a.src_path, b.src_path) &&
         internal::FoldedPathEqual(a.dst_path, b.dst_path);
}

// A field's name hashes as its folded text: a reserved word written quoted
// and unquoted hashes alike, and the names tell them apart when compared.
uint32_t NameHashCompile(const velaast::Node& name) {
  return IndexHashCompile(internal::FoldHash(velaast::ScalarStringView(name)));
}

uint32_t NameHashCompile(const Field& f) {
  if (!f.name_hashed) {
    f.name_hash = NameHashCompile(*f.name);
    f.name_hashed = true;
  }
  return f.name_hash;
}

// Starts `index` over when the list of `size` entries changed under it.
template <typename T>
void RestartIndexCompile(NodeIndex<T>& index, size_t size) {
  if (index.covered > size) index.Drop();
  if (index.covered == 0 && index.count != 0) {
    std::fill_n(index.slots, index.capacity, typename NodeIndex<T>::Slot{0, nullptr});
    index.count = 0;
  }
}

// Makes room in `index` for one more entry (at most half the slots full).
template <typename T>
void GrowIndexCompile(Arena& arena, NodeIndex<T>& index) {
  using Slot = typename NodeIndex<T>::Slot;
  if (size_t{index.count + 1} * 2 <= index.capacity) return;
  uint32_t capacity = index.capacity == 0 ? 32 : index.capacity * 2;
  Slot* slots = arena.AllocateArray<Slot>(capacity);
  std::fill_n(slots, capacity, Slot{0, nullptr});
  for (uint32_t i = 0; i < index.capacity; ++i) {
    const Slot& old = index.slots[i];
    if (old.node == nullptr) continue;
    uint32_t at = old.hash & (capacity - 1);
    while (slots[at].node != nullptr) at = (at + 1) & (capacity - 1);
    slots[at] = old;
  }
  index.slots = slots;
  index.capacity = capacity;
}

// RelIDA(base, field) as a path of the arena, for a field reached through
// fields only: their names are kept already, so nothing is kept again.
SyntaxPath RelFieldPathCompile(Arena& arena, const Map* base, const Field* field) {
  boost::container::small_vector<SyntaxRef<velaast::Node>, 8> names;
  bool fields_only = internal::WalkRelIDA(
      base, field, [&](const Field* f) { names.push_back(f->name); },
      [](const Edge*) { return false; });
  // an edge is named by a text made for it
  if (!fields_only) return arena.KeepPath(RelIDA(base, field));
  std::reverse(names.begin(), names.end());
  return arena.KeptPath(names);
}

size_t CountUnderscoresCompile(const SyntaxPath& path) {
  size_t n = 0;
  while (n < path.size() && IsUnderscoreCompile(path[n])) ++n;
  return n == path.size() ? 0 : n;
}

ResolvedEdgeID ResolveEdgeCompile(Arena& arena, const EdgeID& in, Map* map) {
  ResolvedEdgeID r;
  r.id = in;
  r.map = map;
  size_t n = std::max(CountUnderscoresCompile(in.src_path), CountUnderscoresCompile(in.dst_path));
  if (n > 0) {
    std::vector<NodePtr> src = in.src_path.Counted();
    std::vector<NodePtr> dst = in.dst_path.Counted();
    for (size_t k = 0; k < n; ++k) {
      if (src.empty() || dst.empty()) {
        r.err = "field key must contain more than underscores";
        return r;
      }
      Field* owner = ParentField(r.map);
      for (auto* path : {&src, &dst}) {
        if (IsUnderscoreCompile(path->front())) {
          path->erase(path->begin());
        } else {
          path->insert(path->begin(),
                       owner == nullptr ? velaast::RawString("root", true) : owner->name);
        }
      }
      r.map = ParentMap(r.map);
      if (r.map == nullptr) {
        r.err = "invalid underscore";
        return r;
      }
    }
    r.id.src_path = arena.KeepPath(src);
    r.id.dst_path = arena.KeepPath(dst);
  }
  while (r.id.src_path.size() > 1 && r.id.dst_path.size() > 1 &&
         internal::FoldEqual(velaast::ScalarStringView(*r.id.src_path[0]),
                             velaast::ScalarStringView(*r.id.dst_path[0])) &&
         velaast::ScalarStringView(*r.id.src_path[0]).find('*') == std::string_view::npos) {
    r.common.push_back(r.id.src_path.front());
    r.id.src_path.DropFront();
    r.id.dst_path.DropFront();
  }
  return r;
}

bool CompletePathCompile(const velaast::Ptr<velaast::KeyPath>& kp) {
  if (kp == nullptr || kp->path.empty()) return false;
  for (const auto& b : kp->path) {
    if (b.Unbox() == nullptr) return false;
  }
  return true;
}

std::vector<NodePtr> PathNodesCompile(const velaast::KeyPath& kp) {
  std::vector<NodePtr> out;
  for (const auto& b : kp.path) out.push_back(b.Unbox());
  return out;
}

bool IsNullBoxCompile(const velaast::ScalarBox& p, const velaast::ValueBox& v) {
  return p.As<velaast::Null>() != nullptr || v.As<velaast::Null>() != nullptr;
}

velaast::Ptr<velaast::Suspension> SuspensionOfCompile(const velaast::Key& k) {
  if (auto s = k.primary.As<velaast::Suspension>()) return s;
  return k.value.As<velaast::Suspension>();
}

class Compiler {
 public:
  Compiler(Arena& arena, const base::Context& ctx, std::shared_ptr<SharedCompile> shared)
      : arena_(arena), ctx_(ctx), shared_(std::move(shared)) {
    errors_ = std::make_shared<velaparser::ParseError>();
    budget_ = shared_->var;
    id_ = ++shared_->compilers;
  }

  std::shared_ptr<velaparser::ParseError> errors_;
  base::Error halt_err_;
  VariableExpansionBudget* budget_ = nullptr;

  bool Stopped() {
    if (halted_) return true;
    // The context is asked on the first call and then every 64th: asking
    // costs more than most of the steps it guards.
    if ((stop_calls_++ & 63) != 0) return false;
    if (base::Error e = ctx_.Err()) {
      halt_err_ = e;
      halted_ = true;
    }
    return halted_;
  }

  template <typename... Args>
  void Add(const velaast::Node& at, std::string_view tmpl, const Args&... args) {
    errors_->errors.push_back(velaparser::Errorf(at, tmpl, args...));
  }

  // Reserves variable-expansion work; a refusal records once and halts.
  bool Reserve(const velaast::Node* at, int64_t units) {
    if (Stopped()) return false;
    if (units >= 0 && units <= budget_->limit - budget_->used) {
      budget_->used += units;
      return true;
    }
    std::string msg = base::Sprintf(
        "variable substitution expansion exceeds limit of %d work units", budget_->limit);
    halt_err_ = base::Error::New(msg);
    if (at != nullptr) Add(*at, "%s", msg);
    halted_ = true;
    return false;
  }

  bool ReserveCopy(const velaast::Node* at, const Node* node) {
    if (Stopped()) return false;
    ShellUnitsCompile shells{&shared_content_, &content_units_};
    return Reserve(at, CopyUnitsCompile(node, budget_->limit - budget_->used, &shells));
  }

  FieldOrder NextOrder() { return FieldOrder{++order_counter_, nullptr}; }

  // Notes placeholder `p`, a field of `m`, among the map's pending spreads.
  void AddPlaceholder(Map* m, Field* p) {
    m->pending_spreads.push_back(p);
    shared_->placeholder_maps.push_back(m);
  }

  // arena_.Keep(node), asking the arena only for nodes not seen lately.
  template <typename T>
  SyntaxRef<T> KeepCached(const velaast::Ptr<T>& node) {
    if (node == nullptr) return nullptr;
    auto& cache = std::get<std::array<SyntaxRef<T>, kKeepCacheSize>>(keep_cache_);
    SyntaxRef<T>& slot =
        cache[(reinterpret_cast<uintptr_t>(node.get()) >> 4) & (kKeepCacheSize - 1)];
    if (slot.get() != node.get()) slot = arena_.Keep(node);
    return slot;
  }

  // The elements of a key path as a path of the arena, kept through the
  // cache, where the statement's field lookups find them again.
  SyntaxPath KeepKeyPath(const velaast::KeyPath& kp) {
    boost::container::small_vector<SyntaxRef<velaast::Node>, 8> refs;
    for (const auto& element : kp.path) refs.push_back(KeepCached(element.Unbox()));
    return arena_.KeptPath(refs);
  }

  // ---- map and field upkeep ----

  static void Bump(Map* m) {
    for (Map* p = m; p != nullptr; p = ParentMap(p)) ++p->structure_version;
  }

  // The per-map name index: the first field of each name. Appends extend it;
  // any other change to a map's lists drops it (Dirty).
  Field* Lookup(Map* m, const velaast::Node& name) {
    Field* f = LookupShared(m, name);
    if (f != nullptr &&
        (!shared_content_.empty() || !memo_origin_.empty() || !verified_vars_.empty())) {
      Unshare(f);
    }
    return f;
  }

  Field* LookupShared(Map* m, const velaast::Node& name) {
    if (m->fields.size() <= kLinearLookupFields) {
      // One or two names are compared at once; past that, the fields'
      // hashes are at hand and their names are read only on a match.
      if (m->fields.size() <= 2) {
        for (Field* f : m->fields) {
          if (f->name != nullptr && SameNameKeyCompile(*f->name, name)) return f;
        }
        return nullptr;
      }
      uint32_t h = NameHashCompile(name);
      for (Field* f : m->fields) {
        if (f->name != nullptr && NameHashCompile(*f) == h && SameNameKeyCompile(*f->name, name)) {
          return f;
        }
      }
      return nullptr;
    }
    NodeIndex<Field>& index = m->field_index;
    RestartIndexCompile(index, m->fields.size());
    for (; index.covered < m->fields.size(); ++index.covered) {
      Field* f = m->fields[index.covered];
      if (f->name == nullptr) continue;
      GrowIndexCompile(arena_, index);
      uint32_t h = NameHashCompile(*f);
      uint32_t at = h & (index.capacity - 1);
      bool known = false;
      for (; index.slots[at].node != nullptr; at = (at + 1) & (index.capacity - 1)) {
        const auto& slot = index.slots[at];
        if (slot.hash == h && SameNameKeyCompile(*slot.node->name, *f->name)) {
          known = true;  // the first field of a name stays the one found
          break;
        }
      }
      if (known) continue;
      index.slots[at] = {h, f};
      ++index.count;
    }
    if (index.count == 0) return nullptr;
    uint32_t h = NameHashCompile(name);
    for (uint32_t at = h & (index.capacity - 1); index.slots[at].node != nullptr;
         at = (at + 1) & (index.capacity - 1)) {
      const auto& slot = index.slots[at];
      if (slot.hash == h && SameNameKeyCompile(*slot.node->name, name)) return slot.node;
    }
    return nullptr;
  }

  // How many edges of `m` run between the same two ends with the same
  // arrowheads as `id`, whose hash is `h`.
  int64_t CountEdgesBetween(Map* m, const EdgeID& id, uint32_t h) {
    NodeIndex<Edge>& index = m->edge_index;
    RestartIndexCompile(index, m->edges.size());
    for (; index.covered < m->edges.size(); ++index.covered) {
      Edge* e = m->edges[index.covered];
      GrowIndexCompile(arena_, index);
      uint32_t h = EdgeEndsHashCompile(*e);
      uint32_t at = h & (index.capacity - 1);
      while (index.slots[at].node != nullptr) at = (at + 1) & (index.capacity - 1);
      index.slots[at] = {h, e};
      ++index.count;
    }
    if (index.count == 0) return 0;
    int64_t count = 0;
    for (uint32_t at = h & (index.capacity - 1); index.slots[at].node != nullptr;
         at = (at + 1) & (index.capacity - 1)) {
      const auto& slot = index.slots[at];
      if (slot.hash == h && SameEdgeEndsCompile(slot.node->id, id)) ++count;
    }
    return count;
  }

  static void Dirty(Map* m) {
    m->field_index.Drop();
    m->edge_index.Drop();
  }

  void AppendField(Map* m, Field* f) {
    f->parent = m;
    m->fields.push_back(f);
    Bump(m);
  }

  void RemoveField(Map* m, Field* f) {
    auto it = std::find(m->fields.begin(), m->fields.end(), f);
    if (it == m->fields.end()) return;
    m->fields.erase(it);
    Dirty(m);
    Bump(m);
  }

  void AppendEdge(Map* m, Edge* e) {
    e->parent = m;
    m->edges.push_back(e);
    Bump(m);
  }

  // Removes the edges declared by the statements of `refs`, in the map and
  // its ancestors up to the board. With `limit`, only statements up to it
  // count, and an edge declared again after it stays with what came after.
  void DeleteEdgesForReferences(Map* m, const RefList<FieldReference>& refs,
                                const FieldOrder* limit = nullptr) {
    if (ParentEdge(m) != nullptr) return;
    for (const FieldReference& r : refs) {
      if (r.context == nullptr || r.context->edge == nullptr) continue;
      if (limit != nullptr && limit->Before(r.order)) continue;
      for (Map* cur = m; cur != nullptr; cur = ParentMap(cur)) {
        for (size_t i = cur->edges.size(); i-- > 0;) {
          Edge* e = cur->edges[i];
          bool hit = false;
          for (const EdgeReference& er : e->references) hit = hit || er.context == r.context;
          if (hit && limit != nullptr && RecreatedAfter(e, *limit)) continue;
          if (hit) {
            cur->edges.erase(cur->edges.begin() + static_cast<ptrdiff_t>(i));
            Dirty(cur);
            Bump(cur);
          }
        }
        if (IsBoard(cur)) break;
      }
    }
  }

  bool IsBoardRoot(const Map* m) { return IsBoard(m); }

  // ---- boards ----

  Map* BoardBase(Field* f) {
    BoardKind kind = BoardKindOf(f);
    if (kind == BoardKind::kStep) {
      Map* steps = ParentMap(f);
      auto it = std::find(steps->fields.begin(), steps->fields.end(), f);
      if (it == steps->fields.end()) return nullptr;
      for (size_t i = static_cast<size_t>(it - steps->fields.begin()); i-- > 0;) {
        FillShell(steps->fields[i]);  // a step whose content is still shared
        if (steps->fields[i]->map() != nullptr) return steps->fields[i]->map();
      }
    }
    if (kind == BoardKind::kStep || kind == BoardKind::kScenario) {
      return BoardMapCompile(ParentBoardCompile(f));
    }
    return nullptr;
  }

  // ---- shared board copies ----
  //
  // A step or scenario starts as a copy of its base board. Most of that copy
  // is never written by the board's own statements, and its substitutions
  // then resolve exactly as the base's did. So a board's top-level fields
  // that hold a map or an array start as shells: name, references, orders
  // and value are theirs, the content is still the base field's
  // (`shared_content_`, pointing at the field the content was first copied
  // from). A shell gets its own content, copied as it stood when the board
  // was opened, as soon as anything reaches it:
  //  - a lookup by name (every statement path, merge and deletion goes
  //    through Lookup), or a lookup of the base field while boards still
  //    share it (the base is about to change, so its sharers copy it first);
  //  - a step looking for its base among earlier steps;
  //  - a scan of a board's fields (glob matching, `**` walks, edge
  //    selection, filters, edge ends brought back, links rewritten for an
  //    import, an indexed edge's common prefix): UnshareFieldsOf fills the
  //    board's shells and gives sharers of its fields their copies;
  //  - `vars` read by a filter before the substitution pass (it resolves
  //    them in place), and `classes` copied into a board's layers;
  //  - a board copied whole (see below): every shell is filled;
  //  - a glob written in a board group: every shell is filled;
  //  - the substitution pass: when the pass starts, each shared field is
  //    copied once as it stands, unresolved, for the shells to copy later;
  //    after the base's own walk resolved the field, the result is kept too.
  //    When the board's walk reaches a shell, it takes a copy of the
  //    resolved result if resolving again would do the same, and is charged
  //    what resolving cost the base (see below). Otherwise it copies the
  //    unresolved field and resolves it like any other.
  // Globs, edge statements and imports do not stop sharing. A glob reaches
  // a board's fields, when declared or later, only through lookups and
  // scans, which fill what they reach; lazily, it reaches a field or edge
  // just made along the path of lookups that made it. An edge statement
  // and an import reach fields through lookups too (an import compiles
  // apart, and only the outermost file shares). Boards opened while a glob
  // is applied or an edge statement is compiled (they hold fields across
  // the opening), and any board once a `***` glob or a glob written in a
  // board group is in force (they reach into boards as these open), copy
  // their base whole.
  //
  // Resolving a field gives the base's result, at the base's cost, when in
  // both boards:
  //  - every scope the field resolves in was walked whole before it (the
  //    board's `vars` and those around it): its variables are then resolved
  //    and only read, so neither the result nor the charges depend on what
  //    was declared before it (a `classes` before `vars` is resolved in each
  //    board, the fields after `vars` are shared). A board's `vars` itself
  //    is always resolved again: a variable naming itself is looked up in
  //    the scopes around its own, which differ between the boards;
  //  - the scopes stand for the same fields (ScopeIdentity: shells and
  //    taken results stand for where they came from, and a `vars` filled in
  //    the walk for the field it was filled from once it resolved to
  //    exactly the same); where Markdown was resolved, which reads and pays
  //    for every scope, the same list of scopes, repeats included;
  //  - the base's resolution made no error, applied no glob (no glob or
  //    edge-glob work, no filter retried), and the board has no globs of its
  //    own or of its base that the base's board lacked: so resolving again
  //    would apply none either, and leave everything outside the field as
  //    it was;
  //  - nothing that resolution leaves aside differs in this compilation
  //    (no arrays, spread deletions or tweens, no variable resolved before
  //    the pass), and the base's charges fit in what is left of the budget,
  //    so resolving would not have stopped inside the field.
  // Only boards of a board group at a board root share (a board opened in
  // a variable may be copied whole, and a copy must never meet a shell), and
  // never a base field above the board, which is still being compiled.
  // Readers never see a shell: each is filled before the substitution pass
  // ends. Only the outermost file's compilation shares; imports and child
  // compilations copy at once. Tests and the fuzz target compare every
  // result with internal::CompileWithoutSharing.

  static bool IsVarsField(const Field* f) {
    return f->name != nullptr && FieldKeywordOf(*f) == "vars";
  }

  // A board field made in `board` from `bf`, sharing its content.
  Field* ShareField(Field* bf, Map* board) {
    Field* c = bf->CopyWithoutComposite(arena_, board);
    const Field* content = bf;
    Field* origin = bf;
    if (auto it = shared_content_.find(bf); it != shared_content_.end()) {
      content = it->second;
      origin = shared_origin_[bf];
    }
    shared_content_[c] = content;
    shared_origin_[c] = origin;
    sharers_[origin].push_back(c);
    board_shells_[board].push_back(c);
    return c;
  }

  // Gives shell `f` a copy of its content as it stood when its board opened.
  void FillShell(Field* f) {
    auto it = shared_content_.find(f);
    if (it == shared_content_.end()) return;
    const Field* content = it->second;
    shared_content_.erase(it);
    shared_origin_.erase(f);
    if (IsVarsField(f)) ++scope_epoch_;
    if (content->composite != nullptr) f->composite = content->composite->Copy(arena_, f);
  }

  // Before `f` is read or changed: a shell gets its content; a field that
  // shells still share, while it is unchanged since they were made, gives
  // them their copies first.
  void Unshare(Field* f) {
    if (shared_content_.count(f) != 0) FillShell(f);
    // A field that took a resolved result may change now: it no longer
    // stands for the field it came from.
    if (!memo_origin_.empty() && memo_origin_.erase(f) != 0 && IsVarsField(f)) ++scope_epoch_;
    if (!verified_vars_.empty() && verified_vars_.erase(f) != 0) ++scope_epoch_;
    if (!substituting_) {
      if (auto it = sharers_.find(f); it != sharers_.end()) {
        std::vector<Field*> shells = std::move(it->second);
        sharers_.erase(it);
        content_units_.erase(f);
        for (Field* c : shells) FillShell(c);
      }
    }
  }

  void FillAllShells() {
    if (shared_content_.empty()) return;
    std::vector<Field*> shells;
    for (auto& [board, list] : board_shells_) {
      for (Field* c : list) shells.push_back(c);
    }
    board_shells_.clear();
    sharers_.clear();
    // A content's units stay right only while its sharers are known, which
    // give them up when it changes (Unshare): a field shared again later
    // is counted afresh.
    content_units_.clear();
    for (Field* c : shells) FillShell(c);
  }

  bool MayShareBoards() const {
    return share_boards_ && import_stack_.size() == 1 && triple_globs_ == 0 &&
           group_globs_.empty() && applying_.empty() && !lazy_ && edge_statements_ == 0;
  }

  // Before a scan reads or changes a map's fields wholesale (glob matching,
  // edge selection, filters): none of them is a shell, and none is still
  // shared by shells. Only a board's own fields are ever shells or shared.
  void UnshareFieldsOf(Map* m) {
    if (sharers_.empty() && shared_content_.empty() && memo_origin_.empty()) return;
    if (m == nullptr || !IsBoard(m)) return;
    for (size_t i = 0; i < m->fields.size(); ++i) Unshare(m->fields[i]);
  }

  void Overlay(Map* base, Field* f) {
    const velaast::Node* at = nullptr;
    if (!f->references.empty() && f->references.back().string != nullptr) {
      at = f->references.back().string.get();
    } else if (f->name != nullptr) {
      at = f->name.get();
    }
    // Only a board in a board group at a board root shares, and none named
    // `vars` or below one: one opened inside some other field can be copied
    // whole by a spread, with its base or as a resolved result, and a copy
    // must never meet a shell; a board named `vars` is read as a scope.
    bool share = MayShareBoards() && IsBoardGroup(ParentMap(f)) && !BelowVars(f);
    // What becomes of each field of the base: left out (the first board
    // group of each kind, the label), shared or copied.
    enum : uint8_t { kLeftOut, kShared, kCopied };
    boost::container::small_vector<uint8_t, 64> fate(base->fields.size(), kCopied);
    bool seen[3] = {false, false, false};
    static const char* kGroups[3] = {"layers", "scenarios", "steps"};
    for (size_t i = 0; i < base->fields.size(); ++i) {
      Field* bf = base->fields[i];
      if (bf->name != nullptr) {
        for (int g = 0; g < 3 && fate[i] != kLeftOut; ++g) {
          if (!seen[g] && velaast::EqualFold(velaast::ScalarStringView(*bf->name), kGroups[g])) {
            seen[g] = true;
            fate[i] = kLeftOut;
          }
        }
      }
      if (fate[i] == kLeftOut) continue;
      if (bf->name != nullptr &&
          velaast::EqualFold(velaast::ScalarStringView(*bf->name), "label")) {
        fate[i] = kLeftOut;
        continue;
      }
      // A field above the new board is still being compiled through
      // pointers its statements hold: it is copied now, never shared.
      if (share && bf->name != nullptr &&
          (bf->composite != nullptr || shared_content_.count(bf) != 0) && !IsAncestor(bf, f)) {
        fate[i] = kShared;
      }
    }
    // The whole base is charged, as for a copy of it: its fields by
    // counting them first (what is shared is not copied, and nothing may
    // change before the charge is accepted); its edges, which are copied
    // whole, each while it is copied, into a map that is not attached
    // until the charge is accepted. The content of a field about to be
    // shared is counted once, for this board and the shells that share it
    // later (content_units_, kept while the field does not change).
    if (Stopped()) return;
    const int64_t left = budget_->limit - budget_->used;
    ShellUnitsCompile shells{&shared_content_, &content_units_};
    int64_t units =
        SatAddCompile(1, static_cast<int64_t>(base->fields.size() + base->edges.size()));
    for (size_t i = 0; i < base->fields.size() && units <= left; ++i) {
      Field* bf = base->fields[i];
      // (In the substitution pass a field changes in place without giving
      // up its sharers: it is counted afresh.)
      if (fate[i] != kShared || bf->composite == nullptr || substituting_) {
        units = SatAddCompile(units, CopyUnitsCompile(bf, left - units, &shells));
        continue;
      }
      auto content = content_units_.find(bf);
      if (content == content_units_.end()) {
        content =
            content_units_
                .emplace(bf, CopyUnitsCompile(bf->composite, std::numeric_limits<int64_t>::max()))
                .first;
      }
      units = SatAddCompile(units, 1 + static_cast<int64_t>(bf->references.size()));
      units = SatAddCompile(units, CopyUnitsCompile(bf->primary, left - units));
      units = SatAddCompile(units, content->second);
    }
    auto* copy = arena_.New<Map>();
    copy->parent = f;
    copy->edges.reserve(base->edges.size());
    for (size_t i = 0; i < base->edges.size() && units <= left; ++i) {
      units = SatAddCompile(units, CopyUnitsCompile(base->edges[i], left - units, &shells));
      if (units <= left)
        copy->edges.push_back(static_cast<Edge*>(base->edges[i]->Copy(arena_, copy)));
    }
    if (!Reserve(at, units)) return;
    InheritApplications(base, f);
    // A whole copy reads the content of every shell below the base.
    if (!share) FillAllShells();
    for (size_t i = 0; i < base->fields.size(); ++i) {
      Field* bf = base->fields[i];
      if (fate[i] == kLeftOut) continue;
      if (fate[i] == kShared) {
        copy->fields.push_back(ShareField(bf, copy));
        continue;
      }
      auto* c = static_cast<Field*>(bf->Copy(arena_, copy));
      if (c->name == nullptr) AddPlaceholder(copy, c);
      copy->fields.push_back(c);
    }
    if (Map* own = f->map(); own != nullptr) {
      if (!ReserveCopy(at, own)) return;
      MergeMap(copy, own, nullptr);
    }
    f->composite = copy;
    Bump(copy);
  }

  void OpenFieldMap(Field* f) {
    auto* m = arena_.New<Map>();
    m->parent = f;
    f->composite = m;
    BoardKind kind = BoardKindOf(f);
    if (kind != BoardKind::kNone) {
      if (Map* base = BoardBase(f)) Overlay(base, f);
      if (auto it = group_globs_.find(ParentMap(f));
          it != group_globs_.end() && f->map() != nullptr) {
        for (const auto& g : std::vector<std::shared_ptr<GlobCompile>>(it->second)) {
          if (Stopped()) return;
          ApplyGroupGlob(*g, f->map());
        }
      }
    }
  }

  // Whether `n` is a `vars` field or one lies above it (boards there are
  // variable data, and a board named `vars` is read as variables).
  static bool BelowVars(const Node* n) {
    for (const Node* p = n; p != nullptr; p = p->parent) {
      if (p->kind != NodeKind::kField) continue;
      const auto* f = static_cast<const Field*>(p);
      if (f->name != nullptr && KeywordOf(*f->name) == "vars") return true;
    }
    return false;
  }

  // The map of a `layers`, `scenarios` or `steps` field of a board.
  bool IsBoardGroup(const Map* m) {
    Field* owner = ParentField(m);
    if (owner == nullptr || owner->name == nullptr || owner->parent == nullptr) return false;
    if (velaast::kBoardKeywords.count(FieldKeywordOf(*owner)) == 0) return false;
    Map* board = ParentMap(owner);
    return board != nullptr && IsBoardRoot(board);
  }

  // `* -> *` and the like: an edge glob with a one-element end.
  static bool ConnectsInBoards(const velaast::Key& k) {
    if ((k.key != nullptr && !k.key->path.empty()) || k.edges.empty() || !velaast::HasGlob(k) ||
        velaast::HasTripleGlob(k)) {
      return false;
    }
    for (const auto& e : k.edges) {
      for (const auto* end : {&e->src, &e->dst}) {
        if (*end == nullptr || (*end)->path.size() != 1) continue;
        const NodePtr& part = (*end)->path[0].Unbox();
        if (part == nullptr) continue;
        bool double_glob =
            velaast::IsUnquoted(*part) &&
            MultiGlobLevel(static_cast<const velaast::UnquotedString&>(*part).pattern) == 2;
        if (!double_glob) return true;
      }
    }
    return false;
  }

  static bool RecursesIntoBoards(const velaast::Key& k) {
    if (k.key != nullptr && !k.key->path.empty()) {
      const auto& first = k.key->path[0];
      return velaast::IsGlobElement(first) &&
             MultiGlobLevel(first.As<velaast::UnquotedString>()->pattern) == 2;
    }
    return false;
  }

  void ApplyGroupGlob(const GlobCompile& group, Map* board) {
    FillAllShells();
    auto g = std::make_shared<GlobCompile>();
    auto* ref = arena_.Make<RefContext>(*group.ref);
    ref->scope_map = board;
    g->ref = ref;
    g->scope = board;
    g->root = group.root;
    g->triple = group.triple;
    g->edge = group.edge;
    g->selects = group.selects;
    globs_[board].push_back(g);
    ++glob_count_;
    if (g->triple) ++triple_globs_;
    ApplyGlob(g.get(), nullptr);
  }

  // ---- merging ----

  // The references a site brings for a node that kept a value declared
  // after the site go before the node's own references from after it, so
  // that its last value reference stays its own. False when the budget
  // refused (nothing is inserted; the compilation halts).
  template <typename Ref>
  bool InsertEarlierRefs(RefList<Ref>& refs, const std::vector<Ref>& add, const FieldOrder& site) {
    size_t a = refs.size();
    while (a > 0 && site.Before(refs[a - 1].order)) --a;
    if (!Reserve(merge_charge_at_, static_cast<int64_t>(refs.size() - a))) return false;
    std::vector<Ref> merged(refs.begin(), refs.begin() + static_cast<ptrdiff_t>(a));
    merged.insert(merged.end(), add.begin(), add.end());
    merged.insert(merged.end(), refs.begin() + static_cast<ptrdiff_t>(a), refs.end());
    RefList<Ref> fresh;
    fresh.Append(arena_, merged.begin(), merged.end());
    refs = std::move(fresh);
    return true;
  }

  // Where a merge at `site` puts what it brings into `m`: before the first
  // field declared after the site, so later statements stay after it.
  static size_t InsertionIndex(const FieldOrder& site, const Map* m) {
    for (size_t i = 0; i < m->fields.size(); ++i) {
      if (site.Before(m->fields[i]->declaration)) return i;
    }
    return m->fields.size();
  }

  // The fields of `m` from `at` on that a merge touched move up to `at`, in
  // the order they were touched (the source's); the rest keep their order
  // after them. What lies before `at` stays where it is.
  static void MoveTouchedFields(Map* m, size_t at, const FieldSetCompile& touched) {
    if (at >= m->fields.size() || touched.empty()) return;
    FieldSetCompile present;
    FieldListCompile rest;
    for (size_t i = at; i < m->fields.size(); ++i) {
      Field* f = m->fields[i];
      if (touched.contains(f)) {
        present.insert(f);
      } else {
        rest.push_back(f);
      }
    }
    if (present.empty()) return;
    FieldListCompile order;
    for (Field* f : touched.items()) {
      if (present.contains(f)) order.push_back(f);
    }
    order.insert(order.end(), rest.begin(), rest.end());
    if (std::equal(order.begin(), order.end(), m->fields.begin() + static_cast<ptrdiff_t>(at))) {
      return;
    }
    std::copy(order.begin(), order.end(), m->fields.begin() + static_cast<ptrdiff_t>(at));
    Dirty(m);
  }

  // Lays `src` onto `dst`. With a site (the order of the spread or the
  // substitution that brings `src`), what `dst` declared after it is kept;
  // everything else is replaced by the site's content, whose declarations
  // are nested within the site's order (they sort as made where the spread
  // is written, whenever the template was compiled), and the fields it
  // brings or touches take the site's place at `at`. A spread (`spread`)
  // also deletes what its template nulls.
  void MergeMap(Map* dst, const Map* src, const FieldOrder* site, size_t at = SIZE_MAX,
                bool spread = false) {
    FieldSetCompile touched;      // in the order touched
    FieldListCompile kept_after;  // fields a template null left what came after it
    for (size_t i = 0; i < src->fields.size(); ++i) {
      if (Stopped()) return;
      const Field* sf = src->fields[i];
      Field* df = sf->name == nullptr ? nullptr : Lookup(dst, *sf->name);
      if (spread && site != nullptr && sf->name != nullptr && sf->composite == nullptr &&
          sf->primary != nullptr && sf->primary->value != nullptr &&
          sf->primary->value->kind() == velaast::Kind::kNull) {
        // A null in a spread template deletes what the target declared up
        // to the spread; what it declares after the spread stays.
        if (df != nullptr) {
          bool later = false;
          for (const FieldReference& r : df->references) later = later || site->Before(r.order);
          if (later) {
            // What the target declares after the spread survives it; what
            // it declared before goes, with the edges its statements made
            // then, and it counts as declared where its first later
            // statement is.
            DeleteEdgesForReferences(dst, df->references, site);
            RetainAfter(df, *site);
            kept_after.push_back(df);
          } else {
            auto pos = std::find(dst->fields.begin(), dst->fields.end(), df);
            if (pos != dst->fields.end() && static_cast<size_t>(pos - dst->fields.begin()) < at) {
              --at;  // the spread's place moves up with what lay before it
            }
            DeleteEdgesForReferences(dst, df->references);
            RemoveField(dst, df);
          }
        }
        continue;
      }
      if (df == nullptr) {
        auto* c = static_cast<Field*>(sf->Copy(arena_, dst));
        if (site != nullptr) NestDeclarationOrder(arena_, c, site);
        dst->fields.push_back(c);
        if (c->name == nullptr) AddPlaceholder(dst, c);
        Bump(dst);
        if (site != nullptr) touched.insert(c);
        if (glob_count_ > 0 && c->name != nullptr) LazyApplyToField(c);
        continue;
      }
      if (site != nullptr) {
        // Brought by the site before the target declared it: the field now
        // counts as declared where the site is.
        if (site->Before(df->declaration)) df->declaration = sf->declaration.Within(arena_, site);
        touched.insert(df);
      }
      auto newer = [&](const FieldOrder& o) { return site != nullptr && site->Before(o); };
      bool kept_primary = false;  // the target's value, declared after the site, stays
      if (sf->primary != nullptr && (df->primary == nullptr || !newer(df->primary->order))) {
        df->primary = static_cast<Scalar*>(sf->primary->Copy(arena_, df));
        if (site != nullptr) df->primary->order = df->primary->order.Within(arena_, site);
      } else if (sf->primary != nullptr) {
        kept_primary = true;
      }
      if (sf->composite != nullptr) {
        if (site != nullptr && sf->composite->kind == NodeKind::kMap) {
          NoteMapOpening(df, *site);
        }
        if (sf->composite->kind == NodeKind::kMap && df->map() != nullptr) {
          Map* into = df->map();
          MergeMap(into, static_cast<const Map*>(sf->composite), site,
                   site != nullptr ? InsertionIndex(*site, into) : SIZE_MAX, spread);
        } else if (site != nullptr && sf->composite->kind == NodeKind::kArray &&
                   ApplyArrayReset(df, *site)) {
          // Later statements use the field as a map: they win over the array.
        } else if (df->composite == nullptr || !newer(df->composite_order)) {
          df->composite = sf->composite->Copy(arena_, df);
          if (site != nullptr && df->composite->kind == NodeKind::kMap) {
            NestDeclarationOrder(arena_, static_cast<Map*>(df->composite), site);
          }
          Bump(dst);
        }
      }
      if (site != nullptr) {
        std::vector<FieldReference> refs = FieldRefsWithin(arena_, sf->references, site);
        if (!kept_primary) {
          df->references.Append(arena_, refs.begin(), refs.end());
        } else if (!InsertEarlierRefs(df->references, refs, *site)) {
          return;
        }
      } else {
        df->references.Append(arena_, sf->references.begin(), sf->references.end());
      }
    }
    if (site != nullptr && !Stopped()) MoveTouchedFields(dst, at, touched);
    for (Field* f : kept_after) MoveToDeclaration(dst, f);
    for (size_t i = 0; i < src->edges.size(); ++i) {
      if (Stopped()) return;
      const Edge* se = src->edges[i];
      Edge* de = nullptr;
      for (Edge* e : dst->edges) {
        if (e->id.index == se->id.index && e->id.Match(se->id)) de = e;
      }
      if (de == nullptr) {
        auto* c = static_cast<Edge*>(se->Copy(arena_, dst));
        if (site != nullptr) NestDeclarationOrder(arena_, c, site);
        AppendEdge(dst, c);
        if (glob_count_ > 0) LazyApplyToEdge(c);
        continue;
      }
      // A label the edge was given after the site stays, as for fields.
      bool kept_primary = false;
      if (se->primary != nullptr &&
          (de->primary == nullptr || site == nullptr || !site->Before(de->primary->order))) {
        de->primary = static_cast<Scalar*>(se->primary->Copy(arena_, de));
        if (site != nullptr) de->primary->order = de->primary->order.Within(arena_, site);
      } else if (se->primary != nullptr) {
        kept_primary = true;
      }
      if (se->map != nullptr) {
        if (de->map == nullptr) {
          de->map = static_cast<Map*>(se->map->Copy(arena_, de));
          if (site != nullptr) NestDeclarationOrder(arena_, de->map, site);
        } else {
          MergeMap(de->map, se->map, site,
                   site != nullptr ? InsertionIndex(*site, de->map) : SIZE_MAX, spread);
        }
      }
      if (site != nullptr) {
        std::vector<EdgeReference> refs = EdgeRefsWithin(arena_, se->references, site);
        if (!kept_primary) {
          de->references.Append(arena_, refs.begin(), refs.end());
        } else if (!InsertEarlierRefs(de->references, refs, *site)) {
          return;
        }
      } else {
        de->references.Append(arena_, se->references.begin(), se->references.end());
      }
    }
  }

  // ---- statements ----

  // One more level of maps or arrays; past the limit the compilation halts.
  void EnterNesting(const velaast::Node& at, const char* what) {
    if (++depth_ <= kMaxCompileNesting) return;
    Add(at, "%s nest more than %d levels deep", what, kMaxCompileNesting);
    halt_err_ = base::Error::New(std::string(what) + " nest too deeply");
    halted_ = true;
  }

  // A bare `${x}` or `...${x}` statement as the string value it stands for.
  static NodePtr SubstitutionStringCompile(const velaast::Ptr<velaast::Substitution>& sub) {
    auto str = velaast::MakeNode<velaast::UnquotedString>();
    str->range = sub->range;
    velaast::InterpolationBox box;
    box.substitution = sub;
    str->value.push_back(std::move(box));
    return str;
  }

  void CompileMap(Map* m, const velaast::Map& ast, const velaast::Ptr<velaast::Map>& scope,
                  const velaast::Ptr<velaast::Map>& scope_ast) {
    EnterNesting(ast, "maps");
    for (size_t i = 0; i < ast.nodes.size() && !Stopped(); ++i) {
      const NodePtr& n = ast.nodes[i].Unbox();
      if (n == nullptr) continue;
      switch (n->kind()) {
        case velaast::Kind::kKey:
          CompileKey(m, velaast::PtrCast<velaast::Key>(n), scope, scope_ast);
          break;
        case velaast::Kind::kSubstitution: {
          auto sub = velaast::PtrCast<velaast::Substitution>(n);
          auto* f = arena_.New<Field>();
          f->declaration = NextOrder();
          NodePtr str = SubstitutionStringCompile(sub);
          f->primary = arena_.New<Scalar>();
          f->primary->parent = f;
          f->primary->order = f->declaration;
          f->primary->SetValue(arena_.Keep(str));
          AppendField(m, f);
          AddPlaceholder(m, f);
          ++spread_count_;
          shared_->placeholders = true;
          break;
        }
        case velaast::Kind::kImport:
          ImportSpreadIntoMap(m, velaast::PtrCast<velaast::Import>(n));
          break;
        default:
          break;
      }
      if (!retry_.empty() && !Stopped()) RetryRejected();
    }
    --depth_;
  }

  void CompileKey(Map* m, const velaast::Ptr<velaast::Key>& key,
                  const velaast::Ptr<velaast::Map>& scope,
                  const velaast::Ptr<velaast::Map>& scope_ast) {
    if (key->ampersand || key->not_ampersand) {
      // Evaluated before a glob's map is laid on each target; elsewhere a
      // filter has nothing to choose from.
      if (applying_.empty()) Add(*key, "glob filters cannot be used outside globs");
      return;
    }
    if (!applying_.empty() && !ReserveGlobWork(key.get(), 1)) return;
    auto ctx = arena_.Make<RefContext>();
    ctx->order = NextOrder();
    ctx->key = KeepCached(key);
    ctx->scope = KeepCached(scope);
    ctx->scope_map = m;
    ctx->scope_ast = KeepCached(scope_ast);
    if (velaast::HasGlob(*key)) {
      for (GlobCompile* g : applying_) {
        if (g->ref->key == key) return;  // a glob never applies itself
      }
      if (!ReserveGlobWork(key.get(), 1)) return;
      auto g = std::make_shared<GlobCompile>();
      g->ref = ctx;
      g->scope = m;
      g->triple = velaast::HasTripleGlob(*key);
      g->edge = !key->edges.empty();
      g->selects =
          g->edge && (key->edge_index != nullptr || IsNullBoxCompile(key->primary, key->value));
      if (IsBoardGroup(m) && (ConnectsInBoards(*key) || RecursesIntoBoards(*key))) {
        // Applied inside each board of the group, also boards opened later,
        // rather than between the boards.
        group_globs_[m].push_back(g);
        for (Field* b : std::vector<Field*>(m->fields.begin(), m->fields.end())) {
          if (Stopped()) return;
          if (b->map() != nullptr && IsBoard(b)) ApplyGroupGlob(*g, b->map());
        }
        return;
      }
      globs_[m].push_back(g);
      ++glob_count_;
      if (g->triple) ++triple_globs_;
      ApplyGlob(g.get(), nullptr);
      return;
    }
    if (auto imp = key->value.As<velaast::Import>()) {
      if (!key->edges.empty() || !CompletePathCompile(key->key)) {
        Add(*imp, "imports can only be the value of a field");
        return;
      }
      FieldListCompile fields;
      if (auto err = EnsureField(m, key->key, ctx, true, fields)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* f : fields) {
        if (Stopped()) return;
        ImportIntoField(f, imp);
      }
      return;
    }
    if (!key->edges.empty()) {
      CompileEdges(m, ctx);
    } else if (CompletePathCompile(key->key)) {
      FieldListCompile fields;
      if (auto err = EnsureField(m, key->key, ctx, true, fields)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* f : fields) {
        if (Stopped()) return;
        CompileFieldValue(f, ctx, *key);
      }
    }
  }

  // `out` is a std::vector<Field*> or a FieldListCompile.
  template <typename FieldList>
  std::optional<velaast::Error> EnsureField(Map* m, const velaast::Ptr<velaast::KeyPath>& kp,
                                            const RefContext* ctx, bool create, FieldList& out,
                                            size_t start = 0) {
    const auto& parts = kp->path;
    size_t i = start;
    while (start == 0 && i < parts.size() && IsUnderscoreCompile(parts[i].Unbox())) {
      m = ParentMap(m);
      if (m == nullptr)
        return velaparser::Errorf(*parts[i].Unbox(), "invalid underscore: no parent");
      ++i;
    }
    if (i == parts.size()) {
      if (parts.empty()) return std::nullopt;
      return velaparser::Errorf(*parts.back().Unbox(),
                                "field key must contain more than underscores");
    }
    for (; i < parts.size(); ++i) {
      if (Stopped()) return std::nullopt;
      const NodePtr& part = parts[i].Unbox();
      bool last = i + 1 == parts.size();
      if (velaast::IsGlobElement(parts[i])) {
        const auto& pattern = static_cast<const velaast::UnquotedString&>(*part).pattern;
        std::vector<Field*> candidates = GlobCandidates(m, pattern, ctx);
        for (Field* c : candidates) {
          if (Stopped()) return std::nullopt;
          if (last) {
            AddGlobReference(c, part, kp, ctx);
            out.push_back(c);
            continue;
          }
          if (c->composite != nullptr && c->composite->kind == NodeKind::kArray) continue;
          if (c->map() == nullptr) OpenFieldMap(c);
          if (Stopped()) return std::nullopt;
          if (auto err = EnsureField(c->map(), kp, ctx, create, out, i + 1)) return err;
        }
        return std::nullopt;
      }
      std::string_view kw = KeywordOf(*part);
      if (!kw.empty() && kw != "vars" && internal::InVariableData(m)) kw = {};
      // Most parts are plain names: the keyword tables are asked only for
      // keywords.
      bool board_kw = !kw.empty() && velaast::kBoardKeywords.count(kw) != 0;
      const NodePtr* name = &part;
      NodePtr quoted_name;
      if (board_kw && !IsBoardRoot(m) && m->parent != nullptr &&
          m->parent->kind == NodeKind::kField) {
        // `layers`, `scenarios` and `steps` under a shape name a child of
        // it: an ordinary, quoted name.
        const Field* owner = static_cast<const Field*>(m->parent);
        if (owner->name != nullptr && FieldKeywordOf(*owner).empty()) {
          auto quoted = velaast::MakeNode<velaast::DoubleQuotedString>();
          quoted->range = part->range;
          velaast::InterpolationBox box;
          box.string = std::string(velaast::ScalarStringView(*part));
          quoted->value.push_back(std::move(box));
          quoted_name = quoted;
          name = &quoted_name;
          kw = {};
          board_kw = false;
        }
      }
      if (!last && !kw.empty() && kw != "vars" &&
          velaast::kCompositeReservedKeywords.count(kw) == 0) {
        return velaparser::Errorf(*part, "\"%s\" must be the last part of the key",
                                  std::string(kw));
      }
      if (IsUnderscoreCompile(part)) {
        return velaparser::Errorf(
            *part, "parent \"_\" can only be used in the beginning of paths, e.g. \"_.x\"");
      }
      if ((kw == "classes" || board_kw) && !IsBoardRoot(m)) {
        return velaparser::Errorf(*part, "%s must be declared at a board root scope",
                                  std::string(kw));
      }
      if (board_kw && last && ctx != nullptr && ctx->edge != nullptr &&
          (kp == ctx->edge->src || kp == ctx->edge->dst)) {
        return velaparser::Errorf(*part, "edge with board keyword alone doesn't make sense");
      }
      Field* f = Lookup(m, **name);
      bool created = false;
      if (f == nullptr) {
        if (!create) return std::nullopt;
        if (!applying_.empty() && kw.empty()) {
          // Globs make no new fields inside class and SQL table shapes.
          std::string shape = ParentShape(m);
          if (shape == "class" || shape == "sql_table") return std::nullopt;
        }
        // A glob walking its own key path makes no field under a key it
        // already applied to or made: one deleted since is not made again.
        GlobCompile* own = nullptr;
        AppliedKeyCompileResult own_key;
        if (!applying_.empty() && ctx != nullptr && ctx == applying_.back()->ref &&
            velaast::HasGlob(kp)) {
          own = applying_.back();
          own_key = AppliedKeyCompile(m, nullptr, &**name);
          if (IsAppliedCompile(own, own_key, false)) return std::nullopt;
        }
        if (!applying_.empty() && !ReserveGlobField(m, part.get())) return std::nullopt;
        f = arena_.New<Field>();
        f->name = KeepCached(*name);
        f->declaration = NextOrder();
        AppendField(m, f);
        created = true;
        NoteChange(m);
        if (own != nullptr && !last && i >= FirstGlobPartCompile(kp->path)) {
          // Made on the way to the glob's targets: counted as applied.
          RecordAppliedCompile(own, own_key, false);
        }
      }
      if (ctx != nullptr) {
        FieldReference ref;
        ref.order = ctx->order;
        ref.string = KeepCached(part);
        ref.key_path = KeepCached(kp);
        ref.context = ctx;
        ref.due_to_glob = !applying_.empty();
        ref.due_to_lazy_glob = lazy_;
        f->references.push_back(arena_, std::move(ref));
        if (ctx->edge != nullptr) NoteChange(f);  // it may now count as connected
      }
      if (created && glob_count_ > 0) {
        LazyApplyToField(f);
        if (Stopped()) return std::nullopt;
      }
      if (last) {
        out.push_back(f);
        return std::nullopt;
      }
      if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
        return velaparser::Errorf(*part, "cannot index into array");
      }
      if (f->map() == nullptr) OpenFieldMap(f);
      if (Stopped()) return std::nullopt;
      m = f->map();
    }
    return std::nullopt;
  }

  void SetPrimary(Field* f, const NodePtr& value) {
    auto* s = arena_.New<Scalar>();
    s->order = NextOrder();
    s->parent = f;
    s->SetValue(arena_.Keep(value));
    f->primary = s;
    NoteChange(f);
  }

  void CompileFieldValue(Field* f, const RefContext* ctx, const velaast::Key& k) {
    if (Stopped()) return;
    if ((k.edges.empty() || k.edge_key != nullptr) && IsNullBoxCompile(k.primary, k.value) &&
        !IsVar(ParentMap(f))) {
      Map* parent = ParentMap(f);
      if (parent != nullptr) {
        if (spread_count_ > 0) RecordSpreadDeletion(parent, {f->name}, std::nullopt, ctx->order);
        DeleteEdgesForReferences(parent, f->references);
        RemoveField(parent, f);
      }
      return;
    }
    if (k.edges.empty()) {
      if (auto s = SuspensionOfCompile(k)) {
        f->suspended = s->value;
        if (s->value) shared_->suspensions = true;
        return;
      }
    }
    if (auto p = k.primary.Unbox(); p != nullptr) SetPrimary(f, p);
    const NodePtr& v = k.value.Unbox();
    if (v != nullptr && velaast::IsScalarKind(v->kind())) SetPrimary(f, v);
    if (f->name != nullptr && f->primary != nullptr && FieldKeywordOf(*f) == "link" &&
        (k.primary.Unbox() != nullptr || (v != nullptr && velaast::IsScalarKind(v->kind())))) {
      CompileLink(f, ctx);
    }
    if (v == nullptr) return;
    if (v->kind() == velaast::Kind::kArray) {
      arrays_seen_ = true;
      auto* a = arena_.New<Array>();
      a->parent = f;
      CompileArray(a, static_cast<const velaast::Array&>(*v), ctx);
      f->composite = a;
      f->composite_order = NextOrder();
      Bump(ParentMap(f));
    } else if (v->kind() == velaast::Kind::kMap) {
      f->composite_order = NextOrder();
      auto vm = velaast::PtrCast<velaast::Map>(v);
      velaast::Ptr<velaast::Map> scope_ast = ctx->scope_ast;
      if (f->map() == nullptr) {
        OpenFieldMap(f);
        if (Stopped()) return;
        if (IsBoard(f)) scope_ast = vm;
      }
      CompileMap(f->map(), *vm, vm, scope_ast);
      BoardKind kind = BoardKindOf(f);
      if (kind == BoardKind::kScenario || kind == BoardKind::kStep) OverlayClasses(f->map());
    }
  }

  void CompileArray(Array* a, const velaast::Array& ast, const RefContext* ctx) {
    EnterNesting(ast, "arrays");
    for (size_t i = 0; i < ast.nodes.size() && !Stopped(); ++i) {
      const NodePtr& n = ast.nodes[i].Unbox();
      if (n == nullptr) continue;
      switch (n->kind()) {
        case velaast::Kind::kComment:
        case velaast::Kind::kBlockComment:
          break;
        case velaast::Kind::kArray: {
          auto* c = arena_.New<Array>();
          c->parent = a;
          CompileArray(c, static_cast<const velaast::Array&>(*n), ctx);
          a->values.push_back(c);
          break;
        }
        case velaast::Kind::kMap: {
          auto* c = arena_.New<Map>();
          c->parent = a;
          auto vm = velaast::PtrCast<velaast::Map>(n);
          CompileMap(c, *vm, vm, ctx->scope_ast);
          a->values.push_back(c);
          break;
        }
        case velaast::Kind::kSubstitution: {
          NodePtr str = SubstitutionStringCompile(velaast::PtrCast<velaast::Substitution>(n));
          auto* s = arena_.New<Scalar>();
          s->parent = a;
          s->SetValue(arena_.Keep(str));
          a->values.push_back(s);
          break;
        }
        case velaast::Kind::kImport:
          ImportIntoArray(a, velaast::PtrCast<velaast::Import>(n));
          break;
        default: {
          auto* s = arena_.New<Scalar>();
          s->parent = a;
          s->SetValue(arena_.Keep(n));
          a->values.push_back(s);
          break;
        }
      }
    }
    --depth_;
  }

  // ---- edges ----

  std::vector<EdgeID> NewEdgeIDs(const velaast::Key& k) {
    std::vector<EdgeID> out;
    for (const auto& e : k.edges) {
      EdgeID id;
      id.src_path = KeepKeyPath(*e->src);
      id.src_arrow = e->src_arrow == "<";
      id.dst_path = KeepKeyPath(*e->dst);
      id.dst_arrow = e->dst_arrow == ">";
      if (k.edge_index != nullptr) {
        if (k.edge_index->integer != nullptr) id.index = *k.edge_index->integer;
        id.glob = k.edge_index->glob;
      }
      out.push_back(std::move(id));
    }
    return out;
  }

  // An edge statement holds both ends' fields while it reaches the other
  // end, and may open a board in between: a board opened then copies its
  // base whole. The fields it reaches come through lookups.
  void CompileEdges(Map* m, const RefContext* ctx) {
    ++edge_statements_;
    CompileEdgesShared(m, ctx);
    --edge_statements_;
  }

  void CompileEdgesShared(Map* m, const RefContext* ctx) {
    const velaast::Key& k = *ctx->key;
    // A statement the parser could not read whole (an end left out) has
    // been reported there; it makes no edge.
    for (const auto& e : k.edges) {
      if (e == nullptr || !CompletePathCompile(e->src) || !CompletePathCompile(e->dst)) return;
    }
    if ((k.key != nullptr && !CompletePathCompile(k.key)) ||
        (k.edge_key != nullptr && !CompletePathCompile(k.edge_key))) {
      return;
    }
    std::vector<Map*> targets;
    if (k.key != nullptr && !k.key->path.empty()) {
      FieldListCompile prefix;
      if (auto err = EnsureField(m, k.key, ctx, true, prefix)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* p : prefix) {
        if (p->composite != nullptr && p->composite->kind == NodeKind::kArray) {
          Add(*k.key, "cannot index into array");
          return;
        }
        if (p->map() == nullptr) OpenFieldMap(p);
        if (Stopped()) return;
        targets.push_back(p->map());
      }
    } else {
      targets.push_back(m);
    }
    bool is_null = IsNullBoxCompile(k.primary, k.value);
    std::vector<EdgeID> ids = NewEdgeIDs(k);
    for (Map* sm : targets) {
      for (size_t j = 0; j < ids.size() && !Stopped(); ++j) {
        auto ctx2 = arena_.Make<RefContext>(*ctx);
        ctx2->edge = arena_.Keep(k.edges[j]);
        ctx2->scope_map = sm;
        const EdgeID& id = ids[j];
        if (id.index.has_value() || id.glob || is_null) {
          std::vector<Edge*> found = FindEdges(sm, id, ctx2);
          if (is_null && k.edge_key == nullptr && spread_count_ > 0) {
            RecordSpreadDeletion(sm, {}, id, ctx->order);
          }
          if (found.empty()) {
            if (!is_null) Add(*k.edges[j], "indexed edge does not exist");
            continue;
          }
          for (Edge* e : found) {
            if (Stopped()) return;
            ApplyEdgeStatement(e, ctx2, k, false);
          }
          continue;
        }
        std::vector<Edge*> created;
        if (auto err = CreateEdge(sm, id, ctx2, created)) {
          errors_->errors.push_back(*err);
          continue;
        }
        for (Edge* e : created) ApplyEdgeValue(e, ctx2, k);
      }
    }
  }

  // An edge brought back brings back its ends, and the fields above them up
  // to the board.
  void ResumeEndpoints(Edge* e) {
    Map* m = ParentMap(e);
    UnshareFieldsOf(m);
    for (const auto* path : {&e->id.src_path, &e->id.dst_path}) {
      std::vector<NodePtr> p = path->Counted();
      for (Field* f = m->GetField(p); f != nullptr && !IsBoard(f); f = ParentField(f)) {
        f->suspended = false;
      }
    }
  }

  void ApplyEdgeValue(Edge* e, const RefContext* ctx, const velaast::Key& k) {
    if (Stopped()) return;
    if (k.edge_key != nullptr) {
      if (e->map == nullptr) {
        e->map = arena_.New<Map>();
        e->map->parent = e;
      }
      FieldListCompile fields;
      if (auto err = EnsureField(e->map, k.edge_key, ctx, true, fields)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* f : fields) CompileFieldValue(f, ctx, k);
      return;
    }
    if (auto p = k.primary.Unbox(); p != nullptr && p->kind() != velaast::Kind::kSuspension) {
      SetEdgePrimary(e, p);
    }
    const NodePtr& v = k.value.Unbox();
    if (v == nullptr) return;
    if (v->kind() == velaast::Kind::kArray) {
      Add(*v, "edges cannot be assigned arrays");
    } else if (v->kind() == velaast::Kind::kMap) {
      if (e->map == nullptr) {
        e->map = arena_.New<Map>();
        e->map->parent = e;
      }
      auto vm = velaast::PtrCast<velaast::Map>(v);
      CompileMap(e->map, *vm, vm, ctx->scope_ast);
    } else if (velaast::IsScalarKind(v->kind()) && v->kind() != velaast::Kind::kSuspension) {
      SetEdgePrimary(e, v);
    }
  }

  void SetEdgePrimary(Edge* e, const NodePtr& value) {
    auto* s = arena_.New<Scalar>();
    s->order = NextOrder();
    s->parent = e;
    s->SetValue(arena_.Keep(value));
    e->primary = s;
  }

  std::vector<Edge*> FindEdges(Map* m, const EdgeID& id, const RefContext* ctx) {
    std::vector<Edge*> out;
    ResolvedEdgeID r = ResolveEdgeCompile(arena_, id, m);
    if (!r.err.empty()) return out;
    Map* at = r.map;
    if (!r.common.empty()) {
      UnshareFieldsOf(at);
      Field* f = at->GetField(r.common);
      if (f == nullptr || f->map() == nullptr) return out;
      at = f->map();
    }
    for (Edge* e : at->edges) {
      if (e->id.Match(r.id)) out.push_back(e);
    }
    (void)ctx;
    return out;
  }

  std::optional<velaast::Error> CheckEdgeKeyword(const velaast::KeyPath& kp,
                                                 const SyntaxPath& path) {
    for (size_t i = 0; i < path.size(); ++i) {
      std::string_view kw = KeywordOf(*path[i]);
      if (kw.empty()) continue;
      if (velaast::kSimpleReservedKeywords.count(kw) != 0 || kw == "style") {
        int64_t pos = static_cast<int64_t>(i) + static_cast<int64_t>(kp.path.size()) -
                      static_cast<int64_t>(path.size());
        if (pos < 0) return velaparser::Errorf(kp, "reserved keywords are prohibited in edges");
        return velaparser::Errorf(*kp.path[static_cast<size_t>(pos)].Unbox(),
                                  "reserved keywords are prohibited in edges");
      }
    }
    return std::nullopt;
  }

  std::optional<velaast::Error> CreateEdge(Map* m, const EdgeID& id, const RefContext* ctx,
                                           std::vector<Edge*>& out) {
    const velaast::Edge& se = *ctx->edge;
    if (ParentEdge(m) != nullptr) return velaparser::Errorf(se, "cannot create edge inside edge");
    ResolvedEdgeID r = ResolveEdgeCompile(arena_, id, m);
    if (!r.err.empty()) return velaparser::Errorf(se, "%s", r.err);
    if (!r.common.empty()) {
      auto kp = velaast::MakeNode<velaast::KeyPath>();
      for (const NodePtr& c : r.common) kp->path.push_back(velaast::StringBox(c));
      std::vector<Field*> scope_fields;
      if (auto err = EnsureField(r.map, kp, nullptr, true, scope_fields)) return err;
      for (Field* f : scope_fields) {
        if (Stopped()) return std::nullopt;
        if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
          return velaparser::Errorf(*se.src, "cannot index into array");
        }
        if (f->map() == nullptr) OpenFieldMap(f);
        if (Stopped()) return std::nullopt;
        if (auto err = CreateEdge(f->map(), r.id, ctx, out)) return err;
      }
      return std::nullopt;
    }
    if (auto err = CheckEdgeKeyword(*se.src, r.id.src_path)) return err;
    if (auto err = CheckEdgeKeyword(*se.dst, r.id.dst_path)) return err;
    FieldListCompile srcs;
    FieldListCompile dsts;
    if (auto err = EnsureField(ctx->scope_map, se.src, ctx, true, srcs)) return err;
    if (auto err = EnsureField(ctx->scope_map, se.dst, ctx, true, dsts)) return err;
    for (Field* sf : srcs) {
      for (Field* df : dsts) {
        if (Stopped()) return std::nullopt;
        if (IsBoard(sf)) return velaparser::Errorf(*se.src, "cannot create edges between boards");
        if (IsBoard(df)) return velaparser::Errorf(*se.dst, "cannot create edges between boards");
        if (ParentBoardCompile(sf) != ParentBoardCompile(df)) {
          return velaparser::Errorf(se, "cannot create edges between boards");
        }
        EdgeID nid = r.id;
        nid.src_path = RelFieldPathCompile(arena_, r.map, sf);
        nid.dst_path = RelFieldPathCompile(arena_, r.map, df);
        out.push_back(NumberAndAppendEdge(r.map, std::move(nid), ctx));
      }
    }
    return std::nullopt;
  }

  // ---- substitutions ----

  std::vector<Map*> ScopesOf(const Node* n) {
    std::vector<Map*> scopes;
    for (const Map* m = n->kind == NodeKind::kMap ? static_cast<const Map*>(n) : ParentMap(n);
         m != nullptr; m = ParentMap(m)) {
      for (Field* f : m->fields) {
        if (f->name == nullptr || FieldKeywordOf(*f) != "vars") continue;
        // Variables resolved before the substitution pass (by a filter)
        // change in place: a shell gets its own first, and shells sharing
        // the field get theirs as it stands.
        if (!substituting_ && (!shared_content_.empty() || !sharers_.empty())) Unshare(f);
        if (f->map() != nullptr) scopes.push_back(f->map());
      }
    }
    return scopes;
  }

  void CompileSubstitutions(Map* root) {
    if (!shared_content_.empty()) PrepareSharedWalk(root);
    substituting_ = true;
    Walk(root, ScopesOf(root));
    substituting_ = false;
    // Every shell has its content by now; this only matters for a walk
    // that stopped early.
    FillAllShells();
    if (Stopped()) return;
    for (const ArrayAccessCheck& c : array_checks_) {
      if (!c.reopened && c.at != nullptr) Add(*c.at, "cannot index into array");
    }
    array_checks_.clear();
  }

  // ---- array resets ----

  // A statement after an array reached into the field as a map (`f.x`): an
  // error unless a map for the field arrived between the two.
  struct ArrayAccessCheck {
    const Field* field = nullptr;
    FieldOrder array;   // where the array was given
    FieldOrder access;  // the statement that reached in
    NodePtr at;
    bool reopened = false;
  };

  // A spread or a substitution brings a map for `f` at order `at`.
  void NoteMapOpening(const Field* f, const FieldOrder& at) {
    map_openings_.emplace_back(f, at);
    for (ArrayAccessCheck& c : array_checks_) {
      if (c.field == f && c.array.Before(at) && at.Before(c.access)) c.reopened = true;
    }
  }

  // An array for `f` given at order `site`: when statements after it use the
  // field as a map, they win; the array is not applied (true) and the map
  // keeps only what was declared after the site.
  bool ApplyArrayReset(Field* f, const FieldOrder& site) {
    Map* m = f->map();
    if (m == nullptr || site.sequence == 0) return false;
    const FieldReference* opening = nullptr;
    const FieldReference* access = nullptr;
    for (const FieldReference& r : f->references) {
      if (!site.Before(r.order) || r.key_path == nullptr || r.context == nullptr ||
          r.context->key == nullptr) {
        continue;
      }
      const auto& path = r.key_path->path;
      size_t i = 0;
      while (i < path.size() && path[i].Unbox() != r.string) ++i;
      if (r.Primary() && r.context->key->value.As<velaast::Map>() != nullptr) {
        if (opening == nullptr || r.order.Before(opening->order)) opening = &r;
      } else if (i + 1 < path.size()) {
        if (access == nullptr || r.order.Before(access->order)) access = &r;
      }
    }
    if (access != nullptr && (opening == nullptr || access->order.Before(opening->order))) {
      ArrayAccessCheck c{f, site, access->order, access->string, false};
      for (const auto& [opened, at] : map_openings_) {
        c.reopened = c.reopened || (opened == f && site.Before(at) && at.Before(c.access));
      }
      array_checks_.push_back(std::move(c));
    }
    if (access == nullptr && opening == nullptr) return false;
    DiscardBefore(m, site);
    return true;
  }

  // Keeps of `m` only what was declared after `cut`, its fields in the
  // order of their declarations.
  void DiscardBefore(Map* m, const FieldOrder& cut) {
    for (size_t i = m->fields.size(); i-- > 0;) {
      if (!RetainAfter(m->fields[i], cut)) RemoveField(m, m->fields[i]);
    }
    SortFieldsByDeclaration(m);
    for (size_t i = m->edges.size(); i-- > 0;) {
      Edge* e = m->edges[i];
      if (!e->references.empty() && cut.Before(e->references.front().order)) continue;
      m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
      Dirty(m);
      Bump(m);
    }
  }

  static void SortFieldsByDeclaration(Map* m) {
    if (m->fields.size() < 2) return;
    std::vector<Field*> sorted(m->fields.begin(), m->fields.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Field* a, const Field* b) {
      return a->declaration.Before(b->declaration);
    });
    if (std::equal(sorted.begin(), sorted.end(), m->fields.begin())) return;
    std::copy(sorted.begin(), sorted.end(), m->fields.begin());
    Dirty(m);
  }

  // Moves `f` of `m` before the first other field declared after it.
  static void MoveToDeclaration(Map* m, Field* f) {
    auto pos = std::find(m->fields.begin(), m->fields.end(), f);
    if (pos == m->fields.end()) return;
    m->fields.erase(pos);
    size_t at = 0;
    while (at < m->fields.size() && !f->declaration.Before(m->fields[at]->declaration)) ++at;
    m->fields.insert(m->fields.begin() + static_cast<ptrdiff_t>(at), f);
    Dirty(m);
  }

  // Keeps only the references of `refs` after `cut`, when there is one.
  template <typename Ref>
  void KeepRefsAfter(RefList<Ref>& refs, const FieldOrder& cut) {
    size_t after = 0;
    for (const Ref& r : refs) after += cut.Before(r.order) ? 1 : 0;
    if (after == 0 || after == refs.size()) return;
    RefList<Ref> kept;
    for (const Ref& r : refs) {
      if (cut.Before(r.order)) kept.push_back(arena_, r);
    }
    refs = std::move(kept);
  }

  // Strips `f` of its value, children and references from at or before
  // `cut`; false when nothing of it was declared after the cut. A field
  // that stays counts as declared where the earliest of what it kept is.
  bool RetainAfter(Field* f, const FieldOrder& cut) {
    const FieldOrder* earliest = nullptr;
    auto candidate = [&](const FieldOrder& o) {
      if (cut.Before(o) && (earliest == nullptr || o.Before(*earliest))) earliest = &o;
    };
    candidate(f->declaration);
    for (const FieldReference& r : f->references) candidate(r.order);
    if (f->primary != nullptr) {
      candidate(f->primary->order);
      if (!cut.Before(f->primary->order)) f->primary = nullptr;
    }
    if (f->composite != nullptr) {
      candidate(f->composite_order);
      Map* child = f->map();
      if (child != nullptr && child->parent == f) {
        DiscardBefore(child, cut);
        if (!child->fields.empty()) candidate(child->fields.front()->declaration);
        if (child->fields.empty() && child->edges.empty() && !cut.Before(f->composite_order)) {
          f->composite = nullptr;
        }
      } else if (!cut.Before(f->composite_order)) {
        f->composite = nullptr;  // an array, or a map another field owns
      }
    }
    if (earliest == nullptr) return false;
    f->declaration = *earliest;
    KeepRefsAfter(f->references, cut);
    return true;
  }

  // Whether edge `e` was declared again after `cut` (by a statement that
  // does not name it by its index); it then keeps only what came after.
  bool RecreatedAfter(Edge* e, const FieldOrder& cut) {
    bool again = false;
    for (const EdgeReference& r : e->references) {
      again = again || (cut.Before(r.order) && r.context != nullptr && r.context->key != nullptr &&
                        r.context->key->edge_index == nullptr);
    }
    if (!again) return false;
    KeepRefsAfter(e->references, cut);
    if (e->primary != nullptr && !cut.Before(e->primary->order)) e->primary = nullptr;
    if (e->map != nullptr) {
      DiscardBefore(e->map, cut);
      bool map_value = false;
      for (const EdgeReference& r : e->references) {
        map_value = map_value || (r.context != nullptr && r.context->key != nullptr &&
                                  r.context->key->value.As<velaast::Map>() != nullptr);
      }
      if (e->map->fields.empty() && e->map->edges.empty() && !map_value) e->map = nullptr;
    }
    return true;
  }

  // ---- shared board copies in the substitution pass ----

  // Fixes what shells copy from now on (each shared field as it stands,
  // unresolved) and whether resolved results may stand for resolving again.
  void PrepareSharedWalk(Map* root) {
    for (auto& [origin, shells] : sharers_) {
      bool live = false;
      for (Field* c : shells) live = live || shared_content_.count(c) != 0;
      if (!live) continue;
      auto* unresolved = static_cast<Field*>(origin->Copy(arena_, nullptr));
      for (Field* c : shells) {
        if (auto it = shared_content_.find(c); it != shared_content_.end()) {
          it->second = unresolved;
        }
      }
    }
    memo_enabled_ = !arrays_seen_ && spread_deletions_.empty() && array_checks_.empty() &&
                    !retain_import_bindings_ && !early_resolution_ && !MayTweenFrom(root);
  }

  // Whether tween frames may be made: resolved values in steps then keep
  // what they were written as, which the base's resolution does not record.
  bool MayTweenFrom(Map* root) {
    if (!may_tween_) return false;
    if (animate_forced_ || !root->pending_spreads.empty()) return true;
    Field* vars = FieldNamed(root, "vars");
    if (vars == nullptr) return false;
    if (vars->primary != nullptr && vars->primary->value != nullptr &&
        vars->primary->ValueHasSubstitution()) {
      return true;
    }
    Map* vm = vars->map();
    return vm != nullptr && (!vm->pending_spreads.empty() || PlainField(vm, "vela-config"));
  }

  size_t LiveShellCount(const Field* origin) {
    auto it = sharers_.find(origin);
    if (it == sharers_.end()) return 0;
    size_t live = 0;
    for (Field* c : it->second) live += shared_content_.count(c);
    return live;
  }

  bool HasLiveShells(const Field* origin) {
    auto it = sharers_.find(origin);
    if (it == sharers_.end()) return false;
    for (Field* c : it->second) {
      if (shared_content_.count(c) != 0) return true;
    }
    return false;
  }

  struct ScopeIdentityCompile {
    uint64_t epoch = 0;
    uint64_t versions = 0;
    std::vector<const Field*> ids;
    std::vector<const Field*> raw;
  };

  // The field a `vars` field stands for: a shell, the field its content
  // comes from until it is filled; a field that took a resolved result,
  // where that came from; a `vars` found to resolve exactly as the field it
  // was filled from, that field.
  const Field* VarsIdentity(const Field* f) {
    const Field* id = f;
    for (int hops = 0; hops < 64; ++hops) {  // each hop leads to an older field
      if (auto it = shared_origin_.find(id); it != shared_origin_.end()) {
        id = it->second;
      } else if (auto m = memo_origin_.find(id); m != memo_origin_.end()) {
        id = m->second;
      } else if (auto v = verified_vars_.find(id); v != verified_vars_.end()) {
        id = v->second;
      } else {
        break;
      }
    }
    return id;
  }

  // The `vars` fields a board's scopes are made of, innermost first, each
  // as the field it stands for: without repeats (`ids`: a later scope equal
  // to an earlier one finds nothing new) and as they are (`raw`: Markdown
  // reads every scope, and pays for each).
  const ScopeIdentityCompile& ScopeIdentity(Map* board) {
    uint64_t versions = 0;
    for (Map* m = board; m != nullptr; m = ParentMap(m)) versions += m->structure_version;
    ScopeIdentityCompile& cached = scope_ids_[board];
    if (cached.epoch == scope_epoch_ && cached.versions == versions) return cached;
    cached.epoch = scope_epoch_;
    cached.versions = versions;
    cached.ids.clear();
    cached.raw.clear();
    for (Map* m = board; m != nullptr; m = ParentMap(m)) {
      for (Field* f : m->fields) {
        if (f->name == nullptr || FieldKeywordOf(*f) != "vars") continue;
        if (f->map() == nullptr && shared_content_.count(f) == 0) continue;
        const Field* id = VarsIdentity(f);
        cached.raw.push_back(id);
        if (std::find(cached.ids.begin(), cached.ids.end(), id) == cached.ids.end()) {
          cached.ids.push_back(id);
        }
      }
    }
    return cached;
  }

  // Whether every scope in `scopes` has been walked whole: its variables are
  // then resolved, and resolving a field only reads them.
  // Scopes that belong to `except` (its own `vars`) are left out.
  bool AllWalked(const std::vector<Map*>& scopes, const Map* except = nullptr) const {
    for (const Map* s : scopes) {
      if (Mark(s) != kWalked && (except == nullptr || ParentMap(s) != except)) return false;
    }
    return true;
  }

  // Whether two resolved trees are the same to a reader of variables: the
  // same names, values of the same kind and text, the same outcome of
  // resolution and the same shape.
  bool SameResolved(const Node* a, const Node* b) const {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
      case NodeKind::kScalar: {
        const auto* x = static_cast<const Scalar*>(a);
        const auto* y = static_cast<const Scalar*>(b);
        if (x->value == nullptr || y->value == nullptr) return x->value == y->value;
        return x->value->kind() == y->value->kind() &&
               velaast::ScalarString(*x->value) == velaast::ScalarString(*y->value) &&
               x->ValueHasSubstitution() == y->ValueHasSubstitution() &&
               (Mark(x) == kResolveFailed) == (Mark(y) == kResolveFailed) &&
               x->markdown() == nullptr && y->markdown() == nullptr;
      }
      case NodeKind::kField: {
        const auto* x = static_cast<const Field*>(a);
        const auto* y = static_cast<const Field*>(b);
        if ((x->name == nullptr) != (y->name == nullptr)) return false;
        if (x->name != nullptr &&
            (x->name->kind() != y->name->kind() ||
             velaast::ScalarStringView(*x->name) != velaast::ScalarStringView(*y->name))) {
          return false;
        }
        return SameResolved(x->primary, y->primary) && SameResolved(x->composite, y->composite);
      }
      case NodeKind::kEdge:
        return false;  // variables hold no edges worth comparing
      case NodeKind::kArray: {
        const auto* x = static_cast<const Array*>(a);
        const auto* y = static_cast<const Array*>(b);
        if (x->values.size() != y->values.size()) return false;
        for (size_t i = 0; i < x->values.size(); ++i) {
          if (!SameResolved(x->values[i], y->values[i])) return false;
        }
        return true;
      }
      case NodeKind::kMap: {
        const auto* x = static_cast<const Map*>(a);
        const auto* y = static_cast<const Map*>(b);
        if (x->fields.size() != y->fields.size() || !x->edges.empty() || !y->edges.empty() ||
            (Mark(x) == kWalked) != (Mark(y) == kWalked)) {
          return false;
        }
        for (size_t i = 0; i < x->fields.size(); ++i) {
          if (!SameResolved(x->fields[i], y->fields[i])) return false;
        }
        return true;
      }
    }
    return false;
  }

  // Whether the globs that could reach what resolving a field of `board`
  // makes are among those that could reach it in the board of `origin`
  // (where resolving made nothing any glob applied to): the board's own
  // and those of its bases, the ones fields made inside it meet.
  bool GlobsReachNoMore(Map* board, const Field* origin) {
    if (globs_.empty()) return true;
    Map* there = ParentMap(origin);
    boost::container::small_vector<Map*, 4> reach_there;
    if (there != nullptr) reach_there = GlobBaseBoards(there);
    reach_there.push_back(there);
    boost::container::small_vector<Map*, 4> reach = GlobBaseBoards(board);
    reach.push_back(board);
    for (Map* m : reach) {
      if (std::find(reach_there.begin(), reach_there.end(), m) != reach_there.end()) continue;
      if (auto it = globs_.find(m); it != globs_.end() && !it->second.empty()) return false;
    }
    return true;
  }

  // The walk of `board` reached shell `f`: it takes the base's resolved
  // result when resolving again would do the same (true: nothing is left to
  // resolve), or else its unresolved content.
  // `settled`: the scopes the field resolves in have been walked whole.
  // A `vars` is always resolved again (see WalkBody).
  bool TakeShell(Field* f, Map* board, bool settled) {
    auto oi = shared_origin_.find(f);
    if (oi == shared_origin_.end()) return false;
    Field* origin = oi->second;
    auto mi = memos_.find(origin);
    bool memo = settled && memo_enabled_ && !IsVarsField(f) && mi != memos_.end() &&
                mi->second.ok && mi->second.units <= budget_->limit - budget_->used &&
                GlobsReachNoMore(board, origin);
    if (memo) {
      Map* base = ParentMap(origin);
      memo = base != nullptr;
      if (memo) {
        const ScopeIdentityCompile& here = ScopeIdentity(board);
        const ScopeIdentityCompile& there = ScopeIdentity(base);
        memo = mi->second.markdown ? here.raw == there.raw : here.ids == there.ids;
      }
    }
    if (!memo || !Reserve(nullptr, mi->second.units)) {
      FillShell(f);
      return false;
    }
    Field* r = mi->second.resolved;
    shared_content_.erase(f);
    shared_origin_.erase(oi);
    f->references = r->references;
    f->declaration = r->declaration;
    f->composite_order = r->composite_order;
    f->suspended = r->suspended;
    MemoCompile& kept = mi->second;
    if (kept.spares.empty()) {
      // Every shell still sharing the field would copy the same result
      // later, each after a whole board's walk has pushed it out of the
      // cache: make all those copies now, one after another (the last
      // shell still takes the result itself). Nothing else reaches them
      // until taken, and the walk never comes back to a field it took, so
      // they need no marks.
      size_t live = LiveShellCount(origin);
      for (size_t k = 0; k < live; ++k) {
        auto* p =
            r->primary == nullptr ? nullptr : static_cast<Scalar*>(r->primary->Copy(arena_, f));
        Node* c = r->composite == nullptr ? nullptr : r->composite->Copy(arena_, f);
        kept.spares.push_back({p, c});
      }
    }
    if (!kept.spares.empty()) {
      f->primary = kept.spares.back().first;
      f->composite = kept.spares.back().second;
      kept.spares.pop_back();
      if (f->primary != nullptr) f->primary->parent = f;
      if (f->composite != nullptr) f->composite->parent = f;
    } else {
      // The last shell of the field takes the kept result itself.
      f->primary = r->primary;
      f->composite = r->composite;
      if (f->primary != nullptr) f->primary->parent = f;
      if (f->composite != nullptr) f->composite->parent = f;
      r->primary = nullptr;
      r->composite = nullptr;
      mi->second.ok = false;
    }
    memo_origin_[f] = origin;
    if (!mi->second.placeholders) resolved_copies_.insert(f);
    return true;
  }

  void Walk(Map* m, const std::vector<Map*>& scopes) {
    if (Stopped()) return;
    SetMark(m, kWalking);
    WalkBody(m, scopes);
    SetMark(m, kWalked);
  }

  // Whether a spread placeholder lies anywhere below `n`.
  static bool HoldsPlaceholders(const Node* n) {
    if (n == nullptr) return false;
    if (n->kind == NodeKind::kArray) {
      for (const Node* v : static_cast<const Array*>(n)->values) {
        if (HoldsPlaceholders(v)) return true;
      }
      return false;
    }
    if (n->kind != NodeKind::kMap) return false;
    const auto* m = static_cast<const Map*>(n);
    for (const Field* f : m->fields) {
      if (f->name == nullptr || HoldsPlaceholders(f->composite)) return true;
    }
    for (const Edge* e : m->edges) {
      if (HoldsPlaceholders(e->map)) return true;
    }
    return false;
  }

  static bool HasPlaceholders(const Map* m) {
    for (const Field* f : m->fields) {
      if (f->name == nullptr) return true;
    }
    return false;
  }

  // A variable's map that still holds spreads has them expanded before it is
  // copied; one that cannot be expanded is not copied.
  bool PrepareComposite(Field* v, const velaast::Substitution& sub) {
    Map* vm = v->map();
    if (vm == nullptr || !HasPlaceholders(vm)) return true;
    std::string name = DottedNameCompile(sub);
    if (Mark(vm) == kWalking) {
      Add(sub, "cyclic composite variable reference \"%s\"", name);
      cycle_seen_ = true;
      return false;
    }
    bool cycle_before = cycle_seen_;
    cycle_seen_ = false;
    if (Mark(vm) != kWalked) Walk(vm, ScopesOf(vm));
    bool cycle = cycle_seen_;
    cycle_seen_ = cycle_before || cycle;
    if (Stopped() || !HasPlaceholders(vm)) return !Stopped();
    if (cycle) {
      Add(sub, "cyclic composite variable reference \"%s\"", name);
    } else {
      Add(sub,
          "cannot spread composite variable \"%s\" before its spread substitutions are resolved",
          name);
    }
    return false;
  }

  // `outer_scopes` are those around the map; a map with a `vars` of its own
  // puts it in front (most maps have none and share their caller's list).
  void WalkBody(Map* m, const std::vector<Map*>& outer_scopes) {
    if (++depth_ > kMaxCompileNesting) {
      std::string msg = base::Sprintf("maps nest more than %d levels deep", kMaxCompileNesting);
      Field* owner = ParentField(m);
      if (owner != nullptr && !owner->references.empty() &&
          owner->references.back().string != nullptr) {
        Add(*owner->references.back().string, "%s", msg);
      }
      halt_err_ = base::Error::New(msg);
      halted_ = true;
      --depth_;
      return;
    }
    bool shells = !shared_content_.empty() && board_shells_.count(m) != 0;
    // Whether the scopes around the board are walked whole (see TakeShell).
    bool outer_settled = memo_enabled_ && AllWalked(outer_scopes, m);
    // Whether fields of this map may be shared (only a board's are).
    bool origins = outer_settled && !sharers_.empty() && IsBoard(m);
    Field* filled_vars = nullptr;
    Field* filled_from = nullptr;
    if (shells) {
      // The board's `vars` first: its other fields resolve in its scopes.
      // It is resolved again rather than taken: a variable naming itself
      // is looked up in the scopes around its own, which differ between
      // the boards even where their other lookups agree. Once walked, it
      // stands for the field it was filled from if it resolved the same.
      for (size_t i = 0; i < m->fields.size(); ++i) {
        Field* f = m->fields[i];
        if (f->name == nullptr || FieldKeywordOf(*f) != "vars") continue;
        if (shared_content_.count(f) == 0) continue;
        auto oi = shared_origin_.find(f);
        filled_from = oi == shared_origin_.end() ? nullptr : oi->second;
        filled_vars = f;
        FillShell(f);
      }
    }
    std::vector<Map*> own;
    for (Field* f : m->fields) {
      if (f->name != nullptr && FieldKeywordOf(*f) == "vars" && f->map() != nullptr) {
        own.push_back(f->map());
      }
    }
    std::vector<Map*> with_own;
    if (!own.empty()) {
      with_own.reserve(own.size() + outer_scopes.size());
      with_own.assign(own.rbegin(), own.rend());
      with_own.insert(with_own.end(), outer_scopes.begin(), outer_scopes.end());
    }
    const std::vector<Map*>& scopes = own.empty() ? outer_scopes : with_own;
    for (size_t i = 0; i < m->fields.size();) {
      if (Stopped()) break;
      Field* f = m->fields[i];
      // A field resolves in walked scopes once the board's own `vars` is
      // walked too.
      bool settled = outer_settled && !IsVarsField(f) && AllWalked(own);
      if (shells && shared_content_.count(f) != 0 && TakeShell(f, m, settled)) {
        ++i;
        continue;
      }
      bool remember = settled && origins && HasLiveShells(f);
      size_t errors_before = errors_->errors.size();
      int64_t used_before = budget_->used;
      WalkEffectsCompile effects_before = WalkEffects();
      if (f->primary != nullptr && Resolve(scopes, f)) continue;
      if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
        ResolveArray(scopes, static_cast<Array*>(f->composite));
      } else if (f->map() != nullptr) {
        Walk(f->map(), scopes);
      }
      if (remember) {
        WalkEffectsCompile effects = WalkEffects();
        MemoCompile& memo = memos_[f];
        memo.ok = !halted_ && errors_->errors.size() == errors_before &&
                  effects.SameBesidesMarkdown(effects_before);
        memo.markdown = effects.markdown != effects_before.markdown;
        memo.units = budget_->used - used_before;
        if (memo.ok) {
          memo.resolved = static_cast<Field*>(f->Copy(arena_, nullptr));
          // A spread whose variable failed earlier is left in place without
          // a new error: such a result still needs the final sweep.
          memo.placeholders = HoldsPlaceholders(memo.resolved->composite);
        }
      }
      if (f == filled_vars && filled_from != nullptr) VerifyFilledVars(f, filled_from);
      ++i;
    }
    if (Field* vars = FieldNamed(m, "vars"); vars != nullptr && vars->map() != nullptr) {
      for (Field* c : vars->map()->fields) {
        if (c->name != nullptr && velaast::IsUnquoted(*c->name) &&
            velaast::EqualFold(velaast::ScalarStringView(*c->name), "vela-config")) {
          ValidateConfigs(c);
          break;
        }
      }
    }
    size_t edge_count = m->edges.size();
    for (size_t i = 0; i < edge_count && i < m->edges.size(); ++i) {
      if (Stopped()) break;
      Edge* e = m->edges[i];
      if (e->primary != nullptr) Resolve(scopes, e);
      if (e->map != nullptr) Walk(e->map, scopes);
    }
    --depth_;
  }

  // What resolving a field may do beyond its own content, counted: glob
  // and edge-glob work, globs applied to what it made, filters to try
  // again, and Markdown resolutions (which read every scope).
  struct WalkEffectsCompile {
    int64_t glob_used = 0;
    int64_t glob_created = 0;
    int64_t edge_work = 0;
    int64_t edge_pairs = 0;
    uint64_t lazy = 0;
    size_t rejected = 0;
    size_t retry = 0;
    uint64_t markdown = 0;
    bool SameBesidesMarkdown(const WalkEffectsCompile& o) const {
      return glob_used == o.glob_used && glob_created == o.glob_created &&
             edge_work == o.edge_work && edge_pairs == o.edge_pairs && lazy == o.lazy &&
             rejected == o.rejected && retry == o.retry;
    }
  };

  WalkEffectsCompile WalkEffects() const {
    WalkEffectsCompile e;
    e.glob_used = shared_->glob.used;
    e.glob_created = shared_->glob.created;
    e.edge_work = shared_->edge.work_used;
    e.edge_pairs = shared_->edge.pairs_used;
    e.lazy = lazy_applications_;
    e.rejected = rejected_.size();
    e.retry = retry_.size();
    e.markdown = markdown_resolutions_;
    return e;
  }

  // A board's `vars`, filled from `from` and walked: where it resolved to
  // exactly what `from` resolved to (both walked whole), variables read
  // from it are those of `from`, and it stands for `from` in scope
  // identities until it changes.
  void VerifyFilledVars(Field* f, Field* from) {
    if (!memo_enabled_ || f->map() == nullptr || from->map() == nullptr) return;
    if (Mark(f->map()) != kWalked || Mark(from->map()) != kWalked) return;
    if (!SameResolved(f->primary, from->primary) || !SameResolved(f->composite, from->composite)) {
      return;
    }
    verified_vars_[f] = from;
    ++scope_epoch_;
  }

  void ResolveArray(const std::vector<Map*>& scopes, Array* a) {
    for (size_t i = 0; i < a->values.size() && !Stopped();) {
      size_t before = a->values.size();
      Node* v = a->values[i];
      if (v->kind == NodeKind::kScalar) {
        Resolve(scopes, v);
      } else if (v->kind == NodeKind::kArray) {
        ResolveArray(scopes, static_cast<Array*>(v));
      } else if (v->kind == NodeKind::kMap) {
        Walk(static_cast<Map*>(v), scopes);
      }
      i += 1 + a->values.size() - std::min(before, a->values.size());
      if (a->values.size() < before) i -= 1;
    }
  }

  Scalar* PrimaryOf(Node* n) {
    if (n->kind == NodeKind::kField) return static_cast<Field*>(n)->primary;
    if (n->kind == NodeKind::kEdge) return static_cast<Edge*>(n)->primary;
    if (n->kind == NodeKind::kScalar) return static_cast<Scalar*>(n);
    return nullptr;
  }

  const velaast::Node* ReportAt(Node* n, const velaast::Node& fallback) {
    if (n->kind == NodeKind::kField) {
      auto* f = static_cast<Field*>(n);
      if (!f->references.empty() && f->references.back().string != nullptr)
        return f->references.back().string.get();
    }
    if (n->kind == NodeKind::kEdge) {
      auto* e = static_cast<Edge*>(n);
      if (!e->references.empty() && e->references.back().context->edge != nullptr) {
        return e->references.back().context->edge.get();
      }
    }
    return &fallback;
  }

  // Finds the variable a substitution names. `ok` false: abandoned.
  Field* FindVariable(const std::vector<Map*>& scopes, Node* node, const velaast::Substitution& sub,
                      bool& ok) {
    ok = true;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t si = 0; si < scopes.size(); ++si) {
        Map* m = scopes[si];
        for (size_t k = 0; k < sub.path.size() && m != nullptr; ++k) {
          if (Stopped()) {
            ok = false;
            return nullptr;
          }
          if (sub.path[k].Unbox() == nullptr) break;
          const velaast::Node& part = *sub.path[k].Unbox();
          Field* f = nullptr;
          if (pass == 0) {
            std::string_view want = velaast::ScalarStringView(part);
            for (Field* c : m->fields) {
              if (c->name != nullptr && velaast::ScalarStringView(*c->name) == want) {
                f = c;
                break;
              }
            }
          } else {
            f = Lookup(m, *velaast::RawString(velaast::ScalarString(part), true));
          }
          if (f == nullptr) break;
          bool last = k + 1 == sub.path.size();
          if (last && si == 0 && f == node) break;
          if (f != node && !ResolveVariable(f, sub)) {
            ok = false;
            return nullptr;
          }
          if (last) return f;
          m = f->map();
        }
      }
    }
    return nullptr;
  }

  bool ResolveVariable(Field* f, const velaast::Substitution& sub) {
    if (f->primary == nullptr || f->primary->value == nullptr ||
        !f->primary->ValueHasSubstitution()) {
      return true;
    }
    uint8_t state = Mark(f->primary);
    if (state == kResolving) {
      if (f->map() != nullptr) return true;  // passed through to its members
      Add(sub, "cyclic variable reference \"%s\"", DottedNameCompile(sub));
      SetMark(f->primary, kResolveFailed);
      return false;
    }
    if (state == 0) {
      // Resolved before the substitution pass: the walk no longer meets
      // every variable unresolved, so resolved results are not reused.
      if (!substituting_ && import_stack_.size() == 1) early_resolution_ = true;
      if (!Reserve(&sub, 1)) return false;
      if (++depth_ > kMaxCompileNesting) {
        Add(sub, "variable references nest more than %d levels deep", kMaxCompileNesting);
        --depth_;
        SetMark(f->primary, kResolveFailed);
        return false;
      }
      Resolve(ScopesOf(f), f);
      --depth_;
      state = Mark(f->primary);
    }
    return state != kResolveFailed;
  }

  static bool IsAncestor(const Node* maybe, const Node* n) {
    for (const Node* p = n; p != nullptr; p = p->parent) {
      if (p == maybe) return true;
    }
    return false;
  }

  // Resolves the substitutions of a node's primary value. True when the node
  // was a spread placeholder that has been removed from its map.
  bool Resolve(const std::vector<Map*>& scopes, Node* node) {
    Scalar* s = PrimaryOf(node);
    if (s == nullptr || s->value == nullptr || Stopped() || !s->ValueHasSubstitution())
      return false;
    if (Mark(s) != 0) return false;
    SetMark(s, kResolving);
    bool block = s->value->kind() == velaast::Kind::kBlockString;
    int tween_scope = -1;
    NodePtr frozen_from;
    if ((retain_bindings_ || retain_import_bindings_) && s->tween_source() == nullptr &&
        InStepScope(scopes, node)) {
      s->Extra(arena_).tween_source = s->value;
      // Inside an import, variables found outside the step are fixed now:
      // the frames are computed again in the importing file's scopes.
      if (import_stack_.size() > 1) {
        int outer = StepScopeCount(scopes, node);
        if (block) {
          tween_scope = outer;
        } else if (outer >= 0) {
          frozen_from = s->value;
          s->Extra(arena_).tween_source =
              arena_.Keep(FreezeOuterParts(scopes, node, s->value, static_cast<size_t>(outer)));
        }
      }
    }
    size_t errors_before = errors_->errors.size();
    bool removed = ResolveScalar(scopes, node, s, tween_scope);
    // A string the import could not resolve is resolved by the importing
    // file, all of it: so are its frames.
    if (frozen_from != nullptr && s->value != nullptr && s->ValueHasSubstitution()) {
      s->Extra(arena_).tween_source = arena_.Keep(frozen_from);
    }
    SetMark(s, (errors_->errors.size() > errors_before || Mark(s) == kResolveFailed)
                   ? kResolveFailed
                   : kResolved);
    return removed;
  }

  // A copy of a string whose references to variables in `scopes` from
  // `first_outer` on are replaced by the text those variables have now.
  NodePtr FreezeOuterParts(const std::vector<Map*>& scopes, Node* node, const NodePtr& value,
                           size_t first_outer) {
    velaast::Kind kind = value->kind();
    if (kind != velaast::Kind::kDoubleQuotedString && kind != velaast::Kind::kUnquotedString) {
      return value;
    }
    NodePtr copy = velaast::CopyString(*value);
    auto& boxes = kind == velaast::Kind::kDoubleQuotedString
                      ? static_cast<velaast::DoubleQuotedString&>(*copy).value
                      : static_cast<velaast::UnquotedString&>(*copy).value;
    bool changed = false;
    for (size_t bi = 0; bi < boxes.size() && !Stopped(); ++bi) {
      velaast::InterpolationBox& box = boxes[bi];
      if (box.substitution == nullptr || box.string.has_value() || box.substitution->spread) {
        continue;
      }
      bool ok = true;
      Field* v = FindVariable(scopes, node, *box.substitution, ok);
      if (!ok || v == nullptr || v->composite != nullptr || v->primary == nullptr ||
          v->primary->value == nullptr || v->primary->ValueHasSubstitution()) {
        continue;
      }
      size_t found = scopes.size();
      for (size_t i = 0; i < scopes.size() && found == scopes.size(); ++i) {
        if (IsAncestor(scopes[i], v)) found = i;
      }
      if (found < first_outer || found == scopes.size()) continue;
      box.string = v->primary->String();
      changed = true;
    }
    return changed ? copy : value;
  }

  bool ResolveScalar(const std::vector<Map*>& scopes, Node* node, Scalar* s, int tween_scope = -1) {
    const velaast::Node& at = *ReportAt(node, *s->value);
    if (s->value->kind() == velaast::Kind::kBlockString) {
      const auto& block = static_cast<const velaast::BlockString&>(*s->value);
      std::string resolved = ResolveMarkdown(scopes, node, block.value, at, tween_scope);
      if (resolved != block.value) {
        auto copy = velaast::MakeNode<velaast::BlockString>(block);
        copy->value = std::move(resolved);
        s->SetValue(arena_.Keep(copy));
      }
      return false;
    }
    if (s->value->kind() == velaast::Kind::kDoubleQuotedString) {
      auto str = velaast::PtrCast<velaast::DoubleQuotedString>(velaast::CopyString(*s->value));
      int64_t units = 0;
      for (auto& box : str->value) {
        if (box.substitution == nullptr || box.string.has_value()) continue;
        bool ok = true;
        Field* v = FindVariable(scopes, node, *box.substitution, ok);
        if (!ok) return false;
        if (v == nullptr) {
          Add(at, "could not resolve variable \"%s\"", DottedNameCompile(*box.substitution));
          return false;
        }
        if (v->primary == nullptr) {
          if (v->composite != nullptr) {
            Add(at, "cannot substitute map variable \"%s\" in quotes",
                DottedNameCompile(*box.substitution));
          } else {
            Add(at, "cannot substitute variable without value: \"%s\"",
                DottedNameCompile(*box.substitution));
          }
          return false;
        }
        std::string text =
            v->primary->value->kind() == velaast::Kind::kNull ? "" : v->primary->String();
        units = SatAddCompile(units, static_cast<int64_t>(text.size()));
        box.string = std::move(text);
      }
      if (!Reserve(&at, units)) return false;
      JoinBoxes(str->value);
      s->SetValue(arena_.Keep(str));
      return false;
    }
    if (s->value->kind() != velaast::Kind::kUnquotedString) return false;
    // The string is copied once a part of it gets a text; a spread or a
    // whole substitution replaces the value without one. The arena keeps
    // `original` alive when the value is replaced.
    const auto& original = static_cast<const velaast::UnquotedString&>(*s->value);
    velaast::Ptr<velaast::UnquotedString> str;
    int64_t units = 0;
    const size_t box_count = original.value.size();
    for (size_t bi = 0; bi < box_count; ++bi) {
      const velaast::InterpolationBox& box = original.value[bi];
      if (box.substitution == nullptr || box.string.has_value()) continue;
      const velaast::Substitution& sub = *box.substitution;
      bool ok = true;
      Field* v = FindVariable(scopes, node, sub, ok);
      if (!ok) return false;
      if (v != nullptr && v->primary != nullptr &&
          v->primary->value->kind() == velaast::Kind::kNull && v->composite == nullptr) {
        v = nullptr;
      }
      if (v == nullptr) {
        Add(at, "could not resolve variable \"%s\"", DottedNameCompile(sub));
        return false;
      }
      if (sub.spread) return Spread(node, v, sub);
      bool whole = box_count == 1;
      if (v->composite != nullptr) {
        if (!whole) {
          Add(at, "cannot substitute composite variable \"%s\" as part of a string",
              DottedNameCompile(sub));
          return false;
        }
        if (IsAncestor(v, node)) {
          Add(sub, "cyclic composite variable reference \"%s\"", DottedNameCompile(sub));
          return false;
        }
        if (!SubstituteComposite(node, v, sub)) return false;
        if (v->primary == nullptr || v->primary->value->kind() == velaast::Kind::kNull) {
          if (node->kind == NodeKind::kField) static_cast<Field*>(node)->primary = nullptr;
          if (node->kind == NodeKind::kEdge) static_cast<Edge*>(node)->primary = nullptr;
          return false;
        }
      }
      if (v->primary == nullptr) {
        Add(at, "cannot substitute variable without value: \"%s\"", DottedNameCompile(sub));
        return false;
      }
      if (whole) {
        std::string text = v->primary->String();
        if (!Reserve(&sub, static_cast<int64_t>(text.size()))) return false;
        // The variable's value node itself: the compiler changes only
        // syntax nodes it has just made, so sharing it is safe.
        s->SetValue(KeepCached(velaast::NodePtr(v->primary->value)));
        if (s->markdown() != v->primary->markdown()) {
          s->Extra(arena_).markdown = v->primary->markdown();
        }
        return false;
      }
      std::string text = v->primary->String();
      units = SatAddCompile(units, static_cast<int64_t>(text.size()));
      if (str == nullptr) {
        str = velaast::PtrCast<velaast::UnquotedString>(velaast::CopyString(original));
      }
      str->value[bi].string = std::move(text);
    }
    if (str != nullptr) {
      if (!Reserve(&at, units)) return false;
      JoinBoxes(str->value);
      s->SetValue(arena_.Keep(str));
    }
    return false;
  }

  static void JoinBoxes(velaast::List<velaast::InterpolationBox>& boxes) {
    std::string joined;
    for (const auto& b : boxes) {
      if (!b.string.has_value()) break;
      joined += *b.string;
    }
    boxes.clear();
    velaast::InterpolationBox one;
    one.string = std::move(joined);
    boxes.push_back(std::move(one));
  }

  bool SubstituteComposite(Node* node, Field* v, const velaast::Substitution& sub) {
    if (node->kind == NodeKind::kScalar) {
      Add(sub, "cannot spread non-composite");
      return false;
    }
    if (!PrepareComposite(v, sub) || !ReserveCopy(&sub, v->composite)) return false;
    if (node->kind == NodeKind::kEdge) {
      auto* e = static_cast<Edge*>(node);
      if (v->composite->kind == NodeKind::kArray) {
        Add(sub, "cannot substitute array variable \"%s\" to an edge", DottedNameCompile(sub));
        return false;
      }
      // The map arrives where the substitution is written: what the edge
      // declared after it stays after it and keeps its values.
      const auto* site =
          arena_.Make<FieldOrder>(e->primary != nullptr ? e->primary->order : FieldOrder{});
      if (e->map == nullptr) {
        e->map = static_cast<Map*>(v->composite->Copy(arena_, e));
        NestDeclarationOrder(arena_, e->map, site);
      } else {
        const velaast::Node* charge_before = std::exchange(merge_charge_at_, &sub);
        MergeMap(e->map, static_cast<Map*>(v->composite), site, InsertionIndex(*site, e->map));
        merge_charge_at_ = charge_before;
      }
      return true;
    }
    auto* f = static_cast<Field*>(node);
    FieldOrder site = f->primary != nullptr ? f->primary->order : FieldOrder{};
    if (v->composite->kind == NodeKind::kMap) NoteMapOpening(f, site);
    if (v->composite->kind == NodeKind::kMap && f->map() != nullptr) {
      const auto* at = arena_.Make<FieldOrder>(site);
      const velaast::Node* charge_before = std::exchange(merge_charge_at_, &sub);
      MergeMap(f->map(), static_cast<Map*>(v->composite), at, InsertionIndex(site, f->map()));
      merge_charge_at_ = charge_before;
    } else if (v->composite->kind == NodeKind::kArray && ApplyArrayReset(f, site)) {
      // Later statements use the field as a map: they win over the array.
      return true;
    } else if (f->composite == nullptr || !site.Before(f->composite_order)) {
      f->composite = v->composite->Copy(arena_, f);
      Bump(ParentMap(f));
    } else {
      return true;  // a composite given after the substitution stays
    }
    if (!site.Before(f->composite_order)) f->composite_order = site;
    return true;
  }

  bool Spread(Node* node, Field* v, const velaast::Substitution& sub) {
    std::string name = DottedNameCompile(sub);
    if (node->kind == NodeKind::kScalar && node->parent != nullptr &&
        node->parent->kind == NodeKind::kArray) {
      auto* a = static_cast<Array*>(node->parent);
      if (v->composite == nullptr || v->composite->kind != NodeKind::kArray) {
        Add(sub, "cannot spread non-array into array");
        return false;
      }
      if (IsAncestor(v, node)) {
        Add(sub, "cyclic composite variable reference \"%s\"", name);
        cycle_seen_ = true;
        return false;
      }
      if (!ReserveCopy(&sub, v->composite)) return false;
      auto* src = static_cast<Array*>(v->composite);
      auto pos = std::find(a->values.begin(), a->values.end(), node);
      if (pos == a->values.end()) return false;
      size_t at = static_cast<size_t>(pos - a->values.begin());
      a->values.erase(pos);
      for (size_t i = 0; i < src->values.size(); ++i) {
        a->values.insert(a->values.begin() + static_cast<ptrdiff_t>(at + i),
                         src->values[i]->Copy(arena_, a));
      }
      return false;
    }
    if (node->kind != NodeKind::kField || static_cast<Field*>(node)->name != nullptr) {
      Add(sub, "cannot spread non-composite");
      return false;
    }
    auto* p = static_cast<Field*>(node);
    Map* m = ParentMap(p);
    if (v->composite == nullptr || v->composite->kind != NodeKind::kMap) {
      Add(sub, "cannot spread non-composite");
      return false;
    }
    if (IsAncestor(v, node)) {
      Add(sub, "cyclic composite variable reference \"%s\"", name);
      cycle_seen_ = true;
      return false;
    }
    if (!PrepareComposite(v, sub) || !ReserveCopy(&sub, v->composite)) return false;
    auto pos = std::find(m->fields.begin(), m->fields.end(), p);
    if (pos == m->fields.end()) return false;
    size_t at = static_cast<size_t>(pos - m->fields.begin());
    m->fields.erase(pos);
    Dirty(m);
    auto ps = std::find(m->pending_spreads.begin(), m->pending_spreads.end(), p);
    if (ps != m->pending_spreads.end()) m->pending_spreads.erase(ps);
    Bump(m);
    const Map* src = static_cast<Map*>(v->composite);
    if (auto dels = spread_deletions_.find(p); dels != spread_deletions_.end()) {
      // Members deleted after the spread's position stay deleted.
      if (!ReserveCopy(&sub, src)) return true;
      auto* copy = static_cast<Map*>(src->Copy(arena_, nullptr));
      for (const SpreadDeletionCompile& d : dels->second) ApplySpreadDeletion(copy, d);
      src = copy;
    }
    const velaast::Node* charge_before = std::exchange(merge_charge_at_, &sub);
    MergeMap(m, src, arena_.Make<FieldOrder>(p->declaration), at, /*spread=*/true);
    merge_charge_at_ = charge_before;
    return true;
  }

  // ---- clean-up ----

  void RemoveSuspended(Map* m) {
    if (m == nullptr) return;
    for (size_t i = 0; i < m->fields.size();) {
      Field* f = m->fields[i];
      if (f->suspended) {
        DeleteEdgesForReferences(m, f->references);
        Dirty(m);
        m->fields.erase(m->fields.begin() + static_cast<ptrdiff_t>(i));
        Bump(m);
        continue;
      }
      if (f->map() != nullptr) RemoveSuspended(f->map());
      ++i;
    }
    for (size_t i = 0; i < m->edges.size();) {
      Edge* e = m->edges[i];
      if (e->suspended) {
        Dirty(m);
        m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
      if (e->map != nullptr) RemoveSuspended(e->map);
      ++i;
    }
  }

  // The mark of a map above one that holds placeholders, while the final
  // sweep runs (Node::kind_bits).
  static constexpr uint16_t kPlaceholderSweepMark = 1;

  // Removes the placeholders left in the tree (spreads that were not
  // resolved). Only the maps on the way to one that holds some are visited:
  // such a map is among those noted when given placeholders, and the maps
  // above it by parent links are marked first.
  void RemovePlaceholders(Map* root) {
    if (root == nullptr || !shared_->placeholders) return;
    auto mark = [](Map* held, bool on) {
      for (Node* n = held; n != nullptr; n = n->parent) {
        if (n->kind != NodeKind::kMap) continue;
        if (((n->kind_bits & kPlaceholderSweepMark) != 0) == on) break;
        n->kind_bits ^= kPlaceholderSweepMark;
      }
    };
    std::vector<Map*> holding;
    for (Map* held : shared_->placeholder_maps) {
      if (held->pending_spreads.empty()) continue;
      mark(held, true);
      holding.push_back(held);
    }
    SweepPlaceholders(root);
    // Marks left where the sweep did not go (maps outside the tree).
    for (Map* held : holding) mark(held, false);
    assert(!PlaceholdersLeft(root));
  }

  void SweepPlaceholders(Map* m) {
    if (m == nullptr || (m->kind_bits & kPlaceholderSweepMark) == 0) return;
    m->kind_bits &= static_cast<uint16_t>(~kPlaceholderSweepMark);
    // Every placeholder a map holds is among its pending spreads.
    if (!m->pending_spreads.empty()) {
      if (m->fields.EraseIf([](Field* f) { return f->name == nullptr; }) != 0) Dirty(m);
      m->pending_spreads.clear();
    }
    // A resolved result taken by a board holds no spreads when it was
    // checked to hold none (resolved_copies_). Such copies are a board's
    // own fields.
    bool copies = !resolved_copies_.empty() && IsBoard(m);
    for (Field* f : m->fields) {
      if (f->composite == nullptr || f->composite->kind != NodeKind::kMap) continue;
      if (!copies || resolved_copies_.count(f) == 0) {
        SweepPlaceholders(static_cast<Map*>(f->composite));
      }
    }
    for (Edge* e : m->edges) SweepPlaceholders(e->map);
  }

  // Whether a map the sweep goes through (every one, unmarked) still holds a
  // placeholder: debug builds check that the marks missed none.
  bool PlaceholdersLeft(const Map* m) const {
    if (m == nullptr) return false;
    if (!m->pending_spreads.empty()) return true;
    bool copies = !resolved_copies_.empty() && IsBoard(m);
    for (const Field* f : m->fields) {
      if (f->composite == nullptr || f->composite->kind != NodeKind::kMap) continue;
      if ((!copies || resolved_copies_.count(f) == 0) &&
          PlaceholdersLeft(static_cast<const Map*>(f->composite))) {
        return true;
      }
    }
    for (const Edge* e : m->edges) {
      if (PlaceholdersLeft(e->map)) return true;
    }
    return false;
  }

  // ---- glob budgets ----

  bool GlobFailure(const velaast::Node* at, const std::string& msg) {
    halt_err_ = base::Error::New(msg);
    if (at != nullptr) Add(*at, "%s", msg);
    halted_ = true;
    return false;
  }

  const velaast::Node* GlobBlame(const velaast::Node* at) const {
    if (!applying_.empty()) return applying_.back()->ref->key.get();
    return at;
  }

  bool ReserveGlobWork(const velaast::Node* at, int64_t n) {
    if (Stopped()) return false;
    GlobBudgetCompile& b = shared_->glob;
    if (n < 0 || n > b.limit - b.used) {
      return GlobFailure(GlobBlame(at),
                         base::Sprintf("glob expansion exceeds limit of %d work units", b.limit));
    }
    b.used += n;
    return true;
  }

  // A field made while globs are applied: work in proportion to the nesting
  // of glob applications and the depth of the field, then one created field.
  bool ReserveGlobField(const Map* m, const velaast::Node* at) {
    int64_t d = 0;
    for (const Node* p = m->parent; p != nullptr; p = p->parent) {
      if (p->kind == NodeKind::kField && p->parent != nullptr) ++d;
    }
    int64_t k = static_cast<int64_t>(applying_.size());
    int64_t units =
        d + 1 > std::numeric_limits<int64_t>::max() / std::max<int64_t>(k, 1) ? -1 : k * (d + 1);
    if (!ReserveGlobWork(at, units)) return false;
    GlobBudgetCompile& b = shared_->glob;
    if (b.created >= kMaxGlobCreatedFields) {
      return GlobFailure(GlobBlame(at),
                         base::Sprintf("glob expansion exceeds limit of %d created fields",
                                       kMaxGlobCreatedFields));
    }
    ++b.created;
    return true;
  }

  // One examination of an endpoint pair, then the pair itself: the syntax
  // edge `at` under glob `glob` between `src` and `dst`, met while creating
  // or (`selector`) while selecting existing edges.
  bool ReserveEdgeExpansion(const velaast::Node& at, const void* glob, const void* src,
                            const void* dst, bool selector) {
    return ReserveEdgeWork(at) && ReserveEdgePair(at, glob, src, dst, selector);
  }

  // A pair counted before costs nothing again.
  bool ReserveEdgePair(const velaast::Node& at, const void* glob, const void* src, const void* dst,
                       bool selector) {
    if (Stopped()) return false;
    EdgeBudgetCompile& b = shared_->edge;
    EdgePairCompile pair{glob, &at, src, dst, selector};
    if (b.pairs.count(pair) != 0) return true;
    if (b.pairs_used >= b.pair_limit) {
      return GlobFailure(
          &at,
          base::Sprintf("edge glob expansion exceeds limit of %d endpoint pairs", b.pair_limit));
    }
    ++b.pairs_used;
    b.pairs.insert(pair);
    return true;
  }

  // ---- glob matching ----

  static bool IsKeywordName(const Field* f) {
    return f->name != nullptr && !FieldKeywordOf(*f).empty();
  }

  std::vector<Field*> GlobCandidates(Map* m, const velaast::List<std::string>& pattern,
                                     const RefContext* ctx) {
    std::vector<Field*> out;
    const velaast::Node* at = ctx != nullptr ? ctx->key.get() : nullptr;
    int level = MultiGlobLevel(pattern);
    UnshareFieldsOf(m);
    if (level == 0) {
      std::vector<Field*> snapshot(m->fields.begin(), m->fields.end());
      for (Field* f : snapshot) {
        if (!ReserveGlobWork(at, 1)) return out;
        if (f->name == nullptr || IsKeywordName(f)) continue;
        if (MatchPattern(velaast::ScalarStringView(*f->name), pattern)) out.push_back(f);
      }
      return out;
    }
    MultiGlobWalk(m, level, at, out);
    return out;
  }

  // `**` collects every non-keyword field of the board below `m`; `***`
  // also enters layers, scenarios and steps. Board fields themselves, and
  // vars and classes, are never collected.
  bool MultiGlobWalk(Map* m, int level, const velaast::Node* at, std::vector<Field*>& out) {
    UnshareFieldsOf(m);
    std::vector<Field*> snapshot(m->fields.begin(), m->fields.end());
    for (Field* f : snapshot) {
      if (!ReserveGlobWork(at, 1)) return false;
      if (f->name == nullptr) continue;
      std::string_view kw = FieldKeywordOf(*f);
      if (!kw.empty()) {
        bool board = velaast::kBoardKeywords.count(kw) != 0;
        bool walk = level == 2 ? !board && kw != "classes" && kw != "vars" : board;
        if (walk && f->map() != nullptr && !MultiGlobWalk(f->map(), level, at, out)) return false;
        continue;
      }
      if (!IsBoard(f)) out.push_back(f);
      if (f->map() != nullptr && !MultiGlobWalk(f->map(), level, at, out)) return false;
    }
    return true;
  }

  static std::vector<GlobPartCompile> GlobParts(const velaast::List<velaast::StringBox>& parts) {
    std::vector<GlobPartCompile> out(parts.size());
    for (size_t j = 0; j < parts.size(); ++j) {
      out[j].glob = velaast::IsGlobElement(parts[j]);
      if (out[j].glob)
        out[j].level = MultiGlobLevel(parts[j].As<velaast::UnquotedString>()->pattern);
    }
    return out;
  }

  // What matching needs of one field of a chain, found once per field.
  struct ChainFieldCompile {
    const Field* f = nullptr;
    std::string_view keyword;
    int board = -1;  // whether f is a board; -1 not known yet
    bool IsBoardField() {
      if (board < 0) board = IsBoard(f) ? 1 : 0;
      return board == 1;
    }
  };

  // Whether field `c.f` may stand at path element `part` of a glob
  // statement; `inner` for a field a multi-level glob passes through.
  static bool ElementAccepts(const velaast::StringBox& part, const GlobPartCompile& info,
                             ChainFieldCompile& c, bool inner) {
    const Field* f = c.f;
    if (f->name == nullptr) return false;
    if (!info.glob) return SameNameKeyCompile(*f->name, *part.Unbox());
    std::string_view kw = c.keyword;
    if (info.level == 0) {
      return kw.empty() && MatchPattern(velaast::ScalarStringView(*f->name),
                                        part.As<velaast::UnquotedString>()->pattern);
    }
    bool board_kw = velaast::kBoardKeywords.count(kw) != 0;
    if (!inner) return kw.empty() && !c.IsBoardField();
    if (info.level == 2) return !board_kw && kw != "classes" && kw != "vars" && !c.IsBoardField();
    return kw.empty() || board_kw;
  }

  // reach[j]: the whole chain is matched by the first j elements of `parts`.
  // Linear in chain length times path length.
  static std::vector<char> MatchChain(const velaast::List<velaast::StringBox>& parts,
                                      const std::vector<GlobPartCompile>& infos,
                                      const std::vector<Field*>& chain) {
    size_t n = parts.size();
    std::vector<char> reach(2 * (n + 1), 0);
    char* cur = reach.data();
    char* next = reach.data() + n + 1;
    cur[0] = 1;
    for (size_t i = 0; i < chain.size(); ++i) {
      std::fill(next, next + n + 1, 0);
      bool last = i + 1 == chain.size();
      ChainFieldCompile c;
      c.f = chain[i];
      if (c.f->name != nullptr) c.keyword = FieldKeywordOf(*c.f);
      bool any = false;
      for (size_t j = 0; j <= n; ++j) {
        if (!cur[j]) continue;
        if (j < n && ElementAccepts(parts[j], infos[j], c, !last)) next[j + 1] = any = 1;
        if (j > 0 && infos[j - 1].glob && infos[j - 1].level != 0 &&
            ElementAccepts(parts[j - 1], infos[j - 1], c, !last)) {
          next[j] = any = 1;
        }
      }
      std::swap(cur, next);
      if (!any) break;  // nothing reached: no longer chain can match
    }
    reach.erase(reach.begin(), reach.begin() + (cur - reach.data()));
    reach.resize(n + 1);
    return reach;
  }

  bool IsApplying(const GlobCompile* g) const {
    return std::find(applying_.begin(), applying_.end(), g) != applying_.end();
  }

  void AddGlobReference(Field* f, const NodePtr& part, const velaast::Ptr<velaast::KeyPath>& kp,
                        const RefContext* ctx) {
    if (ctx == nullptr) return;
    FieldReference ref;
    ref.order = ctx->order;
    ref.string = arena_.Keep(part);
    ref.key_path = arena_.Keep(kp);
    ref.context = ctx;
    ref.due_to_glob = true;
    ref.due_to_lazy_glob = lazy_;
    f->references.push_back(arena_, std::move(ref));
  }

  // ---- glob application ----

  struct ApplyingScope {
    Compiler* c;
    bool lazy_before;
    ApplyingScope(Compiler* compiler, GlobCompile* g, bool lazy)
        : c(compiler), lazy_before(c->lazy_) {
      if (lazy) ++c->lazy_applications_;
      c->applying_.push_back(g);
      c->lazy_ = c->lazy_ || lazy;
    }
    ~ApplyingScope() {
      c->applying_.pop_back();
      c->lazy_ = lazy_before;
    }
  };

  void ApplyGlob(GlobCompile* g, Field* must) {
    ApplyingScope scope(this, g, false);
    const velaast::Key& k = *g->ref->key;
    if (g->edge) {
      ApplyEdgeGlob(g, must);
      return;
    }
    if (!CompletePathCompile(k.key)) return;
    std::vector<Field*> targets;
    if (auto err = EnsureField(g->scope, k.key, g->ref, true, targets)) {
      errors_->errors.push_back(*err);
    }
    for (Field* t : targets) {
      if (Stopped()) return;
      ApplyGlobToField(g, t);
    }
  }

  // ---- applied keys ----

  // One element of an applied key: `text` as a key path prints it.
  static void AppendKeyPartCompile(std::string& out, std::string_view text) {
    bool plain = !text.empty();
    for (char c : text) {
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_');
    }
    if (plain && internal::ReservedKeywordOf(text).empty() && !internal::FoldEqual(text, "null")) {
      out += text;
      return;
    }
    out += velaformat::FormatKeyPath({velaast::RawString(std::string(text), true)});
  }

  // An edge identifier in a key: its ends, its arrow and its index.
  static void AppendEdgeKeyCompile(std::string& out, const EdgeID& id) {
    if (id.index.has_value()) out += '(';
    for (size_t i = 0; i < id.src_path.size(); ++i) {
      if (i > 0) out += '.';
      AppendKeyPartCompile(out, velaast::ScalarStringView(*id.src_path[i]));
    }
    out += ' ';
    out += id.src_arrow ? (id.dst_arrow ? "<->" : "<-") : (id.dst_arrow ? "->" : "--");
    out += ' ';
    for (size_t i = 0; i < id.dst_path.size(); ++i) {
      if (i > 0) out += '.';
      AppendKeyPartCompile(out, velaast::ScalarStringView(*id.dst_path[i]));
    }
    if (id.index.has_value()) {
      out += ")[";
      out += std::to_string(*id.index);
      out += ']';
    }
  }

  // The board field that holds `n` (`n` itself when it is one; the root
  // field for the root board).
  static const Field* BoardFieldOf(const Node* n) {
    for (; n != nullptr; n = n->parent) {
      if (n->kind == NodeKind::kField && (n->parent == nullptr || IsBoard(n))) {
        return static_cast<const Field*>(n);
      }
    }
    return nullptr;
  }

  // Appends the keys of `chain` (fields and edges, innermost first) from
  // the outermost down, joined by ".".
  static void AppendChainCompile(std::string& out, std::span<const Node* const> chain) {
    for (size_t i = chain.size(); i-- > 0;) {
      if (i + 1 < chain.size()) out += '.';
      if (chain[i]->kind == NodeKind::kEdge) {
        AppendEdgeKeyCompile(out, static_cast<const Edge*>(chain[i])->id);
      } else {
        const auto* f = static_cast<const Field*>(chain[i]);
        AppendKeyPartCompile(
            out, f->name == nullptr ? std::string_view() : velaast::ScalarStringView(*f->name));
      }
    }
  }

  // Appends the path of `n` (a field or an edge) from the root field down.
  static void AppendNodePathCompile(std::string& out, const Node* n) {
    boost::container::small_vector<const Node*, 8> chain;
    for (const Node* p = n; p != nullptr; p = p->parent) {
      if (p->kind == NodeKind::kField || p->kind == NodeKind::kEdge) chain.push_back(p);
      if (p->kind == NodeKind::kField && p->parent == nullptr) break;
    }
    AppendChainCompile(out, chain);
  }

  struct AppliedKeyCompileResult {
    std::string text;    // the path inside the board ("" for a board itself)
    uint32_t board = 0;  // BoardIdOf the node's board
  };

  // The key under which a glob records the node `n`, or, with `edge`, an
  // edge `edge` in the map `n`, or, with `child`, a field of that name
  // about to be made in the map `n`: the node's board and its path inside
  // that board (a map stands for its owner).
  AppliedKeyCompileResult AppliedKeyCompile(const Node* n, const EdgeID* edge = nullptr,
                                            const velaast::Node* child = nullptr) {
    if (n->kind == NodeKind::kMap && n->parent != nullptr) n = n->parent;
    boost::container::small_vector<const Node*, 8> chain;
    const Field* board = nullptr;
    for (const Node* p = n; p != nullptr; p = p->parent) {
      if (p->kind == NodeKind::kField && (p->parent == nullptr || IsBoard(p))) {
        board = static_cast<const Field*>(p);
        break;
      }
      if (p->kind == NodeKind::kField || p->kind == NodeKind::kEdge) chain.push_back(p);
    }
    AppliedKeyCompileResult out;
    out.board = BoardIdOf(board);
    std::string& key = out.text;
    AppendChainCompile(key, chain);
    if (edge != nullptr || child != nullptr) {
      if (!chain.empty()) key += '.';
      if (edge != nullptr) {
        AppendEdgeKeyCompile(key, *edge);
      } else {
        AppendKeyPartCompile(key, velaast::ScalarStringView(*child));
      }
    }
    return out;
  }

  // A board by the path of its field from the root, so that a board made
  // again under the same name is the same board (0: no board).
  uint32_t BoardIdOf(const Field* board) {
    if (board == nullptr) return 0;
    if (auto it = board_id_of_.find(board); it != board_id_of_.end()) return it->second;
    std::string path;
    AppendNodePathCompile(path, board);
    auto [it, made] =
        board_ids_.emplace(std::move(path), static_cast<uint32_t>(board_bases_.size()));
    if (made) board_bases_.emplace_back();
    board_id_of_.emplace(board, it->second);
    return it->second;
  }

  // The position of the first glob element of a key path; its length when
  // there is none.
  static size_t FirstGlobPartCompile(const velaast::List<velaast::StringBox>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (velaast::IsGlobElement(parts[i])) return i;
    }
    return parts.size();
  }

  // The board `board` is made as a copy of `base`: what the globs applied
  // to or made in the base up to now counts as applied to its copies, so
  // the globs do not apply again to a copy, nor to a field of the board
  // deleted and made again under the same key. Looked up through the
  // chain of bases when needed rather than copied.
  void InheritApplications(Map* base, Field* board) {
    if (globs_.empty() && group_globs_.empty()) return;
    uint32_t from = BoardIdOf(BoardFieldOf(base));
    uint32_t to = BoardIdOf(board);
    if (from == 0 || to == 0 || from == to) return;
    board_bases_[to].push_back({from, applied_seq_});
  }

  // Whether the board `to` holds, through the chain of its bases, what the
  // board `from` had at `seq` (a key recorded there then).
  bool InheritsCompile(uint32_t to, uint32_t from, uint64_t seq) {
    boost::container::small_vector<std::pair<uint32_t, uint64_t>, 8> stack{{to, UINT64_MAX}};
    // Each step of a chain goes to an older copy; the bound only guards
    // against a board made again in its own chain.
    size_t budget = board_bases_.size() * 2 + 8;
    while (!stack.empty() && budget-- > 0) {
      auto [b, snap] = stack.back();
      stack.pop_back();
      for (const BoardBaseCompile& r : board_bases_[b]) {
        uint64_t s = std::min(snap, r.seq);
        if (r.base == from && seq <= s) return true;
        if (seq <= s) stack.emplace_back(r.base, s);
      }
    }
    return false;
  }

  bool IsAppliedCompile(GlobCompile* g, const AppliedKeyCompileResult& key, bool edges) {
    GlobCompile::AppliedSet& set = edges ? g->root->applied_edges : g->root->applied_fields;
    auto it = set.find(key.text);
    if (it == set.end()) return false;
    for (const GlobCompile::AppliedEntry& e : it->second) {
      if (e.board == key.board) return true;
    }
    if (board_bases_.empty() || key.board >= board_bases_.size() ||
        board_bases_[key.board].empty()) {
      return false;
    }
    for (const GlobCompile::AppliedEntry& e : it->second) {
      if (InheritsCompile(key.board, e.board, e.seq)) return true;
    }
    return false;
  }

  // Records `key`; false when it counts as applied already.
  bool RecordAppliedCompile(GlobCompile* g, const AppliedKeyCompileResult& key, bool edges) {
    if (IsAppliedCompile(g, key, edges)) return false;
    GlobCompile::AppliedSet& set = edges ? g->root->applied_edges : g->root->applied_fields;
    set[key.text].push_back({key.board, ++applied_seq_});
    return true;
  }

  // Takes back a key just recorded (a filter refused the target).
  static void ForgetAppliedCompile(GlobCompile* g, const AppliedKeyCompileResult& key, bool edges) {
    GlobCompile::AppliedSet& set = edges ? g->root->applied_edges : g->root->applied_fields;
    auto it = set.find(key.text);
    if (it == set.end()) return;
    auto& entries = it->second;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].board == key.board) {
        entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
    if (entries.empty()) set.erase(it);
  }

  void ApplyGlobToField(GlobCompile* g, Field* t) {
    AppliedKeyCompileResult key = AppliedKeyCompile(t);
    if (!RecordAppliedCompile(g, key, false)) return;
    const velaast::Key& k = *g->ref->key;
    if (auto vm = k.value.As<velaast::Map>(); vm != nullptr && velaast::HasFilter(*vm)) {
      if (!FiltersPass(t, *vm, g)) {
        ForgetAppliedCompile(g, key, false);
        if (!Stopped()) rejected_[t].push_back(g);
        return;
      }
    }
    if (auto imp = k.value.As<velaast::Import>()) {
      ImportIntoField(t, imp);
      return;
    }
    CompileFieldValue(t, g->ref, k);
  }

  // The boards whose globs reach into `board` (a board's map) besides its
  // own: a scenario or step inherits those of the board that holds its
  // group, and, when that board is a scenario or step too, of its bases in
  // turn. Innermost first.
  boost::container::small_vector<Map*, 4> GlobBaseBoards(Map* board) {
    boost::container::small_vector<Map*, 4> out;
    for (Map* b = BoardBaseForGlobs(board);
         b != nullptr && out.size() < static_cast<size_t>(kMaxCompileNesting);
         b = BoardBaseForGlobs(b)) {
      out.push_back(b);
    }
    return out;
  }

  // A field just made receives the globs in force above it that reach it:
  // those of the maps above it in its board, those its board inherits from
  // its bases (as if written in the board), and beyond, `***` ones.
  void LazyApplyToField(Field* f) {
    if (lazy_depth_ >= kMaxCompileNesting) return;
    ++lazy_depth_;
    std::vector<Field*> chain{f};
    Map* board = nullptr;  // the map of the board that holds `f`, once met
    for (Map* m = ParentMap(f); m != nullptr && !Stopped();) {
      LazyFromMap(m, chain, board, board);
      Field* owner = ParentField(m);
      if (owner == nullptr || owner->parent == nullptr || ParentEdge(m) != nullptr) break;
      if (BoardKindOf(owner) != BoardKind::kNone && board == nullptr) {
        // An edge glob a board inherits joins the board's own fields.
        for (Map* base : GlobBaseBoards(m)) {
          if (Stopped()) break;
          LazyFromMap(base, chain, nullptr, m);
        }
        board = m;
      }
      chain.insert(chain.begin(), owner);
      m = ParentMap(owner);
    }
    --lazy_depth_;
  }

  // Applies the globs of map `m` to the field at the end of `chain` (its
  // path from `m`). Past a board (`crossed`: the map of the board that holds
  // the field) only `***` globs reach, and an edge glob joins fields of that
  // board. `edge_scope`: the map whose fields an edge glob joins, when not
  // the glob's own.
  void LazyFromMap(Map* m, const std::vector<Field*>& chain, Map* crossed, Map* edge_scope) {
    auto it = globs_.find(m);
    if (it == globs_.end()) return;
    // Globs added meanwhile are not applied here; the list only grows and
    // its elements stay in place in the node-based table.
    const std::vector<std::shared_ptr<GlobCompile>>& list = it->second;
    size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
      if (Stopped()) return;
      GlobCompile* g = list[i].get();
      if ((crossed != nullptr && !g->triple) || IsApplying(g)) continue;
      LazyOne(g, chain, edge_scope);
    }
  }

  void LazyOne(GlobCompile* g, const std::vector<Field*>& chain, Map* edge_scope) {
    const velaast::Key& k = *g->ref->key;
    Field* f = chain.back();
    if (g->edge) {
      if (!g->selects) {
        ApplyingScope scope(this, g, true);
        ApplyEdgeGlob(g, f, edge_scope);
      }
      return;
    }
    if (!CompletePathCompile(k.key) || IsUnderscoreCompile(k.key->path[0].Unbox())) return;
    const auto& parts = k.key->path;
    if (g->multi_level < 0) {
      g->multi_level = 0;
      for (const auto& part : parts) {
        if (velaast::IsGlobElement(part) &&
            MultiGlobLevel(part.As<velaast::UnquotedString>()->pattern) != 0) {
          g->multi_level = 1;
        }
      }
    }
    // Without `**` or `***` each field of the chain takes one element.
    if (g->multi_level == 0 && chain.size() > parts.size()) return;
    if (g->part_info.size() != parts.size()) g->part_info = GlobParts(parts);
    std::vector<char> reach = MatchChain(parts, g->part_info, chain);
    for (size_t j = 1; j <= parts.size(); ++j) {
      if (!reach[j] || !velaast::IsGlobElement(parts[j - 1])) continue;
      if (!ReserveGlobWork(k.key.get(), 1)) return;
      ApplyingScope scope(this, g, true);
      if (j == parts.size()) {
        AddGlobReference(f, parts[j - 1].Unbox(), k.key, g->ref);
        ApplyGlobToField(g, f);
        continue;
      }
      if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) continue;
      if (f->map() == nullptr) OpenFieldMap(f);
      if (Stopped()) return;
      std::vector<Field*> targets;
      if (auto err = EnsureField(f->map(), k.key, g->ref, true, targets, j)) {
        errors_->errors.push_back(*err);
        continue;
      }
      for (Field* t : targets) {
        if (Stopped()) return;
        ApplyGlobToField(g, t);
      }
    }
  }

  // An edge just made receives the edge globs in force above it.
  void LazyApplyToEdge(Edge* e) {
    if (lazy_depth_ >= kMaxCompileNesting) return;
    ++lazy_depth_;
    std::vector<NodePtr> prefix;
    bool crossed = false;
    for (Map* m = ParentMap(e); m != nullptr && !Stopped();) {
      boost::container::small_vector<Map*, 4> maps{m};
      if (!crossed) {
        for (Map* base : GlobBaseBoards(m)) maps.push_back(base);
      }
      for (Map* at : maps) {
        auto it = globs_.find(at);
        if (it == globs_.end()) continue;
        std::vector<std::shared_ptr<GlobCompile>> list = it->second;
        for (const auto& g : list) {
          if (Stopped()) break;
          if (!g->selects || (crossed && !g->triple) || IsApplying(g.get())) continue;
          // A key path before the edges names maps on the way to the edge.
          const velaast::Key& gk = *g->ref->key;
          const bool keyed = gk.key != nullptr && !gk.key->path.empty();
          if (keyed && !CompletePathCompile(gk.key)) continue;
          auto matches = [&](size_t j) {
            if (!keyed) return EdgeMatchesGlob(gk, j, prefix, e);
            for (size_t n = 1; n <= prefix.size(); ++n) {
              std::vector<NodePtr> head(prefix.begin(), prefix.begin() + static_cast<ptrdiff_t>(n));
              std::vector<NodePtr> rest(prefix.begin() + static_cast<ptrdiff_t>(n), prefix.end());
              if (NamesMatch(gk.key->path, head) && EdgeMatchesGlob(gk, j, rest, e)) return true;
            }
            return false;
          };
          for (size_t j = 0; j < gk.edges.size(); ++j) {
            if (!matches(j)) continue;
            if (!ReserveEdgePair(*g->ref->key->edges[j], g.get(), e, nullptr, true)) break;
            ApplyingScope scope(this, g.get(), true);
            auto ctx2 = arena_.Make<RefContext>(*g->ref);
            ctx2->edge = arena_.Keep(g->ref->key->edges[j]);
            ctx2->scope_map = at;
            ApplyGlobToEdge(g.get(), e, ctx2);
            break;
          }
        }
      }
      Field* owner = ParentField(m);
      if (owner == nullptr || owner->parent == nullptr || ParentEdge(m) != nullptr) break;
      if (IsBoard(owner)) crossed = true;
      prefix.insert(prefix.begin(), owner->name);
      m = ParentMap(owner);
    }
    --lazy_depth_;
  }

  Map* BoardBaseForGlobs(Map* m) {
    Field* owner = ParentField(m);
    if (owner == nullptr || owner->parent == nullptr) return nullptr;
    BoardKind kind = BoardKindOf(owner);
    if (kind != BoardKind::kScenario && kind != BoardKind::kStep) return nullptr;
    return BoardMapCompile(ParentBoardCompile(owner));
  }

  // A path of names against a glob key path (names, not fields: edge ends).
  static bool NamesMatch(const velaast::List<velaast::StringBox>& parts,
                         const std::vector<NodePtr>& names) {
    size_t n = parts.size();
    std::vector<char> reach(n + 1, 0);
    std::vector<char> next(n + 1, 0);
    reach[0] = 1;
    auto accepts = [&](const velaast::StringBox& part, const NodePtr& name) {
      if (name == nullptr) return false;
      if (!velaast::IsGlobElement(part)) {
        return SameNameKeyCompile(*name, *part.Unbox());
      }
      const auto& pattern = part.As<velaast::UnquotedString>()->pattern;
      if (!KeywordOf(*name).empty()) return false;
      return MultiGlobLevel(pattern) != 0 ||
             MatchPattern(velaast::ScalarStringView(*name), pattern);
    };
    for (const NodePtr& name : names) {
      std::fill(next.begin(), next.end(), 0);
      for (size_t j = 0; j <= n; ++j) {
        if (!reach[j]) continue;
        if (j < n && accepts(parts[j], name)) next[j + 1] = 1;
        if (j > 0 && velaast::IsGlobElement(parts[j - 1]) &&
            MultiGlobLevel(parts[j - 1].As<velaast::UnquotedString>()->pattern) != 0 &&
            accepts(parts[j - 1], name)) {
          next[j] = 1;
        }
      }
      reach.swap(next);
    }
    return reach[n] != 0;
  }

  // Whether edge `e`, whose map lies `prefix` below the glob's map, is one
  // that arrow `j` of a selecting glob statement names.
  static bool EdgeMatchesGlob(const velaast::Key& k, size_t j, const std::vector<NodePtr>& prefix,
                              const Edge* e) {
    const auto& arrow = k.edges[j];
    if (arrow == nullptr || !CompletePathCompile(arrow->src) || !CompletePathCompile(arrow->dst))
      return false;
    if (k.edge_index != nullptr && k.edge_index->integer != nullptr && e->id.index.has_value() &&
        *e->id.index != *k.edge_index->integer) {
      return false;
    }
    std::vector<NodePtr> src = prefix;
    src.insert(src.end(), e->id.src_path.begin(), e->id.src_path.end());
    std::vector<NodePtr> dst = prefix;
    dst.insert(dst.end(), e->id.dst_path.begin(), e->id.dst_path.end());
    bool qs = arrow->src_arrow == "<";
    bool qd = arrow->dst_arrow == ">";
    if (e->id.src_arrow == qs && e->id.dst_arrow == qd && NamesMatch(arrow->src->path, src) &&
        NamesMatch(arrow->dst->path, dst)) {
      return true;
    }
    return e->id.src_arrow == qd && e->id.dst_arrow == qs && NamesMatch(arrow->dst->path, src) &&
           NamesMatch(arrow->src->path, dst);
  }

  // Edges of `m` and of the maps below it (within the board), with the path
  // from `m` to the map that holds each.
  void CollectEdgesBelow(Map* m, std::vector<NodePtr>& prefix,
                         std::vector<std::pair<Edge*, std::vector<NodePtr>>>& out,
                         const velaast::Node& at) {
    UnshareFieldsOf(m);
    for (Edge* e : std::vector<Edge*>(m->edges.begin(), m->edges.end())) {
      if (!ReserveEdgeWork(at)) return;
      out.emplace_back(e, prefix);
    }
    for (Field* f : std::vector<Field*>(m->fields.begin(), m->fields.end())) {
      if (Stopped()) return;
      if (f->map() == nullptr || f->name == nullptr || IsBoard(f)) continue;
      std::string_view kw = FieldKeywordOf(*f);
      if (!kw.empty()) continue;
      prefix.push_back(f->name);
      CollectEdgesBelow(f->map(), prefix, out, at);
      prefix.pop_back();
    }
  }

  // One examination of a candidate; every call counts.
  bool ReserveEdgeWork(const velaast::Node& at) {
    if (Stopped()) return false;
    EdgeBudgetCompile& b = shared_->edge;
    if (b.work_used >= b.work_limit) {
      return GlobFailure(&at, base::Sprintf("edge glob expansion exceeds work limit of %d "
                                            "endpoint-pair examinations",
                                            b.work_limit));
    }
    ++b.work_used;
    return true;
  }

  // `scope`: the map the glob applies in when not its own (a board that
  // inherits it).
  void ApplyEdgeGlob(GlobCompile* g, Field* must, Map* scope = nullptr) {
    const velaast::Key& k = *g->ref->key;
    if (scope == nullptr) scope = g->scope;
    for (const auto& e : k.edges) {
      if (e == nullptr || !CompletePathCompile(e->src) || !CompletePathCompile(e->dst)) return;
    }
    if ((k.key != nullptr && !CompletePathCompile(k.key)) ||
        (k.edge_key != nullptr && !CompletePathCompile(k.edge_key))) {
      return;
    }
    // The maps the glob joins fields in, each with the field just made
    // that an edge must have as an end (none: any).
    std::vector<std::pair<Map*, Field*>> targets;
    if (k.key != nullptr && !k.key->path.empty() && must != nullptr) {
      // A field just made: the prefix's maps on its way from the scope,
      // and its own map when the prefix names the field itself.
      std::vector<Field*> chain;
      for (Node* n = must; n != nullptr && n != scope; n = n->parent) {
        if (n->kind == NodeKind::kEdge) return;
        if (n->kind == NodeKind::kField) chain.insert(chain.begin(), static_cast<Field*>(n));
      }
      if (chain.empty() || chain.front()->parent != scope) return;
      if (g->part_info.size() != k.key->path.size()) g->part_info = GlobParts(k.key->path);
      std::vector<Field*> head;
      for (size_t n = 0; n < chain.size() && !Stopped(); ++n) {
        head.push_back(chain[n]);
        if (chain[n]->composite != nullptr && chain[n]->composite->kind == NodeKind::kArray) break;
        if (MatchChain(k.key->path, g->part_info, head)[k.key->path.size()] == 0) continue;
        if (!ReserveGlobWork(k.key.get(), 1)) return;
        bool own = n + 1 == chain.size();
        if (own && chain[n]->map() == nullptr) OpenFieldMap(chain[n]);
        if (Stopped() || chain[n]->map() == nullptr) return;
        targets.emplace_back(chain[n]->map(), own ? nullptr : must);
      }
    } else if (k.key != nullptr && !k.key->path.empty()) {
      std::vector<Field*> prefix;
      if (auto err = EnsureField(scope, k.key, g->ref, true, prefix)) {
        errors_->errors.push_back(*err);
        return;
      }
      for (Field* p : prefix) {
        if (p->composite != nullptr && p->composite->kind == NodeKind::kArray) continue;
        if (p->map() == nullptr) OpenFieldMap(p);
        if (Stopped()) return;
        targets.emplace_back(p->map(), nullptr);
      }
    } else {
      targets.emplace_back(scope, must);
    }
    for (auto [sm, end] : targets) {
      for (size_t j = 0; j < k.edges.size() && !Stopped(); ++j) {
        auto ctx2 = arena_.Make<RefContext>(*g->ref);
        ctx2->edge = arena_.Keep(k.edges[j]);
        ctx2->scope_map = sm;
        if (g->selects) {
          std::vector<std::pair<Edge*, std::vector<NodePtr>>> edges;
          std::vector<NodePtr> prefix;
          CollectEdgesBelow(sm, prefix, edges, *k.edges[j]);
          // `(** -> **)[*]` and the like take their edges in the order of
          // their ends in the tree, not in the order the edges were made.
          const bool recursive = SameRecursiveEndpoints(*k.edges[j]);
          std::vector<Edge*> picked;
          for (auto& [e, pre] : edges) {
            if (Stopped()) return;
            if (!EdgeMatchesGlob(k, j, pre, e)) continue;
            if (!ReserveEdgePair(*k.edges[j], g, e, nullptr, true)) return;
            if (recursive) {
              if (!IsAppliedCompile(g, AppliedKeyCompile(ParentMap(e), &e->id), true)) {
                picked.push_back(e);
              }
              continue;
            }
            ApplyGlobToEdge(g, e, ctx2);
          }
          if (picked.size() >= 2 && !OrderRecursiveMatches(sm, *k.edges[j], picked)) return;
          for (Edge* e : picked) {
            if (Stopped()) return;
            ApplyGlobToEdge(g, e, ctx2);
          }
          continue;
        }
        CreateGlobEdges(g, sm, ctx2, end);
      }
    }
  }

  // Both ends one and the same `**` or `***` element, as in
  // `(** -> **)[*]`: a selector of edges at any depth.
  static bool SameRecursiveEndpoints(const velaast::Edge& e) {
    if (e.src == nullptr || e.dst == nullptr || e.src->path.size() != 1 ||
        e.dst->path.size() != 1) {
      return false;
    }
    const NodePtr& a = e.src->path[0].Unbox();
    const NodePtr& b = e.dst->path[0].Unbox();
    if (a == nullptr || b == nullptr || !velaast::IsGlobElement(e.src->path[0]) ||
        !velaast::IsGlobElement(e.dst->path[0])) {
      return false;
    }
    if (MultiGlobLevel(e.src->path[0].As<velaast::UnquotedString>()->pattern) == 0) return false;
    return velaast::ScalarStringView(*a) == velaast::ScalarStringView(*b);
  }

  // The field an edge's end path names in the edge's map; none when gone.
  Field* EdgeEndField(const Edge* e, const SyntaxPath& path) {
    Map* m = ParentMap(e);
    Field* f = nullptr;
    for (const auto& part : path) {
      if (m == nullptr || part == nullptr) return nullptr;
      f = LookupShared(m, *part);
      if (f == nullptr) return nullptr;
      m = f->map();
    }
    return f;
  }

  // Orders the edges a recursive selector picked by where their ends stand
  // in the selector's walk of `sm` (pre-order): by the end that plays the
  // selector's source, then by the other. A selector with the same arrow
  // at both ends (`--`, `<->`) takes the earlier end as the source. False
  // when the walk ran out of glob work.
  bool OrderRecursiveMatches(Map* sm, const velaast::Edge& selector, std::vector<Edge*>& picked) {
    int level = MultiGlobLevel(selector.src->path[0].As<velaast::UnquotedString>()->pattern);
    std::vector<Field*> walked;
    if (!MultiGlobWalk(sm, level, &selector, walked) || Stopped()) {
      picked.clear();
      return false;
    }
    std::unordered_map<const Field*, size_t> number;
    number.reserve(walked.size());
    for (size_t i = 0; i < walked.size(); ++i) number.emplace(walked[i], i);
    auto number_of = [&](const Field* f) {
      auto it = f == nullptr ? number.end() : number.find(f);
      return it == number.end() ? SIZE_MAX : it->second;
    };
    const bool qs = selector.src_arrow == "<";
    const bool qd = selector.dst_arrow == ">";
    std::vector<std::pair<std::pair<size_t, size_t>, Edge*>> keyed;
    keyed.reserve(picked.size());
    for (Edge* e : picked) {
      bool forward = e->id.src_arrow == qs && e->id.dst_arrow == qd;
      size_t src = number_of(EdgeEndField(e, forward ? e->id.src_path : e->id.dst_path));
      size_t dst = number_of(EdgeEndField(e, forward ? e->id.dst_path : e->id.src_path));
      if (qs == qd && dst < src) std::swap(src, dst);
      keyed.push_back({{src, dst}, e});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) picked[i] = keyed[i].second;
    return true;
  }

  std::vector<Field*> EdgeEndFields(Map* sm, const velaast::Ptr<velaast::KeyPath>& kp,
                                    const RefContext* ctx, Field* must) {
    std::vector<Field*> out;
    if (must != nullptr) {
      std::vector<Field*> chain;
      for (Node* n = must; n != nullptr && n != sm; n = n->parent) {
        if (n->kind == NodeKind::kField) chain.insert(chain.begin(), static_cast<Field*>(n));
        if (n->kind == NodeKind::kEdge) return out;
      }
      if (!chain.empty() && chain.front()->parent == sm &&
          MatchChain(kp->path, GlobParts(kp->path), chain)[kp->path.size()] != 0) {
        out.push_back(must);
      }
      return out;
    }
    if (auto err = EnsureField(sm, kp, velaast::HasGlob(kp) ? nullptr : ctx, true, out)) {
      errors_->errors.push_back(*err);
      out.clear();
    }
    return out;
  }

  void CreateGlobEdges(GlobCompile* g, Map* sm, const RefContext* ctx, Field* must) {
    const velaast::Edge& se = *ctx->edge;
    const velaast::Key& k = *g->ref->key;
    bool glob_ends = velaast::HasGlob(se.src) || velaast::HasGlob(se.dst);
    std::vector<std::pair<std::vector<Field*>, std::vector<Field*>>> plans;
    if (must == nullptr) {
      plans.emplace_back(EdgeEndFields(sm, se.src, ctx, nullptr),
                         EdgeEndFields(sm, se.dst, ctx, nullptr));
    } else {
      std::vector<Field*> as_src = EdgeEndFields(sm, se.src, ctx, must);
      std::vector<Field*> as_dst = EdgeEndFields(sm, se.dst, ctx, must);
      if (as_src.empty() && as_dst.empty()) return;
      if (!as_src.empty()) plans.emplace_back(as_src, EdgeEndFields(sm, se.dst, ctx, nullptr));
      if (!as_dst.empty()) plans.emplace_back(EdgeEndFields(sm, se.src, ctx, nullptr), as_dst);
    }
    bool multi_src = velaast::HasMultiGlob(se.src);
    bool multi_dst = velaast::HasMultiGlob(se.dst);
    for (auto& [srcs, dsts] : plans) {
      for (Field* sf : srcs) {
        for (Field* df : dsts) {
          if (Stopped()) return;
          if (glob_ends) {
            if (!ReserveEdgeExpansion(se, g, sf, df, false)) return;
            if (sf == df || ParentBoardCompile(sf) != ParentBoardCompile(df)) continue;
          }
          if (multi_src && (IsContainerCompile(sf) || IsBoard(sf))) continue;
          if (multi_dst && (IsContainerCompile(df) || IsBoard(df))) continue;
          if (IsBoard(sf) || IsBoard(df)) continue;
          EdgeID proto;
          proto.src_arrow = se.src_arrow == "<";
          proto.dst_arrow = se.dst_arrow == ">";
          if (!RecordGlobPair(g, sf, df, proto)) continue;
          Edge* e = NewEdgeBetween(sf, df, proto, ctx);
          if (e == nullptr) continue;
          AddGlobReference(sf, nullptr, nullptr, nullptr);
          RecordAppliedCompile(g, AppliedKeyCompile(ParentMap(e), &e->id), true);
          ApplyEdgeValue(e, ctx, k);
        }
      }
    }
  }

  static bool IsContainerCompile(const Field* f) { return IsContainer(f->map()); }

  // The deepest map that holds both fields.
  static Map* CommonMapCompile(Field* sf, Field* df) {
    std::unordered_set<const Map*> above;
    for (Map* p = ParentMap(sf); p != nullptr; p = ParentMap(p)) above.insert(p);
    for (Map* p = ParentMap(df); p != nullptr; p = ParentMap(p)) {
      if (above.count(p) != 0) return p;
    }
    return nullptr;
  }

  // Whether glob `g` may join `sf` to `df`: a glob statement makes one edge
  // between the same two ends, recorded under the key of that edge without
  // its index (the ends' key, so ends deleted and made again count too).
  bool RecordGlobPair(GlobCompile* g, Field* sf, Field* df, const EdgeID& proto) {
    Map* at = CommonMapCompile(sf, df);
    if (at == nullptr) return true;  // no edge can be made
    EdgeID nid = proto;
    nid.src_path = RelFieldPathCompile(arena_, at, sf);
    nid.dst_path = RelFieldPathCompile(arena_, at, df);
    nid.index.reset();
    return RecordAppliedCompile(g, AppliedKeyCompile(at, &nid), true);
  }

  // An edge between two known fields, in the deepest map that holds both.
  Edge* NewEdgeBetween(Field* sf, Field* df, const EdgeID& proto, const RefContext* ctx) {
    Map* at = CommonMapCompile(sf, df);
    if (at == nullptr || ParentEdge(at) != nullptr) return nullptr;
    EdgeID nid = proto;
    nid.src_path = RelFieldPathCompile(arena_, at, sf);
    nid.dst_path = RelFieldPathCompile(arena_, at, df);
    return NumberAndAppendEdge(at, std::move(nid), ctx);
  }

  Edge* NumberAndAppendEdge(Map* at, EdgeID nid, const RefContext* ctx) {
    nid.index.reset();
    nid.glob = false;
    // An edge of the same ends, either way round, matches `nid`.
    uint32_t h = EdgeEndsHashCompile(nid);
    int64_t count = CountEdgesBetween(at, nid, h);
    EdgeID reversed = nid;
    std::swap(reversed.src_path, reversed.dst_path);
    std::swap(reversed.src_arrow, reversed.dst_arrow);
    if (!SameEdgeEndsCompile(reversed, nid)) {
      count += CountEdgesBetween(at, reversed, EdgeEndsHashCompile(reversed));
    }
    nid.index = count;
    auto* e = arena_.New<Edge>();
    e->id = std::move(nid);
    e->ends_hash = h;
    e->ends_hashed = true;
    EdgeReference ref;
    ref.order = ctx->order;
    ref.context = ctx;
    ref.due_to_glob = !applying_.empty();
    ref.due_to_lazy_glob = lazy_;
    e->references.push_back(arena_, ref);
    AppendEdge(at, e);
    if (glob_count_ > 0) LazyApplyToEdge(e);
    return e;
  }

  void ApplyGlobToEdge(GlobCompile* g, Edge* e, const RefContext* ctx) {
    AppliedKeyCompileResult key = AppliedKeyCompile(ParentMap(e), &e->id);
    if (!RecordAppliedCompile(g, key, true)) return;
    const velaast::Key& k = *ctx->key;
    if (auto vm = k.value.As<velaast::Map>(); vm != nullptr && velaast::HasFilter(*vm)) {
      if (!FiltersPass(e, *vm, g)) {
        ForgetAppliedCompile(g, key, true);
        if (!Stopped()) rejected_[e].push_back(g);
        return;
      }
    }
    ApplyEdgeStatement(e, ctx, k, true);
  }

  // Statement `k` on an existing edge: a null deletes it; otherwise the
  // edge gets a reference, then the suspension or the value.
  void ApplyEdgeStatement(Edge* e, const RefContext* ctx, const velaast::Key& k, bool due_to_glob) {
    if (IsNullBoxCompile(k.primary, k.value) && k.edge_key == nullptr) {
      Map* parent = ParentMap(e);
      auto it = std::find(parent->edges.begin(), parent->edges.end(), e);
      if (it != parent->edges.end()) {
        Dirty(parent);
        parent->edges.erase(it);
        Bump(parent);
      }
      return;
    }
    EdgeReference ref;
    ref.order = ctx->order;
    ref.context = ctx;
    ref.due_to_glob = due_to_glob;
    ref.due_to_lazy_glob = due_to_glob && lazy_;
    e->references.push_back(arena_, ref);
    if (k.edge_key == nullptr) {
      if (auto s = SuspensionOfCompile(k)) {
        e->suspended = s->value;
        if (s->value) shared_->suspensions = true;
        if (!s->value) ResumeEndpoints(e);
        return;
      }
    }
    ApplyEdgeValue(e, ctx, k);
  }

  // Targets a filter turned away get another try once something below them
  // changed.
  void NoteChange(Node* n) {
    if (rejected_.empty()) return;
    for (Node* p = n; p != nullptr; p = p->parent) {
      auto it = rejected_.find(p);
      if (it == rejected_.end()) continue;
      for (GlobCompile* g : it->second) retry_.emplace_back(g, p);
      rejected_.erase(it);
    }
  }

  void RetryRejected() {
    while (!retry_.empty() && !Stopped()) {
      auto [g, target] = retry_.back();
      retry_.pop_back();
      if (!ReserveGlobWork(g->ref->key.get(), 1)) return;
      ApplyingScope scope(this, g, true);
      if (target->kind == NodeKind::kField) {
        ApplyGlobToField(g, static_cast<Field*>(target));
      } else if (target->kind == NodeKind::kEdge) {
        auto ctx2 = arena_.Make<RefContext>(*g->ref);
        if (!g->ref->key->edges.empty()) ctx2->edge = arena_.Keep(g->ref->key->edges[0]);
        ApplyGlobToEdge(g, static_cast<Edge*>(target), ctx2);
      }
    }
  }
  // ---- glob filters ----

  // The property key of a filter path element: empty for a quoted name, the
  // lower-cased keyword for a reserved one, else the text.
  static std::string FilterKey(const NodePtr& n) {
    if (n == nullptr || !velaast::IsUnquoted(*n)) return "";
    std::string_view kw = KeywordOf(*n);
    return kw.empty() ? velaast::ScalarString(*n) : std::string(kw);
  }

  static bool MatchesFilterValue(const std::optional<std::string>& actual, const NodePtr& value) {
    if (!actual.has_value() || value == nullptr) return false;
    if (value->kind() == velaast::Kind::kUnquotedString) {
      const auto& pattern = static_cast<const velaast::UnquotedString&>(*value).pattern;
      if (!pattern.empty()) return MatchPattern(*actual, pattern);
    }
    return *actual == velaast::ScalarString(*value);
  }

  bool FiltersPass(Node* target, const velaast::Map& vm, GlobCompile* g) {
    for (const auto& box : vm.nodes) {
      auto key = velaast::NodeAs<velaast::Key>(box.Unbox());
      if (key == nullptr || !(key->ampersand || key->not_ampersand)) continue;
      if (Stopped()) return false;
      bool pending = false;
      bool ok = FilterOne(target, *key, g, pending);
      if (key->not_ampersand && !pending) ok = !ok;
      if (!ok) return false;
    }
    return true;
  }

  // The text a target's scalar stands for, with its substitutions resolved.
  std::optional<std::string> ScalarText(Scalar* s, GlobCompile* g, bool& pending) {
    if (s == nullptr || s->value == nullptr) return std::nullopt;
    if (!s->ValueHasSubstitution()) return velaast::ScalarString(*s->value);
    NodePtr v = FilterOperand(s->value, g, pending, ParentMap(s));
    if (v == nullptr) return std::nullopt;
    return velaast::ScalarString(*v);
  }

  bool FilterOne(Node* target, const velaast::Key& key, GlobCompile* g, bool& pending) {
    if (!key.edges.empty()) return true;
    if (key.key == nullptr || key.key->path.empty() || !CompletePathCompile(key.key)) return false;
    NodePtr value = key.value.Unbox();
    if (value == nullptr) value = key.primary.Unbox();
    if (value == nullptr || !velaast::IsScalarKind(value->kind()) || key.value.As<velaast::Map>()) {
      FilterError(target, key, "glob filters cannot be composites");
      return false;
    }
    if (internal::HasSubstitution(*value)) {
      value = FilterOperand(value, g, pending, g->scope);
      if (value == nullptr) return false;
    }
    Node* node = target;
    Map* tmap = target->kind == NodeKind::kField ? static_cast<Field*>(target)->map()
                                                 : static_cast<Edge*>(target)->map;
    std::vector<NodePtr> path = PathNodesCompile(*key.key);
    bool endpoint = false;
    if (path.size() >= 2 && (FilterKey(path[0]) == "src" || FilterKey(path[0]) == "dst")) {
      if (target->kind != NodeKind::kEdge) return false;
      auto* e = static_cast<Edge*>(target);
      Map* pm = ParentMap(e);
      UnshareFieldsOf(pm);
      Field* ef =
          pm == nullptr
              ? nullptr
              : pm->GetField(
                    (FilterKey(path[0]) == "src" ? e->id.src_path : e->id.dst_path).Counted());
      if (ef == nullptr) return false;
      path.erase(path.begin());
      node = ef;
      tmap = ef->map();
      endpoint = true;
      std::string pk = FilterKey(path[0]);
      if (path.size() == 1 && (pk == "connected" || pk == "leaf" || pk == "level")) {
        return PropertyFilter(pk, value, ef, key);
      }
    }
    std::vector<Field*> found;
    if (tmap != nullptr) {
      std::vector<Map*> level{tmap};
      for (size_t i = 0; i < path.size() && !level.empty(); ++i) {
        std::vector<Map*> next;
        bool last = i + 1 == path.size();
        for (Map* m : level) {
          UnshareFieldsOf(m);
          std::vector<Field*> hits;
          const auto& pnode = path[i];
          if (pnode->kind() == velaast::Kind::kUnquotedString &&
              !static_cast<const velaast::UnquotedString&>(*pnode).pattern.empty()) {
            for (Field* c : m->fields) {
              if (c->name != nullptr && !IsKeywordName(c) &&
                  MatchPattern(velaast::ScalarStringView(*c->name),
                               static_cast<const velaast::UnquotedString&>(*pnode).pattern)) {
                hits.push_back(c);
              }
            }
          } else if (Field* c = Lookup(m, *pnode)) {
            hits.push_back(c);
          }
          for (Field* c : hits) {
            if (last) {
              found.push_back(c);
            } else if (c->map() != nullptr) {
              next.push_back(c->map());
            }
          }
        }
        level.swap(next);
      }
    }
    std::string last = FilterKey(path.back());
    if (path.size() == 1 && last == "label" && (found.empty() || found[0]->primary == nullptr)) {
      return LabelMatches(node, value, g, pending);
    }
    if (!found.empty()) {
      for (Field* f : found) {
        bool m = FieldMatches(f, value, g, pending);
        if (endpoint && m) return true;
        if (!endpoint && !m) return false;
      }
      return !endpoint;
    }
    if (endpoint && path.size() >= 2 && !(path.size() == 2 && FilterKey(path[0]) == "style")) {
      return false;
    }
    if (velaast::ScalarString(*value) == "*") return false;
    static const std::unordered_map<std::string, std::string> kDefaults = {
        {"shape", "rectangle"}, {"3d", "false"},       {"filled", "false"},   {"shadow", "false"},
        {"animated", "false"},  {"multiple", "false"}, {"icon", ""},          {"link", ""},
        {"tooltip", ""},        {"opacity", "1"},      {"stroke-width", "2"}, {"stroke-dash", "0"},
        {"border-radius", "0"},
    };
    if (auto it = kDefaults.find(last); it != kDefaults.end()) {
      return MatchesFilterValue(it->second, value);
    }
    if (last == "label") return LabelMatches(node, value, g, pending);
    if (last == "src" || last == "dst") {
      if (node->kind != NodeKind::kEdge) return false;
      auto* e = static_cast<Edge*>(node);
      std::vector<NodePtr> names = RelIDA(nullptr, ParentMap(e));
      const auto& end = last == "src" ? e->id.src_path : e->id.dst_path;
      std::string text;
      size_t from = names.empty() ? 0 : 1;  // the root field's own name is not part of it
      for (size_t i = from; i < names.size(); ++i) text += velaast::ScalarString(*names[i]) + ".";
      for (size_t i = 0; i < end.size(); ++i) {
        if (i > 0) text += ".";
        text += velaast::ScalarString(*end[i]);
      }
      return text == velaast::ScalarString(*value);
    }
    if (node->kind == NodeKind::kField) {
      return PropertyFilter(last, value, static_cast<Field*>(node), key);
    }
    return false;
  }

  bool LabelMatches(Node* node, const NodePtr& value, GlobCompile* g, bool& pending) {
    Scalar* primary = node->kind == NodeKind::kField  ? static_cast<Field*>(node)->primary
                      : node->kind == NodeKind::kEdge ? static_cast<Edge*>(node)->primary
                                                      : nullptr;
    if (primary != nullptr) return MatchesFilterValue(ScalarText(primary, g, pending), value);
    if (node->kind != NodeKind::kField) return false;
    auto* f = static_cast<Field*>(node);
    if (f->name == nullptr) return false;
    return MatchesFilterValue(velaast::ScalarString(*f->name), value);
  }

  bool FieldMatches(Field* f, const NodePtr& value, GlobCompile* g, bool& pending) {
    if (f->primary != nullptr && MatchesFilterValue(ScalarText(f->primary, g, pending), value)) {
      return true;
    }
    if (f->composite == nullptr || f->composite->kind != NodeKind::kArray) return false;
    for (Node* v : static_cast<Array*>(f->composite)->values) {
      if (Stopped()) return false;
      if (v->kind != NodeKind::kScalar) continue;
      if (MatchesFilterValue(ScalarText(static_cast<Scalar*>(v), g, pending), value)) return true;
    }
    return false;
  }

  static std::optional<bool> ParseBoolFilter(const std::string& t) {
    if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
    if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False")
      return false;
    return std::nullopt;
  }

  bool PropertyFilter(const std::string& prop, const NodePtr& value, Field* f,
                      const velaast::Key& key) {
    std::string text = velaast::ScalarString(*value);
    if (prop == "level") {
      size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
      bool digits = i < text.size();
      for (size_t j = i; j < text.size(); ++j) digits = digits && text[j] >= '0' && text[j] <= '9';
      int64_t n = 0;
      bool overflow = false;
      if (digits) {
        for (size_t j = i; j < text.size(); ++j) {
          if (n > (std::numeric_limits<int64_t>::max() - (text[j] - '0')) / 10) {
            overflow = true;
            break;
          }
          n = n * 10 + (text[j] - '0');
        }
      }
      if (!digits || overflow) {
        FilterError(f, key, "&level must be a non-negative integer, got %s", base::Quote(text));
        return false;
      }
      if (text[0] == '-' && n != 0) {
        FilterError(f, key, "&level must be a non-negative integer, got %d", -n);
        return false;
      }
      int64_t level = 0;
      for (Field* p = ParentField(f); p != nullptr && !IsBoard(p); p = ParentField(p)) {
        ++level;
      }
      return level == n;
    }
    if (prop == "connected" || prop == "leaf") {
      auto b = ParseBoolFilter(text);
      if (!b.has_value()) {
        FilterError(f, key, "&%s must be \"true\" or \"false\", got %s", prop, base::Quote(text));
        return false;
      }
      if (prop == "leaf") return !IsContainerCompile(f) == *b;
      bool connected = false;
      for (const FieldReference& r : f->references) {
        connected = connected || (r.context != nullptr && r.context->edge != nullptr);
      }
      return connected == *b;
    }
    return false;
  }

  // A filter value with substitutions, resolved against the variables the
  // file declares (compiled apart, so a later `vars` still counts) and then
  // those in force where the glob was written.
  NodePtr FilterOperand(const NodePtr& value, GlobCompile* g, bool& pending, Map* where) {
    std::vector<Map*> scopes;
    if (Map* declared = DeclaredVars(g->ref->scope_ast)) scopes.push_back(declared);
    if (Stopped()) return nullptr;
    for (Map* m : ScopesOf(where != nullptr ? where : g->scope)) scopes.push_back(m);
    auto* tmp = arena_.New<Field>();
    tmp->parent = where != nullptr ? where : g->scope;
    tmp->primary = arena_.New<Scalar>();
    tmp->primary->parent = tmp;
    tmp->primary->SetValue(arena_.Keep(value));
    size_t before = errors_->errors.size();
    ResolveScalar(scopes, tmp, tmp->primary);
    if (Stopped()) return nullptr;
    if (errors_->errors.size() > before) {
      pending = true;
      return nullptr;
    }
    NodePtr out = tmp->primary == nullptr ? nullptr : NodePtr(tmp->primary->value);
    if (tmp->composite != nullptr || out == nullptr || tmp->primary->ValueHasSubstitution()) {
      Add(*value, "glob filters cannot be composites");
      pending = true;
      return nullptr;
    }
    return out;
  }

  // The `vars` a board's source declares, compiled by a child compiler that
  // shares this compilation's budgets, context, file system and parsed files.
  Map* DeclaredVars(const velaast::Ptr<velaast::Map>& ast) {
    if (ast == nullptr) return nullptr;
    auto it = declared_.find(ast.get());
    if (it != declared_.end()) return it->second;
    declared_[ast.get()] = nullptr;  // a declaration that reads itself finds nothing
    auto reduced = velaast::MakeNode<velaast::Map>();
    reduced->range = ast->range;
    for (const auto& box : ast->nodes) {
      auto k = velaast::NodeAs<velaast::Key>(box.Unbox());
      if (k == nullptr || k->key == nullptr || k->key->path.empty() || !k->edges.empty() ||
          k->ampersand || k->not_ampersand || velaast::HasGlob(*k) ||
          k->key->path[0].Unbox() == nullptr || KeywordOf(*k->key->path[0].Unbox()) != "vars") {
        continue;
      }
      reduced->nodes.push_back(box);
    }
    if (reduced->nodes.empty()) return nullptr;
    Compiler child(arena_, ctx_, shared_);
    child.import_stack_ = import_stack_;
    child.may_tween_ = may_tween_;
    child.imports_out_ = nullptr;
    child.depth_ = depth_;
    Map* root = child.NewRoot(reduced);
    child.CompileMap(root, *reduced, reduced, reduced);
    if (!child.halted()) child.CompileSubstitutions(root);
    if (child.halted()) {
      halted_ = true;
      halt_err_ = child.halt_err_;
      if (!child.errors_->errors.empty()) errors_->errors.push_back(child.errors_->errors.back());
      return nullptr;
    }
    Map* vars = nullptr;
    for (Field* f : root->fields) {
      if (f->name != nullptr && FieldKeywordOf(*f) == "vars") vars = f->map();
    }
    declared_[ast.get()] = vars;
    return vars;
  }

  Map* NewRoot(const velaast::Ptr<velaast::Map>& ast) {
    auto* root = arena_.New<Map>();
    auto* root_field = arena_.New<Field>();
    root_field->name = arena_.Keep(velaast::RawString("root", true));
    auto ctx = arena_.Make<RefContext>();
    ctx->scope_map = root;
    arena_.KeepTree(ast);
    ctx->scope = arena_.Keep(ast);
    ctx->scope_ast = arena_.Keep(ast);
    FieldReference ref;
    ref.context = ctx;
    root_field->references.push_back(arena_, ref);
    root->parent = root_field;
    root->variable_expansion = budget_;
    return root;
  }
  // ---- imports ----

  std::string ResolveImportPath(std::string p) const {
    if (import_stack_.empty()) return p;
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (!has_ext || p.substr(dot) != ".vela") p += ".vela";
    if (p[0] == '/') return p;
    const std::string& importer = import_stack_.back();
    size_t cut = importer.rfind('/');
    if (cut == std::string::npos) return velaast::CleanPath(p);
    return velaast::CleanPath(importer.substr(0, cut) + "/" + p);
  }

  velaast::Ptr<velaast::Map> LoadImport(const std::string& p, const velaast::Import& imp) {
    auto it = shared_->parsed.find(p);
    if (it == shared_->parsed.end()) {
      if (shared_->fs == nullptr) {
        Add(imp, "failed to import %s: %s", base::Quote(p),
            "velair: imports are disabled; provide CompileOptions.FS to enable them");
        return nullptr;
      }
      base::Result<std::string> text = shared_->fs->ReadFile(p);
      if (!text.ok()) {
        Add(imp, "failed to import %s: %s", base::Quote(p), text.error().Message());
        return nullptr;
      }
      velaparser::ParseOptions popts;
      popts.utf16_positions = shared_->utf16;
      auto parsed = velaparser::ParseContext(ctx_, p, *text, popts);
      if (parsed.err) {
        auto collector = velaparser::CollectorOf(parsed.err);
        if (collector == nullptr || collector->errors.empty()) {
          Add(imp, "failed to import %s: %s", base::Quote(p), parsed.err.Message());
        } else {
          for (const auto& e : collector->errors) errors_->errors.push_back(e);
        }
        return nullptr;
      }
      it = shared_->parsed.emplace(p, parsed.map).first;
    }
    return it->second;
  }

  // Compiles the file an import names and selects the key it asks for: the
  // file's root map, or a field of it.
  // ---- filter errors inside imports ----

  // The names of the fields from the top of a tree down to `n` (an edge
  // gives an empty entry).
  static std::vector<NodePtr> ImportFilterPath(const Node* n) {
    std::vector<NodePtr> out;
    for (const Node* p = n; p != nullptr; p = p->parent) {
      if (p->kind == NodeKind::kField && p->parent != nullptr) {
        out.push_back(static_cast<const Field*>(p)->name);
      } else if (p->kind == NodeKind::kEdge) {
        out.push_back(nullptr);
      }
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  static bool SameFilterPathEntry(const NodePtr& a, const NodePtr& b) {
    if (a == b) return true;
    return a != nullptr && b != nullptr && SameNameKeyCompile(*a, *b);
  }

  // A glob filter's error about `target`: inside an import it waits for the
  // import to finish, which keeps it only when `target` lies in the part of
  // the file the import selected.
  template <typename... Args>
  void FilterError(const Node* target, const velaast::Node& at, std::string_view tmpl,
                   const Args&... args) {
    velaast::Error err = velaparser::Errorf(at, tmpl, args...);
    if (filter_imports_.empty()) {
      errors_->errors.push_back(std::move(err));
      return;
    }
    filter_imports_.back().errors.push_back({ImportFilterPath(target), std::move(err)});
  }

  // An import whose filter errors are routed: reported once, at the
  // outermost import, and only for what the import brings.
  Node* ImportFile(const velaast::Import& imp, const Node* site) {
    filter_imports_.push_back({});
    Node* result = ImportFileCore(imp, site);
    std::vector<FilterErrorCompile> collected = std::move(filter_imports_.back().errors);
    filter_imports_.pop_back();
    if (result == nullptr || collected.empty()) return result;
    std::vector<NodePtr> r = ImportFilterPath(result);
    std::vector<NodePtr> site_path = ImportFilterPath(site);
    std::set<std::pair<std::string, std::string>> appended;
    for (FilterErrorCompile& e : collected) {
      size_t k = std::min(e.path.size(), r.size());
      bool match = true;
      for (size_t i = 0; i < k && match; ++i) match = SameFilterPathEntry(e.path[i], r[i]);
      if (!match) continue;
      if (!filter_imports_.empty()) {
        std::vector<NodePtr> path = site_path;
        path.insert(path.end(), e.path.begin() + static_cast<ptrdiff_t>(k), e.path.end());
        filter_imports_.back().errors.push_back({std::move(path), std::move(e.error)});
        continue;
      }
      std::string range = e.error.range.String();
      if (!appended.insert({range, e.error.message}).second) continue;
      errors_->errors.push_back(std::move(e.error));
    }
    return result;
  }

  // Whether an import at `site` compiles the same wherever it is written:
  // no board above it and no glob in force that could reach its fields.
  bool TemplateSafeImportSite(const Node* site) const {
    if (glob_count_ > 0) return false;
    for (const Node* n = site; n != nullptr; n = n->parent) {
      if (n->kind == NodeKind::kField && n->parent != nullptr &&
          BoardKindOf(n) != BoardKind::kNone) {
        return false;
      }
    }
    return true;
  }

  // A compiled template of `p` that can stand for compiling it again here:
  // none of the files it imports is open now and its own imports stay
  // within the depth limit from here.
  Map* UsableImportTemplate(const std::string& p, size_t base) const {
    auto it = import_templates_.find(p);
    if (it == import_templates_.end()) return nullptr;
    const ImportTemplateCompile& t = it->second;
    if (base + t.depth_below > static_cast<size_t>(kMaxImportDepth)) return nullptr;
    for (const std::string& open : import_stack_) {
      if (t.files.count(open) != 0) return nullptr;
    }
    return t.ir;
  }

  Node* ImportFileCore(const velaast::Import& imp, const Node* site) {
    if (Stopped()) return nullptr;
    std::string p = imp.path.empty() ? "" : velaast::PathWithPre(imp);
    if (p.empty()) {
      Add(imp, "imports must specify a path to import");
      return nullptr;
    }
    std::string written = p;
    p = ResolveImportPath(p);
    if (!import_stack_.empty() &&
        import_stack_.size() - 1 >= static_cast<size_t>(kMaxImportDepth)) {
      Add(imp, "maximum import depth of %d exceeded", kMaxImportDepth);
      return nullptr;
    }
    for (size_t i = 0; i < import_stack_.size(); ++i) {
      if (import_stack_[i] != p) continue;
      std::string chain;
      for (size_t j = i; j < import_stack_.size(); ++j) chain += import_stack_[j] + " -> ";
      chain += import_stack_[i];
      Add(imp, "detected cyclic import chain: %s", chain);
      return nullptr;
    }
    size_t base = import_stack_.size();
    for (ImportTraceCompile* t : import_traces_) {
      t->files.insert(p);
      t->depth_below = std::max(t->depth_below, base - t->base);
    }
    import_stack_.push_back(p);
    struct Pop {
      std::vector<std::string>& s;
      ~Pop() { s.pop_back(); }
    } pop{import_stack_};
    if (import_stack_.size() == 2 && seen_imports_.count(p) == 0 && imports_out_ != nullptr) {
      imports_out_->push_back(written);
    }
    bool safe = TemplateSafeImportSite(site);
    Map* root = nullptr;
    if (Map* t = safe ? UsableImportTemplate(p, base) : nullptr) {
      // A copy of the file as compiled before, its declarations placed here.
      if (!ReserveCopy(&imp, t)) return nullptr;
      root = static_cast<Map*>(t->Copy(arena_, nullptr));
      const auto* tf = static_cast<const Field*>(t->parent);
      auto* rf = static_cast<Field*>(root->parent);
      if (!tf->references.empty() && tf->references[0].context != nullptr) {
        auto ctx = arena_.Make<RefContext>(*tf->references[0].context);
        ctx->scope_map = root;
        rf->references.Mutable(arena_)[0].context = ctx;
      }
      NestDeclarationOrder(arena_, root, arena_.Make<FieldOrder>(NextOrder()));
      for (ImportTraceCompile* tr : import_traces_) {
        const ImportTemplateCompile& known = import_templates_.at(p);
        tr->files.insert(known.files.begin(), known.files.end());
        tr->depth_below = std::max(tr->depth_below, base - tr->base + known.depth_below);
      }
    } else {
      velaast::Ptr<velaast::Map> ast = LoadImport(p, imp);
      if (ast == nullptr || Stopped()) return nullptr;
      size_t errors_at_start = errors_->errors.size();
      size_t checks_at_start = array_checks_.size();
      size_t globs_at_start = glob_count_;
      size_t filter_errors_at_start =
          filter_imports_.empty() ? 0 : filter_imports_.back().errors.size();
      ImportTraceCompile trace;
      trace.base = base;
      import_traces_.push_back(&trace);
      struct PopTrace {
        std::vector<ImportTraceCompile*>& s;
        ~PopTrace() { s.pop_back(); }
      } pop_trace{import_traces_};
      root = NewRoot(ast);
      CompileMap(root, *ast, ast, ast);
      if (Stopped()) return nullptr;
      size_t before = errors_->errors.size();
      bool retain_before = retain_import_bindings_;
      retain_import_bindings_ = may_tween_;
      Walk(root, {});
      retain_import_bindings_ = retain_before;
      bool clean = errors_->errors.size() == errors_at_start &&
                   array_checks_.size() == checks_at_start && glob_count_ == globs_at_start &&
                   (filter_imports_.empty() ||
                    filter_imports_.back().errors.size() == filter_errors_at_start);
      if (errors_->errors.size() > before) errors_->errors.resize(before);
      if (Stopped()) return nullptr;
      // Import results are only ever copied from, so the compiled root
      // itself serves as the template of later imports of the file.
      if (safe && clean && import_templates_.count(p) == 0) {
        import_templates_[p] = ImportTemplateCompile{root, trace.depth_below, trace.files};
      }
    }
    seen_imports_.insert(p);
    if (imp.path.size() < 2) return root;
    std::vector<NodePtr> key;
    std::string printed = "[";
    for (size_t i = 1; i < imp.path.size(); ++i) {
      if (imp.path[i].Unbox() == nullptr) return nullptr;
      key.push_back(imp.path[i].Unbox());
      if (i > 1) printed += " ";
      printed += base::Quote(velaast::ScalarString(*imp.path[i].Unbox()));
    }
    printed += "]";
    Field* f = root->GetField(key);
    if (f == nullptr) {
      Add(imp, "import key %s doesn't exist inside import", base::Quote(printed));
      return nullptr;
    }
    return f;
  }

  void ImportSpreadIntoMap(Map* m, const velaast::Ptr<velaast::Import>& imp) {
    Node* r = ImportFile(*imp, m);
    if (r == nullptr) return;
    Map* im = r->kind == NodeKind::kMap ? static_cast<Map*>(r) : static_cast<Field*>(r)->map();
    if (im == nullptr) {
      Add(*imp, "cannot spread import non map into map");
      return;
    }
    if (!ReserveCopy(imp.get(), im)) return;
    MergeMap(m, im, nullptr);
    if (Field* owner = ParentField(m); owner != nullptr) ExtendLinks(m, owner, velaast::Dir(*imp));
    if (r->kind == NodeKind::kField && static_cast<Field*>(r)->primary != nullptr) {
      if (Field* owner = ParentField(m); owner != nullptr && owner->parent != nullptr) {
        owner->primary = static_cast<Scalar*>(static_cast<Field*>(r)->primary->Copy(arena_, owner));
      }
    }
  }

  void ImportIntoField(Field* f, const velaast::Ptr<velaast::Import>& imp) {
    Node* r = ImportFile(*imp, f);
    if (r == nullptr) return;
    if (r->kind == NodeKind::kField) {
      auto* g = static_cast<Field*>(r);
      if (g->primary != nullptr) f->primary = static_cast<Scalar*>(g->primary->Copy(arena_, f));
      if (g->composite != nullptr) {
        if (!ReserveCopy(imp.get(), g->composite)) return;
        f->composite = g->composite->Copy(arena_, f);
        f->composite_order = NextOrder();
        Bump(ParentMap(f));
      }
      return;
    }
    auto* im = static_cast<Map*>(r);
    Map* before = nullptr;
    if (Map* old = f->map(); old != nullptr && (!old->fields.empty() || !old->edges.empty())) {
      if (!ReserveCopy(imp.get(), old)) return;
      before = static_cast<Map*>(old->Copy(arena_, f));
    }
    if (f->composite != nullptr) {
      f->composite = nullptr;
      Bump(ParentMap(f));
    }
    OpenFieldMap(f);
    if (Stopped() || !ReserveCopy(imp.get(), im)) return;
    f->composite_order = NextOrder();
    MergeMap(f->map(), im, nullptr);
    ExtendLinks(f->map(), f, velaast::Dir(*imp));
    // What the field held before the import is laid over the imported content.
    if (before != nullptr) MergeMap(f->map(), before, nullptr);
  }

  void ImportIntoArray(Array* a, const velaast::Ptr<velaast::Import>& imp) {
    Node* r = ImportFile(*imp, a);
    if (r == nullptr) return;
    if (r->kind == NodeKind::kMap) {
      if (imp->spread) {
        Add(*imp, "can only spread import array into array");
        return;
      }
      if (!ReserveCopy(imp.get(), r)) return;
      a->values.push_back(r->Copy(arena_, a));
      return;
    }
    auto* g = static_cast<Field*>(r);
    if (imp->spread) {
      if (g->composite == nullptr || g->composite->kind != NodeKind::kArray) {
        Add(*imp, "can only spread import array into array");
        return;
      }
      if (!ReserveCopy(imp.get(), g->composite)) return;
      for (Node* v : static_cast<Array*>(g->composite)->values)
        a->values.push_back(v->Copy(arena_, a));
      return;
    }
    Node* v = g->composite != nullptr ? g->composite : g->primary;
    if (v == nullptr) return;
    if (!ReserveCopy(imp.get(), v)) return;
    a->values.push_back(v->Copy(arena_, a));
  }

  // ---- classes and links ----

  Field* FieldNamed(Map* m, std::string_view keyword) {
    for (Field* f : m->fields) {
      if (f->name != nullptr && FieldKeywordOf(*f) == keyword) return f;
    }
    return nullptr;
  }

  // Layers start empty; they receive their board's classes, with their own
  // classes merged on top.
  void OverlayClasses(Map* board) {
    if (Stopped() || board == nullptr) return;
    Field* classes = FieldNamed(board, "classes");
    Field* layers = FieldNamed(board, "layers");
    if (classes != nullptr && layers != nullptr) Unshare(classes);  // a shell has no map yet
    if (classes == nullptr || classes->map() == nullptr || layers == nullptr ||
        layers->map() == nullptr) {
      return;
    }
    for (Field* l :
         std::vector<Field*>(layers->map()->fields.begin(), layers->map()->fields.end())) {
      if (Stopped()) return;
      Map* lm = l->map();
      if (lm == nullptr || l->primary != nullptr) continue;
      const velaast::Node* at = l->references.empty() || l->references.back().string == nullptr
                                    ? nullptr
                                    : l->references.back().string.get();
      Field* own = FieldNamed(lm, "classes");
      if (own != nullptr && own->map() == nullptr) {
        OverlayClasses(lm);
        continue;
      }
      if (!ReserveCopy(at, classes)) return;
      auto* copy = static_cast<Field*>(classes->Copy(arena_, lm));
      if (own != nullptr) {
        if (!ReserveCopy(at, own->map())) return;
        MergeMap(copy->map(), own->map(), nullptr);
        RemoveField(lm, own);
      }
      AppendField(lm, copy);
      OverlayClasses(lm);
    }
  }

  static std::string FormatBoardPath(const std::vector<NodePtr>& parts) {
    std::string prefix;
    size_t i = 0;
    while (parts.size() - i > 1 && velaast::IsUnquoted(*parts[i])) {
      std::string_view t = velaast::ScalarStringView(*parts[i]);
      if (t != "_" && !(prefix.empty() && t == "root")) break;
      prefix += std::string(t) + ".";
      ++i;
    }
    std::vector<NodePtr> rest;
    for (; i < parts.size(); ++i) {
      rest.push_back(velaast::RawString(velaast::ScalarString(*parts[i]), true));
    }
    return prefix + velaformat::FormatKeyPath(rest);
  }

  void SetLinkText(Field* f, const std::string& text) {
    if (f->primary == nullptr) return;
    f->primary->SetValue(arena_.Keep(velaast::RawString(text, false)));
  }

  // A link to a board becomes an absolute board path from the root.
  void CompileLink(Field* f, const RefContext* ctx) {
    if (f->primary == nullptr || f->primary->value == nullptr ||
        !velaast::IsStringKind(f->primary->value->kind()) || ctx == nullptr ||
        ctx->scope_map == nullptr) {
      return;
    }
    auto parsed = velaparser::ParseKey(velaast::ScalarString(*f->primary->value));
    if (!parsed.ok()) return;
    std::vector<NodePtr> p = PathNodesCompile(**parsed);
    std::vector<NodePtr> s = IDA(ctx->scope_map);
    if (s.empty() || p.empty() || !velaast::IsUnquoted(*p[0])) return;
    std::string first = velaast::ScalarString(*p[0]);
    std::string lower = velaast::ToLower(first);
    if (lower != "layers" && lower != "scenarios" && lower != "steps" && first != "_") return;
    for (size_t i = s.size() - 1; i-- > 0;) {
      if (!velaast::IsUnquoted(*s[i])) continue;
      std::string t = velaast::ScalarString(*s[i]);
      if (velaast::kBoardKeywords.count(velaast::ToLower(t)) != 0) {
        s.resize(i + 2);
        break;
      }
      if (t == "root") {
        s.resize(i + 1);
        break;
      }
    }
    while (!p.empty() && IsUnderscoreCompile(p[0]) && s.size() >= 2) {
      p.erase(p.begin());
      s.resize(s.size() - 2);
    }
    if (s.empty()) s.push_back(velaast::RawString("root", true));
    s.insert(s.end(), p.begin(), p.end());
    SetLinkText(f, FormatBoardPath(s));
  }

  static bool IsRemoteLink(const std::string& text) {
    if (!text.empty() && text[0] == '/') return true;
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
      char c = text[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        return false;
    }
    return true;
  }

  // Imported content's board links and relative icons are made to point
  // from where the content was imported.
  void ExtendLinks(Map* m, Field* at, const std::string& dir) {
    if (m == nullptr || at == nullptr || Stopped()) return;
    std::vector<NodePtr> base = IDA(at);
    ExtendLinksIn(m, base, dir, 0);
  }

  void ExtendLinksIn(Map* m, const std::vector<NodePtr>& base, const std::string& dir, int depth) {
    if (depth > kMaxCompileNesting) return;
    UnshareFieldsOf(m);  // boards below the import's target may hold shells
    for (Field* f : m->fields) {
      if (f->name == nullptr) continue;
      std::string_view kw = FieldKeywordOf(*f);
      if (kw == "link") {
        if (IsBoard(m)) {
          if (!f->references.empty() && f->references.back().string != nullptr) {
            Add(*f->references.back().string,
                "a board itself cannot be linked; only objects within a board can be linked");
          }
          continue;
        }
        if (f->primary != nullptr && f->primary->value != nullptr) {
          std::string text = velaast::ScalarString(*f->primary->value);
          if (!IsRemoteLink(htmlentity::Unescape(text))) {
            auto parsed = velaparser::ParseKey(text);
            if (parsed.ok() && !(*parsed)->path.empty()) {
              std::vector<NodePtr> l = PathNodesCompile(**parsed);
              std::vector<NodePtr> a = base;
              while (l.size() >= 2 && a.size() >= 2 && l[1] != nullptr &&
                     IsUnderscoreCompile(l[1])) {
                l.erase(l.begin() + 1);
                a.resize(a.size() - 2);
              }
              a.insert(a.end(), l.begin() + 1, l.end());
              SetLinkText(f, FormatBoardPath(a));
            }
          }
        }
      } else if (kw == "icon" && f->primary != nullptr && f->primary->value != nullptr) {
        std::string text = velaast::ScalarString(*f->primary->value);
        if (text.empty() || IsRemoteLink(text)) continue;
        SetLinkText(f, velaast::CleanPath(dir.empty() ? text : dir + "/" + text));
      }
      if (f->map() != nullptr) ExtendLinksIn(f->map(), base, dir, depth + 1);
    }
  }

  // ---- configuration ----

  const velaast::Node* LastRefNode(const Field* f) {
    if (f->references.empty()) return f->name.get();
    const FieldReference& r = f->references.back();
    if (r.string != nullptr) return r.string.get();
    if (r.context != nullptr && r.context->scope != nullptr) return r.context->scope.get();
    return f->name.get();
  }

  // Boards that copied their base's settings report a bad one once.
  template <typename... Args>
  void AddAtField(const Field* f, std::string_view tmpl, const Args&... args) {
    const velaast::Node* at = LastRefNode(f);
    if (at == nullptr) return;
    velaast::Error e = velaparser::Errorf(*at, tmpl, args...);
    if (errors_->errors_lookup.insert(e).second) errors_->errors.push_back(std::move(e));
  }

  void ValidateConfigs(Field* c) {
    if (c == nullptr || c->map() == nullptr || sampling_) return;
    Map* board = ParentMap(ParentMap(c));
    if (board == nullptr || !IsBoard(board)) {
      AddAtField(c, "\"%s\" can only appear at root vars", velaast::ScalarString(*c->name));
      return;
    }
    for (Field* f : c->map()->fields) {
      if (f->name == nullptr) continue;
      std::string name = velaast::ScalarString(*f->name);
      bool map_setting =
          name == "theme-overrides" || name == "dark-theme-overrides" || name == "data";
      if (f->primary == nullptr && !map_setting) {
        AddAtField(f, "\"%s\" needs a value", name);
        continue;
      }
      std::string value = f->primary == nullptr || f->primary->value == nullptr
                              ? ""
                              : velaast::ScalarString(*f->primary->value);
      bool plain = f->composite == nullptr;
      if (name == "pad") {
        if (!ParseConfigInt(value).has_value()) {
          AddAtField(f, "expected an integer for \"%s\", got \"%s\"", name, value);
        }
      } else if (name == "scale") {
        auto v = ParseConfigFloat(value);
        bool ok = v.has_value() && ((std::isfinite(*v) && *v > 0) || *v == -1);
        if (!ok || !plain) {
          AddAtField(f, "expected a finite positive scale or -1 for automatic sizing, got %s",
                     base::Quote(value));
        }
      } else if (name == "center" || name == "sketch" || name == "force-appendix") {
        if (!ParseBoolFilter(value).has_value() || (name == "force-appendix" && !plain)) {
          AddAtField(f, "expected a boolean for \"%s\", got \"%s\"", name, value);
        }
      } else if (name == "theme-id" || name == "dark-theme-id") {
        auto theme = z2udaduzudizeza::Resolve(value);
        if (!theme.ok()) AddAtField(f, "%s: %s", name, theme.error().Message());
      } else if (name == "layout-engine") {
      } else if (name == "animate-interval") {
        if (!ParseAnimateInterval(value).has_value() || !plain) {
          AddAtField(f,
                     "expected a non-negative whole number of milliseconds or a duration in "
                     "whole milliseconds for \"animate-interval\", got %s",
                     base::Quote(value));
        }
      } else if (name == "animate-duration") {
        if (!AnimateDurationPlaceOk(board, c, f)) {
          AddAtField(f,
                     "\"animate-duration\" can only be set in the diagram's root vars.vela-config");
          continue;
        }
        auto ms = ParseAnimateInterval(value);
        if (!ms.has_value() || *ms > kMaxAnimateDurationMS || !plain) {
          AddAtField(f,
                     "expected \"animate-duration\" between 0ms and 10m in whole milliseconds, "
                     "got %s",
                     base::Quote(value));
        }
      } else if (map_setting) {
        if (f->map() == nullptr) AddAtField(f, "\"%s\" needs a map", name);
      } else {
        AddAtField(f, "\"%s\" is not a valid config", name);
      }
    }
  }

  bool AnimateDurationPlaceOk(Map* board, Field* c, Field* f) {
    Map* root = RootMap(board);
    if (root == board) return true;
    Field* vars = FieldNamed(root, "vars");
    if (vars == nullptr || vars->map() == nullptr) return false;
    Field* rc = Lookup(vars->map(), *velaast::RawString(velaast::ScalarString(*c->name), true));
    if (rc == nullptr || rc->map() == nullptr) return false;
    Field* rf = Lookup(rc->map(), *velaast::RawString(velaast::ScalarString(*f->name), true));
    return rf != nullptr && LastRefNode(rf) == LastRefNode(f);
  }

  // ---- tweens ----

  struct TweenPathStep {
    NodePtr field;      // a field's name, or
    int64_t edge = -1;  // an edge's position in its map
  };
  struct TweenChange {
    std::vector<TweenPathStep> path;
    NodePtr property;
    TweenValue value;
    // Instead of a value: a field of the step whose value every frame
    // takes unchanged.
    Field* hold = nullptr;
  };

  static Map* MapField(Map* m, std::string_view keyword) {
    if (m == nullptr) return nullptr;
    for (Field* f : m->fields) {
      if (f->name != nullptr && FieldKeywordOf(*f) == keyword) return f->map();
    }
    return nullptr;
  }

  static Field* PlainField(Map* m, std::string_view name) {
    if (m == nullptr) return nullptr;
    for (Field* f : m->fields) {
      if (f->name != nullptr && velaast::IsUnquoted(*f->name) &&
          velaast::EqualFold(velaast::ScalarStringView(*f->name), name)) {
        return f;
      }
    }
    return nullptr;
  }

  static Field* FieldByName(Map* m, const NodePtr& name) {
    if (m == nullptr || name == nullptr) return nullptr;
    for (Field* f : m->fields) {
      if (f->name != nullptr && SameNameKeyCompile(*f->name, *name)) return f;
    }
    return nullptr;
  }

  // A property the map's class gives it (the last class that has it).
  static Field* InheritedProperty(Map* m, Map* classes, const std::vector<std::string>& path) {
    Field* cls = PlainField(m, "class");
    if (cls == nullptr || classes == nullptr) return nullptr;
    auto lookup = [&](const std::string& name) -> Field* {
      Field* c = FieldByName(classes, velaast::RawString(name, true));
      Map* cur = c == nullptr ? nullptr : c->map();
      Field* f = nullptr;
      for (const std::string& p : path) {
        f = PlainField(cur, p);
        cur = f == nullptr ? nullptr : f->map();
        if (f == nullptr) return nullptr;
      }
      return f;
    };
    if (cls->primary != nullptr && cls->primary->value != nullptr) {
      return lookup(velaast::ScalarString(*cls->primary->value));
    }
    if (cls->composite != nullptr && cls->composite->kind == NodeKind::kArray) {
      const auto& values = static_cast<Array*>(cls->composite)->values;
      for (size_t i = values.size(); i-- > 0;) {
        if (values[i]->kind != NodeKind::kScalar) continue;
        auto* s = static_cast<Scalar*>(values[i]);
        if (s->value == nullptr) continue;
        if (Field* f = lookup(velaast::ScalarString(*s->value))) return f;
      }
    }
    return nullptr;
  }

  static Field* EffectiveProperty(Map* m, Map* classes, const std::string& name) {
    if (Field* f = PlainField(m, name)) return f;
    return InheritedProperty(m, classes, {name});
  }

  static std::string ScalarTextOf(const Field* f) {
    return f == nullptr || f->primary == nullptr || f->primary->value == nullptr
               ? ""
               : velaast::ScalarString(*f->primary->value);
  }

  void AppendDirectChange(std::vector<TweenChange>& out, const std::vector<TweenPathStep>& path,
                          Field* previous, Field* step) {
    if (previous == nullptr || step == nullptr || previous->primary == nullptr ||
        step->primary == nullptr || step->name == nullptr) {
      return;
    }
    std::string a = ScalarTextOf(previous);
    std::string b = ScalarTextOf(step);
    if (a == b) return;
    auto v = TweenPropertyChange(velaast::ToLower(velaast::ScalarString(*step->name)), a, b);
    if (v) out.push_back(TweenChange{path, step->name, std::move(*v)});
  }

  void AppendStyles(std::vector<TweenChange>& out, Map* previous, Map* previous_classes,
                    Field* style, const std::vector<TweenPathStep>& path) {
    Map* ps = FieldByName(previous, style->name) == nullptr
                  ? nullptr
                  : FieldByName(previous, style->name)->map();
    for (Field* f : style->map()->fields) {
      if (f->primary == nullptr || f->name == nullptr || !velaast::IsUnquoted(*f->name)) continue;
      Field* pf = FieldByName(ps, f->name);
      if (pf == nullptr) {
        pf = InheritedProperty(
            previous, previous_classes,
            {velaast::ScalarString(*style->name), velaast::ScalarString(*f->name)});
      }
      AppendDirectChange(out, path, pf, f);
    }
  }

  void AppendDimensions(std::vector<TweenChange>& out, Map* previous, Map* step,
                        Map* previous_classes, Map* step_classes,
                        const std::vector<TweenPathStep>& path) {
    Field* owner = step->parent != nullptr && step->parent->kind == NodeKind::kField
                       ? static_cast<Field*>(step->parent)
                       : nullptr;
    if (owner == nullptr || owner->name == nullptr || IsKeywordName(owner)) return;
    Field* w = PlainField(step, "width");
    Field* h = PlainField(step, "height");
    if (w == nullptr && h == nullptr) return;
    Field* pw = EffectiveProperty(previous, previous_classes, "width");
    Field* ph = EffectiveProperty(previous, previous_classes, "height");
    Field* shape = EffectiveProperty(step, step_classes, "shape");
    std::string s = velaast::ToLower(ScalarTextOf(shape));
    if (shape != nullptr && shape->primary != nullptr && (s == "circle" || s == "square")) {
      Field* mw = EffectiveProperty(step, step_classes, "width");
      Field* mh = EffectiveProperty(step, step_classes, "height");
      bool equal = pw != nullptr && ph != nullptr && pw->primary != nullptr &&
                   ph->primary != nullptr && ScalarTextOf(pw) == ScalarTextOf(ph);
      if (mw != nullptr && mh != nullptr && (w == nullptr || h == nullptr || !equal)) {
        // Not interpolated: a size computed from the step's variables keeps
        // the step's value in every frame.
        for (Field* d : {mw, mh}) {
          if (d->primary != nullptr && d->primary->tween_source() != nullptr) {
            TweenChange held{path, d->name, {}};
            held.hold = d;
            out.push_back(std::move(held));
          }
        }
        return;
      }
    }
    AppendDirectChange(out, path, pw, w);
    AppendDirectChange(out, path, ph, h);
  }

  void StepChanges(std::vector<TweenChange>& out, Map* previous, Map* step, Map* pc, Map* sc,
                   Map* step_root, std::vector<TweenPathStep>& path, int depth) {
    if (previous == nullptr || step == nullptr || Stopped() || depth > kMaxCompileNesting) return;
    bool is_class = ParentMap(step) == sc && sc != nullptr;
    if (step != step_root && !is_class) AppendDimensions(out, previous, step, pc, sc, path);
    for (Field* f : step->fields) {
      if (Stopped()) return;
      if (f->name == nullptr || f->map() == nullptr) continue;
      path.push_back(TweenPathStep{f->name, -1});
      std::string_view kw = FieldKeywordOf(*f);
      if (kw == "style") {
        AppendStyles(out, previous, pc, f, path);
      } else if (kw == "vars") {
        std::vector<NodePtr> key;
        VariableChanges(out, TweenVarScopes(previous), f->map(), path, key, depth + 1);
      } else if (kw != "vars" && velaast::kBoardKeywords.count(kw) == 0) {
        Field* pf = FieldByName(previous, f->name);
        StepChanges(out, pf == nullptr ? nullptr : pf->map(), f->map(), pc, sc, step_root, path,
                    depth + 1);
      }
      path.pop_back();
    }
    for (size_t i = 0; i < step->edges.size(); ++i) {
      if (Stopped()) return;
      Edge* e = step->edges[i];
      if (e->map == nullptr) continue;
      Edge* pe = nullptr;
      if (i < previous->edges.size() && previous->edges[i]->id.Match(e->id)) {
        pe = previous->edges[i];
      } else {
        for (Edge* c : previous->edges) {
          if (!c->id.Match(e->id)) continue;
          if (pe != nullptr) {
            pe = nullptr;
            break;
          }
          pe = c;
        }
      }
      path.push_back(TweenPathStep{nullptr, static_cast<int64_t>(i)});
      StepChanges(out, pe == nullptr ? nullptr : pe->map, e->map, pc, sc, step_root, path,
                  depth + 1);
      path.pop_back();
    }
  }

  // Whether the nearest variable scope lies inside the step that holds
  // `node`: only then can the step's own variables change the value.
  // How many of the nearest scopes lie inside the step that holds `node`;
  // -1 when every scope does.
  static int StepScopeCount(const std::vector<Map*>& scopes, const Node* node) {
    const Node* step = nullptr;
    for (const Node* p = node; p != nullptr; p = p->parent) {
      if (p->kind == NodeKind::kField && BoardKindOf(p) == BoardKind::kStep) {
        step = p;
        break;
      }
    }
    size_t count = 0;
    while (count < scopes.size() && step != nullptr && IsAncestor(step, scopes[count])) ++count;
    return count < scopes.size() ? static_cast<int>(count) : -1;
  }

  static bool InStepScope(const std::vector<Map*>& scopes, const Node* node) {
    if (scopes.empty()) return false;
    const Node* step = nullptr;
    for (const Node* p = node; p != nullptr; p = p->parent) {
      if (p->kind == NodeKind::kField && BoardKindOf(p) == BoardKind::kStep) {
        step = p;
        break;
      }
    }
    if (step == nullptr) return false;
    for (const Node* p = scopes[0]; p != nullptr; p = p->parent) {
      if (p == step) return true;
    }
    return false;
  }

  // The `vars` maps of a map and of every map above it, innermost first.
  static std::vector<Map*> TweenVarScopes(Map* m) {
    std::vector<Map*> out;
    for (Map* cur = m; cur != nullptr; cur = ParentMap(cur)) {
      if (Map* v = MapField(cur, "vars")) out.push_back(v);
    }
    return out;
  }

  // Variables of the step whose text differs from the same variable as the
  // predecessor sees it.
  void VariableChanges(std::vector<TweenChange>& out, const std::vector<Map*>& previous_scopes,
                       Map* vars, std::vector<TweenPathStep>& path, std::vector<NodePtr>& key,
                       int depth) {
    if (depth > kMaxCompileNesting) return;
    for (Field* f : vars->fields) {
      if (Stopped()) return;
      if (f->suspended || f->name == nullptr) continue;
      if (key.empty() && velaast::ScalarString(*f->name) == "vela-config") continue;
      key.push_back(f->name);
      if (f->map() != nullptr) {
        path.push_back(TweenPathStep{f->name, -1});
        VariableChanges(out, previous_scopes, f->map(), path, key, depth + 1);
        path.pop_back();
      }
      if (f->primary != nullptr && f->primary->value != nullptr) {
        for (Map* scope : previous_scopes) {
          Map* m = scope;
          Field* found = nullptr;
          for (size_t i = 0; i < key.size() && m != nullptr; ++i) {
            found = FieldByName(m, key[i]);
            m = found == nullptr ? nullptr : found->map();
            if (found == nullptr) break;
          }
          if (found == nullptr) continue;
          if (!found->suspended && found->primary != nullptr && found->primary->value != nullptr) {
            auto v = TweenScalarChange(velaast::ScalarString(*found->primary->value),
                                       velaast::ScalarString(*f->primary->value));
            if (v) out.push_back(TweenChange{path, f->name, std::move(*v)});
          }
          break;
        }
      }
      key.pop_back();
    }
  }

  // Values computed from variables are written back as they were written,
  // so the frame's substitution pass computes them from its variables.
  bool RestoreBindings(Node* n, const velaast::Node* at, int depth) {
    if (n == nullptr || depth > kMaxCompileNesting) return true;
    Scalar* s = nullptr;
    switch (n->kind) {
      case NodeKind::kScalar:
        s = static_cast<Scalar*>(n);
        break;
      case NodeKind::kField: {
        auto* f = static_cast<Field*>(n);
        s = f->primary;
        if (!RestoreBindings(f->composite, at, depth + 1)) return false;
        break;
      }
      case NodeKind::kEdge: {
        auto* e = static_cast<Edge*>(n);
        s = e->primary;
        if (!RestoreBindings(e->map, at, depth + 1)) return false;
        break;
      }
      case NodeKind::kMap: {
        auto* m = static_cast<Map*>(n);
        for (Field* f : m->fields) {
          if (!RestoreBindings(f, at, depth + 1)) return false;
        }
        for (Edge* e : m->edges) {
          if (!RestoreBindings(e, at, depth + 1)) return false;
        }
        break;
      }
      case NodeKind::kArray:
        for (Node* v : static_cast<Array*>(n)->values) {
          if (!RestoreBindings(v, at, depth + 1)) return false;
        }
        break;
    }
    if (s != nullptr && s->tween_source() != nullptr) {
      if (!Reserve(at, static_cast<int64_t>(velaast::ScalarStringView(*s->tween_source()).size())))
        return false;
      ScalarExtra& extra = s->Extra(arena_);
      s->SetValue(extra.tween_source);
      extra.tween_source = nullptr;
      // Names fixed inside an import keep their values; the rest is
      // resolved again from the frame's variables.
      extra.markdown = nullptr;
      if (extra.tween_markdown_outer != nullptr && !extra.tween_markdown_outer->empty() &&
          s->value->kind() == velaast::Kind::kBlockString) {
        auto* binding = arena_.Make<MarkdownBinding>();
        binding->source = static_cast<const velaast::BlockString&>(*s->value).value;
        binding->bound = *extra.tween_markdown_outer;
        extra.markdown = binding;
      }
      extra.tween_markdown_outer = nullptr;
    }
    return true;
  }

  void CompileStepTweens(Map* board, int64_t duration, int depth) {
    if (board == nullptr || depth > kMaxCompileNesting) return;
    for (std::string_view group : {"layers", "scenarios", "steps"}) {
      Map* gm = MapField(board, group);
      if (gm == nullptr) continue;
      Map* previous = board;
      for (Field* f : gm->fields) {
        if (Stopped() || !errors_->errors.empty()) return;
        if (f->map() == nullptr) continue;
        if (group == "steps") {
          std::vector<TweenChange> changes;
          std::vector<TweenPathStep> path;
          StepChanges(changes, previous, f->map(), MapField(previous, "classes"),
                      MapField(f->map(), "classes"), f->map(), path, 0);
          bool interpolated = false;
          for (const TweenChange& ch : changes) interpolated = interpolated || ch.hold == nullptr;
          if (interpolated) SampleStep(f, changes, duration);
          previous = f->map();
        }
        CompileStepTweens(f->map(), duration, depth + 1);
      }
    }
  }

  void SampleStep(Field* step_field, const std::vector<TweenChange>& changes, int64_t duration) {
    Map* step = step_field->map();
    int64_t frames = std::min<int64_t>((duration + 39) / 40, kMaxTweenFrames);
    const velaast::Node* at = LastRefNode(step_field);
    // What copying the step costs, the same for every frame: counted once.
    int64_t units = 0;
    for (Field* f : step->fields) {
      if (f->name != nullptr && velaast::kBoardKeywords.count(FieldKeywordOf(*f)) != 0) continue;
      units = SatAddCompile(units, CopyUnitsCompile(f, std::numeric_limits<int64_t>::max()));
    }
    for (Edge* e : step->edges) {
      units = SatAddCompile(units, CopyUnitsCompile(e, std::numeric_limits<int64_t>::max()));
    }
    for (int64_t i = 0; i < frames; ++i) {
      Map* frame = SampleFrame(step, changes, static_cast<double>(i) / static_cast<double>(frames),
                               at, units);
      if (frame == nullptr) return;
      step->tween_frames.push_back(frame);
    }
    step->tween_duration_ms = duration;
  }

  // One frame: a copy of the step without its nested boards, charged to the
  // frame's share of the tween budget before it is made.
  Map* SampleFrame(Map* step, const std::vector<TweenChange>& changes, double x,
                   const velaast::Node* at, int64_t copy_units) {
    if (tween_budget_ == nullptr) {
      tween_budget_ = arena_.Make<VariableExpansionBudget>();
      int64_t limit = budget_->limit;
      tween_budget_->limit = limit > std::numeric_limits<int64_t>::max() / kMaxTweenFrames
                                 ? std::numeric_limits<int64_t>::max()
                                 : limit * kMaxTweenFrames;
    }
    auto* frame_budget = arena_.Make<VariableExpansionBudget>();
    frame_budget->limit =
        std::min(budget_->limit, std::max<int64_t>(0, tween_budget_->limit - tween_budget_->used));
    VariableExpansionBudget* saved = budget_;
    budget_ = frame_budget;
    struct Restore {
      Compiler* c;
      VariableExpansionBudget* saved;
      VariableExpansionBudget* frame;
      ~Restore() {
        c->tween_budget_->used = SatAddCompile(c->tween_budget_->used, frame->used);
        c->budget_ = saved;
      }
    } restore{this, saved, frame_budget};
    auto* frame = arena_.New<Map>();
    frame->variable_expansion = frame_budget;
    if (!Reserve(at, copy_units)) return nullptr;
    for (Field* f : step->fields) {
      if (f->name != nullptr && velaast::kBoardKeywords.count(FieldKeywordOf(*f)) != 0) continue;
      auto* c = static_cast<Field*>(f->Copy(arena_, frame));
      frame->fields.push_back(c);
    }
    for (Edge* e : step->edges) {
      frame->edges.push_back(static_cast<Edge*>(e->Copy(arena_, frame)));
    }
    if (!RestoreBindings(frame, at, 0)) return nullptr;
    for (const TweenChange& ch : changes) {
      Map* m = frame;
      for (const TweenPathStep& p : ch.path) {
        if (m == nullptr) break;
        if (p.field != nullptr) {
          Field* f = FieldByName(m, p.field);
          m = f == nullptr ? nullptr : f->map();
        } else {
          m = p.edge >= 0 && static_cast<size_t>(p.edge) < m->edges.size()
                  ? m->edges[static_cast<size_t>(p.edge)]->map
                  : nullptr;
        }
      }
      if (ch.hold != nullptr) {
        if (m == nullptr || ch.hold->primary == nullptr) continue;
        Field* held = FieldByName(m, ch.property);
        if (held == nullptr) {
          // Inherited from a class on the step: the frame gets it as its own.
          held = arena_.New<Field>();
          held->name = ch.hold->name;
          held->references = ch.hold->references;
          AppendField(m, held);
        }
        if (held->primary == nullptr) {
          held->primary = arena_.New<Scalar>();
          held->primary->parent = held;
        }
        held->primary->SetValueOf(*ch.hold->primary);
        if (held->primary->tween_source() != nullptr) {
          held->primary->Extra(arena_).tween_source = nullptr;
        }
        continue;
      }
      Field* prop = FieldByName(m, ch.property);
      if (prop == nullptr || prop->primary == nullptr) continue;
      double offset = 0;
      prop->primary->SetValue(arena_.Keep(velaast::RawString(ch.value.At(x, &offset), false)));
      if (offset != prop->primary->tween_offset())
        prop->primary->Extra(arena_).tween_offset = offset;
    }
    if (Stopped()) return nullptr;
    size_t errors_before = errors_->errors.size();
    sampling_ = true;  // the step's settings were checked where they were written
    Walk(frame, TweenVarScopes(ParentMap(step)));
    sampling_ = false;
    if (Stopped() || errors_->errors.size() > errors_before) return nullptr;
    return frame;
  }

  void CompileTweens(Map* root, const CompileOptions& options) {
    if (options.animate_transitions.has_value() && !*options.animate_transitions) return;
    Field* config_field = PlainField(MapField(root, "vars"), "vela-config");
    Map* config = config_field == nullptr ? nullptr : config_field->map();
    auto timing = [&](std::string_view key) -> int64_t {
      if (config == nullptr) return 0;
      for (Field* f : config->fields) {
        if (f->name == nullptr || velaast::ScalarString(*f->name) != key) continue;
        if (f->primary == nullptr || f->primary->value == nullptr) return 0;
        return ParseAnimateInterval(velaast::ScalarString(*f->primary->value)).value_or(0);
      }
      return 0;
    };
    if (!options.animate_transitions.has_value() && timing("animate-interval") == 0) return;
    int64_t duration = options.animate_duration.has_value() ? *options.animate_duration
                                                            : timing("animate-duration");
    if (duration <= 0) return;
    CompileStepTweens(root, duration, 0);
  }

  // ---- Markdown substitutions ----

  // Names of every variable in scope, as dotted paths, nearest scope first.
  // Names first found in a scope marked `outer` go to `outer_names`.
  void CollectMarkdownNames(Map* m, const std::string& prefix, const velaast::Node& at,
                            std::map<std::string, std::string>& values,
                            std::unordered_map<std::string, Field*>& fields, int depth,
                            bool outer = false,
                            std::unordered_set<std::string>* outer_names = nullptr) {
    if (m == nullptr || Stopped() || depth > kMaxCompileNesting) return;
    for (Field* f : m->fields) {
      if (Stopped()) return;
      if (f->name == nullptr || (f->primary == nullptr && f->map() == nullptr)) continue;
      std::string name = prefix + velaast::ScalarString(*f->name);
      if (!Reserve(&at, static_cast<int64_t>(name.size()) + 3)) return;
      if (f->primary != nullptr && f->primary->value != nullptr && values.count(name) == 0) {
        values.emplace(name, velaast::ScalarString(*f->primary->value));
        fields.emplace(name, f);
        if (outer && outer_names != nullptr) outer_names->insert(name);
      }
      if (f->map() != nullptr)
        CollectMarkdownNames(f->map(), name + ".", at, values, fields, depth + 1, outer,
                             outer_names);
    }
  }

  // The text of a Markdown (or other block) string with `${name}` references
  // replaced where they stand in Markdown text, each value escaped for its
  // place; references to nothing stay as written.
  // With `tween_scope` at or above zero, the values of names found in that
  // scope or farther are kept for the scalar's tween frames.
  std::string ResolveMarkdown(const std::vector<Map*>& scopes, Node* node, const std::string& text,
                              const velaast::Node& at, int tween_scope = -1) {
    ++markdown_resolutions_;
    Scalar* s = PrimaryOf(node);
    const MarkdownBinding* binding = s != nullptr ? s->markdown() : nullptr;
    const std::string& source = binding != nullptr ? binding->source : text;
    bool in_import = import_stack_.size() > 1;
    std::map<std::string, std::string> values;
    std::unordered_map<std::string, Field*> fields;
    std::unordered_set<std::string> outer_names;
    for (size_t i = 0; i < scopes.size(); ++i) {
      bool outer = tween_scope >= 0 && i >= static_cast<size_t>(tween_scope);
      CollectMarkdownNames(scopes[i], "", at, values, fields, 0, outer, &outer_names);
      if (Stopped()) return text;
    }
    if (binding != nullptr) {
      for (const auto& [name, value] : binding->bound) {
        if (values.count(name) != 0) continue;
        if (!Reserve(&at, SatAddCompile(static_cast<int64_t>(name.size()), 3))) return text;
        values.emplace(name, value);
      }
    }
    if (values.empty() && source.find("\\${") == std::string::npos) return text;
    std::optional<std::map<std::string, std::string>> updated;
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      if (binding != nullptr) {
        if (auto b = binding->bound.find(std::string(name)); b != binding->bound.end()) {
          return b->second;
        }
      }
      auto it = fields.find(std::string(name));
      if (it == fields.end()) return std::nullopt;
      Field* f = it->second;
      if (f->primary == nullptr || f->primary->value == nullptr) return std::nullopt;
      if (f->primary->ValueHasSubstitution()) {
        auto sub = velaast::MakeNode<velaast::Substitution>();
        sub->range = at.range;
        if (!ResolveVariable(f, *sub) || f->primary == nullptr || f->primary->value == nullptr ||
            f->primary->ValueHasSubstitution()) {
          return "${" + std::string(name) + "}";
        }
      }
      return velaast::ScalarString(*f->primary->value);
    };
    auto resolver = [&](std::string_view name) -> std::optional<std::string> {
      std::optional<std::string> value = lookup(name);
      if (value.has_value() && in_import) {
        if (!updated.has_value()) {
          updated.emplace();
          if (binding != nullptr) *updated = binding->bound;
        }
        (*updated)[std::string(name)] = *value;
      }
      if (value.has_value() && s != nullptr && outer_names.count(std::string(name)) != 0) {
        if (s->tween_markdown_outer() == nullptr) {
          s->Extra(arena_).tween_markdown_outer = arena_.Make<std::map<std::string, std::string>>();
        }
        (*s->tween_markdown_outer())[std::string(name)] = *value;
      }
      return value;
    };
    int64_t limit = std::max<int64_t>(0, budget_->limit - budget_->used);
    auto r =
        textmeasure::ResolveSubstitutionsMarkdownBounded(ctx_, source, values, limit, resolver);
    if (!r.ok()) {
      if (base::Error e = ctx_.Err()) {
        halt_err_ = e;
      } else {
        std::string msg = base::Sprintf(
            "variable substitution expansion exceeds limit of %d work units", budget_->limit);
        halt_err_ = base::Error::New(msg);
        Add(at, "%s", msg);
      }
      halted_ = true;
      return text;
    }
    if (!Reserve(&at, r->units)) return text;
    if (s != nullptr) {
      if (in_import && r->text.find("${") != std::string::npos) {
        if (updated.has_value()) {
          auto* kept = arena_.Make<MarkdownBinding>();
          kept->source = source;
          kept->bound = std::move(*updated);
          s->Extra(arena_).markdown = kept;
        }
      } else if (s->markdown() != nullptr) {
        s->Extra(arena_).markdown = nullptr;
      }
    }
    return r->text;
  }

  // ---- spread deletions ----

  // A deletion after a spread is recorded on every spread above it that was
  // written before it, with the path from the spread's map to the member.
  void RecordSpreadDeletion(Map* m, std::vector<NodePtr> path, std::optional<EdgeID> edge,
                            const FieldOrder& at) {
    for (Map* cur = m; cur != nullptr;) {
      for (Field* p : cur->pending_spreads) {
        if (p->declaration.Before(at)) spread_deletions_[p].push_back({path, edge});
      }
      Field* owner = ParentField(cur);
      if (owner == nullptr || owner->parent == nullptr || owner->name == nullptr ||
          IsBoard(owner) || ParentEdge(cur) != nullptr) {
        break;
      }
      path.insert(path.begin(), owner->name);
      cur = ParentMap(owner);
    }
  }

  void ApplySpreadDeletion(Map* m, const SpreadDeletionCompile& d) {
    size_t steps = d.edge.has_value() ? d.path.size() : d.path.size() - 1;
    for (size_t i = 0; i < steps; ++i) {
      Field* f = Lookup(m, *d.path[i]);
      if (f == nullptr || f->map() == nullptr) return;
      m = f->map();
    }
    if (d.edge.has_value()) {
      for (size_t i = m->edges.size(); i-- > 0;) {
        Edge* e = m->edges[i];
        if (e->id.Match(*d.edge)) {
          m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
          Dirty(m);
          Bump(m);
        }
      }
      return;
    }
    if (Field* f = Lookup(m, *d.path.back())) {
      std::string key = NameKeyCompile(*d.path.back());
      for (size_t i = m->edges.size(); i-- > 0;) {
        const Edge* e = m->edges[i];
        if (NameKeyCompile(*e->id.src_path.front()) == key ||
            NameKeyCompile(*e->id.dst_path.front()) == key) {
          m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
        }
      }
      RemoveField(m, f);
    }
  }

  bool halted() const { return halted_; }

 private:
  Arena& arena_;
  // Syntax nodes this compiler had the arena keep, by a hash of their
  // address: the statements of a map share their scope, and a key path's
  // parts share the path, so most are asked for again soon after.
  static constexpr size_t kKeepCacheSize = 64;
  std::tuple<std::array<SyntaxRef<velaast::Node>, kKeepCacheSize>,
             std::array<SyntaxRef<velaast::Map>, kKeepCacheSize>,
             std::array<SyntaxRef<velaast::Key>, kKeepCacheSize>,
             std::array<SyntaxRef<velaast::KeyPath>, kKeepCacheSize>>
      keep_cache_;
  base::Context ctx_;
  std::shared_ptr<SharedCompile> shared_;
  bool halted_ = false;
  uint32_t stop_calls_ = 0;
  // Globs in force, by the map they were written in.
  std::unordered_map<const Map*, std::vector<std::shared_ptr<GlobCompile>>> globs_;
  // Globs written directly in a board group, applied in each of its boards.
  std::unordered_map<const Map*, std::vector<std::shared_ptr<GlobCompile>>> group_globs_;
  size_t glob_count_ = 0;
  size_t triple_globs_ = 0;             // of those in globs_, the ones with `***`
  int edge_statements_ = 0;             // edge statements being compiled
  std::vector<GlobCompile*> applying_;  // glob statements being applied, outermost first
  // Boards by the path of their field (0 stands for none), and for each
  // the boards it was copied from, with when (applied_seq_ then).
  struct BoardBaseCompile {
    uint32_t base = 0;
    uint64_t seq = 0;
  };
  std::unordered_map<const Field*, uint32_t> board_id_of_;
  std::unordered_map<std::string, uint32_t> board_ids_;
  std::vector<std::vector<BoardBaseCompile>> board_bases_{1};
  uint64_t applied_seq_ = 0;  // raised by every key a glob records
  // The substitution a merge at a site is charged to (references it inserts).
  const velaast::Node* merge_charge_at_ = nullptr;
  bool lazy_ = false;
  int lazy_depth_ = 0;
  std::unordered_map<Node*, std::vector<GlobCompile*>> rejected_;
  std::vector<std::pair<GlobCompile*, Node*>> retry_;
  std::unordered_map<const velaast::Map*, Map*> declared_;
  size_t spread_count_ = 0;
  VariableExpansionBudget* tween_budget_ = nullptr;
  bool sampling_ = false;

 public:
  bool retain_bindings_ = false;
  // Whether the compilation may make tween frames (from its options), and
  // whether values in an imported file's steps keep what frames need.
  bool may_tween_ = false;
  bool retain_import_bindings_ = false;

 private:
  std::unordered_map<const Field*, std::vector<SpreadDeletionCompile>> spread_deletions_;
  // Shared board copies (see "shared board copies" above): each shell's
  // content and the field it was first copied from; the shells of each such
  // field and of each board; resolved results by field; and for a field
  // that took one, the field it came from.
  std::unordered_map<const Field*, const Field*> shared_content_;
  std::unordered_map<const Field*, Field*> shared_origin_;
  std::unordered_map<const Field*, std::vector<Field*>> sharers_;
  std::unordered_map<const Map*, std::vector<Field*>> board_shells_;
  struct MemoCompile {
    Field* resolved = nullptr;
    int64_t units = 0;
    bool ok = false;
    bool markdown = false;      // resolving it read every scope
    bool placeholders = false;  // the result still holds a spread placeholder
    // Copies of the result (primary, composite) made ahead for the shells
    // still sharing the field.
    std::vector<std::pair<Scalar*, Node*>> spares;
  };
  std::unordered_map<const Field*, MemoCompile> memos_;
  std::unordered_map<const Field*, const Field*> memo_origin_;
  // `vars` fields filled in the walk that resolved exactly as the field
  // they were filled from (see VerifyFilledVars).
  std::unordered_map<const Field*, const Field*> verified_vars_;
  uint64_t lazy_applications_ = 0;     // globs applied to fields or edges just made
  uint64_t markdown_resolutions_ = 0;  // Markdown texts resolved
  std::unordered_set<const Field*> resolved_copies_;
  // Units of a copy of each shared content's value, counted once: a shared
  // field does not change while shells share it.
  std::unordered_map<const Field*, int64_t> content_units_;
  // Scope identities by board, kept while nothing they were made of changed.
  std::unordered_map<const Map*, ScopeIdentityCompile> scope_ids_;
  uint64_t scope_epoch_ = 1;
  bool substituting_ = false;
  bool memo_enabled_ = false;
  bool early_resolution_ = false;  // a variable was resolved before the substitution pass
  bool arrays_seen_ = false;

 public:
  bool share_boards_ = false;
  bool animate_forced_ = false;

 private:
  std::vector<ArrayAccessCheck> array_checks_;
  struct FilterErrorCompile {
    std::vector<NodePtr> path;
    velaast::Error error;
  };
  struct FilterImportCompile {
    std::vector<FilterErrorCompile> errors;
  };
  std::vector<FilterImportCompile> filter_imports_;  // imports open, innermost last
  // Files compiled cleanly at a site where nothing outside them changes the
  // result, by resolved path; later imports copy them. A template knows the
  // files it imported and how many import levels it went below itself.
  struct ImportTemplateCompile {
    Map* ir = nullptr;
    size_t depth_below = 0;
    std::set<std::string> files;
  };
  std::unordered_map<std::string, ImportTemplateCompile> import_templates_;
  struct ImportTraceCompile {
    size_t base = 0;
    size_t depth_below = 0;
    std::set<std::string> files;
  };
  std::vector<ImportTraceCompile*> import_traces_;  // files being compiled, outermost first
  // Maps brought for fields, in the order they came (scanned only when an
  // array reset is checked, which is rare).
  std::vector<std::pair<const Field*, FieldOrder>> map_openings_;

 public:
  std::vector<std::string> import_stack_;
  std::vector<std::string>* imports_out_ = nullptr;
  std::set<std::string> seen_imports_;

 private:
  uint64_t order_counter_ = 0;
  int depth_ = 0;
  // Marks of the substitution pass: maps being walked and walked, scalars
  // being resolved, resolved and failed.
  static constexpr uint8_t kWalking = 1;
  static constexpr uint8_t kWalked = 2;
  static constexpr uint8_t kResolving = 1;
  static constexpr uint8_t kResolved = 2;
  static constexpr uint8_t kResolveFailed = 3;
  uint32_t id_ = 0;  // this compiler's number among those of one compilation
  uint8_t Mark(const Node* n) const { return n->compile_mark_owner == id_ ? n->compile_mark : 0; }
  void SetMark(Node* n, uint8_t mark) {
    n->compile_mark_owner = id_;
    n->compile_mark = mark;
  }
  bool cycle_seen_ = false;
};

}  // namespace

base::Error ReserveVariableExpansionCopy(const base::Context& ctx, Map* map) {
  if (map == nullptr)
    return base::Error::New("cannot reserve variable expansion copy for a nil IR map");
  if (base::Error e = ctx.Err()) return e;
  Map* root = RootMap(map);
  if (root->variable_expansion == nullptr)
    root->variable_expansion = root->arena->Make<VariableExpansionBudget>();
  VariableExpansionBudget& budget = *root->variable_expansion;
  int64_t units = CopyUnitsCompile(map, budget.limit - budget.used);
  if (units > budget.limit - budget.used) {
    return base::Error::New(base::Sprintf(
        "variable substitution expansion exceeds limit of %d work units", budget.limit));
  }
  budget.used += units;
  return base::Error();
}

namespace {

base::Result<int64_t> LimitCompile(int64_t value, int64_t def, const char* name) {
  if (value < 0) return base::Error::New(std::string(name) + " must not be negative");
  return value == 0 ? def : value;
}

}  // namespace

namespace {

CompileResult CompileWith(const velaast::Ptr<velaast::Map>& ast, const CompileOptions& options,
                          bool share_boards) {
  CompileResult out;
  if (options.animate_duration.has_value() && static_cast<uint64_t>(*options.animate_duration) >
                                                  static_cast<uint64_t>(kMaxAnimateDurationMS)) {
    out.err = base::Error::New("animate-duration must be between 0 and 600000 milliseconds");
    return out;
  }
  if (base::Error e = options.ctx.Err()) {
    out.err = e;
    return out;
  }
  auto var = LimitCompile(options.max_variable_expansion, kDefaultMaxVariableExpansion,
                          "MaxVariableExpansion");
  if (!var.ok()) {
    out.err = var.error();
    return out;
  }
  auto glob =
      LimitCompile(options.max_glob_expansion, kDefaultMaxGlobExpansion, "MaxGlobExpansion");
  if (!glob.ok()) {
    out.err = glob.error();
    return out;
  }
  auto edge =
      LimitCompile(options.max_edge_expansion, kDefaultMaxEdgeExpansion, "MaxEdgeExpansion");
  if (!edge.ok()) {
    out.err = edge.error();
    return out;
  }
  auto work = LimitCompile(options.max_edge_expansion_work, kDefaultMaxEdgeExpansionWork,
                           "MaxEdgeExpansionWork");
  if (!work.ok()) {
    out.err = work.error();
    return out;
  }
  out.arena = std::make_shared<Arena>();
  auto shared = std::make_shared<SharedCompile>();
  shared->var = out.arena->Make<VariableExpansionBudget>();
  shared->var->limit = *var;
  shared->glob.limit = *glob;
  shared->edge.pair_limit = *edge;
  shared->edge.work_limit = *work;
  shared->fs = options.fs;
  shared->utf16 = options.utf16_pos;
  Compiler c(*out.arena, options.ctx, shared);
  out.arena->placeholder_maps = &shared->placeholder_maps;
  c.share_boards_ = share_boards;
  c.animate_forced_ = options.animate_transitions.has_value();
  out.errors = c.errors_;
  c.imports_out_ = &out.imports;
  c.import_stack_.push_back(ast != nullptr ? ast->range.path.str() : std::string());
  Map* root = c.NewRoot(ast);
  c.may_tween_ = !(options.animate_transitions.has_value() && !*options.animate_transitions) &&
                 !(options.animate_duration.has_value() && *options.animate_duration <= 0);

  if (ast != nullptr) c.CompileMap(root, *ast, ast, ast);
  c.retain_bindings_ = c.may_tween_;
  if (!c.halted()) c.CompileSubstitutions(root);
  c.retain_bindings_ = false;
  if (!c.halted()) c.OverlayClasses(root);
  if (!c.halted()) {
    if (shared->suspensions) c.RemoveSuspended(root);
    c.RemovePlaceholders(root);
  }
  out.arena->placeholder_maps = nullptr;
  if (!c.halted() && c.errors_->errors.empty()) c.CompileTweens(root, options);
  if (c.halted()) {
    out.err = c.halt_err_;
    return out;
  }
  if (!c.errors_->errors.empty()) {
    auto collector = c.errors_;
    out.err = base::Error::WithPayload(collector->Error(), collector, {velaparser::ErrParse});
    if (!options.return_ir_on_errors) return out;
  }
  out.root = root;
  return out;
}

}  // namespace

CompileResult Compile(const velaast::Ptr<velaast::Map>& ast, const CompileOptions& options) {
  return CompileWith(ast, options, true);
}

namespace internal {

CompileResult CompileWithoutSharing(const velaast::Ptr<velaast::Map>& ast,
                                    const CompileOptions& options) {
  return CompileWith(ast, options, false);
}

}  // namespace internal

}  // namespace vela::velair
