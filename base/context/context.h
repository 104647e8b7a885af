#pragma once
// `Context`: cancellation, deadlines and request-scoped values, passed as the
// first parameter of anything that blocks or can be stopped.
//
// A Context is a cheap, immutable, thread-safe handle; copies share one
// context. Contexts form a tree: a derived context is cancelled with its
// parent, never the other way round. The default Context is Background():
// never cancelled, no deadline, no values.
//
//   inline const base::ContextKey<std::string> kRequestId{"request id"};
//
//   base::Result<Page> Fetch(const base::Context& parent, const Url& url) {
//     auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(10));
//     base::Context request = base::WithValue(ctx, kRequestId, NewRequestId());
//     Result<Page> page = Download(request, url);  // watches request.Done()
//     cancel();  // releases the timer and the parent's reference at once
//     return page;
//   }
//
// Call the cancel function when the work is over, as in Go: a context that
// is neither cancelled nor past its deadline stays registered with its parent
// until the parent is cancelled. A cancelled context unregisters at once.
// Deadlines are on the steady clock and share one timer thread.
//
// Lock order: each context's lock is a leaf. It is never held while Done()
// closes, so cancellation runs callbacks (and cancels children) unlocked.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"

namespace base {

// Err() of a context that was cancelled, and of one past its deadline.
inline const Error& ErrCanceled = Error::Sentinel("context canceled");
inline const Error& ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

// The key of a context value whose type is T. Keys are compared by identity
// (their address), so each is one long-lived constant:
//   inline const base::ContextKey<User> kUser{"user"};
template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;

  // For diagnostics only; two keys may share a name.
  std::string_view Name() const { return name_; }

 private:
  std::string_view name_;  // a literal: keys live as long as the program
};

class Context {
 public:
  // Background(): never cancelled.
  Context();

  // Closed when the context is cancelled or its deadline passes. For a context
  // that can never be cancelled, a signal that never closes.
  Signal Done() const;
  // Empty while the context is live; ErrCanceled or ErrDeadlineExceeded once
  // Done() is closed, and from then on forever.
  Error Err() const;
  // Whether Done() can ever close: false for Background(), WithoutCancel and
  // contexts that only add values to those. Lets pollers that charge work
  // units stride further when there is nothing to notice.
  bool CanBeDone() const;
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;

  // The value stored under `key` by the nearest WithValue, or null. The value
  // is shared and immutable; the pointer keeps it alive.
  template <typename T>
  std::shared_ptr<const T> Value(const ContextKey<T>& key) const {
    return std::static_pointer_cast<const T>(FindValue(&key));
  }

 private:
  struct Node;                   // context.cpp
  friend struct ContextFactory;  // builds derived contexts (context.cpp)
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const void> FindValue(const void* key) const;

  // Shared by every copy of this handle and by derived contexts.
  std::shared_ptr<const Node> node_;
};

// Cancels its context with ErrCanceled. Idempotent, thread-safe, copyable.
using CancelFunc = std::function<void()>;
// Cancels its context with ErrCanceled and records `cause` for Cause(); an
// empty cause records ErrCanceled. Only the first call counts.
using CancelCauseFunc = std::function<void(Error cause)>;

// What the With... functions return; `auto [ctx, cancel] = WithCancel(parent);`.
struct CancellableContext {
  Context ctx;
  CancelFunc cancel;
};
struct CancelCauseContext {
  Context ctx;
  CancelCauseFunc cancel;
};

// The root context: never cancelled, no deadline, no values.
Context Background();

// A child that is cancelled by `cancel` or with its parent.
CancellableContext WithCancel(const Context& parent);
CancelCauseContext WithCancelCause(const Context& parent);

// A child that is also cancelled, with ErrDeadlineExceeded, when `deadline`
// passes (at once if it has). A parent's earlier deadline still applies.
CancellableContext WithDeadline(const Context& parent,
                                std::chrono::steady_clock::time_point deadline);
CancellableContext WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

// A child that carries `value` under `key`; cancellation and deadline are the
// parent's.
template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, std::type_identity_t<T> value);

// A child with the parent's values that is never cancelled and has no
// deadline: for work that must finish even when the request that started it
// is abandoned.
Context WithoutCancel(const Context& parent);

// A context cancelled when either `first` or `second` is (or by `cancel`),
// with the error and cause of whichever went first. Values are looked up in
// `first`, then in `second`; the deadline is the earlier of the two.
CancellableContext Merge(const Context& first, const Context& second);

// Why the context was cancelled: the cause given to a CancelCauseFunc (of this
// context or the ancestor that cancelled it), else the same as Err().
Error Cause(const Context& ctx);

// Waits for `duration`; returns ctx.Err() early if the context is done first.
Result<void> SleepFor(const Context& ctx, std::chrono::nanoseconds duration);

namespace internal {
Context WithErasedValue(const Context& parent, const void* key, std::shared_ptr<const void> value);
}  // namespace internal

template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, std::type_identity_t<T> value) {
  return internal::WithErasedValue(parent, &key, std::make_shared<const T>(std::move(value)));
}

}  // namespace base
