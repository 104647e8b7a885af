/*
 * Drives the shaper end to end against a local fake server: a test queues replies, makes a call,
 * then checks the decoded record, the summed usage and the request bodies the server recorded. The
 * number of recorded requests shows whether the shaper asked again. Request building and tool-call
 * tagging are also tested directly, through PrepareRequest and TagToolCall, without a server. The
 * last group repeats the main paths for unions, where a discriminator key decides which record
 * type each value becomes.
 */
#include "vantic/shaper/openai/shaper_openai.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shaper/testing/union_records.h"

namespace vantic::shaper::openai {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeProvider;
using testing::FakeReply;

// The target record for the single-type tests. The last part of its record name, "Verdict", also
// appears in requests as the tool name, the strict schema name and the wrapping property.
struct Verdict {
  std::string answer;
  int64_t score = 0;
  LARIMO_RECORD(Verdict, "shapertest.Verdict", LARIMO_FIELD(answer, R"(json:"answer")"),
                LARIMO_FIELD(score, R"(json:"score")"))
};

// A chat-completions answer with one choice whose content is `content`.
std::string Completion(std::string_view content, int prompt_tokens) {
  // Completion tokens are fixed at 2, so the total is prompt_tokens + 2: a prompt count of 10
  // reports 12.
  Json reply = {
      {"id", "c1"},
      {"object", "chat.completion"},
      {"created", 1},
      {"model", "m"},
      {"choices", Json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", content}}},
                                {"finish_reason", "stop"}}})},
      {"usage",
       {{"prompt_tokens", prompt_tokens},
        {"completion_tokens", 2},
        {"total_tokens", prompt_tokens + 2}}}};
  return reply.dump();
}

// Builds a reply whose tool calls sit in the second choice, behind a first choice with empty
// content. Tests using it therefore also prove that calls are found beyond choices[0]. Ids count
// up from "call0".
std::string ToolCalls(const std::vector<std::pair<std::string, std::string>>& calls) {
  Json tool_calls = Json::array();
  int id = 0;
  for (const auto& [name, arguments] : calls) {
    tool_calls.push_back({{"id", "call" + std::to_string(id++)},
                          {"type", "function"},
                          {"function", {{"name", name}, {"arguments", arguments}}}});
  }
  Json reply = {{"choices",
                 Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", ""}}}},
                              {{"index", 1},
                               {"message", {{"role", "assistant"}, {"tool_calls", tool_calls}}}}})},
                {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
  return reply.dump();
}

// Arrays nested far deeper than any JSON we read: copying or dumping such a
// value recurses once per level.
std::string Deep() { return std::string(200000, '[') + std::string(200000, ']'); }

// A first_role of "system" lets a test see how the schema instruction combines with a system
// message the caller already has.
ChatRequest Ask(std::string first_role = "user") {
  ChatRequest request;
  request.model = "gpt-test";
  request.messages.push_back({first_role, "judge this", {}, "", "", {}});
  return request;
}

// Owns one fake server per test, so queued replies and recorded requests don't leak between tests.
// It must outlive the shapers it makes, since they send to its address.
struct Fixture {
  Fixture() : fake(MUST(FakeProvider::Start())) {}
  std::unique_ptr<FakeProvider> fake;
  ShaperOpenAI Shaper(std::vector<Options> options = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const {
    ClientConfig config;
    // The path prefix belongs to the base address; the client appends the endpoint, giving the
    // target /v1/chat/completions.
    config.base_url = fake->Url() + "/v1";
    config.api_key = "sk-test";
    config.transport.total_timeout = timeout;
    return FromOpenAI(Client(config), options);
  }
  // Parses the body of the request at this index, counted from 0. A missing request throws from
  // at(), so tests can check the count first for a clearer failure.
  Json Sent(size_t index) const { return Json::parse(fake->Requests().at(index).body); }
};

// The first reply is prose followed by broken JSON, which must trigger a corrected second request;
// the second is valid JSON inside a Markdown fence, which must decode without another round.
TEST(ShaperOpenAI, ReasksAfterProseAndBadJsonThenDecodes) {
  Fixture f;
  f.fake->Push(FakeReply::Json(Completion("Let me think. {answer: maybe", 10)));
  f.fake->Push(FakeReply::Json(Completion("```json\n{\"answer\":\"yes\",\"score\":4}\n```", 12)));
  ShaperOpenAI shaper = f.Shaper();
  Verdict verdict;
  CompletionResult got = shaper.CreateChatCompletion(base::Background(), Ask(), &verdict);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(verdict.answer, "yes");
  EXPECT_EQ(verdict.score, 4);
  // Usage covers the failed attempt too: prompts 10 + 12 = 22, totals 12 + 14 = 26.
  EXPECT_EQ(got.response.usage.prompt_tokens, 22);
  EXPECT_EQ(got.response.usage.total_tokens, 26);
  ASSERT_EQ(f.fake->Requests().size(), 2u);
  EXPECT_EQ(f.fake->Requests()[0].target, "/v1/chat/completions");
  EXPECT_EQ(f.fake->Requests()[0].headers.Value("Authorization"), "Bearer sk-test");
  Json second = f.Sent(1);
  // instruction, the user's message, then the corrective pair
  ASSERT_EQ(second["messages"].size(), 4u);
  EXPECT_EQ(second["messages"][2]["role"], "assistant");
  // The rejected reply is echoed from its first brace on; the prose "Let me think. " before it is
  // gone.
  EXPECT_EQ(second["messages"][2]["content"], "{answer: maybe");
  EXPECT_EQ(second["messages"][3]["role"], "user");
  // The corrective user message carries the parse failure, so the model is told what to repair.
  EXPECT_TRUE(
      second["messages"][3]["content"].get<std::string>().starts_with("JSON parsing failed: "));
}

TEST(ShaperOpenAI, TokenCountsOfEveryAttemptSaturateInsteadOfWrapping) {
  // Both attempts claim the most tokens an int64 holds; the first does not
  // parse, so the answer sums both.
  auto reply = [](std::string_view content) {
    Json parsed = Json::parse(Completion(content, 1));
    // Both ends of the range are covered: the prompt and total counts push past the maximum, the
    // completion count past the minimum.
    parsed["usage"] = {{"prompt_tokens", INT64_MAX},
                       {"completion_tokens", INT64_MIN},
                       {"total_tokens", INT64_MAX}};
    return parsed.dump();
  };
  Fixture f;
  f.fake->Push(FakeReply::Json(reply("{answer: maybe")));
  f.fake->Push(FakeReply::Json(reply(R"({"answer":"yes","score":4})")));
  Verdict verdict;
  CompletionResult got = f.Shaper().CreateChatCompletion(base::Background(), Ask(), &verdict);
  ASSERT_FALSE(got.error) << got.error.Message();
  // Wrapped 64-bit sums would give -2 for the prompt tokens and 0 for the completion tokens;
  // clamping keeps the limits.
  EXPECT_EQ(got.response.usage.prompt_tokens, INT64_MAX);
  EXPECT_EQ(got.response.usage.completion_tokens, INT64_MIN);
  EXPECT_EQ(got.response.usage.total_tokens, INT64_MAX);
}

// Re-asking is for answers that fail to decode. An HTTP error status or a time-out has to come
// back after a single request, even though retries are on by default.
TEST(ShaperOpenAI, ProviderErrorsReturnWithoutReask) {
  struct Case {
    std::string name;
    FakeReply reply;
    const base::Error* sentinel;
    // 0 marks a failure that came without an HTTP answer, so there is no status to compare.
    int status;
  };
  FakeReply stall;
  stall.stall = true;
  for (Case& c : std::vector<Case>{
           {"unauthorized", FakeReply::Json(R"({"error":{"message":"bad key"}})", 401),
            &ErrHttpStatus, 401},
           {"server error", FakeReply::Json("oops", 500), &ErrHttpStatus, 500},
           {"time-out", stall, &ErrTransport, 0},
       }) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fake->Push(c.reply);
    // A spare reply that a wrong re-ask would consume; the request count of 1 proves it stayed in
    // the queue.
    f.fake->Push(FakeReply::Json(Completion(R"({"answer":"never"})", 1)));
    Verdict verdict;
    // The stalled reply is cut by the client's time limit.
    CompletionResult got = f.Shaper({}, std::chrono::milliseconds(200))
                               .CreateChatCompletion(base::Background(), Ask(), &verdict);
    ASSERT_TRUE(base::Is(got.error, *c.sentinel)) << got.error.Message();
    if (c.status != 0) {
      EXPECT_EQ(base::As<ApiError>(got.error)->status, c.status);
    }
    EXPECT_EQ(f.fake->Requests().size(), 1u);
    // A failed call leaves the caller's record as it was.
    EXPECT_EQ(verdict.answer, "");
  }
}

// Pins what each mode adds to the same request: an instruction message, a response_format, a tool
// list, or a mix of these. It calls PrepareRequest directly, so no server is involved.
TEST(ShaperOpenAI, EachModeShapesTheRequest) {
  // The schema is built from both the request and the response type, and the instruction quotes
  // both. Changing a field or tag of ChatRequest therefore changes the prompt text as well.
  Schema schema = MUST(NewSchema(DescribeType<ChatRequest>(), DescribeType<Verdict>(), {}));
  std::string instruction =
      "\nAll messages but this system prompt are in JSON. Respond in the following JSON "
      "schema:\n\n    " +
      schema.StringRes +
      "\n\nMake sure to return an instance of such JSON, not the schema itself.\n\t\nAll the user "
      "messages have the following JSON schema:\n\n    " +
      schema.StringReq + "\n";
  struct Case {
    std::string mode;
    std::string first_role;
    size_t messages;
    std::string first_content;
    std::string response_format;  // compact JSON, "" for none
    std::string tools;            // compact JSON, "" for none
  };
  std::string parameters =
      R"({"type":"object","properties":{"answer":{"type":"string"},"score":{"type":"integer"}},"required":["answer","score"]})";
  // In json_schema_mode a leading system message is merged with the instruction, leaving one
  // message, while json_mode puts the instruction in front and keeps both. Despite its name,
  // json_schema_mode sets no response_format; the schema travels in the prompt. Strict mode wraps
  // the record in an object with the single property "Verdict" and forbids additional properties.
  // The tool modes leave the messages alone and put the schema into the function parameters.
  for (
      const Case& c : std::vector<Case>{
          {"json_mode", "system", 2, instruction, R"({"type":"json_object"})", ""},
          {"json_schema_mode", "system", 1, instruction + "\n\n\njudge this", "", ""},
          {"json_schema_mode", "user", 2, instruction, "", ""},
          {"json_strict_mode", "user", 2, instruction,
           R"({"type":"json_schema","json_schema":{"name":"Verdict","schema":{"type":"object","required":["Verdict"],"additionalProperties":false,"properties":{"Verdict":{"type":"object","properties":{"answer":{"type":"string"},"score":{"type":"integer"}},"required":["answer","score"],"additionalProperties":false}},"$defs":{"Verdict":{"type":"object","properties":{"answer":{"type":"string"},"score":{"type":"integer"}},"required":["answer","score"],"additionalProperties":false}}},"strict":true}})",
           ""},
          {"tool_call_mode", "user", 1, "judge this", "",
           R"([{"type":"function","function":{"name":"Verdict","parameters":)" + parameters +
               "}}]"},
          {"tool_call_strict_mode", "user", 1, "judge this", "",
           R"([{"type":"function","function":{"name":"Verdict","strict":true,"parameters":)" +
               parameters + "}}]"},
      }) {
    SCOPED_TRACE(c.mode + " " + c.first_role);
    ChatRequest request = MUST(PrepareRequest(c.mode, Ask(c.first_role), schema));
    Json sent = Json::parse(MUST(EncodeRequest(request)));
    ASSERT_EQ(sent["messages"].size(), c.messages);
    EXPECT_EQ(sent["messages"][0]["content"], c.first_content);
    // Json keeps keys in insertion order, so these string comparisons pin the key order as well as
    // the values.
    EXPECT_EQ(sent.contains("response_format") ? sent["response_format"].dump() : "",
              c.response_format);
    EXPECT_EQ(sent.contains("tools") ? sent["tools"].dump() : "", c.tools);
    EXPECT_EQ(sent["model"], "gpt-test");
  }
  // An unknown mode is reported as an error while the request is being prepared, before anything
  // could be sent.
  base::Result<ChatRequest> unknown = PrepareRequest("yaml_mode", Ask(), schema);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "mode 'yaml_mode' is not supported for OpenAI");
}

// Covers the reading side of the modes: strict replies are unwrapped from their "Verdict"
// property, tool modes take the call arguments, and a reply with nothing to read gives an error
// that fits the mode.
TEST(ShaperOpenAI, ReadsTheAnswerOfEachMode) {
  struct Case {
    std::string mode;
    std::string reply;
    std::string want_answer;  // "" when the call fails
    std::string want_error;
  };
  for (const Case& c : std::vector<Case>{
           {"json_strict_mode", Completion(R"({"Verdict":{"answer":"wrapped","score":1}})", 1),
            "wrapped", ""},
           {"json_mode", Completion("", 1), "",
            "received empty response from model - the model may not support the 'json_object' "
            "response format. Try using ModeJSONSchema or ModeToolCall instead"},
           {"json_schema_mode", R"({"choices":[],"usage":{"prompt_tokens":3}})", "",
            "received empty response from model"},
           {"tool_call_mode", ToolCalls({{"Verdict", R"({"answer":"tool","score":2})"}}), "tool",
            ""},
           {"tool_call_mode", Completion("no tools", 1), "",
            "received no tool calls from model, expected at least 1"},
           // Replies nested too deeply to copy or dump are not read as JSON.
           {"json_strict_mode", Completion(R"({"Verdict":)" + Deep() + "}", 1), "", ""},
           {"tool_call_mode",
            ToolCalls({{"Verdict", R"({"answer":)" + Deep() + "}"}, {"Verdict", "{}"}}), "",
            "tool call Verdict: arguments are not a JSON object"},
       }) {
    SCOPED_TRACE(c.mode);
    Fixture f;
    f.fake->Push(FakeReply::Json(c.reply));
    Verdict verdict;
    // With no retries the first failure is the final result, so one queued reply per row is
    // enough.
    CompletionResult got = f.Shaper({WithMode(c.mode), WithMaxRetries(0)})
                               .CreateChatCompletion(base::Background(), Ask(), &verdict);
    // An empty want_error means the call must succeed. The deeply nested strict reply takes this
    // branch too, with the answer left empty. Failing rows compare the message alone.
    if (c.want_error.empty()) {
      ASSERT_FALSE(got.error) << got.error.Message();
      EXPECT_EQ(verdict.answer, c.want_answer);
    } else {
      EXPECT_EQ(got.error.Message(), c.want_error);
    }
  }
}

// When more than one function was offered, the function's name is added to the arguments under
// "type", so {"q":"x"} from search becomes {"q":"x","type":"search"}. The text passes through
// unchanged when there is a single function, when the object already has a "kind" key, or when it
// is not JSON or is nested too deeply.
TEST(ShaperOpenAI, ToolCallTaggingNamesTheVariant) {
  struct Case {
    std::string arguments, name;
    size_t functions;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"q":"x"})", "search", 2, R"({"q":"x","type":"search"})"},
           {R"({"kind":"search"})", "search", 2, R"({"kind":"search"})"},
           {R"({"q":"x"})", "search", 1, R"({"q":"x"})"},
           {R"({"q":)" + Deep() + "}", "search", 2, R"({"q":)" + Deep() + "}"},
           {"not json", "search", 2, "not json"},
           {"not json", "search", 1, "not json"},
       }) {
    // Shortened because the deeply nested row is 400,000 brackets long and would flood the failure
    // output.
    SCOPED_TRACE(c.arguments.substr(0, 40));
    EXPECT_EQ(TagToolCall(c.arguments, c.name, c.functions), c.want);
  }
}

// Pins the defaults callers get without options: json_schema_mode, three retries and no
// validation. Options apply in list order, so the second WithMode replaces the first.
TEST(ShaperOpenAI, OptionsDefaultAndLaterWins) {
  Fixture f;
  ShaperOpenAI plain = f.Shaper();
  EXPECT_EQ(plain.Mode(), "json_schema_mode");
  EXPECT_EQ(plain.MaxRetries(), 3);
  EXPECT_FALSE(plain.Validate());
  EXPECT_EQ(plain.Provider(), "OpenAI");
  EXPECT_EQ(f.Shaper({WithMode("tool_call_mode"), WithMode("json_mode")}).Mode(), "json_mode");
}

}  // namespace
}  // namespace vantic::shaper::openai

namespace vantic::shaper::openai {
namespace {

using testing::Reply;
using testing::Search;

TEST(ShaperOpenAIUnion, ReasksWithTheUnionCorrection) {
  Fixture f;
  // The object has the text field of a Reply but no "type". The variant is not guessed from the
  // fields; the value is rejected and the model is asked again.
  f.fake->Push(FakeReply::Json(Completion(R"({"text":"no kind"})", 3)));
  f.fake->Push(FakeReply::Json(
      Completion(R"([{"type":"search","query":"q"},{"type":"reply","text":"t"}])", 1)));
  auto got = f.Shaper({WithMode("json_mode")})
                 .CreateChatCompletionUnion<Search, Reply>(base::Background(), Ask(),
                                                           {.Discriminator = "type"});
  ASSERT_FALSE(got.error) << got.error.Message();
  // A JSON array yields several records in reply order, and std::get throws if an element holds
  // the other variant.
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(std::get<Search>(got.values[0]).query, "q");
  EXPECT_EQ(std::get<Reply>(got.values[1]).text, "t");
  // Usage sums over both attempts here as well: 3 + 1 = 4.
  EXPECT_EQ(got.response->usage.prompt_tokens, 4);
  Json second = f.Sent(1);
  // The last message of the second request quotes the discriminator value that was found, empty
  // here because the key was absent.
  EXPECT_TRUE(second["messages"].back()["content"].get<std::string>().starts_with(
      "Union type error: invalid discriminator value \"\""));
}

// The arguments carry no "type" key; each call's function name supplies the discriminator, which
// is how two calls become a Search and a Reply.
TEST(ShaperOpenAIUnion, ToolCallsNameTheirVariants) {
  Fixture f;
  f.fake->Push(
      FakeReply::Json(ToolCalls({{"search", R"({"query":"q"})"}, {"reply", R"({"text":"t"})"}})));
  UnionOptions options{.Discriminator = "type", .RequireToolCall = true};
  auto got = f.Shaper({WithMode("tool_call_mode")})
                 .CreateChatCompletionUnion<Search, Reply>(base::Background(), Ask(), options);
  ASSERT_FALSE(got.error) << got.error.Message();
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(std::get<Search>(got.values[0]).query, "q");
  EXPECT_EQ(std::get<Reply>(got.values[1]).text, "t");
  Json first = f.Sent(0);
  EXPECT_EQ(first["tool_choice"], "required");
  // One tool is offered per variant, in the order of the template arguments, and named after its
  // discriminator value.
  EXPECT_EQ(first["tools"][0]["function"]["name"], "search");
  EXPECT_EQ(first["tools"][1]["function"]["description"], "Execute reply action");
}

// Strict mode needs one named record to wrap, which a union does not give. The refusal has to come
// before any request goes out, so no reply is queued.
TEST(ShaperOpenAIUnion, StrictModeRefusesAUnionClearly) {
  Fixture f;
  auto got = f.Shaper({WithMode("json_strict_mode")})
                 .CreateChatCompletionUnion<Search, Reply>(base::Background(), Ask(),
                                                           {.Discriminator = "type"});
  EXPECT_EQ(got.error.Message(),
            "mode 'json_strict_mode' needs a response schema of one named record");
  EXPECT_TRUE(f.fake->Requests().empty());
}

}  // namespace
}  // namespace vantic::shaper::openai
