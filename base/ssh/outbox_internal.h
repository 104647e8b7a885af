#pragma once
// What a served session writes, on its way to the server's loop thread:
// the program's threads append to an `Outbox`, the loop takes the bytes and
// writes them to the channel. One wake of the loop (`LoopWaker`) serves
// every session that wrote since the loop last looked. For base/ssh only.
//
// Lock order: Outbox::mu_ is a leaf; nothing is called under it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace base::ssh::internal {

// Wakes the loop thread out of its poll: an eventfd that the loop watches.
// Wakes between two drains are folded into one write.
class LoopWaker {
 public:
  LoopWaker();
  ~LoopWaker();
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;

  // -1 when no eventfd could be made.
  int Fd() const { return fd_; }
  // From any thread.
  void Wake();
  // On the loop thread, before it looks at what the wakes were for.
  void Drain();

 private:
  int fd_ = -1;
  // Set by the first Wake after a Drain, which clears it after reading the
  // eventfd and before the loop reads the outboxes: a Wake that finds it
  // set was published before that read (seq_cst on both sides).
  std::atomic<bool> woken_{false};
};

// Bytes queued for one session's channel: its output and its error stream.
class Outbox {
 public:
  Outbox(std::shared_ptr<LoopWaker> waker, size_t max_pending);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues `bytes` and wakes the loop. Waits while `max_pending` bytes or
  // more are queued for that stream; ErrSessionClosed once the session is
  // closed or hung up.
  Error Put(std::string_view bytes, bool is_stderr);
  // The program's side ended: later puts fail; what is queued still goes.
  void Close();
  // The client's side ended: puts fail, waiting puts return, queued bytes
  // are dropped.
  void HangUp();

  struct Taken {
    bool closed = false;  // Close came, and nothing more is queued
  };
  // The loop takes what is queued for a stream whose own buffer is empty
  // (`out` or `err`), so the program waits once both are full.
  Taken Take(std::string& out, std::string& err);
  // Whether anything was put, closed or left behind since the last call.
  bool TakeDirty() { return dirty_.exchange(false); }

 private:
  void MarkDirty();

  std::shared_ptr<LoopWaker> waker_;
  const size_t max_pending_;
  std::mutex mu_;
  std::condition_variable room_;
  std::string out_;      // guarded by mu_
  std::string err_;      // guarded by mu_
  bool closed_ = false;  // guarded by mu_
  bool gone_ = false;    // guarded by mu_
  int waiting_ = 0;      // puts waiting for room; guarded by mu_
  // Set after a change to the fields above is made under mu_, cleared by
  // the loop before it takes them under mu_: a set flag is never missed.
  std::atomic<bool> dirty_{false};
};

}  // namespace base::ssh::internal
