#include "morvex/pkg/telemetry/dbg/tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/rpc/conn.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::telemetry::dbg {
namespace tracer_test {

using namespace std::chrono_literals;

std::shared_ptr<machine::Machine> NewMach(const std::string& id) {
  machine::Schema schema{{"Exception", {.multi = true}}, {"A", {}}, {"B", {}}};
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema, {"Exception", "A", "B"}));
}

// An address nobody listens on.
std::string ClosedAddr() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  std::string addr = listener->Addr();
  MUST(listener->Close());
  return addr;
}

std::shared_ptr<Tracer> FeedOf(machine::Api& mach) {
  for (const auto& tracer : mach.Tracers()) {
    if (auto feed = std::dynamic_pointer_cast<Tracer>(tracer)) return feed;
  }
  return nullptr;
}

bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A mutation adding A, and a transition of it, for calling the hooks
// directly.
std::pair<std::shared_ptr<machine::Mutation>, std::shared_ptr<machine::Transition>> HookInputs(
    machine::Api& mach) {
  auto mutation =
      std::make_shared<machine::Mutation>(machine::MutationType::kAdd, std::vector<int>{1});
  auto tx = std::make_shared<machine::Transition>();
  tx->id = "tx";
  tx->mach_api = &mach;
  tx->mutation = mutation;
  tx->time_after = machine::Time{0, 1, 0};
  return {mutation, tx};
}

TEST(DbgTracer, DetachesAtTheTransitionAfterTheEleventhFailedSend) {
  auto mach = NewMach("nosrv");
  ASSERT_FALSE(TransitionsToDbg(mach, ClosedAddr()));
  std::shared_ptr<Tracer> feed = FeedOf(*mach);
  ASSERT_TRUE(feed);
  // The hooks are called directly, so that no other send runs between
  // them: every send fails without a connection.
  auto [mutation, tx] = HookInputs(*mach);
  for (int i = 0; i < kMaxFailedSends; ++i) feed->MutationQueued(*mach, mutation);
  ASSERT_TRUE(WaitUntil([&] { return feed->Idle(); }));
  ASSERT_EQ(feed->ErrCount(), 10);
  // 10 failures: the transition is still sent (and fails).
  feed->TransitionEnd(tx);
  EXPECT_FALSE(feed->Exited());
  ASSERT_TRUE(WaitUntil([&] { return feed->Idle(); }));
  ASSERT_EQ(feed->ErrCount(), 11);
  EXPECT_TRUE(FeedOf(*mach));
  // 11: the next transition is not sent, and the tracer detaches.
  feed->TransitionEnd(tx);
  EXPECT_TRUE(feed->Exited());
  ASSERT_TRUE(WaitUntil([&] { return FeedOf(*mach) == nullptr && feed->Idle(); }));
  EXPECT_EQ(feed->ErrCount(), 11);
  // Through the machine: a real transition after the detach sends nothing.
  mach->Toggle1("A");
  EXPECT_EQ(feed->ErrCount(), 11);
  mach->Dispose();
}

// A hook whose entry cannot be made (here the machine's argument mapper
// throws) queues nothing: the tracer still becomes idle, and the next entry
// is counted and sent as before.
TEST(DbgTracer, AHookThatThrowsLeavesTheTracerIdle) {
  auto mach = NewMach("throws");
  ASSERT_FALSE(TransitionsToDbg(mach, ClosedAddr()));
  std::shared_ptr<Tracer> feed = FeedOf(*mach);
  ASSERT_TRUE(feed);
  ASSERT_TRUE(WaitUntil([&] { return feed->Idle(); }));
  auto [mutation, tx] = HookInputs(*mach);
  mach->SemLogger().EnableArgs(true);
  mach->SemLogger().SetArgsMapper(
      [](const machine::A&) -> std::optional<std::map<std::string, std::string>> {
        throw std::runtime_error("mapper failed");
      });
  EXPECT_THROW(feed->MutationQueued(*mach, mutation), std::runtime_error);
  EXPECT_THROW(feed->TransitionEnd(tx), std::runtime_error);
  int32_t failed = feed->ErrCount();
  EXPECT_TRUE(WaitUntil([&] { return feed->Idle(); }));
  mach->SemLogger().SetArgsMapper(nullptr);
  feed->MutationQueued(*mach, mutation);
  feed->TransitionEnd(tx);
  EXPECT_TRUE(WaitUntil([&] { return feed->Idle(); }));
  // Both sent, and both failed for want of a connection.
  EXPECT_EQ(feed->ErrCount(), failed + 2);
  mach->Dispose();
}

// The machine's log lines from now on, as printed.
class LogLines {
 public:
  explicit LogLines(machine::Api& mach) {
    mach.SemLogger().SetLevel(machine::LogLevel::kExternal);
    mach.SemLogger().SetLogger(
        [this](machine::LogLevel, std::string_view tmpl, const machine::LogValues& values) {
          std::lock_guard lock(mu_);
          lines_.push_back(machine::SprintfValues(tmpl, values));
        });
  }
  // The first line that contains `text`, or empty.
  std::string Find(std::string_view text) const {
    std::lock_guard lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return line;
    }
    return "";
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

// A dial that fails, or a first connection that the server closes, is not
// retried (the tracer never reconnects), but it is not silent either: the
// machine's log says what failed, LastErr keeps it, every later send fails
// and counts, and the detach is logged with the last failure.
TEST(DbgTracer, AFailedOrClosedFirstConnectionIsLoggedAndNeverRetried) {
  struct Case {
    std::string_view name;
    bool listening;  // a server that accepts, then closes each connection
    std::string_view logged;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"refused", false, "dbg: no connection to "},
           {"closed by the server", true, ": failed to send a msg to sm-dbg: "},
       }) {
    SCOPED_TRACE(std::string(c.name));
    std::unique_ptr<base::Listener> listener;
    std::atomic<int> accepted{0};
    std::thread serving;
    std::string addr = ClosedAddr();
    if (c.listening) {
      listener = MUST(base::ListenTcp("127.0.0.1:0"));
      addr = listener->Addr();
      serving = std::thread([&] {
        while (true) {
          base::Result<std::unique_ptr<base::Conn>> conn = listener->Accept();
          if (!conn.ok()) return;
          ++accepted;
          (void)(*conn)->Close();
        }
      });
    }
    auto mach = NewMach("dial");
    LogLines log(*mach);
    ASSERT_FALSE(TransitionsToDbg(mach, addr));
    std::shared_ptr<Tracer> feed = FeedOf(*mach);
    ASSERT_TRUE(feed);
    ASSERT_TRUE(WaitUntil([&] { return feed->Idle(); }));
    EXPECT_EQ(feed->Connected(), c.listening);
    EXPECT_FALSE(feed->LastErr().IsNil());
    std::string line = log.Find(c.logged);
    EXPECT_NE(line, "") << log.All();
    EXPECT_NE(line.find(addr), std::string::npos) << line;
    EXPECT_EQ(feed->ErrCount(), 0);  // neither the dial nor the schema counts

    // Every send fails and counts; the last failure is kept, and without a
    // connection it still says why the dial failed.
    auto [mutation, tx] = HookInputs(*mach);
    for (int i = 0; i <= kMaxFailedSends; ++i) feed->MutationQueued(*mach, mutation);
    ASSERT_TRUE(WaitUntil([&] { return feed->Idle(); }));
    EXPECT_EQ(feed->ErrCount(), kMaxFailedSends + 1);
    EXPECT_EQ(base::Is(feed->LastErr(), ErrNoConnection), !c.listening)
        << feed->LastErr().Message();
    std::string last = "dbg: detaching from " + addr + " after 11 failed sends, the last: ";
    if (!c.listening) {
      base::Result<std::unique_ptr<DbgClient>> dial =
          DbgClient::Dial(base::Background(), addr, false);
      ASSERT_FALSE(dial.ok());
      std::string cause = dial.error().Message();
      EXPECT_EQ(feed->LastErr().Message(), "no connection: " + addr + ": " + cause);
      last += "no connection: " + addr + ": " + cause;
    }
    feed->TransitionEnd(tx);
    ASSERT_TRUE(WaitUntil([&] { return FeedOf(*mach) == nullptr; }));
    EXPECT_NE(log.Find(last), "") << log.All();
    mach->Dispose();
    if (c.listening) {
      MUST(listener->Close());
      serving.join();
      EXPECT_EQ(accepted.load(), 1);  // never dialled again
    }
  }
}

TEST(DbgTracer, BindsOncePerAddress) {
  auto mach = NewMach("twice");
  std::string a = ClosedAddr(), b = ClosedAddr();
  for (const std::string& addr : {a, a, b, b}) ASSERT_FALSE(TransitionsToDbg(mach, addr));
  size_t feeds = 0;
  for (const auto& tracer : mach->Tracers()) feeds += tracer->TracerId() == "dbg";
  EXPECT_EQ(feeds, 2u);
  mach->Dispose();
}

TEST(DbgTracer, RemoveLogPrefixCutsThePrefixOfLongLinesOnly) {
  struct Case {
    std::string id, text, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ab", "[ab] hello", "hello"},             // prefix 5
           {"abcdefghij", "[abcde] hello", "hello"},  // prefix 8
           {"abcdefghij", "[abc]", "[abc]"},          // shorter: kept
           {"ab", "[ab] ", ""},
       }) {
    SCOPED_TRACE(c.id + " " + c.text);
    auto mach = NewMach(c.id);
    mach->SemLogger().EnableId(true);
    std::vector<std::shared_ptr<machine::LogEntry>> entries{
        std::make_shared<machine::LogEntry>(machine::LogEntry{machine::LogLevel::kChanges, c.text}),
        nullptr};
    std::vector<DbgLogEntry> out = RemoveLogPrefix(*mach, entries);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text, c.want);
    EXPECT_EQ(out[0].Level, machine::LogLevel::kChanges.value);
    mach->SemLogger().EnableId(false);
    EXPECT_EQ(RemoveLogPrefix(*mach, entries)[0].Text, c.text);
    mach->Dispose();
  }
}

TEST(DbgTracer, ResetForReuseZeroesEveryField) {
  DbgMsgTx msg;
  msg.MachineID = "m";
  msg.ID = "tx";
  msg.Clocks = machine::Time{1, 2};
  msg.QueueTick = 3;
  msg.MutQueueToken = 4;
  msg.MutQueueTick = 5;
  msg.Type = 2;
  msg.CalledStates = {"A"};
  msg.CalledStatesIdxs = {1, 2, 3, 4};
  msg.Steps.push_back(DbgStep{.Type = 1, .FromState = "A"});
  msg.LogEntries.push_back({1, "line"});
  msg.PreLogEntries.push_back({1, "before"});
  msg.Queue = 6;
  msg.Time = std::chrono::system_clock::now();
  msg.IsAuto = true;
  msg.IsPartial = {"B"};
  msg.Accepted = true;
  msg.IsCheck = true;
  msg.IsQueued = true;
  msg.Args = {{"err", "boom"}};
  msg.QueueDump = {"+A"};
  msg.StackTrace = "trace";
  msg.Tags = {"t"};
  // Every field is set: a new field this fixture does not set shows here.
  base::ForEachField(msg, [](const base::FieldInfo& info, const auto& field) {
    EXPECT_FALSE(field == std::remove_cvref_t<decltype(field)>{}) << info.name;
  });
  ResetForReuse(msg);
  EXPECT_TRUE(msg == DbgMsgTx{});
}

}  // namespace tracer_test
}  // namespace morvex::telemetry::dbg
