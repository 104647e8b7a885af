#pragma once
// Streamed structured replies: the model is asked for {"items": [...]} and
// each item is handed on as soon as its JSON is complete.
//
//   ItemStream<Finding> findings =
//       TRY(vantic::shaper::ChatStreamHandler<Finding>(client, ctx, request));
//   while (base::Result<Finding> finding = findings.Pop(ctx)) Use(*finding);  // ends when closed
//
// The provider's reader task writes the reply's text to a TextPipe. The
// receiver parses it as it pops: a Pop that has no complete item at hand
// takes all the text that came since the last read at once, scans it
// (StreamScanner) and decodes the items it completed straight from the
// scanner's buffer, one per Pop. So the two threads meet once per read, not
// once per piece or item, and an item is built on the thread that uses it.
// An item that does not decode (or validate) is logged and skipped, so
// later items still arrive; an unfinished item past kMaxStreamItemBytes
// ends the stream, as does the end of the stream's context (the text not
// yet scanned is dropped).
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "vantic/shaper/core/shaper.h"
#include "vantic/shaper/core/stream_scanner.h"
#include "vantic/shaper/core/text_pipe.h"

namespace vantic::shaper {

// The record a stream of T asks the model to fill.
template <typename T>
struct StreamItems {
  std::vector<T> items;
  LARIMO_RECORD(StreamItems, "shaper.StreamItems", LARIMO_FIELD(items, R"(json:"items")"))
};

// The receiving end of a streamed reply of T items. It has one receiver: it
// is move-only and not for concurrent use. Dropping it (or reaching its
// end) closes the pipe and stops the provider's reader, waiting for its
// task to end.
template <typename T>
class ItemStream {
 public:
  // Parses `reply`, which the stream's context `ctx` governs.
  ItemStream(base::Context ctx, TextPipe reply, Logger log, bool validate)
      : state_(
            std::make_unique<State>(std::move(ctx), std::move(reply), std::move(log), validate)) {}
  ItemStream(ItemStream&&) noexcept = default;
  ItemStream& operator=(ItemStream&& other) noexcept {
    if (this != &other) {
      if (state_) state_->reply.CloseAndStopWriter();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ItemStream() {
    if (state_) state_->reply.CloseAndStopWriter();
  }

  // The next item, waiting for the reply to complete one. Fails with
  // ctx.Err() when `ctx` is done, and with base::ErrQueueClosed once the
  // reply has ended (or the stream's context has, or its buffer limit was
  // reached) and every item before has been taken.
  base::Result<T> Pop(const base::Context& ctx);

  // Bytes held for an unfinished item (or the text before the array).
  size_t Buffered() const { return state_ ? state_->scanner.Buffered() : 0; }

 private:
  struct State {
    State(base::Context ctx, TextPipe reply, Logger log, bool validate)
        : ctx(std::move(ctx)), reply(std::move(reply)), log(std::move(log)), validate(validate) {}
    const base::Context ctx;  // the stream's
    TextPipe reply;
    Logger log;
    const bool validate;
    StreamScanner scanner;
    std::string text;  // the last read, kept for its capacity
    // Items of the last scan, as views into the scanner (valid until its
    // next Append); [0, next) were taken.
    std::vector<std::string_view> found;
    size_t next = 0;
    bool reading = true;  // more text may come
    bool ended = false;   // nothing more comes out
  };

  // Waits for text and scans it. Fails only with ctx.Err(); when no more
  // text will come, `reading` is false.
  base::Result<void> ReadMore(const base::Context& ctx);
  void End();

  std::unique_ptr<State> state_;  // null once moved from
};

template <typename T>
base::Result<T> ItemStream<T>::Pop(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return err;
  if (!state_) return base::ErrQueueClosed;
  State& s = *state_;
  while (!s.ended) {
    if (s.ctx.Err()) {
      End();
      break;
    }
    while (s.next < s.found.size()) {
      std::string_view json = s.found[s.next++];
      T item{};
      base::Result<void> decoded = base::DecodeJson(json, &item);
      if (decoded.ok() && s.validate) decoded = ValidateRecord(item);
      if (decoded.ok()) return item;
      s.log.Warn("stream item skipped",
                 {{"error", decoded.error()}, {"item_preview", internal::Preview(json)}});
    }
    if (!s.reading) {
      End();
      break;
    }
    TRY(ReadMore(ctx));
  }
  return base::ErrQueueClosed;
}

template <typename T>
base::Result<void> ItemStream<T>::ReadMore(const base::Context& ctx) {
  State& s = *state_;
  s.found.clear();
  s.next = 0;
  base::Result<void> read = s.reply.TryReadAll(&s.text);
  if (!read.ok() && base::Is(read.error(), base::ErrQueueEmpty)) {
    // Waiting for the reader: the caller's context or the stream's may end
    // it first.
    base::CancellableContext both = base::Merge(ctx, s.ctx);
    read = s.reply.ReadAll(both.ctx, &s.text);
    both.cancel();
  }
  if (!read.ok()) {
    if (base::Error err = ctx.Err()) return err;
    s.reading = false;  // the reply ended, or the stream's context did
    return base::Ok();
  }
  s.scanner.Append(s.text);
  if (base::Result<void> scanned = s.scanner.Scan(&s.found); !scanned.ok()) {
    // The items completed before the limit still go out.
    s.log.Error("stream buffer limit reached", {{"error", scanned.error()}});
    s.reading = false;
  }
  return base::Ok();
}

template <typename T>
void ItemStream<T>::End() {
  State& s = *state_;
  if (!s.scanner.Started() && !s.ctx.Err()) {
    s.log.Warn("stream reply without an item array", {{"buffered_bytes", s.scanner.Buffered()}});
  }
  s.ended = true;
  s.found.clear();
  s.next = 0;
  s.reply.CloseAndStopWriter();  // stops the provider's reader and waits for it
}

template <typename Item, typename Request, typename Response>
base::Result<ItemStream<Item>> ChatStreamHandler(
    std::shared_ptr<const Shaper<Request, Response>> client, const base::Context& ctx,
    const Request& request) {
  Schema schema = TRY(NewSchema(DescribeType<Request>(), DescribeType<StreamItems<Item>>(),
                                {internal::DocsFor(*client, ctx)}));
  TextPipe reply = TRY(client->InternalChatStream(ctx, request, schema));
  Logger log = client->Log().With({{"provider", client->Provider()}, {"mode", client->Mode()}});
  return ItemStream<Item>(ctx, std::move(reply), std::move(log), client->Validate());
}

}  // namespace vantic::shaper
