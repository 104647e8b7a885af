// The JSON forms of state definitions, schemas and exported machines.
#include <gtest/gtest.h>

#include "base/json/codec.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"

namespace morvex::machine {
namespace {

TEST(StateJson, EachKeyIsWrittenOnlyWhenNotEmpty) {
  struct Case {
    State state;
    std::string_view want;
  };
  // The expected texts also fix the key order: auto, multi, require, add, remove, after, tags,
  // whatever subset is present.
  for (const Case& c : std::initializer_list<Case>{
           {State{}, "{}"},
           // Present but empty lists are left out like absent ones.
           {State{.require = S{}, .add = S{}, .remove = S{}, .after = S{}, .tags = {{}}}, "{}"},
           {State{.multi = true, .after = S{"A"}}, R"({"multi":true,"after":["A"]})"},
           {State{.auto_ = true,
           .multi = true,
           .require = S{"R"},
           .add = S{"A", "B"},
           .remove = S{"X"},
           .after = S{"F"},
           .tags = {{"group:ui", "t"}}},
            R"({"auto":true,"multi":true,"require":["R"],"add":["A","B"],"remove":["X"],)"
            R"("after":["F"],"tags":["group:ui","t"]})"},
       }) {
    SCOPED_TRACE(c.want);
    base::Result<std::string> json = base::EncodeJson(c.state);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(json.ok()) << json.error().Message();
    EXPECT_EQ(*json, c.want);
  }
}

TEST(StateJson, DecodingKeepsAbsentListsApartFromEmptyOnes) {
  State state;
  // The unknown key "other" is skipped without failing the decode.
  ASSERT_TRUE(base::DecodeJson(R"({"auto":true,"require":[],"add":["B"],"other":1})", &state).ok());
  EXPECT_EQ(state, (State{.auto_ = true, .require = S{}, .add = S{"B"}}));
  // Looks at the optionals themselves: require came as [] and is set but empty, while remove and
  // tags were not in the text and stay unset.
  EXPECT_TRUE(state.require.has_value());
  EXPECT_FALSE(state.remove.has_value());
  EXPECT_FALSE(state.tags.has_value());

  State wrong;
  // A value of the wrong JSON type fails the decode instead of being converted: a string for a
  // flag, then a bare string where a list is expected.
  EXPECT_FALSE(base::DecodeJson(R"({"auto":"yes"})", &wrong).ok());
  EXPECT_FALSE(base::DecodeJson(R"({"add":"A"})", &wrong).ok());
}

TEST(SchemaJson, IsAnObjectKeyedByStateName) {
  // Listed out of alphabetical order on purpose of the check below: the text must come out sorted
  // by name, Exception, Ready, Start.
  Schema schema{{"Start", State{.add = S{"Ready"}}},
                {"Ready", State{.auto_ = true}},
                {"Exception", State{.multi = true}}};
  base::Result<std::string> json = base::EncodeJson(schema);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json,
            R"({"Exception":{"multi":true},"Ready":{"auto":true},"Start":{"add":["Ready"]}})");
  Schema back;
  // Decoding into an empty schema shows that the left-out keys come back as the same defaults and
  // unset lists.
  ASSERT_TRUE(base::DecodeJson(*json, &back).ok());
  EXPECT_EQ(back, schema);
}

TEST(SerializedJson, WritesEveryKeyEvenWhenEmptyAndReadsBack) {
  // Unlike State, a default export keeps its empty strings, empty lists and zeros in the text.
  EXPECT_EQ(*base::EncodeJson(Serialized{}),
            R"({"id":"","state_names":[],"time":[],"queue_tick":0,"machine_tick":0,"tags":[]})");

  // The numbers sit at their upper limits: 18446744073709551615 is 2^64-1 and 4294967295 is
  // 2^32-1. A codec passing the first through a double would round it to 2^64 and fail both the
  // text and the read-back comparison.
  Serialized exported{.id = "m1",
                      .state_names = S{"Exception", "Start"},
                      .time = Time{1, 18446744073709551615u},
                      .queue_tick = 7,
                      .machine_tick = 4294967295u,
                      .tags = {"a:b"}};
  base::Result<std::string> json = base::EncodeJson(exported);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json,
            R"({"id":"m1","state_names":["Exception","Start"],"time":[1,18446744073709551615],)"
            R"("queue_tick":7,"machine_tick":4294967295,"tags":["a:b"]})");
  Serialized back;
  ASSERT_TRUE(base::DecodeJson(*json, &back).ok());
  EXPECT_EQ(back, exported);

  // A machine tick beyond 32 bits is refused rather than cut.
  EXPECT_FALSE(base::DecodeJson(R"({"machine_tick":4294967296})", &back).ok());
}

}  // namespace
}  // namespace morvex::machine
