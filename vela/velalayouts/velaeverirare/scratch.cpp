/*
 * Lends out the buffers of a layout and takes them back cleared, so that a later layout can build
 * in memory already allocated. AcquireScratch looks in last_scratch, then in pooled_scratch, and
 * allocates when it finds neither; ReleaseScratch clears the record, deletes it if RetainedBytes
 * puts it over the limit, and otherwise fills the same two places in the same order. Whoever took
 * a record out owns it until giving it back and must not touch it afterwards.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaeverirare/internal.h"

// The scratch records a layout takes and gives back: one kept for the next
// layout, one more pooled, each up to what it may retain.
namespace vela::velaeverirare {
namespace scratch_detail {  // this file's helpers; a unity batch keeps them apart

std::mutex& ScratchLock() {
  static std::mutex lock;
  return lock;
}
internal::ElkScratch* last_scratch = nullptr;  // guarded by ScratchLock()
std::atomic<internal::ElkScratch*> pooled_scratch{nullptr};

}  // namespace scratch_detail

namespace internal {

using velagraph::Edge;
using velagraph::Graph;

// Counts capacities rather than sizes, because cleared vectors and strings keep their allocations,
// and those are what an idle record holds on to.
size_t RetainedBytes(const ElkScratch& s) {
  auto slab = [](const auto& slab) {
    return slab.block.size() * sizeof(typename std::decay_t<decltype(slab.block)>::value_type);
  };
  size_t bytes = slab(s.objects) + slab(s.nodes) + slab(s.opts) + slab(s.labels) + slab(s.edges) +
                 slab(s.ports) + slab(s.edge_state_values);
  for (const ElkObject& o : s.objects.block) {
    bytes += o.incident.capacity() * sizeof(Edge*) + o.abs_id.capacity();
  }
  for (const ElkNode& n : s.nodes.block) {
    bytes += (n.children.capacity() + n.ports.capacity() + n.labels.capacity()) * sizeof(void*) +
             n.id.capacity();
  }
  for (const ElkEdge& e : s.edges.block) {
    bytes += e.sections.capacity() * sizeof(ElkEdgeSection) + e.id.capacity() +
             e.container.capacity() + e.labels.capacity() * sizeof(void*) +
             (e.sources.capacity() + e.targets.capacity()) * sizeof(std::string);
    // A record keeps its sections' bends and its end ids until it is taken again.
    for (const ElkEdgeSection& section : e.sections) {
      bytes += section.bends.capacity() * sizeof(ElkPoint);
    }
    for (const std::string& end : e.sources) bytes += end.capacity();
    for (const std::string& end : e.targets) bytes += end.capacity();
  }
  for (const ElkPort& p : s.ports.block) bytes += p.id.capacity();
  for (const ElkLabel& l : s.labels.block) bytes += l.text.capacity();
  bytes += s.visits.capacity() * sizeof(ElkVisit) + s.edge_at.capacity() * sizeof(void*) +
           s.node_objects.capacity() * sizeof(void*);
  // The maps are already empty when ReleaseScratch asks, so the recorded high-water sizes stand in
  // for them.
  bytes += kMapEntryBytes * (s.object_states_size + s.edge_states_size);
  bytes += s.request.RetainedBytes() + s.bend_grids.RetainedBytes();
  return bytes;
}

ElkScratch* AcquireScratch(const Graph& g) {
  ElkScratch* s = nullptr;
  {
    std::lock_guard<std::mutex> hold(scratch_detail::ScratchLock());
    std::swap(s, scratch_detail::last_scratch);
  }
  if (s == nullptr) s = scratch_detail::pooled_scratch.exchange(nullptr);
  if (s == nullptr) s = new ElkScratch();
  if (s->object_states.empty()) s->object_states.reserve(g.objects.size());
  if (s->edge_states.empty()) s->edge_states.reserve(g.edges.size());
  // Raised even if the layout then inserts fewer entries, because room for this many was asked
  // for.
  s->object_states_size = std::max(s->object_states_size, g.objects.size());
  s->edge_states_size = std::max(s->edge_states_size, g.edges.size());
  s->objects.Reserve(g.objects.size());
  s->nodes.Reserve(g.objects.size());
  s->edges.Reserve(g.edges.size());
  s->edge_state_values.Reserve(g.edges.size());
  return s;
}

void ReleaseScratch(ElkScratch* s) {
  s->objects.Release();
  s->nodes.Release();
  s->opts.Release();
  s->labels.Release();
  s->edges.Release();
  s->ports.Release();
  s->edge_state_values.Release();
  s->request.Release();
  s->bend_grids.Release();
  s->graph = ElkGraph{};
  s->root_opts = ElkOpts{};
  s->visits.clear();
  s->edge_at.clear();
  s->node_objects.clear();
  s->root_self_loop = {};
  // The mark outlives the clear: after layouts with 500 and then 20 entries it still reads 500, if
  // the limit allows that many. Above the limit, the swap with a temporary frees the map's storage
  // and the mark starts again from 0.
  auto keep = [](auto& map, size_t& size) {
    size = std::max(size, map.size());
    if (size <= kMaxRetainedMapEntries) {
      map.clear();
    } else {
      std::decay_t<decltype(map)>().swap(map);
      size = 0;
    }
  };
  keep(s->object_states, s->object_states_size);
  keep(s->edge_states, s->edge_states_size);
  // Weighed after the clearing above, so that what counts is the memory that would stay allocated.
  if (RetainedBytes(*s) > kMaxRetainedScratchBytes) {
    delete s;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(scratch_detail::ScratchLock());
    if (scratch_detail::last_scratch == nullptr) {
      scratch_detail::last_scratch = s;
      return;
    }
  }
  // With last_scratch occupied, s goes into the pool and the record it displaces is deleted: three
  // releases in a row, starting from empty places, keep the first and the third.
  delete scratch_detail::pooled_scratch.exchange(s);
}

IdleScratch PeekIdleScratch() {
  std::lock_guard<std::mutex> hold(scratch_detail::ScratchLock());
  return {scratch_detail::last_scratch, scratch_detail::pooled_scratch.load()};
}

void DropIdleScratch() {
  ElkScratch* last = nullptr;
  {
    std::lock_guard<std::mutex> hold(scratch_detail::ScratchLock());
    std::swap(last, scratch_detail::last_scratch);
  }
  // Deleted outside the lock, so that freeing a large record holds up no other thread.
  delete last;
  delete scratch_detail::pooled_scratch.exchange(nullptr);
}

}  // namespace internal
}  // namespace vela::velaeverirare
