// Edge globs: edge statements with glob ends that create edges between matched
// fields, and recursive edge selectors that pick existing edges.
#include <optional>

#include "vela/velaast/key_ops.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/pattern.h"

namespace vela::velair::internal {

bool GlobState::NamesMatch(const velaast::List<velaast::StringBox>& parts,
                           std::span<const velaast::Node* const> names) {
  size_t n = parts.size();
  // Key paths are short: what each part is, and which parts the names so
  // far may have reached, stay on the stack.
  constexpr int kName = -1;  // a part that is no glob: a name to compare
  boost::container::small_vector<int, 16> level(n, kName);
  for (size_t j = 0; j < n; ++j) {
    if (velaast::IsGlobElement(parts[j])) {
      level[j] = MultiGlobLevel(parts[j].As<velaast::UnquotedString>()->pattern);
    }
  }
  boost::container::small_vector<char, 32> rows(2 * (n + 1), 0);
  char* reach = rows.data();
  char* next = rows.data() + n + 1;
  reach[0] = 1;
  for (const velaast::Node* name : names) {
    // The name's keyword, read once and only when a glob part asks.
    std::optional<std::string_view> keyword;
    auto accepts = [&](size_t j) {
      if (name == nullptr) return false;
      if (level[j] == kName) return SameNameKey(*name, *parts[j].Unbox());
      if (!keyword.has_value()) keyword = KeywordOf(*name);
      if (!keyword->empty()) {
        // `***` passes through the board groups into layers, scenarios and
        // steps; no glob names any other keyword.
        return level[j] == 3 && IsBoardKeyword(*keyword);
      }
      return level[j] != 0 || MatchPattern(velaast::ScalarStringView(*name),
                                           parts[j].As<velaast::UnquotedString>()->pattern);
    };
    std::fill(next, next + n + 1, 0);
    for (size_t j = 0; j <= n; ++j) {
      if (!reach[j]) continue;
      if (j < n && accepts(j)) next[j + 1] = 1;
      if (j > 0 && level[j - 1] > 0 && accepts(j - 1)) next[j] = 1;
    }
    std::swap(reach, next);
  }
  return reach[n] != 0;
}

bool GlobState::EdgeMatchesGlob(const velaast::Key& k, size_t j,
                                std::span<const velaast::Node* const> prefix, const Edge* e) {
  const auto& arrow = k.edges[j];
  if (arrow == nullptr || !CompletePath(arrow->src) || !CompletePath(arrow->dst)) return false;
  if (k.edge_index != nullptr && k.edge_index->integer != nullptr && e->id.index.has_value() &&
      *e->id.index != *k.edge_index->integer) {
    return false;
  }
  auto ends = [&](const SyntaxPath& path) {
    NamePath names(prefix.begin(), prefix.end());
    for (const auto& part : path) names.push_back(part.get());
    return names;
  };
  NamePath src = ends(e->id.src_path);
  NamePath dst = ends(e->id.dst_path);
  bool qs = arrow->src_arrow == "<";
  bool qd = arrow->dst_arrow == ">";
  if (e->id.src_arrow == qs && e->id.dst_arrow == qd && NamesMatch(arrow->src->path, src) &&
      NamesMatch(arrow->dst->path, dst)) {
    return true;
  }
  return e->id.src_arrow == qd && e->id.dst_arrow == qs && NamesMatch(arrow->dst->path, src) &&
         NamesMatch(arrow->src->path, dst);
}

void Compiler::CollectEdgesBelow(Map* m, NamePath& prefix,
                                 std::vector<std::pair<Edge*, NamePath>>& out,
                                 const velaast::Node& at, bool boards) {
  UnshareFieldsOf(m);
  for (Edge* e : std::vector<Edge*>(m->edges.begin(), m->edges.end())) {
    if (!ReserveEdgeWork(at)) return;
    out.emplace_back(e, prefix);
  }
  for (Field* f : std::vector<Field*>(m->fields.begin(), m->fields.end())) {
    if (Stopped()) return;
    if (f->map() == nullptr || f->name == nullptr) continue;
    std::string_view kw = f->NameKeyword();
    bool enter = boards ? kw.empty() || IsBoardKeyword(kw) : kw.empty() && !IsBoard(f);
    if (!enter) continue;
    prefix.push_back(f->name.get());
    CollectEdgesBelow(f->map(), prefix, out, at, boards);
    prefix.pop_back();
  }
}

void Compiler::ApplyEdgeGlob(GlobContext* g, Field* must, Map* scope) {
  const velaast::Key& k = *g->ref->key;
  if (scope == nullptr) scope = g->scope;
  for (const auto& e : k.edges) {
    if (e == nullptr || !CompletePath(e->src) || !CompletePath(e->dst)) return;
  }
  if ((k.key != nullptr && !CompletePath(k.key)) ||
      (k.edge_key != nullptr && !CompletePath(k.edge_key))) {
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
      ctx2->NameEdge(arena_, j);
      ctx2->scope_map = sm;
      if (g->selects) {
        std::vector<std::pair<Edge*, NamePath>> edges;
        NamePath prefix;
        // A selector whose source is `***` reaches the edges of layers,
        // scenarios and steps too.
        bool boards = false;
        for (const auto& part : k.edges[j]->src->path) {
          boards = boards || (velaast::IsGlobElement(part) &&
                              MultiGlobLevel(part.As<velaast::UnquotedString>()->pattern) == 3);
        }
        CollectEdgesBelow(sm, prefix, edges, *k.edges[j], boards);
        // `(** -> **)[*]` and the like take their edges in the order of
        // their ends in the tree, not in the order the edges were made.
        const bool recursive = SameRecursiveEndpoints(*k.edges[j]);
        std::vector<Edge*> picked;
        for (auto& [e, pre] : edges) {
          if (Stopped()) return;
          if (!EdgeMatchesGlob(k, j, pre, e)) continue;
          if (!ReserveEdgePair(*k.edges[j], g, e, nullptr, true)) return;
          if (recursive) {
            if (!IsApplied(g, AppliedKeyOf(ParentMap(e), &e->id), true)) {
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

bool GlobState::SameRecursiveEndpoints(const velaast::Edge& e) {
  if (e.src == nullptr || e.dst == nullptr || e.src->path.size() != 1 || e.dst->path.size() != 1) {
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

Field* Compiler::EdgeEndField(const Edge* e, const SyntaxPath& path) {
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

bool Compiler::OrderRecursiveMatches(Map* sm, const velaast::Edge& selector,
                                     std::vector<Edge*>& picked) {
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

std::vector<Field*> Compiler::EdgeEndFields(Map* sm, const velaast::Ptr<velaast::KeyPath>& kp,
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

void Compiler::CreateGlobEdges(GlobContext* g, Map* sm, const RefContext* ctx, Field* must) {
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
          if (sf == df || ParentBoard(sf) != ParentBoard(df)) continue;
        }
        if (multi_src && (IsContainerField(sf) || IsBoard(sf))) continue;
        if (multi_dst && (IsContainerField(df) || IsBoard(df))) continue;
        if (IsBoard(sf) || IsBoard(df)) continue;
        EdgeID proto;
        proto.src_arrow = se.src_arrow == "<";
        proto.dst_arrow = se.dst_arrow == ">";
        if (!RecordGlobPair(g, sf, df, proto)) continue;
        Edge* e = NewEdgeBetween(sf, df, proto, ctx);
        if (e == nullptr) continue;
        AddGlobReference(sf, nullptr, 0, nullptr);
        RecordApplied(g, AppliedKeyOf(ParentMap(e), &e->id), true);
        ApplyEdgeValue(e, ctx, k);
      }
    }
  }
}

bool GlobState::IsContainerField(const Field* f) { return IsContainer(f->map()); }

Map* GlobState::CommonMap(Field* sf, Field* df) {
  std::unordered_set<const Map*> above;
  for (Map* p = ParentMap(sf); p != nullptr; p = ParentMap(p)) above.insert(p);
  for (Map* p = ParentMap(df); p != nullptr; p = ParentMap(p)) {
    if (above.count(p) != 0) return p;
  }
  return nullptr;
}

bool Compiler::RecordGlobPair(GlobContext* g, Field* sf, Field* df, const EdgeID& proto) {
  Map* at = CommonMap(sf, df);
  if (at == nullptr) return true;  // no edge can be made
  EdgeID nid = proto;
  nid.src_path = RelFieldPath(arena_, at, sf);
  nid.dst_path = RelFieldPath(arena_, at, df);
  nid.index.reset();
  return RecordApplied(g, AppliedKeyOf(at, &nid), true);
}

Edge* Compiler::NewEdgeBetween(Field* sf, Field* df, const EdgeID& proto, const RefContext* ctx) {
  Map* at = CommonMap(sf, df);
  if (at == nullptr || ParentEdge(at) != nullptr) return nullptr;
  return NumberAndAppendEdge(at, sf, df, proto, ctx);
}

void Compiler::ApplyGlobToEdge(GlobContext* g, Edge* e, const RefContext* ctx) {
  AppliedKey key = AppliedKeyOf(ParentMap(e), &e->id);
  if (IsApplied(g, key, true)) return;
  const velaast::Key& k = *ctx->key;
  // Recorded once the filters pass, as for fields (ApplyGlobToField).
  if (auto vm = k.value.As<velaast::Map>(); vm != nullptr && velaast::HasFilter(*vm)) {
    if (!FiltersPass(e, *vm, g)) {
      if (!Stopped()) Reject(e, g);
      return;
    }
  }
  RecordNewApplication(g, std::move(key), true);
  ApplyEdgeStatement(e, ctx, k, true);
}

}  // namespace vela::velair::internal
