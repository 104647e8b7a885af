#pragma once
// What the compiler keeps of glob statements: the globs in force and being
// applied, the keys of what each applied to (boards by path and the bases
// each was copied from), the targets filters turned away, and how the
// names of a path are matched against a glob's key path. The compiler
// (compiler_internal.h) holds it as its base; its passes live in globs.cpp,
// lazy_globs.cpp, edge_globs.cpp and filters.cpp. Not part of the package's
// API.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/velair/compiler_helpers.h"
#include "vela/velair/compiler_records.h"
#include "vela/velair/config.h"
#include "vela/velair/internal.h"

namespace vela::velair::internal {

class GlobState {
 public:
  // ---- matching ----

  static bool IsKeywordName(const Field* f) {
    return f->name != nullptr && !f->NameKeyword().empty();
  }

  static std::vector<GlobPart> GlobParts(const velaast::List<velaast::StringBox>& parts);

  // What matching needs of one field of a chain, found once per field.
  struct ChainField {
    const Field* f = nullptr;
    std::string_view keyword;
    int board = -1;  // whether f is a board; -1 not known yet
    bool IsBoardField() {
      if (board < 0) board = IsBoard(f) ? 1 : 0;
      return board == 1;
    }
  };

  // Whether field `c.f` may stand at path element `part` of a glob
  // statement; `inner` for a field a multi-level glob passes through.
  static bool ElementAccepts(const velaast::StringBox& part, const GlobPart& info, ChainField& c,
                             bool inner);

  // reach[j]: the whole chain is matched by the first j elements of `parts`.
  // Linear in chain length times path length.
  // Chains and paths are short: both stay on the stack.
  using ChainReach = boost::container::small_vector<char, 32>;
  static ChainReach MatchChain(const velaast::List<velaast::StringBox>& parts,
                               const std::vector<GlobPart>& infos, std::span<Field* const> chain);

  bool IsApplying(const GlobContext* g) const {
    return std::find(applying_.begin(), applying_.end(), g) != applying_.end();
  }

  // The position of the first glob element of a key path; its length when
  // there is none.
  static size_t FirstGlobPart(const velaast::List<velaast::StringBox>& parts);

  // Names on a path, held by the IR or the syntax being compiled: read
  // without counting references.
  using NamePath = boost::container::small_vector<const velaast::Node*, 8>;

  // A path of names against a glob key path (names, not fields: edge ends).
  static bool NamesMatch(const velaast::List<velaast::StringBox>& parts,
                         std::span<const velaast::Node* const> names);

  // Whether edge `e`, whose map lies `prefix` below the glob's map, is one
  // that arrow `j` of a selecting glob statement names.
  static bool EdgeMatchesGlob(const velaast::Key& k, size_t j,
                              std::span<const velaast::Node* const> prefix, const Edge* e);

  // Both ends one and the same `**` or `***` element, as in
  // `(** -> **)[*]`: a selector of edges at any depth.
  static bool SameRecursiveEndpoints(const velaast::Edge& e);

  // `* -> *` and the like: an edge glob with a one-element end.
  static bool ConnectsInBoards(const velaast::Key& k);

  static bool RecursesIntoBoards(const velaast::Key& k);

  // The property key of a filter path element: empty for a quoted name, the
  // lower-cased keyword for a reserved one, else the text (a view of the
  // keyword table or of the text of `n`, which the caller holds).
  static std::string_view FilterKey(const velaast::Node* n);

  static bool MatchesFilterValue(const std::optional<std::string>& actual, const NodePtr& value);
  static bool MatchesFilterValue(std::string_view actual, const NodePtr& value);

  static std::optional<bool> ParseBoolFilter(const std::string& t) { return ParseConfigBool(t); }

  static bool IsContainerField(const Field* f);

  // The deepest map that holds both fields.
  static Map* CommonMap(Field* sf, Field* df);

  // ---- application ----

  const velaast::Node* GlobBlame(const velaast::Node* at) const {
    if (!applying_.empty()) return applying_.back()->ref->key.get();
    return at;
  }

  struct ApplyingScope {
    GlobState* c;
    bool lazy_before;
    ApplyingScope(GlobState* compiler, GlobContext* g, bool lazy)
        : c(compiler), lazy_before(c->lazy_) {
      if (lazy) ++c->lazy_applications_;
      c->applying_.push_back(g);
      c->lazy_ = c->lazy_ || lazy;
    }
    ~ApplyingScope() {
      c->applying_.pop_back();
      c->lazy_ = lazy_before;
    }
  };

  // While the globs in force reach what a spread or a map substitution
  // brought: its values are declared at the site, and a glob declared
  // before the site does not override them.
  struct ReplayingScope {
    GlobState* c;
    bool before;
    ReplayingScope(GlobState* compiler, bool on) : c(compiler), before(c->replaying_) {
      c->replaying_ = c->replaying_ || on;
    }
    ~ReplayingScope() { c->replaying_ = before; }
  };

  // Whether a glob being applied lazily must leave the value `s` alone: while
  // globs reach what a site brought, one that was not declared before the
  // outermost glob being applied.
  bool KeepsValueAgainstGlob(const Scalar* s) const {
    return replaying_ && lazy_ && s != nullptr && !applying_.empty() &&
           !s->order.Before(applying_.front()->ref->order);
  }

  // One key a glob records what it applied to under (AppliedKeyOf).
  struct AppliedKey {
    std::string text;    // the path inside the board ("" for a board itself)
    uint32_t board = 0;  // BoardIdOf the node's board
  };

  // ---- applied keys ----

  // One element of an applied key: `text` as a key path prints it.
  // `keyword`: the position in velaast::kReservedKeywordList of the keyword the text
  // names (-1: none) when the caller knows it already.
  static constexpr int kKeywordNotKnown = -2;
  void AppendKeyPart(std::string& out, std::string_view text, int keyword = kKeywordNotKnown);

  // An edge identifier in a key: its ends, its arrow and its index.
  void AppendEdgeKey(std::string& out, const EdgeID& id);

  // The board field that holds `n` (`n` itself when it is one; the root
  // field for the root board).
  static const Field* BoardFieldOf(const Node* n);

  // Appends the keys of `chain` (fields and edges, innermost first) from
  // the outermost down, joined by ".".
  void AppendChain(std::string& out, std::span<const Node* const> chain);

  // Appends the path of `n` (a field or an edge) from the root field down.
  void AppendNodePath(std::string& out, const Node* n);

  // The key under which a glob records the node `n`, or, with `edge`, an
  // edge `edge` in the map `n`, or, with `child`, a field of that name
  // about to be made in the map `n`: the node's board and its path inside
  // that board (a map stands for its owner).
  AppliedKey AppliedKeyOf(const Node* n, const EdgeID* edge = nullptr,
                          const velaast::Node* child = nullptr);

  // A board by the path of its field from the root, so that a board made
  // again under the same name is the same board (0: no board).
  uint32_t BoardIdOf(const Field* board);

  // The board `board` is made as a copy of `base`: what the globs applied
  // to or made in the base up to now counts as applied to its copies, so
  // the globs do not apply again to a copy, nor to a field of the board
  // deleted and made again under the same key. Looked up through the
  // chain of bases when needed rather than copied.
  void InheritApplications(Map* base, Field* board);

  // Whether the board `to` holds, through the chain of its bases, what the
  // board `from` had at `seq` (a key recorded there then).
  bool Inherits(uint32_t to, uint32_t from, uint64_t seq);

  bool IsApplied(GlobContext* g, const AppliedKey& key, bool edges);

  // Records `key`; false when it counts as applied already.
  bool RecordApplied(GlobContext* g, AppliedKey key, bool edges);
  // Records `key`, which IsApplied has just found new.
  void RecordNewApplication(GlobContext* g, AppliedKey key, bool edges);

  // The boards whose globs reach into `board` (a board's map) besides its
  // own: a scenario or step inherits those of the board that holds its
  // group, and, when that board is a scenario or step too, of its bases in
  // turn. Innermost first.
  boost::container::small_vector<Map*, 4> GlobBaseBoards(Map* board);

  Map* BoardBaseForGlobs(Map* m);

  // Targets a filter turned away get another try once something below them
  // changed.
  void NoteChange(Node* n);

 protected:
  // Globs in force, by the map they were written in.
  std::unordered_map<const Map*, std::vector<std::shared_ptr<GlobContext>>> globs_;
  // Globs written directly in a board group, applied in each of its boards.
  std::unordered_map<const Map*, std::vector<std::shared_ptr<GlobContext>>> group_globs_;
  size_t glob_count_ = 0;
  size_t triple_globs_ = 0;             // of those in globs_, the ones with `***`
  size_t making_edge_globs_ = 0;        // of those in globs_, edge globs that make edges
  std::vector<GlobContext*> applying_;  // glob statements being applied, outermost first
  // Boards by the path of their field (0 stands for none), and for each
  // the boards it was copied from, with when (applied_seq_ then).
  struct BoardBaseLink {
    uint32_t base = 0;
    uint64_t seq = 0;
  };
  std::unordered_map<const Field*, uint32_t> board_id_of_;
  std::unordered_map<std::string, uint32_t> board_ids_;
  // Key parts that are not plain names, as a key path prints them
  // (AppendKeyPart).
  FlatTextMap<std::string> printed_key_parts_;
  std::vector<std::vector<BoardBaseLink>> board_bases_{1};
  uint64_t applied_seq_ = 0;  // raised by every key a glob records
  bool lazy_ = false;
  bool replaying_ = false;  // see ReplayingScope
  int lazy_depth_ = 0;
  // Globs a field or an edge failed the filters of, to try again when it
  // changes (NoteChange). Each key carries kMayBeRejected.
  FlatMap<Node*, boost::container::small_vector<GlobContext*, 2>> rejected_;
  void Reject(Node* target, GlobContext* g) {
    target->kind_bits |= kMayBeRejected;
    rejected_[target].push_back(g);
  }
  // On a field or an edge (Node::kind_bits): a glob may wait on it in some
  // compilation's rejected_. Set and never cleared, so it only spares the
  // lookup for the nodes without.
  static constexpr uint16_t kMayBeRejected = 1;
  std::vector<std::pair<GlobContext*, Node*>> retry_;
  uint64_t lazy_applications_ = 0;  // globs applied to fields or edges just made
};

}  // namespace vela::velair::internal
