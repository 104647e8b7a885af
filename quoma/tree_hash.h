#pragma once
// The DOM structure hash straight from a mounted component tree, without
// encoding and parsing the page: each element's non-blank children, with
// components in place of their roots. It equals the hash of the parsed page
// only where the parser keeps the tree as it is; for trees it would
// restructure (adjacent texts, tables or paragraphs it would repair,
// elements with special parsing, raw markup that does not parse cleanly in
// its place) it gives none, and the caller parses the page instead. Raw
// markup is parsed once as a fragment under its parent and the result kept
// for later renders (a bounded cache shared by every page).
//
//   std::optional<std::string> hash = quoma::TreeDomHash(component);
//   if (!hash) hash = quoma::DomHashHtml(page_html);
#include <optional>
#include <string>

#include "weft/pkg/app/ui.h"

namespace quoma {

std::optional<std::string> TreeDomHash(const weft::app::UIPtr& root);
// The joined counts themselves (for tests).
std::optional<std::string> TreeDomCounts(const weft::app::UIPtr& root);

}  // namespace quoma
