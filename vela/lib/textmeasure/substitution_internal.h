#pragma once
// Pieces of substitution.cpp that its tests and fuzz target reach directly.
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/textmeasure/substitution_reader.h"

namespace vela::textmeasure {

// Scans a reference's name from `start` (just after "${"): returns (end,
// next), end being the offset just after the closing "}" or 0 when the
// reference does not close, next where scanning may resume. Quoted parts
// ("..." or '...' at the start of a dotted segment) and backslash escapes
// do not close it; a line feed or a nested "{" ends it without a reference.
base::Result<std::pair<size_t, size_t>> MarkdownReferenceEnd(const base::Context& ctx,
                                                             std::string_view text, size_t start);

// The document as the substitution reads it: references whose name holds
// Markdown punctuation are single text nodes.
base::Result<MarkdownDocument> ParseMarkdownSubstitutions(const base::Context& ctx,
                                                          std::string_view text);

}  // namespace vela::textmeasure
