#pragma once
// Test fixtures of the telemetry server: an owning machine that records the
// receiver's mutations, and feed senders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/tools/debugger/server/server.h"

namespace morvex::tools::debugger::server {

// One accepted mutation of the owner.
struct Seen {
  std::string state;
  A args;
  std::chrono::steady_clock::time_point at;
};

// Records ConnectEvent, ClientMsg and DisconnectEvent as they are accepted.
class Recorder : public machine::TracerNoOp {
 public:
  Recorder() { id = "recorder"; }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    if (!tx->is_accepted.load() || !tx->mutation) return;
    for (const std::string& state : tx->CalledStates()) {
      if (state != "ConnectEvent" && state != "ClientMsg" && state != "DisconnectEvent") continue;
      auto [args, found] = machine::ParseArgsCheck<A>(tx->mutation->args);
      std::lock_guard lock(mu_);
      seen_.push_back({state, *args, std::chrono::steady_clock::now()});
      cv_.notify_all();
    }
  }
  // Waits (up to `timeout`) until `done` holds over what was seen.
  bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& done,
               std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(seen_); });
  }
  std::vector<Seen> All() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

inline size_t Count(const std::vector<Seen>& seen, std::string_view state) {
  size_t count = 0;
  for (const Seen& s : seen) count += s.state == state;
  return count;
}

enum class Queued { kSkip, kKeep };

// Transition messages received, in order of arrival, of one machine (all
// when empty); queued-mutation messages only with kKeep.
inline std::vector<telemetry::dbg::DbgMsgTx> Txs(const std::vector<Seen>& seen,
                                                 std::string_view mach = "",
                                                 Queued queued = Queued::kSkip) {
  std::vector<telemetry::dbg::DbgMsgTx> out;
  for (const Seen& s : seen) {
    if (s.state != "ClientMsg") continue;
    for (const auto& tx : s.args.MsgsTx) {
      if (tx->IsQueued && queued == Queued::kSkip) continue;
      if (mach.empty() || tx->MachineID == mach) out.push_back(*tx);
    }
  }
  return out;
}

struct Owner {
  std::shared_ptr<machine::Machine> mach;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  explicit Owner(std::string id = "owner", machine::Schema extra = {}) {
    machine::Schema schema = ServerSchema();
    schema["Exception"] = machine::State{.multi = true};
    schema["Start"] = machine::State{};
    for (const auto& [name, state] : extra) schema[name] = state;
    machine::S names;
    for (const auto& [name, state] : schema) names.push_back(name);
    mach = MUST(machine::Machine::NewCommon(base::Background(), id, schema, names));
    MUST(mach->BindTracer(recorder));
    mach->Add1("Start");
  }
  ~Owner() { mach->Dispose(); }
};

// A telemetry server of `owner`, accepting.
inline std::shared_ptr<Server> Serve(Owner& owner, Params params = {},
                                     std::string addr = "127.0.0.1:0") {
  auto server = MUST(Server::New(owner.mach, addr, [params] { return params; }));
  server->Serve();
  return server;
}

// Polls `done` until it holds or `timeout` passes: for state that no signal
// reports (a queue draining, a tracer detaching).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A machine with states S0..S<count-1>.
inline std::shared_ptr<machine::Machine> NewSender(const std::string& id, int count = 5) {
  machine::Schema schema;
  machine::S names{"Exception"};
  schema["Exception"] = machine::State{.multi = true};
  for (int i = 0; i < count; ++i) {
    names.push_back("S" + std::to_string(i));
    schema[names.back()] = machine::State{};
  }
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema, names));
}

}  // namespace morvex::tools::debugger::server
