#pragma once
// Helpers shared by the IR's source files; not part of the public API.
#include <cstdint>
#include <string_view>

#include "vela/velaast/node.h"
#include "vela/velair/velair.h"

namespace vela::velair::internal {

// The reserved keyword an unquoted element names, lower-cased, as a view of
// the keyword table's own text; empty for other names. Same answer as
// velaast::Keyword without building a string for the common ASCII names.
std::string_view KeywordOf(const velaast::Node& string_node);
// The same for a text whatever its quoting.
std::string_view ReservedKeywordOf(std::string_view text);

enum class BoardKind : uint8_t { kNone, kLayer, kScenario, kStep };

// What NodeBoardKind answers, without building a string.
BoardKind BoardKindOf(const Node* node);

inline bool IsBoard(const Node* node) { return BoardKindOf(node) != BoardKind::kNone; }

// Whether the map holds variable data: it lies below a board's `vars`, but
// not below its `vela-config` or `vela-legend`, which keep their keywords.
bool InVariableData(const Map* m);

// Compile, with every step and scenario a whole copy of its base from the
// start rather than sharing unchanged fields with it; tests compare the two.
CompileResult CompileWithoutSharing(const velaast::Ptr<velaast::Map>& ast,
                                    const CompileOptions& options);

}  // namespace vela::velair::internal
