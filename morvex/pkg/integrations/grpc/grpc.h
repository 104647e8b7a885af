#pragma once
// Machines over gRPC (service "smgrpc.MorvexService", contract in api.proto):
// list and filter them, read one, create one from a schema, add or remove
// states, wait for a condition, dispose one.
//
//   auto server = morvex::integrations::grpc::Server::New(ctx, machs);
//   TRY(server->Listen("127.0.0.1:0"));  // serves in the background
//   std::string addr = server->Addr();
//   ...
//   server->Close();
//
// The transport is plain HTTP/2 without authentication: it listens on
// loopback unless told otherwise (then it logs a warning), and every call
// must name a loopback host or an allowed one as its authority. Waits hold no
// thread: waits for one condition share one callback on the machine's signal
// (SharedWaits), and each ends on the condition, the client's deadline (gRPC
// ends the call), the client leaving or Close. Calls run on gRPC's callback
// threads; mutations run there too, so a machine's handlers delay only the
// call that runs them. Created machines are capped, and their ids may not
// hold "/", "\" or "..", since ids name files elsewhere.
//
// Lock order: mu_ and the registry's lock, never nested; neither is held
// while a machine is mutated, waited on, serialized or disposed.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "morvex/pkg/helpers/mach_group.h"

namespace grpc {
class ServerBuilder;
}  // namespace grpc

namespace morvex::integrations {
class MachRegistry;
}  // namespace morvex::integrations

namespace morvex::integrations::grpc {

using base::Result;

// Waits held open at once; past it a wait answers RESOURCE_EXHAUSTED, so
// clients cannot make the server hold unbounded subscriptions and calls.
inline constexpr size_t kMaxPendingWaits = 100000;
// Request messages are small records and schemas; larger ones are refused
// by the transport with RESOURCE_EXHAUSTED before they are decoded.
inline constexpr int kMaxMessageBytes = 1 << 20;
// Machines served at once; past it a creation answers RESOURCE_EXHAUSTED.
// Each machine holds queues, a schema and its registrations, so clients must
// not add them without end.
inline constexpr size_t kMaxMachines = 1024;

struct ServerOptions {
  // Authorities (the HTTP/2 Host) admitted besides loopback names; a call
  // naming another answers PERMISSION_DENIED "forbidden host".
  std::vector<std::string> allowed_hosts;
  size_t max_pending_waits = kMaxPendingWaits;
  size_t max_machines = kMaxMachines;
  // Runs on the builder before the server starts: more services or options
  // (benchmarks register a bare method this way).
  std::function<void(::grpc::ServerBuilder&)> configure;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // An empty context becomes Background(); machines created over the wire
  // get it as their parent, and once it ends creation answers UNAVAILABLE.
  // The list is copied.
  static std::shared_ptr<Server> New(std::optional<base::Context> ctx, helpers::MachGroup machs,
                                     ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `addr` ("host:port"; port 0 picks one; an empty host means
  // 127.0.0.1) and serves in the background. Hosts other than loopback are
  // logged as a warning.
  Result<void> Listen(std::string_view addr);
  // Listen, then blocks until Close; a Close ends it without an error.
  Result<void> ListenAndServe(std::string_view addr);
  // "host:port" of the listener, or "" before Listen.
  std::string Addr() const;
  // Stops at once: the listener and connections close and calls in
  // progress end (pending waits answer CANCELLED). Machines stay.
  Result<void> Close();

  // The registry, in registration order.
  helpers::MachGroup Machines() const;
  size_t PendingWaits() const { return pending_->load(); }

  struct Impl;  // grpc.cpp: the service and the transport

 private:
  Server() = default;

  base::Context ctx_;
  ServerOptions options_;
  mutable std::shared_mutex mu_;  // guards addr_, impl_'s transport
  std::unique_ptr<MachRegistry> machs_;
  std::string addr_;
  std::unique_ptr<Impl> impl_;
  base::Signal closed_;
  // Shared with the calls in flight, which may end after the server.
  std::shared_ptr<std::atomic<size_t>> pending_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace morvex::integrations::grpc
