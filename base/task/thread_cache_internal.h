#pragma once
// `ThreadCache`: the threads behind base::Go. A thread that ran its task
// parks for a short while, and the next task started meanwhile runs on it
// instead of on a new thread; a thread that stays idle past the park time
// ends, and at most `max_idle` threads park at once (one more ends at once).
// A task never waits for a free thread: with none parked, a new one starts,
// so tasks that wait on each other behave as on threads of their own.
//
//   ThreadCache cache(kMaxIdleGoThreads, kGoThreadPark);
//   cache.Run("loader", [queue] { Load(queue); });
//
// Each task names its thread, runs with every exception caught at its top
// (reported through the panic hook, task.h), and its work is destroyed on
// its thread before the thread parks, so what it captured goes when it
// ends, as with a thread of its own.
//
// Lock order: mu_ is a leaf; no task runs while it is held.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace base::internal {

// Parked threads kept at most: enough for the bursts of tasks a transition
// or a session starts, few enough to cost little memory while idle.
inline constexpr size_t kMaxIdleGoThreads = 32;
// How long a thread waits for the next task before it ends.
inline constexpr std::chrono::milliseconds kGoThreadPark{1000};

// Names the calling thread after `name`, cut to the system's limit.
void NameThisThread(const std::string& name);

class ThreadCache {
 public:
  // The cache behind base::Go; never destroyed, so parked threads never
  // touch a freed cache while the program ends.
  static ThreadCache& Shared();

  ThreadCache(size_t max_idle, std::chrono::milliseconds park);
  // Only for a cache whose threads have all ended (Count().alive == 0).
  ~ThreadCache() = default;
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // Runs `work` on a parked thread, else on a new one; never waits.
  void Run(std::string name, std::function<void()> work);

  // Ends every parked thread now, without waiting for it to end.
  void EndIdle();

  struct Counts {
    size_t idle = 0;     // parked now
    size_t alive = 0;    // running or parked now
    size_t started = 0;  // so far
  };
  Counts Count();

 private:
  struct Job {
    std::string name;
    std::function<void()> work;
  };
  // A parked thread's place: lives on that thread's stack while it is in
  // idle_.
  struct Slot {
    enum class Wake { kNone, kJob, kEnd };
    std::condition_variable wake;
    Job job;                    // guarded by mu_
    Wake reason = Wake::kNone;  // guarded by mu_; set as the slot leaves idle_
  };

  void Serve(Job job);
  // Parks the calling thread; the next job, or false once it is to end.
  bool Park(Slot& slot, Job& job);

  const size_t max_idle_;
  const std::chrono::milliseconds park_;
  std::mutex mu_;
  std::vector<Slot*> idle_;  // guarded by mu_; the latest parked last
  size_t alive_ = 0;         // guarded by mu_
  size_t started_ = 0;       // guarded by mu_
};

}  // namespace base::internal
