#pragma once
// `SnapshotStore`: the machine graph copied for one query, as a property
// graph of labelled nodes (Machine, State, Tag) and typed relationships
// (HAS, HAS_TAG, CHILD_OF, CONNECTED_TO, REQUIRE, ADD, REMOVE, AFTER,
// RELATION), with the label index and adjacency lists matching needs.
//
//   std::unique_ptr<SnapshotStore> store = TRY(NewStore(graph.get()));
//   for (const Rel* rel : store->Neighbors(0, ast::DirOut)) { ... }
//
// Built once and never changed: its nodes and relationships do not move,
// so values of the query point at them. Nodes come in the graph store's
// vertex order; relationships by the places of their start nodes, then of
// their end nodes, so two snapshots of an unchanged graph agree.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors/result.h"
#include "gql/internal/ast/ast.h"
#include "morvex/pkg/graph/gql/value.h"

namespace morvex::graph {
class Graph;
}  // namespace morvex::graph

namespace morvex::graph::gql {

namespace ast = ::gql::ast;

// The nodes' and relationships' ids and the relationships' properties are
// kept here, so a store stays where it was made.
struct SnapshotStore {
  SnapshotStore() = default;
  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;

  std::vector<Node> nodes;                                     // a node's index is its number
  boost::unordered_flat_map<std::string_view, int64_t> by_id;  // ids kept in `ids`
  std::vector<Rel> rels;                                       // a relationship's index is its idx
  std::unordered_map<std::string, std::vector<int64_t>> by_label;  // node indexes, in order
  std::string ids;                                                 // every node's id, back to back
  std::vector<RelProps> rel_props;  // the distinct property sets of the relationships

  // By node, in rels order: the relationships that start there (out) and
  // that end there (in).
  std::span<const int64_t> Out(int64_t node) const { return Slice(out_, out_begin_, node); }
  std::span<const int64_t> In(int64_t node) const { return Slice(in_, in_begin_, node); }
  // Makes Out and In from `rels`, for a store of `nodes.size()` nodes.
  void IndexRels();

  // The relationships of a node in a direction; DirBoth lists a self-loop
  // once.
  std::vector<const Rel*> Neighbors(int64_t node, ast::Dir dir) const;
  const std::vector<int64_t>& WithLabel(std::string_view label) const;

 private:
  static std::span<const int64_t> Slice(const std::vector<int64_t>& list,
                                        const std::vector<size_t>& begin, int64_t node) {
    auto at = static_cast<size_t>(node);
    if (at + 1 >= begin.size()) return {};
    return std::span<const int64_t>(list).subspan(begin[at], begin[at + 1] - begin[at]);
  }
  std::vector<int64_t> out_;       // relationship indexes grouped by start node
  std::vector<int64_t> in_;        // grouped by end node
  std::vector<size_t> out_begin_;  // by node, and one past the last: where its group begins
  std::vector<size_t> in_begin_;
};

// Copies the graph: vertices and edges under the store's lock, machine
// records under the graph's lock. A null graph fails with "%w: nil graph"
// of ErrQueryGraph.
base::Result<std::unique_ptr<SnapshotStore>> NewStore(const Graph* graph);

}  // namespace morvex::graph::gql
