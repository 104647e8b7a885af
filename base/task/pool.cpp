#include "base/task/pool.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>

namespace base {

Pool::Pool(std::string name, size_t workers, size_t queue_capacity)
    : name_(std::move(name)), jobs_(queue_capacity) {
  workers = std::max<size_t>(workers, 1);  // a pool without workers would never run a job
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    // Workers hold the shared queue, not the pool, and end when it is closed
    // and drained.
    workers_.push_back(StartTask(name_ + "-" + std::to_string(i), [jobs = jobs_, name = name_] {
      while (Result<Job> job = jobs.Pop(Background())) (void)RunCatchingPanics(name, *job);
    }));
  }
}

Pool::~Pool() { Join(); }

Result<void> Pool::Translate(Result<void> queued) {
  if (!queued.ok() && Is(queued.error(), ErrQueueClosed)) return ErrPoolClosed;
  return queued;
}

Result<void> Pool::Submit(const Context& ctx, Job job) {
  return Translate(jobs_.Push(ctx, std::move(job)));
}

Result<void> Pool::TrySubmit(Job job) { return Translate(jobs_.TryPush(std::move(job))); }

void Pool::Close() { jobs_.Close(); }

void Pool::Join() {
  Close();
  std::lock_guard lock(join_mu_);
  for (Task& worker : workers_) worker.Join();
}

namespace pool_detail {

// One ParallelFor call, shared with its helper jobs (which may start after
// the call has returned and then find nothing to claim).
struct Loop {
  explicit Loop(size_t items, const std::function<void(size_t)>* fn) : count(items), work(fn) {}

  const size_t count;
  // The caller's function. Dereferenced only after a successful claim,
  // which the caller always waits for, so it is alive whenever it is used.
  const std::function<void(size_t)>* const work;
  std::mutex mu;
  std::condition_variable ended;
  size_t next = 0;  // guarded by mu
  size_t done = 0;  // guarded by mu

  bool Claim(size_t& index) {
    std::lock_guard lock(mu);
    if (next >= count) return false;
    index = next++;
    return true;
  }
  size_t Done() {
    std::lock_guard lock(mu);
    return done;
  }
  void Run(size_t index) {
    (void)RunCatchingPanics("parallel-for", [this, index] { (*work)(index); });
    std::lock_guard lock(mu);
    ++done;
    ended.notify_all();
  }
};

}  // namespace pool_detail

size_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

Pool& SharedPool() {
  // Never destroyed: jobs of threads still running at exit may use it.
  static Pool* const pool = new Pool("shared", ProcessorCount());
  return *pool;
}

void ParallelFor(Pool& pool, size_t count, size_t concurrency,
                 const std::function<void(size_t)>& work, const std::function<void()>& progress) {
  if (count == 0) return;
  auto loop = std::make_shared<pool_detail::Loop>(count, &work);
  size_t helpers = std::min(std::max<size_t>(concurrency, 1), count) - 1;
  for (size_t i = 0; i < helpers; ++i) {
    Result<void> queued = pool.TrySubmit([loop] {
      size_t index = 0;
      while (loop->Claim(index)) loop->Run(index);
    });
    if (!queued.ok()) break;  // a closed pool: the caller does the rest
  }
  // `reported` is the count of ended items the last progress call could
  // see; the caller wakes until it has seen them all.
  size_t reported = 0;
  auto report = [&] {
    size_t ended = loop->Done();
    if (progress) progress();
    reported = ended;
  };
  size_t index = 0;
  while (loop->Claim(index)) {
    loop->Run(index);
    report();
  }
  // Every item is claimed; wait for the helpers' running ones.
  while (reported < count) {
    {
      std::unique_lock lock(loop->mu);
      loop->ended.wait(lock, [&] { return loop->done != reported; });
    }
    report();
  }
}

}  // namespace base
