#pragma once
// `Pool<T>`: recycled scratch records of one type, shared by all tasks of the
// process. Each thread keeps its own bounded free list, so parallel seed
// workers never meet on a lock; an object handed back on another thread
// than the one that borrowed it simply joins that thread's list.
//
//   inline typedpool::Pool<WalkScratch> walk_scratch_pool(
//       [] { return std::make_unique<WalkScratch>(); });
//   std::unique_ptr<WalkScratch> scratch = walk_scratch_pool.Get();
//   ... use it ...
//   if (scratch->seen.size() <= typedpool::kMaxPooledEntries) {
//     scratch->Clear();  // keep no graph alive
//     walk_scratch_pool.Put(std::move(scratch));
//   }
//
// Nothing is reset by the pool: an object comes back as it was put, and the
// borrower decides whether it is worth keeping (the 4096-entry rule).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vela::typedpool {

// A borrower keeps a scratch record only while each of its maps and lists
// holds at most this many entries, so one huge diagram cannot pin large
// scratch in memory.
inline constexpr size_t kMaxPooledEntries = 4096;

// Idle objects one thread keeps per pool; more are dropped.
inline constexpr size_t kMaxIdlePerThread = 8;

namespace internal {
// A process-unique pool number; numbers are never reused.
uint64_t NextPoolId();
}  // namespace internal

template <typename T>
class Pool {
 public:
  explicit Pool(std::function<std::unique_ptr<T>()> make)
      : id_(internal::NextPoolId()), make_(std::move(make)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle object of this thread, or a new one; never null.
  std::unique_ptr<T> Get() {
    std::vector<std::unique_ptr<T>>& idle = Idle();
    if (!idle.empty()) {
      std::unique_ptr<T> object = std::move(idle.back());
      idle.pop_back();
      return object;
    }
    return make_();
  }

  // Keeps the object for a later Get on this thread, or drops it.
  void Put(std::unique_ptr<T> object) {
    if (!object) return;
    std::vector<std::unique_ptr<T>>& idle = Idle();
    if (idle.size() < kMaxIdlePerThread) idle.push_back(std::move(object));
  }

  // Idle objects this thread holds for the pool (for tests).
  size_t IdleOnThisThread() { return Idle().size(); }

 private:
  // This thread's free lists of every pool of T, by pool number. A thread
  // uses a handful of pools, so a linear search is enough.
  struct ThreadLists {
    std::vector<std::pair<uint64_t, std::vector<std::unique_ptr<T>>>> lists;
  };

  std::vector<std::unique_ptr<T>>& Idle() {
    thread_local ThreadLists local;
    for (auto& [id, list] : local.lists) {
      if (id == id_) return list;
    }
    return local.lists.emplace_back(id_, std::vector<std::unique_ptr<T>>{}).second;
  }

  const uint64_t id_;
  const std::function<std::unique_ptr<T>()> make_;  // read by every thread, never written
};

// Borrows an object for one scope and hands it back on every way out. T
// has `size_t LargestEntries() const` (its biggest map or list) and
// `void Clear()`; an object that grew past kMaxPooledEntries is dropped.
//
//   typedpool::Lease<WalkScratch> scratch(walk_scratch_pool);
//   scratch->seen.insert(node);
template <typename T>
class Lease {
 public:
  explicit Lease(Pool<T>& pool) : pool_(pool), object_(pool.Get()) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (object_->LargestEntries() > kMaxPooledEntries) return;
    object_->Clear();
    pool_.Put(std::move(object_));
  }
  T* operator->() { return object_.get(); }
  T& operator*() { return *object_; }

 private:
  Pool<T>& pool_;
  std::unique_ptr<T> object_;
};

}  // namespace vela::typedpool
