#pragma once
// `Mux`: serves one source machine to any number of mRPC clients on one TCP
// listener, with a server of its own (server.h) for every accepted
// connection, disposed when its client goes away. Its machine (MuxSchema)
// holds `HasClients` while any accepted connection still has its server.
//
//   auto mux = TRY(Mux::New(ctx, "127.0.0.1:0", "agent", source, nullptr));
//   mux->Start(nullptr);
//   TRY(BindMux(mux->mach, ui_mach, "RemoteConnected", ""));
//
// Accepted connections wait at a gate (base/rpc/gate.h), all on one
// thread, until their first request is a whole "Hello"; only then does a
// connection get a server, and at most kMaxServedConnections at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/rpc/conn.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/server.h"

namespace base {
class RpcGate;
}  // namespace base

namespace morvex::rpc {

class Mux;
using MuxNewServerFn = std::function<base::Result<std::shared_ptr<Server>>(
    Mux& mux, const std::string& number, std::unique_ptr<base::Conn>& conn)>;

struct MuxOpts {
  MuxNewServerFn new_server_fn;
  std::shared_ptr<machine::Api> parent;
  std::vector<helpers::ArgsTemplate> args;
  ArgsUnmarshallerFn args_unmarshaller;
  // Handed to every default server: the key its clients must offer in
  // "Hello" (ServerOpts::hello_key).
  std::string hello_key;
};

class Mux : public machine::ExceptionHandler, public std::enable_shared_from_this<Mux> {
 public:
  static base::Result<std::shared_ptr<Mux>> New(const base::Context& ctx, std::string addr,
                                                std::string name,
                                                std::shared_ptr<machine::Api> source,
                                                const MuxOpts* opts);
  ~Mux();

  machine::Result Start(machine::Event* event);
  machine::Result Stop(machine::Event* event, bool dispose);
  // The server for one connection, started on it; the connection must
  // finish its handshake by `handshake_deadline` ({}: kHandshakeTimeout
  // after serving starts).
  base::Result<std::shared_ptr<Server>> NewServer(
      machine::Event* event, const std::string& number, std::unique_ptr<base::Conn> conn,
      std::chrono::steady_clock::time_point handshake_deadline = {});
  // The default server for one connection, not started.
  base::Result<std::shared_ptr<Server>> NewDefaultServer(const std::string& number);
  std::string Addr() const;
  void SetListener(std::unique_ptr<base::Listener> listener);

  std::shared_ptr<machine::Machine> mach;
  std::shared_ptr<machine::Api> source;
  std::string name;
  bool log_enabled = false;
  // Set before Start: how long a connection may take from its acceptance to
  // the end of its handshake (kHandshakeTimeout).
  std::chrono::nanoseconds handshake_timeout = kHandshakeTimeout;
  // Set before Start: connections served at once (kMaxServedConnections).
  int64_t max_served_connections = kMaxServedConnections;

  // ---- handlers of the mux machine ----
  bool NewServerErrEnter(machine::Event* event);
  void NewServerErrState(machine::Event* event);
  bool StartEnter(machine::Event* event);
  void StartState(machine::Event* event);
  void StartEnd(machine::Event* event);
  void ClientConnectedState(machine::Event* event);
  // The guard of HasClients ending: only once every accepted connection's
  // server is gone.
  bool HasClientsExit(machine::Event* event);
  void HealthcheckState(machine::Event*) {}
  LARIMO_METHODS(Mux, LARIMO_METHOD(NewServerErrEnter), LARIMO_METHOD(NewServerErrState),
                 LARIMO_METHOD(StartEnter), LARIMO_METHOD(StartState), LARIMO_METHOD(StartEnd),
                 LARIMO_METHOD(ClientConnectedState), LARIMO_METHOD(HasClientsExit),
                 LARIMO_METHOD(HealthcheckState), LARIMO_INHERIT(machine::ExceptionHandler))

  base::Error NewServerErr() const;
  // Servers of connections that have not gone yet.
  int64_t ServerCount() const;
  // Accepted connections still waiting for their first request.
  size_t WaitingConnections() const;

 private:
  Mux() = default;
  void Accept(std::shared_ptr<base::Listener> listener, std::shared_ptr<machine::Event> event,
              base::Context ctx);
  // A connection whose first request is a whole "Hello": its server, or
  // the error its "Hello" is answered with (ErrTooManyConns).
  base::Error Admit(std::unique_ptr<base::Conn>& conn,
                    std::chrono::steady_clock::time_point deadline,
                    const std::shared_ptr<machine::Event>& event);
  // Disposes the server of connection `number` once; counts it gone.
  void ServerGone(int64_t number, const std::shared_ptr<machine::Event>& event);
  void DisposeServers(const std::shared_ptr<machine::Event>& event);

  MuxOpts opts_;
  mutable std::mutex mu_;
  std::string addr_;                          // guarded by mu_
  std::shared_ptr<base::Listener> listener_;  // guarded by mu_
  base::Error new_server_err_;                // guarded by mu_
  // The servers of connections not gone yet, by connection number; each
  // leaves through ServerGone, which its connection's end starts.
  std::map<int64_t, std::shared_ptr<Server>> servers_;  // guarded by mu_
  std::shared_ptr<base::RpcGate> gate_;                 // guarded by mu_; while accepting
  std::atomic<int64_t> count_conns_{0};
  std::atomic<int64_t> count_disconns_{0};
};

// Mirrors the mux machine's HasClients onto `target`: `active` is added
// while clients are connected, `inactive` (or `active` when empty) removed
// when the last one leaves.
base::Result<std::string> BindMux(const std::shared_ptr<machine::Api>& mux_mach,
                                  const std::shared_ptr<machine::Api>& target,
                                  std::string_view active, std::string_view inactive);

}  // namespace morvex::rpc
