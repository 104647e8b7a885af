#pragma once
// Test helpers for the application's agent: a private agent directory with
// the configuration file beside it, a clock whose timers the test fires, and
// bringing the agent machine to Ready without an LLM.
//
//   bot::fixture::AgentWorld world;
//   world.clock.Watch(std::chrono::minutes(10));  // the session timer
//   ASSERT_TRUE(world.Make());
//   world.agent->Start();
//   base::Signal timer = world.clock.Next(std::chrono::minutes(10));
//   timer.Close();  // the session times out
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context/context.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "base/testing/temp_dir.h"
#include "bot/agent.h"
#include "bot/states/rimo_states.h"
#include "vantic/agent_llm/queries.h"
#include "vantic/db/db.h"
#include "vantic/tests/agent_fixture.h"

namespace bot::fixture {

// Timers the agent asks for: durations marked instant fire at once, watched
// ones wait in a queue until the test fires them, and all others never fire.
// The agent's hook shares the clock's state, so a task of the agent that asks
// for a timer after the test's world has gone finds it still there.
class FakeClock {
 public:
  struct Timer {
    std::chrono::nanoseconds duration;
    base::Signal fire;
  };

  void Instant(std::chrono::nanoseconds duration) {
    std::lock_guard lock(state_->mu);
    state_->instant.insert(duration);
  }
  void Watch(std::chrono::nanoseconds duration) {
    std::lock_guard lock(state_->mu);
    state_->watched.insert(duration);
  }
  base::Signal After(const base::Context&, std::chrono::nanoseconds duration) {
    return state_->After(duration);
  }
  // The next watched timer asked for; fails the test after kFixtureWait.
  Timer Next() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), vantic::fixture::kFixtureWait);
    base::Result<Timer> timer = state_->timers.Pop(ctx);
    cancel();
    EXPECT_TRUE(timer.ok()) << "no timer was asked for";
    return timer.ok() ? *timer : Timer{};
  }
  // Whether a watched timer is waiting to be taken.
  bool Pending() { return state_->timers.Size() != 0; }
  void Install(Agent& agent) {
    agent.Hooks().after = [state = state_](const base::Context&, std::chrono::nanoseconds d) {
      return state->After(d);
    };
  }

 private:
  struct State {
    std::mutex mu;
    std::set<std::chrono::nanoseconds> instant;  // guarded by mu
    std::set<std::chrono::nanoseconds> watched;  // guarded by mu
    base::BoundedQueue<Timer> timers{64};

    base::Signal After(std::chrono::nanoseconds duration) {
      base::Signal fire;
      bool is_instant = false, is_watched = false;
      {
        std::lock_guard lock(mu);
        is_instant = instant.count(duration) != 0;
        is_watched = watched.count(duration) != 0;
      }
      if (is_instant) fire.Close();
      if (is_watched) (void)timers.TryPush(Timer{duration, fire});
      return fire;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Refuses ConfigValidating. The framework tests the configured providers
// one second after the start (a wall-clock wait, an LLM request of its
// own): a test slower than that would see the extra request and a provider
// that failed it, so tests do without unless they ask for it.
struct NoConfigValidating {
  bool ConfigValidatingEnter(morvex::machine::Event*) { return false; }
  LARIMO_METHODS(NoConfigValidating, LARIMO_METHOD(ConfigValidatingEnter))
};

// One agent in a private directory; Make builds it, the destructor stops it.
struct AgentWorld {
  // The agent machine's handler timeout in tests (the agent's own is
  // vantic::kAgentHandlerTimeout).
  static constexpr std::chrono::seconds kHandlerTimeout{5};

  base::TempDir dir{"bot_agent"};
  std::shared_ptr<Config> cfg = std::make_shared<Config>(ConfigDefault());
  FakeClock clock;
  bool validate_config = false;       // whether ConfigValidating may run
  bool keep_handler_timeout = false;  // the agent machine's own, not kHandlerTimeout
  NoConfigValidating no_validate;     // outlives the agent's machine
  base::Context ctx;
  base::CancelFunc cancel;
  std::shared_ptr<Agent> agent;
  std::shared_ptr<PagloomWorkflow> pagloom;  // bound by Make when set

  AgentWorld() {
    cfg->Agent.Dir = (dir.path() / "agent").string();
    cfg->File = (dir.path() / "larimo.kdl").string();
    // No listener on a fixed port: tests run side by side.
    cfg->Web.Addr = "-1";  // no dashboard unless a test asks for one
    cfg->Web.LogPort = -1;
    cfg->Web.DBPort = -1;
    cfg->TUI.PortSSH = 0;  // any free port: UIMode needs a terminal UI
    cfg->TUI.PortWeb = -1;
    // Nothing answers on the user's browser address in a test.
    cfg->Larimo.UserBrowserAddr = "127.0.0.1:1";
    auto [made, cancel_made] = base::WithCancel(base::Background());
    ctx = made;
    cancel = cancel_made;
  }
  ~AgentWorld() {
    if (agent) {
      auto [stop, cancel_stop] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
      agent->Stop(stop);
      cancel_stop();
    }
    cancel();
    vantic::fixture::ClearSmSettings();
  }

  // The agent, with the fake clock installed before anything runs (and
  // ConfigValidating refused unless `validate_config`).
  bool Make() {
    base::Result<std::shared_ptr<Agent>> made = NewAgent(ctx, cancel, cfg, pagloom);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    if (!made.ok()) return false;
    agent = *made;
    // The handlers of the agent's start (web handlers bound, servers
    // started) can pass even the agent's timeout on a machine busy with the
    // whole suite. The timeout cancels Start's transition and the repair
    // drops the states after the late handler's: DBStarting among them, so
    // the store never opened. Set before Start: nothing has run a handler
    // of the agent's machine on another thread yet.
    if (!keep_handler_timeout) agent->Mach()->HandlerTimeout = kHandlerTimeout;
    clock.Install(*agent);
    if (!validate_config) {
      base::Result<std::string> bound = agent->Mach()->HandlersBind(
          morvex::machine::HandlerRecord(&no_validate), {.id = "test.no-config-validating"});
      EXPECT_TRUE(bound.ok()) << bound.error().Message();
      if (!bound.ok()) return false;
    }
    return true;
  }
  morvex::machine::Machine& Mach() { return *agent->Mach(); }
  std::filesystem::path StorePath() const {
    return std::filesystem::path(cfg->Agent.Dir) / "larimo.sqlite";
  }

  // A character stored in the framework's database before the agent
  // starts, so it is restored rather than generated (no LLM is asked).
  bool StoreCharacter() {
    std::filesystem::create_directories(cfg->Agent.Dir);
    base::Result<std::unique_ptr<base::SqlDb>> db = vantic::db::OpenMigrated(
        (std::filesystem::path(cfg->Agent.Dir) / "vantic.sqlite").string());
    EXPECT_TRUE(db.ok()) << db.error().Message();
    if (!db.ok()) return false;
    vantic::agent_llm::Queries queries(db->get());
    base::Result<int64_t> added = queries.AddCharacter(
        base::Background(), R"({"Description":"d","Profession":"p","Year":1900,"Name":"Ann"})");
    EXPECT_TRUE(added.ok()) << added.error().Message();
    return added.ok();
  }

  // Start with a stored character and the browser connection: the
  // character and the resources are restored, Ready follows by its
  // relations, and Ready adds Loop. StoreCharacter must have run before Make.
  bool StartToReady() {
    const auto& ss = states::RimoStates;
    morvex::machine::Machine& mach = Mach();
    base::Signal ready = mach.When1(ss.Ready);
    base::Signal resources = mach.When1(ss.ResourcesReady);
    agent->Start();
    if (!vantic::fixture::WaitSignal(resources)) return false;
    mach.Add1(ss.Connected);
    return vantic::fixture::WaitSignal(ready);
  }
};

}  // namespace bot::fixture
