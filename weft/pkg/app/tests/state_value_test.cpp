/*
 * Exercises StateValue and Receiver without a manager or an engine: a Receiver wraps a pointer,
 * and Store or DecodeJson writes through it. Store demands the exact type, follows one level of
 * pointer and treats a missing value as the zero value. Failures come back as structured errors,
 * and a rejected value leaves the target as it was.
 */
#include "weft/pkg/app/state_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "weft/pkg/errors/errors.h"

namespace weft::app {
namespace {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
  LARIMO_RECORD(Point, "app.Point", LARIMO_FIELD(x), LARIMO_FIELD(y))
};

TEST(Receiver, StoresValuesOfExactlyItsType) {
  int count = 1;
  ASSERT_TRUE(Receiver(&count).Store(StateValue::Of(3)).ok());
  EXPECT_EQ(count, 3);

  // An int is not widened to a double. The error names both types, with the receiver's written as
  // a pointer.
  double ratio = 2.5;
  base::Result<void> stored = Receiver(&ratio).Store(StateValue::Of(3));
  ASSERT_FALSE(stored.ok());
  const errors::Error* structured = errors::As(stored.error());
  ASSERT_NE(structured, nullptr);
  EXPECT_EQ(structured->Message(), "value and receiver are not of the same type");
  EXPECT_EQ(structured->Tag("value-type").Get<errors::TypeRef>()->name, "int");
  EXPECT_EQ(structured->Tag("receiver-type").Get<errors::TypeRef>()->name, "*float64");
  EXPECT_EQ(ratio, 2.5);
}

TEST(Receiver, NoValueStoresTheZeroValue) {
  // Starts away from zero, so a Store that did nothing would be noticed.
  Point point{1, 2};
  ASSERT_TRUE(Receiver(&point).Store(StateValue()).ok());
  EXPECT_EQ(point, Point{});
}

TEST(Receiver, ReferencesAreFollowedOnce) {
  Point shared{4, 5};
  // Takes its values through a raw pointer, then a shared_ptr, then a null pointer. The null
  // counts as no value and sets the Point back to zero instead of failing.
  Point copy;
  ASSERT_TRUE(Receiver(&copy).Store(StateValue::Of(&shared)).ok());
  EXPECT_EQ(copy, shared);
  auto owned = std::make_shared<Point>(Point{6, 7});
  ASSERT_TRUE(Receiver(&copy).Store(StateValue::Of(owned)).ok());
  EXPECT_EQ(copy, (Point{6, 7}));
  Point* null = nullptr;
  ASSERT_TRUE(Receiver(&copy).Store(StateValue::Of(null)).ok());
  EXPECT_EQ(copy, Point{});
}

TEST(Receiver, NullReceiverIsNotAPointer) {
  // The pointer has the right type, so it is the null itself that is refused, before anything
  // could be written through it.
  int* null = nullptr;
  base::Result<void> stored = Receiver(null).Store(StateValue::Of(1));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(errors::As(stored.error())->Message(), "receiver is not a pointer");
}

TEST(StateValue, JsonOfValuesWithAndWithoutAJsonForm) {
  EXPECT_EQ(*StateValue::Of(Point{1, 2}).ToJson(), R"({"x":1,"y":2})");
  EXPECT_EQ(*StateValue().ToJson(), "null");
  // A function can be held as a value but has no JSON form, so the conversion returns an error.
  EXPECT_FALSE(StateValue::Of(std::function<void()>()).ToJson().ok());
  Point point;
  // The input names only x, so a record with a missing field still decodes.
  ASSERT_TRUE(Receiver(&point).DecodeJson(R"({"x":9})").ok());
  EXPECT_EQ(point.x, 9);
}

}  // namespace
}  // namespace weft::app
