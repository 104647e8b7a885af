/*
 * Drives the registry of waits and state contexts directly, with a fake owner playing the machine.
 * A test registers waits, changes the owner's active list and clock, then calls the Process
 * methods, which return the signals of finished waits for the caller to close. The owner must
 * change before processing, because waits are judged by its state at that point, while the clock
 * copy for ProcessWhenTime must be taken before the change. Two randomised tests check the outcome
 * against a plain rule and against a second registry.
 */
#include "morvex/pkg/machine/subscriptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morvex::machine {
namespace {

// OwnerStateValue stores the state's name under this key, so a test can read back which state a
// context was made for.
const base::ContextKey<std::string> kStateKey{"test state"};

// An owner with a plain active list and clock; the test plays the engine.
class FakeOwner : public SubscriptionsOwner {
 public:
  std::string OwnerId() const override { return "fake"; }
  base::Context OwnerContext() const override { return base::Background(); }
  // True for an empty list, and so is OwnerNot, since all_of and none_of both hold when there is
  // nothing to look at.
  bool OwnerIs(const S& states) const override {
    return std::all_of(states.begin(), states.end(), [&](const auto& s) { return active.Has(s); });
  }
  bool OwnerNot(const S& states) const override {
    return std::none_of(states.begin(), states.end(), [&](const auto& s) { return active.Has(s); });
  }
  // Logs at every level, so tests can compare the exact lines.
  bool OwnerLogs(LogLevel) const override { return true; }
  void OwnerLog(LogLevel, std::string text) override { lines.push_back(std::move(text)); }
  base::Context OwnerStateValue(const base::Context& parent, const std::string& state, uint64_t,
                                uint64_t) const override {
    return base::WithValue(parent, kStateKey, state);
  }

  // Activates and deactivates like a transition, returning the lists.
  std::pair<S, S> Change(const S& on, const S& off) {
    // The clock ticks once for each name given, even if the state was active already; only the
    // active list is kept free of repeats. A first tick also creates the clock entry, which the
    // queries that count B rely on.
    for (const auto& s : on) {
      if (!active.Has(s)) active.push_back(s);
      clock[s]++;
    }
    for (const auto& s : off) {
      active.Remove1(s);
      clock[s]++;
    }
    // ProcessWhen wants what changed, not the whole active list, so the two lists are handed back
    // for it.
    return {on, off};
  }

  S active;
  // Registries are given a pointer to this map, so the owner is declared ahead of them and
  // outlives them.
  Clock clock;
  std::vector<std::string> lines;
};

// The signals are handles: closing the returned one is seen through the copy a test got when it
// registered.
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
  // B and A are both active by now, so the wait is answered at once with the registry's
  // ready-closed signal.
  EXPECT_EQ(subs.When(S{"A"}, std::nullopt), subs.Closed());
}

TEST(Subscriptions, WhenNotAndContextsExpireAtTheNextProcessing) {
  FakeOwner owner;
  owner.Change({"A"}, {});
  Subscriptions subs(&owner, &owner.clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Signal not_a = subs.WhenNot(S{"A"}, std::nullopt);
  base::Signal with_ctx = subs.When(S{"B"}, ctx);
  // A wait with a context is kept apart from one without, so that ending the context does not
  // release a caller who gave none.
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
  // The ticks are absolute values of A's clock, not a distance from now; the sum below counts the
  // ticks of the whole clock.
  base::Signal tick = subs.WhenTime(S{"A"}, Time{2}, std::nullopt);
  base::Signal sum = subs.WhenTimeSum(3, std::nullopt);
  base::Signal query =
      subs.WhenQuery([](const Clock& c) { return c.count("B") > 0; }, std::nullopt);
  base::Signal args = subs.WhenArgs("A", A{{"id", base::Any(7)}}, std::nullopt);
  base::Signal queue = subs.WhenQueue(5);
  EXPECT_TRUE(subs.HasWhenArgs());

  // Change updates the clock in place, so the copy has to come first.
  Clock before = owner.clock;
  // A is now at 1 and the sum is 1, short of the 2 and 3 waited for, and B has no clock entry yet.
  owner.Change({"A"}, {});
  CloseAll(subs.ProcessWhenTime(before));
  CloseAll(subs.ProcessWhenTimeSum());
  CloseAll(subs.ProcessWhenQuery());
  EXPECT_FALSE(tick.IsClosed());
  EXPECT_FALSE(sum.IsClosed());
  EXPECT_FALSE(query.IsClosed());

  // The wait names the state A but is matched under the handler name AState. An id of 8 instead of
  // 7 leaves it open.
  CloseAll(subs.ProcessWhenArgs("AState", A{{"id", base::Any(8)}}));
  EXPECT_FALSE(args.IsClosed());
  // Extra arguments do no harm: id is there with the awaited value, and x is ignored.
  CloseAll(subs.ProcessWhenArgs("AState", A{{"id", base::Any(7)}, {"x", base::Any(1)}}));
  EXPECT_TRUE(args.IsClosed());

  before = owner.clock;
  // Deactivation ticks too. A reaches 2 and B gets its first tick, which makes the sum 3, so the
  // tick, sum and query waits are met together.
  owner.Change({"B"}, {"A"});
  CloseAll(subs.ProcessWhenTime(before));
  CloseAll(subs.ProcessWhenTimeSum());
  CloseAll(subs.ProcessWhenQuery());
  EXPECT_TRUE(tick.IsClosed());
  EXPECT_TRUE(sum.IsClosed());
  EXPECT_TRUE(query.IsClosed());

  CloseAll(subs.ProcessWhenQueue(4));
  EXPECT_FALSE(queue.IsClosed());
  // Reaching the awaited number is enough; it need not be passed.
  CloseAll(subs.ProcessWhenQueue(5));
  EXPECT_TRUE(queue.IsClosed());
}

// Plays one transition through every processing step, as the engine does,
// and closes what they hand back.
std::vector<base::Signal> PlayTransition(FakeOwner& owner, Subscriptions& subs, const S& on,
                                         const S& off) {
  Clock before = owner.clock;
  owner.Change(on, off);
  // Signals are collected in the order of the steps, which some tests compare, and closed only
  // after the last step has run.
  std::vector<base::Signal> out = subs.ProcessWhen(on, off);
  // The elements of a braced list are evaluated from left to right, so the steps run in the order
  // written.
  for (auto more :
       {subs.ProcessWhenTime(before), subs.ProcessWhenTimeSum(), subs.ProcessWhenQuery()}) {
    out.insert(out.end(), more.begin(), more.end());
  }
  CloseAll(out);
  return out;
}

bool HasLine(const FakeOwner& owner, std::string_view line) {
  return std::find(owner.lines.begin(), owner.lines.end(), line) != owner.lines.end();
}

// A transition that activates one watched state and deactivates another
// leaves the wait open: the states are never all active (or all inactive)
// at the same time.
TEST(Subscriptions, StateWaitsJudgeTheEndOfTheTransition) {
  for (bool negation : {false, true}) {
    SCOPED_TRACE(negation ? "whenNot" : "when");
    FakeOwner owner;
    owner.Change({"A"}, {});
    Subscriptions subs(&owner, &owner.clock);
    // With A active and B not, neither form holds yet, so the wait stays pending instead of being
    // answered at once.
    base::Signal wait =
        negation ? subs.WhenNot(S{"A", "B"}, std::nullopt) : subs.When(S{"A", "B"}, std::nullopt);
    // Both states change here. Judged one at a time, B has come for the when form and A has gone
    // for the whenNot form, but afterwards only B is active, so neither wait is met.
    PlayTransition(owner, subs, S{"B"}, S{"A"});
    EXPECT_FALSE(wait.IsClosed());
    // The when form gets A back beside B; the whenNot form loses B while A is already gone.
    PlayTransition(owner, subs, negation ? S{} : S{"A"}, negation ? S{"B"} : S{});
    EXPECT_TRUE(wait.IsClosed());
  }
}

// Every kind that takes a caller context: cancelled while pending, the wait
// closes at its kind's next step, ahead of waits matched by that step, and
// logs its match line; the context keeps none of the registry's callbacks.
TEST(Subscriptions, WaitWhoseContextEndsClosesFirstAtTheNextStepOfItsKind) {
  struct Case {
    std::string_view name;
    // Registers a wait that the step does not meet, so only the end of its context can close it.
    std::function<base::Signal(Subscriptions&, const base::Context&)> wait;
    std::function<base::Signal(Subscriptions&)> matching;  // met by the step below
    std::function<std::vector<base::Signal>(FakeOwner&, Subscriptions&)> step;
    std::string_view line;
  };
  // Activating B brings its clock to 1. Together with the tick C got in the setup the sum is 2,
  // enough for the matching sum wait and far from 50.
  auto transition_b = [](FakeOwner& owner, Subscriptions& subs) {
    return PlayTransition(owner, subs, S{"B"}, S{});
  };
  for (const Case& c : std::initializer_list<Case>{
           {"when",
            [](Subscriptions&subs, const base::Context&ctx) { return subs.When(S{"A"}, ctx); },
            [](Subscriptions&subs) { return subs.When(S{"B"}, std::nullopt); }, transition_b,
            "[when:match] A"},
           {"whenNot",
            [](Subscriptions&subs, const base::Context&ctx) { return subs.WhenNot(S{"C"}, ctx); },
            [](Subscriptions&subs) { return subs.When(S{"B"}, std::nullopt); }, transition_b,
            "[whenNot:match] C"},
           {"whenTime",
            [](Subscriptions&subs, const base::Context&ctx) {
              return subs.WhenTime(S{"A"}, Time{5}, ctx);
            },
            [](Subscriptions&subs) { return subs.WhenTime(S{"B"}, Time{1}, std::nullopt); },
            transition_b, "[whenTime:match] A 5"},
           {"whenTimeSum",
            [](Subscriptions&subs, const base::Context&ctx) { return subs.WhenTimeSum(50, ctx); },
            [](Subscriptions&subs) { return subs.WhenTimeSum(2, std::nullopt); }, transition_b,
            "[whenTimeSum:match] 50"},
           {"whenQuery",
            [](Subscriptions&subs, const base::Context&ctx) {
              return subs.WhenQuery([](const Clock&) { return false; }, ctx);
            },
            [](Subscriptions&subs) {
              return subs.WhenQuery([](const Clock& c) { return c.count("B") > 0; }, std::nullopt);
            },
            transition_b, "[whenQuery:match] 0"},
           {"whenArgs",
            [](Subscriptions&subs, const base::Context&ctx) {
              return subs.WhenArgs("A", A{{"id", base::Any(1)}}, ctx);
            },
            [](Subscriptions&subs) { return subs.WhenArgs("B", A{}, std::nullopt); },
            [](FakeOwner&, Subscriptions&subs) {
              std::vector<base::Signal> out = subs.ProcessWhenArgs("BState", A{});
              CloseAll(out);
              return out;
            },
            "[whenArgs:match] A (id)"},
       }) {
    SCOPED_TRACE(c.name);
    FakeOwner owner;
    // C has to be active before the waits are registered, or the whenNot wait on C would be
    // answered at once and never be pending.
    owner.Change({"C"}, {});
    Subscriptions subs(&owner, &owner.clock);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::Signal wait = c.wait(subs, ctx);
    base::Signal matching = c.matching(subs);
    cancel();
    EXPECT_FALSE(wait.IsClosed());  // noticed by the registry's next step, not at once
    std::vector<base::Signal> closed = c.step(owner, subs);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0], wait);
    EXPECT_EQ(closed[1], matching);
    EXPECT_TRUE(HasLine(owner, c.line));
    // Neither the cancelled wait nor the matched one may stay registered, whichever kind the row
    // covers.
    EXPECT_FALSE(subs.HasWhenArgs());
    EXPECT_TRUE(subs.IdleAfterTransition());
  }
}

TEST(Subscriptions, ContextCancelledOnAnotherThreadIsSeenByTheNextStep) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto [child, cancel_child] = base::WithCancel(ctx);  // ended through its parent
  base::Signal on_parent = subs.When(S{"A"}, ctx);
  base::Signal on_child = subs.WhenTime(S{"A"}, Time{9}, child);
  // Joining before the step makes sure the cancellation is complete, so the outcome does not
  // depend on timing.
  std::thread([cancel = cancel] { cancel(); }).join();
  // B belongs to neither wait, so both signals come back because of the ended contexts alone.
  std::vector<base::Signal> closed = PlayTransition(owner, subs, S{"B"}, S{});
  EXPECT_EQ(closed.size(), 2u);
  EXPECT_TRUE(on_parent.IsClosed());
  EXPECT_TRUE(on_child.IsClosed());
  cancel_child();
}

TEST(Subscriptions, WaitMetBeforeItsContextEndsIsHandedOutOnce) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Signal when = subs.When(S{"A"}, ctx);
  base::Signal args = subs.WhenArgs("A", A{}, ctx);
  // Each of the two pending waits has one callback on the context.
  EXPECT_EQ(ctx.Done().PendingCallbacks(), 2u);
  EXPECT_EQ(PlayTransition(owner, subs, S{"A"}, S{}), std::vector<base::Signal>{when});
  EXPECT_EQ(subs.ProcessWhenArgs("AState", A{}), std::vector<base::Signal>{args});
  // A wait that is met takes its callback off the context. The later cancel therefore finds
  // nothing to report, and the steps after it return no signal a second time.
  EXPECT_EQ(ctx.Done().PendingCallbacks(), 0u);
  cancel();
  EXPECT_TRUE(PlayTransition(owner, subs, S{}, S{"A"}).empty());
  EXPECT_TRUE(subs.ProcessWhenArgs("AState", A{}).empty());
}

TEST(Subscriptions, TimeSumWaitOnAnEndedContextIsRemovedByTheNextStep) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Signal sum = subs.WhenTimeSum(10, ctx);  // registered: the context is not looked at
  EXPECT_FALSE(sum.IsClosed());
  EXPECT_EQ(subs.WhenTimeSum(10, std::nullopt), sum);  // shared whatever the context
  // The sum is 1 after this step, far below 10, so it is the ended context that brings the signal
  // back.
  EXPECT_EQ(PlayTransition(owner, subs, S{"A"}, S{}), std::vector<base::Signal>{sum});
}

TEST(Subscriptions, RegistryGoneBeforeTheContextsEnd) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  {
    FakeOwner owner;
    // Destroyed at the closing brace while the context lives on. It has to take its callbacks off
    // the context by then, or the cancel below would call into a registry that is gone.
    Subscriptions subs(&owner, &owner.clock);
    (void)subs.When(S{"A"}, ctx);
    (void)subs.WhenArgs("A", A{}, ctx);
    (void)subs.WhenTime(S{"A"}, Time{3}, ctx);
  }
  EXPECT_EQ(ctx.Done().PendingCallbacks(), 0u);
  cancel();

  // Disposal lets go of the callbacks too.
  auto [kept, cancel_kept] = base::WithCancel(base::Background());
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  base::Signal sum = subs.WhenTimeSum(7, kept);
  {
    // DisposeLocked leaves the locking to its caller, so the registry's mutex is held around it.
    std::lock_guard lock(subs.Mx());
    EXPECT_EQ(subs.DisposeLocked().signals, std::vector<base::Signal>{sum});
  }
  EXPECT_EQ(kept.Done().PendingCallbacks(), 0u);
  cancel_kept();
}

TEST(Subscriptions, QueryMatchesLogTheirPositionAfterEarlierRemovals) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto has_b = [](const Clock& c) { return c.count("B") > 0; };
  base::Signal ended = subs.WhenQuery([](const Clock&) { return false; }, ctx);
  base::Signal stays = subs.WhenQuery([](const Clock&) { return false; }, std::nullopt);
  base::Signal first = subs.WhenQuery(has_b, std::nullopt);
  base::Signal second = subs.WhenQuery(has_b, std::nullopt);
  cancel();
  // Drops what registration logged, so that the comparison at the end sees match lines alone.
  owner.lines.clear();
  EXPECT_EQ(subs.ProcessWhenQuery(), (std::vector<base::Signal>{ended}));
  owner.Change({"B"}, {});
  EXPECT_EQ(subs.ProcessWhenQuery(), (std::vector<base::Signal>{first, second}));
  // The first line is for ended, at position 0. Once it is gone, stays moves to 0, first to 1 and
  // second to 2. Matching first removes it, which moves second down to 1, so 1 is logged twice.
  EXPECT_EQ(owner.lines, (std::vector<std::string>{"[whenQuery:match] 0", "[whenQuery:match] 1",
                                                   "[whenQuery:match] 1"}));
  EXPECT_FALSE(stays.IsClosed());
}

TEST(Subscriptions, QueueWaitsCloseInRegistrationOrderOnceTheirTickIsReached) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  base::Signal seven = subs.WhenQueue(7);
  base::Signal three = subs.WhenQueue(3);
  base::Signal five = subs.WhenQueue(5);
  EXPECT_TRUE(subs.ProcessWhenQueue(2).empty());
  // Tick 5 reaches three and five but not seven. The two come back in the order they were
  // registered.
  EXPECT_EQ(subs.ProcessWhenQueue(5), (std::vector<base::Signal>{three, five}));
  EXPECT_TRUE(subs.ProcessWhenQueue(6).empty());
  base::Signal four = subs.WhenQueue(4);
  // The tick jumps from 6 to 9 past both numbers. Registration order decides again: seven is older
  // than four and comes first.
  EXPECT_EQ(subs.ProcessWhenQueue(9), (std::vector<base::Signal>{seven, four}));
  EXPECT_TRUE(subs.IdleAfterTransition());
}

// State and tick waits over random transitions and cancellations, checked
// against the plain rule: a pending wait closes at the first step after
// which its condition holds or its context has ended.
TEST(Subscriptions, RandomWaitsCloseExactlyWhenTheirConditionOrContextSaysSo) {
  const S names{"A", "B", "C", "D", "E", "F"};
  for (uint32_t seed = 1; seed <= 20; seed++) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // The C++ standard fixes the numbers mt19937 yields for a seed, and pick takes a plain
    // remainder of them, so a failing seed and step can be replayed.
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    FakeOwner owner;
    Subscriptions subs(&owner, &owner.clock);
    std::vector<base::CancellableContext> contexts;
    for (int i = 0; i < 4; i++) contexts.push_back(base::WithCancel(base::Background()));

    // What the test remembers of a wait: its signal, and enough of the condition to judge it
    // without asking the registry.
    struct Expected {
      base::Signal ch;
      int kind;  // 0 When, 1 WhenNot, 2 WhenTime
      S states;
      // Lines up with states by position. It is filled for each kind, though only WhenTime reads
      // it.
      Time ticks;
      std::optional<base::Context> ctx;
    };
    std::vector<Expected> waits;
    // The rule the registry is checked against. It looks at the owner as it is now, so it has to
    // be called before the owner or the contexts change again. An ended context settles the matter
    // for every kind, hence the first check.
    auto holds = [&](const Expected& wait) {
      if (wait.ctx && wait.ctx->Done().IsClosed()) return true;
      if (wait.kind == 0) return owner.OwnerIs(wait.states);
      if (wait.kind == 1) return owner.OwnerNot(wait.states);
      for (size_t i = 0; i < wait.states.size(); i++) {
        if (owner.clock[wait.states[i]] < wait.ticks[i]) return false;
      }
      return true;
    };
    for (int step = 0; step < 60; step++) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      // A few new waits.
      for (int n = static_cast<int>(pick(4)); n > 0; n--) {
        Expected wait;
        wait.kind = static_cast<int>(pick(3));
        // There are four contexts and pick(5) gives 0 to 4, so a draw of 4 leaves the wait without
        // a context.
        if (size_t at = pick(5); at < contexts.size()) wait.ctx = contexts[at].ctx;
        // Takes one to three different names. The loop runs on the size of the list, so a name
        // drawn twice is skipped and another one drawn.
        for (size_t count = 1 + pick(3); wait.states.size() < count;) {
          const std::string& name = names[pick(names.size())];
          if (!wait.states.Has(name)) wait.states.push_back(name);
        }
        for (const std::string& name : wait.states) {
          // Zero to three ticks ahead of now. If each offset is zero, a tick wait is met already
          // and takes the path that answers at once.
          wait.ticks.push_back(owner.clock[name] + pick(4));
        }
        wait.ch = wait.kind == 0   ? subs.When(wait.states, wait.ctx)
                  : wait.kind == 1 ? subs.WhenNot(wait.states, wait.ctx)
                                   : subs.WhenTime(wait.states, wait.ticks, wait.ctx);
        // Already met (or on an ended context): answered at once.
        EXPECT_EQ(wait.ch == subs.Closed(), holds(wait));
        // Waits answered at once are kept too; their signal is closed, so the check after the
        // transition passes over them.
        waits.push_back(wait);
      }
      // Now and then a context ends, or is replaced by a new one.
      if (pick(8) == 0) contexts[pick(4)].cancel();
      if (pick(8) == 0) {
        size_t at = pick(4);
        // Only ended contexts are replaced, so the cancel function of a live one is not lost.
        // Without replacements the four would sooner or later all be cancelled, and new waits on
        // them could no longer be pending.
        if (contexts[at].ctx.Done().IsClosed()) contexts[at] = base::WithCancel(base::Background());
      }
      // A random transition, then the rule.
      S on, off;
      // Each state has one chance in four to flip, so on gets only inactive names and off only
      // active ones.
      for (const std::string& name : names) {
        if (pick(4) != 0) continue;
        (owner.active.Has(name) ? off : on).push_back(name);
      }
      std::vector<bool> was_open;
      // Noted before the step because the rule is about pending waits: one that closed earlier
      // stays closed, even when its condition no longer holds.
      for (const Expected& wait : waits) was_open.push_back(!wait.ch.IsClosed());
      PlayTransition(owner, subs, on, off);
      for (size_t i = 0; i < waits.size(); i++) {
        if (!was_open[i]) continue;
        SCOPED_TRACE(::testing::Message() << "wait " << i << " kind " << waits[i].kind);
        // Checked in both directions: a wait may neither close early nor stay open once its
        // condition holds.
        EXPECT_EQ(waits[i].ch.IsClosed(), holds(waits[i]));
      }
    }
    for (auto& context : contexts) context.cancel();
  }
}

// The tick vectors' form of ProcessWhenTime against the clock map's form,
// over random tick waits and transitions.
TEST(Subscriptions, TickWaitsProcessedFromTickVectorsCloseAsFromTheClock) {
  const S names{"A", "B", "C", "D", "E"};
  for (uint32_t seed = 1; seed <= 10; seed++) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    FakeOwner owner;
    // The two registries have the same owner, clock and waits and differ only in the form of
    // ProcessWhenTime they are given, so a difference between their signals comes from there.
    Subscriptions by_clock(&owner, &owner.clock);
    Subscriptions by_ticks(&owner, &owner.clock);
    // The clock as a vector in the order of names; a state that has not ticked yet counts as 0.
    auto ticks = [&] {
      Time out;
      for (const std::string& name : names) out.push_back(owner.clock[name]);
      return out;
    };
    std::vector<std::pair<base::Signal, base::Signal>> waits;
    for (int step = 0; step < 40; step++) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      for (int n = static_cast<int>(pick(3)); n > 0; n--) {
        S states{names[pick(names.size())]};
        // A, the first name, goes in second place. A wait on D and A thus refers to positions 3
        // and 0 of the tick vectors, so its own order differs from theirs.
        if (pick(2) == 0 && states[0] != names[0]) states.push_back(names[0]);
        Time wanted;
        // At least one tick ahead, so no wait is met on registration and each has to go through
        // processing.
        for (const std::string& name : states) wanted.push_back(owner.clock[name] + 1 + pick(5));
        waits.emplace_back(by_clock.WhenTime(states, wanted, std::nullopt),
                           by_ticks.WhenTime(states, wanted, std::nullopt));
      }
      S on, off;
      for (const std::string& name : names) {
        if (pick(3) == 0) (owner.active.Has(name) ? off : on).push_back(name);
      }
      Clock clock_before = owner.clock;
      // Both pictures of the old clock, map and vector, are taken before Change ticks it.
      Time before = ticks();
      owner.Change(on, off);
      CloseAll(by_clock.ProcessWhenTime(clock_before));
      CloseAll(by_ticks.ProcessWhenTime(names, before, ticks()));
      for (size_t i = 0; i < waits.size(); i++) {
        EXPECT_EQ(waits[i].first.IsClosed(), waits[i].second.IsClosed()) << "wait " << i;
      }
    }
    size_t closed = std::count_if(waits.begin(), waits.end(),
                                  [](const auto& wait) { return wait.first.IsClosed(); });
    // Equal signals would prove little if none had closed or all had, so each seed must leave some
    // waits closed and some open.
    EXPECT_GT(closed, 0u);
    EXPECT_LT(closed, waits.size());
  }
}

TEST(Subscriptions, StateContextsEndOnChangeAndDisposeReleasesEverything) {
  FakeOwner owner;
  Subscriptions subs(&owner, &owner.clock);
  base::Context a = subs.NewStateCtx("A", nullptr);
  EXPECT_EQ(*a.Value(kStateKey), "A");
  // Asking again while A is unchanged yields a context with the same done signal.
  EXPECT_EQ(subs.NewStateCtx("A", nullptr).Done(), a.Done());
  // ProcessStateCtx only hands out the cancel functions; the context ends when the caller runs
  // them.
  for (auto& cancel : subs.ProcessStateCtx(S{"A"}, S{})) cancel();
  EXPECT_TRUE(a.Done().IsClosed());

  base::Context b = subs.NewStateCtx("B", nullptr);
  base::Signal wait = subs.When(S{"C"}, std::nullopt);
  base::Signal sum = subs.WhenTimeSum(100, std::nullopt);
  // Declared outside the locked block, so that its cancels and signals are run once the mutex is
  // free and whatever they wake can use the registry.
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
  // Disposal has emptied the registry, so a further transition would find no wait or state context
  // to handle.
  EXPECT_TRUE(subs.IdleAfterTransition());
}

}  // namespace
}  // namespace morvex::machine
