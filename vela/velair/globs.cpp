// Globs: glob statements matched against fields, applied, and the keys of what
// each glob applied to, so a field made again is not applied to twice.
#include <algorithm>

#include "vela/velaast/key_ops.h"
#include "vela/velaformat/format.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/pattern.h"

namespace vela::velair::internal {

// Finds the fields a glob reaches, runs its statement on them and records each application.
// GlobCandidates and MultiGlobWalk collect fields from a map, while MatchChain tests a pattern
// against a given chain of fields. ApplyGlob gets its targets from EnsureField and passes them to
// ApplyGlobToField, which checks the record, then the filters, then compiles the value. The record
// sits on the glob's root context and pairs a path text, relative to its board, with a board id
// and a running sequence number. InheritApplications links a board to its base, so IsApplied can
// also count what had been applied to the base before the link was made.
std::vector<Field*> Compiler::GlobCandidates(Map* m, const velaast::List<std::string>& pattern,
                                             const RefContext* ctx) {
  std::vector<Field*> out;
  const velaast::Node* at = ctx != nullptr ? ctx->key.get() : nullptr;
  int level = MultiGlobLevel(pattern);
  UnshareFieldsOf(m);
  if (level == 0) {
    // The loop runs over a copy of the pointers, so it does not depend on m->fields staying
    // unchanged.
    std::vector<Field*> snapshot(m->fields.begin(), m->fields.end());
    for (Field* f : snapshot) {
      // Each field looked at costs one unit, matching or not. When the budget refuses, the matches
      // found so far are still returned, so the list may be partial.
      if (!ReserveGlobWork(at, 1)) return out;
      if (f->name == nullptr || IsKeywordName(f)) continue;
      if (MatchPattern(velaast::ScalarStringView(*f->name), pattern)) out.push_back(f);
    }
    return out;
  }
  MultiGlobWalk(m, level, at, out);
  return out;
}

// Adds a field before its descendants. Keyword fields are never added, only entered: level 2
// enters those other than board keywords, classes and vars, and other levels enter board keywords
// alone. If x holds y, and a board keyword holds board b with z inside, level 1 yields x, y and z,
// while level 2 yields x and y. False means the work budget ran out and ends the whole walk.
bool Compiler::MultiGlobWalk(Map* m, int level, const velaast::Node* at, std::vector<Field*>& out) {
  UnshareFieldsOf(m);
  std::vector<Field*> snapshot(m->fields.begin(), m->fields.end());
  for (Field* f : snapshot) {
    if (!ReserveGlobWork(at, 1)) return false;
    if (f->name == nullptr) continue;
    std::string_view kw = f->NameKeyword();
    if (!kw.empty()) {
      bool board = IsBoardKeyword(kw);
      bool walk = level == 2 ? !board && kw != "classes" && kw != "vars" : board;
      if (walk && f->map() != nullptr && !MultiGlobWalk(f->map(), level, at, out)) return false;
      continue;
    }
    if (!IsBoard(f)) out.push_back(f);
    if (f->map() != nullptr && !MultiGlobWalk(f->map(), level, at, out)) return false;
  }
  return true;
}

// Works out once for each pattern part whether it is a glob and of which level, so MatchChain need
// not ask again for each field. Entry j describes parts[j], and the two lists must stay paired.
std::vector<GlobPart> GlobState::GlobParts(const velaast::List<velaast::StringBox>& parts) {
  std::vector<GlobPart> out(parts.size());
  for (size_t j = 0; j < parts.size(); ++j) {
    out[j].glob = velaast::IsGlobElement(parts[j]);
    if (out[j].glob) out[j].level = MultiGlobLevel(parts[j].As<velaast::UnquotedString>()->pattern);
  }
  return out;
}

// Tells whether one pattern part may stand for one field of a chain. The multi-level rules have to
// agree with MultiGlobWalk, or a field matched through its chain would differ from one found by
// walking; inner marks a field that is passed through and is not the chain's last.
bool GlobState::ElementAccepts(const velaast::StringBox& part, const GlobPart& info, ChainField& c,
                               bool inner) {
  const Field* f = c.f;
  if (f->name == nullptr) return false;
  if (!info.glob) return SameNameKey(*f->name, *part.Unbox());
  std::string_view kw = c.keyword;
  if (info.level == 0) {
    return kw.empty() && MatchPattern(velaast::ScalarStringView(*f->name),
                                      part.As<velaast::UnquotedString>()->pattern);
  }
  bool board_kw = IsBoardKeyword(kw);
  // The last field is the one the glob would apply to, so it may be neither a keyword nor a board.
  if (!inner) return kw.empty() && !c.IsBoardField();
  if (info.level == 2) return !board_kw && kw != "classes" && kw != "vars" && !c.IsBoardField();
  return kw.empty() || board_kw;
}

// Returns n + 1 flags, where flag j says that the first j parts can cover the whole chain; flag n
// is a full match. For parts a and a level 1 glob against the chain a, x, y, the rows go 100, 010,
// 001, 001: the glob takes x and then y as well. An empty chain leaves only flag 0 set.
GlobState::ChainReach GlobState::MatchChain(const velaast::List<velaast::StringBox>& parts,
                                            const std::vector<GlobPart>& infos,
                                            std::span<Field* const> chain) {
  size_t n = parts.size();
  ChainReach reach(2 * (n + 1), 0);
  char* cur = reach.data();
  char* next = reach.data() + n + 1;
  cur[0] = 1;
  for (size_t i = 0; i < chain.size(); ++i) {
    std::fill(next, next + n + 1, 0);
    bool last = i + 1 == chain.size();
    ChainField c;
    c.f = chain[i];
    if (c.f->name != nullptr) c.keyword = c.f->NameKeyword();
    bool any = false;
    for (size_t j = 0; j <= n; ++j) {
      if (!cur[j]) continue;
      if (j < n && ElementAccepts(parts[j], infos[j], c, !last)) next[j + 1] = any = 1;
      // A multi-level glob that has already taken a field may take the next one too, which keeps
      // the position at j.
      if (j > 0 && infos[j - 1].glob && infos[j - 1].level != 0 &&
          ElementAccepts(parts[j - 1], infos[j - 1], c, !last)) {
        next[j] = any = 1;
      }
    }
    std::swap(cur, next);
    if (!any) break;  // nothing reached: no longer chain can match
  }
  // After the swaps cur may be either half of the buffer. Its row is moved to the front before the
  // rest is cut off.
  reach.erase(reach.begin(), reach.begin() + (cur - reach.data()));
  reach.resize(n + 1);
  return reach;
}

// Notes on f that a glob's key part reached it, marking whether a lazy glob was at work. Without a
// context there is nothing to refer to and f is left as it is.
void Compiler::AddGlobReference(Field* f, const velaast::Ptr<velaast::KeyPath>& kp, size_t place,
                                const RefContext* ctx) {
  if (ctx == nullptr) return;
  FieldReference ref;
  ref.order = ctx->order;
  ref.SetKeyPart(arena_.Keep(kp), place, ctx);
  ref.due_to_glob = true;
  ref.due_to_lazy_glob = lazy_;
  f->references.push_back(arena_, std::move(ref));
}

void Compiler::ApplyGlob(GlobContext* g, Field* must) {
  ApplyingScope scope(this, g, false);
  const velaast::Key& k = *g->ref->key;
  if (g->edge) {
    ApplyEdgeGlob(g, must);
    return;
  }
  if (!CompletePath(k.key)) return;
  std::vector<Field*> targets;
  // An error here is reported but does not end the run: targets gathered before it are still
  // applied to.
  if (auto err = EnsureField(g->scope, k.key, g->ref, true, targets)) {
    errors_->errors.push_back(*err);
  }
  for (Field* t : targets) {
    // Applying to one target can halt compilation, so this is checked before each one.
    if (Stopped()) return;
    ApplyGlobToField(g, t);
  }
}

void GlobState::AppendKeyPart(std::string& out, std::string_view text, int keyword) {
  if (velaformat::IsPlainKeyPart(text)) {
    // The keyword is looked up only when the caller did not know it and the text is plain; the
    // quoted form below does not use it.
    if (keyword == kKeywordNotKnown) keyword = velaast::AsciiKeywordIndex(text);
    velaformat::AppendPlainKeyPart(out, text, keyword);
    return;
  }
  // Printing a quoted part builds a syntax node: each text is printed once.
  auto it = printed_key_parts_.find(text);
  if (it == printed_key_parts_.end()) {
    it =
        printed_key_parts_
            .emplace(std::string(text), velaformat::FormatKeyPath({velaast::RawString(text, true)}))
            .first;
  }
  out += it->second;
}

// An edge from a.b to c with index 0 is written "(a.b -> c)[0]", and without an index "a.b -> c".
// The index keeps parallel edges between the same ends apart in the record.
void GlobState::AppendEdgeKey(std::string& out, const EdgeID& id) {
  if (id.index.has_value()) out += '(';
  for (size_t i = 0; i < id.src_path.size(); ++i) {
    if (i > 0) out += '.';
    AppendKeyPart(out, velaast::ScalarStringView(*id.src_path[i]));
  }
  out += ' ';
  out += id.src_arrow ? (id.dst_arrow ? "<->" : "<-") : (id.dst_arrow ? "->" : "--");
  out += ' ';
  for (size_t i = 0; i < id.dst_path.size(); ++i) {
    if (i > 0) out += '.';
    AppendKeyPart(out, velaast::ScalarStringView(*id.dst_path[i]));
  }
  if (id.index.has_value()) {
    out += ")[";
    out += std::to_string(*id.index);
    out += ']';
  }
}

// The nearest board at or above n, with n itself included. A field without a parent is the root
// and counts as a board.
const Field* GlobState::BoardFieldOf(const Node* n) {
  for (; n != nullptr; n = n->parent) {
    if (n->kind == NodeKind::kField && (n->parent == nullptr || IsBoard(n))) {
      return static_cast<const Field*>(n);
    }
  }
  return nullptr;
}

// Takes the chain innermost first, as the parent walks collect it, and prints it from the back so
// that the outermost name leads. Its nodes must be fields or edges.
void GlobState::AppendChain(std::string& out, std::span<const Node* const> chain) {
  for (size_t i = chain.size(); i-- > 0;) {
    if (i + 1 < chain.size()) out += '.';
    if (chain[i]->kind == NodeKind::kEdge) {
      AppendEdgeKey(out, static_cast<const Edge*>(chain[i])->id);
    } else {
      const auto* f = static_cast<const Field*>(chain[i]);
      if (f->name == nullptr) {
        AppendKeyPart(out, std::string_view());
        continue;
      }
      // An unquoted name's keyword is the field's own, read when it was named.
      int keyword = velaast::IsUnquoted(*f->name) ? f->NameKeywordIndex() : kKeywordNotKnown;
      AppendKeyPart(out, velaast::ScalarStringView(*f->name), keyword);
    }
  }
}

// Unlike AppliedKeyOf this does not stop at the nearest board, so boards of the same name under
// different parents get different paths.
void GlobState::AppendNodePath(std::string& out, const Node* n) {
  boost::container::small_vector<const Node*, 8> chain;
  for (const Node* p = n; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField || p->kind == NodeKind::kEdge) chain.push_back(p);
    if (p->kind == NodeKind::kField && p->parent == nullptr) break;
  }
  AppendChain(out, chain);
}

GlobState::AppliedKey GlobState::AppliedKeyOf(const Node* n, const EdgeID* edge,
                                              const velaast::Node* child) {
  // A map stands for the field or edge that owns it, so both give the same key.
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
  AppliedKey out;
  out.board = BoardIdOf(board);
  std::string& key = out.text;
  AppendChain(key, chain);
  // Names something inside n without needing its node: with n at x.y and child z the text is
  // "x.y.z", and with n the board itself just "z". An edge takes precedence over a child.
  if (edge != nullptr || child != nullptr) {
    if (!chain.empty()) key += '.';
    if (edge != nullptr) {
      AppendEdgeKey(key, *edge);
    } else {
      AppendKeyPart(key, velaast::ScalarStringView(*child));
    }
  }
  return out;
}

// Ids go by the board's path, so a board made again at the same place gets its old id and keeps
// its record. The pointer map only saves printing the path again. Id 0 is the answer for no board.
uint32_t GlobState::BoardIdOf(const Field* board) {
  if (board == nullptr) return 0;
  if (auto it = board_id_of_.find(board); it != board_id_of_.end()) return it->second;
  std::string path;
  AppendNodePath(path, board);
  // The new id is the index of the link list added on the next line, so these two steps must stay
  // together.
  auto [it, made] = board_ids_.emplace(std::move(path), static_cast<uint32_t>(board_bases_.size()));
  if (made) board_bases_.emplace_back();
  board_id_of_.emplace(board, it->second);
  return it->second;
}

size_t GlobState::FirstGlobPart(const velaast::List<velaast::StringBox>& parts) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (velaast::IsGlobElement(parts[i])) return i;
  }
  return parts.size();
}

// Links a board to the base it takes its content from, stamped with the current sequence number.
// If that is 7, application 7 on the base counts for the board and application 8 does not.
void GlobState::InheritApplications(Map* base, Field* board) {
  if (globs_.empty() && group_globs_.empty()) return;
  uint32_t from = BoardIdOf(BoardFieldOf(base));
  uint32_t to = BoardIdOf(board);
  if (from == 0 || to == 0 || from == to) return;
  board_bases_[to].push_back({from, applied_seq_});
}

bool GlobState::Inherits(uint32_t to, uint32_t from, uint64_t seq) {
  boost::container::small_vector<std::pair<uint32_t, uint64_t>, 8> stack{{to, UINT64_MAX}};
  // Each step of a chain goes to an older copy; the bound only guards
  // against a board made again in its own chain.
  size_t budget = board_bases_.size() * 2 + 8;
  while (!stack.empty() && budget-- > 0) {
    auto [b, snap] = stack.back();
    stack.pop_back();
    for (const BoardBaseLink& r : board_bases_[b]) {
      // The smallest stamp along the path decides. If C was linked to B at 9 and B to A at 5, an
      // application to A numbered 4 counts for C, but number 6 does not, since B was already
      // linked by then.
      uint64_t s = std::min(snap, r.seq);
      if (r.base == from && seq <= s) return true;
      if (seq <= s) stack.emplace_back(r.base, s);
    }
  }
  return false;
}

// The same path text can occur on many boards, so entries for this very board are tried first, and
// only then those of the boards it was linked to.
bool GlobState::IsApplied(GlobContext* g, const AppliedKey& key, bool edges) {
  GlobContext::AppliedSet& set = edges ? g->root->applied_edges : g->root->applied_fields;
  auto it = set.find(key.text);
  if (it == set.end()) return false;
  for (const GlobContext::AppliedEntry& e : it->second) {
    if (e.board == key.board) return true;
  }
  // A board without links has nothing to inherit. The range check also keeps Inherits from
  // indexing past the end of board_bases_.
  if (board_bases_.empty() || key.board >= board_bases_.size() || board_bases_[key.board].empty()) {
    return false;
  }
  for (const GlobContext::AppliedEntry& e : it->second) {
    if (Inherits(key.board, e.board, e.seq)) return true;
  }
  return false;
}

// Checks and records in one step; true means the application is new and the caller should go
// ahead.
bool GlobState::RecordApplied(GlobContext* g, AppliedKey key, bool edges) {
  if (IsApplied(g, key, edges)) return false;
  RecordNewApplication(g, std::move(key), edges);
  return true;
}

// Does not look for an earlier entry, so it is for callers that have just had false from
// IsApplied. The number is raised before use, so a link stamped right afterwards includes this
// application.
void GlobState::RecordNewApplication(GlobContext* g, AppliedKey key, bool edges) {
  GlobContext::AppliedSet& set = edges ? g->root->applied_edges : g->root->applied_fields;
  set[std::move(key.text)].push_back({key.board, ++applied_seq_});
}

void Compiler::ApplyGlobToField(GlobContext* g, Field* t) {
  AppliedKey key = AppliedKeyOf(t);
  if (IsApplied(g, key, false)) return;
  const velaast::Key& k = *g->ref->key;
  // The key is recorded once the filters pass: a target turned away is
  // tried again each time it changes, and nothing the filters read asks
  // whether this glob, which is being applied, applied to it.
  if (auto vm = k.value.As<velaast::Map>(); vm != nullptr && velaast::HasFilter(*vm)) {
    if (!FiltersPass(t, *vm, g)) {
      // A halt also makes FiltersPass return false, and that must not be taken for a rejection of
      // the target.
      if (Stopped()) return;
      Reject(t, g);
      // The filters were tested against a map: a field without a value of
      // its own keeps that (empty) map. A scenario or step whose map would
      // start as its base's copy is left without one.
      Unshare(t);
      BoardKind kind = BoardKindOf(t);
      if (t->composite == nullptr && kind != BoardKind::kScenario && kind != BoardKind::kStep) {
        auto* m = arena_.New<Map>();
        m->parent = t;
        t->composite = m;
      }
      return;
    }
  }
  // Recorded before the value is compiled, so a check made during that work already finds the glob
  // applied to this target.
  RecordNewApplication(g, std::move(key), false);
  if (auto imp = k.value.As<velaast::Import>()) {
    ImportIntoField(t, imp);
    return;
  }
  CompileFieldValue(t, g->ref, k);
}

// Lists the bases of a board from the nearest outwards, without the board itself. The cap on the
// size ends the walk even if the chain should loop.
boost::container::small_vector<Map*, 4> GlobState::GlobBaseBoards(Map* board) {
  boost::container::small_vector<Map*, 4> out;
  for (Map* b = BoardBaseForGlobs(board);
       b != nullptr && out.size() < static_cast<size_t>(kMaxCompileNesting);
       b = BoardBaseForGlobs(b)) {
    out.push_back(b);
  }
  return out;
}

// Only scenarios and steps have a base here. The root's map and boards of other kinds give null,
// which ends the walk in GlobBaseBoards.
Map* GlobState::BoardBaseForGlobs(Map* m) {
  Field* owner = ParentField(m);
  if (owner == nullptr || owner->parent == nullptr) return nullptr;
  BoardKind kind = BoardKindOf(owner);
  if (kind != BoardKind::kScenario && kind != BoardKind::kStep) return nullptr;
  return BoardMap(ParentBoard(owner));
}

}  // namespace vela::velair::internal
