// Clean-up: suspended fields and edges removed, and the final sweep of spread
// placeholders that never resolved.
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

bool HoldsPlaceholders(const Node* n) {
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

bool HasPlaceholders(const Map* m) {
  for (const Field* f : m->fields) {
    if (f->name == nullptr) return true;
  }
  return false;
}

void Compiler::RemoveSuspended(Map* m) {
  if (m == nullptr) return;
  bool removed = false;
  for (size_t i = 0; i < m->fields.size();) {
    Field* f = m->fields[i];
    // A reserved keyword (written unquoted) stays, suspended or not.
    if (f->suspended && f->name != nullptr && f->NameKeyword().empty()) {
      DeleteEdgesForReferences(m, f->references);
      Touch(m);
      Dirty(m);
      m->fields.erase(m->fields.begin() + static_cast<ptrdiff_t>(i));
      Bump(m);
      removed = true;
      continue;
    }
    if (f->map() != nullptr) {
      RemoveSuspended(f->map());
      // A `style` block it emptied went.
      if (i >= m->fields.size() || m->fields[i] != f) continue;
    }
    ++i;
  }
  if (removed) DropEmptiedHolder(m);
  for (size_t i = 0; i < m->edges.size();) {
    Edge* e = m->edges[i];
    if (e->suspended) {
      Touch(m);
      Dirty(m);
      m->edges.erase(m->edges.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    if (e->map != nullptr) RemoveSuspended(e->map);
    ++i;
  }
}

void Compiler::RemoveFieldsWithoutReferences(Map* m) {
  for (size_t i = 0; i < m->fields.size();) {
    Field* f = m->fields[i];
    // A board's copy still sharing its base's content is judged by it.
    if (f->references.empty() && LiveShell(f) != nullptr) FillShell(f);
    Map* fm = f->map();
    if (fm != nullptr) RemoveFieldsWithoutReferences(fm);
    bool empty =
        f->composite == nullptr || (fm != nullptr && fm->fields.empty() && fm->edges.empty());
    if (f->name != nullptr && f->references.empty() && f->primary == nullptr && empty) {
      RemoveField(m, f);
      continue;
    }
    ++i;
  }
}

void Compiler::RemovePlaceholders(Map* root) {
  if (root == nullptr || !shared_->placeholders) return;
  // Every listed map lies in this compilation's arena or in one of those
  // noted: when none of them counts a pending spread, no listed map holds
  // one, and the many maps a large document listed are not read to tell.
  bool pending = arena_.PendingSpreadCount() != 0;
  for (const Arena* other : shared_->placeholder_arenas) {
    pending = pending || other->PendingSpreadCount() != 0;
  }
  if (!pending) {
    assert(!PlaceholdersLeft(root));
    return;
  }
  auto mark = [](Map* held, bool on) {
    for (Node* n = held; n != nullptr; n = n->parent) {
      if (n->kind != NodeKind::kMap) continue;
      if (((n->kind_bits & kPlaceholderSweepMark) != 0) == on) break;
      n->kind_bits ^= kPlaceholderSweepMark;
    }
  };
  std::vector<Map*> holding;
  for (Map* held : shared_->placeholder_maps) {
    if (held->PendingSpreads().empty()) continue;
    mark(held, true);
    holding.push_back(held);
  }
  SweepPlaceholders(root);
  // Marks left where the sweep did not go (maps outside the tree).
  for (Map* held : holding) mark(held, false);
  assert(!PlaceholdersLeft(root));
}

void Compiler::SweepPlaceholders(Map* m) {
  if (m == nullptr || (m->kind_bits & kPlaceholderSweepMark) == 0) return;
  m->kind_bits &= static_cast<uint16_t>(~kPlaceholderSweepMark);
  // Every placeholder a map holds is among its pending spreads.
  if (!m->PendingSpreads().empty()) {
    Touch(m);
    if (m->fields.EraseIf([](Field* f) { return f->name == nullptr; }) != 0) Dirty(m);
    m->ClearPendingSpreads();
  }
  // A resolved result taken by a board holds no spreads when it was
  // checked to hold none (IsResolvedCopy). Such copies are a board's own
  // fields.
  bool copies = MayHoldResolvedCopies() && IsBoard(m);
  for (Field* f : m->fields) {
    if (f->composite == nullptr || f->composite->kind != NodeKind::kMap) continue;
    if (!copies || !IsResolvedCopy(f)) {
      SweepPlaceholders(static_cast<Map*>(f->composite));
    }
  }
  for (Edge* e : m->edges) SweepPlaceholders(e->map);
}

bool Compiler::PlaceholdersLeft(const Map* m) const {
  if (m == nullptr) return false;
  if (!m->PendingSpreads().empty()) return true;
  bool copies = MayHoldResolvedCopies() && IsBoard(m);
  for (const Field* f : m->fields) {
    if (f->composite == nullptr || f->composite->kind != NodeKind::kMap) continue;
    if ((!copies || !IsResolvedCopy(f)) &&
        PlaceholdersLeft(static_cast<const Map*>(f->composite))) {
      return true;
    }
  }
  for (const Edge* e : m->edges) {
    if (PlaceholdersLeft(e->map)) return true;
  }
  return false;
}

}  // namespace vela::velair::internal
