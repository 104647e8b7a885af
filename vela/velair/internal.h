#pragma once
// Helpers shared by the IR's source files; not part of the public API.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text/ascii.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/node.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

// The reserved keyword an unquoted element names, lower-cased, as a view of
// the keyword table's own text; empty for other names. Same answer as
// velaast::Keyword without building a string for the common ASCII names.
std::string_view KeywordOf(const velaast::Node& string_node);
// The reserved keyword a text names whatever its quoting, as a view of
// velaast::kReservedKeywordList; empty for other texts.
inline std::string_view ReservedKeywordOf(std::string_view text) {
  int at = velaast::ReservedKeywordIndex(text);
  return at < 0 ? std::string_view() : velaast::kReservedKeywordList[static_cast<size_t>(at)];
}

// Whether a keyword (as KeywordOf answers) names a board group: "layers",
// "scenarios" or "steps" (velaast::kBoardKeywords).
inline bool IsBoardKeyword(std::string_view kw) {
  return kw == "steps" || kw == "layers" || kw == "scenarios";
}
// Whether a keyword may hold a map below it (velaast::kCompositeReservedKeywords).
bool IsCompositeKeyword(std::string_view kw);

// Whether every byte of `text` is ASCII.
bool IsAscii(std::string_view text);
// A hash of FoldString(text) continued from `seed`, without building the
// folded text when `text` is ASCII.
inline constexpr uint64_t kFoldHashSeed = 0xcbf29ce484222325ULL;
uint64_t FoldHash(std::string_view text, uint64_t seed = kFoldHashSeed);
// FoldString(a) == FoldString(b), without building either when both are
// ASCII.
bool FoldEqual(std::string_view a, std::string_view b);

// Whether a scalar's syntax value holds a substitution: a `${...}` part of
// a string, the text `${` in a block string (resolved as Markdown), or the
// spread a map's placeholder holds as its value.
bool HasSubstitution(const velaast::Node& n);

// A bare `${x}` or `...${x}` statement as the string value it stands for.
velaast::NodePtr SubstitutionString(const velaast::Ptr<velaast::Substitution>& sub);
// A scalar's value as it is written: the spread a map's placeholder holds
// as the string that stands for it.
velaast::NodePtr WrittenValue(const SyntaxRef<velaast::Node>& value);

// Whether two identifier paths name the same keys part by part (folded
// texts compared).
bool FoldedPathEqual(const SyntaxPath& a, const SyntaxPath& b);

enum class BoardKind : uint8_t { kNone, kLayer, kScenario, kStep };

// What NodeBoardKind answers, without building a string.
BoardKind BoardKindOf(const Node* node);

// Whether every node of the tree under `node`, itself included, lies in the
// arena ArenaOf finds from its parent (checked in debug builds).
bool ParentArenasHold(const Node* node);

inline bool IsBoard(const Node* node) { return BoardKindOf(node) != BoardKind::kNone; }

// The value of the "shape" field of `m` when it has one with a value.
std::optional<std::string> ShapeOf(const Map* m);

// Whether the map holds variable data: it lies below a board's `vars`, but
// not below its `vela-config` or `vela-legend`, which keep their keywords.
bool InVariableData(const Map* m);

// Walks from `node` up towards `base` the way RelIDA names a node, innermost
// first: `on_field` gets each field and `on_edge` each edge met, and answers
// whether to go on. False when an edge stopped the walk.
template <typename OnField, typename OnEdge>
bool WalkRelIDA(const Node* base, const Node* node, OnField on_field, OnEdge on_edge) {
  const Node* n = node;
  while (n != nullptr) {
    if (n->kind == NodeKind::kField) {
      on_field(static_cast<const Field*>(n));
      if (n->parent == nullptr) break;
    } else if (n->kind == NodeKind::kEdge) {
      if (!on_edge(static_cast<const Edge*>(n))) return false;
    }
    const Node* p = n->parent;
    if (p == nullptr) break;
    if (p->kind == NodeKind::kField) {
      const auto* f = static_cast<const Field*>(p);
      if (p->parent == nullptr || p == base || f->composite == base) break;
    }
    if (p->kind == NodeKind::kEdge) {
      if (p == base || static_cast<const Edge*>(p)->map == base) break;
    }
    n = p;
  }
  return true;
}

// How a plain (not glob) key part reads in map `m`: the reserved keyword it
// names there (empty for an ordinary name; inside variable data only
// `vars` stays one), and whether that is a board keyword. A board keyword
// under a shape is `ordinary`: it names a child field of that name.
struct KeyPartReading {
  // The reserved keyword the part's text names (KeywordOf, as a position in
  // velaast::kReservedKeywordList; -1 for none), whatever `m` makes of it:
  // what a field named by the part keeps. Also -1 for an `ordinary` part,
  // whose field is named by a quoted copy.
  int name_keyword = -1;
  std::string_view keyword;
  bool board_keyword = false;
  bool ordinary = false;
};
KeyPartReading ReadKeyPart(const Map* m, const velaast::Node& part);

// The error of a plain key part read so in `m` (`last`: the path's last
// part), or none: a keyword other than `vars` and the composite keywords
// before the last part, `_` after the first other part, `classes` or a
// board keyword outside a board root.
std::optional<velaast::Error> KeyPartError(const Map* m, const velaast::Node& part,
                                           const KeyPartReading& reading, bool last);

// Compile, with every step and scenario a whole copy of its base from the
// start rather than sharing unchanged fields with it; tests compare the two.
CompileResult CompileWithoutSharing(const velaast::Ptr<velaast::Map>& ast,
                                    const CompileOptions& options);

// What the shared board copies of one compilation did, for tests that must
// see a fast path taken.
struct SharingCounts {
  size_t edge_runs_taken = 0;  // boards that took their base's edges whole
  // Edges of those runs the substitution pass passed by without reading
  // them, the board's list still holding them as it took them.
  size_t run_edges_passed = 0;
  // The most node states the substitution pass held to read shared fields
  // as they stood before it: one per node it changed, and one per entry of
  // the lists of the maps and arrays among them.
  size_t pass_record_held = 0;
  // Shared contents whose counts were taken where the pass reached them,
  // after the boards were charged for them.
  size_t contents_counted_in_pass = 0;
  // Whether the charges counted later passed the limit, so that the
  // compilation ran again with every count taken when charged.
  bool compiled_again = false;
};
// Compile, filling `counts`.
CompileResult CompileCountingSharing(const velaast::Ptr<velaast::Map>& ast,
                                     const CompileOptions& options, SharingCounts& counts);
// Compile, handing out at most `max_orders` positions in declaration order
// instead of kMaxDeclarationOrders.
CompileResult CompileWithOrderLimit(const velaast::Ptr<velaast::Map>& ast,
                                    const CompileOptions& options, uint32_t max_orders);

// Compile, counting each shared content where a board is first charged for
// it; tests compare the answers with Compile's, which counts them later.
CompileResult CompileCountingContentsAtOnce(const velaast::Ptr<velaast::Map>& ast,
                                            const CompileOptions& options);

}  // namespace vela::velair::internal
