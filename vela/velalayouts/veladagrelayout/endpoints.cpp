// Where the engine sees an edge's ends: an edge that ends on a container
// goes to the head of the container's longest chain of edges, one that
// leaves it starts at the chain's tail. And the counts of parallel edges.
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {
namespace endpoints_detail {  // this file's helpers; a unity batch keeps them apart

// An object whose edges the engine cannot attach to itself.
bool IsContainerEnd(const Object* o) {
  // Classes and SQL tables count as plain ends even with children, and null gives false, which
  // ends the loops in Resolve.
  return o != nullptr && !o->children_array().empty() && !o->class_members().has_value() &&
         !o->sql_table().has_value();
}

// The graph's edges as seen from one container, with each end raised to the direct child that
// holds it, or to the container itself.
struct ContainerTopology {
  Object* container = nullptr;
  std::unordered_map<const Object*, bool> has_incoming;
  std::unordered_map<const Object*, std::vector<Object*>> outgoing;
};

// An edge from a.x to b.y, with a and b children of the container, is recorded as a to b. Edges
// with an end outside the container are dropped.
ContainerTopology NewContainerTopology(const Graph& g, Object* c) {
  ContainerTopology t;
  t.container = c;
  for (const Edge* e : g.edges) {
    Object* r = InContainer(e->src(), c);
    Object* s = InContainer(e->dst(), c);
    if (r == nullptr || s == nullptr) continue;
    if (s != c) t.has_incoming[s] = true;
    if (r != s) t.outgoing[r].push_back(s);
    if (r != c && s != c) t.outgoing[c].push_back(s);
  }
  return t;
}

// Walks breadth-first from each child without incoming edges. A rank is the longest chain found up
// to an object, and chain holds the highest rank a start has raised. For a to b to c plus a lone
// d, the ranks are 1, 2, 3 and 1, so the head is a and the tail is c. The container must have
// children.
EndpointResolver::ContainerEndpoints LongestChainEndpoints(const ContainerTopology& t) {
  std::unordered_map<const Object*, int> rank;
  std::unordered_map<const Object*, int> chain;
  auto value = [](const std::unordered_map<const Object*, int>& map, const Object* o) {
    auto found = map.find(o);
    return found == map.end() ? 0 : found->second;
  };
  const std::vector<Object*>& children = t.container->children_array();
  for (Object* r : children) {
    if (t.has_incoming.count(r) != 0) continue;
    rank[r] = 1;
    chain[r] = 1;
    std::deque<Object*> queue{r};
    std::unordered_set<const Object*> visited;
    while (!queue.empty()) {
      Object* x = queue.front();
      queue.pop_front();
      // Each object is expanded once per start, so cycles end.
      if (!visited.insert(x).second) continue;
      auto out = t.outgoing.find(x);
      if (out == t.outgoing.end()) continue;
      for (Object* y : out->second) {
        if (value(rank, y) < value(rank, x) + 1) {
          rank[y] = value(rank, x) + 1;
          chain[r] = std::max(value(chain, r), rank[y]);
        }
        queue.push_back(y);
      }
    }
  }
  int max_rank = 0;
  int max_chain = 0;
  for (Object* c : children) {
    max_rank = std::max(max_rank, value(rank, c));
    max_chain = std::max(max_chain, value(chain, c));
  }
  std::vector<Object*> heads;
  std::vector<Object*> tails;
  for (Object* c : children) {
    if (value(rank, c) == 1 && value(chain, c) == max_chain) heads.push_back(c);
    if (value(rank, c) == max_rank) tails.push_back(c);
  }
  EndpointResolver::ContainerEndpoints ends;
  // If every child has an incoming edge, as in a cycle, there is no start and the first child
  // becomes the head. The tails list is not empty, since some child has the maximum rank; among
  // several the middle one is taken, index 1 of 3 or 2 of 4.
  ends.head = heads.empty() ? children.front() : heads[heads.size() / 2];
  ends.tail = tails[tails.size() / 2];
  return ends;
}

}  // namespace endpoints_detail

// Climbs from x to the ancestor directly below c. It returns c for c itself and null when x is
// null or lies outside c.
Object* InContainer(Object* x, const Object* c) {
  for (Object* at = x; at != nullptr; at = at->parent()) {
    if (at == c || at->parent() == c) return at;
  }
  return nullptr;
}

EndpointResolver::ContainerEndpoints GetLongestEdgeChainEndpoints(const Graph& g, Object* c) {
  return endpoints_detail::LongestChainEndpoints(endpoints_detail::NewContainerTopology(g, c));
}

// A miss scans all the graph's edges, so results are kept by container. A stored result is
// returned as it is, so edges and parents must not change between calls.
EndpointResolver::ContainerEndpoints EndpointResolver::Endpoints(Object* container) {
  auto found = cache_.find(container);
  if (found != cache_.end()) return found->second;
  ContainerEndpoints ends = GetLongestEdgeChainEndpoints(g_, container);
  cache_.emplace(container, ends);
  return ends;
}

// A source container is replaced by its tail and a target container by its head, level by level,
// until neither is a container.
std::pair<Object*, Object*> EndpointResolver::Resolve(const Edge& e) {
  using endpoints_detail::IsContainerEnd;
  // Each step goes one level down the tree; the bound only guards against
  // a children list that leads back up.
  const size_t steps = g_.objects.size() + 1;
  Object* s = e.src();
  for (size_t i = 0; i < steps && IsContainerEnd(s); ++i) s = Endpoints(s).tail;
  Object* t = e.dst();
  for (size_t i = 0; i < steps && IsContainerEnd(t); ++i) t = Endpoints(t).head;
  // An edge with an arrow only at its source is turned round, so the pair runs along the arrow;
  // this happens after resolving, so the source still went to a tail.
  if (e.src_arrow && !e.dst_arrow) std::swap(s, t);
  return {s, t};
}

namespace endpoints_detail {

// An ordered pair compared by address: a to b differs from b to a.
struct EndpointPair {
  const Object* src;
  const Object* dst;
  bool operator==(const EndpointPair&) const = default;
};

struct EndpointPairHash {
  size_t operator()(const EndpointPair& p) const {
    size_t h = std::hash<const Object*>()(p.src);
    return h ^ (std::hash<const Object*>()(p.dst) + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2));
  }
};

}  // namespace endpoints_detail

// For each edge, counts those with the same ends in the same direction, itself included, and those
// in either direction. For a-b, a-b and b-a this gives 2, 2, 1 and 3, 3, 3. Both spans point into
// the buffer and last only until it is changed; dst must be at least as long as src.
std::pair<std::span<const int32_t>, std::span<const int32_t>> CountParallelEdgesInto(
    std::vector<int32_t>& buffer, std::span<Object* const> src, std::span<Object* const> dst) {
  const size_t n = src.size();
  buffer.assign(2 * n, 0);
  int32_t* same = buffer.data();
  int32_t* either = buffer.data() + n;
  // Small inputs are compared pair by pair without building a hash map; both branches give the
  // same counts.
  if (n <= kPairwiseEdges) {
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        if (src[j] == src[i] && dst[j] == dst[i]) ++same[i];
        if (src[i] != dst[i] && src[j] == dst[i] && dst[j] == src[i]) ++either[i];
      }
      either[i] += same[i];
    }
  } else {
    using endpoints_detail::EndpointPair;
    std::unordered_map<EndpointPair, int32_t, endpoints_detail::EndpointPairHash> pairs;
    pairs.reserve(n);
    for (size_t i = 0; i < n; ++i) ++pairs[EndpointPair{src[i], dst[i]}];
    for (size_t i = 0; i < n; ++i) {
      same[i] = pairs[EndpointPair{src[i], dst[i]}];
      either[i] = same[i];
      // A self-loop is its own reverse and would otherwise be counted twice.
      if (src[i] != dst[i]) {
        auto reverse = pairs.find(EndpointPair{dst[i], src[i]});
        if (reverse != pairs.end()) either[i] += reverse->second;
      }
    }
  }
  return {std::span<const int32_t>(same, n), std::span<const int32_t>(either, n)};
}

}  // namespace vela::veladagrelayout::internal
