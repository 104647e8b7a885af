// Running handlers: the machine's lane on the shared handler pool (a
// worker serves its calls one at a time), the dispatch's timeout and
// deadline supervision, panic recovery (including the repair of a failed
// final phase), the graceful shutdown when the parent context ends, and
// PanicToErr for other work.
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/pkg/machine/after_call.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/handler_link_internal.h"
#include "morvex/pkg/machine/handler_pool_internal.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"

namespace morvex::machine {

using internal::HandlerCall;
using internal::HandlerLink;
using internal::HandlerReturn;

namespace {

std::string PanicText(std::exception_ptr panic) {
  try {
    std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "unknown panic";
  }
}

// What AfterHandlerCall deferred on this thread, run when its outermost
// handler call ends.
std::vector<std::function<void()>>& AfterCallQueue() {
  thread_local std::vector<std::function<void()>> queue;
  return queue;
}

void RunAfterCallQueue() {
  std::vector<std::function<void()>> queue;
  queue.swap(AfterCallQueue());
  for (std::function<void()>& fn : queue) {
    try {
      fn();
    } catch (...) {  // documented not to throw; a throw here must not end the worker
    }
  }
}

base::Error PanicError(std::exception_ptr panic) {
  try {
    std::rethrow_exception(panic);
  } catch (const Panic& p) {
    return p.Err();
  } catch (...) {
  }
  return base::Error::New(PanicText(panic));
}

}  // namespace

void Machine::StartHandlerLoop() {
  if (link_ != nullptr) return;
  link_ = HandlerLink::Make();
  // The drainer's waits end with the machine's context; the parent's end
  // starts the graceful shutdown (below), which ends that context.
  link_->Watch(ctx_.Done());
  // No thread of its own waits for the parent context: its end starts the
  // graceful shutdown from the closing thread.
  std::weak_ptr<Machine> weak = weak_from_this();
  parent_watch_ = ctx_parent_.Done().OnClose([weak] {
    if (std::shared_ptr<Machine> mach = weak.lock()) {
      base::Go("machine-graceful",
               [mach = std::move(mach)]() mutable { GracefulShutdown(std::move(mach)); });
    }
  });
}

void Machine::ScheduleLane() {
  if (!link_->Claim()) return;  // a worker serves it and finds the call
  std::weak_ptr<Machine> weak = weak_from_this();
  internal::HandlerPool::Shared().Submit(
      [weak, link = link_] { ServeLane(std::move(weak), std::move(link)); });
}

void Machine::ServeLane(std::weak_ptr<Machine> weak, std::shared_ptr<HandlerLink> link) {
  while (true) {
    std::optional<HandlerLink::Taken> taken = link->TakeOffered();
    if (!taken) {
      link->Unclaim();
      // An offer posted after the look above found the lane still claimed.
      if (link->HasOffer() && link->Claim()) continue;
      return;
    }
    // The machine is held while a call runs, so nothing the handler
    // touches is freed under it, even after a deadline gave it up.
    std::shared_ptr<Machine> mach = weak.lock();
    if (mach == nullptr) {
      link->Unclaim();
      return;
    }
    auto call = std::static_pointer_cast<HandlerCall>(taken->call);
    switch (mach->ServeCall(taken->seq, call, taken->generation)) {
      case Served::kNext:
        continue;
      case Served::kEnd:
        link->Unclaim();
        return;
      case Served::kAbandoned:
        internal::HandlerPool::RetireThisWorker();
        return;
    }
  }
}

Machine::Served Machine::ServeCall(uint64_t seq, const std::shared_ptr<HandlerCall>& call,
                                   uint64_t generation) {
  Event& event = *call->event;
  event.ClearRejected();
  // The worker is this machine's handler thread for this call only: it
  // serves other machines before and after.
  if (detect_eval_) handler_thread_num_.store(internal::ThreadNumber());
  struct ForgetThread {
    Machine* mach;
    const Machine* served_before;
    ~ForgetThread() {
      if (mach->detect_eval_) mach->handler_thread_num_.store(0);
      internal::ServingMachine() = served_before;
      // The call's answer is handed back by now (Finish).
      if (served_before == nullptr) RunAfterCallQueue();
    }
  } forget{this, internal::ServingMachine()};
  internal::ServingMachine() = this;
  HandlerLink::Report report;
  if (event.IsValid()) {
    if (PanicToException) {
      try {
        call->answer = call->Exec();
        call->answer.rejected_implied = event.Rejected();
        report = HandlerLink::Report{.kind = HandlerLink::Report::Kind::kAnswer,
                                     .answer = std::shared_ptr<void>(call, &call->answer)};
      } catch (...) {
        if (IsDisposing()) {
          // Nothing to report while disposing, but the call is over: the
          // link must not count it as running.
          (void)link_->Finish(seq, generation, HandlerLink::Report{});
          return Served::kEnd;
        }
        std::string text = PanicText(std::current_exception());
        report = HandlerLink::Report{
            .kind = HandlerLink::Report::Kind::kPanic, .panic = text, .stack = CaptureStackTrace()};
      }
    } else {
      call->answer = call->Exec();  // a throw ends the process
      call->answer.rejected_implied = event.Rejected();
      report = HandlerLink::Report{.kind = HandlerLink::Report::Kind::kAnswer,
                                   .answer = std::shared_ptr<void>(call, &call->answer)};
    }
  } else {
    LogAt(LogLevel::kDecisions, "[handler:invalid] %s", call->name);
  }
  if (!link_->Finish(seq, generation, std::move(report))) {
    base::Error err = base::Errorf("deadlined handler finished, theoretical leak: %s", call->name);
    LogAt(LogLevel::kOps, "[error] %s", err);
    SendInternalError(err);
    return Served::kAbandoned;
  }
  return link_->IsClosed() ? Served::kEnd : Served::kNext;
}

void Machine::AwaitCall(const std::shared_ptr<machine::Transition>& tx, internal::Binding& binding,
                        const std::shared_ptr<HandlerCall>& call,
                        std::shared_ptr<HandlerReturn>& answer, bool& timed_out) {
  internal::AssertNoLocksHeld("waiting for a handler");
  base::Signal stop = ctx_.Done();
  uint64_t seq = 0;
  HandlerLink::Wait wait;
  // How long a call run on this thread took; past the timeout, it ends as
  // a handed-over call that ran as long would have.
  std::optional<std::chrono::steady_clock::duration> ran;
  if (call->quick && PanicToException) {
    // A handler known to return at once runs here: no hand-over, no
    // wake-up. It counts as running on the lane meanwhile (a close waits
    // for it), and ServeCall sets it up as a worker would.
    uint64_t generation = 0;
    seq = link_->TakeOwn(stop, generation);
    if (seq == 0) return;
    const auto started = std::chrono::steady_clock::now();
    (void)ServeCall(seq, call, generation);
    ran = std::chrono::steady_clock::now() - started;
    wait = link_->OwnReport(seq);
    if (wait.status == HandlerLink::WaitStatus::kReport && *ran >= HandlerTimeout) {
      wait.status = HandlerLink::WaitStatus::kTimeout;
    }
  } else {
    seq = link_->Post(call, stop);
    if (seq == 0) return;
    ScheduleLane();
    wait = link_->AwaitTaken(seq, HandlerTimeout, stop);
  }
  switch (wait.status) {
    case HandlerLink::WaitStatus::kReport:
      if (wait.report.kind == HandlerLink::Report::Kind::kAnswer) {
        answer = std::static_pointer_cast<HandlerReturn>(wait.report.answer);
        LogAt(LogLevel::kEverything, "[handler:end] %s from %s", call->event->name, binding.id);
      } else if (wait.report.kind == HandlerLink::Report::Kind::kPanic) {
        RecoverToErr(tx, wait.report.panic, wait.report.stack, call->event);
      }
      return;
    case HandlerLink::WaitStatus::kClosed:
    case HandlerLink::WaitStatus::kStopped:
      return;
    case HandlerLink::WaitStatus::kTimeout:
      break;
  }

  // Timeout: the transition is canceled; the handler gets HandlerDeadline
  // more before its thread is given up.
  timed_out = true;
  LogAt(LogLevel::kOps, "[cancel] (%s) by timeout", internal::JoinStates(tx->TargetStates()));
  LogAt(LogLevel::kDecisions, "[handler:timeout]: %s from %s", call->name, binding.id);
  SendInternalError(base::Errorf("%w: %s from %s", ErrHandlerTimeout, call->name, binding.id));
  HandlerLink::Wait late;
  if (ran) {
    // It has returned: within the deadline its late report came, else the
    // deadline passed first.
    late.status = *ran < HandlerTimeout + HandlerDeadline ? HandlerLink::WaitStatus::kReport
                                                          : HandlerLink::WaitStatus::kTimeout;
  } else {
    late = link_->Await(seq, std::chrono::steady_clock::now() + HandlerDeadline, stop);
  }
  if (late.status == HandlerLink::WaitStatus::kReport) {
    LogAt(LogLevel::kEverything, "[handler:ack-timeout] %s from %s", call->event->name, binding.id);
    return;
  }
  if (late.status != HandlerLink::WaitStatus::kTimeout) return;

  // Deadline: a new thread, an empty queue, Exception, and the back-off.
  LogAt(LogLevel::kEverything, "[handler:deadline] %s from %s", call->event->name, binding.id);
  // The lane moves on without the stuck worker, and a new worker takes
  // that one's place in the pool.
  link_->Abandon(seq);
  if (!ran && link_->Supersede(seq)) internal::HandlerPool::Shared().AddWorker();
  DropQueue();
  AException details;
  details.target_states = tx->TargetStates();
  details.called_states = tx->CalledStates();
  details.time_before = tx->time_before;
  details.time_after = tx->time_after;
  details.event = call->event->Export();
  (void)EvAddErrState(call->event.get(), "Exception",
                      base::Errorf("%w: %s from %s", ErrHandlerTimeout, call->name, binding.id),
                      Pass(details));
  last_handler_deadline_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

void Machine::RecoverToErr(const std::shared_ptr<machine::Transition>& tx, const std::string& err,
                           const std::string& stack, const std::shared_ptr<Event>& event) {
  if (IsDisposing()) return;
  panic_caught_.store(true);
  current_handler_.store(nullptr);
  int exception = Index1("Exception");
  if (tx->mutation->IsCalled(exception)) return;  // no second exception for a failing one
  LogAt(LogLevel::kOps, "[recover] handling panic...");
  base::Error panic = base::Errorf("%s", err);
  SetErr(panic);
  if (tx->latest_handler_is_final) RecoverFinalPhase(*tx);
  LogAt(LogLevel::kOps, "[cancel] (%s) by recover", internal::JoinStates(tx->TargetStates()));
  tx->is_accepted.store(false);
  tx->is_completed.store(true);

  auto mutation = std::make_shared<Mutation>(MutationType::kAdd, std::vector<int>{exception});
  auto source = std::make_shared<MutSource>();
  if (event != nullptr) {
    source->mach_id = event->machine_id;
    source->tx_id = event->transition_id;
  }
  mutation->source = std::move(source);
  AException details;
  details.err = panic;
  details.err_trace = stack;
  details.panic = std::make_shared<ExceptionArgsPanic>(
      ExceptionArgsPanic{.called_states = IndexToStates(StateNames(), tx->mutation->called),
                         .states_before = tx->StatesBefore(),
                         .transition = tx});
  mutation->args = Pass(details);
  (void)PrependMut(mutation);
}

void Machine::RecoverFinalPhase(machine::Transition& tx) {
  S candidates = tx.exits;
  candidates.insert(candidates.end(), tx.enters.begin(), tx.enters.end());
  S states = ActiveStates();
  bool removing = false;
  for (const std::string& state : candidates) {
    if (!tx.latest_handler_to_state.empty() && state == tx.latest_handler_to_state) removing = true;
    if (removing) states.Remove1(state);
  }
  LogAt(LogLevel::kOps, "[recover] partial final states as (%s)", internal::JoinStates(states));
  S removed = ActiveStates().Sub(states);
  {
    std::unique_lock active(active_mx_);
    SetActiveStates(tx, tx.CalledStates(), states, tx.mutation->is_auto);
  }
  // The removed states' contexts end, as any deactivation ends them: work
  // their handlers started stops with them. Canceled outside the lock.
  std::vector<base::CancelFunc> cancels;
  {
    std::shared_lock active(active_mx_);
    cancels = subs_.ProcessStateCtx({}, removed);
  }
  for (const base::CancelFunc& cancel : cancels) cancel();
}

void Machine::GracefulShutdown(std::shared_ptr<Machine> self) {
  if (self->link_ == nullptr || self->link_->IsClosed()) return;
  if (!self->IsDisposing() && self->Has1("Disposing")) {
    self->LogAt(LogLevel::kOps, "[dispose] graceful shutdown via DisposingState");
    base::Go("machine-disposing", [self] { (void)self->Add1("Disposing"); });
  } else {
    self->LogAt(LogLevel::kOps, "[dispose] graceful shutdown via Dispose()");
    self->Dispose();
  }
  // The lane keeps serving calls (on the pool) meanwhile. The context's end
  // is handled on the thread that ends it: the end of disposal holds the
  // machine then, and a machine being freed has no one left to tell. The
  // wait for the time limit keeps only a weak handle, so nothing here holds
  // a disposed machine past WhenDisposed.
  std::weak_ptr<Machine> weak = self;
  base::Signal done = self->ctx_.Done();
  base::Subscription completed = done.OnClose([weak] {
    std::shared_ptr<Machine> mach = weak.lock();
    if (!mach) return;
    mach->LogAt(LogLevel::kEverything, "[dispose] graceful completed");
    mach->HandlerLoopDone();
  });
  Duration patience = 2 * self->DisposeTimeout;
  self.reset();
  if (done.WaitFor(patience)) return;
  completed.Cancel();
  std::shared_ptr<Machine> mach = weak.lock();
  if (!mach) return;
  mach->LogAt(LogLevel::kChanges, "[dispose] graceful timeout");
  mach->HandlerLoopDone();
  mach->cancel_();
}

void Machine::HandlerLoopDone() {
  std::shared_ptr<const CtxValue> value = ctx_.Value(CtxKey);
  LogAt(LogLevel::kOps, "[doDispose] ctx handlerLoopDone %v",
        value != nullptr ? value->Url() : CtxValue{}.Url());
  Dispose();
}

void Machine::PanicToErr(std::exception_ptr panic, A args) {
  PanicToErrState(std::move(panic), "Exception", std::move(args));
}

void Machine::PanicToErrState(std::exception_ptr panic, std::string_view state, A args) {
  if (panic == nullptr) return;
  if (!PanicToException || IsDisposing()) std::rethrow_exception(panic);
  (void)AddErrState(state, PanicError(panic), std::move(args));
}

bool Machine::OnHandlerThread() const { return internal::ServingMachine() == this; }

void AfterHandlerCall(std::function<void()> fn) {
  if (internal::ServingMachine() == nullptr) {
    fn();
    return;
  }
  AfterCallQueue().push_back(std::move(fn));
}

}  // namespace morvex::machine
