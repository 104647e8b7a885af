/*
 * Checks the life of a Task handle, the reporting of exceptions and detached work started with Go.
 * Results are read after Done or Join, which order the task's writes before the test's reads, so
 * most captured locals need no lock. RecordPanics swaps the process-wide hook for one that
 * collects reports, and its destructor restores the default.
 */
#include "base/task/task.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

// Records panics for one test and restores the default hook afterwards.
class RecordPanics {
 public:
  // The hook holds a raw `this`, so the recorder must outlive the tasks that may panic. Declaring
  // it before their handles ensures that, because the handles join when destroyed.
  RecordPanics() {
    SetPanicHook([this](const Panic& panic) {
      // Tasks on different threads can panic at the same time.
      std::lock_guard lock(mu_);
      reports_.push_back(std::string(panic.task_name) + ": " + std::string(panic.message));
    });
  }
  ~RecordPanics() { SetPanicHook(nullptr); }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> reports_;  // guarded by mu_
};

TEST(Task, RunsTheWorkAndClosesDone) {
  int result = 0;
  Task task = StartTask("adder", [&result] { result = 2 + 3; });
  EXPECT_EQ(task.Name(), "adder");
  task.Done().Wait();
  EXPECT_EQ(result, 5);  // Done publishes what the task wrote
  EXPECT_FALSE(task.Panicked());
  task.Join();
  EXPECT_FALSE(task.Joinable());
}

TEST(Task, ThreadCarriesTheTaskNameCutToTheSystemLimit) {
  std::string seen;
  StartTask("a-rather-long-task-name", [&seen] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).Join();
  // Linux allows a thread name 16 bytes including the terminating null, so 15 characters remain.
  EXPECT_EQ(seen, "a-rather-long-t");
}

TEST(Task, ExceptionsAreReportedWithTheTaskNameAndNeverEscape) {
  RecordPanics panics;
  Task standard = StartTask("parser", [] { throw std::runtime_error("bad token"); });
  // An int has no message to extract, so this reaches the catch-all handler and its fixed text.
  Task other = StartTask("odd", [] { throw 42; });
  Task error = StartTask("loader", [] { throw Error::New("no such file"); });
  for (Task* task : {&standard, &other, &error}) {
    task->Join();
    EXPECT_TRUE(task->Panicked());
  }
  std::vector<std::string> reports = panics.Reports();
  // The three tasks run concurrently and may report in any order.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "loader: no such file",
                         "odd: exception of a type not derived from std::exception",
                         "parser: bad token",
                     }));
}

TEST(Task, DefaultHookWritesTheTaskNameToStderr) {
  testing::internal::CaptureStderr();
  // The join makes sure the line has been written before the captured output is read.
  StartTask("flusher", [] { throw std::logic_error("double flush"); }).Join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "panic in task flusher: double flush\n");
}

TEST(Task, RunCatchingPanicsTurnsAThrowIntoAnError) {
  RecordPanics panics;
  EXPECT_TRUE(RunCatchingPanics("handler", [] {}).ok());
  Result<void> caught = RunCatchingPanics("handler", [] { throw std::out_of_range("index 9"); });
  ASSERT_FALSE(caught.ok());
  EXPECT_TRUE(Is(caught.error(), ErrPanic));
  EXPECT_EQ(caught.error().Message(), "panic in task handler: index 9");
  EXPECT_EQ(panics.Reports(), std::vector<std::string>{"handler: index 9"});
}

TEST(Task, GoRunsDetachedWorkOnAnotherThread) {
  Signal finished;
  std::thread::id caller = std::this_thread::get_id();
  // Shared ownership keeps the target alive for the detached thread even if the bounded wait below
  // fails and the test returns first.
  auto ran_on = std::make_shared<std::thread::id>();
  Go("detached", [finished, ran_on] {
    *ran_on = std::this_thread::get_id();
    finished.Close();
  });
  // A bound instead of a hang when the work never runs.
  ASSERT_TRUE(finished.WaitFor(std::chrono::seconds(30)));
  EXPECT_NE(*ran_on, caller);
}

TEST(Task, DestroyingOrReplacingAHandleWaitsForTheWork) {
  Signal release;
  bool first_ended = false;
  bool second_ended = false;
  {
    Task task = StartTask("first", [&, release] {
      release.Wait();
      first_ended = true;
    });
    // Must precede the assignment below, which joins the first task and would otherwise wait
    // forever.
    release.Close();
    // The second task is started before the assignment joins the first, so the two may overlap.
    // What is guaranteed is that the first has ended once the assignment returns.
    task = StartTask("second", [&] { second_ended = true; });
    EXPECT_TRUE(first_ended);
  }
  // The handle's destructor at the end of the scope joined the second task.
  EXPECT_TRUE(second_ended);
}

// A handle without a task counts as finished, so generic code can wait on it, join it or detach it
// without a special case.
TEST(Task, EmptyHandleIsDoneAndJoinsAtOnce) {
  Task task;
  EXPECT_TRUE(task.Done().IsClosed());
  EXPECT_EQ(task.Name(), "");
  EXPECT_FALSE(task.Joinable());
  task.Join();
  task.Detach();
}

}  // namespace
}  // namespace base
