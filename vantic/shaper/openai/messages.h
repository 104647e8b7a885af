#pragma once
// Conversations to chat-completions messages, and responses back into
// conversations.
//
//   request.messages = vantic::shaper::openai::ToOpenAIMessages(conversation.GetMessages());
//   vantic::shaper::openai::AddResponse(conversation, response);
#include <string_view>
#include <vector>

#include "vantic/shaper/core/conversation.h"
#include "vantic/shaper/openai/types.h"

namespace vantic::shaper::openai {

std::vector<ChatMessage> ToOpenAIMessages(const std::vector<Message>& messages);

// The blocks of the first choice: its text, then one tool use per function call.
std::vector<ContentBlock> ResponseBlocks(const ChatResponse& response);
// Appends the response as an assistant message (nothing when it has no
// content), through the conversation's own handler when it has one.
void AddResponse(Conversation& conversation, const ChatResponse& response);
// The same, then AddToolResult with the text and flag.
void AddResponseWithToolResult(Conversation& conversation, const ChatResponse& response,
                               std::string_view tool_result, bool is_error);

}  // namespace vantic::shaper::openai
