#pragma once
// Helpers for the queues' tests: waiting until callers sleep in a queue,
// and a value that counts the live ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace base::queue_testing {

// Returns once `count` callers are asleep in the queue, so a test wakes
// threads that are known to block rather than ones that have not started.
template <typename Queue>
void AwaitWaiting(const Queue& queue, size_t count) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (queue.Waiting() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "callers never blocked";
    std::this_thread::yield();
  }
}

// A value that counts the live ones, so a test sees each destroyed once;
// large enough that a few thousand of them pass the room a queue keeps.
struct Counted {
  static inline int live = 0;
  int value;
  char payload[252] = {};
  Counted() : value(-1) { ++live; }  // what a queue makes a value in place from
  explicit Counted(int v) : value(v) { ++live; }
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --live; }
};

}  // namespace base::queue_testing
