#pragma once
// The state of one compilation and the passes that work on it, shared by
// the compiler's source files (one per pass; compile.cpp runs them in
// order). Not part of the package's API.
//
// The compiler is one record whose members the passes share: the class
// lists every pass's entry points and the state they keep, with the
// comments that say what each keeps; the passes' bodies live in their own
// files. What every pass reaches for (the arena, the caller's context, the
// errors and when the compilation halts) is its first base (compiler_core.h).
// Five concerns keep their records in bases of their own: globs
// (compiler_glob_state.h), boards sharing their base
// (compiler_sharing_state.h), what tween frames read of a step
// (compiler_tween_reading.h), the files imported (compiler_import_state.h)
// and spreads with array resets (compiler_spread_state.h).
#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vela/velaast/keywords.h"
#include "vela/velair/compiler_core.h"
#include "vela/velair/compiler_glob_state.h"
#include "vela/velair/compiler_helpers.h"
#include "vela/velair/compiler_import_state.h"
#include "vela/velair/compiler_records.h"
#include "vela/velair/compiler_sharing_state.h"
#include "vela/velair/compiler_spread_state.h"
#include "vela/velair/compiler_tween_reading.h"
#include "vela/velair/config.h"
#include "vela/velair/internal.h"
#include "vela/velair/tween.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

class Compiler : public CompilerCore,
                 public GlobState,
                 public SharingState,
                 public TweenReading,
                 public ImportState,
                 public SpreadState {
 public:
  Compiler(Arena& arena, const base::Context& ctx, std::shared_ptr<SharedCompilation> shared)
      : CompilerCore(arena, ctx, std::move(shared)) {
    id_ = ++shared_->compilers;
  }

  // Reserves variable-expansion work; a refusal records once and halts.
  bool Reserve(const velaast::Node* at, int64_t units);

  bool ReserveCopy(const velaast::Node* at, const Node* node);

  // What reaching a variable's value once more through `node` costs: the
  // units of a copy of it (a node reached again), or the bytes of its text
  // (a scalar whose value is the variable's).
  enum class AliasKind : uint8_t { kNode, kValue };
  int64_t AliasUnits(const Node* node, AliasKind kind);
  // Reserves those units for a node that stands for a variable's value
  // reached once more. A refusal is the plain limit error (the walk that
  // pays for such nodes names no place in the source) and halts.
  bool ReserveAliasUnits(int64_t units);
  // Lists `node` among the budget's aliases (VariableExpansionBudget).
  void NoteAlias(const Node* node);
  // `node` no longer stands for a variable's value (it became the field's
  // own, charged as a copy).
  void ForgetAlias(const Node* node);
  bool IsAlias(const Node* node) const;

  // Notes placeholder `p`, a field of `m`, among the map's pending spreads.
  void AddPlaceholder(Map* m, Field* p) {
    m->AddPendingSpread(p);
    shared_->placeholder_maps.push_back(m);
    if (m->arena() != &arena_) [[unlikely]] {
      auto& arenas = shared_->placeholder_arenas;
      if (std::find(arenas.begin(), arenas.end(), m->arena()) == arenas.end()) {
        arenas.push_back(m->arena());
      }
    }
  }

  // ---- map and field upkeep ----

  static void Bump(Map* m) {
    for (Map* p = m; p != nullptr; p = ParentMap(p)) ++p->structure_version;
  }

  // The per-map name index: the first field of each name. Appends extend it;
  // any other change to a map's lists drops it (Dirty).
  // A field found may change: besides filling shells, this drops its
  // snapshot or the count of its content, which boards opened later would
  // otherwise share as it stood (kept even when every shell made from it
  // is filled already).
  // `keyword`, when read: the reserved keyword `name` names as a field's
  // name does (Field::NameKeywordIndex), which settles most compares
  // without reading the fields' names.
  Field* Lookup(Map* m, const velaast::Node& name, int keyword = kKeywordUnread) {
    Field* f = LookupShared(m, name, keyword);
    if (f != nullptr && (live_shells_ != 0 || !snapshot_of_.empty() || !unsnapshotted_.empty() ||
                         results_standing_ != 0 || !verified_vars_.empty())) {
      Unshare(f);
    }
    return f;
  }

  static constexpr int kKeywordUnread = -2;
  Field* LookupShared(Map* m, const velaast::Node& name, int keyword = kKeywordUnread);

  // How many edges of `m` run between the same two ends with the same
  // arrowheads as `id`, whose hash is `h`.
  int64_t CountEdgesBetween(Map* m, const EdgeID& id, uint32_t h);

  static void Dirty(Map* m) {
    if (m->indexes == nullptr) return;
    m->indexes->fields.Drop();
    m->indexes->edges.Drop();
  }
  // The indexes of `m`, made empty in this compilation's arena when first
  // asked for.
  MapIndexes& IndexesOf(Map* m) {
    if (m->indexes == nullptr) m->indexes = arena_.Make<MapIndexes>();
    return *m->indexes;
  }

  void AppendField(Map* m, Field* f) {
    f->parent = m;
    m->fields.push_back(f);
    Bump(m);
  }

  void RemoveField(Map* m, Field* f);
  // After a field of `m` was deleted: a `style` block (written unquoted)
  // left without properties goes with its last one.
  void DropEmptiedHolder(Map* m);

  void AppendEdge(Map* m, Edge* e) {
    Touch(m);
    e->parent = m;
    m->edges.push_back(e);
    Bump(m);
  }

  // Removes the edges declared by the statements of `refs`, in the map and
  // its ancestors up to the board. With `limit`, only statements up to it
  // count, and an edge declared again after it stays with what came after.
  void DeleteEdgesForReferences(Map* m, const RefList<FieldReference>& refs,
                                const FieldOrder* limit = nullptr);

  bool IsBoardRoot(const Map* m) { return IsBoard(m); }

  // ---- boards ----

  Map* BoardBase(Field* f);

  // A board's base after a copy was taken of it: its first `layers`,
  // `scenarios` and `steps` fields (`groups`, null where there is none)
  // move after its other fields, in that order.
  void LeaveBaseGroupsLast(Map* base, Field* const (&groups)[3]);

  // ---- shared board copies (board_sharing.cpp says how they work) ----

  // A board field made in `board` from `bf`, sharing its content; a board's
  // shells are all made at once, when it opens, and listed in `board_shells`
  // (its entry in board_shells_). `base_shell`: the record of `bf` if it
  // was a shell when the board began to open (ShellAt), else null.
  Field* ShareField(Field* bf, const ShellRecord* base_shell, Map* board,
                    BoardShells& board_shells);
  // What `bf`'s shells take their content from (its snapshot, or before
  // the pass the field itself: unsnapshotted_), counted (content_units_)
  // the first time, or noted for a count taken later.
  const Field* SharedContentOf(Field* bf);
  // The content a board opening over `bf` (a shared field) is charged for
  // apart from the field, with its `units` (below zero while its count
  // waits, the charge noted): that of a field with a composite, or of a
  // shell (`shell`, its record as for ShareField); otherwise null.
  const Field* ContentToCharge(Field* bf, const ShellRecord* shell, int64_t& units);
  // Gives shell `f` a copy of its content as it stood when its board opened.
  void FillShell(Field* f);

  // Before `f` is read or changed: a shell gets its content; a field that
  // shells still share, while it is unchanged since they were made, gives
  // them their copies first.
  void Unshare(Field* f);

  void FillAllShells();

  bool MayShareBoards() const {
    return share_boards_ && import_stack_.size() == 1 && triple_globs_ == 0 &&
           group_globs_.empty() && applying_.empty() && !lazy_ && edge_statements_ == 0;
  }

  // Before a scan reads or changes a map's fields wholesale (glob matching,
  // edge selection, filters): none of them is a shell, and none is still
  // shared by shells. Only a board's own fields are ever shells or shared.
  void UnshareFieldsOf(Map* m);
  // Edges of a board's map may be its base's own (Overlay): those the
  // substitution pass leaves alone. Before a board's edge is changed (or
  // scanned, as fields are) the board gets its own copy; before a base's
  // edge is, the boards holding it get theirs (ShareableEdge).
  Edge* OwnEdgeAt(Map* m, size_t i);
  void UnshareEdgesOf(Map* m);

  // Gives board `f` its map: a copy of `base` (without its board groups
  // and its label) with what `f` held laid over it. `may_share` off copies
  // the base whole, as for a board that is about to be merged elsewhere.
  void Overlay(Map* base, Field* f, bool may_share = true);
  // Overlay's edges, one by one: each shared with `copy` or copied into it,
  // its charge added to `units` (stopping past `left`).
  void CopyBaseEdges(Map* base, Map* copy, bool share, int64_t left, int64_t& units);

  void OpenFieldMap(Field* f);

  // Whether `n` is a `vars` field or one lies above it (boards there are
  // variable data, and a board named `vars` is read as variables).
  static bool BelowVars(const Node* n);

  // The map of a `layers`, `scenarios` or `steps` field of a board.
  bool IsBoardGroup(const Map* m);

  void ApplyGroupGlob(const GlobContext& group, Map* board);

  void NoteEdgeBoard(const Map* owner, Map* board);
  // Shares `base`'s edges with board map `copy` if `base` holds a run that
  // is still whole; adds what they are charged to `units`.
  bool TakeEdgeRun(const Map* base, Map* copy, int64_t& units);

  // ---- merging ----

  // The references a site brings for a node that kept a value declared
  // after the site go before the node's own references from after it, so
  // that its last value reference stays its own. False when the budget
  // refused (nothing is inserted; the compilation halts).
  template <typename Ref>
  bool InsertEarlierRefs(RefList<Ref>& refs, const std::vector<Ref>& add, const FieldOrder& site);

  // Where a merge at `site` puts what it brings into `m`: before the first
  // field declared after the site, so later statements stay after it.
  static size_t InsertionIndex(const FieldOrder& site, const Map* m);

  // The fields of `m` from `at` on that a merge touched move up to `at`, in
  // the order they were touched (the source's); the rest keep their order
  // after them. What lies before `at` stays where it is. Part of MergeMap,
  // which records `m` for the substitution pass (Touch) before changing it.
  void MoveTouchedFields(Map* m, size_t at, const FieldSet& touched);

  // Lays `src` onto `dst`. With a site (the order of the spread or the
  // substitution that brings `src`), what `dst` declared after it is kept;
  // everything else is replaced by the site's content, whose declarations
  // are nested within the site's order (they sort as made where the spread
  // is written, whenever the template was compiled), and the fields it
  // brings or touches take the site's place at `at`. A spread (`spread`)
  // also deletes what its template nulls.
  void MergeMap(Map* dst, const Map* src, const FieldOrder* site, size_t at = SIZE_MAX,
                bool spread = false);

  // ---- statements ----

  // One more level of maps or arrays; past the limit the compilation halts.
  void EnterNesting(const velaast::Node& at, const char* what);

  void CompileMap(Map* m, const velaast::Map& ast, const velaast::Ptr<velaast::Map>& scope,
                  const velaast::Ptr<velaast::Map>& scope_ast);

  void CompileKey(Map* m, const velaast::Ptr<velaast::Key>& key,
                  const velaast::Ptr<velaast::Map>& scope,
                  const velaast::Ptr<velaast::Map>& scope_ast);
  // The rest of CompileKey, for statement `key` in its context `ctx`.
  void CompileKeyIn(Map* m, const velaast::Ptr<velaast::Key>& key, RefContext* ctx);

  // `out` is a std::vector<Field*> or a ReachedFields.
  template <typename FieldList>
  std::optional<velaast::Error> EnsureField(Map* m, const velaast::Ptr<velaast::KeyPath>& kp,
                                            const RefContext* ctx, bool create, FieldList& out,
                                            size_t start = 0);

  void SetPrimary(Field* f, const NodePtr& value);

  void CompileFieldValue(Field* f, const RefContext* ctx, const velaast::Key& k);

  void CompileArray(Array* a, const velaast::Array& ast, const RefContext* ctx);

  // ---- edges ----

  // A statement's edges: nearly always one.
  using EdgeIDs = boost::container::small_vector<EdgeID, 1>;
  EdgeIDs NewEdgeIDs(const velaast::Key& k);

  // An edge statement holds both ends' fields while it reaches the other
  // end, and may open a board in between: a board opened then copies its
  // base whole. The fields it reaches come through lookups.
  void CompileEdges(Map* m, const RefContext* ctx);

  void CompileEdgesShared(Map* m, const RefContext* ctx);

  // An edge brought back brings back its ends, and the fields above them up
  // to the board.
  void ResumeEndpoints(Edge* e);

  void ApplyEdgeValue(Edge* e, const RefContext* ctx, const velaast::Key& k);

  void SetEdgePrimary(Edge* e, const NodePtr& value);

  std::vector<Edge*> FindEdges(Map* m, const EdgeID& id, const RefContext* ctx);

  std::optional<velaast::Error> CheckEdgeKeyword(const velaast::KeyPath& kp,
                                                 const SyntaxPath& path);

  using CreatedEdges = boost::container::small_vector<Edge*, 2>;
  std::optional<velaast::Error> CreateEdge(Map* m, const EdgeID& id, const RefContext* ctx,
                                           CreatedEdges& out);

  // ---- substitutions ----

  std::vector<Map*> ScopesOf(const Node* n);

  void CompileSubstitutions(Map* root);

  // ---- array resets ----

  // An array for `f` given at order `site`: when statements after it use the
  // field as a map, they win; the array is not applied (true) and the map
  // keeps only what was declared after the site.
  bool ApplyArrayReset(Field* f, const FieldOrder& site);

  // Keeps of `m` only what was declared after `cut`, its fields in the
  // order of their declarations.
  void DiscardBefore(Map* m, const FieldOrder& cut);

  void SortFieldsByDeclaration(Map* m);

  // Moves `f` of `m` before the first other field declared after it.
  void MoveToDeclaration(Map* m, Field* f);

  // Keeps only the references of `refs` after `cut`, when there is one.
  template <typename Ref>
  void KeepRefsAfter(RefList<Ref>& refs, const FieldOrder& cut);

  // Strips `f` of its value, children and references from at or before
  // `cut`; false when nothing of it was declared after the cut. A field
  // that stays counts as declared where the earliest of what it kept is.
  bool RetainAfter(Field* f, const FieldOrder& cut);

  // Whether edge `e` was declared again after `cut` (by a statement that
  // does not name it by its index); it then keeps only what came after.
  bool RecreatedAfter(Edge* e, const FieldOrder& cut);

  // ---- shared board copies in the substitution pass ----

  // Fixes whether resolved results may stand for resolving again in the
  // pass, and whether the pass records its changes (undo_) or the shells'
  // snapshots are made now.
  void PrepareSharedWalk(Map* root);

  // Whether tween frames may be made: resolved values in steps then keep
  // what they were written as, which the base's resolution does not record.
  bool MayTweenFrom(Map* root);

  // Whether every scope in `scopes` has been walked whole: its variables are
  // then resolved, and resolving a field only reads them.
  // Scopes that belong to `except` (its own `vars`) are left out.
  bool AllWalked(const std::vector<Map*>& scopes, const Map* except = nullptr) const;

  // Whether two resolved trees are the same to a reader of variables: the
  // same names, values of the same kind and text, the same outcome of
  // resolution and the same shape.
  bool SameResolved(const Node* a, const Node* b) const;

  // Whether the globs that could reach what resolving a field of `board`
  // makes are among those that could reach it in the board of `origin`
  // (where resolving made nothing any glob applied to): the board's own
  // and those of its bases, the ones fields made inside it meet.
  bool GlobsReachNoMore(Map* board, const Field* origin);

  // The walk of `board` reached `f`: a shell takes the base's resolved
  // result when resolving again would do the same (true: nothing is left to
  // resolve), or else its unresolved content (false, as for any other field).
  // `settled`: the scopes the field resolves in have been walked whole.
  // A `vars` is always resolved again (see WalkBody). `cursor`: the walk's
  // place in the board's shells.
  bool TakeShell(Field* f, Map* board, bool settled, ShellCursor& cursor);
  // Whether shells taking a resolved result (still holding spread
  // placeholders or not) keep the base field's own value and content
  // rather than copies of them.
  bool ShareResolved(bool placeholders) const { return !placeholders && !shared_->suspensions; }
  // Before either changes: a field that took a resolved result stops
  // standing for the field it came from and gets its own copy of a result
  // it shares; a field whose result others share leaves them a copy.
  void OwnSharedResult(Field* f);
  void KeepSharedResult(Field* f);

  void Walk(Map* m, const std::vector<Map*>& scopes) {
    if (Stopped()) return;
    SetMark(m, kWalking);
    WalkBody(m, scopes);
    SetMark(m, kWalked);
  }

  // A variable's map that still holds spreads has them expanded before it is
  // copied; one that cannot be expanded is not copied.
  bool PrepareComposite(Field* v, const velaast::Substitution& sub);

  // `outer_scopes` are those around the map; a map with a `vars` of its own
  // puts it in front (most maps have none and share their caller's list).
  void WalkBody(Map* m, const std::vector<Map*>& outer_scopes);

  // What resolving a field may do beyond its own content, counted
  // (WalkEffectMarks).
  WalkEffectMarks WalkEffects() const;

  // A board's `vars`, filled from `from` and walked: where it resolved to
  // exactly what `from` resolved to (both walked whole), variables read
  // from it are those of `from`, and it stands for `from` in scope
  // identities until it changes.
  void VerifyFilledVars(Field* f, Field* from);

  void ResolveArray(const std::vector<Map*>& scopes, Array* a);

  Scalar* PrimaryOf(Node* n) {
    if (n->kind == NodeKind::kField) return static_cast<Field*>(n)->primary;
    if (n->kind == NodeKind::kEdge) return static_cast<Edge*>(n)->primary;
    if (n->kind == NodeKind::kScalar) return static_cast<Scalar*>(n);
    return nullptr;
  }

  const velaast::Node* ReportAt(Node* n, const velaast::Node& fallback);

  // Finds the variable a substitution names. `ok` false: abandoned.
  Field* FindVariable(const std::vector<Map*>& scopes, Node* node, const velaast::Substitution& sub,
                      bool& ok);

  bool ResolveVariable(Field* f, const velaast::Substitution& sub);

  // Resolves the substitutions of a node's primary value. True when the node
  // was a spread placeholder that has been removed from its map.
  bool Resolve(const std::vector<Map*>& scopes, Node* node);

  // A copy of a string whose references to variables in `scopes` from
  // `first_outer` on are replaced by the text those variables have now.
  NodePtr FreezeOuterParts(const std::vector<Map*>& scopes, Node* node, const NodePtr& value,
                           size_t first_outer);

  bool ResolveScalar(const std::vector<Map*>& scopes, Node* node, Scalar* s, int tween_scope = -1);

  static void JoinBoxes(velaast::List<velaast::InterpolationBox>& boxes);

  bool SubstituteComposite(Node* node, Field* v, const velaast::Substitution& sub);

  bool Spread(Node* node, Field* v, const velaast::Substitution& sub);

  // ---- clean-up ----

  void RemoveSuspended(Map* m);

  // The mark of a map above one that holds placeholders, while the final
  // sweep runs (Node::kind_bits).
  static constexpr uint16_t kPlaceholderSweepMark = 1;

  // Removes, at every level below `m`, the fields that no statement refers
  // to and that hold nothing (no value, no map or an empty one): fields an
  // edge statement made on its way to where the edge goes.
  void RemoveFieldsWithoutReferences(Map* m);

  // Removes the placeholders left in the tree (spreads that were not
  // resolved). Only the maps on the way to one that holds some are visited:
  // such a map is among those noted when given placeholders, and the maps
  // above it by parent links are marked first.
  void RemovePlaceholders(Map* root);

  void SweepPlaceholders(Map* m);

  // Whether a map the sweep goes through (every one, unmarked) still holds a
  // placeholder: debug builds check that the marks missed none.
  bool PlaceholdersLeft(const Map* m) const;

  // ---- glob budgets ----

  bool GlobFailure(const velaast::Node* at, const std::string& msg);

  bool ReserveGlobWork(const velaast::Node* at, int64_t n);

  // A field made while globs are applied: work in proportion to the nesting
  // of glob applications and the depth of the field, then one created field.
  bool ReserveGlobField(const Map* m, const velaast::Node* at);

  // One examination of an endpoint pair, then the pair itself: the syntax
  // edge `at` under glob `glob` between `src` and `dst`, met while creating
  // or (`selector`) while selecting existing edges.
  bool ReserveEdgeExpansion(const velaast::Node& at, const void* glob, const void* src,
                            const void* dst, bool selector);

  // A pair counted before costs nothing again.
  bool ReserveEdgePair(const velaast::Node& at, const void* glob, const void* src, const void* dst,
                       bool selector);

  // ---- glob matching ----

  std::vector<Field*> GlobCandidates(Map* m, const velaast::List<std::string>& pattern,
                                     const RefContext* ctx);

  // `**` collects every non-keyword field of the board below `m`; `***`
  // also enters layers, scenarios and steps. Board fields themselves, and
  // vars and classes, are never collected.
  bool MultiGlobWalk(Map* m, int level, const velaast::Node* at, std::vector<Field*>& out);

  // A reference of `f` to the glob element at `place` in `kp`; none
  // without a statement (`ctx`).
  void AddGlobReference(Field* f, const velaast::Ptr<velaast::KeyPath>& kp, size_t place,
                        const RefContext* ctx);

  // ---- glob application ----

  void ApplyGlob(GlobContext* g, Field* must);

  void ApplyGlobToField(GlobContext* g, Field* t);

  // A field just made receives the globs in force above it that reach it:
  // those of the maps above it in its board, those its board inherits from
  // its bases (as if written in the board), and beyond, `***` ones.
  void LazyApplyToField(Field* f);

  // Applies the globs of map `m` to the field at the end of `chain` (its
  // path from `m`). Past a board (`crossed`: the map of the board that holds
  // the field) only `***` globs reach, and an edge glob joins fields of that
  // board. `edge_scope`: the map whose fields an edge glob joins, when not
  // the glob's own.
  void LazyFromMap(Map* m, std::span<Field* const> chain, Map* crossed, Map* edge_scope);

  void LazyOne(GlobContext* g, std::span<Field* const> chain, Map* edge_scope);

  // An edge just made receives the edge globs in force above it.
  void LazyApplyToEdge(Edge* e);

  // Edges of `m` and of the maps below it (within the board, or with
  // `boards` also through its layers, scenarios and steps), with the path
  // from `m` to the map that holds each.
  void CollectEdgesBelow(Map* m, NamePath& prefix, std::vector<std::pair<Edge*, NamePath>>& out,
                         const velaast::Node& at, bool boards);

  // One examination of a candidate; every call counts.
  bool ReserveEdgeWork(const velaast::Node& at);

  // `scope`: the map the glob applies in when not its own (a board that
  // inherits it).
  void ApplyEdgeGlob(GlobContext* g, Field* must, Map* scope = nullptr);

  // The field an edge's end path names in the edge's map; none when gone.
  Field* EdgeEndField(const Edge* e, const SyntaxPath& path);

  // Orders the edges a recursive selector picked by where their ends stand
  // in the selector's walk of `sm` (pre-order): by the end that plays the
  // selector's source, then by the other. A selector with the same arrow
  // at both ends (`--`, `<->`) takes the earlier end as the source. False
  // when the walk ran out of glob work.
  bool OrderRecursiveMatches(Map* sm, const velaast::Edge& selector, std::vector<Edge*>& picked);

  std::vector<Field*> EdgeEndFields(Map* sm, const velaast::Ptr<velaast::KeyPath>& kp,
                                    const RefContext* ctx, Field* must);

  void CreateGlobEdges(GlobContext* g, Map* sm, const RefContext* ctx, Field* must);

  // Whether glob `g` may join `sf` to `df`: a glob statement makes one edge
  // between the same two ends, recorded under the key of that edge without
  // its index (the ends' key, so ends deleted and made again count too).
  bool RecordGlobPair(GlobContext* g, Field* sf, Field* df, const EdgeID& proto);

  // An edge between two known fields, in the deepest map that holds both.
  Edge* NewEdgeBetween(Field* sf, Field* df, const EdgeID& proto, const RefContext* ctx);

  // An edge `nid` from `sf` to `df` in `at`, which holds both, numbered
  // after those of the same ends there.
  Edge* NumberAndAppendEdge(Map* at, Field* sf, Field* df, EdgeID nid, const RefContext* ctx);

  void ApplyGlobToEdge(GlobContext* g, Edge* e, const RefContext* ctx);

  // Statement `k` on an existing edge: a null deletes it; otherwise the
  // edge gets a reference, then the suspension or the value.
  void ApplyEdgeStatement(Edge* e, const RefContext* ctx, const velaast::Key& k, bool due_to_glob);

  void RetryRejected();
  // ---- glob filters ----

  bool FiltersPass(Node* target, const velaast::Map& vm, GlobContext* g);

  // The text a target's scalar stands for, with its substitutions resolved.
  std::optional<std::string> ScalarText(Scalar* s, GlobContext* g, bool& pending);

  bool FilterOne(Node* target, const velaast::Key& key, GlobContext* g, bool& pending);

  bool LabelMatches(Node* node, const NodePtr& value, GlobContext* g, bool& pending);

  bool FieldMatches(Field* f, const NodePtr& value, GlobContext* g, bool& pending);

  bool PropertyFilter(std::string_view prop, const NodePtr& value, Field* f,
                      const velaast::Key& key);

  // A filter value with substitutions, resolved against the variables the
  // file declares (compiled apart, so a later `vars` still counts) and then
  // those in force where the glob was written.
  NodePtr FilterOperand(const NodePtr& value, GlobContext* g, bool& pending, Map* where);

  // The `vars` a board's source declares, compiled by a child compiler that
  // shares this compilation's budgets, context, file system and parsed files.
  Map* DeclaredVars(const velaast::Ptr<velaast::Map>& ast);

  Map* NewRoot(const velaast::Ptr<velaast::Map>& ast);
  // ---- imports ----

  std::string ResolveImportPath(std::string p) const;

  velaast::Ptr<velaast::Map> LoadImport(const std::string& p, const velaast::Import& imp);

  // Compiles the file an import names and selects the key it asks for: the
  // file's root map, or a field of it.
  // ---- filter errors inside imports ----

  // A glob filter's error about `target`: inside an import it waits for the
  // import to finish, which keeps it only when `target` lies in the part of
  // the file the import selected.
  template <typename... Args>
  void FilterError(const Node* target, const velaast::Node& at, std::string_view tmpl,
                   const Args&... args);

  // An import whose filter errors are routed: reported once, at the
  // outermost import, and only for what the import brings.
  Node* ImportFile(const velaast::Import& imp, const Node* site);

  // Whether an import at `site` compiles the same wherever it is written:
  // no board above it and no glob in force that could reach its fields.
  bool TemplateSafeImportSite(const Node* site) const;

  Node* ImportFileCore(const velaast::Import& imp, const Node* site);

  void ImportSpreadIntoMap(Map* m, const velaast::Ptr<velaast::Import>& imp);
  // The `***` globs declared in imported map `im`, compiled again into `m`,
  // the map it is spread into, where they stay in force.
  void SpreadTripleGlobs(Map* m, const Map* im);
  // The scenarios and steps of imported map `im` laid over `m`, the map it
  // is spread into, as its own boards would be.
  void OverlayImportedBoards(Map* m, Map* im);

  void ImportIntoField(Field* f, const velaast::Ptr<velaast::Import>& imp);

  void ImportIntoArray(Array* a, const velaast::Ptr<velaast::Import>& imp);

  // ---- classes and links ----

  Field* FieldNamed(Map* m, std::string_view keyword);

  // Layers start empty; they receive their board's classes, with their own
  // classes merged on top.
  void OverlayClasses(Map* board);

  static std::string FormatBoardPath(const std::vector<NodePtr>& parts);

  void SetLinkText(Field* f, const std::string& text) {
    if (f->primary == nullptr) return;
    f->primary->SetValue(arena_.Keep(velaast::RawString(text, false)));
  }

  // A link to a board becomes an absolute board path from the root.
  void CompileLink(Field* f, const RefContext* ctx);

  static bool IsRemoteLink(const std::string& text);

  // Imported content's board links and relative icons are made to point
  // from where the content was imported.
  void ExtendLinks(Map* m, Field* at, const std::string& dir);

  void ExtendLinksIn(Map* m, const std::vector<NodePtr>& base, const std::string& dir, int depth);

  // ---- configuration ----

  const velaast::Node* LastRefNode(const Field* f);

  // Boards that copied their base's settings report a bad one once.
  template <typename... Args>
  void AddAtField(const Field* f, std::string_view tmpl, const Args&... args);

  // The `vela-config` field of a `vars` map, or null.
  static Field* ConfigOf(Map* vars);
  void ValidateConfigs(Field* c);

  bool AnimateDurationPlaceOk(Map* board, Field* c, Field* f);

  // ---- tweens ----

  void AppendDimensions(std::vector<TweenChange>& out, Map* previous, Map* step,
                        Map* previous_classes, Map* step_classes,
                        const std::vector<TweenPathStep>& path);

  void StepChanges(std::vector<TweenChange>& out, Map* previous, Map* step, Map* pc, Map* sc,
                   Map* step_root, std::vector<TweenPathStep>& path, int depth);

  // Variables of the step whose text differs from the same variable as the
  // predecessor sees it.
  void VariableChanges(std::vector<TweenChange>& out, const std::vector<Map*>& previous_scopes,
                       Map* vars, std::vector<TweenPathStep>& path, std::vector<NodePtr>& key,
                       int depth);

  // Values computed from variables are written back as they were written,
  // so the frame's substitution pass computes them from its variables.
  bool RestoreBindings(Node* n, const velaast::Node* at, int depth);

  void CompileStepTweens(Map* board, int64_t duration, int depth);

  void SampleStep(Field* step_field, const std::vector<TweenChange>& changes, int64_t duration);

  // One frame: a copy of the step without its nested boards, charged to the
  // frame's share of the tween budget before it is made.
  Map* SampleFrame(Map* step, const std::vector<TweenChange>& changes, double x,
                   const velaast::Node* at, int64_t copy_units);

  void CompileTweens(Map* root, const CompileOptions& options);

  // ---- Markdown substitutions ----

  // Names of every variable in scope, as dotted paths, nearest scope first.
  // Names first found in a scope marked `outer` go to `outer_names`.
  void CollectMarkdownNames(Map* m, const std::string& prefix, const velaast::Node& at,
                            std::map<std::string, std::string>& values,
                            std::unordered_map<std::string, Field*>& fields, int depth,
                            bool outer = false,
                            std::unordered_set<std::string>* outer_names = nullptr);

  // The text of a Markdown (or other block) string with `${name}` references
  // replaced where they stand in Markdown text, each value escaped for its
  // place; references to nothing stay as written.
  // With `tween_scope` at or above zero, the values of names found in that
  // scope or farther are kept for the scalar's tween frames.
  std::string ResolveMarkdown(const std::vector<Map*>& scopes, Node* node, const std::string& text,
                              const velaast::Node& at, int tween_scope = -1);

  // ---- spread deletions ----

  // RecordSpreadDeletion for an edge statement in `m` whose value is null:
  // the edge `id`, or with an edge key the field it names in the edge's map.
  // It is recorded also when the edge does not exist yet: a spread may bring
  // it.
  void RecordSpreadEdgeDeletion(Map* m, const EdgeID& id, const velaast::Key& k,
                                const FieldOrder& at);

  // Applies `d` to `m` from step `from`: the member it names is deleted when
  // it is there; an edge written with `[*]` on the way leads into every
  // edge it matches.
  void ApplySpreadDeletion(Map* m, const SpreadDeletion& d, size_t from = 0);

 private:
  int edge_statements_ = 0;  // edge statements being compiled
  // The substitution a merge at a site is charged to (references it inserts).
  const velaast::Node* merge_charge_at_ = nullptr;
  FlatMap<const velaast::Map*, Map*> declared_;
  VariableExpansionBudget* tween_budget_ = nullptr;
  bool sampling_ = false;

 public:
  bool retain_bindings_ = false;
  // Whether the compilation may make tween frames (from its options), and
  // whether values in an imported file's steps keep what frames need.
  bool may_tween_ = false;
  bool retain_import_bindings_ = false;
  bool animate_forced_ = false;

 private:
  int depth_ = 0;
  // Marks of the substitution pass: maps being walked and walked, scalars
  // being resolved, resolved and failed.
  static constexpr uint8_t kWalking = 1;
  static constexpr uint8_t kWalked = 2;
  static constexpr uint8_t kResolving = 1;
  static constexpr uint8_t kResolved = 2;
  static constexpr uint8_t kResolveFailed = 3;
  uint32_t id_ = 0;  // this compiler's number among those of one compilation
  uint8_t Mark(const Node* n) const { return CompilerMark(*n, id_); }
  void SetMark(Node* n, uint8_t mark) { SetCompilerMark(*n, id_, mark); }
  bool cycle_seen_ = false;
  // Edge creation made a field that may stay without references.
  bool unreferenced_fields_ = false;
};

}  // namespace vela::velair::internal
