/*
 * Checks the frame decoder and encoder as pure text functions, without a socket. Accepted frames
 * are flattened to one line and compared whole, so a field that is filled by mistake shows up as
 * well as one that is missing. Refused frames must all match the same sentinel error, and a last
 * step passes an encoded call back through the decoder.
 */
#include "base/cdp/message.h"

#include <gtest/gtest.h>

#include <string>

namespace base::cdp {
namespace message_test {

TEST(CdpMessage, DecodesAnswersAndEvents) {
  struct Case {
    std::string_view in;
    std::string want;  // id|method|session|result|params|error
  };
  // An absent id shows as "-". The error part is written only when has_error is set, which tells
  // an empty error object from none: {"id":4,"error":{}} ends in "0" and two spaces, the code with
  // an empty message and empty data.
  auto show = [](const Message& m) {
    std::string out = (m.id ? std::to_string(*m.id) : "-") + "|" + m.method + "|" + m.session_id +
                      "|" + m.result + "|" + m.params + "|";
    if (m.has_error) {
      out += std::to_string(m.error_code) + " " + m.error_message + " " + m.error_data;
    }
    return out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":1,"result":{}})", "1|||{}||"},
           {R"({"id":2,"result":{"result":{"type":"number","value":2}}})",
            "2|||{\"result\":{\"type\":\"number\",\"value\":2}}||"},
           {R"( {"result" : [1, "a\"]", {"b":null}] , "id" : 9007199254740993 } )",
            "9007199254740993|||[1, \"a\\\"]\", {\"b\":null}]||"},
           {R"({"method":"Page.loadEventFired","params":{"timestamp":1.5e3}})",
            "-|Page.loadEventFired|||{\"timestamp\":1.5e3}|"},
           {R"({"method":"X","params":{},"sessionId":"S\u00e9\ud83d\ude00"})", "-|X|Sé😀||{}|"},
           {R"({"id":3,"error":{"code":-32601,"message":"'Nope.x' wasn't found","data":{"a":1}}})",
            "3|||||-32601 'Nope.x' wasn't found {\"a\":1}"},
           {R"({"id":4,"error":{}})", "4|||||0  "},
           {R"({"extra":[true,false,null,-0.5e-3],"id":5,"result":"x"})", "5|||\"x\"||"},
           {R"({})", "-|||||"},
           {R"({"method":"\ud800"})", "-|\xEF\xBF\xBD||||"},
           {"{\"method\":\"a\xff\xc3\"}", "-|a\xEF\xBF\xBD\xEF\xBF\xBD||||"},
       }) {
    SCOPED_TRACE(c.in);
    Result<Message> got = DecodeMessage(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(show(*got), c.want);
  }
}

TEST(CdpMessage, RefusesWhatIsNotOneMessage) {
  // The outer object counts as a level. With the limit at 512, 512 brackets inside it make 513
  // levels and are refused, while 511 make exactly 512 and pass.
  std::string deep = R"({"result":)" + std::string(kMaxMessageDepth, '[') +
                     std::string(kMaxMessageDepth, ']') + "}";
  std::string fine = R"({"result":)" + std::string(kMaxMessageDepth - 1, '[') +
                     std::string(kMaxMessageDepth - 1, ']') + "}";
  EXPECT_TRUE(DecodeMessage(fine).ok());
  // The cases cover cut-off frames, text after the end, members of the wrong type and an id beyond
  // int64_t. Those under "result" show that a value kept as raw text still has its syntax checked:
  // a leading zero, a bare decimal point, an unknown escape, a raw newline.
  for (std::string_view text : std::vector<std::string_view>{"",
                                                             "[]",
                                                             "{",
                                                             "{\"id\":1",
                                                             "{\"id\":1.5}",
                                                             "{\"id\":\"1\"}",
                                                             "{\"id\":99999999999999999999}",
                                                             "{\"id\":1}x",
                                                             "{\"id\":1,}",
                                                             "{\"result\":tru}",
                                                             "{\"result\":01}",
                                                             "{\"result\":1.}",
                                                             "{\"result\":\"\\x\"}",
                                                             "{\"result\":\"a\nb\"}",
                                                             "{\"method\":1}",
                                                             "{\"error\":[]}",
                                                             "{\"error\":{\"code\":\"x\"}}",
                                                             "{'id':1}",
                                                             "{\"result\":{\"a\" 1}}",
                                                             "{\"result\":\"\\u12\"}",
                                                             std::string_view(deep)}) {
    // Cut to 40 characters, so that the deeply nested case does not flood the output.
    SCOPED_TRACE(text.substr(0, 40));
    Result<Message> got = DecodeMessage(text);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrBadMessage));
  }
}

TEST(CdpMessage, EncodesCalls) {
  EXPECT_EQ(EncodeCall(1, "Runtime.evaluate", R"({"expression":"1+1"})"),
            R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1"}})");
  // Empty params become {}, and without a session id the member is left out.
  EXPECT_EQ(EncodeCall(2, "Page.enable", ""), R"({"id":2,"method":"Page.enable","params":{}})");
  // The expected text is a raw string, so \" and \n in it are the two-character JSON escapes that
  // the encoder has to write.
  EXPECT_EQ(EncodeCall(3, "A\"b", "{}", "s\n1"),
            R"({"id":3,"method":"A\"b","params":{},"sessionId":"s\n1"})");
  // What we write reads back.
  Result<Message> back = DecodeMessage(EncodeCall(4, "M", R"({"x":[1]})", "S"));
  ASSERT_TRUE(back.ok());
  // A call has both an id and a method, unlike an answer or an event, and the decoder fills both.
  EXPECT_EQ(*back->id, 4);
  EXPECT_EQ(back->method, "M");
  EXPECT_EQ(back->params, R"({"x":[1]})");
  EXPECT_EQ(back->session_id, "S");
}

}  // namespace message_test
}  // namespace base::cdp
