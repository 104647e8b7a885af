// Spreads: `...${x}` expanded at the placeholder's place, array resets, and
// deletions written after a spread replayed on what it brought.
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

// Spread replaces a placeholder, an array element or a nameless map field, with copies of what a
// variable holds, while SubstituteComposite gives a field or an edge the variable's whole map or
// array. ResolveScalar calls both, and PrepareComposite first resolves the spreads still inside a
// map variable. Conflicts are settled by FieldOrder: an array arriving at a field goes through
// ApplyArrayReset, and DiscardBefore and RetainAfter then call each other down the tree to drop
// what came earlier. Deletions have to be recorded while a spread is still pending, because Spread
// replays them just before it merges.
template <typename Ref>
void Compiler::KeepRefsAfter(RefList<Ref>& refs, const FieldOrder& cut) {
  size_t after = 0;
  for (const Ref& r : refs) after += cut.Before(r.order) ? 1 : 0;
  // With no reference after the cut the list is left whole rather than emptied, so a list that had
  // entries still has some afterwards.
  if (after == 0 || after == refs.size()) return;
  RefList<Ref> kept;
  for (const Ref& r : refs) {
    if (cut.Before(r.order)) kept.push_back(arena_, r);
  }
  refs = std::move(kept);
}

// Openings and array checks can arrive in either order. This marks the checks already recorded,
// and ApplyArrayReset scans map_openings_ for those noted earlier. A check left unmarked becomes
// an error at the end of CompileSubstitutions.
void SpreadState::NoteMapOpening(const Field* f, const FieldOrder& at) {
  map_openings_.emplace_back(f, at);
  for (ArrayAccessCheck& c : array_checks_) {
    if (c.field == f && c.array.Before(at) && at.Before(c.access)) c.reopened = true;
  }
}

// Returns true when a statement after the array uses the field as a map, in which case the caller
// leaves the array out. A site with sequence 0 has no place in the order to compare with, so it
// resets nothing.
bool Compiler::ApplyArrayReset(Field* f, const FieldOrder& site) {
  Map* m = f->map();
  if (m == nullptr || site.sequence == 0) return false;
  const FieldReference* opening = nullptr;
  const FieldReference* access = nullptr;
  for (const FieldReference& r : f->references) {
    if (!site.Before(r.order) || r.key_path == nullptr || r.context == nullptr ||
        r.context->key == nullptr) {
      continue;
    }
    if (r.Primary() && r.context->key->value.As<velaast::Map>() != nullptr) {
      // The earliest reference is kept, whatever order the list is in, because the test below
      // compares first uses.
      if (opening == nullptr || r.order.Before(opening->order)) opening = &r;
    } else if (r.key_part + size_t{1} < r.key_path->path.size()) {
      // The key goes on past this field. In a path of three parts, the reference at part 1 counts
      // (2 < 3) and the one at part 2 does not (3 < 3).
      if (access == nullptr || r.order.Before(access->order)) access = &r;
    }
  }
  // Reaching into the field is suspect only if no map was opened first. With the array at 5, an
  // access at 7 and an opening at 9, a check is recorded; an opening at 6 would prevent it.
  if (access != nullptr && (opening == nullptr || access->order.Before(opening->order))) {
    ArrayAccessCheck c{f, site, access->order, access->string(), false};
    for (const auto& [opened, at] : map_openings_) {
      c.reopened = c.reopened || (opened == f && site.Before(at) && at.Before(c.access));
    }
    array_checks_.push_back(std::move(c));
  }
  // No later statement treats the field as a map, so its content is left alone and the caller may
  // install the array.
  if (access == nullptr && opening == nullptr) return false;
  DiscardBefore(m, site);
  return true;
}

void Compiler::DiscardBefore(Map* m, const FieldOrder& cut) {
  Touch(m);
  // Going from the back keeps the indexes still to be visited valid while fields are removed.
  for (size_t i = m->fields.size(); i-- > 0;) {
    if (!RetainAfter(m->fields[i], cut)) RemoveField(m, m->fields[i]);
  }
  // RetainAfter may have moved declarations forward. The order is restored here because
  // RetainAfter, one level up, reads the first field's declaration as the earliest of the child
  // map.
  SortFieldsByDeclaration(m);
  for (size_t i = m->edges.size(); i-- > 0;) {
    Edge* e = m->edges[i];
    // An edge stands or falls by its first reference: one created before the cut goes even if it
    // is mentioned again later, and so does one without references.
    if (!e->references.empty() && cut.Before(e->references.front().order)) continue;
    m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
    Dirty(m);
    Bump(m);
  }
}

void Compiler::SortFieldsByDeclaration(Map* m) {
  if (m->fields.size() < 2) return;
  Touch(m);
  std::vector<Field*> sorted(m->fields.begin(), m->fields.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Field* a, const Field* b) {
    return a->declaration.Before(b->declaration);
  });
  // An unchanged order returns before Dirty, so a map already sorted is not marked as changed.
  if (std::equal(sorted.begin(), sorted.end(), m->fields.begin())) return;
  std::copy(sorted.begin(), sorted.end(), m->fields.begin());
  Dirty(m);
}

void Compiler::MoveToDeclaration(Map* m, Field* f) {
  auto pos = std::find(m->fields.begin(), m->fields.end(), f);
  if (pos == m->fields.end()) return;
  Touch(m);
  m->fields.erase(pos);
  // The scan stops at the first field declared later, so the other fields must already be in
  // order. A field declared at 3 goes after an equal one: among 1, 3, 5 it lands at index 2.
  size_t at = 0;
  while (at < m->fields.size() && !f->declaration.Before(m->fields[at]->declaration)) ++at;
  m->fields.insert(m->fields.begin() + static_cast<ptrdiff_t>(at), f);
  Dirty(m);
}

// Strips the field of what was set at or before the cut and tells whether anything is left. The
// declaration moves to the earliest surviving order: with the cut at 5, a declaration at 2,
// references at 2 and 7 and a primary at 9, it becomes 7. On false the field may already be partly
// stripped, so the caller has to remove it.
bool Compiler::RetainAfter(Field* f, const FieldOrder& cut) {
  Touch(f);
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
    // Only a map whose parent is this field is trimmed in place; trimming one that belongs
    // elsewhere would change its owner too.
    if (child != nullptr && child->parent == f) {
      DiscardBefore(child, cut);
      if (!child->fields.empty()) candidate(child->fields.front()->declaration);
      // A map opened after the cut stays even when empty, since the later statement asked for it.
      if (child->fields.empty() && child->edges.empty() && !cut.Before(f->composite_order)) {
        f->composite = nullptr;
      }
    } else if (!cut.Before(f->composite_order)) {
      f->composite = nullptr;  // an array, or a map another field owns
    }
  }
  if (earliest == nullptr) return false;
  // Copied before KeepRefsAfter runs, because earliest may point into the reference list that call
  // replaces.
  f->declaration = *earliest;
  KeepRefsAfter(f->references, cut);
  return true;
}

// The edge counts as written again only if a later key names it without an edge index; a key with
// an index merely refers to an existing edge. On false the edge keeps its references and values.
bool Compiler::RecreatedAfter(Edge* e, const FieldOrder& cut) {
  Touch(e);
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
    // The references are already trimmed, so this finds map values written after the cut. An
    // emptied map survives only if one of them opened it.
    for (const EdgeReference& r : e->references) {
      map_value = map_value || (r.context != nullptr && r.context->key != nullptr &&
                                r.context->key->value.As<velaast::Map>() != nullptr);
    }
    if (e->map->fields.empty() && e->map->edges.empty() && !map_value) e->map = nullptr;
  }
  return true;
}

bool Compiler::PrepareComposite(Field* v, const velaast::Substitution& sub) {
  Map* vm = v->map();
  if (vm == nullptr || !HasPlaceholders(vm)) return true;
  std::string name = DottedName(sub);
  // The map is being walked further up the call stack, so this reference leads back into it.
  if (Mark(vm) == kWalking) {
    Add(sub, "cyclic composite variable reference \"%s\"", name);
    cycle_seen_ = true;
    return false;
  }
  // The flag is cleared so that afterwards it tells about this walk alone, which picks the error
  // message below. The earlier value is then merged back for the enclosing walk.
  bool cycle_before = cycle_seen_;
  cycle_seen_ = false;
  // The scopes where the variable was declared; the walk adds the map's
  // own `vars` itself.
  if (Mark(vm) != kWalked) Walk(vm, ScopesOf(v));
  bool cycle = cycle_seen_;
  cycle_seen_ = cycle_before || cycle;
  if (Stopped() || !HasPlaceholders(vm)) return !Stopped();
  if (cycle) {
    Add(sub, "cyclic composite variable reference \"%s\"", name);
  } else {
    Add(sub, "cannot spread composite variable \"%s\" before its spread substitutions are resolved",
        name);
  }
  return false;
}

// The variable must have a composite. True tells ResolveScalar to go on and replace or drop the
// primary that held the substitution, even where a later statement won and nothing was copied.
bool Compiler::SubstituteComposite(Node* node, Field* v, const velaast::Substitution& sub) {
  Touch(node);
  if (node->kind == NodeKind::kScalar) {
    Add(sub, "cannot spread non-composite");
    return false;
  }
  if (!PrepareComposite(v, sub)) return false;
  if (node->kind == NodeKind::kEdge) {
    auto* e = static_cast<Edge*>(node);
    if (v->composite->kind == NodeKind::kArray) {
      Add(sub, "cannot substitute array variable \"%s\" to an edge", DottedName(sub));
      return false;
    }
    if (!ReserveCopy(&sub, v->composite)) return false;
    // The map arrives where the substitution is written: what the edge
    // declared after it stays after it and keeps its values.
    const auto* site =
        arena_.Make<FieldOrder>(e->primary != nullptr ? e->primary->order : FieldOrder{});
    if (e->map == nullptr) {
      e->map = static_cast<Map*>(v->composite->Copy(arena_, e));
      NestDeclarationOrder(arena_, e->map, site);
    } else {
      // Set for the length of the merge and then put back, so that an enclosing merge finds its
      // own node again.
      const velaast::Node* charge_before = std::exchange(merge_charge_at_, &sub);
      MergeMap(e->map, static_cast<Map*>(v->composite), site, InsertionIndex(*site, e->map));
      merge_charge_at_ = charge_before;
    }
    return true;
  }
  auto* f = static_cast<Field*>(node);
  FieldOrder site = f->primary != nullptr ? f->primary->order : FieldOrder{};
  // Noted before the field changes, so that an access following this map is not reported because
  // of an array placed earlier.
  if (v->composite->kind == NodeKind::kMap) NoteMapOpening(f, site);
  if (v->composite->kind == NodeKind::kMap && f->map() != nullptr) {
    if (!ReserveCopy(&sub, v->composite)) return false;
    // A map the field received whole from a variable becomes its own.
    if (IsAlias(f->map())) {
      // The field is about to hold a full copy of its own, so that copy is paid for and the alias
      // dropped before the merge changes the map.
      if (!ReserveCopy(&sub, f->map())) return false;
      ForgetAlias(f->map());
    }
    const auto* at = arena_.Make<FieldOrder>(site);
    const velaast::Node* charge_before = std::exchange(merge_charge_at_, &sub);
    MergeMap(f->map(), static_cast<Map*>(v->composite), at, InsertionIndex(site, f->map()));
    merge_charge_at_ = charge_before;
  } else if (v->composite->kind == NodeKind::kArray && ApplyArrayReset(f, site)) {
    // Later statements use the field as a map: they win over the array.
    return true;
  } else if (f->composite == nullptr || !site.Before(f->composite_order)) {
    // The field holds the variable's value itself: reaching it once more
    // is paid for as an alias, the copy made here being how it is held.
    if (!ReserveAliasUnits(AliasUnits(v->composite, AliasKind::kNode))) return false;
    f->composite = v->composite->Copy(arena_, f);
    NoteAlias(f->composite);
    Bump(ParentMap(f));
  } else {
    return true;  // a composite given after the substitution stays
  }
  // The order only moves forward: with the site at 4, a composite from 2 becomes 4 and one from 6
  // stays 6.
  if (!site.Before(f->composite_order)) f->composite_order = site;
  return true;
}

// True means a placeholder field has left its map, so WalkBody visits the same index again and
// meets the fields that took its place. False covers errors and every array case.
bool Compiler::Spread(Node* node, Field* v, const velaast::Substitution& sub) {
  if (node->kind == NodeKind::kScalar && node->parent != nullptr &&
      node->parent->kind == NodeKind::kArray) {
    auto* a = static_cast<Array*>(node->parent);
    if (v->composite == nullptr || v->composite->kind != NodeKind::kArray) {
      Add(sub, "cannot spread non-array into array");
      return false;
    }
    if (IsAncestor(v, node)) {
      Add(sub, "cyclic composite variable reference \"%s\"", DottedName(sub));
      cycle_seen_ = true;
      return false;
    }
    auto* src = static_cast<Array*>(v->composite);
    if (Mark(src) == 0) {
      // Not resolved yet in this pass: its elements are resolved first, in
      // the scopes where the variable was declared, so that what is
      // spread holds their values rather than their substitutions.
      if (!Reserve(&sub, 1)) return false;
      ResolveArray(ScopesOf(v), src);
      if (Stopped()) return false;
    }
    if (!ReserveCopy(&sub, src)) return false;
    // Looked up after the source array is resolved, so the index is current when the elements go
    // in.
    auto pos = std::find(a->values.begin(), a->values.end(), node);
    if (pos == a->values.end()) return false;
    size_t at = static_cast<size_t>(pos - a->values.begin());
    // The spread elements are the variable's own: each is reached once
    // more from here.
    int64_t alias_units = 0;
    for (const Node* value : src->values) {
      alias_units = SatAdd(alias_units, AliasUnits(value, AliasKind::kNode));
    }
    // Paid for before the array is touched: on failure the placeholder stays where it was.
    if (!ReserveAliasUnits(alias_units)) return false;
    Touch(a);
    a->values.erase(pos);
    for (size_t i = 0; i < src->values.size(); ++i) {
      Node* copy = src->values[i]->Copy(arena_, a);
      a->values.insert(a->values.begin() + static_cast<ptrdiff_t>(at + i), copy);
      NoteAlias(copy);
    }
    // False on success too, since ResolveArray works out its step from the size. Two elements
    // spread at index 1 of three give a size of 4, so it moves by 1 + 4 - 3 = 2, past both.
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
    Add(sub, "cyclic composite variable reference \"%s\"", DottedName(sub));
    cycle_seen_ = true;
    return false;
  }
  if (!PrepareComposite(v, sub) || !ReserveCopy(&sub, v->composite)) return false;
  auto pos = std::find(m->fields.begin(), m->fields.end(), p);
  if (pos == m->fields.end()) return false;
  // Remembered before the erase: the merge starts where the placeholder stood.
  size_t at = static_cast<size_t>(pos - m->fields.begin());
  Touch(m);
  m->fields.erase(pos);
  Dirty(m);
  // RecordSpreadDeletion goes through the pending spreads, so a placeholder that has been expanded
  // must leave that list.
  m->ErasePendingSpread(p);
  Bump(m);
  const Map* src = static_cast<Map*>(v->composite);
  // Deletions are replayed on a separate copy, as the variable's own map may be used elsewhere. If
  // that copy cannot be paid for, the result is still true because the placeholder is already
  // gone.
  if (auto dels = spread_deletions_.find(p); dels != spread_deletions_.end()) {
    // Members deleted after the spread's position stay deleted.
    if (!ReserveCopy(&sub, src)) return true;
    auto* copy = static_cast<Map*>(src->Copy(arena_, nullptr));
    for (const SpreadDeletion& d : dels->second) ApplySpreadDeletion(copy, d);
    src = copy;
  }
  const velaast::Node* charge_before = std::exchange(merge_charge_at_, &sub);
  MergeMap(m, src, arena_.Make<FieldOrder>(p->declaration), at, /*spread=*/true);
  merge_charge_at_ = charge_before;
  return true;
}

// Climbs from the map to its board and gives each pending spread written before the deletion a
// path relative to its own level. Deleting c inside a.b stores c for spreads in b, b.c for those
// in a, and a.b.c for those on the board.
void SpreadState::RecordSpreadDeletion(Map* m, std::vector<SpreadStep> path, const FieldOrder& at) {
  for (Map* cur = m; cur != nullptr;) {
    for (Field* p : cur->PendingSpreads()) {
      if (p->declaration.Before(at)) spread_deletions_[p].push_back({path});
    }
    if (IsBoard(cur) || cur->parent == nullptr) break;  // the root or a board
    if (cur->parent->kind == NodeKind::kEdge) {
      const auto* e = static_cast<const Edge*>(cur->parent);
      path.insert(path.begin(), SpreadStep{nullptr, e->id});
      cur = ParentMap(e);
      continue;
    }
    Field* owner = ParentField(cur);
    if (owner == nullptr || owner->name == nullptr) break;
    path.insert(path.begin(), SpreadStep{owner->name, std::nullopt});
    cur = ParentMap(owner);
  }
}

// Follows the path from step `from`; a step the map does not have ends the replay quietly, since
// the spread need not bring that member.
void Compiler::ApplySpreadDeletion(Map* m, const SpreadDeletion& d, size_t from) {
  Touch(m);
  for (size_t i = from; i < d.path.size() && m != nullptr; ++i) {
    const SpreadStep& step = d.path[i];
    bool last = i + 1 == d.path.size();
    if (step.field != nullptr) {
      Field* f = Lookup(m, *step.field);
      if (f == nullptr) return;
      if (!last) {
        m = f->map();
        continue;
      }
      std::string key = NameKey(*step.field);
      for (size_t j = m->edges.size(); j-- > 0;) {
        const Edge* e = m->edges[j];
        // Edges go with the field when either end starts at it: deleting x also removes an edge
        // from x.y to z.
        if (NameKey(*e->id.src_path.front()) == key || NameKey(*e->id.dst_path.front()) == key) {
          m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(j));
        }
      }
      RemoveField(m, f);
      DropEmptiedHolder(m);
      return;
    }
    if (last) {
      for (size_t j = m->edges.size(); j-- > 0;) {
        if (m->edges[j]->id.Match(*step.edge)) {
          m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(j));
          Dirty(m);
          Bump(m);
        }
      }
      return;
    }
    // The edges are changed below: a board holding its base's edge gets
    // its own first.
    std::vector<Edge*> matching;
    for (size_t j = 0; j < m->edges.size(); ++j) {
      if (m->edges[j]->id.Match(*step.edge)) matching.push_back(OwnEdgeAt(m, j));
    }
    if (matching.empty()) return;
    // Without a glob the path continues in the first match alone. With one, each matching edge's
    // map replays the remaining steps from i + 1, so this loop is done.
    if (!step.edge->glob) {
      m = matching.front()->map;
      continue;
    }
    for (Edge* e : matching) {
      if (e->map != nullptr) ApplySpreadDeletion(e->map, d, i + 1);
    }
    return;
  }
}

}  // namespace vela::velair::internal
