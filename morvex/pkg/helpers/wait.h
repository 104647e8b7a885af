#pragma once
// Waiting on one-shot signals with a context and a timeout, and tasks that
// close a signal when a function returns.
//
//   base::Error err = WaitForAll(ctx, std::chrono::seconds(1),
//                                {mach->When1("Ready"), other->When1("Ready")});
//   if (base::Is(err, ErrTimeout)) { ... }
//
// Debug mode (SM_DEBUG set, SM_TEST_RUNNER not) multiplies the timeouts of
// WaitForAll, WaitForAny and WaitForErrAny (mutations.h) by kDebugTimeoutFactor, so that a
// process held in a debugger does not time out; Wait is never stretched.
// All of these block: call them from a task of your own, never from a
// handler of the machine they wait on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "base/task/pool.h"
#include "morvex/pkg/helpers/errors.h"

namespace morvex::helpers {

inline constexpr int64_t kDebugTimeoutFactor = 100;

// SM_DEBUG is set to a non-empty value and SM_TEST_RUNNER is empty or unset.
bool IsDebug();

// The timeout the timed waits use: multiplied by kDebugTimeoutFactor in
// debug mode (saturating, never overflowing).
std::chrono::nanoseconds DebugTimeout(std::chrono::nanoseconds timeout);

// `timeout` from now on the steady clock; base::kNoDeadline when that is
// beyond its range.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout);

// True when the whole duration passed, false when the context ended first.
bool Wait(const base::Context& ctx, std::chrono::nanoseconds duration);

// Waits for every signal in turn under one timer for the whole call. No
// signals: no error at once, even with an ended context. Otherwise the
// context's error, ErrTimeout, or none when all closed.
base::Error WaitForAll(const base::Context& ctx, std::chrono::nanoseconds timeout,
                       std::span<const base::Signal> signals);
inline base::Error WaitForAll(const base::Context& ctx, std::chrono::nanoseconds timeout,
                              std::initializer_list<base::Signal> signals) {
  return WaitForAll(ctx, timeout, std::span(signals.begin(), signals.size()));
}

// Waits for the first of: the context's end (its error), the timer
// (ErrTimeout), any of the signals (no error). Without signals only the
// timer or the context ends it.
base::Error WaitForAny(const base::Context& ctx, std::chrono::nanoseconds timeout,
                       std::span<const base::Signal> signals);
inline base::Error WaitForAny(const base::Context& ctx, std::chrono::nanoseconds timeout,
                              std::initializer_list<base::Signal> signals) {
  return WaitForAny(ctx, timeout, std::span(signals.begin(), signals.size()));
}

// Runs `fn` on a task of its own; the signal closes when it has returned
// (or thrown: the task reports the exception and still closes it).
base::Signal ExecAndClose(std::function<void()> fn);
// The same as ExecAndClose.
base::Signal WhenFunc(std::function<void()> fn);

// Runs `fn` on a task of its own; when it returns true the queue receives
// true, and in every case it is then closed. A receiver that finds it
// closed and empty reads false (Pop fails with base::ErrQueueClosed). The
// value waits in the queue for a receiver that comes late; the task never
// blocks on it.
base::BoundedQueue<bool> WhenFuncOk(std::function<bool()> fn);

// A pool that runs at most `size` (at least 1) jobs at once; it closes when
// `ctx` ends (queued jobs still run, new ones are refused).
std::shared_ptr<base::Pool> Pool(const base::Context& ctx, int size);

}  // namespace morvex::helpers
