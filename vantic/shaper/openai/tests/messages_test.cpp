/*
 * Checks the translation between provider-neutral conversations and chat-completions messages, in
 * both directions. Outgoing turns run through ToOpenAIMessages and EncodeRequest, and the test
 * compares the whole encoded body, so key order and omitted fields count too. Incoming replies are
 * appended to a Conversation, whose blocks and length are then inspected.
 */
#include "vantic/shaper/openai/messages.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "vantic/shaper/openai/client.h"

namespace vantic::shaper::openai {
namespace {

TEST(ShaperOpenAIMessages, ConversationBecomesChatMessages) {
  Conversation conversation;
  conversation.AddSystemMessage("sys")
      .AddAssistantMessageWithBlocks(
          {{"text", "A", {}, {}, {}},
           {"tool_use", "", {}, ToolUseBlock{"c1", "search", ToolInput::Bytes(R"({"q":1})")}, {}},
           {"text", "B", {}, {}, {}}})
      .AddUserMessageWithImages("look", {{"http://x/i.png", "", "high"}, {"", "abc", ""}, {}});
  // A user turn holding tool results becomes one "tool" message per result, here c1 and c2. Its
  // text block is dropped, and the error flag on c1 leaves no trace in the encoded body.
  Message mixed;
  mixed.role = "user";
  mixed.ContentBlocks = {{"text", "ignored", {}, {}, {}},
                         {"tool_result", "", {}, {}, ToolResultBlock{"c1", "r1", true}},
                         {"tool_result", "", {}, {}, ToolResultBlock{"c2", "r2", false}}};
  std::vector<Message> messages = conversation.GetMessages();
  messages.push_back(mixed);
  ChatRequest request;
  request.model = "m";
  // Also covers text on both sides of a tool call, "A" and "B", which is joined into "AB", and
  // image bytes without a media type, which go out as a JPEG data URL. An image with neither
  // address nor bytes keeps its part but has no image_url key.
  request.messages = ToOpenAIMessages(messages);
  EXPECT_EQ(
      MUST(EncodeRequest(request)),
      R"({"model":"m","messages":[{"role":"system","content":"sys"},{"role":"assistant","content":"AB","tool_calls":[{"id":"c1","type":"function","function":{"name":"search","arguments":"{\"q\":1}"}}]},{"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"http://x/i.png","detail":"high"}},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,YWJj"}},{"type":"image_url"}]},{"role":"tool","content":"r1","tool_call_id":"c1"},{"role":"tool","content":"r2","tool_call_id":"c2"}]})");
}

TEST(ShaperOpenAIMessages, ResponsesBecomeAssistantMessages) {
  // A reply with neither text nor tool calls adds no message, so the conversation stays empty.
  ChatResponse empty;
  empty.choices.push_back({0, {"assistant", "", {}, "", "", {}}, "stop"});
  Conversation conversation;
  AddResponse(conversation, empty);
  EXPECT_EQ(conversation.Length(), 0u);

  ChatResponse calls;
  ChatMessage message{"assistant", "text", {}, "", "", {}};
  // The call of type "other" is skipped: text, x and z make three blocks, which puts z at index 2.
  message.tool_calls = {{"x", "function", {"f", "{}"}},
                        {"y", "other", {"g", "{}"}},
                        {"z", "function", {"h", R"({"a":1})"}}};
  calls.choices.push_back({0, message, "tool_calls"});
  AddResponseWithToolResult(conversation, calls, "ok", false);
  ASSERT_EQ(conversation.Length(), 2u);
  ASSERT_EQ(conversation.GetMessages()[0].ContentBlocks.size(), 3u);
  EXPECT_EQ(conversation.GetMessages()[0].ContentBlocks[2].ToolUse->Input.value, R"({"a":1})");
  // With several calls in the reply, the result's first block answers z, the last function call,
  // not x.
  EXPECT_EQ(conversation.GetMessages()[1].ContentBlocks[0].ToolResult->ToolUseID, "z");

  struct Recorder : ResponseHandler {
    int calls = 0;
    void AddResponse(Conversation&, const std::any&) override { ++calls; }
    void AddResponseWithToolResult(Conversation&, const std::any&, std::string_view,
                                   bool) override {
      ++calls;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  // A handler set on the conversation takes over: it receives the reply, and the conversation
  // keeps its two messages.
  conversation.SetResponseHandler(recorder);
  AddResponse(conversation, calls);
  EXPECT_EQ(recorder->calls, 1);
  EXPECT_EQ(conversation.Length(), 2u);
}

}  // namespace
}  // namespace vantic::shaper::openai
