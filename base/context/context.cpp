#include "base/context/context.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/context/deadline_timer_internal.h"

namespace base {

using Clock = std::chrono::steady_clock;

namespace context_detail {

// The cancellation state of one cancellable context, shared by the contexts
// derived from it with values. Kept alive by its contexts, its cancel
// function, and, until it is cancelled, by its parents' Done() callbacks and
// the deadline timer: so a live child of a live parent cannot vanish.
class Canceller : public std::enable_shared_from_this<Canceller> {
 public:
  explicit Canceller(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

  const Signal& Done() const { return done_; }
  // Fixed at creation: this context's own deadline or an earlier inherited one.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Polled in tight loops (per glyph, per row): until the context is
  // cancelled there is nothing to lock.
  Error Err() {
    if (!cancelled_.load(std::memory_order_acquire)) return Error();
    std::lock_guard lock(mu_);
    return err_;
  }
  Error Cause() {
    std::lock_guard lock(mu_);
    return cause_;
  }

  // The first call sets the error and cause, drops every registration, then
  // closes Done() (cancelling the children through their callbacks): whoever
  // sees Done() closed sees this context unregistered.
  void Cancel(Error err, Error cause) {
    std::vector<Subscription> parents;
    std::optional<internal::DeadlineTimer::Handle> timer;
    {
      std::lock_guard lock(mu_);
      if (err_) return;
      err_ = err;
      cause_ = cause ? cause : err;
      cancelled_.store(true, std::memory_order_release);
      parents.swap(parents_);
      timer.swap(timer_);
    }
    for (Subscription& parent : parents) parent.Cancel();
    if (timer) internal::DeadlineTimer::Shared().Cancel(*timer);
    done_.Close();
  }

  // Arranges to be cancelled with `parent`; at once if it already is.
  void Follow(const std::shared_ptr<Canceller>& parent) {
    if (!parent) return;                            // a parent that can never be cancelled
    std::weak_ptr<Canceller> weak_parent = parent;  // the parent's signal holds this callback
    Subscription subscription = parent->Done().OnClose([self = shared_from_this(), weak_parent] {
      std::shared_ptr<Canceller> parent = weak_parent.lock();
      if (!parent) return self->Cancel(ErrCanceled, Error());
      self->Cancel(parent->Err(), parent->Cause());
    });
    Keep(std::move(subscription));
  }

  // Arranges to be cancelled with ErrDeadlineExceeded at `deadline` (at once
  // if it has passed).
  void StartTimer(Clock::time_point deadline) {
    if (Clock::now() >= deadline) return Cancel(ErrDeadlineExceeded, Error());
    internal::DeadlineTimer::Handle handle = internal::DeadlineTimer::Shared().Schedule(
        deadline, [self = shared_from_this()] { self->Cancel(ErrDeadlineExceeded, Error()); });
    {
      std::lock_guard lock(mu_);
      if (!err_) {
        timer_ = handle;
        return;
      }
    }
    internal::DeadlineTimer::Shared().Cancel(handle);  // cancelled meanwhile
  }

 private:
  void Keep(Subscription subscription) {
    {
      std::lock_guard lock(mu_);
      if (!err_) {
        parents_.push_back(std::move(subscription));
        return;
      }
    }
    subscription.Cancel();  // cancelled meanwhile, perhaps by this very parent
  }

  Signal done_;
  const std::optional<Clock::time_point> deadline_;

  std::mutex mu_;
  Error err_;                                             // guarded by mu_; set once
  std::atomic<bool> cancelled_{false};                    // set with err_
  Error cause_;                                           // guarded by mu_; set with err_
  std::vector<Subscription> parents_;                     // guarded by mu_; empty once cancelled
  std::optional<internal::DeadlineTimer::Handle> timer_;  // guarded by mu_; empty once cancelled
};

// Done() of contexts that are never cancelled. Never destroyed: detached
// threads (handler loops, timers) may still ask a background context for its
// Done() while the process exits and runs its static destructors.
const Signal& NeverClosed() {
  static const Signal& never = *new Signal();
  return never;
}

std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace context_detail

using namespace context_detail;

struct Context::Node {
  std::shared_ptr<const Node> parent;         // values are looked up here next
  std::shared_ptr<const Node> second_parent;  // Merge: looked up after all of `parent`
  const void* key = nullptr;                  // WithValue: the ContextKey's address
  std::shared_ptr<const void> value;
  std::shared_ptr<Canceller> canceller;  // null: never cancelled
};

struct ContextFactory {
  using Node = Context::Node;

  static const std::shared_ptr<Canceller>& CancellerOf(const Context& ctx) {
    return ctx.node_->canceller;
  }

  static Context Make(Node node) { return Context(std::make_shared<const Node>(std::move(node))); }

  // A child with its own canceller that follows `parent`.
  static std::pair<Context, std::shared_ptr<Canceller>> Cancellable(
      const Context& parent, std::optional<Clock::time_point> deadline) {
    const std::shared_ptr<Canceller>& parent_canceller = CancellerOf(parent);
    if (parent_canceller) deadline = Earlier(deadline, parent_canceller->Deadline());
    auto canceller = std::make_shared<Canceller>(deadline);
    canceller->Follow(parent_canceller);
    return {Make(Node{.parent = parent.node_, .canceller = canceller}), canceller};
  }

  // Never destroyed, like NeverClosed(): detached threads may still make
  // contexts from it while the process exits.
  static Context Background() {
    static const Context& background = *new Context(std::make_shared<const Node>());
    return background;
  }

  static Context WithoutCancel(const Context& parent) { return Make(Node{.parent = parent.node_}); }

  static Context WithValue(const Context& parent, const void* key,
                           std::shared_ptr<const void> value) {
    return Make(Node{.parent = parent.node_,
                     .key = key,
                     .value = std::move(value),
                     .canceller = CancellerOf(parent)});
  }

  static CancellableContext Merge(const Context& first, const Context& second) {
    const std::shared_ptr<Canceller>& a = CancellerOf(first);
    const std::shared_ptr<Canceller>& b = CancellerOf(second);
    auto canceller = std::make_shared<Canceller>(
        Earlier(a ? a->Deadline() : std::nullopt, b ? b->Deadline() : std::nullopt));
    canceller->Follow(a);
    canceller->Follow(b);
    Context ctx =
        Make(Node{.parent = first.node_, .second_parent = second.node_, .canceller = canceller});
    return {std::move(ctx), CancelFuncFor(canceller)};
  }

  static CancelFunc CancelFuncFor(std::shared_ptr<Canceller> canceller) {
    return [canceller = std::move(canceller)] { canceller->Cancel(ErrCanceled, Error()); };
  }

  static std::shared_ptr<const void> Find(const Node* node, const void* key) {
    while (node) {
      if (node->key == key) return node->value;
      if (node->second_parent) {
        if (std::shared_ptr<const void> found = Find(node->parent.get(), key)) return found;
        node = node->second_parent.get();
      } else {
        node = node->parent.get();
      }
    }
    return nullptr;
  }
};

Context::Context() : Context(ContextFactory::Background()) {}

Signal Context::Done() const { return node_->canceller ? node_->canceller->Done() : NeverClosed(); }

bool Context::CanBeDone() const { return node_->canceller != nullptr; }

Error Context::Err() const { return node_->canceller ? node_->canceller->Err() : Error(); }

std::optional<Clock::time_point> Context::Deadline() const {
  return node_->canceller ? node_->canceller->Deadline() : std::nullopt;
}

std::shared_ptr<const void> Context::FindValue(const void* key) const {
  return ContextFactory::Find(node_.get(), key);
}

Context Background() { return ContextFactory::Background(); }

CancellableContext WithCancel(const Context& parent) {
  auto [ctx, canceller] = ContextFactory::Cancellable(parent, std::nullopt);
  return {std::move(ctx), ContextFactory::CancelFuncFor(std::move(canceller))};
}

CancelCauseContext WithCancelCause(const Context& parent) {
  auto [ctx, canceller] = ContextFactory::Cancellable(parent, std::nullopt);
  return {std::move(ctx), [canceller = std::move(canceller)](Error cause) {
            canceller->Cancel(ErrCanceled, std::move(cause));
          }};
}

CancellableContext WithDeadline(const Context& parent, Clock::time_point deadline) {
  std::optional<Clock::time_point> inherited = parent.Deadline();
  if (deadline == kNoDeadline || (inherited && *inherited < deadline)) {
    return WithCancel(parent);  // the parent's earlier deadline applies
  }
  auto [ctx, canceller] = ContextFactory::Cancellable(parent, deadline);
  canceller->StartTimer(deadline);
  return {std::move(ctx), ContextFactory::CancelFuncFor(std::move(canceller))};
}

CancellableContext WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  Clock::time_point now = Clock::now();
  Clock::time_point deadline = timeout >= kNoDeadline - now ? kNoDeadline : now + timeout;
  return WithDeadline(parent, deadline);
}

Context WithoutCancel(const Context& parent) { return ContextFactory::WithoutCancel(parent); }

CancellableContext Merge(const Context& first, const Context& second) {
  return ContextFactory::Merge(first, second);
}

Error Cause(const Context& ctx) {
  const std::shared_ptr<Canceller>& canceller = ContextFactory::CancellerOf(ctx);
  return canceller ? canceller->Cause() : Error();
}

Result<void> SleepFor(const Context& ctx, std::chrono::nanoseconds duration) {
  if (ctx.Done().WaitFor(duration)) return ctx.Err();
  return Ok();
}

namespace internal {

Context WithErasedValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  return ContextFactory::WithValue(parent, key, std::move(value));
}

}  // namespace internal
}  // namespace base
