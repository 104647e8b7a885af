#pragma once
// Streamed structured replies: the model is asked for {"items": [...]} and
// each item is handed on as soon as its JSON is complete.
//
//   auto items = TRY(vantic::shaper::ChatStreamHandler<Finding>(client, ctx, request));
//   while (base::Result<Finding> item = items.Pop(ctx)) Use(*item);  // ends when closed
//
// One parser task per stream owns the scanner. Every complete item of a
// chunk goes out in that pass; an item that does not decode (or validate)
// is logged and skipped, so later items still arrive; an unfinished item
// past kMaxStreamItemBytes ends the stream. Sends give up when the context
// ends, and the queue closes when the reply ends or the context does.
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/queue/bounded_queue.h"
#include "base/task/task.h"
#include "vantic/shaper/core/shaper.h"
#include "vantic/shaper/core/stream_scanner.h"

namespace vantic::shaper {

// Items parsed ahead of the consumer, and reply pieces read ahead of the
// parser: enough that the threads do not hand over one piece at a time,
// few enough that a slow consumer holds back the reading.
inline constexpr size_t kStreamQueueItems = 64;

// The record a stream of T asks the model to fill.
template <typename T>
struct StreamItems {
  std::vector<T> items;
  LARIMO_RECORD(StreamItems, "shaper.StreamItems", LARIMO_FIELD(items, R"(json:"items")"))
};

template <typename Item, typename Request, typename Response>
base::Result<base::BoundedQueue<Item>> ChatStreamHandler(
    std::shared_ptr<const Shaper<Request, Response>> client, const base::Context& ctx,
    const Request& request) {
  Schema schema = TRY(NewSchema(DescribeType<Request>(), DescribeType<StreamItems<Item>>(),
                                {internal::DocsFor(*client, ctx)}));
  base::BoundedQueue<std::string> chunks = TRY(client->InternalChatStream(ctx, request, schema));
  base::BoundedQueue<Item> items(kStreamQueueItems);
  base::Go("shaper-stream", [client, ctx, chunks, items] {
    Logger log = client->Log().With({{"provider", client->Provider()}, {"mode", client->Mode()}});
    StreamScanner scanner;
    for (;;) {
      base::Result<std::string> chunk = chunks.Pop(ctx);
      if (!chunk.ok()) break;  // the reply ended, or the context did
      // Pieces already waiting are scanned together: one pass, and the
      // reader is not woken once per piece.
      for (size_t taken = 1; taken < kStreamQueueItems; ++taken) {
        base::Result<std::string> more = chunks.TryPop();
        if (!more.ok()) break;
        chunk->append(*more);
      }
      base::Result<std::vector<std::string>> found = scanner.Feed(*chunk);
      if (!found.ok()) {
        log.Error("stream buffer limit reached", {{"error", found.error()}});
        break;
      }
      bool sent_all = true;
      for (const std::string& text : *found) {
        Item item{};
        base::Result<void> decoded = base::DecodeJson(text, &item);
        if (decoded.ok() && client->Validate()) decoded = internal::ValidateRecord(item);
        if (!decoded.ok()) {
          log.Warn("stream item skipped",
                   {{"error", decoded.error()}, {"item_preview", internal::Preview(text)}});
          continue;
        }
        if (!items.Push(ctx, std::move(item)).ok()) {
          sent_all = false;
          break;
        }
      }
      if (!sent_all) break;
    }
    if (!scanner.Started() && !ctx.Err()) {
      log.Warn("stream reply without an item array", {{"buffered_bytes", scanner.Buffered()}});
    }
    chunks.Close();  // tells the provider's reader to stop
    items.Close();
  });
  return items;
}

}  // namespace vantic::shaper
