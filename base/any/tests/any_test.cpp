#include "base/any/any.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace base {
namespace {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
  LARIMO_RECORD(Point, "anytest.Point", LARIMO_FIELD(x), LARIMO_FIELD(y))
};

struct NoEquality {
  int value = 0;
};

TEST(Any, HoldsTypedValuesAndPrintsThem) {
  Any text = std::string("x");
  Any number = 5;
  Any point = Point{1, 2};
  Any empty;
  EXPECT_EQ(*text.Get<std::string>(), "x");
  EXPECT_EQ(text.Get<int>(), nullptr);
  EXPECT_TRUE(number.Is<int>());
  EXPECT_EQ(Sprintf("%v %v %+v %v", text, number, point, empty), "x 5 {x:1 y:2} <nil>");
  EXPECT_EQ(Sprintf("%s", "a", number), "a%!(EXTRA int=5)");
  EXPECT_EQ(point.TypeName(), "anytest.Point");
  EXPECT_EQ(empty.TypeName(), "<nil>");
  std::map<std::string, Any> args{{"b", 2}, {"a", std::string("one")}};
  EXPECT_EQ(Sprintf("%v", args), "map[a:one b:2]");
}

TEST(Any, EqualityNeedsSameTypeAndValue) {
  struct Case {
    Any a, b;
    bool equal;
  };
  Any shared = NoEquality{1};
  for (const Case& c : std::initializer_list<Case>{
           {1, 1, true},
           {1, 2, false},
           {1, int64_t{1}, false},
           {std::string("a"), std::string("a"), true},
           {Point{1, 2}, Point{1, 2}, true},
           {Any(), Any(), true},
           {Any(), 0, false},
           {NoEquality{1}, NoEquality{1}, false},
           {shared, shared, true},
       }) {
    EXPECT_EQ(c.a == c.b, c.equal) << Sprintf("%v == %v", c.a, c.b);
  }
}

TEST(Any, RegistryMapsStableNamesToTypes) {
  ASSERT_TRUE(RegisterAnyType<Point>().ok());
  ASSERT_TRUE(RegisterAnyType<Point>().ok());  // again: no-op
  const AnyType* found = FindAnyType("anytest.Point");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found->type, typeid(Point));
  EXPECT_TRUE(found->make_zero().Is<Point>());
  EXPECT_EQ(FindAnyType(typeid(Point)), found);
  Result<void> clash = RegisterAnyType<NoEquality>("anytest.Point");
  EXPECT_FALSE(clash.ok());
  EXPECT_EQ(FindAnyType("nothing"), nullptr);
}

}  // namespace
}  // namespace base
