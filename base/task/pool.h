#pragma once
// `Pool`: a fixed number of worker threads that run submitted jobs in order
// of submission, with a bounded or unbounded queue of waiting jobs.
//
//   base::Pool pool("render", 4, /*queue_capacity=*/64);
//   TRY(pool.Submit(ctx, [page = std::move(page), out] { out.Push(..., Render(page)); }));
//   pool.Close();  // no more jobs; the destructor waits for queued ones
//
// A job that throws is reported through the panic hook (task.h) under the
// pool's name; the worker carries on with the next job. Jobs capture what they
// use by value or as shared_ptr owners: the submitter may be gone when they run.
//
// `ParallelFor` runs a fork-join loop over a pool with the calling thread
// as one of its workers; `SharedPool` is the process-wide pool such loops
// use, one worker per processor the process may run on:
//
//   base::ParallelFor(base::SharedPool(), items.size(), 4, [&](size_t i) { Solve(items[i]); });
//
// Lock order: join_mu_, then the queue's lock (inside Close). Both are held
// only briefly, never while a job runs. A loop's own lock is a leaf and is
// never held while an item or the progress callback runs.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/task/task.h"

namespace base {

inline const Error& ErrPoolClosed = Error::Sentinel("pool closed");

class Pool {
 public:
  using Job = std::function<void()>;

  // Starts `workers` threads (at least one) named after `name`; up to
  // `queue_capacity` jobs may wait, BoundedQueue<Job>::kUnbounded (0) for any.
  Pool(std::string name, size_t workers, size_t queue_capacity = BoundedQueue<Job>::kUnbounded);
  // Closes the pool and waits for every queued job to finish.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues `job`, waiting for room. Fails with ctx.Err() when the context ends
  // first and with ErrPoolClosed after Close.
  Result<void> Submit(const Context& ctx, Job job);
  // Queues `job` without waiting: ErrQueueFull or ErrPoolClosed.
  Result<void> TrySubmit(Job job);

  // Refuses new jobs; queued jobs still run. Idempotent.
  void Close();
  // Close(), then wait until every queued job has run and the workers ended.
  // Never call it from a job: a worker cannot wait for itself.
  void Join();

  const std::string& Name() const { return name_; }
  size_t Workers() const { return workers_.size(); }

 private:
  static Result<void> Translate(Result<void> queued);

  const std::string name_;
  BoundedQueue<Job> jobs_;
  std::mutex join_mu_;         // one Join at a time
  std::vector<Task> workers_;  // set in the constructor; joined under join_mu_
};

// The number of processors this process may run on (its affinity mask),
// at least 1.
size_t ProcessorCount();

// The process-wide pool: ProcessorCount() workers, started on first use and
// kept until the process ends.
Pool& SharedPool();

// Runs work(0), ..., work(count - 1), at most `concurrency` of them at once
// (0 counts as 1), and returns when all have ended. The calling thread runs
// items itself and takes every item that no helper has claimed; helpers are
// jobs queued on `pool` that claim items only once they run. So the loop
// never waits for a job that has not started: loops nest inside items, and
// a busy pool only means the caller does more of the work. `progress`, when
// given, runs on the calling thread after each of its own items and each
// time it wakes for a helper's finished item (possibly several at once).
// An item that throws is reported through the panic hook as "parallel-for"
// and counts as ended; the exception never crosses a thread.
void ParallelFor(Pool& pool, size_t count, size_t concurrency,
                 const std::function<void(size_t index)>& work,
                 const std::function<void()>& progress = {});

}  // namespace base
