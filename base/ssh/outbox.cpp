#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/ssh/outbox_internal.h"
#include "base/ssh/session.h"

namespace base::ssh::internal {

LoopWaker::LoopWaker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWaker::~LoopWaker() {
  if (fd_ >= 0) close(fd_);
}

void LoopWaker::Wake() {
  wakes_asked_.fetch_add(1, std::memory_order_relaxed);
  if (woken_.exchange(true)) return;
  uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void LoopWaker::Drain() {
  // Read, then clear: a Wake between the two finds the flag set and skips
  // its write, but the loop looks at the outboxes after this returns. The
  // other order would let a Wake's write be read here with the flag left
  // set, and every later Wake would be lost.
  uint64_t count = 0;
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  woken_.store(false);
}

Outbox::Outbox(std::shared_ptr<LoopWaker> waker, size_t max_pending,
               std::shared_ptr<ChannelGate> gate)
    : waker_(std::move(waker)), max_pending_(max_pending), gate_(std::move(gate)) {}

bool Outbox::MaySkipQueue(bool is_stderr) {
  std::lock_guard lock(mu_);
  return !closed_ && !gone_ && (is_stderr ? err_ : out_).empty();
}

void Outbox::MarkDirty() {
  if (!dirty_.exchange(true)) waker_->Wake();
}

Error Outbox::Put(std::string_view bytes, bool is_stderr) {
  if (bytes.empty()) return {};
  if (gate_) {
    std::unique_lock gate(gate_->mu, std::try_to_lock);
    if (gate.owns_lock() && gate_->write_now && gate_->write_now(bytes, is_stderr)) return {};
  }
  {
    std::unique_lock lock(mu_);
    std::string& queue = is_stderr ? err_ : out_;
    if (!closed_ && !gone_ && queue.size() >= max_pending_) {
      ++waiting_;
      room_.wait(lock, [&] { return closed_ || gone_ || queue.size() < max_pending_; });
      --waiting_;
    }
    if (closed_ || gone_) return ErrSessionClosed;
    queue.append(bytes);
  }
  MarkDirty();
  return {};
}

void Outbox::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (waiting_ > 0) room_.notify_all();
  }
  MarkDirty();
}

void Outbox::HangUp() {
  std::lock_guard lock(mu_);
  gone_ = true;
  out_.clear();
  err_.clear();
  if (waiting_ > 0) room_.notify_all();
}

Outbox::Taken Outbox::Take(std::string& out, std::string& err) {
  std::lock_guard lock(mu_);
  bool took = false;
  if (out.empty() && !out_.empty()) {
    out.swap(out_);  // the emptied buffer keeps its capacity for the next puts
    took = true;
  }
  if (err.empty() && !err_.empty()) {
    err.swap(err_);
    took = true;
  }
  // Left behind for a stream the loop is still writing: look again later.
  if (!out_.empty() || !err_.empty()) dirty_.store(true);
  if (took && waiting_ > 0) room_.notify_all();
  return Taken{.closed = closed_ && out_.empty() && err_.empty()};
}

}  // namespace base::ssh::internal
