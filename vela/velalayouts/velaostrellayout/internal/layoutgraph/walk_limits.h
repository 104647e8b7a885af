#pragma once
// Bounds of the graph model's own walks over input-controlled structure.
#include <cstdint>

namespace vela::layoutgraph {

// Engine-wide: at most 10,000 distinct nodes, so an ancestry or nesting
// chain longer than that has a cycle.
inline constexpr int64_t kMaxNodes = 10000;
inline constexpr int64_t kMaxAncestrySteps = kMaxNodes + 1;

}  // namespace vela::layoutgraph
