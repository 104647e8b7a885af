// Check mutations, error mutations and evals, with nested-eval detection.
#include <atomic>
#include <memory>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"

namespace morvex::machine {

namespace {

// Queues trial add and remove mutations, reports errors as state mutations, and runs closures on
// the thread that drains the queue. Checks and evals go in through PrependMut, while errors go
// through Add or EvAdd after being recorded. Eval blocks its caller on a signal that the queued
// closure closes, with an atomic phase deciding whether the closure or the caller's departure came
// first. Calling it from the handler thread is refused beforehand and reported through the same
// error path.
std::shared_ptr<Mutation> CheckMutation(MutationType type, std::vector<int> called, A args) {
  auto mutation = std::make_shared<Mutation>(type, std::move(called), std::move(args));
  mutation->is_check = true;
  return mutation;
}

}  // namespace

// Returns whatever PrependMut gives for a mutation flagged is_check. kCanceled also comes back
// while the machine is disposing or backing off, so it alone doesn't mean the states were
// rejected.
Result Machine::CanAdd(const S& states, A args) {
  if (IsDisposing() || Backoff()) return Result::kCanceled;
  return PrependMut(CheckMutation(MutationType::kAdd, Index(states), std::move(args)));
}

Result Machine::CanAdd1(std::string_view state, A args) {
  return CanAdd(S{std::string(state)}, std::move(args));
}

Result Machine::CanRemove(const S& states, A args) {
  if (IsDisposing() || Backoff()) return Result::kCanceled;
  return PrependMut(CheckMutation(MutationType::kRemove, Index(states), std::move(args)));
}

Result Machine::CanRemove1(std::string_view state, A args) {
  return CanRemove(S{std::string(state)}, std::move(args));
}

Result Machine::AddErr(base::Error err, A args) {
  return AddErrState("Exception", std::move(err), std::move(args));
}

Result Machine::AddErrState(std::string_view state, base::Error err, A args) {
  return EvAddErrState(nullptr, state, std::move(err), std::move(args));
}

Result Machine::EvAddErr(Event* event, base::Error err, A args) {
  return EvAddErrState(event, "Exception", std::move(err), std::move(args));
}

// Shared end of all four error entry points. A null event takes the plain Add path. For a state
// "ErrNet" the mutation names "ErrNet" and "Exception"; when reached through AddErr, both entries
// are "Exception".
Result Machine::EvAddErrState(Event* event, std::string_view state, base::Error err, A args) {
  if (IsDisposing() || Backoff() || QueueFull()) return Result::kCanceled;
  // A null or cancellation error leaves before SetErr, so it neither replaces the recorded error
  // nor reaches the error handler.
  if (!err || err.SameAs(base::ErrCanceled)) return Result::kCanceled;
  SetErr(err);
  std::string trace = LogStackTrace ? CaptureStackTrace() : std::string();
  // Details the caller put in an exception record of its own are kept;
  // the error and the trace are this call's.
  auto [given, found] = ParseArgsCheck<AException>(args);
  AException exception = *given;
  exception.err = err;
  exception.err_trace = std::move(trace);
  // Runs synchronously on the calling thread, before the mutation is submitted. The local shared
  // pointer keeps the handler alive during the call even if another thread swaps it.
  if (std::shared_ptr<const HandlerError> on_error = on_error_.load()) (*on_error)(this, err);
  A merged = PassMerge(args, Pass(exception));
  S states{std::string(state), "Exception"};
  if (event != nullptr) return EvAdd(event, states, std::move(merged));
  return Add(states, std::move(merged));
}

// An eval from the handler thread would wait for a queue that this same thread has to drain, so it
// could only end by giving up. A thread number of 0 means no handler thread is recorded. The check
// depends on detect_eval_.
bool Machine::IsNestedEval(std::string_view source) {
  if (!detect_eval_) return false;
  int64_t handler_thread = handler_thread_num_.load();
  if (handler_thread == 0 || handler_thread != internal::ThreadNumber()) return false;
  std::shared_ptr<const std::string> handler = current_handler_.load();
  std::shared_ptr<const std::string> eval = current_eval_.load();
  base::Error err;
  if (handler != nullptr && !handler->empty()) {
    err = base::Errorf("%w: eval:%s called directly in handler %s(), skipping", ErrNestedEval,
                       source, *handler);
  } else if (eval != nullptr && !eval->empty()) {
    err = base::Errorf("%w: eval:%s called directly in eval.%s, skipping", ErrNestedEval, source,
                       *eval);
  } else {
    err = base::Errorf("%w: eval:%s called directly in ???, skipping", ErrNestedEval, source);
  }
  LogAt(LogLevel::kOps, "[eval] %s", err);
  (void)AddErrState("Exception", err);
  return true;
}

bool Machine::Eval(std::string_view source, std::function<void()> fn,
                   const std::optional<base::Context>& ctx) {
  if (IsDisposing()) return false;
  if (source.empty()) throw Panic("error: source of eval is required");
  if (IsNestedEval(source)) return false;
  LogAt(LogLevel::kOps, "[eval] %s", source);

  // The closure runs on the drainer's thread unless the caller gave up
  // before it began. Closures capture the caller's frame by reference, so
  // once one has begun the caller never returns before it ends: giving up
  // then only reports, as for a closure that never began.
  enum : int { kPending, kRunning, kAbandoned };
  base::Signal done;
  // Shared ownership is needed because an abandoned closure can stay queued after Eval has
  // returned.
  auto phase = std::make_shared<std::atomic<int>>(kPending);
  auto mutation = std::make_shared<Mutation>();
  mutation->type = MutationType::kEval;
  mutation->eval_source = std::string(source);
  mutation->eval = [fn = std::move(fn), done, phase] {
    int expected = kPending;
    if (!phase->compare_exchange_strong(expected, kRunning)) {
      done.Close();
      return;
    }
    try {
      fn();
    } catch (...) {
      // Closing before the rethrow keeps the caller from waiting forever. The exception goes to
      // whoever runs the mutation, and Eval can still return true.
      done.Close();
      throw;
    }
    done.Close();
  };
  base::Context wait_ctx = ctx ? *ctx : ctx_;
  mutation->ctx = wait_ctx;
  (void)PrependMut(mutation);

  // The machine's own context is listed as signal 1 so that its end also wakes callers who passed
  // a different context.
  base::WaitResult waited =
      base::WaitAny(wait_ctx, std::chrono::steady_clock::now() + EvalTimeout, {done, ctx_.Done()});
  if (waited.reason == base::WaitReason::kSignal && waited.index == 0) {
    LogAt(LogLevel::kEverything, "[eval:end] %s", source);
    return true;
  }
  // Settles the race in one step: if phase is still 0 it becomes 2, and the closure later skips
  // fn; if it is already 1 the exchange fails and began is true.
  int expected = kPending;
  bool began = !phase->compare_exchange_strong(expected, kAbandoned);
  if (began && done.IsClosed()) return true;  // finished while the other case was chosen
  if (waited.reason == base::WaitReason::kContextDone) {
    LogAt(LogLevel::kDecisions, "[eval:ctxdone] %s", source);
  } else if (waited.reason != base::WaitReason::kSignal) {  // not the machine's context
    LogAt(LogLevel::kOps, "[eval:timeout] %s", source);
    SendInternalError(base::Errorf("%w: eval:%s", ErrEvalTimeout, source));
  }
  if (began) {
    LogAt(LogLevel::kDecisions, "[eval:wait] %s", source);
    // This wait has no deadline. With a 1 s timeout and a closure that runs for 10 s, the caller
    // is held about 10 s and still gets false, so false doesn't prove that fn never ran.
    done.Wait();
  }
  return false;
}

}  // namespace morvex::machine
