/*
 * Checks the JSON codec in both directions, along with the time and Base64 text forms. Two record
 * types declare their JSON names and omission rules through field tags, and the tests compare
 * exact output or decode back into a target. Decoding fills an object passed by pointer, so a test
 * can also see what the input left unchanged.
 */
#include "weft/pkg/app/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace weft::app {
namespace {

struct Inner {
  int count = 0;
  LARIMO_RECORD(Inner, "app.Inner", LARIMO_FIELD(count, R"(json:"count")"))
};

// Each tag covers one rule: ratio has no tag and keeps its C++ name, "-" keeps a field out of the
// JSON, and omitempty drops a field that is empty.
struct Sample {
  std::string name;
  double ratio = 0;
  std::vector<uint8_t> bytes;
  std::map<std::string, int> scores;
  std::optional<Inner> inner;
  std::string skipped;
  std::string empty;
  LARIMO_RECORD(Sample, "app.Sample", LARIMO_FIELD(name, R"(json:"name")"), LARIMO_FIELD(ratio),
                LARIMO_FIELD(bytes, R"(json:"bytes,omitempty")"),
                LARIMO_FIELD(scores, R"(json:"scores")"), LARIMO_FIELD(inner, R"(json:"inner")"),
                LARIMO_FIELD(skipped, R"(json:"-")"),
                LARIMO_FIELD(empty, R"(json:"empty,omitempty")"))
};

TEST(JsonCodec, RecordWritesFieldsInOrderWithSortedMapKeysAndEscapes) {
  // The "x" in skipped must not show up in the output, and the empty last field is dropped. Bytes
  // 1, 2, 3 become the Base64 text "AQID".
  Sample sample{"<a&b>", 1.5, {1, 2, 3}, {{"z", 1}, {"a", 2}}, Inner{4}, "x", ""};
  base::Result<std::string> json = EncodeJson(sample);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json, R"({"name":"\u003ca\u0026b\u003e","ratio":1.5,"bytes":"AQID",)"
                   R"("scores":{"a":2,"z":1},"inner":{"count":4}})");
  Sample back;
  ASSERT_TRUE(DecodeJson(*json, &back).ok());
  EXPECT_EQ(back.name, sample.name);
  EXPECT_EQ(back.bytes, sample.bytes);
  EXPECT_EQ(back.scores, sample.scores);
  ASSERT_TRUE(back.inner.has_value());
  EXPECT_EQ(back.inner->count, 4);
}

TEST(JsonCodec, DecodingMatchesNamesIgnoringCaseAndSkipsUnknownMembers) {
  Sample back;
  // The unknown member holds a nested array and object, which must be passed over whole for the
  // inner member after it to be read.
  ASSERT_TRUE(DecodeJson(R"({"NAME":"n","Ratio":2,"other":[1,{}],"inner":null})", &back).ok());
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(back.ratio, 2);
  EXPECT_FALSE(back.inner.has_value());
}

TEST(JsonCodec, MismatchedKindsAndBadTextFail) {
  struct Case {
    std::string_view json;
  };
  // 99999999999 is valid JSON but exceeds the 32-bit maximum of 2147483647, so it is refused and
  // not wrapped. Likewise 1.5 is not cut to 1.
  for (const Case& c : std::initializer_list<Case>{
           {R"("x")"}, {"1.5"}, {"99999999999"}, {"[1"}, {"{}"}, {"true"}}) {
    SCOPED_TRACE(c.json);
    int value = 7;
    EXPECT_FALSE(DecodeJson(c.json, &value).ok());
  }
  int value = 7;
  ASSERT_TRUE(DecodeJson("null", &value).ok());
  EXPECT_EQ(value, 7);  // null leaves the target as it was
}

TEST(JsonCodec, NonFiniteFloatsCannotBeEncoded) {
  // JSON has no spelling for NaN or infinity. One such element fails the whole vector below, even
  // though the 1 before it could be written.
  EXPECT_FALSE(EncodeJson(std::nan("")).ok());
  EXPECT_FALSE(EncodeJson(std::vector<double>{1, INFINITY}).ok());
}

TEST(JsonCodec, DeepNestingIsRejected) {
  // The brackets balance, so the nesting depth is what makes this input fail.
  std::string deep(kMaxJsonDepth + 10, '[');
  deep += std::string(kMaxJsonDepth + 10, ']');
  RawJson raw;
  EXPECT_FALSE(DecodeJson(deep, &raw).ok());
}

TEST(JsonCodec, TimesRoundTripAsRfc3339) {
  struct Case {
    std::string_view text, want;
  };
  // Fractions print without trailing zeros, down to one nanosecond. Offsets are turned into UTC:
  // 01:00 at +02:00 is 23:00 the day before, which in leap year 2024 is 29 February.
  for (const Case& c : std::initializer_list<Case>{
           {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
           {"2024-02-29T12:30:45.5Z", "2024-02-29T12:30:45.5Z"},
           {"2024-02-29T12:30:45.000000001Z", "2024-02-29T12:30:45.000000001Z"},
           {"2024-03-01T01:00:00+02:00", "2024-02-29T23:00:00Z"}}) {
    SCOPED_TRACE(c.text);
    base::Result<TimePoint> time = ParseRfc3339(c.text);
    ASSERT_TRUE(time.ok()) << time.error().Message();
    EXPECT_EQ(FormatRfc3339(*time), c.want);
  }
  // A default TimePoint stands for the first instant of year 1, not for 1970.
  EXPECT_EQ(*ParseRfc3339("0001-01-01T00:00:00Z"), TimePoint{});
  // The year 9999 text is well formed but still fails, so callers must check the result even for
  // valid dates.
  for (std::string_view bad : {"2024-02-30T00:00:00Z", "2024-01-01 00:00:00Z",
                               "2024-01-01T00:00:00", "9999-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRfc3339(bad).ok()) << bad;
  }
}

TEST(JsonCodec, Base64IsPaddedStandard) {
  struct Case {
    std::string_view bytes, text;
  };
  // One, two and three input bytes need two, one and no padding signs. The last case yields
  // slashes, which the URL-safe alphabet would write as underscores.
  for (const Case& c : std::initializer_list<Case>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(*DecodeBase64(c.text), c.bytes);
  }
  // Padding is required in full: one sign is missing here, since "Zg==" is the complete form.
  EXPECT_FALSE(DecodeBase64("Zg=").ok());
  EXPECT_FALSE(DecodeBase64("Z!==").ok());
}

}  // namespace
}  // namespace weft::app
