/*
 * Implements the OpenAI side of the structured-output shaper: it adapts a request to the chosen
 * mode, performs one model call and extracts the JSON text of the answer. PrepareRequest and
 * InternalChat must agree for each mode, since the way a schema is requested decides where the
 * answer is found. Failed attempts still carry their token usage when a response arrived, and the
 * usage methods below fold those counts into totals. Streaming has its own path, which asks for an
 * array and forwards the text as it arrives.
 */
#include "vantic/shaper/openai/shaper_openai.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/json/dump.h"

namespace vantic::shaper::openai {

namespace {

using Json = nlohmann::ordered_json;

// Embeds both schemas: the one the answer must follow and the one that describes the user
// messages.
std::string JsonInstruction(const Schema& schema) {
  return "\nAll messages but this system prompt are in JSON. Respond in the following JSON "
         "schema:\n\n    " +
         schema.StringRes +
         "\n\nMake sure to return an instance of such JSON, not the schema itself.\n\t\nAll the "
         "user messages have the following JSON schema:\n\n    " +
         schema.StringReq + "\n";
}

// Shifts the existing messages back by one, so the instruction comes before anything the caller
// wrote.
void Prepend(ChatRequest& request, std::string content) {
  ChatMessage system;
  system.role = "system";
  system.content = std::move(content);
  request.messages.insert(request.messages.begin(), std::move(system));
}

// Keeps the token counts of a failed attempt but drops its choices, so the tokens can be counted
// without passing on an unusable answer.
ChatResponse UsageOnly(const ChatResponse& response) {
  ChatResponse usage_only;
  usage_only.usage = response.usage;
  return usage_only;
}

Attempt<ChatResponse> Failed(base::Error error, std::optional<ChatResponse> response) {
  return {std::string(), std::move(response), std::move(error)};
}

}  // namespace

// Works on its own copy of the request, so the caller's original stays unchanged and can be
// prepared again. An unknown mode is an error, not a fallback.
base::Result<ChatRequest> PrepareRequest(std::string_view mode, ChatRequest request,
                                         const Schema& schema) {
  if (mode == kModeJson) {
    Prepend(request, JsonInstruction(schema));
    request.response_format = ResponseFormat{"json_object", std::nullopt};
  } else if (mode == kModeJsonStrict) {
    // The name becomes the wrapper key, so a response schema without a single named record, such
    // as a union, cannot use this mode.
    std::string name = NameFromRef(schema);
    if (name.empty()) {
      return base::Errorf("mode '%s' needs a response schema of one named record", mode);
    }
    Prepend(request, JsonInstruction(schema));
    JsonSchemaFormat format;
    format.name = name;
    format.description = schema.description;
    // The schema describes an object holding the record under its name. InternalChat removes that
    // layer with the same NameFromRef, so the two must change together.
    format.schema.text = TRY(StrictWrapperSchema(schema));
    format.strict = true;
    request.response_format = ResponseFormat{"json_schema", std::move(format)};
  } else if (mode == kModeJsonSchema) {
    // This mode relies on the prompt alone and sets no response format. A leading system message
    // is extended, not preceded by a second one, with the instruction placed before the caller's
    // text.
    if (!request.messages.empty() && request.messages.front().role == "system") {
      ChatMessage& first = request.messages.front();
      first.content = JsonInstruction(schema) + "\n\n\n" + first.content;
    } else {
      Prepend(request, JsonInstruction(schema));
    }
  } else if (mode == kModeToolCall || mode == kModeToolCallStrict) {
    // Tools the caller had set are replaced, so calls in the reply are meant for the schema's
    // functions. No instruction is added to the messages.
    request.tools.clear();
    for (const shaper::FunctionDefinition& function : schema.Functions) {
      Tool tool;
      tool.function.name = function.name;
      tool.function.description = function.description;
      tool.function.strict = mode == kModeToolCallStrict;
      tool.function.parameters.text = function.parameters;
      request.tools.push_back(std::move(tool));
    }
  } else {
    return base::Errorf("mode '%s' is not supported for %s", mode, kProvider);
  }
  return request;
}

ShaperOpenAI::ShaperOpenAI(Client client, const std::vector<Options>& options)
    : ProviderShaper(kProvider, options), client_(std::move(client)) {}

ShaperOpenAI FromOpenAI(Client client, const std::vector<Options>& options) {
  return ShaperOpenAI(std::move(client), options);
}

// Makes a single attempt. On success the result holds the JSON text to decode and the full
// response; a failure before any response arrived carries no response at all.
Attempt<ChatResponse> ShaperOpenAI::InternalChat(const base::Context& ctx,
                                                 const ChatRequest& request,
                                                 const Schema& schema) const {
  // Checked before the request is prepared or sent, as the code below expects one complete reply.
  if (request.stream) {
    return Failed(base::Error::New("streaming is not supported by this method; use "
                                   "CreateChatCompletionStream instead"),
                  std::nullopt);
  }
  const std::string& mode = options_.mode;
  base::Result<ChatRequest> prepared = PrepareRequest(mode, request, schema);
  if (!prepared.ok()) return Failed(prepared.error(), std::nullopt);
  base::Result<ChatResponse> called = client_.CreateChatCompletion(ctx, *prepared);
  if (!called.ok()) return Failed(called.error(), std::nullopt);
  ChatResponse& response = *called;

  if (mode == kModeJsonSchema) {
    if (response.choices.empty()) {
      return Failed(base::Error::New("received empty response from model"), UsageOnly(response));
    }
    // Copied out because the next line moves the response that owns the string. Empty content is
    // passed on in this mode, while the JSON modes below treat it as an error.
    std::string text = response.choices[0].message.content;
    return {std::move(text), std::move(response), base::Error()};
  }
  if (mode == kModeJson || mode == kModeJsonStrict) {
    if (response.choices.empty() || response.choices[0].message.content.empty()) {
      return Failed(base::Error::New("received empty response from model - the model may not "
                                     "support the 'json_object' response format. Try using "
                                     "ModeJSONSchema or ModeToolCall instead"),
                    UsageOnly(response));
    }
    std::string text = response.choices[0].message.content;
    if (mode == kModeJsonStrict) {
      // Undoes the wrapper: {"Verdict":{"answer":"x"}} becomes {"answer":"x"}. Text that does not
      // parse, a value that is not an object and a missing key all end as the text "null", so no
      // error is raised at this point.
      Json object = base::ParseUntrustedJson<Json>(text);
      if (object.is_discarded() || !object.is_object()) object = Json::object();
      std::string name = NameFromRef(schema);
      text = object.contains(name) ? object[name].dump() : "null";
    }
    return {std::move(text), std::move(response), base::Error()};
  }
  // The tool modes: the first choice that called anything.
  const Choice* calling = nullptr;
  // Only one choice is used. Calls in later choices are ignored, so alternative answers are not
  // merged into one array.
  for (const Choice& choice : response.choices) {
    if (!choice.message.tool_calls.empty()) {
      calling = &choice;
      break;
    }
  }
  if (calling == nullptr) {
    return Failed(base::Error::New("received no tool calls from model, expected at least 1"),
                  UsageOnly(response));
  }
  size_t functions = schema.Functions.size();
  const std::vector<ToolCall>& calls = calling->message.tool_calls;
  // A single call's text is returned without being parsed here. Several calls have to be parsed,
  // because they are combined into one JSON array.
  if (calls.size() == 1) {
    std::string text = TagToolCall(calls[0].function.arguments, calls[0].function.name, functions);
    return {std::move(text), std::move(response), base::Error()};
  }
  Json array = Json::array();
  for (const ToolCall& call : calls) {
    std::string tagged = TagToolCall(call.function.arguments, call.function.name, functions);
    Json object = base::ParseUntrustedJson<Json>(tagged);
    // One bad call fails the whole attempt; returning the others would silently shorten the list.
    if (object.is_discarded() || !object.is_object()) {
      return Failed(
          base::Errorf("tool call %s: arguments are not a JSON object", call.function.name),
          UsageOnly(response));
    }
    array.push_back(std::move(object));
  }
  return {array.dump(), std::move(response), base::Error()};
}

// A missing response leaves the sum as it was, so attempts that failed before a reply cost
// nothing.
UsageSum ShaperOpenAI::CountUsageFromResponse(const std::optional<ChatResponse>& response,
                                              UsageSum sum) const {
  if (response) {
    sum.InputTokens = AddTokens(sum.InputTokens, response->usage.prompt_tokens);
    sum.OutputTokens = AddTokens(sum.OutputTokens, response->usage.completion_tokens);
    sum.TotalTokens = AddTokens(sum.TotalTokens, response->usage.total_tokens);
  }
  return sum;
}

// Adds the sum to the response's own counts: 22 summed prompt tokens and 11 in the response give
// 33. The sum must therefore not include this response already, or it would be counted twice.
ChatResponse ShaperOpenAI::AddUsageSumToResponse(ChatResponse response, const UsageSum& sum) const {
  Usage& usage = response.usage;
  usage.prompt_tokens = AddTokens(usage.prompt_tokens, sum.InputTokens);
  usage.completion_tokens = AddTokens(usage.completion_tokens, sum.OutputTokens);
  usage.total_tokens = AddTokens(usage.total_tokens, sum.TotalTokens);
  return response;
}

// Assigns the counts instead of adding them, since the new response starts without any usage of
// its own.
ChatResponse ShaperOpenAI::EmptyResponseWithUsageSum(const UsageSum& sum) const {
  ChatResponse response;
  response.usage.prompt_tokens = sum.InputTokens;
  response.usage.completion_tokens = sum.OutputTokens;
  response.usage.total_tokens = sum.TotalTokens;
  return response;
}

std::optional<ChatResponse> ShaperOpenAI::EmptyResponseWithResponseUsage(
    const std::optional<ChatResponse>& response) const {
  // Stays empty if there was no response, so "no reply" is not confused with "a reply that used no
  // tokens".
  if (!response) return std::nullopt;
  return UsageOnly(*response);
}

base::Result<TextPipe> ShaperOpenAI::InternalChatStream(const base::Context& ctx,
                                                        const ChatRequest& request,
                                                        const Schema& schema) const {
  // The reverse of the check in InternalChat: here the flag must be set, because the client passes
  // it on as it is.
  if (!request.stream) {
    return base::Error::New(
        "streaming is not enabled in request type; use CreateChatCompletion for synchronous "
        "completion");
  }
  const std::string& mode = options_.mode;
  ChatRequest prepared = request;
  // Asks for an array of records, unlike JsonInstruction, which asks for a single instance. The
  // tool modes below do not use this text.
  std::string instruction =
      "\nPlease respond with a JSON array where the elements following JSON schema:\n\n" +
      schema.StringRes +
      "\n\nMake sure to return an array with the elements an instance of the JSON, not the "
      "schema itself.\n";
  // Strict JSON mode has no branch here and ends in the "not supported" error.
  if (mode == kModeJson) {
    Prepend(prepared, instruction);
    prepared.response_format = ResponseFormat{"json_object", std::nullopt};
  } else if (mode == kModeJsonSchema) {
    Prepend(prepared, instruction);
  } else if (mode == kModeToolCall || mode == kModeToolCallStrict) {
    prepared = TRY(PrepareRequest(mode, std::move(prepared), schema));
  } else {
    return base::Errorf("mode '%s' is not supported for %s", mode, kProvider);
  }

  // The reader task hands each chunk's text over; the call returns once the
  // stream has opened (its first chunk came) or failed.
  Client client = client_;
  // The task can outlive this call, so the lambda captures the client and the prepared request by
  // value. Capturing references to these locals would leave them dangling once the function
  // returns.
  return StartReplyStream(
      ctx, "openai-stream",
      [client, prepared](const base::Context& reading, const std::function<void()>& opened,
                         const TextPipe& pieces) {
        return client.CreateChatCompletionStream(reading, prepared, [&](const StreamChunk& chunk) {
          // Called ahead of the check for choices, so even a chunk without any counts as opening
          // the stream. It runs again for later chunks, so it has to tolerate repeated calls.
          opened();
          // A chunk without choices has no text to forward; answering true keeps the stream going.
          if (chunk.choices.empty()) return true;
          // A failed write answers false, which makes the client stop reading instead of receiving
          // text that can no longer be delivered.
          return pieces.Write(reading, chunk.choices[0].delta.content).ok();
        });
      });
}

}  // namespace vantic::shaper::openai
