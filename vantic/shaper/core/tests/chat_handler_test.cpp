/*
 * Runs ChatHandler against a provider held in memory and checks its loop of asking, parsing,
 * optional validation and re-asking, along with the option defaults and field docs. A test scripts
 * the replies; an InternalChat call records its request and takes the next reply, and the test
 * then reads back the filled record, the error, the token counts and the recorded requests.
 * DefaultAppendErrorToRequest, which builds the corrective messages between tries, is also called
 * directly on requests of unusual shapes.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantic/shaper/core/shaper.h"

namespace vantic::shaper {
namespace {

struct ChatMessage {
  std::string role;
  std::string content;
  LARIMO_RECORD(ChatMessage, "shapertest.ChatMessage", LARIMO_FIELD(role, R"(json:"role")"),
                LARIMO_FIELD(content, R"(json:"content")"))
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  LARIMO_RECORD(ChatRequest, "shapertest.ChatRequest", LARIMO_FIELD(model, R"(json:"model")"),
                LARIMO_FIELD(messages, R"(json:"messages")"))
};

// InternalChat and EmptyResponseWithUsageSum fill these fields by position, so their order must
// stay prompt, completion, total.
struct ChatResponse {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
};

struct Verdict {
  std::string answer;
  int score = 0;
  LARIMO_RECORD(Verdict, "shapertest.Verdict", LARIMO_FIELD(answer, R"(json:"answer")"),
                LARIMO_FIELD(score, R"(json:"score")"))
  base::Result<void> Validate() const {
    // Zero passes; only a negative score fails. The text reappears word for word in the corrective
    // message that ValidationFailureIsReasked compares.
    if (score < 0) return base::Error::New("score must not be negative");
    return base::Ok();
  }
};

// A provider that answers from a script and records every request.
template <typename Request>
class ScriptedShaperOf : public Shaper<Request, ChatResponse> {
 public:
  struct Reply {
    std::string text;
    int64_t prompt_tokens = 0;
    // Left at its default for a call that succeeds; when set, it is returned next to the text and
    // the usage, so a failed call can still report tokens.
    base::Error error;
  };

  // Validation is off unless a test asks for it, so Verdict::Validate plays no part in the tests
  // that pass only replies and a retry count.
  ScriptedShaperOf(std::vector<Reply> replies, int max_retries, bool validate = false)
      : replies_(replies.begin(), replies.end()), max_retries_(max_retries), validate_(validate) {}

  ChatResponse AddUsageSumToResponse(ChatResponse response, const UsageSum& sum) const override {
    // Adds onto the response's own counts instead of replacing them, so a sum passed in here must
    // not already include this response or its tokens count twice.
    response.prompt_tokens += sum.InputTokens;
    response.completion_tokens += sum.OutputTokens;
    response.total_tokens += sum.TotalTokens;
    return response;
  }
  UsageSum CountUsageFromResponse(const std::optional<ChatResponse>& response,
                                  UsageSum sum) const override {
    // A call without a response leaves the sum as it was.
    if (response) {
      sum.InputTokens += response->prompt_tokens;
      sum.OutputTokens += response->completion_tokens;
      sum.TotalTokens += response->total_tokens;
    }
    return sum;
  }
  std::optional<ChatResponse> EmptyResponseWithResponseUsage(
      const std::optional<ChatResponse>& response) const override {
    return response;
  }
  ChatResponse EmptyResponseWithUsageSum(const UsageSum& sum) const override {
    return {sum.InputTokens, sum.OutputTokens, sum.TotalTokens};
  }
  Attempt<ChatResponse> InternalChat(const base::Context&, const Request& request,
                                     const Schema& schema) const override {
    // The handler calls this through a const interface, so the script and the records are mutable
    // and this lock guards them.
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    schemas_.push_back(schema.StringRes);
    // Replies are used up in order, one per call. A script needs at least as many as the handler
    // will make calls, because front() on an empty deque is undefined.
    Reply reply = replies_.front();
    replies_.pop_front();
    // Every call costs one completion token: a reply scripted with 10 prompt tokens reports 10, 1
    // and 11.
    ChatResponse response{reply.prompt_tokens, 1, reply.prompt_tokens + 1};
    return {reply.text, response, reply.error};
  }
  const Logger& Log() const override { return logger_; }
  int MaxRetries() const override { return max_retries_; }
  std::string Mode() const override { return std::string(kModeJsonSchema); }
  std::string Provider() const override { return "Scripted"; }
  bool Validate() const override { return validate_; }

  std::vector<Request> Requests() const {
    // Returns a copy taken under the lock, so the caller can inspect it without holding mu_. With
    // a pointer request type the copy still shares the pointed-to requests.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::deque<Reply> replies_;
  mutable std::vector<Request> requests_;
  mutable std::vector<std::string> schemas_;
  int max_retries_;
  bool validate_;
  Logger logger_;
};

using ScriptedShaper = ScriptedShaperOf<ChatRequest>;

ChatRequest UserAsks(std::string text) {
  ChatRequest request;
  request.model = "m";
  request.messages.push_back({"user", std::move(text)});
  return request;
}

TEST(ShaperChatHandler, ReasksAfterBadJsonAndSumsUsage) {
  // Three replies for up to three re-asks: the first has an object that is never closed, the
  // second a trailing comma, and the third decodes although its key is spelled "Answer" and it
  // carries an extra field.
  ScriptedShaper client({{"Here you go: {answer: yes", 10},
                         {"Sure!\n```json\n{\"answer\":\"no\",}\n``` bye", 12},
                         {"```json\n{\"Answer\":\"yes\",\"score\":3,\"extra\":true}\n```", 11}},
                        3);
  Verdict verdict;
  HandlerResult<ChatResponse> got =
      ChatHandler(client, base::Background(), UserAsks("is it?"), &verdict);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(verdict.answer, "yes");
  EXPECT_EQ(verdict.score, 3);
  ASSERT_TRUE(got.response);
  // The usage of the failed tries counts too: 10 + 12 + 11 = 33.
  EXPECT_EQ(got.response->prompt_tokens, 33);
  // Each re-ask carries one more corrective pair after the caller's messages.
  std::vector<ChatRequest> requests = client.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].messages.size(), 1u);
  ASSERT_EQ(requests[2].messages.size(), 5u);
  EXPECT_EQ(requests[1].messages[1].role, "assistant");
  // The assistant message quotes only the JSON part of the reply; the lead-in "Here you go: " is
  // cut. With no closing brace to stop at, the part runs to the end of the text.
  EXPECT_EQ(requests[1].messages[1].content, "{answer: yes");
  EXPECT_EQ(requests[1].messages[2].role, "user");
  EXPECT_TRUE(requests[1].messages[2].content.starts_with("JSON parsing failed: "));
  EXPECT_TRUE(requests[1].messages[2].content.ends_with(". Fix the syntax and retry."));
  // The third request reads user, assistant, user, assistant, user, so index 3 is the second bad
  // reply, without its code fence and the closing "bye".
  EXPECT_EQ(requests[2].messages[3].content, "{\"answer\":\"no\",}");
}

TEST(ShaperChatHandler, GivesUpAfterTheLastReask) {
  struct Case {
    std::string name;
    int max_retries;
    std::vector<ScriptedShaper::Reply> replies;
    size_t calls;
    int64_t prompt_tokens;
  };
  // The count is of re-asks, not calls: 0 still makes one call and 1 makes two, costing 2 + 3 = 5
  // prompt tokens. With -1 the provider is never called, which is why that case can have an empty
  // script.
  for (const Case& c : std::vector<Case>{
           {"no re-asks", 0, {{"prose only", 5}}, 1, 5},
           {"negative count", -1, {}, 0, 0},
           {"empty replies", 1, {{"", 2}, {"   ", 3}}, 2, 5},
       }) {
    SCOPED_TRACE(c.name);
    ScriptedShaper client(c.replies, c.max_retries);
    Verdict verdict;
    HandlerResult<ChatResponse> got =
        ChatHandler(client, base::Background(), UserAsks("q"), &verdict);
    EXPECT_TRUE(base::Is(got.error, ErrMaxRetries));
    EXPECT_EQ(got.error.Message(), "hit max retry attempts");
    EXPECT_EQ(client.Requests().size(), c.calls);
    // A response comes back even on giving up, and even when no call was made, so the caller can
    // read the usage.
    ASSERT_TRUE(got.response);
    EXPECT_EQ(got.response->prompt_tokens, c.prompt_tokens);
  }
}

TEST(ShaperChatHandler, ProviderFailureEndsWithoutReask) {
  base::Error refused = base::Error::New("status 401");
  // The first reply is bad JSON and leads to a re-ask; the second is a provider error and ends the
  // loop although retries remain. The third would decode, so a wrong extra call would show up as
  // success.
  ScriptedShaper client({{"not json", 7}, {"", 4, refused}, {R"({"answer":"late"})", 1}}, 3);
  Verdict verdict;
  HandlerResult<ChatResponse> got =
      ChatHandler(client, base::Background(), UserAsks("q"), &verdict);
  EXPECT_TRUE(got.error.SameAs(refused));
  EXPECT_EQ(client.Requests().size(), 2u);
  ASSERT_TRUE(got.response);
  // The 7 tokens of the first call are not added here, unlike on the path that runs out of
  // retries.
  EXPECT_EQ(got.response->prompt_tokens, 4);  // the failed call's usage only
}

TEST(ShaperChatHandler, ValidationFailureIsReasked) {
  // Both replies are well-formed JSON, so only the validation step can cause the re-ask.
  ScriptedShaper client({{R"({"answer":"x","score":-1})", 1}, {R"({"answer":"x","score":2})", 1}},
                        3, /*validate=*/true);
  Verdict verdict;
  HandlerResult<ChatResponse> got =
      ChatHandler(client, base::Background(), UserAsks("q"), &verdict);
  ASSERT_FALSE(got.error);
  EXPECT_EQ(verdict.score, 2);
  std::vector<ChatRequest> requests = client.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].messages.back().content,
            "Validation failed: score must not be negative. Fix the values and retry.");
}

TEST(ShaperChatHandler, FieldDocsComeFromTheContext) {
  ScriptedShaper client({{R"({"answer":"a","score":1})", 1}}, 0);
  Verdict verdict;
  base::Context ctx =
      ContextWithFieldDocs(base::Background(), {{"shapertest.Verdict", "the verdict"}});
  ASSERT_FALSE(ChatHandler(client, ctx, UserAsks("q"), &verdict).error);
  // The docs are looked up by the record's registered name, the one given to LARIMO_RECORD, not by
  // the C++ type name.
  EXPECT_EQ(FieldDocsFromContext(ctx)->at("shapertest.Verdict"), "the verdict");
  EXPECT_FALSE(FieldDocsFromContext(base::Background()));
}

// Message records the corrective exchange must fill as far as they can.
struct ContentOnly {
  std::string content;
};
// Role is text and gets filled despite its capital; Content is a list of parts, so the text has
// nowhere to go and it stays empty.
struct CapitalRoleNoTextContent {
  std::string Role;
  std::vector<std::string> Content;  // parts, not one text
};
// An enum cannot take the role text, so role keeps its default while content is still filled.
struct EnumRole {
  enum class Who { kNobody } role = Who::kNobody;
  std::string content;
};
template <typename Message>
struct RequestOf {
  std::vector<Message> messages;
};
struct CapitalMessages {
  std::vector<ChatMessage> Messages;
};
struct TextMessages {
  std::string messages;  // not a list
};

TEST(ShaperChatHandler, CorrectiveExchangeFillsWhatTheMessageRecordHas) {
  using internal::DefaultAppendErrorToRequest;
  // Two messages are appended even to an empty list: first the bad reply, then the correction.
  auto content_only = DefaultAppendErrorToRequest(RequestOf<ContentOnly>{}, "{bad", "fix it");
  ASSERT_EQ(content_only.messages.size(), 2u);
  EXPECT_EQ(content_only.messages[0].content, "{bad");
  EXPECT_EQ(content_only.messages[1].content, "fix it");

  auto capital = DefaultAppendErrorToRequest(RequestOf<CapitalRoleNoTextContent>{}, "{bad", "fix");
  ASSERT_EQ(capital.messages.size(), 2u);
  EXPECT_EQ(capital.messages[0].Role, "assistant");
  EXPECT_EQ(capital.messages[1].Role, "user");
  EXPECT_TRUE(capital.messages[1].Content.empty());

  auto enum_role = DefaultAppendErrorToRequest(RequestOf<EnumRole>{}, "{bad", "fix");
  ASSERT_EQ(enum_role.messages.size(), 2u);
  EXPECT_EQ(enum_role.messages[0].role, EnumRole::Who::kNobody);
  EXPECT_EQ(enum_role.messages[1].content, "fix");

  auto capital_list = DefaultAppendErrorToRequest(CapitalMessages{}, "{bad", "fix");
  ASSERT_EQ(capital_list.Messages.size(), 2u);
  EXPECT_EQ(capital_list.Messages[0].role, "assistant");
  EXPECT_EQ(capital_list.Messages[1].content, "fix");

  // Without a list to append to, the request comes back unchanged, and the correction is dropped
  // without an error.
  EXPECT_EQ(DefaultAppendErrorToRequest(TextMessages{"as is"}, "{bad", "fix").messages, "as is");
}

TEST(ShaperChatHandler, CorrectiveExchangeReachesARequestHeldThroughAPointer) {
  auto given = std::make_shared<ChatRequest>(UserAsks("judge"));
  std::shared_ptr<ChatRequest> amended =
      internal::DefaultAppendErrorToRequest(given, "{bad", "fix it");
  ASSERT_NE(amended, nullptr);
  EXPECT_NE(amended, given);              // a copy, in the same form
  EXPECT_EQ(given->messages.size(), 1u);  // the caller's record stays
  ASSERT_EQ(amended->messages.size(), 3u);
  EXPECT_EQ(amended->messages[1].role, "assistant");
  EXPECT_EQ(amended->messages[1].content, "{bad");
  EXPECT_EQ(amended->messages[2].role, "user");
  EXPECT_EQ(amended->messages[2].content, "fix it");
  // A null pointer stays null; no request is made up for it.
  EXPECT_EQ(internal::DefaultAppendErrorToRequest(std::shared_ptr<ChatRequest>(), "r", "c"),
            nullptr);
  auto plain = std::make_shared<TextMessages>();
  // With nothing to amend, the same pointer comes back, not a copy.
  EXPECT_EQ(internal::DefaultAppendErrorToRequest(plain, "r", "c"), plain);

  // Through the handler: the re-ask carries the exchange.
  ScriptedShaperOf<std::shared_ptr<ChatRequest>> client(
      {{"{answer: yes", 1}, {R"({"answer":"yes","score":1})", 1}}, 3);
  Verdict verdict;
  HandlerResult<ChatResponse> got = ChatHandler(client, base::Background(), given, &verdict);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(verdict.answer, "yes");
  std::vector<std::shared_ptr<ChatRequest>> requests = client.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The client recorded pointers, so had the handler amended the request in place, this first
  // entry would show three messages as well.
  EXPECT_EQ(requests[0]->messages.size(), 1u);
  ASSERT_EQ(requests[1]->messages.size(), 3u);
  EXPECT_TRUE(requests[1]->messages[2].content.starts_with("JSON parsing failed: "));
}

TEST(ShaperOptions, LaterRecordsWin) {
  ResolvedOptions defaults = ResolveOptions({});
  EXPECT_EQ(defaults.mode, "json_schema_mode");
  EXPECT_EQ(defaults.max_retries, 3);
  EXPECT_FALSE(defaults.validate);
  ResolvedOptions set =
      ResolveOptions({WithMode("tool_call_mode"), WithMaxRetries(1), WithMode("json_mode")});
  EXPECT_EQ(set.mode, "json_mode");
  EXPECT_EQ(set.max_retries, 1);
}

}  // namespace
}  // namespace vantic::shaper
