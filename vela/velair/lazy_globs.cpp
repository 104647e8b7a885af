// Lazy glob application: fields and edges made after a glob statement receive
// the globs in force along the path that made them.
#include "vela/velaast/key_ops.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/pattern.h"

namespace vela::velair::internal {

void Compiler::LazyApplyToField(Field* f) {
  if (lazy_depth_ >= kMaxCompileNesting) return;
  // A nameless or keyword field ends the chain of no glob but an edge glob
  // that makes edges (LazyOne): without those it meets none.
  if ((f->name == nullptr || f->NameKeywordIndex() >= 0) && making_edge_globs_ == 0) return;
  ++lazy_depth_;
  boost::container::small_vector<Field*, 8> chain{f};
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

void Compiler::LazyFromMap(Map* m, std::span<Field* const> chain, Map* crossed, Map* edge_scope) {
  auto it = globs_.find(m);
  if (it == globs_.end()) return;
  // Globs added meanwhile are not applied here; the list only grows and
  // its elements stay in place in the node-based table.
  const std::vector<std::shared_ptr<GlobContext>>& list = it->second;
  size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    if (Stopped()) return;
    GlobContext* g = list[i].get();
    if ((crossed != nullptr && !g->triple) || IsApplying(g)) continue;
    LazyOne(g, chain, edge_scope);
  }
}

void Compiler::LazyOne(GlobContext* g, std::span<Field* const> chain, Map* edge_scope) {
  const velaast::Key& k = *g->ref->key;
  Field* f = chain.back();
  if (g->edge) {
    if (!g->selects) {
      ApplyingScope scope(this, g, true);
      ApplyEdgeGlob(g, f, edge_scope);
    }
    return;
  }
  // Only a glob element's reach is applied, and no glob element takes a
  // nameless or keyword field as the last of a chain: most fields made
  // (styles, labels, shapes) meet no glob here.
  if (f->name == nullptr || f->NameKeywordIndex() >= 0) return;
  if (!CompletePath(k.key) || IsUnderscore(k.key->path[0].Unbox())) return;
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
  // so the chain's last field takes element chain.size(), which must be a
  // glob.
  if (g->multi_level == 0 &&
      (chain.size() > parts.size() || !velaast::IsGlobElement(parts[chain.size() - 1]))) {
    return;
  }
  if (g->part_info.size() != parts.size()) g->part_info = GlobParts(parts);
  ChainReach reach = MatchChain(parts, g->part_info, chain);
  for (size_t j = 1; j <= parts.size(); ++j) {
    if (!reach[j] || !velaast::IsGlobElement(parts[j - 1])) continue;
    if (!ReserveGlobWork(k.key.get(), 1)) return;
    ApplyingScope scope(this, g, true);
    if (j == parts.size()) {
      AddGlobReference(f, k.key, j - 1, g->ref);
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

void Compiler::LazyApplyToEdge(Edge* e) {
  if (lazy_depth_ >= kMaxCompileNesting) return;
  ++lazy_depth_;
  NamePath prefix;
  bool crossed = false;
  for (Map* m = ParentMap(e); m != nullptr && !Stopped();) {
    boost::container::small_vector<Map*, 4> maps{m};
    if (!crossed) {
      for (Map* base : GlobBaseBoards(m)) maps.push_back(base);
    }
    for (Map* at : maps) {
      auto it = globs_.find(at);
      if (it == globs_.end()) continue;
      // Globs added meanwhile are not applied here; the list only grows and
      // its elements stay in place in the node-based table.
      const std::vector<std::shared_ptr<GlobContext>>& list = it->second;
      const size_t n_globs = list.size();
      for (size_t i = 0; i < n_globs; ++i) {
        GlobContext* g = list[i].get();
        if (Stopped()) break;
        if (!g->selects || (crossed && !g->triple) || IsApplying(g)) continue;
        // A key path before the edges names maps on the way to the edge.
        const velaast::Key& gk = *g->ref->key;
        const bool keyed = gk.key != nullptr && !gk.key->path.empty();
        if (keyed && !CompletePath(gk.key)) continue;
        auto matches = [&](size_t j) {
          if (!keyed) return EdgeMatchesGlob(gk, j, prefix, e);
          std::span<const velaast::Node* const> names(prefix.data(), prefix.size());
          for (size_t n = 1; n <= names.size(); ++n) {
            if (NamesMatch(gk.key->path, names.first(n)) &&
                EdgeMatchesGlob(gk, j, names.subspan(n), e)) {
              return true;
            }
          }
          return false;
        };
        for (size_t j = 0; j < gk.edges.size(); ++j) {
          if (!matches(j)) continue;
          if (!ReserveEdgePair(*g->ref->key->edges[j], g, e, nullptr, true)) break;
          ApplyingScope scope(this, g, true);
          auto ctx2 = arena_.Make<RefContext>(*g->ref);
          ctx2->NameEdge(arena_, j);
          ctx2->scope_map = at;
          ApplyGlobToEdge(g, e, ctx2);
          break;
        }
      }
    }
    Field* owner = ParentField(m);
    if (owner == nullptr || owner->parent == nullptr || ParentEdge(m) != nullptr) break;
    if (IsBoard(owner)) crossed = true;
    prefix.insert(prefix.begin(), owner->name.get());
    m = ParentMap(owner);
  }
  --lazy_depth_;
}

void GlobState::NoteChange(Node* n) {
  if (rejected_.empty()) return;
  for (Node* p = n; p != nullptr; p = p->parent) {
    if ((p->kind != NodeKind::kField && p->kind != NodeKind::kEdge) ||
        (p->kind_bits & kMayBeRejected) == 0) {
      continue;
    }
    auto it = rejected_.find(p);
    if (it == rejected_.end()) continue;
    for (GlobContext* g : it->second) retry_.emplace_back(g, p);
    rejected_.erase(it);
  }
}

void Compiler::RetryRejected() {
  while (!retry_.empty() && !Stopped()) {
    auto [g, target] = retry_.back();
    retry_.pop_back();
    if (!ReserveGlobWork(g->ref->key.get(), 1)) return;
    ApplyingScope scope(this, g, true);
    if (target->kind == NodeKind::kField) {
      ApplyGlobToField(g, static_cast<Field*>(target));
    } else if (target->kind == NodeKind::kEdge) {
      auto ctx2 = arena_.Make<RefContext>(*g->ref);
      if (!g->ref->key->edges.empty()) ctx2->NameEdge(arena_, 0);
      ApplyGlobToEdge(g, static_cast<Edge*>(target), ctx2);
    }
  }
}

}  // namespace vela::velair::internal
