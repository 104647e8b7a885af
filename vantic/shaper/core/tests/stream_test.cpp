#include "vantic/shaper/core/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/slog/text_handler.h"

namespace vantic::shaper {
namespace {

struct PipedRequest {
  std::string model;
  LARIMO_RECORD(PipedRequest, "shapertest.PipedRequest", LARIMO_FIELD(model, R"(json:"model")"))
};
struct PipedResponse {};

struct PipedItem {
  int64_t n = 0;
  LARIMO_RECORD(PipedItem, "shapertest.PipedItem", LARIMO_FIELD(n, R"(json:"n")"))
  base::Result<void> Validate() const {
    // Refuses a value that decodes without trouble, which lets a test tell a validation failure
    // from a decoding failure.
    if (n < 0) return base::Error::New("n must not be negative");
    return base::Ok();
  }
};

// Log lines, kept for the test to read.
struct PipedLog {
  // Guards lines between the log handler and All, which may run on different threads.
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu

  // Returns a joined copy made under the lock, so callers can search it without holding mu.
  std::string All() {
    std::lock_guard lock(mu);
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
  }
};

// A provider whose reply is written by the test: InternalChatStream hands
// out the pipe the test writes to.
class PipedShaper : public Shaper<PipedRequest, PipedResponse> {
 public:
  PipedShaper(TextPipe pipe, bool validate, std::shared_ptr<PipedLog> log)
      : pipe_(pipe),
        validate_(validate),
        logger_(base::slog::Logger(base::slog::NewTextHandler([log](std::string_view line) {
          // The handler captures the shared pointer by value, so the log lives as long as the
          // logger does, even if the test has dropped its own reference.
          std::lock_guard lock(log->mu);
          log->lines.emplace_back(line);
          return base::Error();
        }))) {}
  PipedResponse AddUsageSumToResponse(PipedResponse response, const UsageSum&) const override {
    return response;
  }
  UsageSum CountUsageFromResponse(const std::optional<PipedResponse>&,
                                  UsageSum sum) const override {
    return sum;
  }
  std::optional<PipedResponse> EmptyResponseWithResponseUsage(
      const std::optional<PipedResponse>& response) const override {
    return response;
  }
  PipedResponse EmptyResponseWithUsageSum(const UsageSum&) const override { return {}; }
  Attempt<PipedResponse> InternalChat(const base::Context&, const PipedRequest&,
                                      const Schema&) const override {
    return {};
  }
  base::Result<TextPipe> InternalChatStream(const base::Context&, const PipedRequest&,
                                            const Schema&) const override {
    // Hands out a copy of the handle that refers to the same pipe, so what the test writes reaches
    // the stream.
    return pipe_;
  }
  const Logger& Log() const override { return logger_; }
  int MaxRetries() const override { return 0; }
  std::string Mode() const override { return "json_schema_mode"; }
  std::string Provider() const override { return "Piped"; }
  bool Validate() const override { return validate_; }

 private:
  TextPipe pipe_;
  bool validate_;
  Logger logger_;
};

struct PipedStream {
  // By default items are not validated and the stream's context never ends; a test passes its own
  // to change either.
  explicit PipedStream(bool validate = false, base::Context ctx = base::Background())
      : log(std::make_shared<PipedLog>()),
        stream(MUST((ChatStreamHandler<PipedItem, PipedRequest, PipedResponse>(
            std::make_shared<const PipedShaper>(pipe, validate, log), ctx, {})))) {}

  void Write(std::string_view text) { MUST(pipe.Write(base::Background(), text)); }
  // Stops at the first error of whatever kind. The reply must already be finished or past its
  // limit, otherwise the last Pop would wait for ever on a context that never ends.
  std::vector<int64_t> PopAll() {
    std::vector<int64_t> got;
    while (base::Result<PipedItem> item = stream.Pop(base::Background())) got.push_back(item->n);
    return got;
  }

  // The order of these three members matters: they are initialized as declared, and the
  // initializer of stream uses both pipe and log.
  TextPipe pipe{kReplyPipeBytes};
  std::shared_ptr<PipedLog> log;
  ItemStream<PipedItem> stream;
};

TEST(ShaperItemStream, EachItemComesOutOnceItsTextIsComplete) {
  PipedStream s;
  // The prose before the object is skipped, and the cut falls inside the second item's key.
  s.Write(R"(Here: {"items": [{"n":1}, {"n")");
  EXPECT_EQ(MUST(s.stream.Pop(base::Background())).n, 1);
  EXPECT_EQ(s.stream.Buffered(), 4u);  // {"n" waits for the rest
  s.Write(R"(:2},{"n":3}]})");
  EXPECT_EQ(MUST(s.stream.Pop(base::Background())).n, 2);
  EXPECT_EQ(MUST(s.stream.Pop(base::Background())).n, 3);
  s.pipe.Close();
  base::Result<PipedItem> end = s.stream.Pop(base::Background());
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(base::Is(end.error(), base::ErrQueueClosed));
  // The end is lasting: another Pop reports the closed queue again.
  EXPECT_TRUE(base::Is(s.stream.Pop(base::Background()).error(), base::ErrQueueClosed));
}

// {"n":"one"} fails to decode as an integer and {"n":-2} fails Validate. Neither ends the stream,
// so 3 still comes out after 1.
TEST(ShaperItemStream, ItemsThatDoNotDecodeOrValidateAreLoggedAndSkipped) {
  PipedStream s(/*validate=*/true);
  s.Write(R"({"items": [{"n":1},{"n":"one"},{"n":-2},{"n":3}]})");
  s.pipe.Close();
  EXPECT_EQ(s.PopAll(), (std::vector<int64_t>{1, 3}));
  std::string log = s.log->All();
  EXPECT_NE(log.find("stream item skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("n must not be negative"), std::string::npos) << log;
}

TEST(ShaperItemStream, AnItemPastTheLimitEndsTheStreamAfterTheItemsBeforeIt) {
  PipedStream s;
  s.Write(R"({"items": [{"n":1},{"n":2},{"s":")");
  // With the {"s":" already written, the open item is longer than kMaxStreamItemBytes. Both writes
  // come before the first pop, so the test also shows that 1 and 2 are still delivered.
  s.Write(std::string(kMaxStreamItemBytes, 'x'));
  EXPECT_EQ(s.PopAll(), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(s.pipe.IsClosed());  // the provider's reader is told to stop
  EXPECT_NE(s.log->All().find("stream buffer limit reached"), std::string::npos);
}

// The reply is valid JSON but has no "items" array. Pop reports the ordinary end, so the log line
// is what sets this case apart from an empty list.
TEST(ShaperItemStream, AReplyWithoutTheArrayGivesNoItemsAndIsLogged) {
  PipedStream s;
  s.Write(R"({"n":1})");
  s.pipe.Close();
  EXPECT_TRUE(s.PopAll().empty());
  EXPECT_NE(s.log->All().find("stream reply without an item array"), std::string::npos);
}

TEST(ShaperItemStream, DroppingTheStreamStopsTheReader) {
  auto s = std::make_unique<PipedStream>();
  // This copy of the handle outlives the PipedStream, so the test can see that destroying the
  // stream closed the pipe.
  TextPipe pipe = s->pipe;
  s->Write(R"({"items": [{"n":1},)");
  s.reset();
  EXPECT_TRUE(base::Is(pipe.Write(base::Background(), R"({"n":2})").error(), base::ErrQueueClosed));
}

TEST(ShaperItemStream, TheStreamsContextEndingEndsAWaitingPop) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  PipedStream s(false, ctx);
  s.Write(R"({"items": [{"n":1},{"n":2},)");
  EXPECT_EQ(MUST(s.stream.Pop(base::Background())).n, 1);
  // Starts as a success, so the failure checked below must come from the Pop in the thread.
  base::Result<PipedItem> waited = PipedItem{};
  std::thread popper([&] {
    EXPECT_EQ(MUST(s.stream.Pop(base::Background())).n, 2);
    waited = s.stream.Pop(base::Background());  // waits for more text
  });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Cancelling only once the popper sleeps in the pipe ensures that item 2 has been taken and that
  // a wait is really being broken off.
  while (s.pipe.Waiting() < 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the pop never waited";
    std::this_thread::yield();
  }
  cancel();
  popper.join();
  // Read without a lock because the join has already ordered the thread's write before it. The
  // stream's own context ending shows up as a closed queue, not as ErrCanceled.
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(base::Is(waited.error(), base::ErrQueueClosed));
  EXPECT_TRUE(s.pipe.IsClosed());
}

// The counterpart of the test above: a context passed to Pop affects that call alone and yields
// ErrCanceled, leaving the pipe open.
TEST(ShaperItemStream, ThePopsOwnContextEndingFailsItWithThatError) {
  PipedStream s;
  s.Write(R"({"items": [{"n":1},)");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  EXPECT_EQ(MUST(s.stream.Pop(ctx)).n, 1);
  cancel();
  EXPECT_TRUE(base::Is(s.stream.Pop(ctx).error(), base::ErrCanceled));
  // The stream itself goes on.
  s.Write(R"({"n":2}]})");
  s.pipe.Close();
  EXPECT_EQ(s.PopAll(), (std::vector<int64_t>{2}));
}

}  // namespace
}  // namespace vantic::shaper
