#pragma once
// Insertion-ordered maps and sets for everything keyed by node or edge
// pointers: iteration follows insertion, never addresses, so the same input
// gives the same layout on every run.
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

namespace vela::layoutgraph {

template <typename K, typename V>
using OrderedMap = tsl::ordered_map<K, V>;
template <typename K>
using OrderedSet = tsl::ordered_set<K>;

}  // namespace vela::layoutgraph
