/*
 * Accepts connections for one source machine and gives each a server that lives as long as its
 * connection. Adding Start spawns a task that opens the listener and stays in the accept loop; the
 * gate passes a connection to Admit, which creates the server and enters it in a map. The end of
 * the connection, or of Start, leads to ServerGone, which takes the server out again. The map,
 * listener, gate and address share one mutex, while two counters decide when HasClients may end.
 */
#include "morvex/pkg/rpc/mux.h"

#include <cstdlib>

#include "base/rpc/gate.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/rpc/internal/until_disposed.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/states/pipes/pipes.h"

namespace morvex::rpc {

namespace {
using machine::S;

// The tasks started by handlers outlive the handler call, so they hold an exported event. A null
// event becomes an empty one, which lets them use ev.get() without a check.
std::shared_ptr<machine::Event> KeepMuxEvent(const machine::Event* event) {
  return event != nullptr ? event->Export() : std::make_shared<machine::Event>();
}
}  // namespace

base::Result<std::shared_ptr<Mux>> Mux::New(const base::Context& ctx, std::string addr,
                                            std::string name, std::shared_ptr<machine::Api> source,
                                            const MuxOpts* opts) {
  RegisterTypes();
  std::shared_ptr<Mux> mux = internal::OwnUntilDisposed(new Mux());
  if (opts != nullptr) mux->opts_ = *opts;
  mux->name = std::move(name);
  mux->source = std::move(source);
  mux->addr_ = std::move(addr);
  const char* log = std::getenv("SM_RPC_LOG_MUX");
  mux->log_enabled = log != nullptr && *log != '\0';
  machine::Opts mach_opts;
  mach_opts.tags = {"rpc-mux"};
  mach_opts.parent = mux->opts_.parent;
  // The machine gets the mux as a raw handler pointer and does not own it, hence the deleter from
  // OwnUntilDisposed that waits for running handlers.
  mux->mach = TRY(machine::Machine::NewCommon(ctx, "rm-" + mux->name, states::MuxSchema,
                                              states::MuxStates.Names(), &mach_opts, mux.get(),
                                              mux->opts_.parent));
  mux->mach->SemLogger().SetArgsMapper(helpers::LogArgsMapper);
  mux->mach->SetGroups(&states::MuxGroups, &states::MuxStates);
  return mux;
}

Mux::~Mux() {
  if (mach && !mach->IsDisposed()) mach->Dispose();
}

machine::Result Mux::Start(machine::Event* event) {
  return mach->EvAdd1(event, states::MuxStates.Start);
}

machine::Result Mux::Stop(machine::Event* event, bool dispose) {
  // Start is removed before the disposal, so its end is requested while the machine can still take
  // mutations.
  machine::Result result = mach->EvRemove1(event, states::MuxStates.Start);
  if (dispose) mach->Dispose();
  return result;
}

std::string Mux::Addr() const {
  std::lock_guard lock(mu_);
  return addr_;
}

void Mux::SetListener(std::unique_ptr<base::Listener> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

base::Error Mux::NewServerErr() const {
  std::lock_guard lock(mu_);
  return new_server_err_;
}

// Refuses the state without an error in the arguments; NewServerErrState relies on this and reads
// args without checking again.
bool Mux::NewServerErrEnter(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<A>(event->args);
  return found && args->Err;
}

void Mux::NewServerErrState(machine::Event* event) {
  auto [args, found] = machine::ParseArgsCheck<A>(event->args);
  std::lock_guard lock(mu_);
  new_server_err_ = args->Err;
}

// Without a factory, NewDefaultServer needs a source to serve, so one of the two must be set.
bool Mux::StartEnter(machine::Event*) { return opts_.new_server_fn || source; }

void Mux::StartState(machine::Event* event) {
  base::Context ctx = mach->NewStateCtx(states::MuxStates.Start);
  auto ev = KeepMuxEvent(event);
  // This pointer keeps the mux alive until Accept returns. Letting go of the other pointers
  // therefore does not end serving; ending Start does.
  std::shared_ptr<Mux> self = shared_from_this();
  base::Go("rpc-mux-listen", [self, ctx, ev] {
    if (ctx.Err()) return;
    std::shared_ptr<base::Listener> listener;
    {
      std::lock_guard lock(self->mu_);
      listener = self->listener_;
    }
    // The lock is released by now because Addr() takes mu_ itself, and a std::mutex must not be
    // locked twice by one thread.
    if (!listener) {
      base::Result<std::unique_ptr<base::Listener>> opened = base::ListenTcp(self->Addr());
      if (!opened.ok()) {
        self->mach->AddErrState(states::MuxStates.ErrNetwork, opened.error());
        // Start must not stay active with nothing listening; removing it also allows a later Start
        // to try again.
        self->mach->EvRemove1(ev.get(), states::MuxStates.Start);
        return;
      }
      listener = std::move(*opened);
      std::lock_guard lock(self->mu_);
      self->listener_ = listener;
    }
    std::string addr = listener->Addr();
    {
      std::lock_guard lock(self->mu_);
      self->addr_ = addr;
    }
    if (self->log_enabled) self->mach->Log("mux started on %s", machine::MakeLogValues(addr));
    if (helpers::TagValue(self->mach->Tags(), "addr").empty()) {
      helpers::TagSetOnMach(*self->mach, "addr", addr);
    }
    self->Accept(listener, ev, ctx);
  });
}

void Mux::StartEnd(machine::Event*) {
  std::shared_ptr<base::Listener> listener;
  {
    std::lock_guard lock(mu_);
    // Moving the listener out leaves the field empty, so the next Start opens a new one. Closing
    // it below is what gets the accept loop to leave with ErrNetClosed.
    listener = std::move(listener_);
  }
  if (listener) (void)listener->Close();
}

void Mux::Accept(std::shared_ptr<base::Listener> listener, std::shared_ptr<machine::Event> ev,
                 base::Context ctx) {
  std::string addr = listener->Addr();
  std::shared_ptr<machine::Machine> mux_mach = mach;
  base::Go("rpc-mux-ready", [mux_mach, addr] {
    mux_mach->Add1(states::MuxStates.Ready, machine::Pass(A{.Addr = addr}));
  });
  // When Start ends, every server goes with it.
  std::weak_ptr<Mux> weak = weak_from_this();
  ctx.Done().OnClose([weak, ev] {
    if (auto self = weak.lock()) {
      base::Go("rpc-mux-stop", [self, ev] { self->DisposeServers(ev); });
    }
  });
  // Connections wait at the gate, all on its one thread, until their first
  // request is a whole "Hello"; only then do they get a server.
  base::RpcGateOptions gate_options{.method = std::string(kServerHello),
                                    .refusal = ErrNoConn.Message(),
                                    .deadline = handshake_timeout};
  // The mux owns the gate and the gate owns this callback, so a strong pointer in it would form a
  // cycle. An error returned here is the answer to the client's "Hello".
  std::shared_ptr<base::RpcGate> gate = base::RpcGate::New(
      gate_options, [weak, ev, ctx](std::unique_ptr<base::Conn>& conn,
                                    std::chrono::steady_clock::time_point deadline) {
        auto self = weak.lock();
        if (!self || ctx.Err()) return base::Error::New("mux stopped");
        return self->Admit(conn, deadline, ev);
      });
  {
    std::lock_guard lock(mu_);
    gate_ = gate;
  }
  while (true) {
    base::Result<std::unique_ptr<base::Conn>> accepted = listener->Accept();
    if (!accepted.ok()) {
      // A closed listener ends the loop; other accept errors are reported and the loop goes on,
      // unless Start has ended.
      if (base::Is(accepted.error(), base::ErrNetClosed)) break;
      mach->AddErrState(states::MuxStates.Exception, accepted.error());
      if (ctx.Err()) break;
      continue;
    }
    gate->Add(std::move(*accepted));
  }
  gate->Close();
  {
    std::lock_guard lock(mu_);
    // A new Start may already have installed its own gate, which must stay.
    if (gate_ == gate) gate_.reset();
  }
  // Start is still active, so the listener closed without a stop being asked for; report it and
  // end Start to match.
  if (!ctx.Err()) {
    mach->AddErrState(states::MuxStates.Exception, base::Error::New("mux listener stopped"));
    mach->EvRemove1(ev.get(), states::MuxStates.Start);
  }
}

base::Error Mux::Admit(std::unique_ptr<base::Conn>& conn,
                       std::chrono::steady_clock::time_point deadline,
                       const std::shared_ptr<machine::Event>& ev) {
  // Checked before anything is counted, so a refused connection leaves both counters alone. With a
  // limit of 2 and two servers in the map, the third gets ErrTooManyConns.
  if (ServerCount() >= max_served_connections) return ErrTooManyConns;
  mach->Add1(states::MuxStates.ClientConnected, machine::Pass(A{.Addr = conn->RemoteAddr()}));
  int64_t number = ++count_conns_;
  base::Result<std::shared_ptr<Server>> server =
      NewServer(ev.get(), std::to_string(number), std::move(conn), deadline);
  if (!server.ok()) {
    mach->Log("failed to create a new server: %s", machine::MakeLogValues(server.error()));
    // Balances the increment of count_conns_ above; otherwise the counters would never meet again
    // and HasClients could not end.
    count_disconns_++;
    return base::Error();  // the connection went with the failed server
  }
  {
    std::lock_guard lock(mu_);
    // The entry and HasClients must be in place before the end of the connection is watched: a
    // connection already over may lead to ServerGone at once, which would find no entry and leave
    // the server behind.
    servers_.emplace(number, *server);
  }
  mach->EvAdd1(ev.get(), states::MuxStates.HasClients);
  // Whenever its connection ends (also before this line), the server goes.
  std::weak_ptr<Mux> weak = weak_from_this();
  (*server)->HandedConnEnded().OnClose([weak, number, ev] {
    if (auto self = weak.lock()) {
      base::Go("rpc-mux-gone", [self, number, ev] { self->ServerGone(number, ev); });
    }
  });
  return base::Error();
}

// Both the connection's end and DisposeServers come here. Whoever erases the entry first stops the
// server, outside the lock, and the other returns early, so a connection is counted gone once.
void Mux::ServerGone(int64_t number, const std::shared_ptr<machine::Event>& ev) {
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(mu_);
    auto found = servers_.find(number);
    if (found == servers_.end()) return;  // already gone
    server = std::move(found->second);
    servers_.erase(found);
  }
  server->Stop(ev.get(), true);
  // Counted before the removal, because HasClientsExit compares the counters and would otherwise
  // refuse it for the last client.
  count_disconns_++;
  mach->EvRemove1(ev.get(), states::MuxStates.HasClients);
}

void Mux::DisposeServers(const std::shared_ptr<machine::Event>& ev) {
  std::vector<int64_t> numbers;
  {
    std::lock_guard lock(mu_);
    // Only the numbers are copied, since ServerGone locks mu_ and erases from the map being walked
    // here.
    for (const auto& [number, server] : servers_) numbers.push_back(number);
  }
  for (int64_t number : numbers) ServerGone(number, ev);
}

size_t Mux::WaitingConnections() const {
  std::lock_guard lock(mu_);
  return gate_ ? gate_->Pending() : 0;
}

int64_t Mux::ServerCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(servers_.size());
}

// With three connections counted and two gone, 3 != 2 keeps HasClients; the third departure makes
// it 3 == 3 and lets it end.
bool Mux::HasClientsExit(machine::Event*) { return count_conns_.load() == count_disconns_.load(); }

void Mux::ClientConnectedState(machine::Event* event) {
  // Removes itself so that the next connection can activate the state anew.
  mach->EvRemove1(event, states::MuxStates.ClientConnected);
}

base::Result<std::shared_ptr<Server>> Mux::NewServer(
    machine::Event* event, const std::string& number, std::unique_ptr<base::Conn> conn,
    std::chrono::steady_clock::time_point handshake_deadline) {
  std::shared_ptr<Server> server;
  if (opts_.new_server_fn) {
    // The factory gets the connection by reference and may take it, which leaves it null and skips
    // SetConn below. On failure, a connection still held here is destroyed on return.
    server = TRY(opts_.new_server_fn(*this, number, conn));
  } else {
    server = TRY(NewDefaultServer(number));
  }
  if (conn) server->SetConn(std::move(conn), handshake_deadline);
  // Start comes after SetConn, so the server finds its connection when it starts.
  server->mach->EvAdd1(event, states::ServerStates.Start);
  return server;
}

base::Result<std::shared_ptr<Server>> Mux::NewDefaultServer(const std::string& number) {
  ServerOpts opts;
  opts.parent = mach;
  opts.args = opts_.args;
  opts.args_unmarshaller = opts_.args_unmarshaller;
  opts.hello_key = opts_.hello_key;
  // The address is empty because the connection is handed over later. The context is the mux
  // machine's, and a mux named "agent" names its third server "agent-3".
  return Server::New(mach->Context(), "", name + "-" + number, source, &opts);
}

base::Result<std::string> BindMux(const std::shared_ptr<machine::Api>& mux_mach,
                                  const std::shared_ptr<machine::Api>& target,
                                  std::string_view active, std::string_view inactive) {
  if (active.empty()) return base::Error::New("active state must be set");
  return morvex::states::pipes::Bind(mux_mach, target, states::MuxStates.HasClients, active,
                                     inactive.empty() ? active : inactive);
}

}  // namespace morvex::rpc
