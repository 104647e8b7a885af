#pragma once
// `HandlerPool`: the worker threads that run the handlers of every machine
// in the process, and a timer for the engine's delayed steps (disposal's
// pauses). A machine's calls go through its own serial lane (its
// HandlerLink): at most one worker serves a lane at a time, in the order the
// calls were offered, so each machine keeps one handler running at a time;
// a worker serves a lane while calls keep coming and then returns to the
// pool.
//
//   HandlerPool& pool = HandlerPool::Shared();
//   pool.Submit([lane] { ServeLane(lane); });
//   pool.After(std::chrono::milliseconds(100), [link] { link->Close(); });
//
// Workers start on demand up to a limit near the number of cores. A worker
// stuck in a handler past its deadline is given up: AddWorker starts a
// replacement at once, and the stuck worker's thread ends (RetireThisWorker)
// when its handler returns. Jobs waiting too long for a worker (every
// worker busy in slow handlers, or handlers waiting on each other) make
// Nudge (called by a waiting drainer, and by the timer thread every few
// milliseconds while jobs wait) start one more, up to a hard limit.
//
// The pool lives for the whole process (never destroyed, so detached
// workers never touch a freed pool). Its mutex is a leaf: jobs run outside
// it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace morvex::machine::internal {

class HandlerPool {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  static HandlerPool& Shared();

  // Runs `job` on a worker.
  void Submit(Job job);
  // Runs `job` on a worker once `delay` has passed.
  void After(Clock::duration delay, Job job);
  // Starts one more worker when a job has waited for one longer than the
  // stall grace; called by a caller that waits for its job to start.
  void Nudge();
  // A worker is stuck in a handler that was given up: starts another in
  // its place.
  void AddWorker();
  // Called on a stuck worker once its handler returned: the thread ends
  // after its current job instead of serving more.
  static void RetireThisWorker();

  // Whether a job waits for a worker (read without the lock: a hint that
  // a worker spinning for something else should come back).
  bool HasWaitingJobs() const { return waiting_.load(std::memory_order_relaxed) > 0; }
  // A worker spinning for its lane's next call counts as a spinner too: a
  // job submitted meanwhile wakes nobody, and the spinner comes for it.
  // EndSpin(false) when the spinner then stays with its lane: a job that
  // came meanwhile gets a worker woken for it.
  void BeginSpin() { spinning_.fetch_add(1); }
  void EndSpin(bool returning_to_pool);

  // Worker threads alive now, and the most ever alive at once.
  size_t Workers();
  size_t PeakWorkers();

 private:
  HandlerPool();

  void StartWorkerLocked();
  void NudgeLocked();
  void WorkerLoop();
  void SpinForJob();
  void TimerLoop();

  struct Timed {
    Clock::time_point at;
    uint64_t order;  // ties run in submission order
    Job job;
    bool operator>(const Timed& other) const {
      return at != other.at ? at > other.at : order > other.order;
    }
  };

  // Jobs queued (mirrors jobs_.size(), written under mu_) and workers
  // spinning for one before they sleep: a submit finds a spinner and
  // needs no wake-up.
  std::atomic<size_t> waiting_{0};
  std::atomic<int> spinning_{0};
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable timer_cv_;
  struct Queued {
    Job job;
    Clock::time_point since;
  };
  std::deque<Queued> jobs_;      // guarded by mu_
  size_t workers_ = 0;           // guarded by mu_: alive, the stuck ones included
  size_t stuck_ = 0;             // guarded by mu_: given up, not yet returned
  size_t idle_ = 0;              // guarded by mu_: waiting for a job
  size_t peak_ = 0;              // guarded by mu_
  Clock::time_point last_take_;  // guarded by mu_: when a worker last took a job
  const size_t soft_limit_;      // workers not stuck, started on demand
  std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timed_;  // guarded by mu_
  uint64_t timed_order_ = 0;                                              // guarded by mu_
  bool timer_started_ = false;                                            // guarded by mu_
};

}  // namespace morvex::machine::internal
