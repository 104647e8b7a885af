#pragma once
// Conversations to Gemini contents, and responses back into conversations.
//
//   request.Contents = vantic::shaper::google::ToGoogleContents(conversation.GetMessages());
//   vantic::shaper::google::AddResponse(conversation, &response);
#include <string_view>
#include <vector>

#include "vantic/shaper/core/conversation.h"
#include "vantic/shaper/google/types.h"

namespace vantic::shaper::google {

std::vector<Content> ToGoogleContents(const std::vector<Message>& messages);

// The blocks of the first candidate's parts: texts and function calls (a
// tool use named after the function, with the call's arguments object).
std::vector<ContentBlock> ResponseBlocks(const GoogleResponse& response);
// Appends the response as an assistant message (nothing when it has no
// content), through the conversation's own handler when it has one. A null
// response adds nothing.
void AddResponse(Conversation& conversation, const GoogleResponse* response);
void AddResponseWithToolResult(Conversation& conversation, const GoogleResponse* response,
                               std::string_view tool_result, bool is_error);

}  // namespace vantic::shaper::google
