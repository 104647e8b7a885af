#include "base/task/pool.h"

#include <algorithm>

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

}  // namespace base
