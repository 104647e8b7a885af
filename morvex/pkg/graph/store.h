#pragma once
// `Store`: the vertices and typed edges of the machine graph on an
// entity-component world. Every vertex, every edge (one per ordered pair of
// vertex ids) and every single pipe is an entity; each kind of an edge is a
// component of the edge's entity. Indexes by vertex id and by pair give
// direct access.
//
//   Store store;
//   store.AddVertex({.MachId = "m"});
//   store.AddVertex({.StateName = "A", .MachId = "m"});
//   types::EdgeData has{.MachHas = types::MachineHas{.Auto = true}};
//   TRY(store.AddEdge("m", "m:A", &has));
//   std::vector<std::string> path = TRY(store.ShortestPath("m:A", "m"));  // [m:A m]
//
// Adding an edge again merges the new kinds into the edge (flags stay set,
// "HAS" takes the new flags, new pipes are appended, relations accumulate);
// UpdateEdge replaces them. Everything returned is a copy. Edges are listed
// in the order they were added, a removal moving the last one into the
// removed one's place.
//
// Lock order: one reader-writer lock (`mu_`), always the innermost: readers
// hold it shared and writers exclusively for the whole call, so a batch or a
// removal with its edges is seen all at once. While holding it the store
// calls nothing outside itself, so callers may hold their own locks around
// store calls.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/types/types.h"

namespace morvex::graph {

inline const base::Error& ErrVertexNotFound = base::Error::Sentinel("vertex not found");
inline const base::Error& ErrEdgeNotFound = base::Error::Sentinel("edge not found");
inline const base::Error& ErrPathNotFound = base::Error::Sentinel("path not found");

// Vertex id to (vertex id to edge): outgoing edges by source (AdjacencyMap)
// or incoming edges by target (PredecessorMap). Every vertex is a key.
using EdgeMap = std::unordered_map<std::string, std::unordered_map<std::string, types::Edge>>;

// An edge of a batch between two vertices of the batch, named by their
// places in its vertex list; `data` (may be null) is merged as by AddEdge
// and only read during the call.
struct PlacedEdge {
  uint32_t source = 0;
  uint32_t target = 0;
  const types::EdgeData* data = nullptr;
};

// All vertices and edges, taken under one lock.
struct StoreSnapshot {
  std::vector<types::Vertex> vertices;
  std::vector<types::Edge> edges;
};

// One edge of a placed snapshot: its ends as places in the snapshot's vertex
// list and its kinds as flags. Pipes are left out.
struct PlacedKinds {
  uint32_t source = 0;
  uint32_t target = 0;
  uint16_t kinds = 0;     // bit 1 << RelKind for each kind but kPipe the edge carries
  types::MachineHas has;  // the flags of kHas, when set

  bool Carries(types::RelKind kind) const { return (kinds >> static_cast<int>(kind) & 1) != 0; }
};

// All vertices, their ids and the edges between them by place, taken under
// one lock: what a reader that indexes the graph itself needs, with no id
// text copied per edge and none looked up.
struct PlacedSnapshot {
  std::vector<types::Vertex> vertices;  // in the order Snapshot lists them
  std::string ids;                      // the vertices' ids back to back, in that order
  std::vector<size_t> id_ends;          // by place: where its id ends in `ids`
  std::vector<PlacedKinds> edges;       // in the order Snapshot lists them

  std::string_view Id(size_t place) const {
    size_t begin = place == 0 ? 0 : id_ends[place - 1];
    return std::string_view(ids).substr(begin, id_ends[place] - begin);
  }
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a vertex unless its id exists (the stored one stays).
  void AddVertex(const types::Vertex& vertex);
  // The vertex of an id; ErrVertexNotFound ("%w: %q") when there is none.
  base::Result<types::Vertex> Vertex(std::string_view id) const;
  std::vector<types::Vertex> Vertices() const;
  StoreSnapshot Snapshot() const;
  PlacedSnapshot Placed() const;
  size_t VertexCount() const;
  size_t EdgeCount() const;

  // Removes the vertices of the ids (unknown ids are passed over) with
  // every edge that starts or ends at one of them.
  void RemoveVertices(const std::unordered_set<std::string>& ids);
  // No vertices, no edges.
  void Reset();
  // Removes every edge that starts or ends at the id; the vertex stays.
  void RemoveIncidentEdges(std::string_view id);

  // Adds the edge (both ends must exist; a missing source is named first)
  // or merges `data` into the existing one. Null data adds no kind.
  base::Result<void> AddEdge(std::string_view source, std::string_view target,
                             const types::EdgeData* data);
  // Replaces every kind and pipe of an existing edge with `data`;
  // ErrEdgeNotFound ("%w: %q -> %q") when there is no edge.
  base::Result<void> UpdateEdge(std::string_view source, std::string_view target,
                                const types::EdgeData* data);
  // Removes the edge with its pipes; no edge is no error.
  void RemoveEdge(std::string_view source, std::string_view target);
  base::Result<types::Edge> Edge(std::string_view source, std::string_view target) const;
  std::vector<types::Edge> Edges() const;
  // Edges carrying the kind (each with its full data), from `source` only
  // unless it is empty. "PIPE" gives one edge per pipe, each holding that
  // pipe alone. A name outside the nine kinds gives nothing.
  std::vector<types::Edge> EdgesOfKind(std::string_view kind, std::string_view source) const;
  EdgeMap AdjacencyMap() const;
  EdgeMap PredecessorMap() const;
  // A shortest path over all edges, direction and kind ignored, from `from`
  // to `to` inclusive; ErrVertexNotFound or ErrPathNotFound ("%w: %q -> %q").
  base::Result<std::vector<std::string>> ShortestPath(std::string_view from,
                                                      std::string_view to) const;

  // Adds the vertices that are new (the first of equal ids wins) and the
  // edges (merging their data), all or nothing: an edge whose end is neither
  // stored nor in the batch fails with ErrVertexNotFound and changes nothing.
  base::Result<void> AddBatch(std::span<const types::Vertex> vertices,
                              std::span<const types::Edge> edges);
  // AddBatch for edges that name their ends by place in `vertices`, so that
  // no end is looked up by its id: each end is the stored vertex of that
  // id, or the first of equal ids in the batch. All or nothing: a place
  // outside the list fails with ErrVertexNotFound and changes nothing.
  base::Result<void> AddPlacedBatch(std::span<const types::Vertex> vertices,
                                    std::span<const PlacedEdge> edges);
  // An independent copy on a world of its own.
  std::unique_ptr<Store> Clone() const;

 private:
  struct Impl;
  mutable std::shared_mutex mu_;
  std::unique_ptr<Impl> impl_;  // guarded by mu_
};

}  // namespace morvex::graph
