#include "base/memory/heap_optional.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>

namespace base {
namespace heap_optional_test {

using Text = HeapOptional<std::string>;

std::optional<std::string> Seen(const Text& t) {
  return t.has_value() ? std::optional<std::string>(*t) : std::nullopt;
}

// Random operations against a std::optional doing the same, through
// copies, moves, assignments of every kind and resets.
TEST(HeapOptional, AgreesWithStdOptional) {
  std::mt19937 random(11);
  Text a;
  Text b;
  std::optional<std::string> want_a;
  std::optional<std::string> want_b;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    // Long enough to live outside the string's own buffer.
    std::string value = "value number " + std::to_string(random() % 50) + " of the test";
    switch (random() % 10) {
      case 0:
        a = value;
        want_a = value;
        break;
      case 1:
        a = std::string(value);
        want_a = value;
        break;
      case 2:
        a.emplace(value);
        want_a.emplace(value);
        break;
      case 3:
        a = std::nullopt;
        want_a = std::nullopt;
        break;
      case 4:
        a.reset();
        want_a.reset();
        break;
      case 5:
        b = a;
        want_b = want_a;
        break;
      case 6:
        a = b;
        want_a = want_b;
        break;
      case 7: {
        Text moved = std::move(a);
        EXPECT_FALSE(a.has_value());  // NOLINT: a move takes the block along
        EXPECT_EQ(Seen(moved), want_a);
        a = std::move(moved);
        break;
      }
      case 8:
        a = want_b;  // from a std::optional
        want_a = want_b;
        break;
      case 9:
        if (a.has_value()) a->append("!");  // written through, the copy stays
        if (want_a.has_value()) want_a->append("!");
        break;
    }
    ASSERT_EQ(Seen(a), want_a);
    ASSERT_EQ(Seen(b), want_b);
    ASSERT_EQ(a.ToOptional(), want_a);
    ASSERT_EQ(static_cast<bool>(a), want_a.has_value());
    ASSERT_EQ(a == std::nullopt, !want_a.has_value());
    ASSERT_EQ(a == b, want_a == want_b);
    ASSERT_EQ(a.value_or("none"), want_a.value_or("none"));
  }
}

// Code keeps the address of a present value to know it later (a layout's
// mark on the font size it wrote), as it may with std::optional: a value
// written over stays where it is.
TEST(HeapOptional, AValueWrittenOverKeepsItsAddress) {
  Text t = std::string("first value, long enough for the heap");
  const std::string* at = &*t;
  t = std::string("second value, long enough for the heap");
  EXPECT_EQ(&*t, at);
  const std::string third = "third value, long enough for the heap";
  t = third;
  EXPECT_EQ(&*t, at);
  t.emplace("fourth");
  EXPECT_EQ(&*t, at);
  Text other = std::string("other");
  t = other;
  EXPECT_EQ(&*t, at);
  EXPECT_EQ(*t, "other");
  EXPECT_NE(&*other, at);  // copies are deep
}

TEST(HeapOptional, AnAbsentValueIsRefused) {
  Text t;
  EXPECT_THROW((void)t.value(), std::bad_optional_access);
  const Text& c = t;
  EXPECT_THROW((void)c.value(), std::bad_optional_access);
  t = std::string("x");
  EXPECT_EQ(t.value(), "x");
  EXPECT_EQ(sizeof(Text), sizeof(void*));
}

}  // namespace heap_optional_test
}  // namespace base
