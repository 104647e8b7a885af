#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "base/task/task.h"
#include "base/task/thread_cache_internal.h"

namespace base::internal {
namespace thread_cache_detail {

// Linux limits thread names to 15 bytes plus the terminator.
constexpr size_t kMaxThreadNameBytes = 15;

}  // namespace thread_cache_detail

void NameThisThread(const std::string& name) {
  std::string short_name = name.substr(0, thread_cache_detail::kMaxThreadNameBytes);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

ThreadCache& ThreadCache::Shared() {
  static ThreadCache* cache = new ThreadCache(kMaxIdleGoThreads, kGoThreadPark);
  return *cache;
}

ThreadCache::ThreadCache(size_t max_idle, std::chrono::milliseconds park)
    : max_idle_(max_idle), park_(park) {}

void ThreadCache::Run(std::string name, std::function<void()> work) {
  Job job{std::move(name), std::move(work)};
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // The latest parked thread: the one most likely still in the caches.
      Slot* slot = idle_.back();
      idle_.pop_back();
      slot->job = std::move(job);
      slot->reason = Slot::Wake::kJob;
      // Under the lock: once it is released the thread may run the job,
      // time out its next park and end, taking the slot with it.
      slot->wake.notify_one();
      return;
    }
    ++alive_;
    ++started_;
  }
  try {
    std::thread([this, job = std::move(job)]() mutable { Serve(std::move(job)); }).detach();
  } catch (...) {
    std::lock_guard lock(mu_);
    --alive_;
    throw;  // as a thread that cannot start always did
  }
}

void ThreadCache::Serve(Job job) {
  Slot slot;
  do {
    NameThisThread(job.name);
    (void)RunCatchingPanics(job.name, job.work);
    // What the work captured goes now, as it would with its thread.
    job.work = nullptr;
  } while (Park(slot, job));
}

bool ThreadCache::Park(Slot& slot, Job& job) {
  std::unique_lock lock(mu_);
  if (idle_.size() < max_idle_) {
    slot.reason = Slot::Wake::kNone;
    idle_.push_back(&slot);
    slot.wake.wait_for(lock, park_, [&] { return slot.reason != Slot::Wake::kNone; });
    if (slot.reason == Slot::Wake::kJob) {
      job = std::move(slot.job);
      return true;
    }
    // Nobody came: the slot leaves with its thread.
    if (slot.reason == Slot::Wake::kNone) {
      idle_.erase(std::find(idle_.begin(), idle_.end(), &slot));
    }
  }
  --alive_;
  return false;
}

void ThreadCache::EndIdle() {
  std::lock_guard lock(mu_);
  for (Slot* slot : idle_) {
    slot->reason = Slot::Wake::kEnd;
    slot->wake.notify_one();  // under the lock, as in Run
  }
  idle_.clear();
}

ThreadCache::Counts ThreadCache::Count() {
  std::lock_guard lock(mu_);
  return {.idle = idle_.size(), .alive = alive_, .started = started_};
}

}  // namespace base::internal
