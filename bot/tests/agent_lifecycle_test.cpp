// The agent's lifecycle handlers on a real agent machine: exceptions, the
// mock switch, the session loop, the application store's start and cleanup
// on real SQLite files read back by sqlite3, configuration saves, the
// template of a development run, disposal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "bot/db/db.h"
#include "bot/tests/agent_fixture.h"
#include "morvex/pkg/machine/errors.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shared/kdl_config.h"
#include "vantic/shared/tests/kdl_peer.h"

namespace bot {
namespace agent_lifecycle_test {

namespace mm = morvex::machine;
using fixture::AgentWorld;
using vantic::fixture::Settle;
using vantic::fixture::SqliteRows;
using vantic::fixture::WaitSignal;

// The number of rows sqlite3 counts in a table of the store.
int64_t CountRows(const std::filesystem::path& db, const std::string& table) {
  nlohmann::json rows = SqliteRows(db.string(), "SELECT count(*) AS n FROM " + table);
  return rows.empty() ? -1 : rows[0]["n"].get<int64_t>();
}

// The seed's rows: query feeds whose page feed is gone, for the cleanup.
constexpr int64_t kSeedQueryFeeds = 7;

// ---- exceptions ----

TEST(AgentLifecycle, ExceptionsBeyondTheThousandthTickDisposeTheAgent) {
  AgentWorld world;
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  // A multi state stays active; each further error moves its tick by two:
  // 500 errors leave it at 999.
  for (int i = 0; i < 500; ++i) mach.AddErr(base::Errorf("boom %d", i));
  Settle(mach);
  EXPECT_EQ(mach.Tick(states::RimoStates.Exception), 999u);
  EXPECT_FALSE(mach.Is1(states::RimoStates.Disposing));
  EXPECT_FALSE(mach.IsDisposed());
  // Removed at 999 it stands at 1000; the next error is the 1001st tick.
  mach.Remove1(states::RimoStates.Exception);
  Settle(mach);
  EXPECT_EQ(mach.Tick(states::RimoStates.Exception), 1000u);
  EXPECT_FALSE(mach.Is1(states::RimoStates.Disposing));
  mach.AddErr(base::Errorf("one too many"));
  ASSERT_TRUE(WaitSignal(mach.WhenDisposed()));
}

TEST(AgentLifecycle, VerboseShowsEveryExceptionInTheChat) {
  struct Case {
    bool verbose;
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.verbose);
    AgentWorld world;
    world.cfg->Debug.Verbose = c.verbose;
    world.cfg->Web.Addr = "-1";
    ASSERT_TRUE(world.Make());
    world.agent->Start();
    Settle(world.Mach(), states::RimoStates.Test);
    const size_t before = world.agent->Msgs().size();
    world.Mach().AddErr(base::Errorf("disk on fire"));
    Settle(world.Mach(), states::RimoStates.Test);
    std::vector<std::shared_ptr<vantic::shared::Msg>> msgs = world.agent->Msgs();
    auto shown = std::find_if(msgs.begin() + static_cast<ptrdiff_t>(before), msgs.end(),
                              [](const auto& msg) { return msg->Text == "ERROR: disk on fire"; });
    ASSERT_EQ(shown != msgs.end(), c.verbose);
    if (c.verbose) {
      EXPECT_EQ((*shown)->From.Value, "system");
    }
  }
}

// ---- start, mock and the template ----

TEST(AgentLifecycle, MockNeedsItsSettingAndOutlivesAConfigurationUpdate) {
  for (bool mock : {false, true}) {
    SCOPED_TRACE(mock);
    AgentWorld world;
    world.cfg->Debug.Mock = mock;
    ASSERT_TRUE(world.Make());
    mm::Machine& mach = world.Mach();
    base::Signal heartbeat = mach.When1(states::RimoStates.Heartbeat);
    world.agent->Start();
    ASSERT_TRUE(WaitSignal(heartbeat));
    Settle(mach, states::RimoStates.Test);
    EXPECT_EQ(mach.Is1(states::RimoStates.Mock), mock);
    EXPECT_TRUE(mach.Is1(states::RimoStates.UIMode));
    mach.Add1(states::RimoStates.ConfigUpdate,
              mm::Pass(vantic::shared::AConfigUpdate{
                  .ConfigAI = std::make_shared<vantic::shared::ConfigAI>()}));
    Settle(mach, states::RimoStates.Test);
    EXPECT_EQ(mach.Is1(states::RimoStates.Mock), mock);
  }
}

TEST(AgentLifecycle, OnlyADevelopmentRunWritesTheTemplate) {
  for (bool prod : {false, true}) {
    SCOPED_TRACE(prod);
    AgentWorld world;
    world.cfg->ProdBuild = prod;
    ASSERT_TRUE(world.Make());
    base::Signal heartbeat = world.Mach().When1(states::RimoStates.Heartbeat);
    world.agent->Start();
    // The template is written before the first heartbeat.
    ASSERT_TRUE(WaitSignal(heartbeat));
    std::filesystem::path tpl = world.dir.path() / "config.tpl.kdl";
    EXPECT_EQ(std::filesystem::exists(tpl), !prod);
    if (!prod) {
      std::string text = vantic::fixture::ReadFile(tpl);
      EXPECT_NE(text.find("// ///// DEFAULT VALUES"), std::string::npos);
    }
  }
}

// ---- the session loop ----

TEST(AgentLifecycle, SessionTimesOutOnceAndTheGuardRefusesLoopAfterwards) {
  AgentWorld world;
  world.cfg->Larimo.SessionTimeout = std::chrono::minutes(10);
  world.clock.Watch(std::chrono::minutes(10));
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  ASSERT_TRUE(world.StartToReady());
  ASSERT_TRUE(WaitSignal(mach.When1(states::RimoStates.Loop)));
  fixture::FakeClock::Timer timer = world.clock.Next();
  EXPECT_EQ(timer.duration, std::chrono::minutes(10));

  base::Signal ended = mach.WhenNot1(states::RimoStates.Loop);
  timer.fire.Close();
  ASSERT_TRUE(WaitSignal(ended));
  EXPECT_TRUE(mach.Is1(states::RimoStates.Interrupted));
  Settle(mach, states::RimoStates.Test);
  bool told = false;
  for (const auto& msg : world.agent->Msgs())
    told = told || msg->Text == "Interrupted by a timeout";
  EXPECT_TRUE(told);
  // The guard has ended: Loop stays refused.
  mm::Result again = mach.Add1(states::RimoStates.Loop);
  ASSERT_TRUE(vantic::fixture::WaitRan(mach, again));
  EXPECT_NE(again, mm::Result::kExecuted);
  EXPECT_FALSE(mach.Is1(states::RimoStates.Loop));
  EXPECT_FALSE(world.clock.Pending());
}

TEST(AgentLifecycle, DebugModeStretchesTheSessionTimeoutTenfold) {
  AgentWorld world;
  world.cfg->Larimo.SessionTimeout = std::chrono::minutes(10);
  world.clock.Watch(std::chrono::minutes(100));
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  world.agent->Hooks().is_debug = [] { return true; };
  ASSERT_TRUE(world.StartToReady());
  EXPECT_EQ(world.clock.Next().duration, std::chrono::minutes(100));
}

TEST(AgentLifecycle, AnInterruptionPausesTheSessionUntilResume) {
  AgentWorld world;
  world.cfg->Larimo.SessionTimeout = std::chrono::minutes(10);
  world.clock.Watch(std::chrono::minutes(10));
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  ASSERT_TRUE(world.StartToReady());
  fixture::FakeClock::Timer first = world.clock.Next();
  mach.Add1(states::RimoStates.Interrupted);
  Settle(mach, states::RimoStates.Test);
  // Paused: no new timer until the user resumes; then the timing starts anew.
  EXPECT_FALSE(world.clock.Pending());
  mach.Add1(states::RimoStates.Resume);
  fixture::FakeClock::Timer second = world.clock.Next();

  EXPECT_EQ(second.duration, std::chrono::minutes(10));
  EXPECT_TRUE(mach.Is1(states::RimoStates.Loop));
  // The first pass's timer no longer counts.
  first.fire.Close();
  Settle(mach, states::RimoStates.Test);
  EXPECT_TRUE(mach.Is1(states::RimoStates.Loop));
}

// ---- the application store ----

TEST(AgentLifecycle, FirstStartSeedsTheStoreAndDBReadyComesAfterThePause) {
  AgentWorld world;
  world.clock.Watch(kDBReadyDelay);
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  world.agent->Start();
  fixture::FakeClock::Timer pause = world.clock.Next();
  EXPECT_EQ(pause.duration, kDBReadyDelay);
  // Open, but not ready before the pause is over.
  EXPECT_NE(world.agent->DBAgent(), nullptr);
  Settle(mach, states::RimoStates.Test);
  EXPECT_FALSE(mach.Is1(states::RimoStates.DBReady));
  base::Signal ready = mach.When1(states::RimoStates.DBReady);
  pause.fire.Close();
  ASSERT_TRUE(WaitSignal(ready));
  EXPECT_EQ(CountRows(world.StorePath(), "pagloom_query_feeds"), kSeedQueryFeeds);
  nlohmann::json check = SqliteRows(world.StorePath().string(), "PRAGMA integrity_check");
  EXPECT_EQ(check[0]["integrity_check"], "ok");
}

TEST(AgentLifecycle, DBReadyNeverComesWhenDBStartingEnded) {
  AgentWorld world;
  world.clock.Watch(kDBReadyDelay);
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  world.agent->Start();
  fixture::FakeClock::Timer pause = world.clock.Next();
  mach.Remove1(states::RimoStates.DBStarting);
  Settle(mach, states::RimoStates.Test);
  pause.fire.Close();
  Settle(mach, states::RimoStates.Test);
  EXPECT_FALSE(mach.Is1(states::RimoStates.DBReady));
  EXPECT_FALSE(mach.Is1(states::RimoStates.ErrDB));
}

// Cancels DBReady's first adds as a handler past the machine's handler
// timeout would: refused while negotiating, or failing in the final phase
// (whose repair leaves neither DBStarting nor DBReady active).
struct SpoilDBReady {
  std::atomic<int> refusals{0};
  std::atomic<int> failures{0};
  bool DBReadyEnter(mm::Event*) { return refusals.fetch_sub(1) <= 0; }
  void DBReadyState(mm::Event*) {
    if (failures.fetch_sub(1) > 0) throw std::runtime_error("DBReadyState failed");
  }
  // The error ErrDB came with (the machine's latest error may be another
  // handler's by the time the test reads it).
  void ErrDBState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<mm::AException>(e->args);
    std::lock_guard lock(mu);
    if (ok && args->err) db_err = args->err.Message();
  }
  std::string DBErr() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (!db_err.empty()) return db_err;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  std::mutex mu;
  std::string db_err;  // guarded by mu
  LARIMO_METHODS(SpoilDBReady, LARIMO_METHOD(DBReadyEnter), LARIMO_METHOD(DBReadyState),
                 LARIMO_METHOD(ErrDBState))
};

TEST(AgentLifecycle, ACanceledDBReadyIsAddedAgainUntilTheStoreIsReady) {
  struct Case {
    const char* name;
    int refusals, failures;
    bool ready;
  };
  for (const Case& c : {Case{"refused once", 1, 0, true}, Case{"failed once", 0, 1, true},
                        Case{"refused, then failed", 1, 2, true},
                        Case{"refused every time", kDBReadyAttempts, 0, false}}) {
    SCOPED_TRACE(c.name);
    SpoilDBReady spoil;
    spoil.refusals = c.refusals;
    spoil.failures = c.failures;
    AgentWorld world;
    world.clock.Instant(kDBReadyDelay);
    ASSERT_TRUE(world.Make());
    mm::Machine& mach = world.Mach();
    ASSERT_TRUE(mach.HandlersBind(mm::HandlerRecord(&spoil), {.id = "test.spoil"}).ok());
    base::Signal ready = mach.When1(states::RimoStates.DBReady);
    base::Signal failed = mach.When1(states::RimoStates.ErrDB);
    world.agent->Start();
    if (c.ready) {
      ASSERT_TRUE(WaitSignal(ready));
      EXPECT_FALSE(mach.Is1(states::RimoStates.ErrDB));
      EXPECT_NE(world.agent->Queries(), nullptr);
    } else {
      ASSERT_TRUE(WaitSignal(failed));
      EXPECT_FALSE(mach.Is1(states::RimoStates.DBReady));
      const std::string err = spoil.DBErr();
      EXPECT_NE(err.find("the store did not become ready: DBReady canceled 5 times"),
                std::string::npos)
          << err;
    }
    EXPECT_LE(spoil.refusals.load(), 0);
    EXPECT_LE(spoil.failures.load(), 0);
    // Bound before the agent, detached before it goes.
    (void)mach.HandlersDetach("test.spoil");
  }
}

// Longer than the engine's default handler timeout (100 ms), as a handler of
// a loaded machine or one under sanitizers can take, and well within the
// agent machine's own.
constexpr auto kSlowStartHandler = std::chrono::milliseconds(300);

TEST(AgentLifecycle, ASlowHandlerOfTheStartStillStartsTheAgentAndItsStores) {
  for (const char* handler : {"StartState", "DBStartingState", "BaseDBStartingState",
                              "HistoryDBStartingState", "CheckStoriesState", "AnyState"}) {
    SCOPED_TRACE(handler);
    AgentWorld world;
    world.keep_handler_timeout = true;
    world.clock.Instant(kDBReadyDelay);
    ASSERT_TRUE(world.Make());
    mm::Machine& mach = world.Mach();
    std::map<std::string, mm::HandlerFinal> finals;
    std::atomic<int> slow_calls{0};
    finals[handler] = [&slow_calls](mm::Event*) {
      // Only the start's call is slow: AnyState runs for every transition.
      if (slow_calls.fetch_add(1) == 0) std::this_thread::sleep_for(kSlowStartHandler);
    };
    base::Result<std::string> bound = mach.HandlersBindMaps({}, std::move(finals));
    ASSERT_TRUE(bound.ok()) << bound.error().Message();
    base::Signal ready = mach.When1(states::RimoStates.DBReady);
    base::Signal base_ready = mach.When1(states::RimoStates.BaseDBReady);
    base::Signal history_ready = mach.When1(states::RimoStates.HistoryDBReady);
    base::Error started = world.agent->StartChecked(world.ctx);
    EXPECT_TRUE(started.IsNil()) << started.Message();
    ASSERT_TRUE(WaitSignal(ready));
    ASSERT_TRUE(WaitSignal(base_ready));
    ASSERT_TRUE(WaitSignal(history_ready));
    EXPECT_TRUE(mach.Is1(states::RimoStates.Start));
    EXPECT_GE(slow_calls.load(), 1);
    (void)mach.HandlersDetach(*bound);
  }
}

TEST(AgentLifecycle, AStartThatDidNotCompleteIsAnError) {
  struct Case {
    const char* name;
    std::map<std::string, mm::HandlerNegotiation> negotiations;
    std::map<std::string, mm::HandlerFinal> finals;
    const char* want;  // in the error's text
    bool timed_out;    // the error wraps the handler timeout
  };
  // Past the agent machine's own timeout, which the agent's own handlers
  // keep to even under sanitizers: the error names the late test handler.
  auto slow = [](mm::Event*) { std::this_thread::sleep_for(2 * vantic::kAgentHandlerTimeout); };
  auto panics = [](mm::Event*) { throw std::runtime_error("start broke"); };
  for (const Case& c : {Case{"refused",
                             {{"StartEnter", [](mm::Event*) { return false; }}},
                             {},
                             "the agent did not start: Start was canceled",
                             false},
                        Case{"late StartState",
                             {},
                             {{"StartState", slow}},
                             "the agent did not start: handler timeout: StartState from ",
                             true},
                        Case{"late DBStartingState",
                             {},
                             {{"DBStartingState", slow}},
                             "the agent did not start: handler timeout: DBStartingState from ",
                             true},
                        Case{"StartState panics",
                             {},
                             {{"StartState", panics}},
                             "the agent did not start: start broke",
                             false}}) {
    SCOPED_TRACE(c.name);
    AgentWorld world;
    world.keep_handler_timeout = true;
    world.clock.Instant(kDBReadyDelay);
    ASSERT_TRUE(world.Make());
    mm::Machine& mach = world.Mach();
    base::Result<std::string> bound = mach.HandlersBindMaps(c.negotiations, c.finals);
    ASSERT_TRUE(bound.ok()) << bound.error().Message();
    base::Error started = world.agent->StartChecked(world.ctx);
    EXPECT_TRUE(base::Is(started, vantic::ErrStartCanceled)) << started.Message();
    EXPECT_EQ(base::Is(started, mm::ErrHandlerTimeout), c.timed_out) << started.Message();
    EXPECT_NE(started.Message().find(c.want), std::string::npos) << started.Message();
    (void)mach.HandlersDetach(*bound);
  }
}

TEST(AgentLifecycle, AnExistingEmptyStoreIsNeverSeeded) {
  AgentWorld world;
  world.clock.Instant(kDBReadyDelay);
  std::filesystem::create_directories(world.cfg->Agent.Dir);
  std::ofstream(world.StorePath()).close();
  ASSERT_TRUE(world.Make());
  base::Signal ready = world.Mach().When1(states::RimoStates.DBReady);
  world.agent->Start();
  ASSERT_TRUE(WaitSignal(ready));
  // Migrated into empty tables: none of the seed's rows.
  EXPECT_EQ(CountRows(world.StorePath(), "pagloom_query_feeds"), 0);
}

// The child's part of the test below: writes the seed, announces the first
// chunk on its standard output, and waits there to be killed.
TEST(AgentLifecycle, SeedWriterChild) {
  const char* path = std::getenv("LARIMO_SEED_CHILD");
  if (path == nullptr) GTEST_SKIP() << "run by KilledSeedWriteIsFollowedByACleanStart";
  (void)db::WriteSeed(path, [](size_t) {
    std::printf("half-written\n");
    std::fflush(stdout);
    for (;;) pause();
  });
}

TEST(AgentLifecycle, KilledSeedWriteIsFollowedByACleanStart) {
  AgentWorld world;
  world.clock.Instant(kDBReadyDelay);
  std::filesystem::create_directories(world.cfg->Agent.Dir);
  base::ChildProgram child = base::ChildProgram::Start(
      {"/proc/self/exe", "--gtest_filter=AgentLifecycle.SeedWriterChild"},
      {.env = {"LARIMO_SEED_CHILD=" + world.StorePath().string()}, .pipe_output = true});
  ASSERT_TRUE(child.ok()) << child.error();
  // Past gtest's own lines (ReadLine gives "" at the end, too).
  std::string line;
  for (int i = 0; i < 100 && line != "half-written"; ++i) line = child.ReadLine();
  ASSERT_EQ(line, "half-written");
  child.Kill(SIGKILL);
  child.Wait();
  // The killed write left only its temporary file.
  EXPECT_FALSE(std::filesystem::exists(world.StorePath()));

  ASSERT_TRUE(world.Make());
  base::Signal ready = world.Mach().When1(states::RimoStates.DBReady);
  world.agent->Start();
  ASSERT_TRUE(WaitSignal(ready));
  nlohmann::json check = SqliteRows(world.StorePath().string(), "PRAGMA integrity_check");
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(check[0]["integrity_check"], "ok");
  EXPECT_EQ(CountRows(world.StorePath(), "pagloom_query_feeds"), kSeedQueryFeeds);
}

class StoreCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.clock.Instant(kDBReadyDelay);
    ASSERT_TRUE(world_.Make());
    base::Signal ready = world_.Mach().When1(states::RimoStates.DBReady);
    world_.agent->Start();
    ASSERT_TRUE(WaitSignal(ready));
    db_ = world_.StorePath();
  }

  // Adds DbCleanup and waits for it to remove itself.
  void Cleanup() {
    mm::Machine& mach = world_.Mach();
    base::Signal started = mach.When1(states::RimoStates.DbCleanup);
    mach.Add1(states::RimoStates.DbCleanup);
    ASSERT_TRUE(WaitSignal(started));
    ASSERT_TRUE(WaitSignal(mach.WhenNot1(states::RimoStates.DbCleanup)));
    Settle(mach, states::RimoStates.Test);
  }

  AgentWorld world_;
  std::filesystem::path db_;
};

TEST_F(StoreCleanup, RunsAllFourteenQueriesInOneTransaction) {
  ASSERT_GT(CountRows(db_, "pagloom_query_feeds"), 0);
  const int64_t page_data = CountRows(db_, "pagloom_page_data");
  Cleanup();
  EXPECT_EQ(CountRows(db_, "pagloom_query_feeds"), 0);
  EXPECT_EQ(CountRows(db_, "pagloom_page_feeds"), 0);
  EXPECT_LE(CountRows(db_, "pagloom_page_data"), page_data);
  nlohmann::json emptied =
      SqliteRows(db_.string(), "SELECT count(*) AS n FROM pagloom_queries WHERE js_return != ''");
  EXPECT_EQ(emptied[0]["n"], 0);
  EXPECT_FALSE(world_.Mach().Is1(states::RimoStates.ErrDB));
}

TEST_F(StoreCleanup, EndedHalfWayItCommitsNothingReportsNothingAndRemovesItself) {
  const int64_t query_feeds = CountRows(db_, "pagloom_query_feeds");
  const int64_t page_feeds = CountRows(db_, "pagloom_page_feeds");
  mm::Machine& mach = world_.Mach();
  size_t last_step = 99;
  world_.agent->Hooks().cleanup_step = [&](size_t step) {
    last_step = step;
    if (step != 4) return;
    // Ends the cleanup's state between two queries.
    mach.Remove1(states::RimoStates.DbCleanup);
    WaitSignal(mach.WhenNot1(states::RimoStates.DbCleanup));
  };
  Cleanup();
  EXPECT_EQ(last_step, 4u);
  EXPECT_EQ(CountRows(db_, "pagloom_query_feeds"), query_feeds);
  EXPECT_EQ(CountRows(db_, "pagloom_page_feeds"), page_feeds);
  EXPECT_FALSE(mach.Is1(states::RimoStates.ErrDB));
  EXPECT_FALSE(mach.Is1(states::RimoStates.DbCleanup));
}

// ---- configuration updates ----

// Counts the files renamed into `dir` under `name`.
class RenameCounter {
 public:
  RenameCounter(const std::filesystem::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~RenameCounter() {
    if (fd_ >= 0) close(fd_);
  }
  // Waits (bounded) until `want` renames were seen; returns the count.
  int WaitFor(int want) {
    auto deadline = std::chrono::steady_clock::now() + vantic::fixture::kFixtureWait;
    while (count_ < want && std::chrono::steady_clock::now() < deadline) Read(1000);
    return count_;
  }
  // The renames seen so far, without waiting for more.
  int Count() {
    while (Read(0)) {
    }
    return count_;
  }

 private:
  // Reads the events that came within `timeout_ms`; false when none did.
  bool Read(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; n > 0 && at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return n > 0;
  }

  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

TEST(AgentLifecycle, EachConfigurationUpdateRewritesThePrivateFileOnce) {
  AgentWorld world;
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  world.agent->Start();
  RenameCounter renames(world.dir.path(), "larimo.kdl");
  // Two updates in a row: each is written, from its own snapshot.
  for (const char* url : {"http://127.0.0.1:9/first", "http://127.0.0.1:9/second"}) {
    auto update = std::make_shared<vantic::shared::ConfigAI>();
    update->OpenAI.push_back(vantic::fixture::FakeOpenAIEntry(url, "p"));
    mach.Add1(states::RimoStates.ConfigUpdate,
              mm::Pass(vantic::shared::AConfigUpdate{.ConfigAI = update}));
  }
  ASSERT_EQ(renames.WaitFor(2), 2);
  Settle(mach, states::RimoStates.Test);
  EXPECT_EQ(renames.Count(), 2);  // and no third

  struct stat info {};
  ASSERT_EQ(stat(world.cfg->File.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  std::string text = vantic::fixture::ReadFile(world.cfg->File);
  EXPECT_EQ(text.find("kdlfmt"), std::string::npos);
  base::Result<Config> back = ParseConfig(text, ConfigDefault());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_EQ(back->AI.OpenAI.size(), 2u);
  EXPECT_EQ(back->AI.OpenAI[1].URL, "http://127.0.0.1:9/second/v1");
  EXPECT_EQ(back->Larimo.UserBrowserAddr, "127.0.0.1:1");

  vantic::shared::testing::KdlPeer peer;
  if (!peer.Installed()) GTEST_SKIP() << "npm peer not installed in " << peer.Dir();
  EXPECT_EQ(peer.Compare(text), "same\n");
}

// ---- the core's tasks side by side ----

// Heartbeats, session passes (interrupted and resumed), configuration saves,
// store cleanups and prompts through the orienting step, each from a thread
// of its own on one started agent. Under ThreadSanitizer this is the check
// of what their tasks share; here it checks that each kind of work finished.
TEST(AgentLifecycle, HeartbeatSessionSavesCleanupsAndPromptsRunSideBySide) {
  using vantic::shaper::testing::FakeProvider;
  using vantic::shaper::testing::FakeReply;
  std::unique_ptr<FakeProvider> fake = MUST(FakeProvider::Start());
  // Every orienting request is answered at once with a move the prompt
  // offers: the trigger state that disables Hushpost, disabled here anyway.
  fake->SetResponder([](const vantic::shaper::testing::RecordedRequest&) {
    return std::optional<FakeReply>(
        FakeReply::Json(vantic::fixture::OpenAICompletion(nlohmann::json{
            {"Move", states::RimoStates.StoryDisableHushpost},
            {"Reasoning", "r"},
            {"Certainty", 0.9}}.dump())));
  });
  constexpr int kRounds = 6;
  AgentWorld world;
  world.cfg->AI.OpenAI.push_back(vantic::fixture::FakeOpenAIEntry(fake->Url(), "fake"));
  world.cfg->Larimo.HeartbeatFreq = kMinHeartbeatFreq;
  world.cfg->Hushpost.Disabled = true;  // no Mastodon server here
  world.clock.Instant(kDBReadyDelay);
  world.clock.Watch(kMinHeartbeatFreq);  // the test beats
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  base::Signal db_ready = mach.When1(states::RimoStates.DBReady);
  ASSERT_TRUE(world.StartToReady());
  ASSERT_TRUE(WaitSignal(db_ready));
  ASSERT_TRUE(mach.Is1(states::RimoStates.Loop));
  RenameCounter renames(world.dir.path(), "larimo.kdl");
  const uint64_t heartbeats = mach.Tick(states::RimoStates.Heartbeat);

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) world.clock.Next().fire.Close();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      mach.Add1(states::RimoStates.Interrupted);
      WaitSignal(mach.When1(states::RimoStates.Interrupted));
      mach.Add1(states::RimoStates.Resume);
      WaitSignal(mach.When1(states::RimoStates.Resume));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto update = std::make_shared<vantic::shared::ConfigAI>();
      update->OpenAI.push_back(
          vantic::fixture::FakeOpenAIEntry(fake->Url(), base::Sprintf("fake%d", i)));
      mach.Add1(states::RimoStates.ConfigUpdate,
                mm::Pass(vantic::shared::AConfigUpdate{.ConfigAI = update}));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      base::Signal ended = mach.WhenTicks(states::RimoStates.DbCleanup, 2);
      mach.Add1(states::RimoStates.DbCleanup);
      WaitSignal(ended);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      mach.Add1(states::RimoStates.Prompt,
                mm::Pass(vantic::shared::APrompt{.Prompt = base::Sprintf("prompt number %d", i)}));
    }
  });
  for (std::thread& thread : threads) thread.join();

  // Every update written once, the last one last (an update adds its
  // providers to those configured).
  EXPECT_EQ(renames.WaitFor(kRounds), kRounds);
  // Beats that came while the last one was still queued merge into it.
  ASSERT_TRUE(WaitSignal(mach.WhenTime1(states::RimoStates.Heartbeat, heartbeats + 2)));
  Settle(mach, states::RimoStates.Test);
  EXPECT_EQ(renames.Count(), kRounds);
  base::Result<Config> back =
      ParseConfig(vantic::fixture::ReadFile(world.cfg->File), ConfigDefault());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_EQ(back->AI.OpenAI.size(), 1u + kRounds);
  EXPECT_EQ(back->AI.OpenAI.back().Name, base::Sprintf("fake%d", kRounds - 1));
  EXPECT_FALSE(mach.Is1(states::RimoStates.DbCleanup));
  EXPECT_FALSE(mach.Is1(states::RimoStates.ErrDB));
  EXPECT_TRUE(mach.Is1(states::RimoStates.Loop)) << "resumed passes keep the session";

  // And the agent still takes a prompt to its move: the first one clears the
  // input pending since the last interruption.
  if (mach.Is1(states::RimoStates.InputPending)) {
    mach.Add1(states::RimoStates.Prompt,
              mm::Pass(vantic::shared::APrompt{.Prompt = "a pending prompt"}));
    Settle(mach, states::RimoStates.Test);
  }
  base::Signal moved = mach.WhenTicks(states::RimoStates.OrientingMove, 1);
  mach.Add1(states::RimoStates.Prompt,
            mm::Pass(vantic::shared::APrompt{.Prompt = "the last prompt"}));
  EXPECT_TRUE(WaitSignal(moved)) << mach.StringAll();
}

// ---- the terminal UIs' clock ----

TEST(AgentLifecycle, RenderClockKeepsTheLastClockDiff) {
  AgentWorld world;
  // No history: the clock service renders nothing of its own meanwhile.
  world.cfg->Agent.History.Backend = "bbolt";
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  world.agent->Start();
  for (const auto& diff : {std::vector<std::vector<int>>{{1, 2}}, {{3}, {4, 5}}}) {
    mach.Add1(states::RimoStates.UIRenderClock,
              mm::Pass(vantic::shared::AUIRenderClock{.ClockDiff = diff}));
    Settle(mach, states::RimoStates.Test);
    std::lock_guard lock(world.agent->Store().mu);
    EXPECT_EQ(world.agent->Store().ClockDiff, diff);
  }
}

// ---- disposal ----

TEST(AgentLifecycle, DisposedEndsWithTheMachineDisposed) {
  AgentWorld world;
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  world.agent->Start();
  base::Signal disposed_state = mach.When1(states::RimoStates.Disposed);
  mach.Add1(states::RimoStates.Disposing);
  ASSERT_TRUE(WaitSignal(disposed_state));
  ASSERT_TRUE(WaitSignal(mach.WhenDisposed()));
  EXPECT_TRUE(mach.IsDisposed());
}

}  // namespace agent_lifecycle_test
}  // namespace bot
