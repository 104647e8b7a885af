// Merging one map into another (spreads, imports, board bases, classes): what
// is merged takes the site's place in declaration order.
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

namespace merge_detail {

// Appends `add` to `refs`, each order nested within `site` where it now
// stands. Nothing to add leaves `refs` as it is, shared or not.
template <typename Ref>
void AppendRefsWithin(Arena& arena, RefList<Ref>& refs, std::span<const Ref> add,
                      const FieldOrder* site) {
  if (add.empty()) return;
  size_t from = refs.size();
  refs.Append(arena, add.begin(), add.end());
  for (Ref& r : refs.Mutable(arena).subspan(from)) r.order = r.order.Within(arena, site);
}

}  // namespace merge_detail

template <typename Ref>
bool Compiler::InsertEarlierRefs(RefList<Ref>& refs, const std::vector<Ref>& add,
                                 const FieldOrder& site) {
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

size_t Compiler::InsertionIndex(const FieldOrder& site, const Map* m) {
  for (size_t i = 0; i < m->fields.size(); ++i) {
    if (site.Before(m->fields[i]->declaration)) return i;
  }
  return m->fields.size();
}

void Compiler::MoveTouchedFields(Map* m, size_t at, const FieldSet& touched) {
  if (at >= m->fields.size() || touched.empty()) return;
  // Mostly the touched fields already lead from `at`, in the order touched
  // (a spread into a map that declared nothing after it): nothing moves.
  std::span<Field* const> first = touched.items();
  if (m->fields.size() - at >= first.size() &&
      std::equal(first.begin(), first.end(), m->fields.begin() + static_cast<ptrdiff_t>(at))) {
    return;
  }
  FieldSet present;
  ReachedFields rest;
  for (size_t i = at; i < m->fields.size(); ++i) {
    Field* f = m->fields[i];
    if (touched.contains(f)) {
      present.insert(f);
    } else {
      rest.push_back(f);
    }
  }
  if (present.empty()) return;
  ReachedFields order;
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

void Compiler::MergeMap(Map* dst, const Map* src, const FieldOrder* site, size_t at, bool spread) {
  Touch(dst);
  FieldSet touched;          // in the order touched
  ReachedFields kept_after;  // fields a template null left what came after it
  for (size_t i = 0; i < src->fields.size(); ++i) {
    if (Stopped()) return;
    const Field* sf = src->fields[i];
    Field* df = sf->name == nullptr ? nullptr : Lookup(dst, *sf->name, sf->NameKeywordIndex());
    if (df != nullptr) Touch(df);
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
          DropEmptiedHolder(dst);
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
      if (glob_count_ > 0 && c->name != nullptr) {
        ReplayingScope replay(this, site != nullptr);
        LazyApplyToField(c);
      }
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
    if (site != nullptr && !kept_primary) {
      merge_detail::AppendRefsWithin<FieldReference>(arena_, df->references, sf->references, site);
    } else if (site != nullptr) {
      std::vector<FieldReference> refs = FieldRefsWithin(arena_, sf->references, site);
      if (!InsertEarlierRefs(df->references, refs, *site)) return;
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
    size_t de_at = 0;
    for (size_t j = 0; j < dst->edges.size(); ++j) {
      const Edge* e = dst->edges[j];
      if (e->id.index == se->id.index && e->id.Match(se->id)) {
        de = dst->edges[j];
        de_at = j;
      }
    }
    if (de != nullptr) de = OwnEdgeAt(dst, de_at);
    if (de != nullptr) Touch(de);
    if (de == nullptr) {
      auto* c = static_cast<Edge*>(se->Copy(arena_, dst));
      if (site != nullptr) NestDeclarationOrder(arena_, c, site);
      AppendEdge(dst, c);
      if (glob_count_ > 0) {
        ReplayingScope replay(this, site != nullptr);
        LazyApplyToEdge(c);
      }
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
    if (site != nullptr && !kept_primary) {
      merge_detail::AppendRefsWithin<EdgeReference>(arena_, de->references, se->references, site);
    } else if (site != nullptr) {
      std::vector<EdgeReference> refs = EdgeRefsWithin(arena_, se->references, site);
      if (!InsertEarlierRefs(de->references, refs, *site)) return;
    } else {
      de->references.Append(arena_, se->references.begin(), se->references.end());
    }
  }
}

}  // namespace vela::velair::internal
