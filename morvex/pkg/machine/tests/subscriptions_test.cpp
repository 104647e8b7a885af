#include "morvex/pkg/machine/subscriptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvex::machine {
namespace {

const base::ContextKey<std::string> kStateKey{"test state"};

// An owner with a plain active list and clock; the test plays the engine.
class FakeOwner : public SubscriptionsOwner {
 public:
  std::string OwnerId() const override { return "fake"; }
  base::Context OwnerContext() const override { return base::Background(); }
  bool OwnerIs(const S& states) const override {
    return std::all_of(states.begin(), states.end(), [&](const auto& s) { return active.Has(s); });
  }
  bool OwnerNot(const S& states) const override {
    return std::none_of(states.begin(), states.end(), [&](const auto& s) { return active.Has(s); });
  }
  bool OwnerLogs(LogLevel) const override { return true; }
  void OwnerLog(LogLevel, std::string text) override { lines.push_back(std::move(text)); }
  base::Context OwnerStateValue(const base::Context& parent, const std::string& state, uint64_t,
                                uint64_t) const override {
    return base::WithValue(parent, kStateKey, state);
  }

  // Activates and deactivates like a transition, returning the lists.
  std::pair<S, S> Change(const S& on, const S& off) {
    for (const auto& s : on) {
      if (!active.Has(s)) active.push_back(s);
      clock[s]++;
    }
    for (const auto& s : off) {
      active.Remove1(s);
      clock[s]++;
    }
    return {on, off};
  }

  S active;
  Clock clock;
  std::vector<std::string> lines;
};

void CloseAll(const std::vector<base::Signal>& signals) {
  for (const auto& signal : signals) signal.Close();
}

TEST(Subscriptions, WhenClosesOnceAllStatesAreActiveTogether) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  base::Signal both = subs.When(S{"A", "B"}, std::nullopt);
  EXPECT_EQ(subs.When(S{"B", "A"}, std::nullopt), both);  // same set, same (no) context
  auto [on1, off1] = owner.Change({"A"}, {});
  CloseAll(subs.ProcessWhen(on1, off1));
  auto [on2, off2] = owner.Change({}, {"A"});
  CloseAll(subs.ProcessWhen(on2, off2));
  auto [on3, off3] = owner.Change({"B"}, {});
  CloseAll(subs.ProcessWhen(on3, off3));
  EXPECT_FALSE(both.IsClosed());  // A went away before B came
  auto [on4, off4] = owner.Change({"A"}, {});
  CloseAll(subs.ProcessWhen(on4, off4));
  EXPECT_TRUE(both.IsClosed());
  EXPECT_EQ(subs.When(S{"A"}, std::nullopt), subs.Closed());
}

TEST(Subscriptions, WhenNotAndContextsExpireAtTheNextProcessing) {
  FakeOwner owner;
  owner.Change({"A"}, {});
  Subscriptions subs(&owner, &owner.clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Signal not_a = subs.WhenNot(S{"A"}, std::nullopt);
  base::Signal with_ctx = subs.When(S{"B"}, ctx);
  EXPECT_NE(with_ctx, subs.When(S{"B"}, std::nullopt));
  cancel();
  EXPECT_FALSE(with_ctx.IsClosed());
  auto [on, off] = owner.Change({}, {"A"});
  CloseAll(subs.ProcessWhen(on, off));
  EXPECT_TRUE(not_a.IsClosed());
  EXPECT_TRUE(with_ctx.IsClosed());
  EXPECT_EQ(owner.lines.front(), "[whenNot:new] A");
}

TEST(Subscriptions, TickSumArgsQueryAndQueueWaits) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  base::Signal tick = subs.WhenTime(S{"A"}, Time{2}, std::nullopt);
  base::Signal sum = subs.WhenTimeSum(3, std::nullopt);
  base::Signal query =
      subs.WhenQuery([](const Clock& c) { return c.count("B") > 0; }, std::nullopt);
  base::Signal args = subs.WhenArgs("A", A{{"id", base::Any(7)}}, std::nullopt);
  base::Signal queue = subs.WhenQueue(5);
  EXPECT_TRUE(subs.HasWhenArgs());

  Clock before = owner.clock;
  owner.Change({"A"}, {});
  CloseAll(subs.ProcessWhenTime(before));
  CloseAll(subs.ProcessWhenTimeSum());
  CloseAll(subs.ProcessWhenQuery());
  EXPECT_FALSE(tick.IsClosed());
  EXPECT_FALSE(sum.IsClosed());
  EXPECT_FALSE(query.IsClosed());

  CloseAll(subs.ProcessWhenArgs("AState", A{{"id", base::Any(8)}}));
  EXPECT_FALSE(args.IsClosed());
  CloseAll(subs.ProcessWhenArgs("AState", A{{"id", base::Any(7)}, {"x", base::Any(1)}}));
  EXPECT_TRUE(args.IsClosed());

  before = owner.clock;
  owner.Change({"B"}, {"A"});
  CloseAll(subs.ProcessWhenTime(before));
  CloseAll(subs.ProcessWhenTimeSum());
  CloseAll(subs.ProcessWhenQuery());
  EXPECT_TRUE(tick.IsClosed());
  EXPECT_TRUE(sum.IsClosed());
  EXPECT_TRUE(query.IsClosed());

  CloseAll(subs.ProcessWhenQueue(4));
  EXPECT_FALSE(queue.IsClosed());
  CloseAll(subs.ProcessWhenQueue(5));
  EXPECT_TRUE(queue.IsClosed());
}

TEST(Subscriptions, StateContextsEndOnChangeAndDisposeReleasesEverything) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  base::Context a = subs.NewStateCtx("A", nullptr);
  EXPECT_EQ(*a.Value(kStateKey), "A");
  EXPECT_EQ(subs.NewStateCtx("A", nullptr).Done(), a.Done());
  for (auto& cancel : subs.ProcessStateCtx(S{"A"}, S{})) cancel();
  EXPECT_TRUE(a.Done().IsClosed());

  base::Context b = subs.NewStateCtx("B", nullptr);
  base::Signal wait = subs.When(S{"C"}, std::nullopt);
  base::Signal sum = subs.WhenTimeSum(100, std::nullopt);
  SubscriptionsRelease release;
  {
    std::lock_guard lock(subs.Mx());
    release = subs.DisposeLocked();
  }
  for (auto& cancel : release.cancels) cancel();
  CloseAll(release.signals);
  EXPECT_TRUE(b.Done().IsClosed());
  EXPECT_TRUE(wait.IsClosed());
  EXPECT_TRUE(sum.IsClosed());
  EXPECT_TRUE(subs.IdleAfterTransition());
}

}  // namespace
}  // namespace morvex::machine
