#pragma once
// `InterruptWatch`: a context that also ends when the process receives SIGINT
// or SIGTERM, for programs whose Ctrl+C should stop work cleanly rather than
// kill the process.
//
//   auto watch = TRY(base::InterruptWatch::Start(parent));
//   RunUntil(watch->ctx());  // ends on the first SIGINT or SIGTERM
//   // the destructor puts the previous signal dispositions back
//
// One watch at a time per process: the signal handler reaches it through a
// process-wide descriptor. The handler only writes a byte to a pipe; a
// thread of the watch reads it and cancels the context.
#include <memory>
#include <thread>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace base {

inline const Error& ErrInterruptWatched =
    Error::Sentinel("another interrupt watch is active in this process");

class InterruptWatch {
 public:
  static Result<std::unique_ptr<InterruptWatch>> Start(const Context& parent);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Ends with the parent, on the first SIGINT or SIGTERM, or when the watch
  // goes.
  const Context& ctx() const { return ctx_; }

 private:
  InterruptWatch() = default;
  struct Saved;

  Context ctx_;
  CancelFunc cancel_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::unique_ptr<Saved> saved_;  // the dispositions to put back
  std::thread reader_;
};

}  // namespace base
