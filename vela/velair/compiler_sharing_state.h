#pragma once
// What the compiler keeps of boards that share their base's fields and
// edges instead of copying them (board_sharing.cpp says how they work): the
// shells and what each takes its content from, the snapshots of shared
// fields, the boards holding shared edges and the runs of edges boards take
// whole, and the results the substitution pass resolved once for several
// boards. The compiler (compiler_internal.h) holds it as its base. Not part
// of the package's API.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/velair/compiler_records.h"
#include "vela/velair/internal.h"
#include "vela/velair/pass_undo.h"

namespace vela::velair::internal {

class SharingState {
 public:
  // The `vars` fields a board's scopes are made of (ScopeIdentity).
  struct ScopeIdentityKey {
    uint64_t epoch = 0;
    uint64_t versions = 0;
    std::vector<const Field*> ids;
    std::vector<const Field*> raw;
  };

  // What resolving a field may do beyond its own content, counted: glob
  // and edge-glob work, globs applied to what it made, filters to try
  // again, and Markdown resolutions (which read every scope).
  struct WalkEffectMarks {
    int64_t glob_used = 0;
    int64_t glob_created = 0;
    int64_t edge_work = 0;
    int64_t edge_pairs = 0;
    uint64_t lazy = 0;
    size_t rejected = 0;
    size_t retry = 0;
    uint64_t markdown = 0;
    bool SameBesidesMarkdown(const WalkEffectMarks& o) const {
      return glob_used == o.glob_used && glob_created == o.glob_created &&
             edge_work == o.edge_work && edge_pairs == o.edge_pairs && lazy == o.lazy &&
             rejected == o.rejected && retry == o.retry;
    }
  };

  static bool IsVarsField(const Field* f);

  bool share_boards_ = false;
  // Boards that took their base's edges as a run (TakeEdgeRun).
  size_t edge_runs_taken_ = 0;
  // Edges of such runs the substitution pass passed by (RunEdgesOf).
  size_t run_edges_passed_ = 0;
  // The most node states the substitution pass's record held (PassUndo).
  size_t pass_record_held_ = 0;

  // ---- contents counted after they are charged ----
  // Before the substitution pass, the first board to share a field's
  // content is charged for a copy of it without counting it there: a large
  // board's contents have long left the caches when a board opens over it,
  // and the pass reads each of them soon after. The count is taken where the
  // pass reaches the field, or at once where anything may change it or
  // asks for its units, and is added to the budget when the compilation
  // ends. Meanwhile each check sees only the units counted so far: where
  // the total passes the limit, some check would have answered otherwise,
  // and the compilation runs again with every count taken when charged
  // (CompileWith), so each answer stays what it would have been.
  bool defer_content_counts_ = false;
  // The units of the pending counts taken so far, once for each board
  // charged for them.
  int64_t deferred_units_ = 0;
  // Contents whose counts were deferred and then taken where the pass
  // reached them, read as they stood.
  size_t contents_counted_in_pass_ = 0;
  // The units of a content whose count is pending, counted now.
  int64_t PendingContentUnits(const Field* content);
  // Takes every pending count, reading the contents as they stood before
  // the pass when it is under way.
  void CountPendingContents();

 protected:
  // Notes that the count of `content` waits (SharedContentOf).
  void DeferContentCount(Field* content);
  // Where the pass reaches `f`: takes its pending count, unless the pass
  // (the compiler numbered `owner`) changed something of it already.
  void CountPendingAt(Field* f, uint32_t owner);

  // Snapshots of the fields in unsnapshotted_ that shells still share, as
  // they stood before the pass (undo_ swapped back for the copies), now
  // the shells' content.
  void MakeSnapshots();
  // Before the pass changes `n` in place, while it records (undo_).
  void Touch(Node* n) {
    if (recording_) undo_.Record(n);
  }
  // Whether a board may hold its base's edge `e` rather than a copy: the
  // substitution pass leaves it as it is.
  static bool ShareableEdge(const Edge* e);

  // The edges of the run `board` took or made (EdgeRun), none if it has
  // none. An edge of its list that is still the run's edge at the same
  // place is its base's, another map's holding nothing to resolve: the
  // substitution pass passes it by with a look at the run's list, which it
  // reads in turn, instead of the edge.
  struct RunEdges {
    Edge* const* edges = nullptr;
    size_t count = 0;
  };
  RunEdges RunEdgesOf(const Map* board) const {
    if (edge_runs_.empty()) return {};
    auto it = edge_runs_.find(board);
    if (it == edge_runs_.end()) return {};
    return {it->second.edges, it->second.count};
  }

  // Room in the shell tables for a board opening with `shell_count` shells
  // and for the boards after it in its group, which share as many.
  void ReserveShellRoom(const Field* board_field, size_t shell_count);

  size_t LiveShellCount(const Field* origin);

  bool HasLiveShells(const Field* origin);

  // The field a `vars` field stands for: a shell, the field its content
  // comes from until it is filled; a `vars` found to resolve exactly as the
  // field it was filled from, that field. (A `vars` never takes a resolved
  // result.)
  const Field* VarsIdentity(const Field* f);

  // The `vars` fields a board's scopes are made of, innermost first, each
  // as the field it stands for: without repeats (`ids`: a later scope equal
  // to an earlier one finds nothing new) and as they are (`raw`: Markdown
  // reads every scope, and pays for each); `versions` is ScopeVersions.
  const ScopeIdentityKey& ScopeIdentity(Map* board, uint64_t versions);
  // Whether the scopes of `board` and `base` stand for the same fields, as
  // Markdown reads them (`markdown`: repeats included) or as variables do.
  bool SameScopes(Map* board, Map* base, bool markdown);

  // Shared board copies (board_sharing.cpp says how they work): each shell's
  // record (its content and the field it was first copied from; one no
  // longer live may stay, so LiveShell reads the table); the shells of each
  // such field and of each board; resolved results by field; and for a
  // field that took one, the field it came from.
  FlatMap<const Field*, ShellRecord*> shared_content_;
  // How many shells still share their content (live records).
  size_t live_shells_ = 0;
  // The record of `f` while it is a shell that still shares its content.
  ShellRecord* LiveShell(const Field* f) const {
    if ((f->kind_bits & kMayBeShell) == 0) return nullptr;
    auto it = shared_content_.find(f);
    return it == shared_content_.end() || !it->second->live ? nullptr : it->second;
  }
  // Shell `r` stops sharing its content.
  void EndShell(ShellRecord* r) {
    assert(r->live && live_shells_ != 0);
    r->live = false;
    --live_shells_;
  }
  // The records of a board's shells, in snapshots_ (where they stay put
  // while the compilation runs), in the order the board made them.
  struct BoardShells {
    ShellRecord* records = nullptr;
    size_t count = 0;
    size_t room = 0;
  };
  // A walk's place in the shells of its board: the next record it expects.
  struct ShellCursor {
    ShellRecord* records = nullptr;
    size_t count = 0;
    size_t next = 0;
  };
  // The live record of `f` if it is a shell, read through `cursor`: the
  // walk of a board meets its shells in the order they were made (but for
  // fields its own statements moved), so one look at the next record finds
  // most without reading the table.
  ShellRecord* ShellAt(ShellCursor& cursor, const Field* f) const;
  // HasLiveShells for the fields of a board in turn, read through the
  // records of the first board opened over it (`cursor`, FirstSharerOf),
  // which made a shell of each of its fields in their order: a shell there
  // still sharing answers at once.
  bool HasLiveShellsAt(ShellCursor& cursor, const Field* origin);
  // The shells of the first board opened over `base` that shared its
  // fields, as a cursor; none if there is none.
  ShellCursor FirstSharerOf(const Map* base) const;
  // The compiler's own records of shared boards, never part of the result:
  // shared fields as they stood before the substitution pass resolved them
  // in place (MakeSnapshots), from which the shells that do not take a
  // resolved result copy their content; the boards that took each map's
  // shared edges (edge_boards_) and the runs of edges boards take whole
  // (edge_runs_). Its nodes point at records of the compilation's arena,
  // which outlives it, and nothing of the result points into it.
  std::unique_ptr<Arena> snapshots_;
  Arena& Snapshots() {
    if (snapshots_ == nullptr) snapshots_ = std::make_unique<Arena>();
    return *snapshots_;
  }
  // The snapshot of each shared field made so far.
  FlatMap<const Field*, const Field*> snapshot_of_;
  // Shared fields whose shells take their content from the field itself:
  // before the substitution pass nothing changes a shared field without
  // first giving its shells their copies (Unshare), so the field is what
  // it was when they were made. In the pass the field is resolved in
  // place and `undo_` records what the pass changed, so the snapshots are
  // made only when a shell needs one (MakeSnapshots).
  FlatSet<const Field*> unsnapshotted_;
  PassUndo undo_;
  bool recording_ = false;  // the pass records its changes in `undo_`
#ifndef NDEBUG
  // Copies of the fields in `unsnapshotted_` made when first shared, which
  // their snapshots must equal.
  FlatMap<const Field*, const Field*> expected_snapshots_;
#endif
  // Lists of shells (fields, or their records) in snapshots_: one per
  // shared field, each a few entries long.
  template <typename T>
  ArenaVector<T>* NewShellList() {
    auto* list = Snapshots().Make<ArenaVector<T>>(&Snapshots());
    list->reserve(kShellsAtFirst);
    return list;
  }
  using ShellList = ArenaVector<Field*>;
  using ShellRecordList = ArenaVector<ShellRecord*>;
  // The records of the shells made from each field, live or not.
  FlatMap<const Field*, ShellRecordList*> sharers_;
  FlatMap<const Map*, BoardShells> board_shells_;
  // The first board opened over each board that shared its fields.
  FlatMap<const Map*, const Map*> first_sharer_;
  struct ResolveMemo {
    Field* resolved = nullptr;
    int64_t units = 0;
    bool ok = false;
    bool markdown = false;      // resolving it read every scope
    bool placeholders = false;  // the result still holds a spread placeholder
    // Copies of the result (primary, composite) made ahead for the shells
    // still sharing the field.
    std::vector<std::pair<Scalar*, Node*>> spares;
    // The fields sharing the field's own result (kSharesResult), in
    // snapshots_; null until the first.
    ShellList* sharers = nullptr;
  };
  FlatMap<const Field*, ResolveMemo> memos_;
  // Edges boards other than the one whose map is their parent may hold,
  // with what copying the edge is charged (CopyUnits): a shared edge does
  // not change until its parent map gives it up (OwnEdgeAt), so the charge
  // stays right as long as it is listed here. An edge stays listed when
  // the boards holding it take their own copies, and leaves only when its
  // parent map changes it: a board taking a run holds its edges without a
  // record of each (that is what the run saves), so holders are not
  // counted. Its parent map then copies it for every board that took its
  // map's edges and still holds it, and passes over the others.
  FlatMap<const Edge*, int64_t> edge_sharers_;
  // The board maps that took shared edges of each map (their parent): the
  // boards that may hold an edge when its parent map changes it, each
  // listed once per map. In snapshots_, newest first.
  struct EdgeBoard {
    Map* board = nullptr;
    EdgeBoard* next = nullptr;
  };
  FlatMap<const Map*, EdgeBoard*> edge_boards_;
  // A board map whose edges were all shared when it was made, as they stood
  // then, with their charges summed and the maps they belong to: a board
  // opened over it while its list is still that takes the run whole. Its
  // edges stay listed as long as the list is unchanged: a parent map giving
  // one up replaces it in every board that took its edges.
  struct EdgeRun {
    Edge* const* edges = nullptr;  // in snapshots_
    size_t count = 0;
    int64_t units = 0;
    const Map* const* owners = nullptr;  // in snapshots_
    size_t owner_count = 0;
  };
  FlatMap<const Map*, EdgeRun> edge_runs_;
  // Room the lists of shells above take at once.
  static constexpr size_t kShellsAtFirst = 8;
  // The shells that took a resolved result and still stand for the field
  // it came from (kTookResult), counted: none, and a field found by name
  // has nothing of them to give up.
  size_t results_standing_ = 0;
  // Whether a shell took a result checked to hold no spread placeholder
  // (kPlaceholderFree).
  bool placeholder_free_taken_ = false;
  // `vars` fields filled in the walk that resolved exactly as the field
  // they were filled from (see VerifyFilledVars).
  FlatMap<const Field*, const Field*> verified_vars_;
  uint64_t markdown_resolutions_ = 0;  // Markdown texts resolved
  // `f` took a resolved result (TakeShell), held as `how` says
  // (kSharesResult, kPlaceholderFree). A `vars` never does (see WalkBody).
  void NoteTakenResult(Field* f, uint16_t how) {
    assert(!IsVarsField(f) && (f->kind_bits & kTookResult) == 0);
    f->kind_bits |= static_cast<uint16_t>(kTookResult | how);
    ++results_standing_;
    if ((how & kPlaceholderFree) != 0) placeholder_free_taken_ = true;
  }
  // Whether some field, or `f`, took a resolved result checked to hold no
  // spread placeholder: a board's own field, which the final sweep passes
  // by.
  bool MayHoldResolvedCopies() const { return placeholder_free_taken_; }
  static bool IsResolvedCopy(const Field* f) { return (f->kind_bits & kPlaceholderFree) != 0; }
  // Units of a copy of each shared content's value, counted once: a
  // snapshot never changes, nor does a shared field while shells share it.
  // Below zero while the count is pending (kPendingUnits).
  FlatMap<const Field*, int64_t> content_units_;
  // The contents whose counts were deferred, in turn; those still pending
  // have kCountPending.
  std::vector<Field*> pending_contents_;
#ifndef NDEBUG
  // The count of each pending content when it was charged, which the count
  // taken later must equal.
  FlatMap<const Field*, int64_t> expected_content_units_;
#endif
  void SettlePendingCount(Field* content, int64_t units);
  // Scope identities by board, kept while nothing they were made of changed.
  std::unordered_map<const Map*, ScopeIdentityKey> scope_ids_;
  // The last two boards whose scopes were compared (SameScopes), with what
  // their identities were made of: a board's walk compares the same two
  // for each of its shells.
  struct ScopeMatch {
    const Map* board = nullptr;
    const Map* base = nullptr;
    uint64_t epoch = 0;
    uint64_t board_versions = 0;
    uint64_t base_versions = 0;
    bool same_ids = false;
    bool same_raw = false;
  };
  ScopeMatch last_scope_match_;
  // Sum of the structure versions of a board's map and the maps above it
  // (the maps among its ancestors, as ParentMap reaches them one by one).
  static uint64_t ScopeVersions(const Map* board) {
    uint64_t versions = 0;
    for (const Node* n = board; n != nullptr; n = n->parent) {
      if (n->kind == NodeKind::kMap) versions += static_cast<const Map*>(n)->structure_version;
    }
    return versions;
  }
  uint64_t scope_epoch_ = 1;
  bool substituting_ = false;
  bool memo_enabled_ = false;
  bool early_resolution_ = false;  // a variable was resolved before the substitution pass
};

}  // namespace vela::velair::internal
