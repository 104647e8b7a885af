/*
 * Runs a HistoryGraph over a real graph and SQLite files in a temporary directory. The fixture
 * opens the shards, adds machines under the graph's loop lock and polls until their trackers are
 * installed. Tests of the registration races pass a Gate as BeforeInstall, which holds a worker
 * between building a tracker and installing it, so that updates and removals hit exactly that
 * window. Results are read back through History, and once with the sqlite3 program.
 */
#include "morvex/pkg/graph/histgraph/history_graph.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/history/sql/store.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::graph::histgraph {
namespace history_graph_test {

using machine::S;
using machine::State;
using types::HistoryAction;

// Builds a machine whose hash and clock sum match its states and time. Without a time every state
// starts at tick 0, which gives sum 0 and therefore no first clock; {1, 2} gives sum 3.
types::Machine Mach(std::string id, S states, machine::Time time = {}) {
  machine::Schema schema;
  for (const std::string& s : states) schema[s] = State{};
  types::Machine m;
  if (time.empty()) time = machine::Time(states.size(), 0);
  uint64_t sum = 0;
  for (uint64_t t : time) sum += t;
  m.Serialized = machine::Serialized{
      .id = std::move(id), .state_names = states, .time = time, .queue_tick = 1};
  m.SchemaHash = helpers::SchemaHash(&schema);
  m.Schema = std::move(schema);
  m.MTimeSum = sum;
  return m;
}

// Holds registrations before they are installed until released.
class Gate {
 public:
  // Counts the caller before blocking, so WaitForWaiters returns only once the tracker is built
  // and held. A test must call Open before its history closes, because Close joins the worker
  // waiting here.
  void Wait(std::string_view) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // waiting_ is never lowered, so n counts all arrivals so far, not those blocked now.
  void WaitForWaiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    // The gate stays open, so later registrations pass without stopping.
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

class HistoryGraphTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::SqlDb> Db(const std::string& name) {
    base::Result<std::shared_ptr<base::SqlDb>> db =
        history::sql::NewDb((dir_.path() / name).string(), false);
    EXPECT_TRUE(db.ok()) << db.error().Message();
    // The fixture keeps the databases open past the history, which does not own them.
    dbs_.push_back(*db);
    return *db;
  }
  std::unique_ptr<HistoryGraph> New(size_t shards, std::vector<HistoryGraphOpts> opts = {}) {
    std::vector<std::shared_ptr<base::SqlDb>> dbs;
    for (size_t i = 0; i < shards; ++i) dbs.push_back(Db("shard" + std::to_string(i)));
    base::Result<std::unique_ptr<HistoryGraph>> hist =
        NewHistoryGraph(graph_, dbs, history::sql::Config{}, std::move(opts));
    EXPECT_TRUE(hist.ok()) << hist.error().Message();
    return hist.ok() ? std::move(*hist) : nullptr;
  }
  void Add(types::Machine m) {
    // AddMachine runs under the loop lock. By the time it is released, Track has chosen the shard,
    // while the tracker is still being built by a worker.
    Graph::LoopLock loop(*graph_);
    ASSERT_TRUE(graph_->AddMachine(loop, std::move(m)).ok());
  }
  // Waits until `count` machines have trackers.
  void WaitTracked(HistoryGraph& hist, size_t count) {
    // Polls for about five seconds at least. The exact comparison afterwards also catches a
    // tracker too many, not just a missing one.
    for (int i = 0; i < 5000 && hist.TrackedCount() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(hist.TrackedCount(), count);
  }
  // A limit of 0 asks for the default of 100, so larger counts need an explicit limit. A failed
  // query marks the test as failed and counts as 0.
  size_t Records(HistoryGraph& hist, std::string_view id, int limit = 0) {
    base::Result<HistoryResp> resp =
        hist.History(base::Background(), id, HistoryAction::kFindLatest, {.Limit = limit});
    EXPECT_TRUE(resp.ok()) << resp.error().Message();
    return resp.ok() ? resp->Records.size() : 0;
  }

  // Members are destroyed in reverse order: the graph, then the databases, then the directory that
  // holds their files.
  base::TempDir dir_{"history_graph"};
  std::vector<std::shared_ptr<base::SqlDb>> dbs_;
  std::shared_ptr<Graph> graph_ = Graph::New(nullptr);
};

TEST_F(HistoryGraphTest, ShardCountsAreChecked) {
  struct Case {
    size_t count;
    std::string want;
  };
  // These databases are all null, so the messages also show that the count is checked before the
  // entries.
  for (const Case& c : std::vector<Case>{{0, "history graph error: no dbs"},
                                         {256, "history graph error: too many shards: 256"}}) {
    base::Result<std::unique_ptr<HistoryGraph>> hist =
        NewHistoryGraph(graph_, std::vector<std::shared_ptr<base::SqlDb>>(c.count), {});
    ASSERT_FALSE(hist.ok());
    EXPECT_TRUE(base::Is(hist.error(), ErrHistoryGraph));
    EXPECT_EQ(hist.error().Message(), c.want);
  }
  std::shared_ptr<base::SqlDb> db = Db("one");
  base::Result<std::unique_ptr<HistoryGraph>> nil_db = NewHistoryGraph(graph_, {db, nullptr}, {});
  ASSERT_FALSE(nil_db.ok());
  EXPECT_EQ(nil_db.error().Message(), "history graph error: db 1 is nil");
  EXPECT_EQ(NewHistoryGraph(nullptr, {db}, {}).error().Message(),
            "history graph error: graph is nil");
  EXPECT_EQ(graph_->Hist(), nullptr);  // nothing attached

  // The upper bound itself is accepted. One database stands in for all 255 shards, so it is
  // migrated repeatedly and shared by the shards.
  base::Result<std::unique_ptr<HistoryGraph>> full =
      NewHistoryGraph(graph_, std::vector<std::shared_ptr<base::SqlDb>>(255, db), {});
  ASSERT_TRUE(full.ok()) << full.error().Message();
  EXPECT_EQ((*full)->ShardCounts().size(), 255u);
  (*full)->Close();
}

TEST_F(HistoryGraphTest, NewMachinesGoToTheLeastLoadedShard) {
  std::unique_ptr<HistoryGraph> hist = New(3);
  // a, b and c take shards 0, 1 and 2; with all equal again, d goes back to shard 0.
  for (const char* id : {"a", "b", "c", "d"}) Add(Mach(id, {"A"}));
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{2, 1, 1}));
  Add(Mach("e", {"A"}));
  // Shards 1 and 2 both hold one machine, and the lower index wins.
  EXPECT_EQ(hist->ShardOf("e"), 1);
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{2, 2, 1}));
  WaitTracked(*hist, 5);
  EXPECT_EQ(hist->ShardOf("d"), 0);
  graph_->RemoveMachine("d");
  // The count drops at once on removal, so shard 0 is open to new machines again.
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{1, 2, 1}));
  EXPECT_FALSE(hist->ShardOf("d").has_value());
  EXPECT_EQ(hist->TrackedCount(), 4u);
}

TEST_F(HistoryGraphTest, ParkedClocksAreAppliedOnceInstalledAndOnlyTheLast) {
  auto gate = std::make_shared<Gate>();
  std::unique_ptr<HistoryGraph> hist =
      New(1, {{.BeforeInstall = [gate](std::string_view id) { gate->Wait(id); }}});
  Add(Mach("m", {"A", "B"}));
  // From here on the tracker is built but not installed, so the updates below are certain to be
  // parked.
  gate->WaitForWaiters(1);
  hist->Update("m", {1, 0}, 2, 1);
  hist->Update("m", {1, 1}, 3, 2);
  // Update does not check the length; this clock replaces the two fitting ones parked before it.
  hist->Update("m", {1, 1, 1}, 3, 2);  // another length: parked all the same, then ignored
  hist->Update("never", {1}, 1, 1);    // an untracked machine: dropped
  EXPECT_EQ(hist->TrackedCount(), 0u);
  gate->Open();
  WaitTracked(*hist, 1);
  // The last parked clock had the wrong length, so nothing was recorded;
  // a fitting clock now records one transition.
  EXPECT_EQ(Records(*hist, "m"), 0u);
  hist->Update("m", {1, 1}, 3, 2);
  EXPECT_EQ(Records(*hist, "m"), 1u);
}

TEST_F(HistoryGraphTest, TheLastParkedClockWins) {
  auto gate = std::make_shared<Gate>();
  std::unique_ptr<HistoryGraph> hist =
      New(1, {{.BeforeInstall = [gate](std::string_view id) { gate->Wait(id); }}});
  Add(Mach("m", {"A", "B"}));
  gate->WaitForWaiters(1);
  // Replaced by the next clock before the tracker is installed, so a single record with sum 3 + 1
  // = 4 is expected instead of two.
  hist->Update("m", {1, 0}, 2, 1);
  hist->Update("m", {3, 1}, 5, 2);
  gate->Open();
  WaitTracked(*hist, 1);
  base::Result<HistoryResp> resp =
      hist->History(base::Background(), "m", HistoryAction::kFindLatest, {});
  ASSERT_TRUE(resp.ok());
  ASSERT_EQ(resp->Records.size(), 1u);
  EXPECT_EQ(resp->Records[0]->Time.MTimeSum, 4u);
  ASSERT_TRUE(resp->Record.has_value());
  EXPECT_EQ(resp->Record->MachId, "m");
}

TEST_F(HistoryGraphTest, AnUpdateDuringInstallIsNotOvertakenByTheParkedClock) {
  // Repeated because the second update races with the install and may land before, during or after
  // it.
  for (int round = 0; round < 20; ++round) {
    auto gate = std::make_shared<Gate>();
    std::unique_ptr<HistoryGraph> hist =
        New(1, {{.BeforeInstall = [gate](std::string_view id) { gate->Wait(id); }}});
    // Each round opens the same shard0 file again, so a new id keeps its rows apart from those of
    // earlier rounds.
    std::string id = "m" + std::to_string(round);
    Add(Mach(id, {"A", "B"}));
    gate->WaitForWaiters(1);
    hist->Update(id, {3, 1}, 5, 2);
    gate->Open();
    hist->Update(id, {5, 2}, 8, 3);  // lands while the tracker installs, or after
    WaitTracked(*hist, 1);
    // Depending on the race there are one or two records, so only the latest is asked for. Its sum
    // must be 5 + 2 = 7; a 4 would mean the parked clock was applied last.
    base::Result<HistoryResp> resp =
        hist->History(base::Background(), id, HistoryAction::kFindLatest, {.Limit = 1});
    ASSERT_TRUE(resp.ok());
    ASSERT_EQ(resp->Records.size(), 1u);
    EXPECT_EQ(resp->Records[0]->Time.MTimeSum, 7u) << "round " << round;
    hist->Close();
    // A machine left in the graph would be tracked by the next round's history and reach its gate
    // first.
    graph_->RemoveMachine(id);
  }
}

TEST_F(HistoryGraphTest, RemoveDuringRegistrationInstallsNothing) {
  auto gate = std::make_shared<Gate>();
  std::unique_ptr<HistoryGraph> hist =
      New(2, {{.BeforeInstall = [gate](std::string_view id) { gate->Wait(id); }}});
  Add(Mach("m", {"A"}));
  gate->WaitForWaiters(1);
  // The shard is counted from Track on, before anything is installed.
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{1, 0}));
  // Removal takes the machine's number away while its worker is held, so once released the worker
  // disposes the tracker instead of installing it.
  graph_->RemoveMachine("m");
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{0, 0}));
  gate->Open();
  Add(Mach("n", {"A"}));
  WaitTracked(*hist, 1);
  EXPECT_FALSE(hist->ShardOf("m").has_value());
  EXPECT_TRUE(
      base::Is(hist->History(base::Background(), "m", HistoryAction::kFindLatest, {}).error(),
               ErrMachineNotTracked));
}

TEST_F(HistoryGraphTest, TrackingAgainWithAnotherSchemaKeepsTheShard) {
  std::unique_ptr<HistoryGraph> hist = New(2);
  Add(Mach("m", {"A"}));
  Add(Mach("m", {"A"}));  // same hash: nothing new
  Add(Mach("other", {"A"}));
  WaitTracked(*hist, 2);
  std::optional<uint8_t> shard = hist->ShardOf("m");
  // A new state changes the hash and starts a renewal. Both shards hold one machine at this point;
  // counting the renewed machine again would give {2, 1}.
  Add(Mach("m", {"A", "B"}));
  EXPECT_EQ(hist->ShardOf("m"), shard);
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{1, 1}));
  // The new tracker takes clocks of the new length.
  for (int i = 0; i < 200 && Records(*hist, "m") == 0; ++i) {
    hist->Update("m", {1, static_cast<uint64_t>(i + 1)}, 2, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(Records(*hist, "m"), 1u);
}

// Neither machine gets an Update, so the only possible record comes from the clock copied by
// Track: none for sum 0, one for {1, 2}.
TEST_F(HistoryGraphTest, OnlyMachinesWithTimeGetAFirstClock) {
  std::unique_ptr<HistoryGraph> hist = New(1);
  Add(Mach("zero", {"A", "B"}));
  Add(Mach("busy", {"A", "B"}, {1, 2}));
  WaitTracked(*hist, 2);
  EXPECT_EQ(Records(*hist, "zero"), 0u);
  EXPECT_EQ(Records(*hist, "busy"), 1u);
}

TEST_F(HistoryGraphTest, HistoryRequestsAreChecked) {
  std::unique_ptr<HistoryGraph> hist = New(1);
  Add(Mach("m", {"A", "B"}));
  WaitTracked(*hist, 1);
  struct Case {
    std::string name;
    std::string id;
    HistoryAction action;
    HistParams params;
    const base::Error* want;
  };
  // Outside the known actions, so History falls through its switch.
  auto bad = static_cast<HistoryAction>(99);
  for (const Case& c : std::vector<Case>{
           {"untracked beats a bad action", "x", bad, {}, &ErrMachineNotTracked},
           {"untracked", "x", HistoryAction::kActiveBetween, {.State = "A"}, &ErrMachineNotTracked},
           {"between without state", "m", HistoryAction::kActiveBetween, {}, &ErrHistoryParams},
           {"latest without states", "m", HistoryAction::kLatestActivated, {}, &ErrHistoryParams},
           {"limit too large",
            "m",
            HistoryAction::kFindLatest,
            {.Limit = kMaxHistoryLimit + 1},
            &ErrHistoryParams},
           {"unknown action", "m", bad, {}, &ErrHistoryAction},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<HistoryResp> resp = hist->History(base::Background(), c.id, c.action, c.params);
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(base::Is(resp.error(), *c.want)) << resp.error().Message();
  }
  // The answers of the other actions.
  auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  hist->Update("m", {1, 0}, 2, 1);
  // Besides checking the count, this query syncs the recorder, which the actions tried below do
  // not do themselves.
  ASSERT_EQ(Records(*hist, "m"), 1u);
  // The range reaches an hour to each side, so the record just written lies well inside it.
  auto end = std::chrono::system_clock::now() + std::chrono::hours(1);
  base::Result<HistoryResp> activated =
      hist->History(base::Background(), "m", HistoryAction::kActivatedBetween,
                    {.State = "A", .Start = start, .End = end});
  ASSERT_TRUE(activated.ok()) << activated.error().Message();
  EXPECT_TRUE(activated->Bool);
  EXPECT_EQ(activated->Action, HistoryAction::kActivatedBetween);
  EXPECT_EQ(activated->Machine, "m");
  base::Result<HistoryResp> latest = hist->History(
      base::Background(), "m", HistoryAction::kLatestActivated, {.States = {"A", "B"}});
  ASSERT_TRUE(latest.ok());
  // Only the first tick moved, so A is the one state that was ever activated.
  EXPECT_EQ(latest->State, "A");
}

TEST_F(HistoryGraphTest, FindLatestWithoutALimitAsksForAHundred) {
  std::unique_ptr<HistoryGraph> hist = New(1);
  Add(Mach("m", {"A"}));
  WaitTracked(*hist, 1);
  // Each clock differs from the one before, so 120 updates make 120 records, more than the default
  // limit.
  for (uint64_t tick = 1; tick <= 120; ++tick) hist->Update("m", {tick}, tick + 1, 0);
  EXPECT_EQ(Records(*hist, "m", 0), 100u);
  EXPECT_EQ(Records(*hist, "m", 7), 7u);
  EXPECT_EQ(Records(*hist, "m", 500), 120u);

  // sqlite3 reads the same rows from the shard file.
  hist->Close();
  base::ProgramResult run = base::RunProgram(
      {"sqlite3", (dir_.path() / "shard0.sqlite").string(),
       "SELECT count(*) FROM times JOIN machines ON machines.id = times.machine_id "
       "WHERE machines.mach_id = 'm'"},
      {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "120\n");
}

TEST_F(HistoryGraphTest, WithoutAParentTheHistoryMakesItsOwn) {
  std::unique_ptr<HistoryGraph> hist = New(1);
  // A copy of the pointer, so that the parent can still be asked about its disposal after Close
  // has let go of its own.
  std::shared_ptr<machine::Api> parent = hist->Parent();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->Id(), "history-graph");
  EXPECT_EQ(graph_->Hist(), hist.get());
  hist->Close();
  EXPECT_TRUE(parent->WhenDisposed().WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(graph_->Hist(), nullptr);
  // call_once makes the second call return without touching the workers or the graph again.
  hist->Close();  // again: nothing to do
}

TEST_F(HistoryGraphTest, ClearAndReloadTrackAgain) {
  std::unique_ptr<HistoryGraph> hist = New(2);
  Add(Mach("a", {"A"}, {1}));
  Add(Mach("b", {"A"}, {1}));
  WaitTracked(*hist, 2);
  {
    Graph::LoopLock loop(*graph_);
    // Clearing the graph reaches the history as well: trackers and shard counts are gone when the
    // call returns.
    graph_->Clear(loop);
  }
  EXPECT_EQ(hist->TrackedCount(), 0u);
  EXPECT_EQ(hist->ShardCounts(), (std::vector<int>{0, 0}));
  // The workers outlive a clear, so a machine added afterwards is registered as usual.
  Add(Mach("c", {"A"}));
  WaitTracked(*hist, 1);
}

}  // namespace history_graph_test
}  // namespace morvex::graph::histgraph
