#pragma once
// The machine's locks: a readers-writer lock whose read side lets a thread
// that already reads go on past a waiting writer, a plain mutex, and (in
// debug builds) a per-thread lock-rank checker that aborts on any
// acquisition out of the global order below.
//
// Global lock order of one machine (lower rank first; a thread may only take
// a lock whose rank is above every lock it holds, except a second read of a
// lock it already reads):
//
//   10 active states   (activeStatesMx: active list, ticks, clock)
//   20 queue           (queueMx)
//   30 schema          (schemaMx: schema, state order, groups, machine tick)
//   40 handlers        (handlersMx: bindings, disposal functions)
//   50 tracers         (tracersMx)
//   60 subscriptions   (the waits registry's Mx)
//   70.. leaves        (breakpoints, pools, one binding's caches, the
//                       handler hand-over, log entries)
//
// Why this order: export and import take active states, queue, schema; the
// queue's end and queue waits take the queue, then the registry; waits and
// transitions take active states, then the registry. Disposal therefore takes
// active states, queue, handlers, tracers, registry. No lock is held while a
// handler, tracer, disposal function, change or error callback runs: lists of
// tracers and bindings are copied under their lock and called outside it.
//
//   RwLock mu(LockRank::kActiveStates);
//   { std::shared_lock read(mu); ... }   // re-entrant on the same thread
//   { std::unique_lock write(mu); ... }
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvex::machine::internal {

enum class LockRank : uint8_t {
  kActiveStates = 10,
  kQueue = 20,
  kSchema = 30,
  kHandlers = 40,
  kTracers = 50,
  kSubscriptions = 60,
  kBreakpoints = 70,
  kPool = 71,
  kBinding = 72,
  kHandlerLink = 73,
  kHandlerNames = 74,
  kLogEntries = 80,
  kTransitionLog = 81,
};

// Debug builds: records `lock` as held by this thread and aborts when `rank`
// is not above every rank held (a second shared hold of the same lock is
// allowed). Release builds: nothing.
void NoteAcquire(const void* lock, LockRank rank, bool shared);
void NoteRelease(const void* lock);
// Debug builds: aborts when this thread holds any ranked lock. For code
// that is about to block on another thread (a handler call, a disposal wait).
void AssertNoLocksHeld(const char* where);

// How many read holds this thread has on `lock` (all builds: it decides
// whether a reader may pass a waiting writer).
int ThreadReadCount(const void* lock);

// Exclusive holds are recorded only where the rank checks run (debug
// builds); read holds always, for ThreadReadCount.
#ifdef NDEBUG
inline constexpr bool kRecordExclusiveHolds = false;
#else
inline constexpr bool kRecordExclusiveHolds = true;
#endif

// Readers-writer lock. Writers are preferred over new readers, so a stream of
// readers cannot starve a transition's write; a thread that already holds a
// read is let through at once, since blocking it behind a writer that waits
// for that very read would deadlock. Meets SharedMutex for std::shared_lock.
class RwLock {
 public:
  explicit RwLock(LockRank rank) : rank_(rank) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

  // For tests: threads asleep in lock() and lock_shared(), and wake-ups
  // after which the woken thread could not enter and slept again.
  int SleepingReaders() const { return sleeping_readers_.load(); }
  int SleepingWriters() const { return sleeping_writers_.load(); }
  uint64_t FutileWakes() const { return futile_wakes_.load(std::memory_order_relaxed); }

 private:
  // state_: active readers in the low 32 bits, kWriter while a writer
  // holds the lock, waiting writers counted in units of kWaitingWriter.
  // Uncontended holds change only state_; a thread that must sleep counts
  // itself as a sleeper, reads its side's wake-up epoch, looks at state_
  // once more and waits (std::atomic wait, a futex) for the epoch to move.
  // No mutex or condition variable: a machine has several of these locks,
  // and each stays a few words.
  static constexpr uint64_t kReaderMask = 0xffffffffu;
  static constexpr uint64_t kWriter = uint64_t{1} << 32;
  static constexpr uint64_t kWaitingWriter = uint64_t{1} << 33;

  // After a release that may let someone in: one sleeping writer when a
  // writer waits (new readers may not pass it), else every sleeping reader.
  void Wake(uint64_t state);

  const LockRank rank_;
  // The atomics are read and written sequentially consistent: a sleeper
  // counts itself and reads the epoch before its last look at state_; a
  // releaser changes state_ before it looks at the sleeper counts and moves
  // the epoch before it wakes. So a sleeper either sees the release or
  // waits on an epoch that the releaser then moves.
  std::atomic<uint64_t> state_{0};
  std::atomic<int32_t> sleeping_readers_{0};
  std::atomic<int32_t> sleeping_writers_{0};
  std::atomic<uint32_t> readers_epoch_{0};
  std::atomic<uint32_t> writers_epoch_{0};
  std::atomic<uint64_t> futile_wakes_{0};
};

// A lock held for a few instructions at a time (copying or swapping one
// pointer, resetting one record): one exchange takes it, one plain store
// gives it back, where a mutex's release is a second read-modify-write. A
// leaf outside the rank checks: nothing is called and no other lock is
// taken under it. A waiter spins, yielding its thread after a while.
class SpinLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) WaitUntilFree();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void WaitUntilFree() const;

  std::atomic<bool> held_{false};
};

// A mutex that takes part in the rank checks.
class Mutex {
 public:
  explicit Mutex(LockRank rank) : rank_(rank) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    if (kRecordExclusiveHolds) NoteAcquire(this, rank_, false);
    mu_.lock();
  }
  void unlock() {
    mu_.unlock();
    if (kRecordExclusiveHolds) NoteRelease(this);
  }
  // For condition variables that wait on this mutex.
  std::mutex& Native() { return mu_; }

 private:
  const LockRank rank_;
  std::mutex mu_;
};

}  // namespace morvex::machine::internal
