// Shared board copies: a board's fields share their base's content until
// something reaches them, and the substitution pass takes a base's resolved
// result where resolving again would do the same.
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
//  - the substitution pass: the base's own walk resolves the field in
//    place, and the shells copy their content from a snapshot of the
//    field as it stood before the pass (unchanged since the first board
//    shared it, or the shells would have been filled). The snapshot is
//    made only when a shell needs it: the pass records what it changes
//    (PassUndo) and the record is swapped back while the copy is made, or
//    where globs, filters or suspensions may reach into the field, it is
//    made as the pass begins. The result is kept too.
//    When the board's walk reaches a shell, it takes the resolved result
//    if resolving again would do the same, and is charged what resolving
//    cost the base (see below): the base field's own value and content,
//    kept shared in the result (a copy each when the result still holds
//    spread placeholders or anything was suspended, which later passes
//    change). Before either side changes, the shell gets its own copy
//    (OwnSharedResult) or the base leaves its sharers a copy as it stood
//    (KeepSharedResult). Otherwise it copies the unresolved field and
//    resolves it like any other.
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
// No shell is left unfilled once the substitution pass ends, but a board's
// fields may hold their base's resolved nodes, whose parent links lead
// into the base: readers walk a board from its map with the path they went
// down (node_path.h), never up its parent links. Only the outermost
// file's compilation shares; imports and child compilations copy at once.
// Tests and the fuzz target compare every result with
// internal::CompileWithoutSharing.
#include <algorithm>
#include <cassert>
#include <limits>

#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

namespace board_sharing_detail {

// Most shells the tables make room for ahead of the boards that will make
// them: past this, they grow as they fill.
constexpr size_t kShellRoomAhead = size_t{1} << 16;

}  // namespace board_sharing_detail

bool SharingState::IsVarsField(const Field* f) {
  return f->name != nullptr && f->NameKeyword() == "vars";
}

Field* Compiler::ShareField(Field* bf, const ShellRecord* base_shell, Map* board,
                            BoardShells& board_shells) {
  assert(base_shell == nullptr || base_shell->shell == bf);
  assert((base_shell != nullptr && base_shell->live) == (LiveShell(bf) != nullptr));
  Field* c = bf->CopyWithoutComposite(arena_, board);
  c->kind_bits |= kMayBeShell;
  ShellSource source{bf, bf};
  if (base_shell != nullptr && base_shell->live) {
    source = {base_shell->content, base_shell->origin};
  } else if (!substituting_) {
    source.content = SharedContentOf(bf);
  } else if (unsnapshotted_.contains(bf)) {
    // The shells made before the pass keep the field as it stood then;
    // this one shares it as it stands.
    MakeSnapshots();
  }
  assert(board_shells.count < board_shells.room);
  ShellRecord* record = &board_shells.records[board_shells.count];
  *record = {c, source.content, source.origin, static_cast<uint32_t>(board_shells.count), true};
  ++board_shells.count;
  shared_content_.insert_or_assign(c, record);
  ++live_shells_;
  // A field is shared by a board of each later step or scenario: room for
  // several at once.
  ShellRecordList*& shells = sharers_[source.origin];
  if (shells == nullptr) shells = NewShellList<ShellRecord*>();
  shells->push_back(record);
  return c;
}

void SharingState::ReserveShellRoom(const Field* board_field, size_t shell_count) {
  // A board group's boards mostly share the fields of the board before
  // them: room for all of them at once, so that the tables grow once rather
  // than at each doubling on the way.
  size_t boards = 1;
  if (const Map* group = ParentMap(board_field); group != nullptr) {
    const auto& fields = group->fields;
    boards =
        static_cast<size_t>(fields.end() - std::find(fields.begin(), fields.end(), board_field));
  }
  size_t ahead = shell_count > board_sharing_detail::kShellRoomAhead / std::max<size_t>(boards, 1)
                     ? board_sharing_detail::kShellRoomAhead
                     : shell_count * boards;
  size_t want = shared_content_.size() + std::max(ahead, shell_count);
  if (want > shared_content_.max_load()) shared_content_.reserve(want);
  if (sharers_.size() + shell_count > sharers_.max_load()) {
    sharers_.reserve(sharers_.size() + shell_count);
  }
}

const Field* Compiler::SharedContentOf(Field* bf) {
  if (auto it = snapshot_of_.find(bf); it != snapshot_of_.end()) return it->second;
  if (IsVarsField(bf)) {
    // A board's `vars` is always resolved again from its content (see
    // WalkBody): its snapshot is made at once.
    auto* snapshot = static_cast<Field*>(bf->Copy(Snapshots(), nullptr));
    snapshot_of_.emplace(bf, snapshot);
    content_units_.insert_or_assign(
        snapshot, CopyUnits(snapshot->composite, std::numeric_limits<int64_t>::max()));
    return snapshot;
  }
  if (unsnapshotted_.insert(bf).second) {
    if (defer_content_counts_) {
      DeferContentCount(bf);
    } else {
      content_units_.insert_or_assign(
          bf, CopyUnits(bf->composite, std::numeric_limits<int64_t>::max()));
    }
#ifndef NDEBUG
    expected_snapshots_.insert_or_assign(bf, static_cast<Field*>(bf->Copy(Snapshots(), nullptr)));
#endif
  }
  return bf;
}

void SharingState::MakeSnapshots() {
  // The fields stop standing for their shells' content here: their
  // pending counts are taken first.
  CountPendingContents();
  if (unsnapshotted_.empty()) return;
  std::vector<std::pair<const Field*, Field*>> made;
  // Once every shell has its content (as at the end of a whole pass), none
  // needs a snapshot: the fields' lists of shells are not read.
  if (live_shells_ != 0) {
    for (const Field* f : unsnapshotted_) {
      if (HasLiveShells(f)) made.emplace_back(f, nullptr);
    }
  }
  // What the pass changed is swapped back while the copies are made.
  bool swap = !made.empty() && recording_ && !undo_.empty();
  if (swap) undo_.Swap();
  for (auto& [f, snapshot] : made) {
    snapshot = static_cast<Field*>(f->Copy(Snapshots(), nullptr));
#ifndef NDEBUG
    auto expected = expected_snapshots_.find(f);
    assert(expected != expected_snapshots_.end() && SameCopyState(*snapshot, *expected->second));
#endif
  }
  if (swap) undo_.Swap();
  // A field counted as its shells' content is counted afresh if shared
  // again: the pass changes it in place.
  for (const auto& [f, snapshot] : made) {
    snapshot_of_.insert_or_assign(f, snapshot);
    if (auto units = content_units_.find(f); units != content_units_.end()) {
      content_units_.insert_or_assign(snapshot, units->second);
    }
    for (ShellRecord* c : *sharers_.find(f)->second) {
      if (c->live && c->content == f) c->content = snapshot;
    }
  }
  for (const Field* f : unsnapshotted_) content_units_.erase(f);
  unsnapshotted_.clear();
#ifndef NDEBUG
  expected_snapshots_.clear();
#endif
}

void Compiler::FillShell(Field* f) {
  auto it = shared_content_.find(f);
  if (it == shared_content_.end()) return;
  ShellRecord* record = it->second;
  shared_content_.erase(it);
  if (!record->live) return;
  if (recording_ && !undo_.empty() && unsnapshotted_.contains(record->content)) MakeSnapshots();
  const Field* content = record->content;
  EndShell(record);
  if (IsVarsField(f)) ++scope_epoch_;
  if (content->composite != nullptr) f->composite = content->composite->Copy(arena_, f);
}

void Compiler::OwnSharedResult(Field* f) {
  // The field may change now: it no longer stands for the field its result
  // came from, and a result it shares becomes its own copy.
  if ((f->kind_bits & kTookResult) == 0) return;
  bool shares = (f->kind_bits & kSharesResult) != 0;
  f->kind_bits &= static_cast<uint16_t>(~(kTookResult | kSharesResult));
  --results_standing_;
  if (!shares) return;
  if (f->primary != nullptr) f->primary = static_cast<Scalar*>(f->primary->Copy(arena_, f));
  if (f->composite != nullptr) f->composite = f->composite->Copy(arena_, f);
}

void Compiler::KeepSharedResult(Field* f) {
  auto mi = memos_.find(f);
  if (mi == memos_.end() || mi->second.resolved != f) return;
  // The field is about to change: the boards sharing its result, and
  // those that take it later, share a copy of it as it stands.
  auto* kept = static_cast<Field*>(f->Copy(arena_, nullptr));
  mi->second.resolved = kept;
  // Those sharing the copy are never listed again: only a field's own
  // result is ever kept for its sharers.
  ShellList* shells = std::exchange(mi->second.sharers, nullptr);
  if (shells == nullptr) return;
  for (Field* c : *shells) {
    // (A field listed here shares this field's result until it takes its
    // own copy.)
    if ((c->kind_bits & kSharesResult) == 0) continue;
    c->primary = kept->primary;
    c->composite = kept->composite;
  }
}

void Compiler::Unshare(Field* f) {
  // Only a shell is found in the tables kept for shells.
  bool shell = (f->kind_bits & kMayBeShell) != 0;
  if (shell && results_standing_ != 0) OwnSharedResult(f);
  if (!memos_.empty()) KeepSharedResult(f);
  if (shell) FillShell(f);
  if (shell && !verified_vars_.empty() && verified_vars_.erase(f) != 0) ++scope_epoch_;
  if (!substituting_) {
    // The field may change now: a board opened later shares it anew. Its
    // shells copy it first, as it still is, and a pending count of it is
    // taken.
    if ((f->kind_bits & kCountPending) != 0) PendingContentUnits(f);
    if (!snapshot_of_.empty()) snapshot_of_.erase(f);
    if (auto it = sharers_.find(f); it != sharers_.end()) {
#ifndef NDEBUG
      if (auto expected = expected_snapshots_.find(f); expected != expected_snapshots_.end()) {
        assert(SameCopyState(*f, *expected->second));
      }
#endif
      ShellRecordList* shells = it->second;
      sharers_.erase(it);
      for (ShellRecord* c : *shells) {
        if (c->live) FillShell(c->shell);
      }
      content_units_.erase(f);
    }
    if (!unsnapshotted_.empty() && unsnapshotted_.erase(f) != 0) content_units_.erase(f);
#ifndef NDEBUG
    expected_snapshots_.erase(f);
#endif
  }
}

void Compiler::FillAllShells() {
  if (live_shells_ == 0) return;
  // Their contents' units are dropped below.
  CountPendingContents();
  // In the pass, the shells read their fields as they stood before it.
  if (recording_) MakeSnapshots();
  std::vector<Field*> shells;
  for (auto& [board, list] : board_shells_) {
    for (size_t i = 0; i < list.count; ++i) {
      if (list.records[i].live) shells.push_back(list.records[i].shell);
    }
  }
  board_shells_.clear();
  sharers_.clear();
  snapshot_of_.clear();
  unsnapshotted_.clear();
#ifndef NDEBUG
  expected_snapshots_.clear();
#endif
  // A content's units stay right only while its sharers are known, which
  // give them up when it changes (Unshare): a field shared again later
  // is counted afresh.
  content_units_.clear();
  for (Field* c : shells) FillShell(c);
  assert(live_shells_ == 0);
  shared_content_.clear();  // what is left no longer shares
}

namespace board_sharing_detail {

// Whether the substitution pass leaves the value as it is.
bool PlainValue(const Scalar* s) {
  return s == nullptr ||
         (!s->ValueHasSubstitution() && s->markdown() == nullptr && s->tween_source() == nullptr);
}

}  // namespace board_sharing_detail

bool SharingState::ShareableEdge(const Edge* e) {
  using board_sharing_detail::PlainValue;
  // The edge and everything in its map: plain values, no spread
  // placeholder, array, `vars` (whose settings the walk checks) or
  // suspension, so walking it again would change nothing and report
  // nothing.
  boost::container::small_vector<const Node*, 16> stack{e};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    switch (n->kind) {
      case NodeKind::kEdge: {
        const auto* x = static_cast<const Edge*>(n);
        if (x->suspended || !PlainValue(x->primary)) return false;
        if (x->map != nullptr) stack.push_back(x->map);
        break;
      }
      case NodeKind::kMap: {
        const auto* m = static_cast<const Map*>(n);
        if (!m->PendingSpreads().empty() || !m->tween_frames().empty()) return false;
        stack.insert(stack.end(), m->fields.begin(), m->fields.end());
        stack.insert(stack.end(), m->edges.begin(), m->edges.end());
        break;
      }
      case NodeKind::kField: {
        const auto* f = static_cast<const Field*>(n);
        if (f->name == nullptr || f->suspended || IsVarsField(f) || !PlainValue(f->primary)) {
          return false;
        }
        if (f->composite == nullptr) break;
        if (f->composite->kind != NodeKind::kMap) return false;
        stack.push_back(f->composite);
        break;
      }
      case NodeKind::kArray:
      case NodeKind::kScalar:
        return false;
    }
  }
  return true;
}

Edge* Compiler::OwnEdgeAt(Map* m, size_t i) {
  Edge* e = m->edges[i];
  if (edge_sharers_.empty()) return e;
  auto it = edge_sharers_.find(e);
  if (it == edge_sharers_.end()) return e;
  if (e->parent != m) {
    // The board holds its base's edge: it gets its own copy. Others may
    // still hold the base's, which stays listed.
    auto* c = static_cast<Edge*>(e->Copy(arena_, m));
    Touch(m);
    m->edges[i] = c;
    Dirty(m);
    return c;
  }
  // The base's edge is about to change: the boards holding it get copies
  // of it as it stands.
  edge_sharers_.erase(it);
  auto boards = edge_boards_.find(m);
  if (boards == edge_boards_.end()) return e;
  for (EdgeBoard* b = boards->second; b != nullptr; b = b->next) {
    Map* board = b->board;
    for (size_t j = 0; j < board->edges.size(); ++j) {
      if (board->edges[j] != e) continue;
      Touch(board);
      board->edges[j] = static_cast<Edge*>(e->Copy(arena_, board));
      Dirty(board);
    }
  }
  return e;
}

void Compiler::NoteEdgeBoard(const Map* owner, Map* board) {
  EdgeBoard*& boards = edge_boards_[owner];
  // A board notes each map whose edges it takes once, while it is being
  // made, before any other board: only the newest could be it.
  assert(boards == nullptr || boards->board != board);
  boards = Snapshots().Make<EdgeBoard>(EdgeBoard{board, boards});
}

void Compiler::UnshareEdgesOf(Map* m) {
  if (edge_sharers_.empty() || m == nullptr) return;
  for (size_t i = 0; i < m->edges.size(); ++i) OwnEdgeAt(m, i);
}

void Compiler::UnshareFieldsOf(Map* m) {
  UnshareEdgesOf(m);
  if (sharers_.empty() && live_shells_ == 0 && results_standing_ == 0) return;
  if (m == nullptr || !IsBoard(m)) return;
  for (size_t i = 0; i < m->fields.size(); ++i) Unshare(m->fields[i]);
}

void Compiler::PrepareSharedWalk(Map* root) {
#ifndef NDEBUG
  // A field its shells share is still what it was when they were made.
  for (const auto& [f, expected] : expected_snapshots_) assert(SameCopyState(*f, *expected));
#endif
  memo_enabled_ = !arrays_seen_ && spread_deletions_.empty() && array_checks_.empty() &&
                  !retain_import_bindings_ && !early_resolution_ && !MayTweenFrom(root);
  // Where only the walk changes fields (no glob, filter or suspension
  // reaches into them), the pass records what it changes, and a shell
  // that does not take a resolved result reads its field as it stood
  // through that record; otherwise the snapshots are made now.
  if (memo_enabled_ && globs_.empty() && glob_count_ == 0 && rejected_.empty() && retry_.empty() &&
      !shared_->suspensions) {
    undo_.Start(id_);
    recording_ = true;
  } else {
    MakeSnapshots();
  }
}

bool Compiler::MayTweenFrom(Map* root) {
  if (!may_tween_) return false;
  if (animate_forced_ || !root->PendingSpreads().empty()) return true;
  Field* vars = FieldNamed(root, "vars");
  if (vars == nullptr) return false;
  if (vars->primary != nullptr && vars->primary->value != nullptr &&
      vars->primary->ValueHasSubstitution()) {
    return true;
  }
  Map* vm = vars->map();
  return vm != nullptr && (!vm->PendingSpreads().empty() || PlainField(vm, "vela-config"));
}

size_t SharingState::LiveShellCount(const Field* origin) {
  auto it = sharers_.find(origin);
  if (it == sharers_.end()) return 0;
  size_t live = 0;
  for (const ShellRecord* c : *it->second) live += c->live ? 1 : 0;
  return live;
}

bool SharingState::HasLiveShells(const Field* origin) {
  auto it = sharers_.find(origin);
  if (it == sharers_.end()) return false;
  for (const ShellRecord* c : *it->second) {
    if (c->live) return true;
  }
  return false;
}

bool SharingState::HasLiveShellsAt(ShellCursor& cursor, const Field* origin) {
  if (cursor.next < cursor.count && cursor.records[cursor.next].origin == origin) {
    const ShellRecord& r = cursor.records[cursor.next++];
    if (r.live) return true;
    return HasLiveShells(origin);
  }
  auto it = sharers_.find(origin);
  if (it == sharers_.end()) return false;
  bool live = false;
  for (const ShellRecord* c : *it->second) {
    live = live || c->live;
    // (The field's shell on the first board: the walk's place is after it.)
    if (c->place < cursor.count && &cursor.records[c->place] == c) cursor.next = c->place + 1;
  }
  return live;
}

SharingState::ShellCursor SharingState::FirstSharerOf(const Map* base) const {
  if (live_shells_ == 0) return {};
  auto first = first_sharer_.find(base);
  if (first == first_sharer_.end()) return {};
  auto it = board_shells_.find(first->second);
  if (it == board_shells_.end()) return {};
  return {it->second.records, it->second.count};
}

ShellRecord* SharingState::ShellAt(ShellCursor& cursor, const Field* f) const {
  if ((f->kind_bits & kMayBeShell) == 0) return nullptr;
  ShellRecord* r = nullptr;
  if (cursor.next < cursor.count && cursor.records[cursor.next].shell == f) {
    r = &cursor.records[cursor.next];
  } else {
    auto it = shared_content_.find(f);
    if (it == shared_content_.end()) return nullptr;
    r = it->second;
    // (A shell of another board: the walk's place stays.)
    if (r->place >= cursor.count || &cursor.records[r->place] != r) return r->live ? r : nullptr;
  }
  cursor.next = r->place + 1;
  return r->live ? r : nullptr;
}

const Field* SharingState::VarsIdentity(const Field* f) {
  const Field* id = f;
  for (int hops = 0; hops < 64; ++hops) {  // each hop leads to an older field
    if (const ShellRecord* r = LiveShell(id); r != nullptr) {
      id = r->origin;
    } else if (auto v = verified_vars_.find(id); v != verified_vars_.end()) {
      id = v->second;
    } else {
      break;
    }
  }
  return id;
}

const SharingState::ScopeIdentityKey& SharingState::ScopeIdentity(Map* board, uint64_t versions) {
  ScopeIdentityKey& cached = scope_ids_[board];
  if (cached.epoch == scope_epoch_ && cached.versions == versions) return cached;
  cached.epoch = scope_epoch_;
  cached.versions = versions;
  cached.ids.clear();
  cached.raw.clear();
  for (Map* m = board; m != nullptr; m = ParentMap(m)) {
    for (Field* f : m->fields) {
      if (f->name == nullptr || f->NameKeyword() != "vars") continue;
      if (f->map() == nullptr && LiveShell(f) == nullptr) continue;
      const Field* id = VarsIdentity(f);
      cached.raw.push_back(id);
      if (std::find(cached.ids.begin(), cached.ids.end(), id) == cached.ids.end()) {
        cached.ids.push_back(id);
      }
    }
  }
  return cached;
}

bool SharingState::SameScopes(Map* board, Map* base, bool markdown) {
  uint64_t board_versions = ScopeVersions(board);
  uint64_t base_versions = ScopeVersions(base);
  ScopeMatch& last = last_scope_match_;
  if (last.board != board || last.base != base || last.epoch != scope_epoch_ ||
      last.board_versions != board_versions || last.base_versions != base_versions) {
    const ScopeIdentityKey& here = ScopeIdentity(board, board_versions);
    const ScopeIdentityKey& there = ScopeIdentity(base, base_versions);
    last = {board,
            base,
            scope_epoch_,
            board_versions,
            base_versions,
            here.ids == there.ids,
            here.raw == there.raw};
  }
  return markdown ? last.same_raw : last.same_ids;
}

bool Compiler::AllWalked(const std::vector<Map*>& scopes, const Map* except) const {
  for (const Map* s : scopes) {
    if (Mark(s) != kWalked && (except == nullptr || ParentMap(s) != except)) return false;
  }
  return true;
}

bool Compiler::SameResolved(const Node* a, const Node* b) const {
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

bool Compiler::GlobsReachNoMore(Map* board, const Field* origin) {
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

bool Compiler::TakeShell(Field* f, Map* board, bool settled, ShellCursor& cursor) {
  ShellRecord* shell = ShellAt(cursor, f);
  if (shell == nullptr) return false;
  Field* origin = shell->origin;
  // The field the result came from is read below (its board, then what it
  // resolved to): asked for while its memo is looked up.
  __builtin_prefetch(origin);
  auto mi = memos_.find(origin);
  bool memo = settled && memo_enabled_ && !IsVarsField(f) && mi != memos_.end() && mi->second.ok &&
              mi->second.units <= budget_->limit - budget_->used && GlobsReachNoMore(board, origin);
  if (memo) {
    Map* base = ParentMap(origin);
    memo = base != nullptr;
    if (memo) memo = SameScopes(board, base, mi->second.markdown);
  }
  if (!memo || !Reserve(nullptr, mi->second.units)) {
    FillShell(f);
    return false;
  }
  Field* r = mi->second.resolved;
  EndShell(shell);
  f->references = r->references;
  f->declaration = r->declaration;
  f->composite_order = r->composite_order;
  f->suspended = r->suspended;
  ResolveMemo& kept = mi->second;
  if (ShareResolved(kept.placeholders)) {
    // The shell holds the base's own resolved value and content: nothing
    // changes them after the base's walk, and no later pass goes into
    // them here (no spread placeholder is left in them, nothing is
    // suspended, no tween is made), so the board keeps them shared. Their
    // parent links lead into the base board: readers walk the board with
    // the path they went down (node_path.h).
    f->primary = r->primary;
    f->composite = r->composite;
    NoteTakenResult(f, kSharesResult | kPlaceholderFree);
    if (r == origin) {
      if (kept.sharers == nullptr) kept.sharers = NewShellList<Field*>();
      kept.sharers->push_back(f);
    }
    return true;
  }
  if (kept.spares.empty()) {
    // Every shell still sharing the field would copy the same result
    // later, each after a whole board's walk has pushed it out of the
    // cache: make all those copies now, one after another (the last
    // shell still takes the result itself). Nothing else reaches them
    // until taken, and the walk never comes back to a field it took, so
    // they need no marks.
    size_t live = LiveShellCount(origin);
    for (size_t k = 0; k < live; ++k) {
      auto* p = r->primary == nullptr ? nullptr : static_cast<Scalar*>(r->primary->Copy(arena_, f));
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
  NoteTakenResult(f, mi->second.placeholders ? 0 : kPlaceholderFree);
  return true;
}

Compiler::WalkEffectMarks Compiler::WalkEffects() const {
  WalkEffectMarks e;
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

void Compiler::VerifyFilledVars(Field* f, Field* from) {
  if (!memo_enabled_ || f->map() == nullptr || from->map() == nullptr) return;
  if (Mark(f->map()) != kWalked || Mark(from->map()) != kWalked) return;
  if (!SameResolved(f->primary, from->primary) || !SameResolved(f->composite, from->composite)) {
    return;
  }
  verified_vars_[f] = from;
  ++scope_epoch_;
}

}  // namespace vela::velair::internal
