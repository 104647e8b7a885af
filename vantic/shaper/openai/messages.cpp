/*
 * Converts between the provider-neutral conversation and chat-completions messages, in both
 * directions. Outgoing messages are mapped by the first form that applies: tool results, other
 * content blocks, images, then plain text. Incoming responses become text and tool-use blocks that
 * are added to the conversation, unless it has its own response handler, which then takes over
 * completely.
 */
#include "vantic/shaper/openai/messages.h"

#include "base/text/base64.h"

namespace vantic::shaper::openai {

namespace {

bool HasToolResult(const Message& message) {
  for (const ContentBlock& block : message.ContentBlocks) {
    if (block.Type == kBlockToolResult) return true;
  }
  return false;
}

}  // namespace

// Output can be longer than input, since a message with three tool results becomes three "tool"
// messages. Order is kept throughout.
std::vector<ChatMessage> ToOpenAIMessages(const std::vector<Message>& messages) {
  std::vector<ChatMessage> out;
  for (const Message& message : messages) {
    if (!message.ContentBlocks.empty() && HasToolResult(message)) {
      for (const ContentBlock& block : message.ContentBlocks) {
        // Only result blocks are read on this path. The second test guards the dereference below
        // against a block that has the result type but no result.
        if (block.Type != kBlockToolResult || !block.ToolResult) continue;
        ChatMessage tool;
        tool.role = "tool";
        tool.content = block.ToolResult->Content;
        // Ties the result to the call it answers: this ID must equal the call ID taken from the
        // assistant's tool-use block.
        tool.tool_call_id = block.ToolResult->ToolUseID;
        out.push_back(std::move(tool));
      }
    } else if (!message.ContentBlocks.empty()) {
      ChatMessage chat;
      chat.role = message.role;
      for (const ContentBlock& block : message.ContentBlocks) {
        // Text blocks are joined with no separator, so "a" and "b" become "ab", while tool uses
        // collect in the same message.
        if (block.Type == kBlockText) chat.content += block.Text;
        if (block.Type == kBlockToolUse && block.ToolUse) {
          ToolCall call;
          call.id = block.ToolUse->ID;
          call.function.name = block.ToolUse->Name;
          call.function.arguments = block.ToolUse->Input.value;
          chat.tool_calls.push_back(std::move(call));
        }
      }
      out.push_back(std::move(chat));
    } else if (!message.Images.empty()) {
      ChatMessage chat;
      chat.role = message.role;
      chat.name = message.Name;
      chat.tool_call_id = message.ToolCallID;
      // The text goes in as the first part, ahead of the images, and an empty text adds no part.
      if (!message.Content.empty()) chat.multi_content.push_back({"text", message.Content, {}});
      for (const ImageContent& image : message.Images) {
        ChatMessagePart part{"image_url", "", {}};
        // A URL takes precedence over inline data. Inline bytes are embedded in the message as a
        // base64 data URL.
        if (!image.URL.empty()) {
          part.image_url = ImageUrl{image.URL, image.Detail};
        } else if (!image.Data.empty()) {
          part.image_url =
              ImageUrl{"data:image/jpeg;base64," + base::EncodeBase64(image.Data), image.Detail};
        }
        chat.multi_content.push_back(std::move(part));
      }
      out.push_back(std::move(chat));
    } else {
      ChatMessage chat;
      chat.role = message.role;
      chat.content = message.Content;
      chat.name = message.Name;
      chat.tool_call_id = message.ToolCallID;
      out.push_back(std::move(chat));
    }
  }
  return out;
}

std::vector<ContentBlock> ResponseBlocks(const ChatResponse& response) {
  std::vector<ContentBlock> blocks;
  if (response.choices.empty()) return blocks;
  // Further choices are ignored. The empty check above must come first for this index to be valid.
  const ChatMessage& message = response.choices[0].message;
  if (!message.content.empty())
    blocks.push_back({std::string(kBlockText), message.content, {}, {}, {}});
  for (const ToolCall& call : message.tool_calls) {
    // Calls of another type have no block form here and are skipped.
    if (call.type != "function") continue;
    ToolUseBlock use{call.id, call.function.name, ToolInput::Bytes(call.function.arguments)};
    blocks.push_back({std::string(kBlockToolUse), "", {}, std::move(use), {}});
  }
  return blocks;
}

void AddResponse(Conversation& conversation, const ChatResponse& response) {
  if (const auto& handler = conversation.GetResponseHandler()) {
    // The handler receives a copy of the response in a std::any and must cast it to ChatResponse.
    // Nothing else is added after it.
    handler->AddResponse(conversation, std::any(response));
    return;
  }
  std::vector<ContentBlock> blocks = ResponseBlocks(response);
  if (!blocks.empty()) conversation.AddAssistantMessageWithBlocks(std::move(blocks));
}

void AddResponseWithToolResult(Conversation& conversation, const ChatResponse& response,
                               std::string_view tool_result, bool is_error) {
  // Checked here as well as in AddResponse, so that a handler gets the response and the tool
  // result in one call instead of the response alone.
  if (const auto& handler = conversation.GetResponseHandler()) {
    handler->AddResponseWithToolResult(conversation, std::any(response), tool_result, is_error);
    return;
  }
  // The response goes in first because a tool result has to follow the assistant message whose
  // call it answers.
  AddResponse(conversation, response);
  conversation.AddToolResult(std::string(tool_result), is_error);
}

}  // namespace vantic::shaper::openai
