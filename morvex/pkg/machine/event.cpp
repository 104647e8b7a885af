/*
 * Answers a handler's questions about its transition and carries the event across contexts as a
 * detached record. Lookups go through the machine interface to whichever transition is current at
 * that moment, so IsValid compares ids to tell whether the event still belongs to it.
 * AcceptWithout turns the called states into a partial acceptance and leaves dropped implied
 * states in a list on the event. Export, and the copies built on it, leave out the machine
 * pointers, which is why contexts store exports.
 */
#include "morvex/pkg/machine/event.h"

#include "base/format/format.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine {

std::shared_ptr<machine::Mutation> Event::Mutation() const {
  if (machine_ == nullptr || mach_api_ == nullptr) return nullptr;
  std::shared_ptr<machine::Transition> tx = mach_api_->Transition();
  return tx != nullptr ? tx->mutation : nullptr;
}

std::shared_ptr<machine::Transition> Event::Transition() const {
  if (mach_api_ == nullptr) return nullptr;
  return mach_api_->Transition();
}

bool Event::IsValid() const {
  // One lookup serves all the checks below, so they judge the same transition even if the machine
  // moves on meanwhile.
  std::shared_ptr<machine::Transition> tx = Transition();
  if (tx == nullptr) return false;
  if (ctx && ctx->Err()) return false;
  return transition_id == tx->id && !tx->is_completed.load() && tx->is_accepted.load();
}

bool Event::StateCalled() const {
  std::string state = StateName();
  std::shared_ptr<machine::Transition> tx = Transition();
  return !state.empty() && tx != nullptr && tx->CalledStates().Has(state);
}

bool Event::StateImplied() const {
  std::string state = StateName();
  std::shared_ptr<machine::Transition> tx = Transition();
  return !state.empty() && tx != nullptr && tx->ImpliedStates().Has(state);
}

S Event::Accept() const {
  std::shared_ptr<machine::Transition> tx = Transition();
  return tx != nullptr ? tx->CalledStates() : S{};
}

// With called {A, B}, implied {C} and `states` {B, C}, the result is {A} and C joins `rejected_`.
// Called states are dropped just by leaving them out of the result.
S Event::AcceptWithout(const S& states) {
  std::shared_ptr<machine::Transition> tx = Transition();
  if (tx == nullptr) return {};
  S called = tx->CalledStates();
  S implied = tx->ImpliedStates();
  S rejected = tx->RejectedStates();
  // Every name must be called, implied or already rejected; else nothing is
  // recorded and the transition is canceled.
  for (const std::string& state : states) {
    if (!called.Has(state) && !implied.Has(state) && !rejected.Has(state)) return {};
  }
  for (const std::string& state : states) {
    if (called.Has(state) || rejected.Has(state)) continue;
    // Skips names already noted, so repeats in `states` or a second call before ClearRejected add
    // no duplicates.
    if (!rejected_.Has(state)) rejected_.push_back(state);
  }
  return SRem(called, states);
}

S Event::AcceptWithoutThis() {
  std::string state = StateName();
  if (state.empty()) return {};
  return AcceptWithout1(state);
}

std::string Event::StateName() const {
  std::string_view handler = name;
  if (handler.ends_with("Enter")) {
    std::string_view state = handler.substr(0, handler.size() - 5);
    return state == "Any" ? "" : std::string(state);
  }
  if (handler.ends_with("Exit")) return std::string(handler.substr(0, handler.size() - 4));
  if (handler.ends_with("State")) {
    std::string_view state = handler.substr(0, handler.size() - 5);
    return state == "Any" ? "" : std::string(state);
  }
  if (handler.ends_with("End")) return std::string(handler.substr(0, handler.size() - 3));
  return "";
}

std::shared_ptr<Event> Event::Export() const {
  auto copy = std::make_shared<Event>();
  // A bound event takes the id from the machine interface; a detached one keeps its stored id, so
  // an export can be exported again.
  copy->machine_id = machine_ != nullptr && mach_api_ != nullptr ? mach_api_->Id() : machine_id;
  copy->name = name;
  copy->transition_id = transition_id;
  copy->is_check = is_check;
  return copy;
}

std::shared_ptr<Event> Event::Clone() const {
  std::shared_ptr<Event> copy = Export();
  copy->args = args;  // the values are shared, immutable boxes
  copy->ctx = ctx;
  return copy;
}

std::shared_ptr<Event> Event::SwapArgs(A new_args) const {
  std::shared_ptr<Event> copy = Clone();
  copy->args = std::move(new_args);
  return copy;
}

std::string Event::String() const {
  std::shared_ptr<machine::Mutation> mutation = Mutation();
  if (mutation == nullptr) return "";
  // `mach_api_` needs no check here: Mutation answers none when it is null.
  return mutation->StringFromIndex(mach_api_->StateNames());
}

std::string CtxValue::Url() const { return base::Sprintf("ctx://%s/%s/%d", id, state, tick); }

std::string CtxValue::UrlTx(bool with_time) const {
  if (event == nullptr || event->transition_id.empty()) return "";
  std::string suffix;
  if (with_time && mach_time != 0) suffix = base::Sprintf("?t=%d", mach_time);
  return base::Sprintf("mach://%s/%s%s", id, event->transition_id, suffix);
}

std::string CtxValue::TxId() const { return event != nullptr ? event->transition_id : ""; }

std::shared_ptr<Event> CtxToEv(const base::Context& ctx) {
  std::shared_ptr<const CtxValue> value = ctx.Value(CtxKey);
  if (value != nullptr && value->event != nullptr) {
    // A fresh copy, so the caller can change it without touching the event shared through the
    // context.
    return std::make_shared<Event>(*value->event);
  }
  return std::make_shared<Event>();
}

base::Context EvToCtx(const base::Context& ctx, const Event* event) {
  if (event == nullptr) return ctx;
  std::shared_ptr<const CtxValue> stored = ctx.Value(CtxKey);
  // Starts from a copy of the parent's value, so id, state, tick and time carry over and the
  // parent context keeps its own event.
  CtxValue value = stored != nullptr ? *stored : CtxValue{};
  value.event = event->Export();
  return base::WithValue(ctx, CtxKey, std::move(value));
}

}  // namespace morvex::machine
