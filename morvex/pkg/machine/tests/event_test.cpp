/*
 * Checks what an Event reports about its transition, with a FakeApi in place of a running machine.
 * Tests that need a live transition call FakeApi::Begin first and HandlerEvent second, since the
 * helper copies the id of the transition that is current at that moment. The event then finds the
 * transition through its machine binding, which copies of the event lack. The last tests cover
 * addresses printed from a CtxValue and the way of an event into a context with EvToCtx and back
 * out with CtxToEv.
 */
#include "morvex/pkg/machine/event.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/tests/fake_api.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine {
namespace {

using testing::FakeApi;

Event HandlerEvent(FakeApi& api, std::string name) {
  Event event;
  event.name = std::move(name);
  // Differs from the id of the fake, which lets the export test tell which of the two ids is used.
  event.machine_id = "other";
  // Read once, so after a later Begin the event still carries the id of the earlier transition.
  event.transition_id = api.transition != nullptr ? api.transition->id : "";
  event.BindMachine(reinterpret_cast<Machine*>(&api), &api);  // only compared, never used
  return event;
}

TEST(Event, StateNameStripsTheHandlerSuffix) {
  struct Case {
    std::string_view name, want;
  };
  // "ReadyReady" ends in no known suffix and gives an empty name. "AnyEnter" and "AnyState" give
  // an empty one too, though "AnyExit" keeps "Any". Only the last suffix is cut, so
  // "StartReadyEnd" gives "StartReady".
  for (const Case& c : std::initializer_list<Case>{{"ReadyEnter", "Ready"},
                                                   {"ReadyState", "Ready"},
                                                   {"ReadyEnd", "Ready"},
                                                   {"ConnectedExit", "Connected"},
                                                   {"AnyEnter", ""},
                                                   {"AnyState", ""},
                                                   {"AnyExit", "Any"},
                                                   {"StartReady", ""},
                                                   {"ReadyReady", ""},
                                                   {"StartReadyEnd", "StartReady"},
                                                   {"", ""}}) {
    Event event;
    event.name = std::string(c.name);
    EXPECT_EQ(event.StateName(), c.want) << c.name;
  }
}

TEST(Event, IsValidOnlyForTheCurrentAcceptedOpenTransition) {
  FakeApi api(S{"A", "B", "Exception"});
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"A"});
  Event event = HandlerEvent(api, "AEnter");
  EXPECT_TRUE(event.IsValid());
  // Neither copy has a machine to ask for the current transition, so both are invalid even while
  // the original is valid.
  EXPECT_FALSE(event.Clone()->IsValid());
  EXPECT_FALSE(event.Export()->IsValid());

  auto [ctx, cancel] = base::WithCancel(base::Background());
  event.ctx = ctx;
  EXPECT_TRUE(event.IsValid());
  cancel();
  EXPECT_FALSE(event.IsValid());
  // Without this the cancelled context would make the remaining checks fail by itself, and they
  // would show nothing about the transition.
  event.ctx.reset();

  tx->is_accepted = false;
  EXPECT_FALSE(event.IsValid());
  // Accepted again, so that completion is the only reason for the next result.
  tx->is_accepted = true;
  tx->is_completed = true;
  EXPECT_FALSE(event.IsValid());
  // The new transition is accepted and open, so the mismatch between its id "tx2" and the event's
  // "tx1" is what makes the event invalid.
  api.Begin(MutationType::kAdd, S{"B"});
  EXPECT_FALSE(event.IsValid());  // names an earlier transition
  api.transition = nullptr;
  EXPECT_FALSE(event.IsValid());
}

TEST(Event, AcceptWithoutDropsCalledAndRecordsImpliedStates) {
  FakeApi api(S{"A", "B", "C", "D"});
  // A and B are called, C is only implied, and D is neither. The cases below rest on these three
  // roles.
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"A", "B"}, S{"C"});
  Event event = HandlerEvent(api, "AEnter");
  EXPECT_EQ(event.Accept(), (S{"A", "B"}));
  // C was not called, so there is nothing to take out of the result; it goes into the rejected
  // list instead, once despite being named twice.
  EXPECT_EQ(event.AcceptWithout(S{"C", "C"}), (S{"A", "B"}));
  EXPECT_EQ(event.Rejected(), S{"C"});
  EXPECT_EQ(event.AcceptWithout1("C"), (S{"A", "B"}));
  EXPECT_EQ(event.Rejected(), S{"C"});  // recorded once
  EXPECT_EQ(event.AcceptWithout1("B"), S{"A"});
  EXPECT_EQ(event.AcceptWithoutThis(), S{"B"});

  tx->rejected = S{"D"};  // rejected earlier: accepted silently
  // Empties the list that still holds C, as the checks below expect it to be empty.
  event.ClearRejected();
  // D is passed over because the transition already rejected it, and B is a called state, so it is
  // dropped and A remains.
  EXPECT_EQ(event.AcceptWithout(S{"D", "B"}), S{"A"});
  EXPECT_EQ(event.Rejected(), S{});
  // One unknown name decides the whole call: C alone would be recorded as before, but beside Z it
  // is not.
  EXPECT_EQ(event.AcceptWithout(S{"C", "Z"}), S{});  // Z is neither: cancel, nothing recorded
  EXPECT_EQ(event.Rejected(), S{});
  // Rejecting nothing accepts all called states; an empty argument must not be taken for a cancel.
  EXPECT_EQ(event.AcceptWithout(S{}), (S{"A", "B"}));

  Event any = HandlerEvent(api, "AnyEnter");
  // "AnyEnter" names no state, so there is no state to leave out and the result is empty, as for
  // Cancel.
  EXPECT_EQ(any.AcceptWithoutThis(), S{});
  EXPECT_EQ(Event{}.Cancel(), S{});
  EXPECT_EQ(Event{}.Accept(), S{});
  EXPECT_EQ(Event{}.AcceptWithout(S{"A"}), S{});
}

TEST(Event, StateCalledAndImplied) {
  FakeApi api(S{"A", "B", "C"});
  api.Begin(MutationType::kAdd, S{"A"}, S{"B"}, S{"C"});
  EXPECT_TRUE(HandlerEvent(api, "AEnter").StateCalled());
  EXPECT_FALSE(HandlerEvent(api, "AEnter").StateImplied());
  EXPECT_TRUE(HandlerEvent(api, "BEnter").StateImplied());
  // C is in the target as well, but it was active before the transition, so it does not count as
  // implied.
  EXPECT_FALSE(HandlerEvent(api, "CEnter").StateImplied());  // active before
  EXPECT_FALSE(HandlerEvent(api, "AnyEnter").StateCalled());
}

TEST(Event, CopiesCarryNoMachine) {
  FakeApi api(S{"A", "B"});
  api.Begin(MutationType::kAdd, S{"B"});
  Event event = HandlerEvent(api, "BState");
  event.args = A{{"x", base::Any(1)}};
  event.is_check = true;
  std::shared_ptr<Event> exported = event.Export();
  EXPECT_EQ(exported->machine_id, "fake1234");  // the local machine's id wins
  EXPECT_EQ(exported->name, "BState");
  EXPECT_EQ(exported->transition_id, event.transition_id);
  EXPECT_TRUE(exported->is_check);
  // Export leaves the arguments behind, while Clone below keeps them.
  EXPECT_TRUE(exported->args.empty());
  EXPECT_EQ(exported->Machine(), nullptr);
  EXPECT_EQ(exported->Transition(), nullptr);
  std::shared_ptr<Event> clone = event.Clone();
  EXPECT_TRUE(clone->args.at("x") == base::Any(1));
  // The new map replaces the old one as a whole instead of being merged into it, so "x" is gone.
  std::shared_ptr<Event> swapped = event.SwapArgs(A{{"y", base::Any(2)}});
  EXPECT_FALSE(swapped->args.contains("x"));
  // The text is built from the mutation, which is reached through the machine, so the unbound
  // clone prints nothing.
  EXPECT_EQ(event.String(), "[add] B");
  EXPECT_EQ(clone->String(), "");
  EXPECT_EQ(event.Mutation(), api.transition->mutation);
  EXPECT_EQ(clone->Mutation(), nullptr);
}

TEST(CtxValue, PrintsAddresses) {
  CtxValue value{.id = "m1", .state = "Ready", .tick = 7};
  EXPECT_EQ(value.Url(), "ctx://m1/Ready/7");
  EXPECT_EQ(value.String(), "ctx://m1/Ready/7");
  EXPECT_EQ(value.UrlTx(true), "");
  EXPECT_EQ(value.TxId(), "");
  auto event = std::make_shared<Event>();
  // The value shares this event, so the transition id set through `event` below shows up in what
  // the value prints.
  value.event = event;
  EXPECT_EQ(value.UrlTx(true), "");  // empty transition id
  event->transition_id = "tx9";
  EXPECT_EQ(value.UrlTx(true), "mach://m1/tx9");  // no time recorded
  value.mach_time = 12;
  EXPECT_EQ(value.UrlTx(true), "mach://m1/tx9?t=12");
  EXPECT_EQ(value.UrlTx(false), "mach://m1/tx9");
  EXPECT_EQ(value.TxId(), "tx9");
}

TEST(CtxValue, EventsTravelThroughContexts) {
  base::Context plain = base::Background();
  std::shared_ptr<Event> none = CtxToEv(plain);
  // A context without an event gives an empty event, not null, so callers can read its fields
  // directly.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->name, "");
  EXPECT_EQ(EvToCtx(plain, nullptr).Value(CtxKey), nullptr);

  Event event;
  event.name = "ReadyState";
  event.transition_id = "tx1";
  event.machine_id = "m1";
  event.args = A{{"x", base::Any(1)}};
  base::Context carried = EvToCtx(plain, &event);
  std::shared_ptr<const CtxValue> stored = carried.Value(CtxKey);
  ASSERT_NE(stored, nullptr);
  // The machine id stays on the stored event; the value's own id is not filled in from it.
  EXPECT_EQ(stored->id, "");
  EXPECT_EQ(stored->event->name, "ReadyState");
  EXPECT_TRUE(stored->event->args.empty());
  EXPECT_EQ(CtxToEv(carried)->transition_id, "tx1");

  base::Context state_ctx = base::WithValue(
      plain, CtxKey, CtxValue{.id = "m1", .state = "Ready", .tick = 3, .mach_time = 9});
  // The state, tick and time already in the context are carried over, and only the event is added.
  base::Context with_event = EvToCtx(state_ctx, &event);
  std::shared_ptr<const CtxValue> merged = with_event.Value(CtxKey);
  EXPECT_EQ(merged->state, "Ready");
  EXPECT_EQ(merged->tick, 3u);
  EXPECT_EQ(merged->mach_time, 9u);
  EXPECT_EQ(merged->event->machine_id, "m1");
  EXPECT_EQ(state_ctx.Value(CtxKey)->event, nullptr);  // the parent's value is left alone
  EXPECT_EQ(CtxToEv(state_ctx)->name, "");
}

}  // namespace
}  // namespace morvex::machine
