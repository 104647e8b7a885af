/*
 * Exercises the handoff between a caller and a handler thread without a machine. The caller uses
 * Offer, then Await with the number it got, and Abandon when it gives up; the handler uses Take,
 * then Deliver with the number it took. That number ties a report to its call, and 0 from Offer
 * means that no call was handed over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "morvex/pkg/machine/handler_link_internal.h"

namespace morvex::machine::internal {
namespace {

using std::chrono::steady_clock;
// Long enough that a slow host does not turn an expected report into a timeout.
constexpr auto kLong = std::chrono::hours(1);

TEST(HandlerLink, CallsAndAnswersMeetInOrder) {
  auto link = HandlerLink::Make();
  base::Signal never;
  std::thread handler([&] {
    for (int i = 0; i < 100; i++) {
      auto taken = link->Take(never);
      ASSERT_TRUE(taken);
      int value = *std::static_pointer_cast<int>(taken->call);
      HandlerLink::Report report{HandlerLink::Report::Kind::kAnswer,
                                 std::make_shared<int>(value * 2)};
      EXPECT_TRUE(link->Deliver(taken->seq, std::move(report)));
    }
  });
  for (int i = 0; i < 100; i++) {
    uint64_t seq = link->Offer(std::make_shared<int>(i), never);
    ASSERT_NE(seq, 0u);
    HandlerLink::Wait got = link->Await(seq, steady_clock::now() + kLong, never);
    ASSERT_EQ(got.status, HandlerLink::WaitStatus::kReport);
    EXPECT_EQ(*std::static_pointer_cast<int>(got.report.answer), i * 2);
  }
  handler.join();
}

TEST(HandlerLink, ALateReportNeverReachesTheNextCall) {
  auto link = HandlerLink::Make();
  base::Signal never;
  base::Signal release_first;
  std::thread stuck([&] {
    auto taken = link->Take(never);
    release_first.Wait();
    // The drainer gave this call up; its panic report goes nowhere.
    HandlerLink::Report late{HandlerLink::Report::Kind::kPanic, nullptr, "boom", ""};
    EXPECT_FALSE(link->Deliver(taken->seq, std::move(late)));
  });
  uint64_t first = link->Offer(std::make_shared<int>(1), never);
  // The deadline is already reached and the handler is held by `release_first`, so no report can
  // arrive before the timeout.
  HandlerLink::Wait timed_out = link->Await(first, steady_clock::now(), never);
  EXPECT_EQ(timed_out.status, HandlerLink::WaitStatus::kTimeout);
  link->Abandon(first);

  std::thread fresh([&] {
    auto taken = link->Take(never);
    // The first handler is let go only once the second call has been taken, and is joined before
    // that call is answered. Its late report is therefore tried just when it could be mistaken for
    // the second answer.
    release_first.Close();
    stuck.join();
    EXPECT_TRUE(link->Deliver(taken->seq, {HandlerLink::Report::Kind::kSkipped}));
  });
  uint64_t second = link->Offer(std::make_shared<int>(2), never);
  HandlerLink::Wait got = link->Await(second, steady_clock::now() + kLong, never);
  EXPECT_EQ(got.status, HandlerLink::WaitStatus::kReport);
  EXPECT_EQ(got.report.kind, HandlerLink::Report::Kind::kSkipped);
  fresh.join();
}

TEST(HandlerLink, StopAndCloseWakeBothSides) {
  auto link = HandlerLink::Make();
  base::Signal stop;
  link->Watch(stop);
  std::thread closer([&] { stop.Close(); });
  // Nobody takes the call: the offer is withdrawn when `stop` closes.
  EXPECT_EQ(link->Offer(std::make_shared<int>(1), stop), 0u);
  closer.join();

  base::Signal never;
  std::thread handler([&] { EXPECT_FALSE(link->Take(never)); });
  // May run before or after the handler starts waiting; Take has to come back empty either way.
  link->Close();
  handler.join();
  EXPECT_EQ(link->Offer(std::make_shared<int>(2), never), 0u);
}

}  // namespace
}  // namespace morvex::machine::internal
