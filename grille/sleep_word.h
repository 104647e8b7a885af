#pragma once
// `SleepWord`: where the one thread that empties a queue sleeps while the
// queue is empty, woken by the threads that fill it only when it sleeps.
// A wake costs the filler one futex call and the sleeper none beyond its
// own wait; a push that finds the sleeper awake (working, or about to look
// at the queue again) costs no call at all.
//
// Both sides keep the queue's own lock around their look at the queue and
// the word, so a push either comes before the sleeper's look (it finds the
// item) or after its MarkAsleep (the push sees it asleep and wakes it):
//
//   // the sleeper                      // a filler
//   std::unique_lock lock(mu);          bool wake;
//   while (items.empty()) {             {
//     word.MarkAsleep();                  std::lock_guard lock(mu);
//     lock.unlock();                      items.push_back(item);
//     word.Sleep();                       wake = word.TakeSleeper();
//     lock.lock();                      }
//   }                                   if (wake) word.Wake();
//
// A Wake that comes between the sleeper's unlock and its Sleep makes that
// Sleep return at once: the word is no longer marked asleep.
#include <atomic>
#include <cstdint>

namespace grille {

class SleepWord {
 public:
  // Under the queue's lock, on the sleeper's thread, before it lets go of
  // the lock to Sleep.
  void MarkAsleep() {
    word_.store(kAsleep, std::memory_order_relaxed);
    sleeps_.fetch_add(1, std::memory_order_relaxed);
  }
  // Without the queue's lock: returns once the word is no longer marked
  // asleep (TakeSleeper, then Wake), or spuriously; the caller looks at its
  // queue again either way.
  void Sleep();
  // Under the queue's lock: whether the sleeper is marked asleep; if so it
  // is marked awake, and the caller calls Wake once it let go of the lock.
  bool TakeSleeper() {
    if (word_.load(std::memory_order_relaxed) != kAsleep) return false;
    word_.store(kAwake, std::memory_order_relaxed);
    return true;
  }
  // Wakes the sleeper that TakeSleeper took. A wait that ends for another
  // reason than the queue (a cancelled context) wakes it the same way,
  // with the reason published under the queue's lock before TakeSleeper.
  void Wake();

  // For tests: whether the sleeper is marked asleep now, how many times it
  // was (each Wake takes one of them), and how many times Wake was called.
  bool MarkedAsleep() const { return word_.load(std::memory_order_relaxed) == kAsleep; }
  uint64_t Sleeps() const { return sleeps_.load(std::memory_order_relaxed); }
  uint64_t Wakes() const { return wakes_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kAwake = 0;
  static constexpr uint32_t kAsleep = 1;
  // Written under the queue's lock, and read by the kernel in Sleep
  // without it; the lock orders the queue's items with it, so relaxed
  // accesses suffice.
  std::atomic<uint32_t> word_{kAwake};
  // Only counts: nothing is published through them, so relaxed suffices.
  std::atomic<uint64_t> sleeps_{0};
  std::atomic<uint64_t> wakes_{0};
};

}  // namespace grille
