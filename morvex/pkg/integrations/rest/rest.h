#pragma once
// Machines over JSON and HTTP: list and filter them, read one, create one
// from a schema, add or remove states, wait for a condition, dispose one.
//
//   auto server = morvex::integrations::rest::Server::New(ctx, machs);
//   TRY(server->Listen("127.0.0.1:0"));         // or mount server->Handler()
//   std::string addr = server->Addr();
//   ...
//   server->Close();
//
// Routes: "GET /mach", "POST /mach", "GET /mach/{id}", "POST /mach/{id}",
// "POST /mach/{id}/wait", "POST /dispose/{id}". Errors answer {"error": text}.
// Every request must name a loopback host or one of the allowed hosts in its
// Host header (DNS rebinding); no CORS header is sent, so browser pages of
// other origins cannot read answers. Every POST must come from an admitted
// Origin (403 otherwise) and say "Content-Type: application/json" (415
// otherwise), so a page of another site can change nothing with a form or a
// simple request either. Created machines are capped, and their ids may not
// hold "/", "\" or "..", since ids name files elsewhere. Waits hold no
// thread: waits for one condition share one callback on the machine's signal
// (SharedWaits), and each watches its client leaving.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/guard.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "morvex/pkg/helpers/mach_group.h"

namespace morvex::integrations {
class MachRegistry;
class SharedWaits;
}  // namespace morvex::integrations

namespace morvex::integrations::rest {

using base::Result;

// Waits held open at once; past it a wait answers 503, so clients cannot
// make the server hold unbounded subscriptions and answers.
inline constexpr size_t kMaxPendingWaits = 100000;
// Request bodies are small records and schemas; larger ones answer 413.
inline constexpr size_t kMaxBodyBytes = 1 << 20;
// Request header blocks above this answer 431.
inline constexpr size_t kMaxHeaderBytes = 16 << 10;
// Machines served at once; past it a creation answers 503. Each machine has
// a handler thread and queues of its own, so clients must not add them
// without end.
inline constexpr size_t kMaxMachines = 1024;

struct ServerOptions {
  // Host header values admitted besides loopback names.
  std::vector<std::string> allowed_hosts;
  // Browser origins admitted for POSTs besides the server's own and
  // loopback ones.
  base::http::OriginPolicy origins;
  size_t max_pending_waits = kMaxPendingWaits;
  size_t max_machines = kMaxMachines;
  // Threads running handlers when listening; a pending wait holds none.
  size_t max_handler_threads = base::http::kDefaultMaxHandlerThreads;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // An empty context becomes Background(). The list is copied.
  static std::shared_ptr<Server> New(std::optional<base::Context> ctx, helpers::MachGroup machs,
                                     ServerOptions options = {});
  ~Server();

  // The router, for mounting in another HTTP server.
  base::http::Handler Handler() const;
  // Listens on `addr` ("host:port"; port 0 picks one) and serves in the
  // background. Hosts other than loopback are logged as a warning.
  Result<void> Listen(std::string_view addr);
  // Listen, then blocks until Close.
  Result<void> ListenAndServe(std::string_view addr);
  // "host:port" of the listener, or "" before Listen.
  std::string Addr() const;
  // Stops the listener and its connections; machines stay.
  Result<void> Close();

  // The registry, in registration order.
  helpers::MachGroup Machines() const;
  size_t PendingWaits() const { return pending_->load(); }

  struct Internal;

 private:
  Server() = default;

  base::Context ctx_;
  ServerOptions options_;
  mutable std::shared_mutex mu_;  // guards http_, closed_
  std::unique_ptr<MachRegistry> machs_;
  std::shared_ptr<base::http::Router> router_;
  std::optional<base::http::Server> http_;
  base::Signal closed_;
  std::shared_ptr<std::atomic<size_t>> pending_ = std::make_shared<std::atomic<size_t>>(0);
  // The pending waits, shared with them: a mounted router's connections may
  // outlive the server.
  std::shared_ptr<SharedWaits> waits_;
};

}  // namespace morvex::integrations::rest
