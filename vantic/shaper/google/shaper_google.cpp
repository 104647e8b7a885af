/*
 * Runs structured chat over Gemini for each supported mode. PrepareCall puts the schema into the
 * call, either as a leading instruction (the JSON modes) or as a function declaration (the tool
 * modes); the client sends it, and InternalChat reduces the response to one JSON text. For a new
 * attempt AppendErrorToRequest extends a copy of the request, and the usage methods carry token
 * counts from one response to another. Streaming follows the same preparation but forwards text as
 * it arrives, and covers fewer modes.
 */
#include "vantic/shaper/google/shaper_google.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/json/dump.h"

namespace vantic::shaper::google {

namespace {

using Json = nlohmann::ordered_json;

Content TextContent(std::string role, std::string text) {
  Content content;
  content.role = std::move(role);
  content.parts.push_back(Part{std::move(text), std::nullopt, std::nullopt});
  return content;
}

Content Instruction(const std::string& schema_text) {
  return TextContent("user",
                     "You are a helpful assistant that responds with valid JSON according to the "
                     "following schema:\n\n" +
                         schema_text + "\n\nRespond with valid JSON only.");
}

// The text stays empty. A response that did arrive is kept beside the error, so its token usage
// can still be read.
Attempt<GoogleResponse> Failed(base::Error error, std::optional<GoogleResponse> response) {
  return {std::string(), std::move(response), std::move(error)};
}

// The first non-empty text of the first candidate, "" when there is none.
std::string FirstText(const GoogleResponse& response) {
  if (response.Candidates.empty() || !response.Candidates[0].content) return "";
  for (const Part& part : response.Candidates[0].content->parts) {
    if (!part.text.empty()) return part.text;
  }
  return "";
}

// The member named after the record, as JSON; "null" when it is missing.
std::string Unwrap(const std::string& text, const std::string& name) {
  // For the name "User", {"User":{"age":3}} gives {"age":3}. Text that is not JSON, or is JSON but
  // no object, gives "null" as well.
  Json object = base::ParseUntrustedJson<Json>(text);
  if (object.is_discarded() || !object.is_object() || !object.contains(name)) return "null";
  return object[name].dump();
}

}  // namespace

ShaperGoogle::ShaperGoogle(Client client, const std::vector<Options>& options)
    : ProviderShaper(kProvider, options), client_(std::move(client)) {}

ShaperGoogle FromGoogle(Client client, const std::vector<Options>& options) {
  return ShaperGoogle(std::move(client), options);
}

// Builds the call without changing the request, so the instruction or declaration is made afresh
// for each attempt and does not pile up when an amended request comes back. An unknown mode, or a
// tool mode without a record name, fails here before any network traffic.
base::Result<GenerateCall> ShaperGoogle::PrepareCall(const GoogleRequest& request,
                                                     const Schema& schema) const {
  const std::string& mode = options_.mode;
  GenerateCall call;
  call.model = request.Model;
  call.safety_settings = request.SafetySettings;
  if (mode == kModeJson || mode == kModeJsonSchema) {
    call.contents.push_back(Instruction(schema.StringRes));
  } else if (mode == kModeJsonStrict) {
    // The instruction shows the wrapped shape that the answer is read in.
    call.contents.push_back(Instruction(TRY(StrictWrapperSchema(schema))));
  } else if (mode == kModeToolCall || mode == kModeToolCallStrict) {
    std::string name = NameFromRef(schema);
    if (name.empty()) {
      return base::Errorf("mode '%s' needs a response schema of one named record", mode);
    }
    // Starts with an object schema without properties, which stays in place when no function in
    // the schema bears the record's name.
    FunctionDeclaration declaration{name, schema.description,
                                    R"({"type":"object","properties":{},"required":[]})"};
    for (const FunctionDefinition& function : schema.Functions) {
      if (function.name == name) declaration.parameters = function.parameters;
    }
    // The tool modes declare exactly this one function and add no instruction text.
    call.functions.push_back(std::move(declaration));
  } else {
    return base::Errorf("mode '%s' is not supported for %s", mode, kProvider);
  }
  // The request's own contents come after the instruction, so the model reads the schema first.
  call.contents.insert(call.contents.end(), request.Contents.begin(), request.Contents.end());
  return call;
}

Attempt<GoogleResponse> ShaperGoogle::InternalChat(const base::Context& ctx,
                                                   const GoogleRequest& request,
                                                   const Schema& schema) const {
  base::Result<GenerateCall> call = PrepareCall(request, schema);
  if (!call.ok()) return Failed(call.error(), std::nullopt);
  base::Result<GoogleResponse> called = client_.GenerateContent(ctx, *call);
  if (!called.ok()) return Failed(called.error(), std::nullopt);
  // A reference into `called`: the response is moved out at each return below, so everything read
  // from it must be read before that.
  GoogleResponse& response = *called;
  const std::string& mode = options_.mode;
  if (mode == kModeJson || mode == kModeJsonSchema) {
    // Braced initializers are evaluated left to right, so FirstText reads the response before it
    // is moved away.
    return {FirstText(response), std::move(response), base::Error()};
  }
  if (mode == kModeJsonStrict) {
    std::string text = FirstText(response);
    // An empty reply skips Unwrap, which would turn it into "null"; the caller thus sees "" when
    // the model sent no text.
    if (!text.empty()) text = Unwrap(std::string(ExtractJSON(text)), NameFromRef(schema));
    return {std::move(text), std::move(response), base::Error()};
  }
  // The tool modes: every function call of every candidate, in order.
  std::vector<const FunctionCall*> calls;
  for (const Candidate& candidate : response.Candidates) {
    if (!candidate.content) continue;
    for (const Part& part : candidate.content->parts) {
      // These pointers refer into the response, so they are used up before it is moved into the
      // result.
      if (part.functionCall) calls.push_back(&*part.functionCall);
    }
  }
  // A plain text answer in a tool mode counts as a failure, but the response goes along with the
  // error.
  if (calls.empty()) {
    return Failed(base::Error::New("received no tool calls from model, expected at least 1"),
                  std::move(response));
  }
  size_t functions = call->functions.size();
  auto arguments = [](const FunctionCall& call) {
    // A call without arguments counts as an empty object, so that there is still JSON to read.
    return call.args.text.empty() ? std::string("{}") : call.args.text;
  };
  // One call gives its text directly and several give a JSON array, so the result's shape depends
  // on the number of calls. The single text is not parsed here.
  if (calls.size() == 1) {
    std::string text = TagToolCall(arguments(*calls[0]), calls[0]->name, functions);
    return {std::move(text), std::move(response), base::Error()};
  }
  Json array = Json::array();
  for (const FunctionCall* function_call : calls) {
    Json object = base::ParseUntrustedJson<Json>(
        TagToolCall(arguments(*function_call), function_call->name, functions));
    // One call with unreadable arguments fails the attempt; the calls already collected are not
    // returned.
    if (object.is_discarded()) {
      return Failed(base::Errorf("function call %s: arguments are not JSON", function_call->name),
                    std::move(response));
    }
    array.push_back(std::move(object));
  }
  return {array.dump(), std::move(response), base::Error()};
}

std::optional<GoogleRequest> ShaperGoogle::AppendErrorToRequest(const GoogleRequest& request,
                                                                std::string_view reply,
                                                                std::string_view correction) const {
  // Works on a copy, leaving the caller's request as it was. The reply goes before the correction,
  // so the model sees its own answer and then what was wrong with it.
  GoogleRequest amended = request;
  amended.Contents.push_back(TextContent("model", std::string(reply)));
  amended.Contents.push_back(TextContent("user", std::string(correction)));
  return amended;
}

UsageSum ShaperGoogle::CountUsageFromResponse(const std::optional<GoogleResponse>& response,
                                              UsageSum sum) const {
  // A missing response or one without usage leaves the sum unchanged.
  if (response && response->Usage) {
    sum.InputTokens = AddTokens(sum.InputTokens, response->Usage->promptTokenCount);
    sum.OutputTokens = AddTokens(sum.OutputTokens, response->Usage->candidatesTokenCount);
    sum.TotalTokens = AddTokens(sum.TotalTokens, response->Usage->totalTokenCount);
  }
  return sum;
}

GoogleResponse ShaperGoogle::AddUsageSumToResponse(GoogleResponse response,
                                                   const UsageSum& sum) const {
  // Usage is created when absent, so the sum is not lost. The sum is added to the response's own
  // counts; it must not already include them, or they count twice.
  if (!response.Usage) response.Usage = UsageMetadata();
  UsageMetadata& usage = *response.Usage;
  usage.promptTokenCount = AddTokens(usage.promptTokenCount, sum.InputTokens);
  usage.candidatesTokenCount = AddTokens(usage.candidatesTokenCount, sum.OutputTokens);
  usage.totalTokenCount = AddTokens(usage.totalTokenCount, sum.TotalTokens);
  return response;
}

GoogleResponse ShaperGoogle::EmptyResponseWithUsageSum(const UsageSum& sum) const {
  GoogleResponse response;
  // The values are positional: prompt, candidates, total. Each is narrowed to int32_t.
  response.Usage = UsageMetadata{SaturatedTokens<int32_t>(sum.InputTokens),
                                 SaturatedTokens<int32_t>(sum.OutputTokens),
                                 SaturatedTokens<int32_t>(sum.TotalTokens)};
  return response;
}

std::optional<GoogleResponse> ShaperGoogle::EmptyResponseWithResponseUsage(
    const std::optional<GoogleResponse>& response) const {
  if (!response) return std::nullopt;
  // Just the usage is copied, without candidates. No response gives nullopt, while a response
  // without usage gives one that has none either.
  GoogleResponse usage_only;
  usage_only.Usage = response->Usage;
  return usage_only;
}

base::Result<TextPipe> ShaperGoogle::InternalChatStream(const base::Context& ctx,
                                                        const GoogleRequest& request,
                                                        const Schema& schema) const {
  const std::string& mode = options_.mode;
  if (mode == kModeToolCall || mode == kModeToolCallStrict) {
    return base::Error::New("streaming with tool calls is not supported for Google");
  }
  // Strict JSON mode is refused here too: its answer is wrapped and Unwrap needs the whole text,
  // whereas pieces are passed on as they come.
  if (mode != kModeJson && mode != kModeJsonSchema) {
    return base::Errorf("mode '%s' is not supported for %s", mode, kProvider);
  }
  GenerateCall call = TRY(PrepareCall(request, schema));
  // The reader captures copies of the client and the call, so it does not depend on this object or
  // the caller's request staying alive.
  Client client = client_;
  return StartReplyStream(
      ctx, "gemini-stream",
      [client, call](const base::Context& reading, const std::function<void()>& opened,
                     const TextPipe& pieces) {
        return client.GenerateContentStream(reading, call, [&](const GoogleResponse& piece) {
          // Called for every decoded piece, before its content is looked at, so a piece without
          // text also marks the stream as opened.
          opened();
          if (piece.Candidates.empty() || !piece.Candidates[0].content) return true;
          for (const Part& part : piece.Candidates[0].content->parts) {
            if (part.text.empty()) continue;
            // Answering false when a write fails stops the reading, since no one takes the text
            // any more.
            if (!pieces.Write(reading, part.text).ok()) return false;
          }
          return true;
        });
      });
}

}  // namespace vantic::shaper::google
