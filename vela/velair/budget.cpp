// The budgets of one compilation: variable-expansion work (copies and
// substituted text), glob work and glob-made fields, and edge-glob endpoint
// pairs and work.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/format/format.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

namespace budget_detail {

// Fields that glob statements may create in one compilation, whatever the
// work budget: each is a node the caller pays for in memory.
constexpr int64_t kMaxGlobCreatedFields = 10000;

// Nodes walked between two looks at the caller's context.
constexpr int kAliasWalkContextStride = 1024;

}  // namespace budget_detail

namespace budget_detail {

// A subtree whose count a walk with kept counts keeps: a board, a board
// field's content (what a later board shares), or a group of boards.
enum class KeptKind : uint8_t { kNone, kBoard, kContent, kGroup };

// A subtree being counted: its count is the units added since `start`,
// complete once the walk's stack is back to `depth` entries.
struct KeptFrame {
  const Node* node = nullptr;
  int64_t start = 0;
  size_t depth = 0;
  KeptKind kind = KeptKind::kNone;
};

// What the content of `f` is to a walk whose innermost open subtree is
// `frames.back()`: content shared with another board is kept wherever it
// is met; a board's fields' contents, and the boards of its groups, are
// kept when met right below it.
template <typename Frames>
KeptKind KeptKindOf(const Field* f, const Frames& frames) {
  if (f->composite->parent != f) return KeptKind::kContent;
  if (frames.empty() || frames.back().node != f->parent) return KeptKind::kNone;
  bool map = f->composite->kind == NodeKind::kMap;
  switch (frames.back().kind) {
    case KeptKind::kBoard:
      return map && f->name != nullptr && IsBoardKeyword(f->NameKeyword()) ? KeptKind::kGroup
                                                                           : KeptKind::kContent;
    case KeptKind::kGroup:
      return map ? KeptKind::kBoard : KeptKind::kNone;
    case KeptKind::kContent:
    case KeptKind::kNone:
      break;
  }
  return KeptKind::kNone;
}

// A node still to count, and for a field's composite the field (whose
// content a walk with kept counts may keep).
struct CountEntry {
  const Node* node = nullptr;
  const Field* owner = nullptr;
};

// Fields and edges of a map read this many places ahead of the one being
// counted: a large document's maps have long left the caches.
constexpr size_t kCountedAhead = 2;

// How far on the queued walk (CountCopyUnits without kept counts) asks
// for what it will read of a queued composite: its lists, then the records
// of its fields and edges, then their values (a composite's own record was
// asked for when it was queued). Only so many entries of a list are asked
// for ahead; the walk along it asks for the rest.
constexpr size_t kListsAhead = 12;
constexpr size_t kRecordsAhead = 8;
constexpr size_t kValuesAhead = 4;
constexpr size_t kEntriesAhead = 16;
// Entries counted that the queue keeps before it drops them.
constexpr size_t kQueueKept = 1024;

inline void PrefetchLists(const Node* n) {
  if (n->kind == NodeKind::kMap) {
    const auto* m = static_cast<const Map*>(n);
    if (!m->fields.empty()) __builtin_prefetch(m->fields.data());
    if (!m->edges.empty()) __builtin_prefetch(m->edges.data());
  } else if (n->kind == NodeKind::kArray) {
    const auto* a = static_cast<const Array*>(n);
    if (!a->values.empty()) __builtin_prefetch(a->values.data());
  }
}

inline void PrefetchRecords(const Node* n) {
  if (n->kind == NodeKind::kMap) {
    const auto* m = static_cast<const Map*>(n);
    for (size_t i = 0; i < m->fields.size() && i < kEntriesAhead; ++i)
      __builtin_prefetch(m->fields[i]);
    for (size_t i = 0; i < m->edges.size() && i < kEntriesAhead; ++i)
      __builtin_prefetch(m->edges[i]);
  } else if (n->kind == NodeKind::kArray) {
    const auto* a = static_cast<const Array*>(n);
    for (size_t i = 0; i < a->values.size() && i < kEntriesAhead; ++i)
      __builtin_prefetch(a->values[i]);
  }
}

inline void PrefetchValues(const Node* n) {
  if (n->kind != NodeKind::kMap) return;
  const auto* m = static_cast<const Map*>(n);
  for (size_t i = 0; i < m->fields.size() && i < kEntriesAhead; ++i) {
    const Field* f = m->fields[i];
    if (f->primary != nullptr) __builtin_prefetch(f->primary);
    if (f->composite != nullptr) __builtin_prefetch(f->composite);
  }
  for (size_t i = 0; i < m->edges.size() && i < kEntriesAhead; ++i) {
    const Edge* e = m->edges[i];
    if (e->primary != nullptr) __builtin_prefetch(e->primary);
    if (e->map != nullptr) __builtin_prefetch(e->map);
  }
}

template <typename Queue>
void LookAhead(const Queue& queue, size_t head) {
  size_t size = queue.size();
  if (head + kListsAhead < size) PrefetchLists(queue[head + kListsAhead].node);
  if (head + kRecordsAhead < size) PrefetchRecords(queue[head + kRecordsAhead].node);
  if (head + kValuesAhead < size) PrefetchValues(queue[head + kValuesAhead].node);
}

// A scalar's units.
inline int64_t ScalarUnits(const Scalar* s) {
  return SatAdd(1, static_cast<int64_t>(s->ValueTextSize()));
}

// A walk with kept counts keeps the counts of a long list of edges by
// place: a board built on a base holds most of the base's edge records
// themselves, at the same places, and a walk over the base and the boards
// built on it would read every one of them again for each board. A list
// whose places hold the kept list's records is counted by stretches,
// without reading them. Lists shorter than kEdgeRunMin are counted one by
// one; one walk keeps at most kMaxEdgeRunLists lists.
constexpr size_t kEdgeRunMin = 32;
constexpr size_t kMaxEdgeRunLists = 4;

struct EdgeRunList {
  const Map* map = nullptr;
  // The units of the list's first i edges, at i (no sum saturated).
  std::vector<int64_t> sums;
  // The places of the edges holding a map, in order, with their maps.
  std::vector<std::pair<size_t, const Map*>> maps;
};

// A kept list whose places at either end of `edges` hold the same
// records, if any.
template <typename Runs>
const EdgeRunList* EdgeRunFor(const Runs& runs, const ArenaVector<Edge*>& edges) {
  for (const EdgeRunList& r : runs) {
    const auto& kept = r.map->edges;
    if (kept[0] == edges[0] ||
        (edges.size() <= kept.size() && kept[edges.size() - 1] == edges.back())) {
      return &r;
    }
  }
  return nullptr;
}

// The walk of CopyUnits; `kKeeps` when it reads and fills `kept`, so that
// the plain count (the compiler's, many times per board) pays nothing for
// it. With `kUnchanged` it also looks at each node's mark, and answers -1
// for a subtree holding a node the pass of the compiler numbered `owner`
// recorded (PassUndo). A map's fields and edges, and the values of fields,
// edges and arrays, are counted where their holder is met rather than
// visited one by one: only composites are visited. A walk with kept counts
// takes its root for what `top` names: a board, or a field's content, of
// which it keeps the whole and the contents shared below it.
template <bool kKeeps, bool kUnchanged = false>
int64_t CountCopyUnits(const Node* root, int64_t cap, const ShellUnits* shared,
                       std::unordered_map<const Node*, int64_t>* kept, uint32_t owner = 0,
                       KeptKind top = KeptKind::kBoard) {
  static_assert(!(kKeeps && kUnchanged));
  int64_t units = 0;
  bool changed = false;
  auto look = [&changed, owner ](const Node* n) __attribute__((always_inline)) {
    if constexpr (kUnchanged) {
      changed |= n->compile_mark_owner == owner && (n->compile_mark & kRecordedMark) != 0;
    }
  };
  boost::container::small_vector<CountEntry, 64> stack;
  boost::container::small_vector<KeptFrame, 16> frames;
  if (kKeeps && root != nullptr &&
      (root->kind == NodeKind::kMap ||
       (top == KeptKind::kContent && root->kind == NodeKind::kArray))) {
    frames.push_back({root, 0, 0, top});
  }
  // A subtree counted whole is kept (a walk stopped at `cap` keeps none).
  auto close_frames = [&](size_t depth) {
    while (!frames.empty() && frames.back().depth == depth) {
      kept->emplace(frames.back().node, units - frames.back().start);
      frames.pop_back();
    }
  };
  // Each composite is asked for as it is pushed: the walk meets every node
  // of a tree that, in a large document, has long left the caches, and
  // siblings pushed together are then read from cache when popped.
  auto push = [&stack](const Node* n, const Field* owner) __attribute__((always_inline)) {
    if (n == nullptr) return;
    __builtin_prefetch(n);
    stack.push_back({n, owner});
  };
  auto count_value = [&units, &look ](const Scalar* s) __attribute__((always_inline)) {
    if (s == nullptr) return;
    look(s);
    units = SatAdd(units, ScalarUnits(s));
  };
  // The units of a shell's content, counted once for all its shells.
  const bool shells = shared != nullptr && !shared->content->empty();
  auto shell_units = [shared](const Field* f) -> int64_t {
    auto it = shared->content->find(f);
    if (it == shared->content->end() || !it->second->live) return 0;
    const Field* content = it->second->content;
    auto u = shared->units->find(content);
    if (u == shared->units->end()) {
      u = shared->units
              ->emplace(content, CopyUnits(content->composite, std::numeric_limits<int64_t>::max()))
              .first;
    }
    if (u->second < 0) return shared->pending->PendingContentUnits(content);
    return u->second;
  };
  // A field's own units, its value's and those of a shell's content; its
  // composite is visited later.
  auto count_field = [&](const Field* f) __attribute__((always_inline)) {
    look(f);
    units = SatAdd(units, 1 + static_cast<int64_t>(f->references.size()));
    count_value(f->primary);
    if (shells && f->composite == nullptr && (f->kind_bits & kMayBeShell) != 0) {
      units = SatAdd(units, shell_units(f));
    }
  };
  auto edge_units = [&look](const Edge* e) __attribute__((always_inline)) {
    look(e);
    int64_t u = 1 + static_cast<int64_t>(e->references.size() + e->id.src_path.size() +
                                         e->id.dst_path.size());
    if (e->primary == nullptr) return u;
    look(e->primary);
    return SatAdd(u, ScalarUnits(e->primary));
  };
  auto count_edge = [&](const Edge* e) __attribute__((always_inline)) {
    units = SatAdd(units, edge_units(e));
  };
  // (Only a walk with kept counts keeps lists.)
  std::conditional_t<kKeeps, boost::container::small_vector<EdgeRunList, kMaxEdgeRunLists>, bool>
      runs{};
  // The edges of `edges`, last first, by the stretches they share with a
  // kept list, or one by one while the list is kept (see EdgeRunList).
  auto count_edge_runs = [&](auto& lists, const Map* m, const ArenaVector<Edge*>& edges) {
    const EdgeRunList* run = EdgeRunFor(lists, edges);
    if (run == nullptr) {
      if (lists.size() == kMaxEdgeRunLists) return false;
      EdgeRunList& list = lists.emplace_back();
      list.map = m;
      list.sums.assign(edges.size() + 1, 0);
      for (size_t i = edges.size(); i-- > 0;) {
        if (i >= kCountedAhead) __builtin_prefetch(edges[i - kCountedAhead]);
        const Edge* e = edges[i];
        list.sums[i + 1] = edge_units(e);
        units = SatAdd(units, list.sums[i + 1]);
        if (e->map != nullptr) list.maps.emplace_back(i, e->map);
        push(e->map, nullptr);
      }
      std::reverse(list.maps.begin(), list.maps.end());
      for (size_t i = 1; i < list.sums.size(); ++i) {
        list.sums[i] = SatAdd(list.sums[i - 1], list.sums[i]);
      }
      if (list.sums.back() == std::numeric_limits<int64_t>::max()) lists.pop_back();
      return true;
    }
    const auto& kept = run->map->edges;
    auto place_below = [&](size_t place) {
      return std::lower_bound(run->maps.begin(), run->maps.end(), place,
                              [](const auto& m, size_t p) { return m.first < p; });
    };
    for (size_t hi = edges.size(); hi > 0;) {
      size_t lo = hi;
      while (lo > 0 && lo - 1 < kept.size() && kept[lo - 1] == edges[lo - 1]) --lo;
      if (lo == hi) {
        --hi;
        count_edge(edges[hi]);
        push(edges[hi]->map, nullptr);
        continue;
      }
      units = SatAdd(units, run->sums[hi] - run->sums[lo]);
      for (auto it = place_below(hi), first = place_below(lo); it != first;) {
        push((--it)->second, nullptr);
      }
      hi = lo;
    }
    return true;
  };
  switch (root == nullptr ? NodeKind::kMap : root->kind) {
    case NodeKind::kScalar:
      look(root);
      return changed ? -1 : ScalarUnits(static_cast<const Scalar*>(root));
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(root);
      count_field(f);
      push(f->composite, f);
      break;
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(root);
      count_edge(e);
      push(e->map, nullptr);
      break;
    }
    case NodeKind::kMap:
    case NodeKind::kArray:
      push(root, nullptr);
      break;
  }
  // A map's or an array's own units and those of its fields, edges and
  // values; the composites below it are pushed.
  auto count_lists = [&](const Node* n) __attribute__((always_inline)) {
    look(n);
    if (n->kind == NodeKind::kMap) {
      const auto* m = static_cast<const Map*>(n);
      const auto& fields = m->fields;
      const auto& edges = m->edges;
      units = SatAdd(units, 1 + static_cast<int64_t>(fields.size() + edges.size()));
      bool by_runs = false;
      if constexpr (kKeeps) {
        by_runs = edges.size() >= kEdgeRunMin && count_edge_runs(runs, m, edges);
      }
      for (size_t i = by_runs ? 0 : edges.size(); i-- > 0;) {
        if (i >= kCountedAhead) __builtin_prefetch(edges[i - kCountedAhead]);
        count_edge(edges[i]);
        push(edges[i]->map, nullptr);
      }
      for (size_t i = fields.size(); i-- > 0;) {
        if (i >= kCountedAhead) __builtin_prefetch(fields[i - kCountedAhead]);
        if (i >= 1) __builtin_prefetch(fields[i - 1]->primary);
        count_field(fields[i]);
        push(fields[i]->composite, fields[i]);
      }
      return;
    }
    const auto* a = static_cast<const Array*>(n);
    units = SatAdd(units, 1 + static_cast<int64_t>(a->values.size()));
    for (size_t i = a->values.size(); i-- > 0;) {
      const Node* v = a->values[i];
      if (v != nullptr && v->kind == NodeKind::kScalar) {
        count_value(static_cast<const Scalar*>(v));
      } else {
        push(v, nullptr);
      }
    }
  };
  if constexpr (!kKeeps) {
    // Without kept counts the order changes no sum: composites are taken
    // in the order they were found (a queue), each long after it was asked
    // for, and the lists and records of those a few places on are asked
    // for on the way, so that the walk waits on few of them.
    for (size_t head = 0; head < stack.size() && units <= cap && !changed; ++head) {
      if (head >= kQueueKept && 2 * head >= stack.size()) {
        stack.erase(stack.begin(), stack.begin() + static_cast<ptrdiff_t>(head));
        head = 0;
      }
      LookAhead(stack, head);
      const Node* n = stack[head].node;
      if (n->kind != NodeKind::kMap && n->kind != NodeKind::kArray) {
        int64_t below = CountCopyUnits<false, kUnchanged>(n, cap - units, shared, nullptr, owner);
        changed |= kUnchanged && below < 0;
        units = SatAdd(units, below);
        continue;
      }
      count_lists(n);
    }
  } else {
    while (!stack.empty() && units <= cap) {
      if (!frames.empty()) close_frames(stack.size());
      CountEntry entry = stack.back();
      stack.pop_back();
      const Node* n = entry.node;
      if (entry.owner != nullptr) {
        KeptKind kind = KeptKindOf(entry.owner, frames);
        if (kind != KeptKind::kNone) {
          if (auto it = kept->find(n); it != kept->end()) {
            units = SatAdd(units, it->second);
            continue;
          }
          frames.push_back({n, units, stack.size(), kind});
        }
      }
      if (n->kind != NodeKind::kMap && n->kind != NodeKind::kArray) {
        units = SatAdd(units, CountCopyUnits<false>(n, cap - units, shared, nullptr));
        continue;
      }
      count_lists(n);
    }
    if (units <= cap) close_frames(0);
  }
  return changed ? -1 : units;
}

}  // namespace budget_detail

int64_t CopyUnits(const Node* root, int64_t cap, const ShellUnits* shared,
                  std::unordered_map<const Node*, int64_t>* kept) {
  return kept != nullptr ? budget_detail::CountCopyUnits<true>(root, cap, shared, kept)
                         : budget_detail::CountCopyUnits<false>(root, cap, shared, nullptr);
}

int64_t UnchangedCopyUnits(const Node* root, uint32_t owner) {
  return budget_detail::CountCopyUnits<false, true>(root, std::numeric_limits<int64_t>::max(),
                                                    nullptr, nullptr, owner);
}

bool Compiler::Reserve(const velaast::Node* at, int64_t units) {
  if (Stopped()) return false;
  if (units >= 0 && units <= budget_->limit - budget_->used) {
    budget_->used += units;
    return true;
  }
  std::string msg = base::Sprintf("variable substitution expansion exceeds limit of %d work units",
                                  budget_->limit);
  halt_err_ = base::Error::New(msg);
  if (at != nullptr) Add(*at, "%s", msg);
  halted_ = true;
  return false;
}

int64_t Compiler::AliasUnits(const Node* node, AliasKind kind) {
  if (kind == AliasKind::kValue) {
    return static_cast<int64_t>(static_cast<const Scalar*>(node)->ValueTextSize());
  }
  ShellUnits shells{&shared_content_, &content_units_, this};
  return CopyUnits(node, budget_->limit - budget_->used, &shells);
}

bool Compiler::ReserveAliasUnits(int64_t units) {
  if (Stopped()) return false;
  if (units >= 0 && units <= budget_->limit - budget_->used) {
    budget_->used += units;
    return true;
  }
  // Values reached again are what a compilation pays for after all its
  // other work, and their plain error is its answer even when other errors
  // were collected; each is paid for as it is made so that the copies that
  // stand for them never outgrow the budget.
  halt_err_ = base::Error::New(base::Sprintf(
      "variable substitution expansion exceeds limit of %d work units", budget_->limit));
  halt_err_stands_ = true;
  halted_ = true;
  return false;
}

void Compiler::NoteAlias(const Node* node) {
  if (budget_->aliases == nullptr) {
    budget_->aliases = arena_.Make<ArenaVector<const Node*>>(&arena_);
  }
  budget_->aliases->push_back(node);
}

void Compiler::ForgetAlias(const Node* node) {
  if (budget_->aliases == nullptr) return;
  budget_->aliases->EraseIf([&](const Node* n) { return n == node; });
}

bool Compiler::IsAlias(const Node* node) const {
  if (budget_->aliases == nullptr) return false;
  const auto& all = *budget_->aliases;
  return std::find(all.begin(), all.end(), node) != all.end();
}

bool Compiler::ReserveCopy(const velaast::Node* at, const Node* node) {
  if (Stopped()) return false;
  ShellUnits shells{&shared_content_, &content_units_, this};
  return Reserve(at, CopyUnits(node, budget_->limit - budget_->used, &shells));
}

bool Compiler::GlobFailure(const velaast::Node* at, const std::string& msg) {
  halt_err_ = base::Error::New(msg);
  if (at != nullptr) Add(*at, "%s", msg);
  halted_ = true;
  return false;
}

bool Compiler::ReserveGlobWork(const velaast::Node* at, int64_t n) {
  if (Stopped()) return false;
  GlobBudget& b = shared_->glob;
  if (n < 0 || n > b.limit - b.used) {
    return GlobFailure(GlobBlame(at),
                       base::Sprintf("glob expansion exceeds limit of %d work units", b.limit));
  }
  b.used += n;
  return true;
}

bool Compiler::ReserveGlobField(const Map* m, const velaast::Node* at) {
  int64_t d = 0;
  for (const Node* p = m->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField && p->parent != nullptr) ++d;
  }
  int64_t k = static_cast<int64_t>(applying_.size());
  int64_t units =
      d + 1 > std::numeric_limits<int64_t>::max() / std::max<int64_t>(k, 1) ? -1 : k * (d + 1);
  if (!ReserveGlobWork(at, units)) return false;
  GlobBudget& b = shared_->glob;
  if (b.created >= budget_detail::kMaxGlobCreatedFields) {
    return GlobFailure(GlobBlame(at),
                       base::Sprintf("glob expansion exceeds limit of %d created fields",
                                     budget_detail::kMaxGlobCreatedFields));
  }
  ++b.created;
  return true;
}

bool Compiler::ReserveEdgeExpansion(const velaast::Node& at, const void* glob, const void* src,
                                    const void* dst, bool selector) {
  return ReserveEdgeWork(at) && ReserveEdgePair(at, glob, src, dst, selector);
}

bool Compiler::ReserveEdgePair(const velaast::Node& at, const void* glob, const void* src,
                               const void* dst, bool selector) {
  if (Stopped()) return false;
  EdgeBudget& b = shared_->edge;
  EdgePair pair{glob, &at, src, dst, selector};
  if (b.pairs.contains(pair)) return true;
  if (b.pairs_used >= b.pair_limit) {
    return GlobFailure(
        &at, base::Sprintf("edge glob expansion exceeds limit of %d endpoint pairs", b.pair_limit));
  }
  ++b.pairs_used;
  b.pairs.insert(pair);
  return true;
}

bool Compiler::ReserveEdgeWork(const velaast::Node& at) {
  if (Stopped()) return false;
  EdgeBudget& b = shared_->edge;
  if (b.work_used >= b.work_limit) {
    return GlobFailure(&at, base::Sprintf("edge glob expansion exceeds work limit of %d "
                                          "endpoint-pair examinations",
                                          b.work_limit));
  }
  ++b.work_used;
  return true;
}

}  // namespace vela::velair::internal

namespace vela::velair {

base::Error ReserveVariableExpansionAliases(const base::Context& ctx, Map* map) {
  if (map == nullptr) return base::Error::New("cannot reserve variable expansion for a nil IR map");
  if (base::Error e = ctx.Err()) return e;
  Map* root = RootMap(map);
  VariableExpansionBudget& budget = root->OwnVariableExpansion();
  if (budget.aliases == nullptr || budget.aliases->empty()) return base::Error();
  std::unordered_set<const Node*> aliases(budget.aliases->begin(), budget.aliases->end());
  int64_t units = 0;
  std::vector<const Node*> stack{map};
  for (int walked = 0; !stack.empty(); ++walked) {
    if (walked % internal::budget_detail::kAliasWalkContextStride == 0) {
      if (base::Error e = ctx.Err()) return e;
    }
    const Node* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (aliases.count(n) != 0) {
      // A whole copy holds the aliases below it: they are paid for with it.
      // A scalar of a field or an edge holds a variable's value; anything
      // else (an array's element too) is the variable's node reached again.
      bool value = n->kind == NodeKind::kScalar && n->parent != nullptr &&
                   n->parent->kind != NodeKind::kArray;
      int64_t left = budget.limit - budget.used - units;
      units = internal::SatAdd(
          units, value ? static_cast<int64_t>(static_cast<const Scalar*>(n)->ValueTextSize())
                       : internal::CopyUnits(n, left));
      if (units > budget.limit - budget.used) break;
      continue;
    }
    switch (n->kind) {
      case NodeKind::kMap: {
        const auto* m = static_cast<const Map*>(n);
        stack.insert(stack.end(), m->edges.begin(), m->edges.end());
        stack.insert(stack.end(), m->fields.begin(), m->fields.end());
        break;
      }
      case NodeKind::kField: {
        const auto* f = static_cast<const Field*>(n);
        stack.push_back(f->composite);
        stack.push_back(f->primary);
        break;
      }
      case NodeKind::kEdge: {
        const auto* e = static_cast<const Edge*>(n);
        stack.push_back(e->map);
        stack.push_back(e->primary);
        break;
      }
      case NodeKind::kArray: {
        const auto* a = static_cast<const Array*>(n);
        stack.insert(stack.end(), a->values.begin(), a->values.end());
        break;
      }
      case NodeKind::kScalar:
        break;
    }
  }
  if (units > budget.limit - budget.used) {
    return base::Error::New(base::Sprintf(
        "variable substitution expansion exceeds limit of %d work units", budget.limit));
  }
  budget.used += units;
  return base::Error();
}

namespace {

std::unordered_map<const Node*, int64_t>& KeptCopyUnits(Map* root,
                                                        VariableExpansionBudget& budget) {
  if (budget.shared_copy_units == nullptr) {
    budget.shared_copy_units = root->arena()->Make<std::unordered_map<const Node*, int64_t>>();
  }
  return *budget.shared_copy_units;
}

}  // namespace

base::Error ReserveVariableExpansionCopy(const base::Context& ctx, Map* map) {
  if (map == nullptr)
    return base::Error::New("cannot reserve variable expansion copy for a nil IR map");
  if (base::Error e = ctx.Err()) return e;
  Map* root = RootMap(map);
  VariableExpansionBudget& budget = root->OwnVariableExpansion();
  // A board charged again (one with nested boards is charged before and
  // after them) is counted once: only a whole count is kept, never one the
  // walk stopped at what the budget had left.
  std::unordered_map<const Node*, int64_t>& kept = KeptCopyUnits(root, budget);
  const int64_t left = budget.limit - budget.used;
  int64_t units = 0;
  if (auto it = kept.find(map); it != kept.end()) {
    units = it->second;
  } else {
    units = internal::CopyUnits(map, left, nullptr, &kept);
    if (units <= left) kept.emplace(map, units);
  }
  if (units > left) {
    return base::Error::New(base::Sprintf(
        "variable substitution expansion exceeds limit of %d work units", budget.limit));
  }
  budget.used += units;
  return base::Error();
}

void CountVariableExpansionCopyContent(Map* board, const Field* field) {
  if (board == nullptr || field == nullptr || field->composite == nullptr) return;
  Map* root = RootMap(board);
  std::unordered_map<const Node*, int64_t>& kept =
      KeptCopyUnits(root, root->OwnVariableExpansion());
  if (kept.contains(field->composite)) return;
  // Whole, so kept: the walk keeps the content itself when it closes.
  internal::budget_detail::CountCopyUnits<true>(field->composite,
                                                std::numeric_limits<int64_t>::max(), nullptr, &kept,
                                                0, internal::budget_detail::KeptKind::kContent);
}

}  // namespace vela::velair
