/*
 * Gives test doubles a base whose methods return fixed answers without reading their arguments or
 * calling one another. Queries report nothing active and no ticks, mutations report kCanceled, and
 * waits hand back signals that are already closed, so code under test goes on instead of blocking.
 * Nothing is stored between calls: a mutation, bind or disposal leaves later answers as they were.
 * A double therefore has to override together the methods whose answers must agree.
 */
#pragma once
// Answers every operation of Api that the value records do not use with a
// zero value; test doubles derive from it and implement the rest.
#include "morvex/pkg/machine/api.h"

namespace morvex::machine::testing {

// Overriding one method does not carry over to its relatives: a double that implements Add still
// answers kCanceled from Add1, EvAdd and Set until it overrides those too. The override keywords
// make a signature changed in Api fail to compile here rather than leave a method that is no
// longer called through Api.
class ApiStub : public Api {
 public:
  base::Context ContextParent() const override { return {}; }
  // Builds a new channel on each call, so a double whose test must both send and receive errors
  // has to keep one channel and return that.
  ErrorChannel ErrInternal() const override { return ErrorChannel(kErrInternalCapacity); }
  // Fails outright, unlike the bind calls below, which succeed with an empty id; a caller has to
  // take its error path here.
  base::Result<Exported> Export() const override { return base::Error::New("stub"); }
  S ParseStates(const S& states) const override { return {}; }
  // The return type needs its namespace because the method Schema hides the type of that name
  // inside the class; Clock and Time are qualified for the same reason.
  machine::Schema Schema() const override { return {}; }
  void SetTags(const std::vector<std::string>& tags) override {}
  bool StatesVerified() const override { return false; }
  S ActiveStates() const override { return {}; }
  // A double that overrides just one of these two overloads hides the other for calls made through
  // its own type; calls through Api still reach both. The other overloaded names here behave
  // alike.
  S ActiveStates(const S& states) const override { return {}; }
  bool Any(const std::vector<S>& lists) const override { return false; }
  bool Any1(const S& states) const override { return false; }
  machine::Clock Clock() const override { return {}; }
  machine::Clock Clock(const S& states) const override { return {}; }
  base::Error Err() const override { return {}; }
  bool Has(const S& states) const override { return false; }
  bool Has1(std::string_view state) const override { return false; }
  std::string Inspect() const override { return {}; }
  std::string Inspect(const S& states) const override { return {}; }
  bool Is(const S& states) const override { return false; }
  bool Is1(std::string_view state) const override { return false; }
  // False even for the stub's own reading: IsClock(Clock()) does not hold, and neither does
  // IsTime(Time()).
  bool IsClock(const machine::Clock& clock) const override { return false; }
  bool IsErr() const override { return false; }
  bool IsTime(const machine::Time& time) const override { return false; }
  bool IsTime(const machine::Time& time, const S& states) const override { return false; }
  uint32_t MachineTick() const override { return 0; }
  // Not the negation of Is: both answer false for the same list, so a state reads as neither
  // active nor inactive.
  bool Not(const S& states) const override { return false; }
  bool Not1(std::string_view state) const override { return false; }
  uint64_t QueueTick() const override { return 0; }
  std::string String() const override { return {}; }
  std::string StringAll() const override { return {}; }
  std::string Switch(const std::vector<S>& lists) const override { return {}; }
  uint64_t Tick(std::string_view state) const override { return 0; }
  machine::Time Time() const override { return {}; }
  machine::Time Time(const S& states) const override { return {}; }
  bool WasClock(const machine::Clock& clock) const override { return false; }
  bool WasTime(const machine::Time& time) const override { return false; }
  bool WasTime(const machine::Time& time, const S& states) const override { return false; }
  Result Add(const S& states, A args) override { return Result::kCanceled; }
  Result Add1(std::string_view state, A args) override { return Result::kCanceled; }
  // The error is dropped, so IsErr stays false and Err stays empty after this call.
  Result AddErr(base::Error err, A args) override { return Result::kCanceled; }
  Result AddErrState(std::string_view state, base::Error err, A args) override {
    return Result::kCanceled;
  }
  // Agrees with Add, which also answers kCanceled, so a caller that asks first and one that adds
  // directly see the same refusal.
  Result CanAdd(const S& states, A args) override { return Result::kCanceled; }
  Result CanAdd1(std::string_view state, A args) override { return Result::kCanceled; }
  Result CanRemove(const S& states, A args) override { return Result::kCanceled; }
  Result CanRemove1(std::string_view state, A args) override { return Result::kCanceled; }
  Result EvAdd(Event* event, const S& states, A args) override { return Result::kCanceled; }
  Result EvAdd1(Event* event, std::string_view state, A args) override { return Result::kCanceled; }
  Result EvAddErr(Event* event, base::Error err, A args) override { return Result::kCanceled; }
  Result EvAddErrState(Event* event, std::string_view state, base::Error err, A args) override {
    return Result::kCanceled;
  }
  Result EvRemove(Event* event, const S& states, A args) override { return Result::kCanceled; }
  Result EvRemove1(Event* event, std::string_view state, A args) override {
    return Result::kCanceled;
  }
  Result EvToggle(Event* event, const S& states, A args) override { return Result::kCanceled; }
  Result EvToggle1(Event* event, std::string_view state, A args) override {
    return Result::kCanceled;
  }
  uint16_t QueueLen() const override { return 0; }
  Result Remove(const S& states, A args) override { return Result::kCanceled; }
  Result Remove1(std::string_view state, A args) override { return Result::kCanceled; }
  Result Set(const S& states, A args) override { return Result::kCanceled; }
  Result Toggle(const S& states, A args) override { return Result::kCanceled; }
  Result Toggle1(std::string_view state, A args) override { return Result::kCanceled; }
  // Reports success but keeps nothing of the record: no handler is ever called, and Handlers stays
  // empty.
  base::Result<std::string> BindHandlers(HandlerRecord record, BindOpts opts) override {
    return std::string();
  }
  base::Error DetachHandlers(const std::string& id) override { return {}; }
  std::vector<std::string> Handlers() const override { return {}; }
  base::Result<std::string> HandlersBind(HandlerRecord record, BindOpts opts) override {
    return std::string();
  }
  base::Result<std::string> HandlersBindMaps(std::map<std::string, HandlerNegotiation> negotiations,
                                             std::map<std::string, HandlerFinal> finals,
                                             BindOpts opts) override {
    return std::string();
  }
  base::Error HandlersDetach(const std::string& id) override { return {}; }
  // The context is tied neither to the state nor to the event, so no mutation made through this
  // class ends it.
  base::Context NewStateCtx(std::string_view state, const Event* event) override { return {}; }
  // Closed although Is answers false: code that waits for a state and then checks it wakes at once
  // and finds it inactive. A double that tests such code must override both.
  base::Signal When(const S& states, const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal When1(std::string_view state, const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenArgs(std::string_view state, const A& args,
                        const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenDisposed() const override { return base::Signal::Closed(); }
  base::Signal WhenErr(const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenNextActive(std::string_view state,
                              const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenNot(const S& states, const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenNot1(std::string_view state, const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  // The query is dropped without being called, so a test cannot count on its side effects.
  base::Signal WhenQuery(ClockQuery query, const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenQueue(Result tick) override { return base::Signal::Closed(); }
  base::Signal WhenTicks(std::string_view state, int count,
                         const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  base::Signal WhenTime(const S& states, const machine::Time& ticks,
                        const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  // Closed whatever the target: WhenTime1("A", 5, ctx) is done at once while Tick("A") still reads
  // 0.
  base::Signal WhenTime1(std::string_view state, uint64_t tick,
                         const std::optional<base::Context>& ctx) override {
    return base::Signal::Closed();
  }
  // Has no effect: IsDisposed stays false afterwards, although WhenDisposed is closed from the
  // start.
  void Dispose() override {}
  bool IsDisposed() const override { return false; }
  // The callback is destroyed without being run, so cleanup that a caller registers here never
  // happens.
  void OnDispose(HandlerDispose fn) override {}
  void AddBreakpoint(const S& added, const S& removed, bool strict) override {}
  void AddBreakpoint1(std::string_view added, std::string_view removed, bool strict) override {}
  base::Result<std::string> BindTracer(std::shared_ptr<Tracer> tracer) override {
    return std::string();
  }
  base::Error DetachTracer(const std::string& id) override { return {}; }
  StateGroups Groups() const override { return {}; }
  // Takes the pointer by value and keeps no copy, so the tracer lives on only if the caller holds
  // its own reference; Tracers stays empty.
  base::Result<std::string> TracerBind(std::shared_ptr<Tracer> tracer) override {
    return std::string();
  }
  base::Error TracerDetach(const std::string& id) override { return {}; }
  std::vector<std::shared_ptr<Tracer>> Tracers() const override { return {}; }
};

}  // namespace morvex::machine::testing
