/*
 * Checks that streamed records reach the caller one at a time while the reply is still arriving.
 * The fake server sends scripted server-sent events, some held back by a signal, and the client
 * pops decoded records from an ItemStream until it closes. Together the tests cover delivery
 * timing, undecodable items, cancellation, refused requests and several threads sharing one
 * shaper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "vantic/shaper/openai/shaper_openai.h"
#include "vantic/shaper/testing/fake_provider.h"

namespace vantic::shaper::openai {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::FakeChunk;
using testing::FakeProvider;
using testing::FakeReply;

struct Numbered {
  int64_t n = 0;
  LARIMO_RECORD(Numbered, "shapertest.Numbered", LARIMO_FIELD(n, R"(json:"n")"))
};

// One server-sent event carrying `content` as a chunk's delta.
std::string Event(std::string_view content) {
  // dump() escapes the quotes in the content, so a fragment of JSON travels as an ordinary string.
  // The blank line ends the event.
  Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", content}}}}})}};
  return "data: " + chunk.dump() + "\n\n";
}

// Hands out the shaper as a shared_ptr because CreateChatCompletionStream takes shared ownership
// of it.
struct StreamFixture {
  StreamFixture() : fake(MUST(FakeProvider::Start())) {}
  std::shared_ptr<const ShaperOpenAI> Shaper() const {
    ClientConfig config;
    config.base_url = fake->Url();
    return std::make_shared<ShaperOpenAI>(FromOpenAI(Client(config)));
  }
  ChatRequest Request() const {
    ChatRequest request;
    request.model = "m";
    // Required: without this flag the streaming call is refused.
    request.stream = true;
    request.messages.push_back({"user", "count", {}, "", "", {}});
    return request;
  }
  std::unique_ptr<FakeProvider> fake;
};

TEST(ShaperStream, EachItemArrivesBeforeTheNextChunkIsSent) {
  StreamFixture f;
  base::Signal first_taken, second_taken;
  FakeReply reply;
  reply.content_type = "text/event-stream";
  // The pieces split the JSON inside an object: the first record is complete only after the second
  // chunk. The third chunk waits for first_taken and the fourth for second_taken, so a client that
  // held a record back until more data came would hang until the time limit.
  reply.chunks = {{Event(R"({"items": [{"n":)"), {}},
                  {Event(R"(1},)"), {}},
                  {Event(R"({"n":2},)"), first_taken},
                  {Event(R"({"n":3}]})"), second_taken},
                  {"data: [DONE]\n\n", {}}};
  f.fake->Push(reply);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);  // guards a hang only
  ItemStream<Numbered> items =
      MUST(CreateChatCompletionStream<Numbered>(f.Shaper(), ctx, f.Request()));
  EXPECT_EQ(MUST(items.Pop(ctx)).n, 1);
  // Lets the server send the chunk with record 2, now that record 1 has been received.
  first_taken.Close();
  EXPECT_EQ(MUST(items.Pop(ctx)).n, 2);
  second_taken.Close();
  EXPECT_EQ(MUST(items.Pop(ctx)).n, 3);
  // The normal end of a reply also shows up as a failed Pop; ErrQueueClosed tells it apart from
  // other errors.
  base::Result<Numbered> end = items.Pop(ctx);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(base::Is(end.error(), base::ErrQueueClosed));
  Json sent = Json::parse(f.fake->Requests()[0].body);
  EXPECT_EQ(sent["stream"], true);
  EXPECT_TRUE(sent["messages"][0]["content"].get<std::string>().starts_with(
      "\nPlease respond with a JSON array where the elements following JSON schema:\n\n"));
  cancel();
}

TEST(ShaperStream, ABadItemIsSkippedAndLaterItemsArrive) {
  StreamFixture f;
  // The second item has a string where an integer belongs. It is dropped without ending the
  // stream, so 1 and 3 still arrive.
  f.fake->Push(FakeReply{.content_type = "text/event-stream",
                         .chunks = {{Event(R"({"items": [{"n":1},{"n":"one"},{"n":3}]})"), {}},
                                    {"data: [DONE]\n\n", {}}}});
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
  ItemStream<Numbered> items =
      MUST(CreateChatCompletionStream<Numbered>(f.Shaper(), ctx, f.Request()));
  std::vector<int64_t> got;
  while (base::Result<Numbered> item = items.Pop(ctx)) got.push_back(item->n);
  EXPECT_EQ(got, (std::vector<int64_t>{1, 3}));
  cancel();
}

TEST(ShaperStream, CancellingEndsTheStreamAndTheConnection) {
  StreamFixture f;
  // Stays unclosed, so the second chunk is held back and cancelling is what has to end the stream.
  base::Signal never;
  f.fake->Push(
      FakeReply{.content_type = "text/event-stream",
                .chunks = {{Event(R"({"items": [{"n":1},)"), {}}, {Event(R"({"n":2}]})"), never}}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ItemStream<Numbered> items =
      MUST(CreateChatCompletionStream<Numbered>(f.Shaper(), ctx, f.Request()));
  EXPECT_EQ(MUST(items.Pop(ctx)).n, 1);
  cancel();
  // Pops with a fresh context, so the failure comes from the closed stream and not from the
  // cancelled context being passed in.
  EXPECT_FALSE(items.Pop(base::Background()).ok());  // closed, not stuck
  EXPECT_TRUE(f.fake->StreamDone().WaitFor(30s));    // the fake saw the client leave
}

// Both refusals are returned by the opening call itself, before the caller holds a stream. No
// reply is queued for either.
TEST(ShaperStream, RequestsWithoutTheStreamFlagAndStrictModeAreRefused) {
  StreamFixture f;
  ChatRequest plain = f.Request();
  plain.stream = false;
  base::Result<ItemStream<Numbered>> refused =
      CreateChatCompletionStream<Numbered>(f.Shaper(), base::Background(), plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "streaming is not enabled in request type; use CreateChatCompletion for synchronous "
            "completion");
  ClientConfig config;
  config.base_url = f.fake->Url();
  auto strict =
      std::make_shared<ShaperOpenAI>(FromOpenAI(Client(config), {WithMode("json_strict_mode")}));
  base::Result<ItemStream<Numbered>> strict_refused =
      CreateChatCompletionStream<Numbered>(strict, base::Background(), f.Request());
  ASSERT_FALSE(strict_refused.ok());
  EXPECT_EQ(strict_refused.error().Message(),
            "mode 'json_strict_mode' is not supported for OpenAI");
}

}  // namespace
}  // namespace vantic::shaper::openai

namespace vantic::shaper::openai {
namespace {

TEST(ShaperStream, ConcurrentCallsAndStreamsShareOneClient) {
  StreamFixture f;
  constexpr int kThreads = 6;
  // The replies are identical, so it doesn't matter which thread gets which one.
  for (int i = 0; i < kThreads; ++i) {
    f.fake->Push(FakeReply{
        .content_type = "text/event-stream",
        .chunks = {{Event(R"({"items": [{"n":1},{"n":2}]})"), {}}, {"data: [DONE]\n\n", {}}}});
  }
  std::shared_ptr<const ShaperOpenAI> shaper = f.Shaper();
  std::vector<std::thread> threads;
  std::atomic<int> total{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
      ItemStream<Numbered> items =
          MUST(CreateChatCompletionStream<Numbered>(shaper, ctx, f.Request()));
      while (base::Result<Numbered> item = items.Pop(ctx)) total += static_cast<int>(item->n);
      cancel();
    });
  }
  for (auto& thread : threads) thread.join();
  // Each stream adds 1 + 2 = 3, so six threads give 18; a lost, repeated or misrouted record would
  // change the sum.
  EXPECT_EQ(total.load(), kThreads * 3);
}

}  // namespace
}  // namespace vantic::shaper::openai
