/*
 * Drives the Google shaper against a local fake provider, so that request encoding, reply parsing,
 * retries and error mapping are exercised together. A test usually queues canned replies on the
 * fixture's fake, sends one request through a shaper built by the fixture, then checks the decoded
 * value and the requests the fake recorded. Replies must be pushed before the call that consumes
 * them, one per expected round trip. The recorded requests pile up over a whole test, so indexes
 * and counts cover the calls of all shapers made from the same fixture.
 */
#include "vantic/shaper/google/shaper_google.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shaper/testing/union_records.h"

namespace vantic::shaper::google {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeReply;

// Both fields are tagged without omitempty, and the tool test expects both in the schema's
// "required" list, so adding a field or changing a tag here changes that expectation too.
struct Verdict {
  std::string answer;
  int64_t score = 0;
  LARIMO_RECORD(Verdict, "shapertest.Verdict", LARIMO_FIELD(answer, R"(json:"answer")"),
                LARIMO_FIELD(score, R"(json:"score")"))
};

// Builds a reply body with one candidate per inner vector. The output count is fixed at 1, so a
// prompt count of 10 gives a total of 11 and tests can tell attempts apart by their prompt counts
// alone.
std::string Answer(const std::vector<std::vector<Json>>& candidates, int prompt_tokens) {
  Json list = Json::array();
  for (const auto& parts : candidates) {
    list.push_back({{"content", {{"role", "model"}, {"parts", parts}}}});
  }
  return Json{{"candidates", list},
              {"usageMetadata",
               {{"promptTokenCount", prompt_tokens},
                {"candidatesTokenCount", 1},
                {"totalTokenCount", prompt_tokens + 1}}}}
      .dump();
}

std::string TextAnswer(std::string text, int prompt_tokens) {
  // The nested braces make one candidate holding one part.
  return Answer({{Json{{"text", text}}}}, prompt_tokens);
}

struct Fixture {
  Fixture() : fake(MUST(FakeProvider::Start())) {}
  // The base URL carries the "/v1beta" prefix that reappears in the request targets checked below.
  // Each call makes a new shaper, but all of them talk to the one fake.
  std::shared_ptr<ShaperGoogle> Shaper(std::vector<Options> options = {}) const {
    ClientConfig config;
    config.base_url = fake->Url() + "/v1beta";
    config.api_key = "g-key";
    return std::make_shared<ShaperGoogle>(FromGoogle(Client(config), options));
  }
  // Fills in both a generation config and a safety setting, so that one test can show the first
  // being dropped and the second reaching the wire.
  GoogleRequest Ask() const {
    GoogleRequest request;
    request.Model = "gemini-x";
    request.Contents.push_back({"user", {Part{"judge this", std::nullopt, std::nullopt}}});
    request.Config = GenerationConfig{0.5, 100};
    request.SafetySettings.push_back({"HARM_CATEGORY_HARASSMENT", "BLOCK_NONE"});
    return request;
  }
  // Index 0 is the first request of the test. An index past the recorded requests throws from at()
  // instead of reading out of bounds.
  Json Sent(size_t index) const { return Json::parse(fake->Requests().at(index).body); }
  std::unique_ptr<FakeProvider> fake;
};

TEST(ShaperGoogle, ReasksWithTheReplyAndTheCorrectionAndSumsUsage) {
  Fixture f;
  // Two replies that are not JSON force two further attempts. The third is valid but wrapped in a
  // Markdown code fence, so the fence has to be removed before decoding.
  f.fake->Push(FakeReply::Json(TextAnswer("{answer: no", 10)));
  f.fake->Push(FakeReply::Json(TextAnswer("still not json", 12)));
  f.fake->Push(FakeReply::Json(TextAnswer("```json\n{\"answer\":\"yes\",\"score\":5}\n```", 11)));
  Verdict verdict;
  GoogleResult got = f.Shaper()->CreateChatCompletion(base::Background(), f.Ask(), &verdict);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(verdict.answer, "yes");
  ASSERT_TRUE(got.response.Usage);
  // The usage covers all three attempts: 10 + 12 + 11 = 33, not just the 11 of the reply that
  // decoded.
  EXPECT_EQ(got.response.Usage->promptTokenCount, 33);
  ASSERT_EQ(f.fake->Requests().size(), 3u);
  std::vector<testing::RecordedRequest> requests = f.fake->Requests();
  const testing::RecordedRequest& first = requests[0];
  EXPECT_EQ(first.target, "/v1beta/models/gemini-x:generateContent");
  EXPECT_EQ(first.headers.Value("x-goog-api-key"), "g-key");
  // Looks at the second request, the first one that carries a correction.
  Json sent = f.Sent(1);
  // instruction, the caller's content, then the reply and the correction
  ASSERT_EQ(sent["contents"].size(), 4u);
  EXPECT_EQ(sent["contents"][0]["role"], "user");
  EXPECT_TRUE(sent["contents"][0]["parts"][0]["text"].get<std::string>().starts_with(
      "You are a helpful assistant that responds with valid JSON according to the following "
      "schema:\n\n{\"$schema\""));
  EXPECT_EQ(sent["contents"][2]["role"], "model");
  EXPECT_EQ(sent["contents"][2]["parts"][0]["text"], "{answer: no");
  EXPECT_EQ(sent["contents"][3]["role"], "user");
  EXPECT_TRUE(sent["contents"][3]["parts"][0]["text"].get<std::string>().starts_with(
      "JSON parsing failed: "));
  // The caller did set a temperature and a token limit, so this proves they are left out of the
  // body, not merely unset.
  EXPECT_FALSE(sent.contains("generationConfig"));
  EXPECT_EQ(sent["safetySettings"][0]["threshold"], "BLOCK_NONE");
}

TEST(ShaperGoogle, ApiErrorCarriesTheStatusWithoutReask) {
  Fixture f;
  f.fake->Push(FakeReply::Json(R"({"error":{"code":503}})", 503));
  Verdict verdict;
  GoogleResult got = f.Shaper()->CreateChatCompletion(base::Background(), f.Ask(), &verdict);
  ASSERT_TRUE(base::Is(got.error, ErrHttpStatus)) << got.error.Message();
  EXPECT_EQ(base::As<ApiError>(got.error)->status, 503);
  // A single recorded request shows that an HTTP failure ends the call at once, while unparsable
  // text leads to another attempt.
  EXPECT_EQ(f.fake->Requests().size(), 1u);
}

TEST(ShaperGoogle, StrictModeAsksForTheWrappedShapeAndUnwrapsIt) {
  Fixture f;
  // The reply nests the record under its own name. The caller's Verdict must be filled from the
  // inner object, and the instruction must list the wrapper key as required.
  f.fake->Push(FakeReply::Json(TextAnswer(R"({"Verdict":{"answer":"wrapped","score":1}})", 1)));
  Verdict verdict;
  GoogleResult got = f.Shaper({WithMode("json_strict_mode")})
                         ->CreateChatCompletion(base::Background(), f.Ask(), &verdict);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(verdict.answer, "wrapped");
  std::string instruction = f.Sent(0)["contents"][0]["parts"][0]["text"];
  EXPECT_NE(instruction.find(R"("required":["Verdict"])"), std::string::npos) << instruction;
}

TEST(ShaperGoogle, ToolModesCollectCallsOfEveryCandidate) {
  Fixture f;
  // The schema is built by hand because InternalChat is called directly below, without the
  // decoding and retries of CreateChatCompletion.
  Schema schema = MUST(NewSchema(DescribeType<GoogleRequest>(), DescribeType<Verdict>(), {}));
  struct Case {
    std::string name, reply, want, error;
  };
  // The args leave out "score" on purpose or not without effect: the raw attempt text is compared
  // and no Verdict is decoded from it.
  Json call_a = {{"functionCall", {{"name", "Verdict"}, {"args", {{"answer", "a"}}}}}};
  Json call_b = {{"functionCall", {{"name", "Verdict"}, {"args", {{"answer", "b"}}}}}};
  // One call yields its bare arguments object, while two calls yield an array in candidate order,
  // even when an empty text part comes before the first call.
  for (const Case& c : std::vector<Case>{
           {"one", Answer({{call_a}}, 1), R"({"answer":"a"})", ""},
           {"two candidates", Answer({{Json{{"text", ""}}, call_a}, {call_b}}, 1),
            R"([{"answer":"a"},{"answer":"b"}])", ""},
           {"none", TextAnswer("no call", 1), "",
            "received no tool calls from model, expected at least 1"},
       }) {
    SCOPED_TRACE(c.name);
    f.fake->Push(FakeReply::Json(c.reply));
    Attempt<GoogleResponse> attempt =
        f.Shaper({WithMode("tool_call_mode")})->InternalChat(base::Background(), f.Ask(), schema);
    if (c.error.empty()) {
      ASSERT_FALSE(attempt.error) << attempt.error.Message();
      EXPECT_EQ(attempt.text, c.want);
    } else {
      EXPECT_EQ(attempt.error.Message(), c.error);
    }
  }
  // Request 0 belongs to the "one" case, as each pass of the loop sends one request.
  Json tools = f.Sent(0)["tools"];
  EXPECT_EQ(tools[0]["functionDeclarations"][0]["name"], "Verdict");
  EXPECT_EQ(tools[0]["functionDeclarations"][0]["parameters"]["required"],
            Json::array({"answer", "score"}));
}

TEST(ShaperGoogle, StreamForwardsTheParsedRecords) {
  Fixture f;
  auto piece = [](std::string text) {
    return Json{{"candidates", Json::array({{{"content", {{"parts", {{{"text", text}}}}}}}})}}
        .dump();
  };
  // The array is cut between its two elements, so neither event is valid JSON alone. Records have
  // to be assembled across events and unwrapped from "items".
  f.fake->Push(FakeReply::Events(
      {piece(R"({"items": [{"answer":"a","score":1},)"), piece(R"({"answer":"b","score":2}]})")}));
  // The deadline covers opening the stream and the Pop calls, which bounds how long a stalled
  // stream can hold up the test.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
  ItemStream<Verdict> items = MUST(CreateChatCompletionStream<Verdict>(f.Shaper(), ctx, f.Ask()));
  std::vector<std::string> got;
  while (base::Result<Verdict> item = items.Pop(ctx)) got.push_back(item->answer);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.fake->Requests()[0].target, "/v1beta/models/gemini-x:streamGenerateContent?alt=sse");
  // The refusal comes back from the creating call itself, not from a later Pop, and no reply is
  // queued for it.
  base::Result<ItemStream<Verdict>> tools = CreateChatCompletionStream<Verdict>(
      f.Shaper({WithMode("tool_call_mode")}), base::Background(), f.Ask());
  ASSERT_FALSE(tools.ok());
  EXPECT_EQ(tools.error().Message(), "streaming with tool calls is not supported for Google");
  cancel();
}

// Pins the settings a shaper gets with no options; the retry test above relies on the default
// allowing at least three attempts.
TEST(ShaperGoogle, OptionsDefault) {
  Fixture f;
  auto shaper = f.Shaper();
  EXPECT_EQ(shaper->Provider(), "Google");
  EXPECT_EQ(shaper->Mode(), "json_schema_mode");
  EXPECT_EQ(shaper->MaxRetries(), 3);
  EXPECT_FALSE(shaper->Validate());
}

}  // namespace
}  // namespace vantic::shaper::google

namespace vantic::shaper::google {
namespace {

using testing::Reply;
using testing::Search;

// Fixture is visible here because both unnamed namespaces belong to the same translation unit. The
// "type" discriminator selects the variant of each array element, and std::get would throw if the
// second one were not a Reply.
TEST(ShaperGoogleUnion, JsonModeDecodesVariantsAndToolModeRefusesClearly) {
  Fixture f;
  f.fake->Push(FakeReply::Json(
      TextAnswer(R"([{"type":"search","query":"q"},{"type":"reply","text":"t"}])", 2)));
  auto got = f.Shaper({WithMode("json_mode")})
                 ->CreateChatCompletionUnion<Search, Reply>(base::Background(), f.Ask(),
                                                            {.Discriminator = "type"});
  ASSERT_FALSE(got.error) << got.error.Message();
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(std::get<Reply>(got.values[1]).text, "t");
  auto refused = f.Shaper({WithMode("tool_call_mode")})
                     ->CreateChatCompletionUnion<Search, Reply>(base::Background(), f.Ask(),
                                                                {.Discriminator = "type"});
  EXPECT_EQ(refused.error.Message(),
            "mode 'tool_call_mode' needs a response schema of one named record");
  // The count is still 1 from the JSON-mode call, so the tool mode was refused before anything was
  // sent.
  EXPECT_EQ(f.fake->Requests().size(), 1u);
}

}  // namespace
}  // namespace vantic::shaper::google
