/*
 * Ties a source tracer to one machine and keeps the machine's schema hash under a mutex, as a
 * schema change may replace it while a push reads it.
 */
#include "morvex/pkg/graph/network/net_tracer.h"

#include "morvex/pkg/helpers/schema_hash.h"

namespace morvex::graph::network {

NetTracer::NetTracer(const std::shared_ptr<machine::Api>& mach, std::string id, std::string hash)
    : rpc::SourceTracer("net-graph-" + id, nullptr),
      mach_id(std::move(id)),
      mach_(mach),
      hash_(std::move(hash)) {
  config->SyncSchema = true;  // the full clock, every state by its index
  active = true;
  // This becomes the baseline that the first push is compared with.
  Latest(last_sent);  // queue tick 1, checksum 1, no ticks
}

void NetTracer::SchemaChange(machine::Api& mach, const machine::Schema& old_schema) {
  machine::Schema schema = mach.Schema();
  std::string hash = helpers::SchemaHash(&schema);
  CalcTrackedStates(mach.StateNames());
  // Hashing and state tracking are done by now, so the lock covers only the assignment.
  std::lock_guard lock(mu_);
  hash_ = std::move(hash);
}

std::string NetTracer::SchemaHash() const {
  std::lock_guard lock(mu_);
  return hash_;
}

}  // namespace morvex::graph::network
