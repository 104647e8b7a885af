#pragma once
// A history graph's tracker of one machine; package-private.
#include <memory>
#include <mutex>
#include <string>

#include "morvex/pkg/graph/histgraph/history_graph.h"
#include "morvex/pkg/history/sql/memory.h"
#include "morvex/pkg/rpc/network_machine.h"

namespace morvex::graph::histgraph {

// One machine's replica and recorder. `mx` serialises clock updates with
// disposal.
struct HistoryGraph::Tracker {
  std::mutex mx;
  std::shared_ptr<rpc::NetworkMachine> replica;
  std::shared_ptr<rpc::NetMachInternal> internal;
  std::shared_ptr<history::sql::Memory> mem;
  std::string hash;
  size_t states = 0;
  uint8_t shard = 0;
  bool disposed = false;  // guarded by mx

  void Apply(const machine::Time& time, uint64_t queue_tick, uint32_t mach_tick) {
    std::lock_guard lock(mx);
    if (disposed || time.size() != states) return;
    internal->Lock();
    internal->UpdateClock(time, queue_tick, mach_tick);  // releases the clock lock
  }

  void Dispose() {
    std::lock_guard lock(mx);
    if (disposed) return;
    disposed = true;
    (void)mem->Dispose();
    replica->Dispose();
  }
};

}  // namespace morvex::graph::histgraph
