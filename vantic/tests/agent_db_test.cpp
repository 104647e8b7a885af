// The agent's databases and history: writes queued before the start, the
// close that waits for running writes and queries, a reopened database and
// the history backends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "vantic/agent.h"
#include "vantic/db/db.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/tests/agent_test_fixture.h"

namespace vantic::agenttest {
namespace {

TEST_F(AgentTest, StartOpensTheDatabaseAfterQueuedWritesInOrder) {
  InitAgent();
  mm::Machine& mach = *agent_->Mach();
  // Writes through the agent's own connection, which exists by the time
  // they run.
  auto insert = [this](std::string value) {
    return shared::ABaseDBSaving{
        .DBQuery = [agent = agent_.get(), value](const base::Context& ctx) -> base::Error {
          base::SqlDb* db = agent->DBBase();
          if (db == nullptr) return base::Errorf("no database");
          if (auto r =
                  db->Exec(ctx, "INSERT INTO key_values(key, value) VALUES (?, ?)", {value, value});
              !r.ok()) {
            return r.error();
          }
          return {};
        }};
  };
  mach.Add1(states::AgentBaseStates.BaseDBSaving, mm::Pass(insert("first")));
  mach.Add1(states::AgentBaseStates.BaseDBSaving, mm::Pass(insert("second")));
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.BaseDBSaving));
  StartAndWaitReady();
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.ErrDB));
  ASSERT_NE(agent_->DBBase(), nullptr);
  // Two tasks asking at once get the one Queries.
  db::Queries* first = nullptr;
  db::Queries* second = nullptr;
  std::thread other([&] { first = MUST(agent_->QueriesBase()); });
  second = MUST(agent_->QueriesBase());
  other.join();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  // A write after the database opened runs at once.
  base::Signal saved = mach.WhenTicks(states::AgentBaseStates.BaseDBSaving, 2);
  mach.Add1(states::AgentBaseStates.BaseDBSaving, mm::Pass(insert("third")));
  ASSERT_TRUE(WaitSignal(saved));

  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT key FROM key_values ORDER BY rowid"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "first\nsecond\nthird\n");
}

TEST_F(AgentTest, ClosingTheDatabaseWaitsForWritesThatRun) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  constexpr int kWrites = 3;
  std::atomic<int> started{0};
  std::atomic<int> written{0};
  std::atomic<int> failed{0};
  // Each write takes the connection, lingers, then uses it.
  auto slow_insert = [&](std::string value) {
    return shared::ABaseDBSaving{.DBQuery = [&, agent = agent_.get(),
                                             value](const base::Context& ctx) -> base::Error {
      base::SqlDb* db = agent->DBBase();
      ++started;
      if (db == nullptr) {
        ++failed;
        return base::Errorf("no database");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      auto r = db->Exec(ctx, "INSERT INTO key_values(key, value) VALUES (?, ?)", {value, value});
      if (!r.ok()) {
        ++failed;
        return r.error();
      }
      ++written;
      return {};
    }};
  };
  for (int i = 0; i < kWrites; ++i) {
    mach.Add1(states::AgentBaseStates.BaseDBSaving,
              mm::Pass(slow_insert("slow" + std::to_string(i))));
  }
  while (started.load() < kWrites) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mm::Result removed = mach.Remove1(states::AgentBaseStates.BaseDBReady);
  if (removed >= mm::Result::kQueued) {
    ASSERT_TRUE(WaitSignal(mach.WhenQueue(removed)));
  }
  Settle();
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.BaseDBReady));
  EXPECT_EQ(agent_->DBBase(), nullptr);
  EXPECT_EQ(written.load(), kWrites);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.ErrDB)) << mach.Err().Message();

  // A write after the close waits for the next opening instead of failing.
  std::atomic<int> later_runs{0};
  mach.Add1(states::AgentBaseStates.BaseDBSaving,
            mm::Pass(shared::ABaseDBSaving{.DBQuery = [&later_runs](const base::Context&) {
              ++later_runs;
              return base::Error();
            }}));
  Settle();
  EXPECT_EQ(later_runs.load(), 0);
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.ErrDB));

  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT count(*) FROM key_values"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, std::to_string(kWrites) + "\n");
}

TEST_F(AgentTest, ReopenedDatabaseIsQueriedThroughItsNewConnection) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  // A prompt row written through the named queries from a queued write.
  std::atomic<int> added{0};
  auto add_prompt = [&added, agent = agent_.get()](std::string session) {
    return shared::ABaseDBSaving{
        .DBQuery = [&added, agent, session](const base::Context& ctx) -> base::Error {
          base::Result<db::Queries*> queries = agent->QueriesBase();
          if (!queries.ok()) return queries.error();
          db::AddPromptParams row;
          row.SessionID = session;
          row.Agent = "a";
          row.State = "s";
          row.Request = "r";
          row.MachTime = "t";
          row.CreatedAt = std::chrono::system_clock::now();
          base::Result<int64_t> id = (*queries)->AddPrompt(ctx, row);
          if (!id.ok()) return id.error();
          ++added;
          return {};
        }};
  };
  base::Signal saved = mach.WhenTicks(states::AgentBaseStates.BaseDBSaving, 2);
  mach.Add1(states::AgentBaseStates.BaseDBSaving, mm::Pass(add_prompt("before")));
  ASSERT_TRUE(WaitSignal(saved));

  // Closed: no queries; reopened: the queries use the new connection. The
  // close runs in BaseDBReady's end handler, which may pass the machine's
  // handler time-out (100 ms; a sanitizer makes closing a SQLite file that
  // slow) and go on after the queue has moved past the removal (which the
  // time-out cancels): the close is done when the agent has let go of its
  // queries, and the reopening is a new activation of BaseDBReady.
  mach.Remove1(states::AgentBaseStates.BaseDBReady);
  auto deadline = std::chrono::steady_clock::now() + fixture::kFixtureWait;
  while (agent_->QueriesBase().ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  base::Result<db::Queries*> closed = agent_->QueriesBase();
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(base::Is(closed.error(), shared::ErrDB));
  base::Signal reopened = mach.WhenNextActive(states::AgentBaseStates.BaseDBReady);
  mach.Add1(states::AgentBaseStates.BaseDBStarting);
  ASSERT_TRUE(WaitSignal(reopened)) << mach.StringAll();
  saved = mach.WhenTicks(states::AgentBaseStates.BaseDBSaving, 2);
  mach.Add1(states::AgentBaseStates.BaseDBSaving, mm::Pass(add_prompt("after")));
  ASSERT_TRUE(WaitSignal(saved));
  EXPECT_EQ(added.load(), 2);
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.ErrDB)) << mach.Err().Message();

  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT session_id FROM prompts ORDER BY id"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "before\nafter\n");
}

TEST_F(AgentTest, FailingQueuedWriteLeavesTheDatabaseNotReady) {
  InitAgent();
  mm::Machine& mach = *agent_->Mach();
  std::atomic<int> second_runs{0};
  mach.Add1(states::AgentBaseStates.BaseDBSaving,
            mm::Pass(shared::ABaseDBSaving{.DBQuery = [](const base::Context&) -> base::Error {
              return base::Errorf("disk full");
            }}));
  mach.Add1(states::AgentBaseStates.BaseDBSaving,
            mm::Pass(shared::ABaseDBSaving{
                .DBQuery = [&second_runs](const base::Context&) -> base::Error {
                  ++second_runs;
                  return {};
                }}));
  base::Signal err = mach.When1(states::AgentBaseStates.ErrDB);
  base::Signal history = mach.When1(states::AgentBaseStates.HistoryDBReady);
  agent_->Start();
  ASSERT_TRUE(WaitSignal(err));
  ASSERT_TRUE(WaitSignal(history));
  Settle();
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.BaseDBReady));
  EXPECT_EQ(second_runs.load(), 0);
  EXPECT_TRUE(base::Is(mach.Err(), shared::ErrDB)) << mach.Err().Message();
}

TEST_F(AgentTest, StartIsRefusedWithoutAnAgentDirectory) {
  InitAgent();
  cfg_.Agent.Dir = "";
  EXPECT_FALSE(Activates(states::AgentBaseStates.Start, {}));
  cfg_.Agent.Dir = root_ + "/tmp-rimo";
}

TEST_F(AgentTest, HistoryBackends) {
  struct Case {
    std::string backend;
    bool has_history;
    bool sqlite_file;
  };
  for (const Case& c : std::initializer_list<Case>{{"memory", true, false},
                                                   {"sqlite", true, true},
                                                   {"bbolt", false, false},
                                                   {"unknown", true, false}}) {
    SCOPED_TRACE(c.backend);
    TearDown();
    SetUp();
    cfg_.Agent.History.Backend = c.backend;
    InitAgent();
    StartAndWaitReady();
    base::Result<MemoryApi*> hist = agent_->Hist();
    EXPECT_EQ(hist.ok(), c.has_history);
    if (!hist.ok()) {
      EXPECT_EQ(hist.error().Message(), "history is nil");
    }
    EXPECT_EQ(std::filesystem::exists(cfg_.Agent.Dir + "/machine.sqlite"), c.sqlite_file);
    EXPECT_EQ(agent_->DBHistory() != nullptr, c.sqlite_file);
    if (hist.ok()) {
      EXPECT_EQ((*hist)->Config().TrackedStates, mm::S{states::AgentBaseStates.Prompt});
      // A prompt is recorded, with its transition; other changes are not.
      agent_->Mach()->Add1(states::AgentBaseStates.Prompt,
                           mm::Pass(shared::APrompt{.Prompt = "hello"}));
      Settle();
      base::Context ctx = base::Background();
      ASSERT_FALSE((*hist)->Sync(ctx));
      base::Result<morvex::history::Records> all = (*hist)->FindLatest(ctx, true, 0, {});
      ASSERT_TRUE(all.ok()) << all.error().Message();
      ASSERT_EQ(all->size(), 1u);
      ASSERT_NE((*all)[0]->Transition, nullptr);
      base::Result<morvex::history::Records> prompts =
          (*hist)->FindLatest(ctx, false, 1, {.Activated = {states::AgentBaseStates.Prompt}});
      ASSERT_TRUE(prompts.ok()) << prompts.error().Message();
      EXPECT_EQ(prompts->size(), 1u);
    }
    agent_->Mach()->Remove1(states::AgentBaseStates.HistoryDBReady);
    Settle();
    EXPECT_FALSE(agent_->Mach()->Is1(states::AgentBaseStates.Exception))
        << agent_->Mach()->Err().Message();
  }
}

// The SQL history is opened by its task while handlers and other threads
// read it: a reader sees nothing or the history, never a half-set one (the
// thread sanitizer checks the reads against the task's writes).
TEST_F(AgentTest, SqlHistoryIsReadWhileItsTaskOpensIt) {
  cfg_.Agent.History.Backend = "sqlite";
  InitAgent();
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!done.load()) {
      base::Result<MemoryApi*> hist = agent_->Hist();
      if (hist.ok() && agent_->DBHistory() != nullptr) seen.fetch_add(1);
      std::this_thread::yield();
    }
  });
  StartAndWaitReady();
  base::Result<MemoryApi*> hist = agent_->Hist();
  for (int i = 0; i < 1000 && hist.ok() && seen.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done.store(true);
  reader.join();
  ASSERT_TRUE(hist.ok()) << hist.error().Message();
  EXPECT_GT(seen.load(), 0);
  EXPECT_NE(agent_->DBHistory(), nullptr);
}

// An agent that names no history states: the in-memory history refuses
// (Exception, never ready), the SQL one tracks every state.
TEST_F(AgentTest, AHistoryOfNoStates) {
  // In-memory.
  InitAgent();
  agent_->history_states = {};
  mm::Machine& mach = *agent_->Mach();
  base::Signal failed = mach.When1(states::AgentBaseStates.Exception);
  base::Signal base_ready = mach.When1(states::AgentBaseStates.BaseDBReady);
  agent_->Start();
  ASSERT_TRUE(WaitSignal(failed));
  ASSERT_TRUE(WaitSignal(base_ready));
  Settle();
  EXPECT_FALSE(mach.Is1(states::AgentBaseStates.HistoryDBReady));
  EXPECT_NE(mach.Err().Message().find("no states to track"), std::string::npos)
      << mach.Err().Message();
  EXPECT_FALSE(agent_->Hist().ok());

  // SQL.
  TearDown();
  SetUp();
  cfg_.Agent.History.Backend = "sqlite";
  InitAgent();
  agent_->history_states = {};
  StartAndWaitReady();
  base::Result<MemoryApi*> hist = agent_->Hist();
  ASSERT_TRUE(hist.ok()) << hist.error().Message();
  EXPECT_EQ((*hist)->Config().TrackedStates.size(), agent_->Mach()->StateNames().size());
}

// A task's own query keeps the base database open: the close waits for it,
// and later uses fail with ErrDB.
TEST_F(AgentTest, QueryThroughWithDBBaseHoldsOffTheClose) {
  InitAgent();
  base::Result<void> early = agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); });
  ASSERT_FALSE(early.ok());
  EXPECT_TRUE(base::Is(early.error(), shared::ErrDB));
  StartAndWaitReady();

  base::Signal inside, release;
  base::Result<void> used = base::Errorf("not run");
  std::thread task([&] {
    used = agent_->WithDBBase([&](base::SqlDb& db) -> base::Result<void> {
      inside.Close();
      WaitSignal(release);
      TRY(db.Exec(base::Background(), "INSERT INTO key_values(key, value) VALUES ('k', 'v')"));
      return base::Ok();
    });
  });
  ASSERT_TRUE(WaitSignal(inside));
  mm::Machine& mach = *agent_->Mach();
  base::Signal closed = mach.WhenNot1(states::AgentBaseStates.BaseDBReady);
  // The close may run on this thread's call: it gets a thread of its own.
  std::thread closing([&] { mach.Remove1(states::AgentBaseStates.BaseDBReady); });
  // Once the close is under way new uses are refused, while the running
  // query keeps its connection.
  for (int i = 0; i < 3000 && agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); }).ok();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); }).ok());
  EXPECT_NE(agent_->DBBase(), nullptr);
  EXPECT_FALSE(closed.IsClosed());
  release.Close();
  task.join();
  closing.join();
  EXPECT_TRUE(used.ok()) << used.error().Message();
  ASSERT_TRUE(WaitSignal(closed));
  EXPECT_EQ(agent_->DBBase(), nullptr);
  EXPECT_FALSE(agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); }).ok());
}

}  // namespace
}  // namespace vantic::agenttest
