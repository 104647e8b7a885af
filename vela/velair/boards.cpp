// Boards: layers, scenarios and steps opened over their bases, and the globs
// written in a board group applied to each board.
#include <array>
#include <limits>

#include "vela/velaast/key_ops.h"
#include "vela/velaast/text.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/pattern.h"

namespace vela::velair::internal {

Map* Compiler::BoardBase(Field* f) {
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
    return BoardMap(ParentBoard(f));
  }
  return nullptr;
}

void Compiler::Overlay(Map* base, Field* f, bool may_share) {
  const velaast::Node* at = nullptr;
  if (!f->references.empty() && f->references.back().key_path != nullptr) {
    at = f->references.back().string().get();
  } else if (f->name != nullptr) {
    at = f->name.get();
  }
  // Only a board in a board group at a board root shares, and none named
  // `vars` or below one: one opened inside some other field can be copied
  // whole by a spread, with its base or as a resolved result, and a copy
  // must never meet a shell; a board named `vars` is read as a scope.
  bool share = may_share && MayShareBoards() && IsBoardGroup(ParentMap(f)) && !BelowVars(f);
  // What becomes of each field of the base: left out (the first board
  // group of each kind, the first label), shared or copied.
  enum : uint8_t { kLeftOut, kShared, kCopied };
  boost::container::small_vector<uint8_t, 64> fate(base->fields.size(), kCopied);
  // The record of each field of the base that is a shell still sharing
  // its content, read in the order the base made them.
  boost::container::small_vector<ShellRecord*, 64> base_shells;
  ShellCursor base_cursor;
  if (share && live_shells_ != 0) {
    base_shells.resize(base->fields.size(), nullptr);
    if (auto it = board_shells_.find(base); it != board_shells_.end()) {
      base_cursor = {it->second.records, it->second.count};
    }
  }
  Field* groups[3] = {nullptr, nullptr, nullptr};  // layers, scenarios, steps
  bool label_left_out = false;
  size_t shared_count = 0;
  static const char* kGroups[3] = {"layers", "scenarios", "steps"};
  // ASCII names that fold like none of those words and "label" are turned
  // away by the hash kept in the field, without reading them. Others are
  // always compared: lower-casing reaches ASCII letters from runes simple
  // folding leaves alone (U+0130, U+0131), so their hash cannot decide.
  static const std::array<uint32_t, 4> kWordHashes = {NameTextHash("layers"),
                                                      NameTextHash("scenarios"),
                                                      NameTextHash("steps"), NameTextHash("label")};
  for (size_t i = 0; i < base->fields.size(); ++i) {
    Field* bf = base->fields[i];
    bool word = false;
    if (bf->name != nullptr) {
      uint32_t hash = FieldNameHash(*bf);
      word = !bf->name_ascii ||
             std::find(kWordHashes.begin(), kWordHashes.end(), hash) != kWordHashes.end();
    }
    if (word) {
      for (int g = 0; g < 3 && fate[i] != kLeftOut; ++g) {
        if (groups[g] == nullptr &&
            velaast::EqualFold(velaast::ScalarStringView(*bf->name), kGroups[g])) {
          groups[g] = bf;
          fate[i] = kLeftOut;
        }
      }
    }
    if (fate[i] == kLeftOut) continue;
    // The first field named label in any letter case, quoted or not: a
    // board's label is its own.
    if (!label_left_out && word &&
        velaast::EqualFold(velaast::ScalarStringView(*bf->name), "label")) {
      fate[i] = kLeftOut;
      label_left_out = true;
      continue;
    }
    // A field above the new board is still being compiled through
    // pointers its statements hold: it is copied now, never shared.
    if (!base_shells.empty()) base_shells[i] = ShellAt(base_cursor, bf);
    if (share && bf->name != nullptr &&
        (bf->composite != nullptr || (!base_shells.empty() && base_shells[i] != nullptr)) &&
        !IsAncestor(bf, f)) {
      fate[i] = kShared;
      ++shared_count;
    }
  }
  // The whole base is charged, as for a copy of it: its fields by
  // counting them first (what is shared is not copied, and nothing may
  // change before the charge is accepted); its edges, which are copied
  // whole, each while it is copied, into a map that is not attached
  // until the charge is accepted. The content of a field about to be
  // shared is counted once, on its snapshot, for this board and the
  // shells that share it later (SharedContentOf, content_units_).
  if (Stopped()) return;
  const int64_t left = budget_->limit - budget_->used;
  ShellUnits shells{&shared_content_, &content_units_, this};
  int64_t units = SatAdd(1, static_cast<int64_t>(base->fields.size() + base->edges.size()));
  for (size_t i = 0; i < base->fields.size() && units <= left; ++i) {
    Field* bf = base->fields[i];
    // (In the substitution pass a field changes in place without giving
    // up its sharers: it is counted afresh.)
    int64_t content_units = 0;
    const Field* content =
        fate[i] == kShared && !substituting_
            ? ContentToCharge(bf, base_shells.empty() ? nullptr : base_shells[i], content_units)
            : nullptr;
    if (content == nullptr) {
      units = SatAdd(units, CopyUnits(bf, left - units, &shells));
      continue;
    }
    units = SatAdd(units, 1 + static_cast<int64_t>(bf->references.size()));
    units = SatAdd(units, CopyUnits(bf->primary, left - units));
    // (A content whose count is pending is charged when counted.)
    if (content_units >= 0) units = SatAdd(units, content_units);
  }
  auto* copy = arena_.New<Map>();
  copy->parent = f;
  if (!share || !TakeEdgeRun(base, copy, units)) CopyBaseEdges(base, copy, share, left, units);
  if (!Reserve(at, units)) return;
  InheritApplications(base, f);
  // A whole copy reads the content of every shell below the base.
  if (!share) FillAllShells();
  BoardShells* board_shells = nullptr;
  if (shared_count != 0) {
    ReserveShellRoom(f, shared_count);
    board_shells = &board_shells_[copy];  // no entry is added while it is filled
    board_shells->records = Snapshots().AllocateArray<ShellRecord>(shared_count);
    board_shells->room = shared_count;
    first_sharer_.try_emplace(base, copy);
  }
  for (size_t i = 0; i < base->fields.size(); ++i) {
    Field* bf = base->fields[i];
    if (fate[i] == kLeftOut) continue;
    if (fate[i] == kShared) {
      copy->fields.push_back(
          ShareField(bf, base_shells.empty() ? nullptr : base_shells[i], copy, *board_shells));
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
  LeaveBaseGroupsLast(base, groups);
}

const Field* Compiler::ContentToCharge(Field* bf, const ShellRecord* shell, int64_t& units) {
  const Field* content = nullptr;
  if (bf->composite != nullptr) {
    content = SharedContentOf(bf);
  } else {
    // A shell is charged for the content it stands for, as its count
    // would be (CopyUnits).
    if (shell == nullptr || !shell->live) return nullptr;
    content = shell->content;
  }
  auto it = content_units_.find(content);
  if (it == content_units_.end()) {
    it = content_units_
             .emplace(content, CopyUnits(content->composite, std::numeric_limits<int64_t>::max()))
             .first;
  }
  // A board charged for a content whose count is pending is noted with it
  // at once: if the charge is refused the compilation stops, and an
  // answer it changed is computed again (CompileWith).
  if (it->second < 0) --it->second;
  units = it->second;
  return content;
}

void Compiler::CopyBaseEdges(Map* base, Map* copy, bool share, int64_t left, int64_t& units) {
  ShellUnits shells{&shared_content_, &content_units_, this};
  copy->edges.reserve(base->edges.size());
  bool all_shared = share;
  int64_t run_units = 0;
  // The first board to share edges lists most of its base's: room for
  // them at once rather than at each doubling.
  if (share && edge_sharers_.empty()) edge_sharers_.reserve(base->edges.size());
  // The maps the shared edges belong to, each once.
  boost::container::small_vector<const Map*, 4> owners;
  for (size_t i = 0; i < base->edges.size() && units <= left; ++i) {
    Edge* be = base->edges[i];
    // An edge the substitution pass leaves as it is (nothing in it to
    // resolve) is the base's own until either board reaches it
    // (ShareableEdge, OwnEdgeAt). One shared already is charged what it
    // was charged then, without reading it again. An edge with a map is
    // judged only before the pass: a map it resolved may hold what the
    // pass made (a variable's map), which a copy would not.
    int64_t* shared_units = nullptr;
    if (share && !edge_sharers_.empty()) {
      if (auto it = edge_sharers_.find(be); it != edge_sharers_.end()) shared_units = &it->second;
    }
    int64_t edge_units =
        shared_units != nullptr ? *shared_units : CopyUnits(be, left - units, &shells);
    units = SatAdd(units, edge_units);
    if (units > left) continue;
    if (shared_units == nullptr && share && (be->map == nullptr || !substituting_) &&
        ShareableEdge(be)) {
      shared_units = &edge_sharers_[be];
      *shared_units = edge_units;  // the whole count: it did not reach the cap
    }
    if (shared_units == nullptr) {
      all_shared = false;
      copy->edges.push_back(static_cast<Edge*>(be->Copy(arena_, copy)));
      continue;
    }
    copy->edges.push_back(be);
    run_units = SatAdd(run_units, edge_units);
    const Map* owner = ParentMap(be);
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
  }
  for (const Map* owner : owners) NoteEdgeBoard(owner, copy);
  // A board opened over this one later takes these edges whole while they
  // stay as they are.
  if (!all_shared || units > left || copy->edges.empty()) return;
  EdgeRun run;
  run.count = copy->edges.size();
  auto* edges = Snapshots().AllocateArray<Edge*>(run.count);
  std::copy(copy->edges.begin(), copy->edges.end(), edges);
  run.edges = edges;
  run.units = run_units;
  auto* owner_list = Snapshots().AllocateArray<const Map*>(owners.size());
  std::copy(owners.begin(), owners.end(), owner_list);
  run.owners = owner_list;
  run.owner_count = owners.size();
  edge_runs_[copy] = run;
}

bool Compiler::TakeEdgeRun(const Map* base, Map* copy, int64_t& units) {
  if (edge_runs_.empty()) return false;
  auto it = edge_runs_.find(base);
  if (it == edge_runs_.end()) return false;
  EdgeRun run = it->second;
  if (base->edges.size() != run.count ||
      !std::equal(base->edges.begin(), base->edges.end(), run.edges)) {
    edge_runs_.erase(it);  // the base's list changed: never whole again
    return false;
  }
  units = SatAdd(units, run.units);
  ++edge_runs_taken_;
  copy->edges.assign(run.edges, run.edges + run.count);
  for (size_t i = 0; i < run.owner_count; ++i) NoteEdgeBoard(run.owners[i], copy);
  edge_runs_[copy] = run;
  return true;
}

void Compiler::LeaveBaseGroupsLast(Map* base, Field* const (&groups)[3]) {
  // The substitution pass walks maps by position: it leaves their order as
  // it is.
  if (substituting_) return;
  bool any = false;
  for (Field* g : groups) any = any || g != nullptr;
  if (!any) return;
  auto group = [&](const Field* f) { return f == groups[0] || f == groups[1] || f == groups[2]; };
  size_t kept = 0;
  for (size_t i = 0; i < base->fields.size(); ++i) {
    if (!group(base->fields[i])) base->fields[kept++] = base->fields[i];
  }
  for (Field* g : groups) {
    if (g != nullptr) base->fields[kept++] = g;
  }
  Dirty(base);
}

void Compiler::OpenFieldMap(Field* f) {
  auto* m = arena_.New<Map>();
  m->parent = f;
  f->composite = m;
  BoardKind kind = BoardKindOf(f);
  if (kind != BoardKind::kNone) {
    if (Map* base = BoardBase(f)) Overlay(base, f);
    if (auto it = group_globs_.find(ParentMap(f));
        it != group_globs_.end() && f->map() != nullptr) {
      for (const auto& g : std::vector<std::shared_ptr<GlobContext>>(it->second)) {
        if (Stopped()) return;
        ApplyGroupGlob(*g, f->map());
      }
    }
  }
}

bool Compiler::BelowVars(const Node* n) {
  for (const Node* p = n; p != nullptr; p = p->parent) {
    if (p->kind != NodeKind::kField) continue;
    const auto* f = static_cast<const Field*>(p);
    if (f->name != nullptr && f->NameKeyword() == "vars") return true;
  }
  return false;
}

bool Compiler::IsBoardGroup(const Map* m) {
  Field* owner = ParentField(m);
  if (owner == nullptr || owner->name == nullptr || owner->parent == nullptr) return false;
  if (!IsBoardKeyword(owner->NameKeyword())) return false;
  Map* board = ParentMap(owner);
  return board != nullptr && IsBoardRoot(board);
}

bool GlobState::ConnectsInBoards(const velaast::Key& k) {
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

bool GlobState::RecursesIntoBoards(const velaast::Key& k) {
  if (k.key != nullptr && !k.key->path.empty()) {
    const auto& first = k.key->path[0];
    return velaast::IsGlobElement(first) &&
           MultiGlobLevel(first.As<velaast::UnquotedString>()->pattern) == 2;
  }
  return false;
}

void Compiler::ApplyGroupGlob(const GlobContext& group, Map* board) {
  FillAllShells();
  auto g = std::make_shared<GlobContext>();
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
  if (g->edge && !g->selects) ++making_edge_globs_;
  ApplyGlob(g.get(), nullptr);
}

}  // namespace vela::velair::internal
