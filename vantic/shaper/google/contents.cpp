/*
 * Converts in both directions between the conversation's messages and Gemini contents. Outgoing
 * messages are mapped to the roles "user" and "model", and their blocks to text, function call and
 * function response parts. Incoming parts become blocks again and are appended as an assistant
 * message, unless the conversation has its own handler. The two directions depend on each other:
 * the function's name is stored as the tool use ID on the way in, and a tool result's ID is sent
 * as the function name on the way out.
 */
#include "vantic/shaper/google/contents.h"

#include <nlohmann/json.hpp>

#include "base/json/dump.h"

namespace vantic::shaper::google {

namespace {

using Json = nlohmann::ordered_json;

// The tool input as a JSON object's text; nullopt when none results.
std::optional<std::string> InputObject(const ToolInput& input) {
  // Bytes and text may hold anything, so what is not a JSON object is wrapped: the text [1]
  // becomes {"data":"[1]"}. The object kind promises an object, so there the same text gives
  // nullopt and the caller drops the tool use.
  switch (input.kind) {
    case ToolInput::Kind::kNone:
      return std::nullopt;
    case ToolInput::Kind::kBytes:
    case ToolInput::Kind::kText: {
      Json object = base::ParseUntrustedJson<Json>(input.value);
      if (!object.is_discarded() && object.is_object()) return object.dump();
      return base::DumpJson(Json{{"data", input.value}});  // not always UTF-8
    }
    case ToolInput::Kind::kObject: {
      Json object = base::ParseUntrustedJson<Json>(input.value);
      if (object.is_discarded() || !object.is_object()) return std::nullopt;
      return object.dump();
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Content> ToGoogleContents(const std::vector<Message>& messages) {
  std::vector<Content> contents;
  for (const Message& message : messages) {
    std::string role;
    if (message.role == "user" || message.role == "system" || message.role == "tool") {
      role = "user";
    } else if (message.role == "assistant") {
      role = "model";
    } else {
      // Any other role is dropped together with its content, without an error.
      continue;
    }
    Content content;
    content.role = role;
    // Content is read only when there are no blocks. It is sent even when empty, as a single empty
    // text part.
    if (message.ContentBlocks.empty()) {
      content.parts.push_back(Part{message.Content, std::nullopt, std::nullopt});
      contents.push_back(std::move(content));
      continue;
    }
    for (const ContentBlock& block : message.ContentBlocks) {
      if (block.Type == kBlockText && !block.Text.empty()) {
        content.parts.push_back(Part{block.Text, std::nullopt, std::nullopt});
      } else if (block.Type == kBlockToolUse && block.ToolUse) {
        std::optional<std::string> args = InputObject(block.ToolUse->Input);
        if (!args) continue;
        content.parts.push_back(
            Part{"", FunctionCall{block.ToolUse->Name, base::RawJson{*args}}, std::nullopt});
      } else if (block.Type == kBlockToolResult && block.ToolResult) {
        // A tool's output need not be UTF-8; DumpJson sends what is not as
        // U+FFFD where dump() would throw.
        Json response = {
            {block.ToolResult->IsError ? "error" : "result", block.ToolResult->Content}};
        // ToolUseID goes out as the function's name, which matches because ResponseBlocks stores
        // the name as the ID.
        content.parts.push_back(Part{"", std::nullopt,
                                     FunctionResponse{block.ToolResult->ToolUseID,
                                                      base::RawJson{base::DumpJson(response)}}});
      }
    }
    // A message whose blocks were all skipped adds no content, so no entry with an empty parts
    // list is made.
    if (!content.parts.empty()) contents.push_back(std::move(content));
  }
  return contents;
}

std::vector<ContentBlock> ResponseBlocks(const GoogleResponse& response) {
  std::vector<ContentBlock> blocks;
  if (response.Candidates.empty() || !response.Candidates[0].content) return blocks;
  for (const Part& part : response.Candidates[0].content->parts) {
    // These are two separate checks, not an else: a part with both text and a function call gives
    // two blocks, text first.
    if (!part.text.empty()) blocks.push_back({std::string(kBlockText), part.text, {}, {}, {}});
    if (part.functionCall) {
      std::string args = part.functionCall->args.text.empty() ? "{}" : part.functionCall->args.text;
      ToolUseBlock use{part.functionCall->name, part.functionCall->name, ToolInput::Object(args)};
      blocks.push_back({std::string(kBlockToolUse), "", {}, std::move(use), {}});
    }
  }
  return blocks;
}

void AddResponse(Conversation& conversation, const GoogleResponse* response) {
  if (const auto& handler = conversation.GetResponseHandler()) {
    // The handler gets a std::any holding a const GoogleResponse*, so any_cast must name that
    // pointer type. It is called for a null response too, and the pointer does not pass ownership.
    handler->AddResponse(conversation, std::any(response));
    return;
  }
  if (response == nullptr) return;
  std::vector<ContentBlock> blocks = ResponseBlocks(*response);
  if (!blocks.empty()) conversation.AddAssistantMessageWithBlocks(std::move(blocks));
}

void AddResponseWithToolResult(Conversation& conversation, const GoogleResponse* response,
                               std::string_view tool_result, bool is_error) {
  if (const auto& handler = conversation.GetResponseHandler()) {
    handler->AddResponseWithToolResult(conversation, std::any(response), tool_result, is_error);
    return;
  }
  if (response == nullptr) return;
  // The response goes in before its tool result, to keep the order of call and answer. The result
  // is added even when the response yields no blocks.
  AddResponse(conversation, response);
  conversation.AddToolResult(std::string(tool_result), is_error);
}

}  // namespace vantic::shaper::google
