#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/signal/signal.h"
#include "base/ssh/outbox_internal.h"
#include "base/ssh/session.h"

namespace base::ssh::internal {
namespace {

constexpr std::chrono::seconds kWait{30};

// Whether the waker's descriptor is readable now.
bool Woken(const LoopWaker& waker) {
  pollfd in{waker.Fd(), POLLIN, 0};
  return poll(&in, 1, 0) == 1;
}

TEST(SshOutbox, WritesOfManySessionsWakeTheLoopOnceAndArriveInOrder) {
  auto waker = std::make_shared<LoopWaker>();
  ASSERT_GE(waker->Fd(), 0);
  Outbox a(waker, 1024);
  Outbox b(waker, 1024);
  EXPECT_FALSE(Woken(*waker));
  ASSERT_FALSE(a.Put("one ", false));
  ASSERT_FALSE(b.Put("err", true));
  ASSERT_FALSE(a.Put("two", false));
  EXPECT_TRUE(Woken(*waker));
  waker->Drain();
  EXPECT_FALSE(Woken(*waker));

  std::string out, err;
  ASSERT_TRUE(a.TakeDirty());
  EXPECT_FALSE(a.Take(out, err).closed);
  EXPECT_EQ(out, "one two");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(a.TakeDirty());
  out.clear();
  ASSERT_TRUE(b.TakeDirty());
  (void)b.Take(out, err);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "err");

  // After the drain, the next write wakes again.
  ASSERT_FALSE(b.Put("x", false));
  EXPECT_TRUE(Woken(*waker));
}

TEST(SshOutbox, NoWakeIsLostBetweenALoopThatDrainsAndWritersThatPut) {
  // Writers and a loop in lock step, as sessions and the server's loop are:
  // every put must reach the loop through a wake, whenever it comes.
  constexpr int kRounds = 20000;
  constexpr int kWriters = 2;
  auto waker = std::make_shared<LoopWaker>();
  std::vector<std::unique_ptr<Outbox>> boxes;
  for (int i = 0; i < kWriters; ++i) boxes.push_back(std::make_unique<Outbox>(waker, 1024));
  std::atomic<int> taken{0};  // by the loop, of every writer
  std::vector<std::atomic<int>> taken_of(kWriters);
  std::atomic<bool> stalled{false};
  std::thread loop([&] {
    std::vector<std::string> out(kWriters), err(kWriters);
    while (taken.load() < kRounds * kWriters) {
      pollfd in{waker->Fd(), POLLIN, 0};
      if (poll(&in, 1, 10000) != 1) {
        stalled.store(true);  // a put is waiting and no wake came
        return;
      }
      waker->Drain();
      for (int i = 0; i < kWriters; ++i) {
        if (!boxes[i]->TakeDirty()) continue;
        (void)boxes[i]->Take(out[i], err[i]);
        taken_of[i].fetch_add(static_cast<int>(out[i].size()));
        taken.fetch_add(static_cast<int>(out[i].size()));
        out[i].clear();
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds && !stalled.load(); ++round) {
        EXPECT_FALSE(boxes[w]->Put("x", false));
        // Wait for the loop to take it before the next put.
        while (taken_of[w].load() < round + 1 && !stalled.load()) std::this_thread::yield();
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  loop.join();
  EXPECT_FALSE(stalled.load());
  EXPECT_EQ(taken.load(), kRounds * kWriters);
}

TEST(SshOutbox, StreamStillBeingWrittenIsLeftQueuedAndLookedAtAgain) {
  auto waker = std::make_shared<LoopWaker>();
  Outbox box(waker, 1024);
  std::string out = "still going";
  std::string err;
  ASSERT_FALSE(box.Put("next", false));
  ASSERT_FALSE(box.Put("warn", true));
  ASSERT_TRUE(box.TakeDirty());
  (void)box.Take(out, err);
  EXPECT_EQ(out, "still going");  // the loop's own buffer was not empty
  EXPECT_EQ(err, "warn");
  EXPECT_TRUE(box.TakeDirty());  // what was left behind is looked at again
  out.clear();
  (void)box.Take(out, err);
  EXPECT_EQ(out, "next");
}

TEST(SshOutbox, CloseReportsClosedOnlyOnceEverythingIsTakenAndLaterPutsFail) {
  auto waker = std::make_shared<LoopWaker>();
  Outbox box(waker, 1024);
  ASSERT_FALSE(box.Put("last", false));
  box.Close();
  EXPECT_TRUE(Is(box.Put("late", false), ErrSessionClosed));
  std::string out = "busy";
  std::string err;
  EXPECT_FALSE(box.Take(out, err).closed);
  out.clear();
  EXPECT_TRUE(box.Take(out, err).closed);
  EXPECT_EQ(out, "last");
}

TEST(SshOutbox, FullStreamWaitsForTheLoopAndHangUpEndsTheWait) {
  auto waker = std::make_shared<LoopWaker>();
  Outbox box(waker, 8);
  ASSERT_FALSE(box.Put("12345678", false));  // full now
  ASSERT_FALSE(box.Put("e", true));          // the other stream has room

  Signal second_put;
  std::thread writer([&] {
    EXPECT_FALSE(box.Put("9", false));
    second_put.Close();
  });
  EXPECT_FALSE(second_put.WaitFor(std::chrono::milliseconds(50)));
  std::string out, err;
  (void)box.Take(out, err);
  EXPECT_EQ(out, "12345678");
  ASSERT_TRUE(second_put.WaitFor(kWait));
  writer.join();

  ASSERT_FALSE(box.Put("abcdefgh", false));  // "9abcdefgh": full again
  Signal third_put;
  std::thread blocked([&] {
    EXPECT_TRUE(Is(box.Put("z", false), ErrSessionClosed));
    third_put.Close();
  });
  EXPECT_FALSE(third_put.WaitFor(std::chrono::milliseconds(50)));
  box.HangUp();
  ASSERT_TRUE(third_put.WaitFor(kWait));
  blocked.join();
  out.clear();
  (void)box.Take(out, err);
  EXPECT_EQ(out, "");  // a hang-up drops what was queued
}

}  // namespace
}  // namespace base::ssh::internal
