#pragma once
// `TextPipe`: carries a streamed reply's text from a provider's reader task
// to the stream parser, as an OS pipe carries bytes between two processes.
//
//   TextPipe pipe(kReplyPipeBytes);
//   base::Go("reader", [pipe, ctx] {
//     for (std::string_view piece : ...) {
//       if (!pipe.Write(ctx, piece).ok()) break;  // the parser left, or ctx ended
//     }
//     pipe.Close();
//   });
//   std::string text;
//   while (pipe.ReadAll(ctx, &text).ok()) Scan(text);  // ends when closed and read out
//
// Piece boundaries are not kept: a read takes all the text written since
// the last one. So when the writer runs ahead, the threads meet once per
// read, not once per piece: a writer is woken only when a read empties a
// full pipe, the reader only when it waits on an empty one. Reads swap
// buffers with the pipe, so a stream allocates nothing once warm.
//
// A pipe is a cheap shared handle: copies share one pipe, so a task can
// capture it by value. Operations are const because they act on the shared
// pipe. Waits give up with ctx.Err() when the context ends; after Close,
// writes fail and reads drain what is left, then fail, both with
// base::ErrQueueClosed.
//
// Lock order: the pipe's lock is a leaf; it is released before subscribing
// to a context.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/task/task.h"

namespace vantic::shaper {

// Reply text read ahead of the stream parser: enough that the reader and
// the parser meet once per hundred or so items of a fast reply, little
// enough that a slow consumer soon holds back the reading.
inline constexpr size_t kReplyPipeBytes = 256 << 10;

class TextPipe {
 public:
  // Writes wait while the pipe holds `capacity_bytes` or more (at least 1).
  explicit TextPipe(size_t capacity_bytes);

  // Appends `piece`, waiting while the pipe is full; a piece may take it
  // past its capacity, so every piece fits in an empty pipe. Fails with
  // ctx.Err() when the context is done (checked first, even if there is
  // room) and with base::ErrQueueClosed once the pipe is closed; the piece
  // is then dropped.
  base::Result<void> Write(const base::Context& ctx, std::string_view piece) const;
  // Waits for text, then replaces *text by all the text written since the
  // last read. Fails with ctx.Err() when the context is done (checked
  // first), and with base::ErrQueueClosed once the pipe is closed and empty;
  // *text is then left as it was.
  base::Result<void> ReadAll(const base::Context& ctx, std::string* text) const;
  // ReadAll without waiting: fails with base::ErrQueueEmpty while there is
  // no text, with base::ErrQueueClosed once closed and empty.
  base::Result<void> TryReadAll(std::string* text) const;

  // Refuses further writes and wakes every waiter. True when this call
  // closed it.
  bool Close() const;
  bool IsClosed() const;

  // Hands the pipe the task that writes it and what cancels that task's
  // context (StartReplyStream does), so the reading end can stop it.
  void AdoptWriter(base::Task writer, base::CancelFunc stop) const;
  // Closes the pipe and, if it has an adopted writer, cancels the writer's
  // context and waits for its task to end: a writer blocked on its source
  // gives up at once, and no reader thread outlives the stream that owns
  // it (a thread still in curl or OpenSSL at process exit races their exit
  // cleanup). Never call it from the writer itself.
  void CloseAndStopWriter() const;
  // Bytes written and not yet read.
  size_t Size() const;
  // Callers asleep in Write or ReadAll at this moment (for tests that must
  // know a caller is blocked before waking it).
  size_t Waiting() const;

  // Identity: both handles share one pipe.
  bool operator==(const TextPipe& other) const { return state_ == other.state_; }

 private:
  struct State;
  // Shared by every copy of the handle; context callbacks hold it weakly.
  std::shared_ptr<State> state_;
};

// Reads a provider's streamed reply on a task of its own: calls `opened`
// when the reply has begun (at each piece; only the first call counts) and
// writes the reply's text into `pipe`.
using ReplyReader = std::function<base::Result<void>(
    const base::Context& ctx, const std::function<void()>& opened, const TextPipe& pipe)>;

// Runs `read` on a task named `task` with a new pipe of kReplyPipeBytes,
// closed when `read` returns. Returns the pipe once the reply has begun or
// `read` ended without an error, with the task adopted as its writer
// (CloseAndStopWriter ends it); the error `read` ended with before the
// reply began; or ctx.Err() when the context ends first (the task is then
// left to end with the context).
base::Result<TextPipe> StartReplyStream(const base::Context& ctx, std::string task,
                                        ReplyReader read);

}  // namespace vantic::shaper
