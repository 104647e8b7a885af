#include "vantic/shaper/core/text_pipe.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "base/task/task.h"

namespace vantic::shaper {

struct TextPipe::State {
  explicit State(size_t capacity) : capacity(capacity) {}
  const size_t capacity;
  std::mutex mu;
  std::condition_variable readable;  // text came, the pipe closed, or a context ended
  std::condition_variable writable;  // a read made room, the pipe closed, or a context ended
  std::string text;                  // guarded by mu
  bool closed = false;               // guarded by mu
  // Callers asleep in ReadAll and in Write; guarded by mu. Only they are
  // notified, so a pipe whose ends keep up with each other makes no wake
  // calls at all.
  size_t readers_waiting = 0;
  size_t writers_waiting = 0;
  // The adopted writer and what cancels its context; guarded by mu, taken
  // out by CloseAndStopWriter. A writer still here when the last handle
  // goes has released its own handle, so destroying it only joins a task
  // that is ending (or detaches it, on the writer's own thread).
  base::Task writer;
  base::CancelFunc stop_writer;
};

namespace {

// Wakes a pipe's waiters when a waiting call's context ends. Subscribes on
// the first wait only, and unsubscribes when destroyed.
class TextPipeWakeOnDone {
 public:
  TextPipeWakeOnDone() = default;
  ~TextPipeWakeOnDone() { subscription_.Cancel(); }
  TextPipeWakeOnDone(const TextPipeWakeOnDone&) = delete;
  TextPipeWakeOnDone& operator=(const TextPipeWakeOnDone&) = delete;

  // On the first call, subscribes to ctx.Done() with `lock` released (the
  // callback takes the same lock) and returns true: the caller must check
  // its conditions again. Later calls return false.
  template <typename State>
  bool Subscribe(const base::Context& ctx, const std::shared_ptr<State>& state,
                 std::unique_lock<std::mutex>& lock) {
    if (subscribed_) return false;
    subscribed_ = true;
    std::weak_ptr<State> weak = state;  // the pipe may be gone when the context ends
    lock.unlock();
    subscription_ = ctx.Done().OnClose([weak] {
      std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      // Taking the lock orders this wake after the waiter's last check.
      { std::lock_guard lock(state->mu); }
      state->readable.notify_all();
      state->writable.notify_all();
    });
    lock.lock();
    return true;
  }

 private:
  bool subscribed_ = false;
  base::Subscription subscription_;
};

}  // namespace

TextPipe::TextPipe(size_t capacity_bytes)
    : state_(std::make_shared<State>(std::max<size_t>(capacity_bytes, 1))) {}

base::Result<void> TextPipe::Write(const base::Context& ctx, std::string_view piece) const {
  TextPipeWakeOnDone wake;  // unsubscribes after the lock is released
  std::unique_lock lock(state_->mu);
  while (true) {
    if (base::Error err = ctx.Err()) {
      state_->writable.notify_one();  // pass on a wake this waiter may have taken
      return err;
    }
    if (state_->closed) return base::ErrQueueClosed;
    if (state_->text.size() < state_->capacity) break;
    if (wake.Subscribe(ctx, state_, lock)) continue;  // the lock was dropped meanwhile
    ++state_->writers_waiting;
    state_->writable.wait(lock);
    --state_->writers_waiting;
  }
  state_->text.append(piece);
  if (state_->readers_waiting > 0) state_->readable.notify_one();
  return base::Ok();
}

base::Result<void> TextPipe::ReadAll(const base::Context& ctx, std::string* text) const {
  TextPipeWakeOnDone wake;  // unsubscribes after the lock is released
  std::unique_lock lock(state_->mu);
  while (true) {
    if (base::Error err = ctx.Err()) {
      state_->readable.notify_one();  // pass on a wake this waiter may have taken
      return err;
    }
    if (!state_->text.empty()) break;
    if (state_->closed) return base::ErrQueueClosed;
    if (wake.Subscribe(ctx, state_, lock)) continue;  // the lock was dropped meanwhile
    ++state_->readers_waiting;
    state_->readable.wait(lock);
    --state_->readers_waiting;
  }
  // The caller's buffer goes back to the pipe, keeping its capacity.
  text->clear();
  std::swap(*text, state_->text);
  if (state_->writers_waiting > 0) state_->writable.notify_all();
  return base::Ok();
}

base::Result<void> TextPipe::TryReadAll(std::string* text) const {
  std::lock_guard lock(state_->mu);
  if (state_->text.empty()) return state_->closed ? base::ErrQueueClosed : base::ErrQueueEmpty;
  text->clear();
  std::swap(*text, state_->text);
  if (state_->writers_waiting > 0) state_->writable.notify_all();
  return base::Ok();
}

bool TextPipe::Close() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    state_->closed = true;
  }
  state_->readable.notify_all();
  state_->writable.notify_all();
  return true;
}

void TextPipe::AdoptWriter(base::Task writer, base::CancelFunc stop) const {
  std::lock_guard lock(state_->mu);
  state_->writer = std::move(writer);
  state_->stop_writer = std::move(stop);
}

void TextPipe::CloseAndStopWriter() const {
  base::Task writer;
  base::CancelFunc stop;
  {
    std::lock_guard lock(state_->mu);
    writer = std::move(state_->writer);
    stop = std::move(state_->stop_writer);
  }
  Close();
  if (stop) stop();
  writer.Join();  // outside the lock, which the writer takes as it ends
}

bool TextPipe::IsClosed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

size_t TextPipe::Size() const {
  std::lock_guard lock(state_->mu);
  return state_->text.size();
}

size_t TextPipe::Waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->readers_waiting + state_->writers_waiting;
}

base::Result<TextPipe> StartReplyStream(const base::Context& ctx, std::string task,
                                        ReplyReader read) {
  TextPipe pieces(kReplyPipeBytes);
  struct Opening {
    base::Signal done;
    base::Error error;  // written before done closes
  };
  auto opening = std::make_shared<Opening>();
  // The writer's own context, which the reading end cancels when it stops.
  base::CancellableContext reading = base::WithCancel(ctx);
  base::Task writer = base::StartTask(std::move(task),
                                      [read = std::move(read), ctx = reading.ctx, pieces, opening] {
                                        base::Result<void> streamed = read(
                                            ctx, [&] { opening->done.Close(); }, pieces);
                                        if (!opening->done.IsClosed() && !streamed.ok())
                                          opening->error = streamed.error();
                                        opening->done.Close();
                                        pieces.Close();
                                      });
  base::WaitResult waited = base::WaitAny(ctx, base::kNoDeadline, {opening->done});
  if (waited.reason != base::WaitReason::kSignal) {
    writer.Detach();  // its context ended with ctx; it may yet wait on its source
    return ctx.Err();
  }
  if (opening->error) {
    writer.Join();  // it has ended its work
    reading.cancel();
    return opening->error;
  }
  pieces.AdoptWriter(std::move(writer), std::move(reading.cancel));
  return pieces;
}

}  // namespace vantic::shaper
