#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

TEST(SshOutbox, IdleConnectionTakesWritesThroughItsGateAndABusyOneQueuesThem) {
  // The gate's writer stands for the loop's channel: what it takes never
  // reaches the queue and wakes nothing; what it refuses, or what comes
  // while the loop holds the gate, is queued and wakes the loop.
  struct Case {
    const char* name;
    bool has_writer;
    bool writer_takes;
    bool loop_holds_gate;
    bool direct;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"idle", true, true, false, true},
           {"writer refuses", true, false, false, false},
           {"loop busy", true, true, true, false},
           {"not served yet", false, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    auto waker = std::make_shared<LoopWaker>();
    auto gate = std::make_shared<ChannelGate>();
    Outbox box(waker, 1024, gate);
    std::vector<std::pair<std::string, bool>> written;
    if (c.has_writer) {
      gate->write_now = [&](std::string_view bytes, bool is_stderr) {
        if (!c.writer_takes) return false;
        written.emplace_back(bytes, is_stderr);
        return true;
      };
    }
    std::unique_lock held(gate->mu, std::defer_lock);
    if (c.loop_holds_gate) held.lock();
    // The loop holds the gate on its own thread; the writer only tries it.
    std::thread writer([&] {
      EXPECT_FALSE(box.Put("out", false));
      EXPECT_FALSE(box.Put("err", true));
    });
    writer.join();
    if (held.owns_lock()) held.unlock();

    std::string out, err;
    (void)box.Take(out, err);
    if (c.direct) {
      EXPECT_EQ(written,
                (std::vector<std::pair<std::string, bool>>{{"out", false}, {"err", true}}));
      EXPECT_FALSE(Woken(*waker));
      EXPECT_FALSE(box.TakeDirty());
      EXPECT_EQ(out + err, "");
    } else {
      EXPECT_TRUE(written.empty());
      EXPECT_TRUE(Woken(*waker));
      EXPECT_TRUE(box.TakeDirty());
      EXPECT_EQ(out, "out");
      EXPECT_EQ(err, "err");
    }
  }
}

TEST(SshOutbox, WritesMaySkipTheQueueOnlyWhenNothingWaitsForTheirStream) {
  auto waker = std::make_shared<LoopWaker>();
  Outbox box(waker, 1024);
  EXPECT_TRUE(box.MaySkipQueue(false));
  ASSERT_FALSE(box.Put("queued", false));
  EXPECT_FALSE(box.MaySkipQueue(false));  // would overtake "queued"
  EXPECT_TRUE(box.MaySkipQueue(true));    // the other stream is empty
  std::string out, err;
  (void)box.Take(out, err);
  EXPECT_TRUE(box.MaySkipQueue(false));
  box.Close();
  EXPECT_FALSE(box.MaySkipQueue(true));
  Outbox gone(waker, 1024);
  gone.HangUp();
  EXPECT_FALSE(gone.MaySkipQueue(false));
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
