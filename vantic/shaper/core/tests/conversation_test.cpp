/*
 * Checks how a Conversation stores what its chained Add calls append, and what its readers then
 * report. One test follows tool results back to the tool use they answer; the other covers text
 * joining, images, length and clearing. Both build up a single conversation, so later expectations
 * depend on the messages added before them.
 */
#include "vantic/shaper/core/conversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantic::shaper {
namespace {

TEST(ShaperConversation, ToolResultsAnswerTheLatestToolUse) {
  Conversation conversation;
  // With no tool use to answer, the result is kept as a plain user message.
  conversation.AddToolResult("no tool yet", false);
  ASSERT_EQ(conversation.Length(), 1u);
  EXPECT_EQ(conversation.GetMessages()[0].role, "user");
  EXPECT_EQ(conversation.GetMessages()[0].Content, "no tool yet");

  conversation.AddAssistantMessageWithToolUse("old", {{"old1", "f", {}}});
  conversation.AddAssistantMessageWithToolUse("", {{"a", "f", {}}, {"b", "g", {}}});
  const Message& last = conversation.GetMessages().back();
  EXPECT_EQ(last.Content, "");
  ASSERT_EQ(last.ContentBlocks.size(), 2u);  // no text block for empty text
  EXPECT_EQ(conversation.GetLastToolUseID(), "b");
  // Only the latest message with tool uses counts: "old1" is left out, and the single-ID lookup
  // takes the last of the two, "b".
  EXPECT_EQ(conversation.GetAllToolUseIDs(), (std::vector<std::string>{"a", "b"}));

  conversation.AddToolResult("done", true);
  const Message& result = conversation.GetMessages().back();
  EXPECT_EQ(result.role, "user");
  EXPECT_EQ(result.Content, "");
  ASSERT_EQ(result.ContentBlocks.size(), 1u);
  EXPECT_EQ(result.ContentBlocks[0].Type, "tool_result");
  EXPECT_EQ(result.ContentBlocks[0].ToolResult->ToolUseID, "b");
  EXPECT_TRUE(result.ContentBlocks[0].ToolResult->IsError);
}

TEST(ShaperConversation, BuildsReadsAndClears) {
  Conversation conversation;
  conversation.AddUserMessage("é")
      .AddSystemMessage("late system")
      .AddAssistantMessageWithBlocks({{"text", "A", {}, {}, {}},
                                      {"tool_use", "", {}, ToolUseBlock{"t", "f", {}}, {}},
                                      {"text", "B", {}, {}, {}}})
      .AddUserMessageWithImageURLs("see", {"http://a/1.png", "http://a/2.png"})
      .AddUserMessageWithImageData("raw", {"\x89PNG"});
  EXPECT_EQ(conversation.Length(), 5u);
  // Text blocks are joined in order with nothing between them, and the tool use in the middle adds
  // no text.
  EXPECT_EQ(conversation.GetMessages()[2].Content, "AB");
  EXPECT_EQ(conversation.GetMessages()[3].Images[1].URL, "http://a/2.png");
  EXPECT_EQ(conversation.GetMessages()[4].Images[0].Data, "\x89PNG");
  // bytes: "é" is 2, "late system" 11, "AB" 2, "see" 3, "raw" 3
  EXPECT_EQ(conversation.LengthChars(), 21u);
  conversation.ClearKeepingSystem();  // the first message is no system message
  // The system message in second place goes too, since only one at the very start is kept.
  EXPECT_EQ(conversation.Length(), 0u);
  conversation.AddSystemMessage("s").AddUserMessage("u");
  conversation.ClearKeepingSystem();
  ASSERT_EQ(conversation.Length(), 1u);
  EXPECT_EQ(conversation.GetMessages()[0].role, "system");
}

}  // namespace
}  // namespace vantic::shaper
