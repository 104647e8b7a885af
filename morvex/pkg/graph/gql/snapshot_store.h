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
// so values of the query point at them. Relationships are in the order of
// the graph's edges sorted by source and target id, so two snapshots of an
// unchanged graph agree.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <memory>
#include <string>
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

struct SnapshotStore {
  std::vector<Node> nodes;  // a node's index is its number
  boost::unordered_flat_map<std::string, int64_t> by_id;
  std::vector<Rel> rels;                  // a relationship's index is its idx
  std::vector<std::vector<int64_t>> out;  // by node: relationships that start there, in rels order
  std::vector<std::vector<int64_t>> in;   // by node: relationships that end there
  std::unordered_map<std::string, std::vector<int64_t>> by_label;  // node indexes, in order

  // The relationships of a node in a direction; DirBoth lists a self-loop
  // once.
  std::vector<const Rel*> Neighbors(int64_t node, ast::Dir dir) const;
  const std::vector<int64_t>& WithLabel(std::string_view label) const;
};

// Copies the graph: vertices and edges under the store's lock, machine
// records under the graph's lock. A null graph fails with "%w: nil graph"
// of ErrQueryGraph.
base::Result<std::unique_ptr<SnapshotStore>> NewStore(const Graph* graph);

}  // namespace morvex::graph::gql
