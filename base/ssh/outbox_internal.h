#pragma once
// What a served session writes, on its way to the server's loop thread:
// the program's threads append to an `Outbox`, the loop takes the bytes and
// writes them to the channel. One wake of the loop (`LoopWaker`) serves
// every session that wrote since the loop last looked. A write that finds
// the connection idle (the loop not serving it, nothing queued before it,
// room on the channel) goes to the channel on the writer's own thread
// through the connection's `ChannelGate`, with no wake at all. For
// base/ssh only.
//
// Lock order: ChannelGate::mu before Outbox::mu_; Outbox::mu_ is a leaf,
// and nothing is called under it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // How many times any waker in the process was asked to wake its loop,
  // folded wakes included; for tests, which read it before and after what
  // they watch.
  static uint64_t WakesAsked() { return wakes_asked_.load(std::memory_order_relaxed); }

 private:
  // Only counts: nothing is published through it, so relaxed suffices.
  static inline std::atomic<uint64_t> wakes_asked_{0};
  int fd_ = -1;
  // Set by the first Wake after a Drain, which clears it after reading the
  // eventfd and before the loop reads the outboxes: a Wake that finds it
  // set was published before that read (seq_cst on both sides).
  std::atomic<bool> woken_{false};
};

// The way to one connection's channel from the program's threads. The
// loop holds `mu` whenever it works on the connection; a writer only tries
// it, so it never waits for the loop.
struct ChannelGate {
  std::mutex mu;
  // Writes the bytes to the channel now, under mu, or answers false (the
  // bytes then go through the outbox). Set while the loop serves the
  // connection; guarded by mu.
  std::function<bool(std::string_view bytes, bool is_stderr)> write_now;
};

// Bytes queued for one session's channel: its output and its error stream.
class Outbox {
 public:
  // Without a gate every write goes through the loop.
  Outbox(std::shared_ptr<LoopWaker> waker, size_t max_pending,
         std::shared_ptr<ChannelGate> gate = nullptr);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues `bytes` and wakes the loop, or writes them through the gate when
  // the connection is idle. Waits while `max_pending` bytes or more are
  // queued for that stream; ErrSessionClosed once the session is closed or
  // hung up.
  Error Put(std::string_view bytes, bool is_stderr);
  // Whether bytes for that stream may skip the queue now: nothing is
  // queued for it and the session is neither closed nor hung up. Under the
  // gate's mutex, so no bytes of the loop's overtake them.
  bool MaySkipQueue(bool is_stderr);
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
  const std::shared_ptr<ChannelGate> gate_;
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
