#pragma once
// Pinned near tightening: in a small board of loose squares without
// connections, the one square that asks to stand near the pinned square
// slides straight towards it until their boxes are kPinnedNearGap apart,
// when another square already stands closer to the pinned one and the
// slide passes no shape closer than that gap and breaks no alignment.
//
//   TightenPinnedNear(board, best);  // moves at most one node
#include <initializer_list>
#include <optional>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {

// The gap the slide leaves, and the least gap to any other shape.
inline constexpr double kPinnedNearGap = 20;
// Boards this small only.
inline constexpr size_t kPinnedNearMinNodes = 3;
inline constexpr size_t kPinnedNearMaxNodes = 16;

// No style value but a font size.
bool StyleOnlyFontSize(const velagraph::Style& style);
// No style value but those of the fields listed.
using StyleField = velagraph::OptionalScalar velagraph::Style::*;
bool StyleHoldsOnly(const velagraph::Style& style, std::initializer_list<StyleField> allowed);
// A loose object: no icon, tooltip, link, content aspect ratio, language,
// classes or grid, both or neither of top and left, and a style of at most
// a font size.
bool LooseObject(const velagraph::Object& object);

// Changes at most one node's top-left point of the result's graph.
void TightenPinnedNear(const velagraph::Graph& board, const SeedResult& current);

}  // namespace vela::velaostrellayout
