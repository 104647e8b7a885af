/*
 * Pairs each plain struct with a LARIMO_RECORD entry that ties its fields to JSON keys.
 * ChatRequest is the root of what is sent, ChatResponse of a whole reply and StreamChunk of one
 * streamed event; the other records nest inside these. ChatMessage serves both directions, so a
 * model's reply can be put back into a later request. Because the request's schema is quoted to
 * the model in some modes, changing a field or tag here can change the prompt as well as the
 * encoding.
 */
#pragma once
// The records of the OpenAI chat-completions API that the structured client
// sends and reads: requests, messages, tools, responses and stream chunks.
// Their descriptions give the request's JSON Schema; the wire form is
// written by client.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.h"
#include "base/record/record.h"

namespace vantic::shaper::openai {

// The url holds either a web address or a data: URL with the image bytes in base64.
struct ImageUrl {
  std::string url;
  std::string detail;  // left out when empty
  LARIMO_RECORD(ImageUrl, "openai.ChatMessageImageURL",
                LARIMO_FIELD(url, R"(json:"url,omitempty")"),
                LARIMO_FIELD(detail, R"(json:"detail,omitempty")"))
};

// The type says which of the other two members carries the content.
struct ChatMessagePart {
  std::string type;  // "text" or "image_url"
  std::string text;
  // When unset, the key is left out and the part is sent as {"type":"image_url"} alone.
  std::optional<ImageUrl> image_url;
  LARIMO_RECORD(ChatMessagePart, "openai.ChatMessagePart",
                LARIMO_FIELD(type, R"(json:"type,omitempty")"),
                LARIMO_FIELD(text, R"(json:"text,omitempty")"),
                LARIMO_FIELD(image_url, R"(json:"image_url,omitempty")"))
};

struct FunctionCall {
  std::string name;
  // Sent as a string, so its quotes are escaped again: {"q":1} goes out as "{\"q\":1}". The model
  // may write text that does not parse, so check it before use.
  std::string arguments;  // JSON text, as the model wrote it
  LARIMO_RECORD(FunctionCall, "openai.FunctionCall", LARIMO_FIELD(name, R"(json:"name,omitempty")"),
                LARIMO_FIELD(arguments, R"(json:"arguments,omitempty")"))
};

// The id links a call to its answer: the "tool" message with the result repeats it in
// tool_call_id.
struct ToolCall {
  std::string id;
  std::string type = "function";
  FunctionCall function;
  LARIMO_RECORD(ToolCall, "openai.ToolCall", LARIMO_FIELD(id, R"(json:"id,omitempty")"),
                LARIMO_FIELD(type, R"(json:"type")"), LARIMO_FIELD(function, R"(json:"function")"))
};

// Callers fill this by position, as in {"user", "count", {}, "", "", {}}. Reordering the members
// would silently move values between the string fields.
struct ChatMessage {
  std::string role;
  std::string content;
  // Parts instead of `content` (text and images); sent as the content list.
  std::vector<ChatMessagePart> multi_content;
  std::string name;
  // Set on messages of role "tool"; names the call being answered.
  std::string tool_call_id;
  std::vector<ToolCall> tool_calls;
  // The "-" tag gives multi_content no key of its own, because its parts go out under "content",
  // the key the plain text uses.
  LARIMO_RECORD(ChatMessage, "openai.ChatCompletionMessage", LARIMO_FIELD(role, R"(json:"role")"),
                LARIMO_FIELD(content, R"(json:"content,omitempty")"),
                LARIMO_FIELD(multi_content, R"(json:"-")"),
                LARIMO_FIELD(name, R"(json:"name,omitempty")"),
                LARIMO_FIELD(tool_call_id, R"(json:"tool_call_id,omitempty")"),
                LARIMO_FIELD(tool_calls, R"(json:"tool_calls,omitempty")"))
};

struct FunctionDefinition {
  std::string name;
  std::string description;
  // Left out of the request when false, so a non-strict tool has no "strict" key.
  bool strict = false;
  // The JSON Schema of the arguments, held as raw JSON.
  base::RawJson parameters;
  LARIMO_RECORD(FunctionDefinition, "openai.FunctionDefinition",
                LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(description, R"(json:"description,omitempty")"),
                LARIMO_FIELD(strict, R"(json:"strict,omitempty")"),
                LARIMO_FIELD(parameters, R"(json:"parameters")"))
};

struct Tool {
  std::string type = "function";
  FunctionDefinition function;
  LARIMO_RECORD(Tool, "openai.Tool", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(function, R"(json:"function")"))
};

// Used by strict mode to have the reply follow a schema. Unlike in FunctionDefinition, the strict
// field's tag has no omitempty.
struct JsonSchemaFormat {
  std::string name;
  std::string description;
  base::RawJson schema;
  bool strict = false;
  LARIMO_RECORD(JsonSchemaFormat, "openai.ChatCompletionResponseFormatJSONSchema",
                LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(description, R"(json:"description,omitempty")"),
                LARIMO_FIELD(schema, R"(json:"schema")"), LARIMO_FIELD(strict, R"(json:"strict")"))
};

struct ResponseFormat {
  std::string type;  // "json_object" or "json_schema"
  // Goes with the type "json_schema"; "json_object" is sent without it.
  std::optional<JsonSchemaFormat> json_schema;
  LARIMO_RECORD(ResponseFormat, "openai.ChatCompletionResponseFormat",
                LARIMO_FIELD(type, R"(json:"type,omitempty")"),
                LARIMO_FIELD(json_schema, R"(json:"json_schema,omitempty")"))
};

// The mode decides which of response_format and tools gets filled in, so callers normally supply
// the model, the messages and the settings.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<ResponseFormat> response_format;
  std::vector<Tool> tools;
  // RequireToolCall on a union request overwrites this with "required".
  std::string tool_choice;  // "", "none", "auto" or "required"
  std::string reasoning_effort;
  // Optional so that an explicit 0, a meaningful temperature, differs from leaving the choice to
  // the server.
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  // Must be true for CreateChatCompletionStream, which refuses the request otherwise.
  bool stream = false;
  LARIMO_RECORD(ChatRequest, "openai.ChatCompletionRequest", LARIMO_FIELD(model, R"(json:"model")"),
                LARIMO_FIELD(messages, R"(json:"messages")"),
                LARIMO_FIELD(response_format, R"(json:"response_format,omitempty")"),
                LARIMO_FIELD(tools, R"(json:"tools,omitempty")"),
                LARIMO_FIELD(tool_choice, R"(json:"tool_choice,omitempty")"),
                LARIMO_FIELD(reasoning_effort, R"(json:"reasoning_effort,omitempty")"),
                LARIMO_FIELD(temperature, R"(json:"temperature,omitempty")"),
                LARIMO_FIELD(max_tokens, R"(json:"max_tokens,omitempty")"),
                LARIMO_FIELD(stream, R"(json:"stream,omitempty")"))
};

// Holds one reply's counts as read, and the sums over all attempts in the response handed to the
// caller. Those sums stop at the int64 limits instead of wrapping.
struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
  // Both detail objects stay raw JSON, so their inner keys are not tied to a record here.
  base::RawJson prompt_tokens_details;
  base::RawJson completion_tokens_details;
  LARIMO_RECORD(Usage, "openai.Usage", LARIMO_FIELD(prompt_tokens, R"(json:"prompt_tokens")"),
                LARIMO_FIELD(completion_tokens, R"(json:"completion_tokens")"),
                LARIMO_FIELD(total_tokens, R"(json:"total_tokens")"),
                LARIMO_FIELD(prompt_tokens_details, R"(json:"prompt_tokens_details,omitempty")"),
                LARIMO_FIELD(completion_tokens_details,
                             R"(json:"completion_tokens_details,omitempty")"))
};

// The useful choice need not be the first: tool calls may arrive at index 1 behind an empty
// message at index 0.
struct Choice {
  int64_t index = 0;
  ChatMessage message;
  std::string finish_reason;
  LARIMO_RECORD(Choice, "openai.ChatCompletionChoice", LARIMO_FIELD(index, R"(json:"index")"),
                LARIMO_FIELD(message, R"(json:"message")"),
                LARIMO_FIELD(finish_reason, R"(json:"finish_reason")"))
};

// A body may lack most of these keys; one with just choices and usage is still read, and the rest
// keep their defaults.
struct ChatResponse {
  std::string id;
  std::string object;
  int64_t created = 0;
  std::string model;
  // Can be empty, so check before taking the first element.
  std::vector<Choice> choices;
  Usage usage;
  LARIMO_RECORD(ChatResponse, "openai.ChatCompletionResponse", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(object, R"(json:"object")"),
                LARIMO_FIELD(created, R"(json:"created")"), LARIMO_FIELD(model, R"(json:"model")"),
                LARIMO_FIELD(choices, R"(json:"choices")"), LARIMO_FIELD(usage, R"(json:"usage")"))
};

struct StreamDelta {
  // A fragment of the answer that may break anywhere, even inside an object, such as {"n":
  // followed by 1}, in the next chunk. Join the fragments before parsing.
  std::string content;
  LARIMO_RECORD(StreamDelta, "openai.ChatCompletionStreamChoiceDelta",
                LARIMO_FIELD(content, R"(json:"content")"))
};

struct StreamChoice {
  int64_t index = 0;
  StreamDelta delta;
  LARIMO_RECORD(StreamChoice, "openai.ChatCompletionStreamChoice",
                LARIMO_FIELD(index, R"(json:"index")"), LARIMO_FIELD(delta, R"(json:"delta")"))
};

// One decoded data: event. The closing [DONE] marker is not an object of this shape and has to be
// recognised before decoding.
struct StreamChunk {
  std::vector<StreamChoice> choices;
  LARIMO_RECORD(StreamChunk, "openai.ChatCompletionStreamResponse",
                LARIMO_FIELD(choices, R"(json:"choices")"))
};

}  // namespace vantic::shaper::openai
