/*
 * Builds the message list of one conversation and searches it for tool uses. Each adder appends
 * one message at the back and returns the conversation, so calls can be chained. Assistant tool
 * uses are stored as content blocks, and the two ID getters walk the list from the newest message
 * to find them. AddToolResult depends on that search, so the assistant message has to be added
 * before its result.
 */
#include "vantic/shaper/core/conversation.h"

namespace vantic::shaper {

namespace {

std::string TextOfBlocks(const std::vector<ContentBlock>& blocks) {
  std::string text;
  for (const ContentBlock& block : blocks) {
    // Texts are joined without a separator: "a", a tool use, then "b" gives "ab".
    if (block.Type == kBlockText) text += block.Text;
  }
  return text;
}

}  // namespace

Conversation& Conversation::AddMessage(Role role, std::string text) {
  Message message;
  message.role = std::move(role);
  message.Content = std::move(text);
  messages_.push_back(std::move(message));
  return *this;
}

Conversation& Conversation::AddUserMessage(std::string text) {
  return AddMessage("user", std::move(text));
}

Conversation& Conversation::AddUserMessageWithImages(std::string text,
                                                     std::vector<ImageContent> images) {
  AddMessage("user", std::move(text));
  // back() is the message AddMessage has just appended.
  messages_.back().Images = std::move(images);
  return *this;
}

Conversation& Conversation::AddUserMessageWithImageURLs(std::string text,
                                                        const std::vector<std::string>& urls) {
  std::vector<ImageContent> images;
  for (const std::string& url : urls) images.push_back({url, "", ""});
  return AddUserMessageWithImages(std::move(text), std::move(images));
}

Conversation& Conversation::AddUserMessageWithImageData(std::string text,
                                                        const std::vector<std::string>& data) {
  std::vector<ImageContent> images;
  for (const std::string& bytes : data) images.push_back({"", bytes, ""});
  return AddUserMessageWithImages(std::move(text), std::move(images));
}

Conversation& Conversation::AddSystemMessage(std::string text) {
  return AddMessage("system", std::move(text));
}

Conversation& Conversation::AddAssistantMessage(std::string text) {
  return AddMessage("assistant", std::move(text));
}

Conversation& Conversation::AddAssistantMessageWithBlocks(std::vector<ContentBlock> blocks) {
  Message message;
  message.role = "assistant";
  // Must run before the blocks are moved into the message on the next step, which leaves the
  // vector without its texts.
  message.Content = TextOfBlocks(blocks);
  message.ContentBlocks = std::move(blocks);
  messages_.push_back(std::move(message));
  return *this;
}

Conversation& Conversation::AddAssistantMessageWithToolUse(std::string text,
                                                           std::vector<ToolUseBlock> uses) {
  Message message;
  message.role = "assistant";
  // The text is copied here, not moved, because Content takes it after the loop.
  if (!text.empty()) message.ContentBlocks.push_back({std::string(kBlockText), text, {}, {}, {}});
  for (ToolUseBlock& use : uses) {
    message.ContentBlocks.push_back({std::string(kBlockToolUse), "", {}, std::move(use), {}});
  }
  message.Content = std::move(text);
  messages_.push_back(std::move(message));
  return *this;
}

Conversation& Conversation::AddToolResultMessage(std::string tool_use_id, std::string text,
                                                 bool is_error) {
  return AddToolResultMessages(
      {ToolResultBlock{std::move(tool_use_id), std::move(text), is_error}});
}

Conversation& Conversation::AddToolResultMessages(std::vector<ToolResultBlock> results) {
  Message message;
  // Results go in under the user role, so the ID getters, which look at assistant messages only,
  // pass over them. Content stays empty, and LengthChars counts nothing for such a message.
  message.role = "user";
  for (ToolResultBlock& result : results) {
    message.ContentBlocks.push_back({std::string(kBlockToolResult), "", {}, {}, std::move(result)});
  }
  messages_.push_back(std::move(message));
  return *this;
}

Conversation& Conversation::AddToolResult(std::string text, bool is_error) {
  std::string id = GetLastToolUseID();
  // A last tool use whose ID is empty also ends up here, and is_error is then dropped.
  if (id.empty()) return AddUserMessage(std::move(text));
  return AddToolResultMessage(std::move(id), std::move(text), is_error);
}

std::string Conversation::GetLastToolUseID() const {
  for (auto message = messages_.rbegin(); message != messages_.rend(); ++message) {
    if (message->role != "assistant") continue;
    for (auto block = message->ContentBlocks.rbegin(); block != message->ContentBlocks.rend();
         ++block) {
      // With uses "a" and "b" in one message this returns "b". Results already added are not
      // considered, so repeated AddToolResult calls get the same ID until a newer tool use is
      // appended.
      if (block->Type == kBlockToolUse && block->ToolUse) return block->ToolUse->ID;
    }
  }
  return "";
}

std::vector<std::string> Conversation::GetAllToolUseIDs() const {
  for (auto message = messages_.rbegin(); message != messages_.rend(); ++message) {
    if (message->role != "assistant") continue;
    std::vector<std::string> ids;
    for (const ContentBlock& block : message->ContentBlocks) {
      if (block.Type == kBlockToolUse && block.ToolUse) ids.push_back(block.ToolUse->ID);
    }
    // IDs come in block order, from one message only. An assistant message without tool uses does
    // not end the search; the next older one is tried.
    if (!ids.empty()) return ids;
  }
  return {};
}

size_t Conversation::LengthChars() const {
  size_t total = 0;
  for (const Message& message : messages_) total += message.Content.size();
  return total;
}

void Conversation::ClearKeepingSystem() {
  if (!messages_.empty() && messages_.front().role == "system") {
    // Only the first message counts: a system message further back is removed with the rest. The
    // provider and the response handler are kept.
    messages_.resize(1);
  } else {
    messages_.clear();
  }
}

}  // namespace vantic::shaper
