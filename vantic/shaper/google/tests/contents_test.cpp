/*
 * Checks the conversion of messages to contents and of a response back into a conversation. The
 * outgoing cases run through ToGoogleContents and then EncodeCall and compare the full JSON body,
 * so a change in key order, in skipped blocks or in either function shows up. The incoming case
 * looks at the stored message directly.
 */
#include "vantic/shaper/google/contents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantic/shaper/google/client.h"

namespace vantic::shaper::google {
namespace {

TEST(ShaperGoogleContents, ConversationBecomesContents) {
  std::vector<Message> messages(6);
  messages[0] = {"system", "sys", {}, "", "", {}};
  // A role that is not mapped, so this message must be missing from the output.
  messages[1] = {"narrator", "dropped", {}, "", "", {}};
  // With neither text nor blocks it still becomes a "model" content with one empty text part.
  messages[2] = {"assistant", "", {}, "", "", {}};
  messages[3].role = "assistant";
  // Of these five blocks three survive: the empty text and the tool use without input are skipped.
  // The JSON object is sent as it is, while "plain words" is wrapped under "data".
  messages[3].ContentBlocks = {
      {"text", "", {}, {}, {}},
      {"text", "hi", {}, {}, {}},
      {"tool_use", "", {}, ToolUseBlock{"id", "search", ToolInput::Text(R"({"q":"x"})")}, {}},
      {"tool_use", "", {}, ToolUseBlock{"id", "note", ToolInput::Text("plain words")}, {}},
      {"tool_use", "", {}, ToolUseBlock{"id", "none", {}}, {}}};
  // The role "tool" is sent as "user", the tool use IDs become function names, and the error flag
  // picks the key "error" or "result".
  messages[4].role = "tool";
  messages[4].ContentBlocks = {{"tool_result", "", {}, {}, ToolResultBlock{"search", "bad", true}},
                               {"tool_result", "", {}, {}, ToolResultBlock{"note", "good", false}}};
  // Its single block gives no part, so the whole message vanishes: six messages go in and four
  // contents come out.
  messages[5].role = "assistant";
  messages[5].ContentBlocks = {{"tool_use", "", {}, ToolUseBlock{"id", "none", {}}, {}}};
  GenerateCall call;
  call.contents = ToGoogleContents(messages);
  EXPECT_EQ(
      MUST(EncodeCall(call)),
      R"({"contents":[{"role":"user","parts":[{"text":"sys"}]},{"role":"model","parts":[{"text":""}]},{"role":"model","parts":[{"text":"hi"},{"functionCall":{"name":"search","args":{"q":"x"}}},{"functionCall":{"name":"note","args":{"data":"plain words"}}}]},{"role":"user","parts":[{"functionResponse":{"name":"search","response":{"error":"bad"}}},{"functionResponse":{"name":"note","response":{"result":"good"}}}]}]})");
}

// Tool results and inputs are text from outside (a command's output, a
// page), not always UTF-8: a byte that is none is sent as U+FFFD, as every
// other text of a call is, instead of failing the conversion.
TEST(ShaperGoogleContents, TextThatIsNotUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string_view name;
    ContentBlock block;
    std::string_view want_part;
  };
  // The bytes fail in different ways: \xff never occurs in UTF-8, \xc3 lacks its second byte, and
  // \xe2\x82 is a three-byte character cut short, which gives one U+FFFD and not two.
  const std::vector<Case> cases = {
      {"tool result",
       {"tool_result", "", {}, {}, ToolResultBlock{"search", "bad \xff byte", false}},
       R"({"functionResponse":{"name":"search","response":{"result":"bad � byte"}}})"},
      {"error result",
       {"tool_result", "", {}, {}, ToolResultBlock{"search", "\xc3", true}},
       R"({"functionResponse":{"name":"search","response":{"error":"�"}}})"},
      {"tool input that is no JSON",
       {"tool_use", "", {}, ToolUseBlock{"id", "note", ToolInput::Text("cut \xe2\x82")}, {}},
       R"({"functionCall":{"name":"note","args":{"data":"cut �"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    // One role serves all cases, the tool use included, because block conversion does not look at
    // it; it merely fixes the "user" in the expected text.
    message.role = "tool";
    message.ContentBlocks = {c.block};
    GenerateCall call;
    call.contents = ToGoogleContents({message});
    EXPECT_EQ(MUST(EncodeCall(call)),
              R"({"contents":[{"role":"user","parts":[)" + std::string(c.want_part) + "]}]}");
  }
}

TEST(ShaperGoogleContents, OnlyAResponseReferenceIsAdded) {
  GoogleResponse response;
  // Text and a function call sit in the same part, to show that neither hides the other on the way
  // in.
  Content content{"model", {Part{"answer", FunctionCall{"f", base::RawJson{R"({"a":1})"}}, {}}}};
  response.Candidates.push_back({content, "STOP"});
  Conversation conversation;
  // Without a handler a null response must leave the conversation empty.
  AddResponse(conversation, nullptr);
  EXPECT_EQ(conversation.Length(), 0u);
  AddResponse(conversation, &response);
  ASSERT_EQ(conversation.Length(), 1u);
  const Message& message = conversation.GetMessages()[0];
  EXPECT_EQ(message.Content, "answer");
  ASSERT_EQ(message.ContentBlocks.size(), 2u);  // one part gives both blocks
  // Gemini's call carries just a name here, so the name serves as the ID that a later tool result
  // refers to.
  EXPECT_EQ(message.ContentBlocks[1].ToolUse->ID, "f");
  EXPECT_EQ(message.ContentBlocks[1].ToolUse->Input.value, R"({"a":1})");
}

}  // namespace
}  // namespace vantic::shaper::google
