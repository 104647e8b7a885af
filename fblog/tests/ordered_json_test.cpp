/*
 * Checks which texts DecodeOrderedJSON accepts, what tree it builds and which error it gives
 * otherwise. Show and ShowObject call each other to turn a tree into one line of text, so a whole
 * decoded value is compared at once. Further checks build their input in loops to reach the
 * nesting limit and the lookup by name among many members.
 */
#include "fblog/ordered_json.h"

#include <gtest/gtest.h>

#include <string>

#include "fblog/flatten.h"

namespace fblog {
namespace ordered_json_test {

// A compact text of a decoded value, for comparing whole trees.
std::string Show(const JsonValue& value);

// Walks the slots by position instead of looking names up, so a repeated name appears once for
// each occurrence, and the output shows the document order.
std::string ShowObject(const OrderedMap& object) {
  std::string out = "{";
  for (size_t i = 0; i < object.KeyCount(); ++i) {
    if (i > 0) out += ",";
    out += object.Key(i) + ":" + Show(object.ValueOf(i));
  }
  return out + "}";
}

// Texts are quoted and numbers are not, so the number 1 and the text "1" compare as different.
// Recursion ends at scalars and empty containers.
std::string Show(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return value.Bool() ? "true" : "false";
    case JsonValue::Kind::kNumber:
      return NumberText(value.Number());
    case JsonValue::Kind::kText:
      return "'" + value.Text() + "'";
    case JsonValue::Kind::kObject:
      return ShowObject(value.Object());
    case JsonValue::Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < value.Array().size(); ++i) {
        if (i > 0) out += ",";
        out += Show(value.Array()[i]);
      }
      return out + "]";
    }
  }
  // Each case above returns, so this is reached just for a kind that has no case.
  return "?";
}

TEST(OrderedJson, DecodesObjectsInDocumentOrder) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{}", "{}"},
           {"  {\"b\":1,\"a\":2}\n", "{b:1,a:2}"},
           {R"({"b":1,"a":2,"b":3})", "{b:3,a:2,b:3}"},  // repeats: last value, every slot
           {R"({"a":{"x":[1,[true,null]],"y":{}}})", "{a:{x:[1,[true,null]],y:{}}}"},
           {R"({"n":-0.5e3,"m":1E2,"k":0,"big":123456789012345678901234567890})",
            "{n:-500,m:100,k:0,big:1.2345678901234568e+29}"},
           {R"({"tiny":1e-400})", "{tiny:0}"},  // below the double range reads as zero
           {R"({"s":"a\"b\\c\/d\b\f\n\r\t"})", "{s:'a\"b\\c/d\b\f\n\r\t'}"},
           {R"({"u":"\u00e9\u20ac\ud83d\ude00"})", "{u:'é€😀'}"},
           {R"({"u":"\ud83d!"})", "{u:'\xEF\xBF\xBD!'}"},  // lone high surrogate
           {R"({"u":"\ude00"})", "{u:'\xEF\xBF\xBD'}"},    // lone low surrogate
           {R"({"u":"\ud83d\u0041"})",
            "{u:'\xEF\xBF\xBD"
            "A'}"},  // high then non-low
           {"{\"bad\":\"\xff\xfe\"}", "{bad:'\xEF\xBF\xBD\xEF\xBF\xBD'}"},
           {R"({"a":1} trailing garbage [)", "{a:1}"},  // nothing after "}" is read
       }) {
    SCOPED_TRACE(c.in);
    base::Result<OrderedMap> got = DecodeOrderedJSON(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(ShowObject(*got), c.want);
  }
}

// Some messages follow from where reading stops: in "01" the number ends after the 0, so the 1 is
// reported as a bad character after the pair. A number too large is an error, unlike one too
// small, which reads as zero.
TEST(OrderedJson, RejectsWhatIsNotOneObject) {
  struct Case {
    std::string_view in, want;  // want: a part of the error text
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "unexpected end"},
           {"   \n", "unexpected end"},
           {"[1]", "expected JSON object"},
           {"\"text\"", "expected JSON object"},
           {"12", "expected JSON object"},
           {"x{\"a\":1}", "invalid character"},
           {"{\"a\":1", "unexpected end"},
           {"{\"a\" 1}", "after object key"},
           {"{1:2}", "invalid character"},
           {"{[:2}", "expected string key"},
           {"{\"a\":]}", "unexpected delimiter: ]"},
           {"{\"a\":,}", "unexpected delimiter: ,"},
           {"{\"a\":1,}", "invalid character"},
           {"{\"a\":[1,]}", "unexpected delimiter: ]"},
           {"{\"a\":01}", "after object key:value pair"},
           {"{\"a\":1.}", "after decimal point"},
           {"{\"a\":-}", "in numeric literal"},
           {"{\"a\":1e}", "in exponent"},
           {"{\"a\":1e999}", "out of range"},
           {"{\"a\":tru}", "in literal"},
           {"{\"a\":\"x\ty\"}", "in string literal"},
           {"{\"a\":\"\\x\"}", "in string escape code"},
           {"{\"a\":\"\\u12g4\"}", "hexadecimal"},
           {"{\"a\":\"open", "unexpected end"},
       }) {
    SCOPED_TRACE(c.in);
    base::Result<OrderedMap> got = DecodeOrderedJSON(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), ErrJsonDecode));
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
  }
}

TEST(OrderedJson, NestingIsLimited) {
  auto nested = [](int depth) {
    // depth counts the line's own object.
    std::string text;
    // Odd levels open an object and even ones an array, and the innermost value is added below.
    // Depth 3 gives {"a":[[]]} and depth 2 gives {"a":{"end":1}}.
    for (int i = 1; i < depth; ++i) text += (i % 2) ? "{\"a\":" : "[";
    text += (depth % 2 == 0) ? "{\"end\":1}" : "[]";
    // At depth 1 the lines above leave "[]", which would be refused for not being an object rather
    // than for its depth.
    if (depth == 1) text = "{}";
    // Counts down with the same parity rule, so each closing bracket matches its opening one.
    for (int i = depth - 1; i >= 1; --i) text += (i % 2) ? "}" : "]";
    return text;
  };
  EXPECT_TRUE(DecodeOrderedJSON(nested(1)).ok());
  EXPECT_TRUE(DecodeOrderedJSON(nested(kMaxJsonDepth)).ok());
  base::Result<OrderedMap> deep = DecodeOrderedJSON(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().Message().find("nesting too deep"), std::string::npos);
}

TEST(OrderedJson, ManyMembersKeepTheirLastValues) {
  // Past the in-place search, names are found through the index.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"again\",\"k99\":null}";
  base::Result<OrderedMap> got = DecodeOrderedJSON(text);
  ASSERT_TRUE(got.ok());
  // A repeat takes a slot of its own: 100 names plus the second "k7" and "k99". Slots 7 and 100
  // both hold "k7" and both give the last value.
  EXPECT_EQ(got->KeyCount(), 102u);
  EXPECT_EQ(got->Key(100), "k7");
  EXPECT_EQ(got->Find("k7")->Text(), "again");
  EXPECT_EQ(got->ValueOf(7).Text(), "again");
  EXPECT_EQ(got->Find("k99")->kind(), JsonValue::Kind::kNull);
  EXPECT_EQ(got->Find("k50")->Number(), 50);
  // An absent name is a null pointer, while "k99" above is present and holds a JSON null.
  EXPECT_EQ(got->Find("k100"), nullptr);
}

}  // namespace ordered_json_test
}  // namespace fblog
