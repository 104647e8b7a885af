// Handlers of many machines share a small pool of workers; each machine's
// handlers still run one at a time, in order, and a handler stuck past its
// deadline leaves its machine served by another worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/handler_pool_internal.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::machine {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // waits on signals never take this long

// Records the threads handlers ran on and checks that no two handlers of
// one machine overlap.
struct Recorder {
  std::mutex* threads_mu = nullptr;
  std::set<std::thread::id>* threads = nullptr;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::vector<std::string> order;  // written by one handler at a time
  void Note(const std::string& what) {
    if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
    order.push_back(what);
    {
      std::lock_guard lock(*threads_mu);
      threads->insert(std::this_thread::get_id());
    }
    std::this_thread::yield();
    running.fetch_sub(1);
  }
  void AEnter(Event*) { Note("AEnter"); }
  void AState(Event*) { Note("AState"); }
  void BEnter(Event*) { Note("BEnter"); }
  void BState(Event*) { Note("BState"); }
  LARIMO_METHODS(Recorder, LARIMO_METHOD(AEnter), LARIMO_METHOD(AState), LARIMO_METHOD(BEnter),
                 LARIMO_METHOD(BState))
};

TEST(HandlerPool, ManyMachinesShareFewThreadsAndKeepTheirOrder) {
  constexpr int kMachines = 300;
  std::mutex threads_mu;
  std::set<std::thread::id> threads;
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<std::shared_ptr<Machine>> machines;
  for (int i = 0; i < kMachines; i++) {
    recorders.push_back(std::make_unique<Recorder>());
    recorders.back()->threads_mu = &threads_mu;
    recorders.back()->threads = &threads;
    machines.push_back(Machine::New(base::Background(), Schema{{"A", {}}, {"B", {}}}));
    machines.back()->HandlerTimeout = std::chrono::minutes(5);  // a loaded host is no failure
    ASSERT_TRUE(machines.back()->HandlersBind(recorders.back().get()).ok());
  }
  // Four callers drive the machines at once.
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; c++) {
    callers.emplace_back([&, c] {
      for (int i = c; i < kMachines; i += 4) {
        EXPECT_EQ(machines[i]->Add1("A"), Result::kExecuted);
        EXPECT_EQ(machines[i]->Add1("B"), Result::kExecuted);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  const std::vector<std::string> expected{"AEnter", "AState", "BEnter", "BState"};
  for (int i = 0; i < kMachines; i++) {
    EXPECT_EQ(recorders[i]->overlaps.load(), 0) << i;
    EXPECT_EQ(recorders[i]->order, expected) << i;
  }
  // Far fewer threads than machines (no thread per machine).
  EXPECT_LE(threads.size(), 64u);
  // Disposal waits on the shared timer, not on a thread per machine.
  for (auto& mach : machines) mach->Dispose();
  for (auto& mach : machines) EXPECT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
}

// Every handler waits until all of them have started: more at once than
// the pool keeps by default.
struct Rendezvous {
  std::atomic<int>* started = nullptr;
  int total = 0;
  base::Signal* all_in = nullptr;
  void AEnter(Event*) {
    if (started->fetch_add(1) + 1 == total) all_in->Close();
    all_in->Wait();
  }
  LARIMO_METHODS(Rendezvous, LARIMO_METHOD(AEnter))
};

TEST(HandlerPool, HandlersWaitingOnEachOtherGetMoreWorkers) {
  constexpr int kMachines = 48;  // above the pool's usual size on any host
  std::atomic<int> started{0};
  base::Signal all_in;
  std::vector<std::unique_ptr<Rendezvous>> handlers;
  std::vector<std::shared_ptr<Machine>> machines;
  for (int i = 0; i < kMachines; i++) {
    handlers.push_back(std::make_unique<Rendezvous>(Rendezvous{&started, kMachines, &all_in}));
    machines.push_back(Machine::New(base::Background(), Schema{{"A", {}}}));
    machines.back()->HandlerTimeout = std::chrono::minutes(5);
    ASSERT_TRUE(machines.back()->HandlersBind(handlers.back().get()).ok());
  }
  std::vector<std::thread> callers;
  for (int i = 0; i < kMachines; i++) {
    callers.emplace_back([&, i] { EXPECT_EQ(machines[i]->Add1("A"), Result::kExecuted); });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(started.load(), kMachines);
  for (auto& mach : machines) EXPECT_TRUE(mach->Is1("A"));
  for (auto& mach : machines) mach->Dispose();
  for (auto& mach : machines) EXPECT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
}

struct Plain {
  void AEnter(Event*) {}
  LARIMO_METHODS(Plain, LARIMO_METHOD(AEnter))
};

struct EvalsOther {
  Machine* other = nullptr;
  std::atomic<int> refused{0};
  void XEnter(Event*) {
    if (!other->Eval("from-another-machine", [] {})) refused.fetch_add(1);
  }
  LARIMO_METHODS(EvalsOther, LARIMO_METHOD(XEnter))
};

// A worker that ran one machine's handler and then runs another's is not
// that first machine's handler thread any more: an eval on the first
// machine from there is no nested eval.
TEST(HandlerPool, AWorkerIsAMachinesHandlerThreadOnlyDuringItsCall) {
  auto first = Machine::New(base::Background(), Schema{{"A", {}}}, Opts{.detect_eval = true});
  auto second = Machine::New(base::Background(), Schema{{"X", {}}});
  first->HandlerTimeout = std::chrono::minutes(5);
  second->HandlerTimeout = std::chrono::minutes(5);
  Plain plain;
  EvalsOther evals{first.get()};
  ASSERT_TRUE(first->HandlersBind(&plain).ok());
  ASSERT_TRUE(second->HandlersBind(&evals).ok());
  // One after the other, so the same worker likely serves both.
  for (int round = 0; round < 20; round++) {
    EXPECT_EQ(first->Add1("A"), Result::kExecuted);
    EXPECT_EQ(second->Add1("X"), Result::kExecuted);
    (void)first->Remove1("A");
    (void)second->Remove1("X");
  }
  EXPECT_EQ(evals.refused.load(), 0);
  EXPECT_FALSE(first->Is1("Exception"));
}

struct Stuck {
  base::Signal entered;
  base::Signal release;
  std::atomic<std::thread::id> stuck_thread;
  std::atomic<std::thread::id> next_thread;
  std::atomic<int> b_calls{0};
  void AEnter(Event*) {
    stuck_thread.store(std::this_thread::get_id());
    entered.Close();
    release.Wait();
  }
  void BEnter(Event*) {
    next_thread.store(std::this_thread::get_id());
    b_calls.fetch_add(1);
  }
  LARIMO_METHODS(Stuck, LARIMO_METHOD(AEnter), LARIMO_METHOD(BEnter))
};

TEST(HandlerPool, AHandlerPastItsDeadlineLeavesItsMachineToAnotherWorker) {
  auto mach = Machine::New(base::Background(), Schema{{"A", {}}, {"B", {}}}, Opts{.id = "stuck1"});
  mach->HandlerTimeout = std::chrono::milliseconds(10);
  mach->HandlerDeadline = std::chrono::milliseconds(20);
  mach->HandlerBackoff = std::chrono::milliseconds(0);
  Stuck handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers, BindOpts{.id = "stuck"}).ok());
  ErrorChannel errors = mach->ErrInternal();
  size_t workers_before = internal::HandlerPool::Shared().Workers();
  EXPECT_EQ(mach->Add1("A"), Result::kCanceled);  // past the timeout, then the deadline
  ASSERT_TRUE(handlers.entered.WaitFor(kPatience));
  EXPECT_FALSE(handlers.release.IsClosed());
  // The stuck worker was replaced, so the pool did not shrink.
  EXPECT_GE(internal::HandlerPool::Shared().Workers(), workers_before);
  // The machine's next handler runs at once on another worker while the
  // first one is still stuck.
  mach->HandlerTimeout = std::chrono::minutes(5);  // a loaded host is no failure
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  EXPECT_EQ(handlers.b_calls.load(), 1);
  EXPECT_NE(handlers.next_thread.load(), handlers.stuck_thread.load());
  // Released, the stuck handler reports that it finished too late.
  handlers.release.Close();
  bool leak_reported = false;
  while (!leak_reported) {
    base::Result<InternalError> got = errors.Pop(base::Background());
    ASSERT_TRUE(got.ok());
    leak_reported = got->err.Message().find("deadlined handler finished") != std::string::npos;
  }
  EXPECT_TRUE(leak_reported);
  mach->DisposeForce();
}

}  // namespace
}  // namespace morvex::machine
