// The streamed-reply parser: a reply of N items fed in 64-byte chunks
// through the stream handler to a consumer thread, beside decoding the same
// array in one piece.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/signal/signal.h"
#include "base/task/task.h"
#include "vantic/shaper/core/stream.h"

namespace {

using namespace vantic::shaper;

struct Item {
  int64_t id = 0;
  std::string title;
  std::vector<std::string> tags;
  double score = 0;
  std::string text;
  LARIMO_RECORD(Item, "bench.Item", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(title, R"(json:"title")"), LARIMO_FIELD(tags, R"(json:"tags")"),
                LARIMO_FIELD(score, R"(json:"score")"), LARIMO_FIELD(text, R"(json:"text")"))
};

struct Request {
  std::string model;
  LARIMO_RECORD(Request, "bench.Request", LARIMO_FIELD(model, R"(json:"model")"))
};
struct Response {};

constexpr size_t kChunkBytes = 64;

std::string Reply(int count, size_t* largest_item) {
  StreamItems<Item> items;
  for (int i = 0; i < count; ++i) {
    items.items.push_back({i,
                           "title number " + std::to_string(i),
                           {"alpha", "beta"},
                           i * 0.25,
                           std::string(120, static_cast<char>('a' + i % 26))});
  }
  *largest_item = 0;
  for (const Item& item : items.items) {
    *largest_item = std::max(*largest_item, MUST(base::EncodeJson(item)).size());
  }
  std::string json = MUST(base::EncodeJson(items));
  // The marker the parser waits for has a blank after the colon.
  json.replace(json.find("\"items\":["), 9, "\"items\": [");
  return json;
}

// A provider that streams a reply from memory in fixed pieces.
class MemoryShaper : public Shaper<Request, Response> {
 public:
  explicit MemoryShaper(const std::string* reply) : reply_(reply) {}
  Response AddUsageSumToResponse(Response response, const UsageSum&) const override {
    return response;
  }
  UsageSum CountUsageFromResponse(const std::optional<Response>&, UsageSum sum) const override {
    return sum;
  }
  std::optional<Response> EmptyResponseWithResponseUsage(
      const std::optional<Response>& response) const override {
    return response;
  }
  Response EmptyResponseWithUsageSum(const UsageSum&) const override { return {}; }
  Attempt<Response> InternalChat(const base::Context&, const Request&,
                                 const Schema&) const override {
    return {};
  }
  base::Result<TextPipe> InternalChatStream(const base::Context& ctx, const Request&,
                                            const Schema&) const override {
    TextPipe pipe(kReplyPipeBytes);
    const std::string* reply = reply_;
    // As the real providers do, the call returns once the stream has opened:
    // its first piece is in the pipe.
    base::Signal opened;
    base::Go("bench-chunks", [reply, pipe, ctx, opened] {
      for (size_t at = 0; at < reply->size(); at += kChunkBytes) {
        base::Result<void> written =
            pipe.Write(ctx, std::string_view(*reply).substr(at, kChunkBytes));
        opened.Close();
        if (!written.ok()) break;
      }
      opened.Close();
      pipe.Close();
    });
    opened.Wait();
    return pipe;
  }
  const Logger& Log() const override { return logger_; }
  int MaxRetries() const override { return 0; }
  std::string Mode() const override { return "json_schema_mode"; }
  std::string Provider() const override { return "Memory"; }
  bool Validate() const override { return false; }

 private:
  const std::string* reply_;
  Logger logger_;
};

void BM_StreamParse(benchmark::State& state) {
  const int64_t count = state.range(0);
  size_t largest = 0;
  const std::string reply = Reply(static_cast<int>(count), &largest);
  // The parser's buffer when the reply comes one chunk at a time (the most
  // it can hold back), measured once outside the timed loop; the timed runs
  // below add what it held between their own passes.
  size_t most_buffered = 0;
  StreamScanner scanner;
  for (size_t at = 0; at < reply.size(); at += kChunkBytes) {
    (void)MUST(scanner.Feed(std::string_view(reply).substr(at, kChunkBytes)));
    most_buffered = std::max(most_buffered, scanner.Buffered());
  }
  auto shaper = std::make_shared<const MemoryShaper>(&reply);
  std::chrono::steady_clock::duration opening{};  // left out of the timing, shown apart
  for (auto _ : state) {
    // Opening the stream (a thread start, here; a request and the model's
    // first words, for real) is not the parser's work and is left out.
    state.PauseTiming();
    auto opening_start = std::chrono::steady_clock::now();
    auto items = MUST((ChatStreamHandler<Item, Request, Response>(shaper, base::Background(), {})));
    opening += std::chrono::steady_clock::now() - opening_start;
    state.ResumeTiming();
    // The consumer is this thread; the provider's reader is another.
    int64_t received = 0;
    while (base::Result<Item> item = items.Pop(base::Background())) {
      most_buffered = std::max(most_buffered, items.Buffered());
      ++received;
    }
    if (received != count) state.SkipWithError("items lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.SetItemsProcessed(state.iterations() * count);
  // Wall time per item, worked out the same way at every size (seconds).
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["opening_ms"] = std::chrono::duration<double, std::milli>(opening).count() /
                                 static_cast<double>(state.iterations());
  state.counters["buffer_per_largest_item"] =
      static_cast<double>(most_buffered) / static_cast<double>(largest);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_StreamParse)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_DecodeWhole(benchmark::State& state) {
  size_t largest = 0;
  const std::string reply = Reply(static_cast<int>(state.range(0)), &largest);
  for (auto _ : state) {
    StreamItems<Item> items;
    MUST(base::DecodeJson(reply, &items));
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeWhole)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
