/*
 * Turns a ChatRequest into the chat-completions wire format, posts it and decodes the reply,
 * either whole or chunk by chunk. Both client methods take the URL and headers from Post, add the
 * body from EncodeRequest and hand the result to the transport. Encoding failures are returned
 * before anything is sent. Decoding failures are wrapped with a prefix telling whether a full
 * response or a stream chunk was at fault.
 */
#include "vantic/shaper/openai/client.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"

namespace vantic::shaper::openai {

namespace {

using Json = nlohmann::ordered_json;

// Empty text becomes {}, so a tool without parameters still sends an object. Malformed text
// throws, which is why this must run inside the try block of EncodeRequest.
Json RawToJson(const base::RawJson& raw) {
  if (raw.text.empty()) return Json::object();
  return Json::parse(raw.text);
}

Json MessageJson(const ChatMessage& message) {
  Json out;
  out["role"] = message.role;
  // Multi-part content wins: when it is present, the plain content string is not sent.
  if (!message.multi_content.empty()) {
    Json parts = Json::array();
    for (const ChatMessagePart& part : message.multi_content) {
      Json item;
      item["type"] = part.type;
      // A text part keeps its "text" key even when empty, whereas an image part gets the key only
      // if it has text.
      if (!part.text.empty() || part.type == "text") item["text"] = part.text;
      if (part.image_url) {
        Json image;
        image["url"] = part.image_url->url;
        if (!part.image_url->detail.empty()) image["detail"] = part.image_url->detail;
        item["image_url"] = std::move(image);
      }
      parts.push_back(std::move(item));
    }
    out["content"] = std::move(parts);
  } else if (!message.content.empty() || message.tool_calls.empty()) {
    // Content is left out only when it is empty and there are tool calls. An empty user message
    // still sends "content": "".
    out["content"] = message.content;
  }
  if (!message.name.empty()) out["name"] = message.name;
  if (!message.tool_call_id.empty()) out["tool_call_id"] = message.tool_call_id;
  if (!message.tool_calls.empty()) {
    Json calls = Json::array();
    for (const ToolCall& call : message.tool_calls) {
      Json item;
      if (!call.id.empty()) item["id"] = call.id;
      item["type"] = call.type;
      item["function"] = {{"name", call.function.name}, {"arguments", call.function.arguments}};
      calls.push_back(std::move(item));
    }
    out["tool_calls"] = std::move(calls);
  }
  return out;
}

}  // namespace

base::Result<std::string> EncodeRequest(const ChatRequest& request) {
  // Two library calls can throw here: parsing a raw schema that is not valid JSON, and dump() on a
  // string that is not valid UTF-8. Both come back as an error result, so no exception of the JSON
  // library leaves the function.
  try {
    Json out;
    out["model"] = request.model;
    Json messages = Json::array();
    for (const ChatMessage& message : request.messages) messages.push_back(MessageJson(message));
    out["messages"] = std::move(messages);
    if (request.response_format) {
      Json format;
      format["type"] = request.response_format->type;
      if (const auto& schema = request.response_format->json_schema) {
        Json inner;
        inner["name"] = schema->name;
        if (!schema->description.empty()) inner["description"] = schema->description;
        inner["schema"] = RawToJson(schema->schema);
        inner["strict"] = schema->strict;
        format["json_schema"] = std::move(inner);
      }
      out["response_format"] = std::move(format);
    }
    if (!request.tools.empty()) {
      Json tools = Json::array();
      for (const Tool& tool : request.tools) {
        Json function;
        function["name"] = tool.function.name;
        if (!tool.function.description.empty()) function["description"] = tool.function.description;
        // Written only when true, unlike the strict flag of json_schema above, which is sent
        // either way.
        if (tool.function.strict) function["strict"] = true;
        function["parameters"] = RawToJson(tool.function.parameters);
        tools.push_back({{"type", tool.type}, {"function", std::move(function)}});
      }
      out["tools"] = std::move(tools);
    }
    if (!request.tool_choice.empty()) out["tool_choice"] = request.tool_choice;
    if (!request.reasoning_effort.empty()) out["reasoning_effort"] = request.reasoning_effort;
    // The test is for presence, not value, so a temperature of 0 is sent.
    if (request.temperature) out["temperature"] = *request.temperature;
    if (request.max_tokens) out["max_tokens"] = *request.max_tokens;
    // Neither client method sets this flag; a caller wanting a streamed reply must set it on the
    // request.
    if (request.stream) out["stream"] = true;
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("openai request: %s", e.what());
  }
}

PostRequest Client::Post(const ChatRequest& request) const {
  PostRequest post;
  std::string base = config_.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  post.url = base + "/chat/completions";
  if (!config_.api_key.empty())
    post.headers.emplace_back("Authorization", "Bearer " + config_.api_key);
  // Extra headers are appended after the authorization header and do not replace an entry of the
  // same name.
  for (const auto& header : config_.headers) post.headers.push_back(header);
  return post;
}

base::Result<ChatResponse> Client::CreateChatCompletion(const base::Context& ctx,
                                                        const ChatRequest& request) const {
  PostRequest post = Post(request);
  post.body = TRY(EncodeRequest(request));
  std::string reply = TRY(PostJson(ctx, post, config_.transport));
  ChatResponse response;
  base::Result<void> decoded = base::DecodeJson(reply, &response);
  if (!decoded.ok()) return base::Errorf("openai response: %w", decoded.error());
  return response;
}

base::Result<void> Client::CreateChatCompletionStream(
    const base::Context& ctx, const ChatRequest& request,
    const std::function<bool(const StreamChunk& chunk)>& on_chunk) const {
  PostRequest post = Post(request);
  post.body = TRY(EncodeRequest(request));
  // The callback can answer only with a bool, so a decoding error is kept here and returned once
  // the transport has stopped. A transport error returns earlier through TRY and takes precedence.
  base::Error bad_chunk;
  TRY(PostEventStream(ctx, post, config_.transport, [&](std::string_view data) {
    // The end marker is not JSON and has to be caught before decoding, or a normal end would be
    // reported as a bad chunk.
    if (data == "[DONE]") return false;
    StreamChunk chunk;
    base::Result<void> decoded = base::DecodeJson(data, &chunk);
    if (!decoded.ok()) {
      bad_chunk = base::Errorf("openai stream chunk: %w", decoded.error());
      return false;
    }
    return on_chunk(chunk);
  }));
  if (bad_chunk) return bad_chunk;
  return base::Ok();
}

}  // namespace vantic::shaper::openai
