#pragma once
// `Arena`: the storage of one layout run's nodes, edges, labels, grouping
// records and points. Records are made in chunks and never move or vanish
// before the arena does, so every reference to them is a plain pointer, and
// point identity (which snapshots and routes rely on) is an address.
//
//   auto arena = std::make_shared<layoutgraph::Arena>();
//   layoutgraph::Graph graph(arena);
//   layoutgraph::Node* node = arena->NewNode(1, 100, 40);
//   node->SetTopLeft(arena->NewPoint(10, 20));  // non-owning PointRef
//
// Points come back as PointRefs that alias the arena's storage without
// owning it: copying them costs no reference count, and they must not
// outlive the arena. An arena belongs to the task that owns its graphs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_chunks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_text.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_marks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/list_storage.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::layoutgraph {

// Records made one after another in contiguous chunks that never move: a
// walk in making order reads memory in order. Chunks start small and
// double up to kMaxChunk records, so a small arena stays small; their
// memory is the arena's chunks' and goes with them.
template <typename T, size_t kMaxChunk>
class RecordStore {
 public:
  explicit RecordStore(ArenaChunks& memory) : memory_(memory) {}
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_t c = 0; c < chunks_.size(); ++c) {
        size_t filled = c + 1 == chunks_.size() ? used_ : ChunkSize(c);
        for (size_t i = 0; i < filled; ++i) chunks_[c][i].~T();
      }
    }
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (used_ == capacity_) {
      size_t capacity = ChunkSize(chunks_.size());
      // Held by memory_ from here, whatever push_back does.
      chunks_.push_back(static_cast<T*>(memory_.Take(capacity * sizeof(T))));
      capacity_ = capacity;
      used_ = 0;
    }
    T* record = ::new (chunks_.back() + used_) T(std::forward<Args>(args)...);
    ++used_;
    ++size_;
    return *record;
  }
  size_t size() const { return size_; }

 private:
  static_assert(alignof(T) <= ArenaChunks::kAlignment);
  static constexpr size_t kFirstChunk = std::min<size_t>(8, kMaxChunk);
  static_assert(kMaxChunk * sizeof(T) < 64 * 1024, "a full chunk stays under 64 KiB");
  static size_t ChunkSize(size_t chunk) {
    size_t n = kFirstChunk;
    for (size_t c = 0; c < chunk && n < kMaxChunk; ++c) n *= 2;
    return std::min(n, kMaxChunk);
  }

  ArenaChunks& memory_;
  std::vector<T*> chunks_;  // raw memory until a record is made in it
  size_t used_ = 0;         // records in the last chunk
  size_t capacity_ = 0;     // records the last chunk holds
  size_t size_ = 0;
};

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A node of that ID and size: unplaced, no edges, no near set, kind
  // Square.
  Node* NewNode(int64_t id, double width, double height);
  Edge* NewEdge();
  Label* NewLabel();
  // A label of that text (a copy in the arena's memory), unplaced and of no
  // size.
  Label* NewLabel(std::string_view text);
  Cluster* NewCluster();
  Sequence* NewSequence();
  Tree* NewTree();
  // A tree of that node: no children, parent or sentinel edge; orientation
  // code 0 (TopLeft).
  Tree* NewTree(Node* node);
  Hierarchy* NewHierarchy();
  // A copy of `text` in the arena's memory, for its records.
  ArenaText NewText(std::string_view text) { return texts_.New(text); }
  // This arena's copy of a text of any arena; none stays none.
  ArenaText CopyText(const ArenaText& text) { return text ? texts_.New(*text) : ArenaText(); }
  // Aliases the arena's storage without owning it.
  geo::PointRef NewPoint(double x, double y) {
    return geo::PointRef(std::shared_ptr<geo::Point>(), &points_.emplace_back(geo::Point{x, y}));
  }

  // The memory of the lists the arena's records hold.
  ListStorage& Lists() { return lists_; }

  size_t NodeCount() const { return nodes_.size(); }
  size_t EdgeCount() const { return edges_.size(); }
  size_t PointCount() const { return points_.size(); }

  // The nodes of this arena's graphs whose boxes were written since a
  // transaction last captured or restored its baseline (each node marks
  // itself on a write).
  GeometryMarks geometry_marks;

 private:
  // Neither store nor std::deque ever relocates its elements. Nodes and
  // edges are large: their own stores keep them contiguous, one after
  // another, where a deque would give each its own allocation. A chunk
  // stays under 64 KiB, the size whose release makes malloc sweep its
  // small free lists.
  // The memory of the stores' and lists' chunks: declared first, so it
  // goes last.
  ArenaChunks chunks_;
  // Next, so it goes after the records: their lists give their blocks
  // back as the records are destroyed.
  ListStorage lists_{&chunks_};
  RecordStore<Node, 64> nodes_{chunks_};
  RecordStore<Edge, 128> edges_{chunks_};
  // Most nodes and many edges carry one: a deque chunk holds a dozen,
  // these chunks up to 1024.
  RecordStore<Label, 1024> labels_{chunks_};
  std::deque<Cluster> clusters_;
  std::deque<Sequence> sequences_;
  std::deque<Tree> trees_;
  std::deque<Hierarchy> hierarchies_;
  // Three or more points a node and edge: a deque chunk holds 32 of them,
  // these chunks 4000, and making one is a store where the deque also
  // walks its chunk map.
  RecordStore<geo::Point, 4000> points_{chunks_};
  TextStore texts_{chunks_};
};

}  // namespace vela::layoutgraph
