#pragma once
// `SingleProducerQueue<T>`: a bounded queue with BoundedQueue's contract
// (capacity, resume level, close, Push and Pop that wait with a context)
// for one producer at a time and one consumer. Values pass through a ring
// of slots without a lock; the lock and the condition variables are taken
// only by a side that must sleep and by the side that wakes it. A producer
// pushing a burst to a consumer that is busy with the previous values so
// pays no lock and no wake per value: only a consumer found asleep is woken,
// once, and it then takes everything that came meanwhile.
//
// "One producer at a time": pushes must never overlap (callers serialise
// them, e.g. under a lock of their own, which also orders what each saw);
// pops likewise. Close may come from any thread.
//
//   base::SingleProducerQueue<Entry> outbox(1000, 500);
//   base::Go("sender", [outbox, ctx] {
//     while (base::Result<Entry> entry = outbox.Pop(ctx)) Send(*entry);
//   });
//   (void)outbox.Push(ctx, Entry{...});  // under the producers' own lock
//
// Memory: the ring has SlotsFor(capacity) slots, made in blocks as the
// producer first reaches them and kept until the queue is destroyed.
//
// Lock order: the queue's lock is a leaf; it is released before subscribing
// to or unsubscribing from a context.
#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/queue/queue_wait_internal.h"

namespace base {

template <typename T>
class SingleProducerQueue {
 public:
  // A queue of at most `capacity` values whose full Push waits until at most
  // `resume_at` values are left (clamped below the capacity; `capacity`
  // itself means one free place). Unlike BoundedQueue, there is no unbounded
  // queue: a capacity of 0 is a programming error and throws
  // std::invalid_argument before anything is made.
  explicit SingleProducerQueue(size_t capacity) : SingleProducerQueue(capacity, capacity) {}
  SingleProducerQueue(size_t capacity, size_t resume_at) : state_(NewState(capacity, resume_at)) {}

  // The slots of the ring of a queue of `capacity` values: a power of two
  // beyond the capacity, so the producer never reaches the slot PopWith uses.
  static constexpr size_t SlotsFor(size_t capacity) { return std::bit_ceil(capacity + 1); }

  // Appends `value`, waiting for room. Fails with ctx.Err() when the context
  // is done (checked first, even if there is room) and with ErrQueueClosed
  // once the queue is closed. On failure the value is dropped. Producer only.
  Result<void> Push(const Context& ctx, T value) const;
  // The same for a value made in its slot: waits for room as Push does, then
  // calls `build(T&)` on a value made by T's default constructor there,
  // which saves moving a large value in. A push that fails before building
  // (a done context, a closed queue) does not call `build`; one that a Close
  // overtakes while it builds fails with ErrQueueClosed and destroys the
  // value built. A `build` that throws leaves the queue as it was. Producer
  // only.
  template <typename Build>
  Result<void> PushBuilt(const Context& ctx, Build&& build) const;
  // Removes the oldest value, waiting for one. Fails with ctx.Err() when the
  // context is done (checked first), and with ErrQueueClosed once the queue is
  // closed and empty. Consumer only.
  Result<T> Pop(const Context& ctx) const;
  // Pop for a consumer that uses the value where it lies: waits as Pop
  // does, frees the value's place for the producer, then calls `use(T&)` on
  // the value in its slot and destroys it there. A consumer that reads the
  // value in place, and writes only what it moves out or destroys, so
  // leaves the rest of the slot's cache lines as the producer wrote them
  // (shared, not moved to this side's cache and back). The ring keeps a
  // slot beyond the capacity, so the producer never reaches the slot in use
  // before the next pop. When `use` throws, the value is destroyed and the
  // exception goes on. `use` must not pop this queue (the producer could
  // then fill the slot in use), push into it while it may be full (a
  // deadlock, as with Pop), or drop the last handle of the queue (the value
  // is destroyed in the queue's blocks after `use`). Consumer only.
  template <typename Use>
  Result<void> PopWith(const Context& ctx, Use&& use) const;

  // Refuses further pushes and wakes both sides. True when this call closed it.
  bool Close() const;
  bool IsClosed() const { return (state_->tail.load(std::memory_order_acquire) & kClosed) != 0; }
  // Values in the queue at some moment during the call (so never above the
  // capacity): the tail is read between two equal reads of the head.
  size_t Size() const;
  size_t Capacity() const { return state_->capacity; }
  size_t ResumeAt() const { return state_->resume_at; }
  // Sides asleep in Push or Pop at this moment (for diagnostics and tests
  // that must know a side is blocked before waking it).
  size_t Waiting() const;

  // Identity: both handles share one queue.
  bool operator==(const SingleProducerQueue& other) const { return state_ == other.state_; }

 private:
  // The top bit of `tail`: set by Close. The producer publishes a value with
  // a compare-and-swap from the tail it read, so a push racing a Close
  // either lands before it or fails; once a consumer sees the bit, no value
  // can follow.
  static constexpr uint64_t kClosed = uint64_t{1} << 63;
  static constexpr size_t kBlockSlots = 64;  // slots made at once, at most
  static_assert(std::has_single_bit(kBlockSlots), "a slot's place is a shift and a mask");
  static constexpr size_t kCacheLine = 64;  // apart, so each side writes its own line

  struct State : internal::QueueWaitState {
    State(size_t capacity, size_t resume_at)
        : capacity(capacity),
          resume_at(resume_at),
          slot_mask(SlotsFor(capacity) - 1),
          block_slots(std::min(kBlockSlots, slot_mask + 1)),
          block_shift(std::countr_zero(block_slots)),
          blocks(std::make_unique<T*[]>((slot_mask + 1) / block_slots)) {}
    ~State() {
      uint64_t end = tail.load(std::memory_order_relaxed) & ~kClosed;
      for (uint64_t index = head.load(std::memory_order_relaxed); index != end; ++index) {
        Slot(index)->~T();
      }
      for (size_t block = 0; block < (slot_mask + 1) / block_slots; ++block) {
        if (blocks[block] != nullptr) {
          ::operator delete (blocks[block], std::align_val_t{alignof(T)});
        }
      }
    }
    // The slot of the value numbered `index`; its block exists.
    T* Slot(uint64_t index) const {
      size_t slot = static_cast<size_t>(index) & slot_mask;
      return blocks[slot >> block_shift] + (slot & (block_slots - 1));
    }
    // The same for the producer, making its block on first use. Throws
    // std::bad_alloc before anything has changed.
    T* SlotToFill(uint64_t index) {
      size_t slot = static_cast<size_t>(index) & slot_mask;
      T*& block = blocks[slot >> block_shift];
      // Written before the tail that publishes its first value, and never
      // again while the queue lives, so the consumer reads it after that tail.
      if (block == nullptr) {
        block =
            static_cast<T*>(::operator new (block_slots * sizeof(T), std::align_val_t{alignof(T)}));
      }
      return block + (slot & (block_slots - 1));
    }

    // Asks for the lines of the slot of the value numbered `index` for
    // writing, when its block exists. The consumer read that slot last (or
    // it went cold), so a producer that writes it without asking first
    // waits for each line; asked for one push ahead, the lines come while
    // the producer does its own work in between. A hint only: it changes
    // nothing the consumer can see. Producers only.
    //
    // On x86-64 the ask is an asm statement: GCC counts a function whose
    // only effect is __builtin_prefetch as having none and drops the call,
    // and without a target that names PREFETCHW the builtin asks for
    // reading only (the store would then still wait to own the line).
    // PREFETCHW is a hint every x86-64 processor takes or ignores.
    void PrefetchSlot(uint64_t index) const {
      size_t slot = static_cast<size_t>(index) & slot_mask;
      const T* block = blocks[slot >> block_shift];
      if (block == nullptr) return;
      const char* first = reinterpret_cast<const char*>(block + (slot & (block_slots - 1)));
      for (size_t offset = 0; offset < sizeof(T); offset += kCacheLine) {
#if defined(__x86_64__)
        asm volatile("prefetchw %0" : : "m"(first[offset]));
#else
        __builtin_prefetch(first + offset, 1, 3);
#endif
      }
    }

    const size_t capacity;
    const size_t resume_at;  // a full Push waits down to this many values
    const size_t slot_mask;  // slots - 1; slots are a power of two
    // Slots per block: a power of two too, so a slot's block and place in
    // it are a shift and a mask (a division would cost every push and pop
    // tens of cycles).
    const size_t block_slots;
    const int block_shift;  // log2 of block_slots
    const std::unique_ptr<T*[]> blocks;

    // Values pushed so far, and kClosed. The producer's compare-and-swap
    // releases the value it publishes; the consumer's load acquires it.
    alignas(kCacheLine) std::atomic<uint64_t> tail{0};
    uint64_t head_seen = 0;  // the producer's last look at head (producers only)
    // Values popped so far. The consumer's store releases the slot it
    // emptied to the producer, which acquires it before filling it again.
    alignas(kCacheLine) std::atomic<uint64_t> head{0};
    uint64_t tail_seen = 0;  // the consumer's last look at tail, without kClosed
    // Set by a side about to sleep, cleared by the side that wakes it. Each
    // side stores its index, then reads the other's flag; a sleeper sets its
    // flag, then reads the other's index; all four sequentially consistent,
    // so at least one of the two sees the other (no lost wake).
    alignas(kCacheLine) std::atomic<bool> consumer_asleep{false};
    std::atomic<bool> producer_asleep{false};

    // Wakes the consumer when it sleeps; once until it sleeps again.
    void WakeConsumer() {
      if (!consumer_asleep.load(std::memory_order_seq_cst)) return;
      if (!consumer_asleep.exchange(false, std::memory_order_seq_cst)) return;
      WakeOne(not_empty);
    }
    // Wakes the producer when it sleeps and the values are down to its level.
    void WakeProducer(uint64_t popped) {
      if (!producer_asleep.load(std::memory_order_seq_cst)) return;
      uint64_t pushed = tail.load(std::memory_order_acquire) & ~kClosed;
      if (pushed - popped > resume_at) return;
      if (!producer_asleep.exchange(false, std::memory_order_seq_cst)) return;
      WakeOne(not_full);
    }
  };

  static std::shared_ptr<State> NewState(size_t capacity, size_t resume_at) {
    if (capacity == 0) throw std::invalid_argument("SingleProducerQueue: capacity 0");
    return std::make_shared<State>(capacity, std::min(resume_at, capacity - 1));
  }

  // The slot of the next value, once there is room; the tail the producer
  // holds goes to `pushed`.
  Result<T*> AwaitSlot(const Context& ctx, uint64_t& pushed) const;
  // Publishes the value made in the slot of `pushed`, or destroys it when
  // the queue was closed meanwhile.
  Result<void> Publish(T* slot, uint64_t pushed) const;
  // Push's wait for room below the resume level; `pushed` is the tail the
  // producer holds.
  Result<void> AwaitRoom(const Context& ctx, uint64_t pushed) const;
  // The slot of the oldest value, once there is one; the head the consumer
  // holds goes to `popped`.
  Result<T*> AwaitOldest(const Context& ctx, uint64_t& popped) const;
  // Pop's wait for a value; `popped` is the head the consumer holds.
  Result<void> AwaitValue(const Context& ctx, uint64_t popped) const;
  // Under the queue's lock, with `asleep` set, until `check()` gives a
  // result (or the context ends): sleeps on `wakes` between checks.
  template <typename Check>
  Result<void> SleepUntil(const Context& ctx, std::atomic<bool>& asleep,
                          std::condition_variable& wakes, Check check) const;

  // Shared by every copy of the handle; context callbacks hold it weakly.
  std::shared_ptr<State> state_;
};

template <typename T>
Result<void> SingleProducerQueue<T>::Push(const Context& ctx, T value) const {
  uint64_t pushed = 0;
  T* slot = TRY(AwaitSlot(ctx, pushed));
  ::new (static_cast<void*>(slot)) T(std::move(value));
  return Publish(slot, pushed);
}

template <typename T>
template <typename Build>
Result<void> SingleProducerQueue<T>::PushBuilt(const Context& ctx, Build&& build) const {
  uint64_t pushed = 0;
  T* slot = TRY(AwaitSlot(ctx, pushed));
  ::new (static_cast<void*>(slot)) T();
  try {
    build(*slot);
  } catch (...) {
    slot->~T();
    throw;
  }
  return Publish(slot, pushed);
}

template <typename T>
Result<T*> SingleProducerQueue<T>::AwaitSlot(const Context& ctx, uint64_t& pushed) const {
  State& s = *state_;
  if (Error err = ctx.Err()) return err;
  uint64_t tail = s.tail.load(std::memory_order_relaxed);
  if ((tail & kClosed) != 0) return ErrQueueClosed;
  if (tail - s.head_seen >= s.capacity) {
    s.head_seen = s.head.load(std::memory_order_acquire);
    if (tail - s.head_seen >= s.capacity) {
      TRY(AwaitRoom(ctx, tail));
      s.head_seen = s.head.load(std::memory_order_acquire);
    }
  }
  pushed = tail;
  return s.SlotToFill(tail);
}

template <typename T>
Result<void> SingleProducerQueue<T>::Publish(T* slot, uint64_t pushed) const {
  State& s = *state_;
  if (!s.tail.compare_exchange_strong(pushed, pushed + 1, std::memory_order_seq_cst)) {
    slot->~T();  // only Close changes the tail under a producer
    return ErrQueueClosed;
  }
  s.WakeConsumer();
  s.PrefetchSlot(pushed + 1);
  return Ok();
}

template <typename T>
Result<void> SingleProducerQueue<T>::AwaitRoom(const Context& ctx, uint64_t pushed) const {
  State& s = *state_;
  return SleepUntil(ctx, s.producer_asleep, s.not_full, [&]() -> std::optional<Result<void>> {
    if ((s.tail.load(std::memory_order_seq_cst) & kClosed) != 0) return ErrQueueClosed;
    if (pushed - s.head.load(std::memory_order_seq_cst) <= s.resume_at) return Ok();
    return std::nullopt;
  });
}

template <typename T>
Result<T*> SingleProducerQueue<T>::AwaitOldest(const Context& ctx, uint64_t& popped) const {
  State& s = *state_;
  if (Error err = ctx.Err()) return err;
  uint64_t head = s.head.load(std::memory_order_relaxed);
  if (head == s.tail_seen) {
    s.tail_seen = s.tail.load(std::memory_order_acquire) & ~kClosed;
    if (head == s.tail_seen) {
      TRY(AwaitValue(ctx, head));
      s.tail_seen = s.tail.load(std::memory_order_acquire) & ~kClosed;
    }
  }
  popped = head;
  return s.Slot(head);
}

template <typename T>
Result<T> SingleProducerQueue<T>::Pop(const Context& ctx) const {
  State& s = *state_;
  uint64_t head = 0;
  T* slot = TRY(AwaitOldest(ctx, head));
  T value = std::move(*slot);
  slot->~T();
  s.head.store(head + 1, std::memory_order_seq_cst);
  s.WakeProducer(head + 1);
  return value;
}

template <typename T>
template <typename Use>
Result<void> SingleProducerQueue<T>::PopWith(const Context& ctx, Use&& use) const {
  State& s = *state_;
  uint64_t head = 0;
  T* slot = TRY(AwaitOldest(ctx, head));
  // The producer may fill `capacity` more values from here on, which the
  // ring holds beside this one; it comes back to this slot only after the
  // next pop, which follows this value's destruction.
  s.head.store(head + 1, std::memory_order_seq_cst);
  s.WakeProducer(head + 1);
  struct Destroy {
    T* slot;
    ~Destroy() { slot->~T(); }
  } destroy{slot};
  use(*slot);
  return Ok();
}

template <typename T>
Result<void> SingleProducerQueue<T>::AwaitValue(const Context& ctx, uint64_t popped) const {
  State& s = *state_;
  return SleepUntil(ctx, s.consumer_asleep, s.not_empty, [&]() -> std::optional<Result<void>> {
    uint64_t tail = s.tail.load(std::memory_order_seq_cst);
    if ((tail & ~kClosed) != popped) return Ok();
    if ((tail & kClosed) != 0) return ErrQueueClosed;  // closed and empty: nothing can follow
    return std::nullopt;
  });
}

template <typename T>
template <typename Check>
Result<void> SingleProducerQueue<T>::SleepUntil(const Context& ctx, std::atomic<bool>& asleep,
                                                std::condition_variable& wakes, Check check) const {
  internal::WakeOnDone wake;  // unsubscribes after the lock is released
  std::unique_lock lock(state_->mu);
  while (true) {
    if (Error err = ctx.Err()) return err;
    // Set before the check: a side that changes the queue after this check
    // sees the flag and wakes this one.
    asleep.store(true, std::memory_order_seq_cst);
    std::optional<Result<void>> done = check();
    bool resubscribed = !done && wake.Subscribe(ctx, state_, lock);  // drops the lock meanwhile
    if (!done && !resubscribed) {
      ++state_->waiting;
      wakes.wait(lock);
      --state_->waiting;
    }
    asleep.store(false, std::memory_order_relaxed);  // set again before the next check
    if (done) return *std::move(done);
  }
}

template <typename T>
bool SingleProducerQueue<T>::Close() const {
  State& s = *state_;
  if ((s.tail.fetch_or(kClosed, std::memory_order_seq_cst) & kClosed) != 0) return false;
  s.WakeAll();
  return true;
}

template <typename T>
size_t SingleProducerQueue<T>::Size() const {
  // Head first: the tail read after it is no smaller. The head only grows,
  // so when it reads the same after the tail, it held that value when the
  // tail was read and the difference is the size at that moment; otherwise
  // the consumer moved meanwhile, and the reads are taken again.
  uint64_t head = state_->head.load(std::memory_order_seq_cst);
  while (true) {
    uint64_t tail = state_->tail.load(std::memory_order_seq_cst) & ~kClosed;
    uint64_t head_after = state_->head.load(std::memory_order_seq_cst);
    if (head_after == head) return static_cast<size_t>(tail - head);
    head = head_after;
  }
}

template <typename T>
size_t SingleProducerQueue<T>::Waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->waiting;
}

}  // namespace base
