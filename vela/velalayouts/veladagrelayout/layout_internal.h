#pragma once
// What the files of the Dagre adapter share: the object index, the reused
// scratch record with its one-slot pool, the point allocators, and the
// adjustment passes that run between the engine's read-back and the final
// route pass. Never included from another package.
//
// Objects are numbered by the index (ObjectIndex) in order of first
// appearance: first every object of the board's objects list, then, once
// the engine's result has been read back, the root, the edge ends and all
// their ancestors and descendants (CloseOver). Parents, children and edge
// ends are kept as index numbers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/spacing.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/veladagrelayout/engine.h"
#include "vela/velalayouts/veladagrelayout/layout.h"

namespace vela::veladagrelayout::internal {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

// No index; the parent of the absent entry.
inline constexpr int32_t kNoIndex = -1;
// Below this many entries the index searches its list instead of a map.
inline constexpr size_t kSmallIndex = 32;
// Up to this many edges, parallel edges are counted by comparing pairs.
inline constexpr size_t kPairwiseEdges = 32;
// A scratch record that held more than this many objects, edges or board
// objects is dropped rather than pooled, so one huge board does not keep
// its storage for the life of the process.
inline constexpr size_t kMaxPooledEntries = 4096;
// The cross-rank work lists keep their storage only up to this capacity.
inline constexpr size_t kMaxPooledWorkList = 16384;

struct LayoutScratch;

// The margin and padding of one entry, computed once per layout.
struct ObjectSpacing {
  geo::Spacing margin;
  geo::Spacing padding;
  bool known = false;
};

struct ObjectIndex {
  LayoutScratch* sc = nullptr;
  Graph* g = nullptr;
  // Entry i is the object with index i; one entry may be null (the missing
  // parent of the topmost object).
  std::vector<Object*> objs;
  // Object to index; only once the index has more than kSmallIndex entries
  // (has_map), else lookups search objs from the front.
  std::unordered_map<const Object*, int32_t> index;
  bool has_map = false;
  std::vector<int32_t> at;       // per position of g->objects: its entry
  std::vector<int32_t> last_at;  // per entry: last position in g->objects, -1 when not there
  int32_t distinct = 0;          // entries when the build over g->objects ended
  int32_t root = kNoIndex;       // set by CloseOver
  std::vector<int32_t> parent;   // per entry; -1 for the absent entry
  // Children of entry i: child_list[child_start[i] .. child_start[i + 1]).
  std::vector<int32_t> child_start;
  std::vector<int32_t> child_list;
  std::vector<int32_t> edge_src;  // per edge of g->edges
  std::vector<int32_t> edge_dst;
  std::vector<ObjectSpacing> spacings;  // made on the first Spacing call
  // The top-left points the read-back wrote, one per entry below distinct.
  std::vector<geo::PointRef> top_lefts;

  std::pair<int32_t, bool> Lookup(const Object* o) const;
  // The entry of `o` (null allowed), added first when it has none.
  int32_t Add(Object* o);
  // The engine node that stands for the entry: its last board position.
  int32_t Node(int32_t i) const { return last_at[i]; }
  std::span<const int32_t> Children(int32_t i) const {
    return {child_list.data() + child_start[i],
            static_cast<size_t>(child_start[i + 1] - child_start[i])};
  }
  // Adds the root, the edge ends and every ancestor and descendant, and
  // fills parent, children and edge ends. Nothing adds entries after it.
  void CloseOver();
  // The entry's (margin, padding) as Object::Spacing gives them.
  std::pair<geo::Spacing, geo::Spacing> Spacing(int32_t i);
  int32_t Size() const { return static_cast<int32_t>(objs.size()); }

  // Empties the index, keeping the storage of its lists.
  void Reset();

  int32_t Insert(Object* o);
  void MakeMap(size_t size_hint);
};

// Cross-rank working state (cross_rank.cpp); opaque here.
struct CrossRankState;
struct CrossRankStateDeleter {
  void operator()(CrossRankState* state) const;
};
// Drops the state's links into the graph; false when it grew too large to
// keep.
bool ReleaseCrossRankState(CrossRankState& state);

// One record per running layout, reused between layouts through a pool of
// one slot. Every list keeps its capacity between layouts (up to the limits
// of Release).
struct LayoutScratch {
  ObjectIndex ix;
  std::vector<Object*> resolved_src;
  std::vector<Object*> resolved_dst;
  std::vector<int32_t> counts;
  std::vector<uint8_t> cycle_state;
  EngineInput in;
  EngineOutput out;
  // Rank spacing.
  std::vector<std::pair<double, int32_t>> rank_items;
  std::vector<int32_t> rank_block;
  std::vector<std::span<const int32_t>> ranks;
  std::vector<uint32_t> ancestor_ints;
  std::vector<double> ancestor_pos;
  // Working lists of the final route pass.
  std::vector<geo::PointRef> route_work;
  std::unique_ptr<CrossRankState, CrossRankStateDeleter> cross;

  // Resets the index and builds it over g's objects.
  ObjectIndex& BuildIndex(Graph& g);
  // Readies the record for the pool: false when it grew too large to keep.
  // Drops every link into the laid-out graph.
  bool Release();
};

// The pooled record, or a new one.
std::unique_ptr<LayoutScratch> GetScratch();
// Keeps `s` in the pool when it may be kept and the slot is empty.
void PutScratch(std::unique_ptr<LayoutScratch> s);

// Hands out points in blocks of at least `hint`; each point is a
// geo::PointRef that shares its block's ownership, so the graph keeps a
// block alive as long as it holds one of its points.
class PointArena {
 public:
  // n consecutive points of one block.
  struct Slice {
    std::shared_ptr<geo::Point[]> block;
    geo::Point* first = nullptr;
    size_t size = 0;
    geo::PointRef Ref(size_t i) const { return geo::PointRef(block, first + i); }
  };

  explicit PointArena(size_t hint) : hint_(hint) {}
  // n fresh points at (0, 0).
  Slice Take(size_t n);
  geo::PointRef New(double x, double y);
  // Blocks made so far, and the size of the last (for tests).
  size_t Blocks() const { return blocks_; }
  size_t LastBlockSize() const { return size_; }

 private:
  size_t hint_;
  std::shared_ptr<geo::Point[]> block_;
  size_t used_ = 0;
  size_t size_ = 0;
  size_t blocks_ = 0;
};

// Hands out slots for point references in blocks of at least `hint`: the
// working lists a layout builds before moving them into routes.
class PointRefArena {
 public:
  explicit PointRefArena(size_t hint) : hint_(hint) {}
  std::span<geo::PointRef> Take(size_t n);
  size_t Blocks() const { return blocks_.size(); }
  size_t LastBlockSize() const { return blocks_.empty() ? 0 : blocks_.back().size(); }

 private:
  size_t hint_;
  std::vector<std::vector<geo::PointRef>> blocks_;
  size_t used_ = 0;
};

// The integer a graph data key holds: an integer, a float that is a whole
// number, or a decimal text with an optional sign; at least 0. Without the
// key, `fallback`.
base::Result<int64_t> DiagramSpacing(const std::map<std::string, base::Any>& data,
                                     std::string_view key, int64_t fallback);

// The decimal text of a node number; 100 to 1023 from a table built once.
std::string NodeID(int32_t n);

// Final label and icon positions before the engine runs.
void PositionLabelsIcons(Object& o);

// The engine's ends of an edge: containers (objects with children, other
// than classes and SQL tables) are replaced by an object inside them, and
// an edge drawn against its arrow (a <- b) is turned round.
class EndpointResolver {
 public:
  explicit EndpointResolver(const Graph& g) : g_(g) {}
  std::pair<Object*, Object*> Resolve(const Edge& e);

  struct ContainerEndpoints {
    Object* head = nullptr;  // where edges entering the container end
    Object* tail = nullptr;  // where edges leaving it start
  };
  ContainerEndpoints Endpoints(Object* container);

 private:
  const Graph& g_;
  std::unordered_map<const Object*, ContainerEndpoints> cache_;
};

// (head, tail) of the longest chain of edges between the container's
// children.
EndpointResolver::ContainerEndpoints GetLongestEdgeChainEndpoints(const Graph& g, Object* c);
// Walking up from x, the first object that is c or whose parent is c.
Object* InContainer(Object* x, const Object* c);

// Per edge, the number of edges with the same resolved (source,
// destination), and that plus the reverse pairs; carved from `buffer`.
std::pair<std::span<const int32_t>, std::span<const int32_t>> CountParallelEdgesInto(
    std::vector<int32_t>& buffer, std::span<Object* const> src, std::span<Object* const> dst);

// Writes the engine's boxes (top-lefts into `top_lefts`, one per entry
// below distinct) and routes into the graph; an edge left with fewer than
// two points is an error.
base::Result<void> ReadBack(Graph& g, LayoutScratch& sc, PointArena::Slice top_lefts);
// The engine's input for g, as a layout would build it (for tests).
base::Result<EngineInput> EngineInputFor(const base::Context& ctx, Graph& g, const DagreOpts& opts);

// The adjustment passes, in the order the layout runs them.
void AdjustRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal, double rank_sep);
void AdjustCrossRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal);
void FitContainerPadding(const base::Context& ctx, Graph& g, ObjectIndex& ix);
// Cuts every route to its shapes' outlines and makes it a curve; `work` is
// a reused working list.
void FinishRoutes(Graph& g, std::vector<geo::PointRef>& work);

}  // namespace vela::veladagrelayout::internal
