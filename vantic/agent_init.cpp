// Bringing a base agent to life: Init, Start, Stop and the address file of
// the inter-process endpoint.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/json/escape.h"
#include "base/signal/signal.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"
#include "vantic/agent.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"

namespace vantic {
namespace {

namespace mm = morvex::machine;

// The inter-process endpoint serves the agent machine to local programs
// only: it listens on loopback, never on every interface.
constexpr std::string_view kIpcListenAddr = "127.0.0.1:0";

// The debug relay listens this many ports above the debugger's feed, past
// the debugger's web and SSH front-ends.
constexpr int kDebugRelayPortOffset = 3;
// The debug relay's rotation and the transitions it replays to a debugger
// that connects again.
constexpr int kDebugRelayReplayMax = 1000;
constexpr int kDebugRelayIntervalTx = 10000;
constexpr auto kDebugRelayIntervalTime = std::chrono::hours(24);

bool InitIsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

}  // namespace

namespace agent_init_detail {  // this file's helpers; a unity batch keeps them apart

// Tells how the first transition that adds Start ended, whoever drains it,
// and the error the machine stored during it (a handler's panic).
class StartWatch : public mm::TracerNoOp {
 public:
  explicit StartWatch(base::Error err_before) : err_before_(std::move(err_before)) {
    id = "vantic.start-watch";
  }
  // Only the end of each transition, without its lists.
  mm::TracerUses Uses() const override { return {.queue = false, .phases = false, .lists = false}; }
  void TransitionEnd(const std::shared_ptr<mm::Transition>& tx) override {
    if (ended_.IsClosed() || tx->mutation == nullptr || tx->mutation->is_check ||
        tx->Type() != mm::MutationType::kAdd || !tx->CallsAny({states::AgentBaseStates.Start})) {
      return;
    }
    // Both published by the signal's close, read after it.
    accepted_ = tx->is_accepted.load();
    if (!accepted_ && tx->machine != nullptr) {
      base::Error now = tx->machine->Err();
      if (!now.SameAs(err_before_)) failure_ = now;
    }
    ended_.Close();
  }
  const base::Signal& Ended() const { return ended_; }
  bool Accepted() const { return accepted_; }
  const base::Error& Failure() const { return failure_; }

 private:
  base::Error err_before_;
  base::Signal ended_;
  bool accepted_ = false;
  base::Error failure_;
};

// The machine's report of a handler that ran past its timeout, taken off
// its internal error channel (other internal errors cancel nothing); none
// when it said nothing.
base::Error ReportedHandlerTimeout(mm::Machine& mach) {
  mm::ErrorChannel reports = mach.ErrInternal();
  for (base::Result<mm::InternalError> report = reports.TryPop(); report.ok();
       report = reports.TryPop()) {
    if (base::Is(report->err, mm::ErrHandlerTimeout)) return report->err;
  }
  return {};
}

}  // namespace agent_init_detail

base::Result<void> AgentBase::InitWith(AgentAPI* impl, mm::HandlerRecord record,
                                       shared::Config* cfg, mm::LogArgsMapperFn mapper,
                                       const std::function<void(mm::Machine&)>& set_groups) {
  // 1. Every base state must be in the agent's schema.
  for (const std::string& name : states::AgentBaseStates.Names()) {
    if (std::find(states_.begin(), states_.end(), name) == states_.end()) {
      return base::Errorf("AgentBaseStates not implemented: %w",
                          base::Errorf("missing state: %s", name));
    }
  }
  if (cfg == nullptr) return base::Errorf("no configuration");
  // 2-4. The concrete agent, the session id, the configuration.
  agent_impl_ = impl;
  cfg->SessionID = morvex::helpers::RandId(16);
  TRY(SetConfigBase(cfg));

  // 5-6. The embedded debugger is not part of this program yet. The debug
  // relay listens next to the debugger's feed (its port plus 3) and takes
  // the telemetry of the machines made from now on.
  if (!cfg->Debug.DBGAddr.empty()) {
    if (cfg->Debug.DBGEmbed) LogWarn("dbg", base::Errorf("the embedded debugger is unavailable"));
    base::Result<std::string> listen = cfg->Debug.DbgAddrListen();
    if (!listen.ok()) return listen.error();
    auto [host, port] = TRY(shared::SplitHostPort(*listen));
    base::Result<int> port_number = shared::PortWithRoomAfter(*listen, port, kDebugRelayPortOffset);
    if (!port_number.ok()) return base::Errorf("debugger address: %w", port_number.error());
    std::string relay =
        shared::JoinHostPort(host, std::to_string(*port_number + kDebugRelayPortOffset));
    // The machine does not exist yet, but the process may run other
    // threads: only the guarded setting is written here.
    morvex::helpers::SetEnvSetting("SM_DBG_ADDR", relay);
    TRY(StartDebugRelay(relay, *listen));
  }

  // 7-8. The machine, with the concrete agent bound by name, and its groups.
  mm::Opts opts;
  opts.dont_log_id = true;
  opts.handler_timeout = kAgentHandlerTimeout;
  std::shared_ptr<mm::Machine> mach =
      TRY(mm::Machine::NewCommon(ctx_, cfg->Agent.ID, mach_schema_, states_, &opts, record));
  set_groups(*mach);
  mach_ = mach;
  AttachMachine(mach);

  // 9. Log level, argument mapper and telemetry from the environment.
  shared::MachTelemetry(mach, std::move(mapper));

  // 10-11. The start banner.
  for (std::string_view line :
       {"", "----- ----- -----", "", "----- START -----", "", "----- ----- -----", ""}) {
    Log(line);
  }

  // 12-13. The inter-process endpoint and its address file. The endpoint
  // serves only clients that offer its key in "Hello"; the address file,
  // which this user alone can read, hands the key to the REPL and to a
  // second start.
  std::string key = TRY(morvex::rpc::NewHelloKey());
  morvex::rpc::MuxOpts mux_opts;
  mux_opts.parent = mach;
  mux_opts.hello_key = key;
  mux_ = TRY(morvex::rpc::Mux::New(ctx_, std::string(kIpcListenAddr), cfg->Agent.ID + "-ipc", mach,
                                   &mux_opts));
  // Started by the address task: listening is asynchronous anyway, and the
  // first transition of the endpoint's machine waits for its handler
  // threads, which Init need not do.
  StartAddrTask(key);

  // 14. The REPL endpoint is not part of this program yet.
  if (cfg->Debug.REPL) LogWarn("REPL", base::Errorf("the REPL is unavailable"));
  // 15. The profiling server; its errors do not stop the agent.
  if (!cfg->Debug.ProfilerAddr.empty()) StartProfiler(cfg->Debug.ProfilerAddr);

  // 16.
  Log("initialized", "id", cfg->Agent.ID);
  return {};
}

void AgentBase::StartAddrTask(const std::string& key) {
  std::shared_ptr<AgentBase> self = shared_from_this();
  std::shared_ptr<morvex::rpc::Mux> mux = mux_;
  std::shared_ptr<mm::Machine> mach = mach_;
  // Taken now: the configuration may change (or go) while the task waits.
  std::string path = (std::filesystem::path(cfg_->Agent.Dir) / (mach->Id() + ".addr")).string();
  // The signals are taken here, before the task and any Stop can run.
  base::Signal ready = mux->mach->When1(morvex::rpc::states::MuxStates.Ready, ctx_);
  base::Signal mach_disposed = mach->WhenDisposed();
  base::Signal mux_disposed = mux->mach->WhenDisposed();
  base::Go("agent-addr", [self, mux, mach, path, key, ready, mach_disposed, mux_disposed] {
    if (self->ctx_.Err() || mach->IsDisposed()) return;
    mux->Start(nullptr);
    // A Stop that came meanwhile found the endpoint not yet started.
    if (mach->IsDisposed()) {
      mux->Stop(nullptr, true);
      return;
    }
    base::WaitAny(self->ctx_, base::kNoDeadline, {ready, mach_disposed, mux_disposed});
    if (self->ctx_.Err() || mach->IsDisposed() ||
        !mux->mach->Is1(morvex::rpc::states::MuxStates.Ready)) {
      return;
    }
    std::string addr = mux->Addr();
    if (base::Error err = morvex::rpc::WriteAddrFile(path, {.addr = addr, .key = key})) {
      mach->AddErr(err);
      return;
    }
    self->Log("ipc_ready", "addr", addr);
  });
}

base::Result<void> AgentBase::StartDebugRelay(const std::string& relay_addr,
                                              const std::string& feed_addr) {
  namespace relay = morvex::tools::relay;
  relay::types::CliArgs args{.Debug = cfg_->Debug.Verbose, .Name = cfg_->Agent.ID};
  // The agent's handler timeout, for the agent's reason: a start handler
  // held past 100 ms by a loaded machine cancels Start, and the relay then
  // refuses every machine's schema (its server may still be serving).
  args.HandlerTimeout = kAgentHandlerTimeout;
  std::weak_ptr<AgentBase> weak = weak_from_this();
  args.Output = [weak](std::string_view format, std::vector<base::Any> values) {
    std::shared_ptr<AgentBase> self = weak.lock();
    if (!self) return;
    std::string text = mm::SprintfValues(format, values);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    self->Log(text, "source", "relay");
  };
  relay::types::ArgsRotateDbg rotate;
  rotate.ListenAddr = relay_addr;
  rotate.FwdAddrs = cfg_->Debug.DBGAddrsFwd;
  rotate.FwdAddrs.push_back(feed_addr);
  rotate.FwdReplayMax = kDebugRelayReplayMax;
  rotate.IntervalTx = kDebugRelayIntervalTx;
  rotate.IntervalTime = kDebugRelayIntervalTime;
  rotate.Dir = (std::filesystem::path(cfg_->Agent.Dir) / "dbg").string();
  rotate.OutputMach = true;
  rotate.Filename = "";
  args.RotateDbg = std::move(rotate);
  relay_ = TRY(relay::Relay::New(ctx_, std::move(args)));
  mm::Result started = relay_->Start(nullptr);
  // The relay's failures do not fail Init, but they are not silent: the
  // feed of every machine made from now on depends on it. A Start queued
  // behind another thread's transition of the relay (its health check, a
  // feed) runs later and is no failure.
  const relay::states::RelayStatesDef& rs = relay::states::RelayStates();
  if (started == mm::Result::kCanceled || relay_->Mach->Is1(rs.Exception)) {
    base::Error why = agent_init_detail::ReportedHandlerTimeout(*relay_->Mach);
    if (why.IsNil()) why = relay_->Mach->Err();
    if (why.IsNil()) why = base::Errorf("Start was canceled");
    LogWarn("debug relay did not start", why, "addr", relay_addr);
  }
  return {};
}

// FIXME: the process has no profiler of its own yet; the server answers
// /debug/vars with the build's version and the agent machine's counters.
void AgentBase::StartProfiler(const std::string& addr) {
  base::Result<std::pair<std::string, std::string>> split = shared::SplitHostPort(addr);
  base::Result<int> port = split.ok() ? shared::PortWithRoomAfter(addr, split->second, 0)
                                      : base::Result<int>(split.error());
  if (!port.ok()) {
    LogWarn("profiler", base::Errorf("bad address %q", addr));
    return;
  }
  base::http::ServerOptions options;
  // An empty host means loopback here, never every interface; another host
  // is honoured with a warning.
  options.host = split->first.empty() ? "127.0.0.1" : split->first;
  options.port = static_cast<uint16_t>(*port);
  if (!InitIsLoopbackHost(options.host)) {
    LogWarn("profiler", base::Errorf("listening beyond loopback"), "host", options.host);
  }
  std::weak_ptr<AgentBase> weak = weak_from_this();
  base::http::Router router;
  // Against DNS rebinding: only requests that name a loopback host or the
  // configured one are answered.
  router.Use(base::http::RequireHost({options.host}));
  router.Handle("GET /debug/vars", [weak](base::http::Request&) {
    std::shared_ptr<AgentBase> agent = weak.lock();
    uint64_t machine_tick = 0, queue_length = 0;
    if (agent && agent->mach_) {
      machine_tick = agent->mach_->MachineTick();
      queue_length = agent->mach_->QueueLen();
    }
    return base::http::Response::Json(
        200,
        base::Sprintf(R"({"version":%s,"machine_tick":%d,"queue_length":%d})",
                      base::QuoteJsonString(shared::GetVersion()), machine_tick, queue_length));
  });
  base::Result<base::http::Server> server = base::http::Server::Start(router.AsHandler(), options);
  if (!server.ok()) {
    LogWarn("profiler", server.error());
    return;
  }
  profiler_ = std::make_unique<base::http::Server>(std::move(*server));
}

std::string AgentBase::ProfilerAddr() const { return profiler_ ? profiler_->Address() : ""; }

mm::Result AgentBase::Start() { return mach_->Add1(states::AgentBaseStates.Start); }

base::Error AgentBase::StartChecked(const base::Context& ctx) {
  using namespace agent_init_detail;
  auto watch = std::make_shared<StartWatch>(mach_->Err());
  base::Result<std::string> bound = mach_->TracerBind(watch);
  if (!bound.ok()) return bound.error();
  (void)Start();
  base::WaitAny(ctx, base::kNoDeadline, {watch->Ended(), mach_->WhenDisposed()});
  (void)mach_->TracerDetach(*bound);
  if (!watch->Ended().IsClosed()) {
    return base::Errorf("%w: %s", ErrStartCanceled,
                        ctx.Err() ? "stopped while starting" : "disposed while starting");
  }
  if (watch->Accepted()) return {};
  base::Error reported = ReportedHandlerTimeout(*mach_);
  if (reported.IsNil()) reported = watch->Failure();
  if (reported.IsNil()) return base::Errorf("%w: Start was canceled", ErrStartCanceled);
  return base::Errorf("%w: %w", ErrStartCanceled, reported);
}

void AgentBase::Stop(const base::Context& ctx) {
  if (!mach_) return;
  base::Signal disposed = mach_->When1(states::AgentBaseStates.Disposed, ctx);
  // On a task: the thread that adds Disposing may run the machine's queue
  // for as long as handlers feed it, and the wait must end with `ctx`.
  base::Signal asked;
  base::Go("agent-stop", [mach = mach_, asked] {
    morvex::helpers::Dispose(*mach);
    asked.Close();
  });
  base::WaitAny(ctx, base::kNoDeadline, {disposed, mach_->WhenDisposed()});
  base::WaitAny(ctx, base::kNoDeadline, {asked});
  // The endpoint serves this machine only: it goes with it.
  if (mux_) mux_->Stop(nullptr, true);
  if (profiler_) profiler_->Close();
  // The relay too, once the machine's last telemetry was sent to it.
  if (relay_ && !relay_->Mach->IsDisposed()) {
    (void)relay_->Stop(nullptr);
    relay_->Mach->Dispose();
    base::WaitAny(ctx, base::kNoDeadline, {relay_->Mach->WhenDisposed()});
  }
}

}  // namespace vantic
