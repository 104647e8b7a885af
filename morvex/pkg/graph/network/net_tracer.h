#pragma once
// `NetTracer`: the tracer of one local machine of a network graph. The
// mRPC source tracer underneath publishes the machine's full clock after
// every transition; the push task reads it and remembers what it sent.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/rpc/source_tracer.h"

namespace morvex::graph::network {

class NetTracer final : public rpc::SourceTracer {
 public:
  NetTracer(const std::shared_ptr<machine::Api>& mach, std::string id, std::string hash);

  // Recomputes the schema hash and the tracked states; the graph record
  // and the schema store stay as they are.
  void SchemaChange(machine::Api& mach, const machine::Schema& old_schema) override;
  std::string SchemaHash() const;
  // The machine, or null once it is gone (the machine owns its tracers).
  std::shared_ptr<machine::Api> Mach() const { return mach_.lock(); }

  const std::string mach_id;
  // Touched by the push task only.
  rpc::TracerData last_sent;
  std::vector<std::string> tags;
  uint64_t tags_time = 0;

 private:
  std::weak_ptr<machine::Api> mach_;
  mutable std::mutex mu_;
  std::string hash_;  // guarded by mu_
};

}  // namespace morvex::graph::network
