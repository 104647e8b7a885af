#pragma once
// `Conversation`: the provider-neutral message list that the provider
// clients turn into their own requests (openai::ToOpenAIMessages,
// google::ToGoogleContents). Besides text it holds images, the assistant's
// tool uses and tool results.
//
//   vantic::shaper::Conversation conversation;
//   conversation.AddSystemMessage("be brief").AddUserMessage("hi");
//   openai::AddResponse(conversation, response);  // appends the assistant's answer
//   conversation.AddToolResult("42", false);      // answers the last tool use
//
// A conversation belongs to one task at a time; nothing is locked.
#include <any>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace vantic::shaper {

using Role = std::string;  // "user", "assistant", "system", or what AddMessage was given

struct ImageContent {
  std::string URL;
  std::string Data;  // the image's bytes, when given by data
  std::string Detail;
};

// A tool's arguments as a response gave them: raw JSON bytes (OpenAI
// compatible, Anthropic), a JSON object (Gemini, kept as its JSON text), or
// plain text.
struct ToolInput {
  enum class Kind { kNone, kBytes, kText, kObject };
  Kind kind = Kind::kNone;
  std::string value;

  static ToolInput Bytes(std::string bytes) { return {Kind::kBytes, std::move(bytes)}; }
  static ToolInput Text(std::string text) { return {Kind::kText, std::move(text)}; }
  static ToolInput Object(std::string json) { return {Kind::kObject, std::move(json)}; }
};

struct ToolUseBlock {
  std::string ID;
  std::string Name;
  ToolInput Input;
};

struct ToolResultBlock {
  std::string ToolUseID;
  std::string Content;
  bool IsError = false;
};

inline constexpr std::string_view kBlockText = "text";
inline constexpr std::string_view kBlockToolUse = "tool_use";
inline constexpr std::string_view kBlockToolResult = "tool_result";

struct ContentBlock {
  std::string Type;  // kBlockText, kBlockToolUse or kBlockToolResult
  std::string Text;
  std::optional<ImageContent> Image;
  std::optional<ToolUseBlock> ToolUse;
  std::optional<ToolResultBlock> ToolResult;
};

struct Message {
  Role role;
  std::string Content;
  std::vector<ContentBlock> ContentBlocks;
  std::string Name;
  std::string ToolCallID;
  std::vector<ImageContent> Images;
};

class Conversation;

// Turns a provider's response into messages, in place of the built-in
// choice (see the providers' AddResponse). The response is the provider's
// response record in a std::any.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual void AddResponse(Conversation& conversation, const std::any& response) = 0;
  virtual void AddResponseWithToolResult(Conversation& conversation, const std::any& response,
                                         std::string_view tool_result, bool is_error) = 0;
};

// The text of a conversation error.
inline const base::Error& ErrConversation = base::Error::Sentinel("conversation error");

class Conversation {
 public:
  Conversation& AddMessage(Role role, std::string text);
  Conversation& AddUserMessage(std::string text);
  Conversation& AddUserMessageWithImages(std::string text, std::vector<ImageContent> images);
  Conversation& AddUserMessageWithImageURLs(std::string text, const std::vector<std::string>& urls);
  Conversation& AddUserMessageWithImageData(std::string text, const std::vector<std::string>& data);
  Conversation& AddSystemMessage(std::string text);
  Conversation& AddAssistantMessage(std::string text);
  // Content is the concatenated texts of the "text" blocks.
  Conversation& AddAssistantMessageWithBlocks(std::vector<ContentBlock> blocks);
  // A "text" block (when the text is not empty), then one "tool_use" block each.
  Conversation& AddAssistantMessageWithToolUse(std::string text, std::vector<ToolUseBlock> uses);
  Conversation& AddToolResultMessage(std::string tool_use_id, std::string text, bool is_error);
  Conversation& AddToolResultMessages(std::vector<ToolResultBlock> results);
  // Answers the last tool use; a plain user message when there is none.
  Conversation& AddToolResult(std::string text, bool is_error);

  const std::vector<Message>& GetMessages() const { return messages_; }
  // The id of the last tool use of the latest assistant message that has one.
  std::string GetLastToolUseID() const;
  // The ids of every tool use of the latest assistant message that has any.
  std::vector<std::string> GetAllToolUseIDs() const;
  size_t Length() const { return messages_.size(); }
  // The byte lengths of the messages' Content, summed.
  size_t LengthChars() const;
  void Clear() { messages_.clear(); }
  // Keeps only a leading system message.
  void ClearKeepingSystem();

  void SetProvider(std::string provider) { provider_ = std::move(provider); }
  const std::string& GetProvider() const { return provider_; }
  void SetResponseHandler(std::shared_ptr<ResponseHandler> handler) {
    response_handler_ = std::move(handler);
  }
  const std::shared_ptr<ResponseHandler>& GetResponseHandler() const { return response_handler_; }

 private:
  std::vector<Message> messages_;
  std::string provider_;
  std::shared_ptr<ResponseHandler> response_handler_;
};

}  // namespace vantic::shaper
