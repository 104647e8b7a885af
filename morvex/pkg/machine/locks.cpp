#include <cstdio>
#include <cstdlib>
#include <thread>

#include "morvex/pkg/machine/locks_internal.h"

namespace morvex::machine::internal {
namespace {

// Locks held by this thread, in acquisition order. A machine operation nests
// at most a handful, so a small fixed table suffices; overflowing it is our
// own bug.
struct Held {
  const void* lock;
  LockRank rank;
  bool shared;
};
constexpr int kMaxHeld = 32;
struct HeldTable {
  Held entries[kMaxHeld];
  int count = 0;
};
thread_local HeldTable held;

[[noreturn]] void Fail(const char* what, int rank, int held_rank) {
  std::fprintf(stderr, "morvex lock order violation: %s (rank %d while holding rank %d)\n", what,
               rank, held_rank);
  std::abort();
}

void Push(const void* lock, LockRank rank, bool shared) {
  if (held.count == kMaxHeld) Fail("too many locks held", static_cast<int>(rank), -1);
  held.entries[held.count++] = Held{lock, rank, shared};
}

}  // namespace

void NoteAcquire(const void* lock, LockRank rank, bool shared) {
#ifndef NDEBUG
  for (int i = 0; i < held.count; i++) {
    const Held& h = held.entries[i];
    if (h.lock == lock) {
      if (shared && h.shared) continue;  // a nested read of the same lock
      Fail(h.shared ? "write or plain lock of a lock this thread reads"
                    : "lock this thread already holds exclusively",
           static_cast<int>(rank), static_cast<int>(h.rank));
    }
    if (h.rank >= rank && !(shared && ThreadReadCount(lock) > 0)) {
      Fail("out of order", static_cast<int>(rank), static_cast<int>(h.rank));
    }
  }
#endif
  Push(lock, rank, shared);
}

void NoteRelease(const void* lock) {
  // Locks are mostly released in the reverse order of their acquisition.
  if (held.count > 0 && held.entries[held.count - 1].lock == lock) {
    held.count--;
    return;
  }
  for (int i = held.count - 2; i >= 0; i--) {
    if (held.entries[i].lock != lock) continue;
    for (int j = i; j + 1 < held.count; j++) held.entries[j] = held.entries[j + 1];
    held.count--;
    return;
  }
}

void AssertNoLocksHeld(const char* where) {
#ifndef NDEBUG
  if (held.count > 0) {
    std::fprintf(stderr, "morvex: %s while holding a machine lock (rank %d)\n", where,
                 static_cast<int>(held.entries[held.count - 1].rank));
    std::abort();
  }
#else
  (void)where;
#endif
}

int ThreadReadCount(const void* lock) {
  int count = 0;
  for (int i = 0; i < held.count; i++) {
    if (held.entries[i].lock == lock && held.entries[i].shared) count++;
  }
  return count;
}

void SpinLock::WaitUntilFree() const {
  // Holds last well under a microsecond; a holder that lost its processor
  // is let run after a few dozen looks.
  constexpr int kSpinsBeforeYield = 64;
  for (int spins = 0; held_.load(std::memory_order_relaxed); spins++) {
    if (spins >= kSpinsBeforeYield) {
      std::this_thread::yield();
    } else {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

void RwLock::Wake(uint64_t state) {
  if (state >= kWaitingWriter) {
    // A writer waits: readers could not enter anyway. One writer is enough;
    // the lock's next release wakes the next one. A waiting writer that is
    // not asleep takes the lock by itself.
    if (sleeping_writers_.load() == 0) return;
    writers_epoch_.fetch_add(1);
    writers_epoch_.notify_one();
    return;
  }
  if (sleeping_readers_.load() == 0) return;
  readers_epoch_.fetch_add(1);
  readers_epoch_.notify_all();
}

void RwLock::lock() {
  if (kRecordExclusiveHolds) NoteAcquire(this, rank_, false);
  uint64_t state = 0;
  if (state_.compare_exchange_strong(state, kWriter)) return;
  // Counted as waiting from here on, so new readers hold back.
  state_.fetch_add(kWaitingWriter);
  auto blocked = [](uint64_t s) { return (s & (kWriter | kReaderMask)) != 0; };
  while (true) {
    state = state_.load();
    if (!blocked(state)) {
      if (state_.compare_exchange_weak(state, (state - kWaitingWriter) | kWriter)) return;
      continue;
    }
    sleeping_writers_.fetch_add(1);
    uint32_t epoch = writers_epoch_.load();
    if (blocked(state_.load())) {
      writers_epoch_.wait(epoch);
      if (blocked(state_.load())) futile_wakes_.fetch_add(1, std::memory_order_relaxed);
    }
    sleeping_writers_.fetch_sub(1);
  }
}

void RwLock::unlock() {
  uint64_t before = state_.fetch_and(~kWriter);
  Wake(before & ~kWriter);
  if (kRecordExclusiveHolds) NoteRelease(this);
}

void RwLock::lock_shared() {
  // Decided before NoteAcquire records this hold.
  bool reentrant = ThreadReadCount(this) > 0;
  NoteAcquire(this, rank_, true);
  auto may_enter = [reentrant](uint64_t state) {
    return (state & kWriter) == 0 && (reentrant || state < kWaitingWriter);
  };
  while (true) {
    uint64_t state = state_.load();
    if (may_enter(state)) {
      if (state_.compare_exchange_weak(state, state + 1)) return;
      continue;
    }
    sleeping_readers_.fetch_add(1);
    uint32_t epoch = readers_epoch_.load();
    if (!may_enter(state_.load())) {
      readers_epoch_.wait(epoch);
      if (!may_enter(state_.load())) futile_wakes_.fetch_add(1, std::memory_order_relaxed);
    }
    sleeping_readers_.fetch_sub(1);
  }
}

void RwLock::unlock_shared() {
  uint64_t before = state_.fetch_sub(1);
  // Only the last reader out can let someone in: a waiting writer (readers
  // sleep only while a writer holds or waits).
  if ((before & kReaderMask) == 1 && before >= kWaitingWriter) Wake(before - 1);
  NoteRelease(this);
}

}  // namespace morvex::machine::internal
