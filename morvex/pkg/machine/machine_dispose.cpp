// Disposal and tasks: the machine stops taking mutations, lets its queue
// drain for a bounded time, releases waits and state contexts, runs the
// disposal functions, cancels its context and closes WhenDisposed; tasks run
// work beside transitions and turn their failures into Exception.
#include <thread>

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/handler_link_internal.h"
#include "morvex/pkg/machine/handler_pool_internal.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"

namespace morvex::machine {

namespace {

// Lets handler-thread deliveries and a stopping drain settle.
constexpr auto kDisposePause = std::chrono::milliseconds(100);

}  // namespace

void Machine::OnDispose(HandlerDispose fn) {
  std::unique_lock lock(handlers_mx_);
  dispose_handlers_.push_back(std::move(fn));
}

void Machine::Dispose() {
  // Nothing to start; a task holding the machine only to find that out
  // could hold it past WhenDisposed.
  if (IsDisposing()) return;
  if (NamesSnapshot()->Has("Start") && !ctx_parent_.Err()) {
    (void)Remove1("Start");
    std::this_thread::sleep_for(kDisposePause);
  }
  std::shared_ptr<Machine> self = shared_from_this();
  // The tasks hand their hold on the machine on, so that the last one can
  // let go of it before WhenDisposed closes.
  auto dispose = [self]() mutable {
    if (self->IsDisposing()) return;
    // The drain flag is cleared at the end (unlock_disposed_), not here:
    // clearing it under a running drain would let a second drainer start.
    self->unlock_disposed_.store(true);
    if (!self->BeginDispose(false)) return;
    // The pause before the end waits on the shared timer, not on a thread.
    internal::HandlerPool::Shared().After(
        kDisposePause, [self = std::move(self)]() mutable { FinishDispose(std::move(self)); });
  };
  // Usually no drain runs and nothing waits: a worker of the shared pool
  // does it. A drain under way may take up to DisposeTimeout to end, which
  // is waited out on a thread of its own.
  if (!QueueRunning()) {
    internal::HandlerPool::Shared().Submit(std::move(dispose));
  } else {
    base::Go("machine-dispose", std::move(dispose));
  }
}

void Machine::DisposeForce() { DoDispose(true); }

void Machine::DoDispose(bool force) {
  if (!BeginDispose(force)) return;
  std::this_thread::sleep_for(kDisposePause);
  FinishDispose();
}

bool Machine::BeginDispose(bool force) {
  if (disposed_.load()) return false;
  bool live = false;
  if (!disposing_.compare_exchange_strong(live, true)) return false;

  // The drain under way sees `disposing_` at its next pass and stops.
  if (!force) {
    base::Signal ended = WhenQueueEnds();
    (void)ended.WaitFor(DisposeTimeout);
  }
  bool not_yet = false;
  if (!disposed_.compare_exchange_strong(not_yet, true)) return false;
  ForTracers(TracerStop::kNever, [&](Tracer& tracer) { tracer.MachineDispose(id_); });

  SubscriptionsRelease release;
  std::vector<base::Signal> checks;
  std::vector<HandlerDispose> dispose_fns;
  {
    // The global lock order (locks_internal.h). Held only while the
    // machine's own records are torn down; released before any callback.
    std::unique_lock active(active_mx_);
    std::unique_lock queue(queue_mx_);
    std::unique_lock handlers(handlers_mx_);
    std::unique_lock tracers(tracers_mx_);
    std::lock_guard subs(subs_.Mx());

    if (Err().IsNil() && ctx_.Err()) SetErr(ctx_.Err());
    handlers_ = std::make_shared<const internal::BindingList>();
    {
      // A channel asked for from now on is made closed (disposed_ is set).
      std::lock_guard errors(err_internal_mx_);
      if (err_internal_) err_internal_->Close();
    }
    release = subs_.DisposeLocked();
    for (size_t i = 0; i < QueuedLocked(); i++) {
      const std::shared_ptr<Mutation>& mutation = QueuedAtLocked(i);
      if (!mutation->is_check) continue;
      auto [check, found] = ParseArgsCheck<ACheck>(mutation->args);
      if (found) checks.push_back(check->check_done);
    }
    dispose_fns = dispose_handlers_;
  }
  for (const base::CancelFunc& cancel : release.cancels) cancel();
  for (const base::Signal& signal : release.signals) signal.Close();
  for (const base::Signal& check : checks) check.Close();  // not accepted
  parent_watch_.Cancel();
  dispose_fns_ = std::move(dispose_fns);
  return true;
}

void Machine::FinishDispose() { SettleDispose().Close(); }

void Machine::FinishDispose(std::shared_ptr<Machine> self) {
  DisposeEnd end = self->SettleDispose();
  // A waiter on WhenDisposed that held the last other handle finds the
  // machine, and the tracers and handlers it kept, already gone.
  self.reset();
  end.Close();
}

Machine::DisposeEnd Machine::SettleDispose() {
  // The handler lane closes after the pause too: deliveries in flight
  // settle first.
  if (link_ != nullptr) link_->Close();
  std::vector<HandlerDispose> dispose_fns = std::move(dispose_fns_);
  if (unlock_disposed_.exchange(false)) queue_flags_.store(0);
  for (const HandlerDispose& fn : dispose_fns) fn(id_, ctx_);
  cancel_();
  return DisposeEnd{
      .disposed = when_disposed_,
      .handlers_idle = link_ != nullptr ? link_->WhenClosedIdle() : base::Signal::Closed(),
      .handlers_ended = when_handlers_ended_};
}

void Machine::DisposeEnd::Close() const {
  disposed.Close();
  handlers_idle.OnClose([ended = handlers_ended] { ended.Close(); });
}

// ---- tasks ----

void Machine::Go(const base::Context& ctx, std::function<void()> fn) {
  std::shared_ptr<Machine> self = shared_from_this();
  base::Go("machine-task", [self, ctx, fn = std::move(fn)] {
    if (ctx.Err()) return;
    try {
      fn();
    } catch (...) {
      AException details;
      self->PanicToErr(std::current_exception(), Pass(details));
    }
  });
}

void Machine::GoAfter(const base::Context& ctx, Duration delay, std::function<void()> fn) {
  std::shared_ptr<Machine> self = shared_from_this();
  base::Go("machine-task-after", [self, ctx, delay, fn = std::move(fn)] {
    if (ctx.Err()) return;
    if (!base::SleepFor(ctx, delay).ok()) return;
    try {
      fn();
    } catch (...) {
      self->PanicToErr(std::current_exception());
    }
  });
}

void Machine::Fork(const base::Context& ctx, const Event* event, std::function<void()> fn) {
  if (event == nullptr || !event->IsValid()) return;
  Go(ctx, std::move(fn));
}

bool Machine::PoolFork(const base::Context& ctx, const Event* event, std::function<void()> fn) {
  std::lock_guard lock(pool_mx_);
  if (event == nullptr || !event->IsValid()) return false;
  if (pool_global_limit_ > 0 && pool_global_.load() + 1 >= pool_global_limit_) return false;
  auto count = pools_.find(event->name);
  auto limit = pool_limits_.find(event->name);
  if (count == pools_.end() || limit == pool_limits_.end()) {
    Go(ctx, std::move(fn));
    return true;
  }
  std::shared_ptr<std::atomic<int32_t>> counter = count->second;
  if (counter->load() + 1 >= limit->second) return false;
  counter->fetch_add(1);
  Go(ctx, [counter, fn = std::move(fn)] {
    // The slot is given back however the function ends.
    struct Release {
      std::shared_ptr<std::atomic<int32_t>> counter;
      ~Release() { counter->fetch_sub(1); }
    } release{counter};
    fn();
  });
  return true;
}

void Machine::PoolSetLimit(const std::string& handler_name, int32_t limit) {
  std::lock_guard lock(pool_mx_);
  pools_[handler_name] = std::make_shared<std::atomic<int32_t>>(0);
  pool_limits_[handler_name] = limit;
}

void Machine::PoolSetLimitGlobal(int32_t limit) {
  std::lock_guard lock(pool_mx_);
  pool_global_limit_ = limit;
}

}  // namespace morvex::machine
