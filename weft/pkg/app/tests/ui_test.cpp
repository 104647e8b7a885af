/*
 * Pins down the text conversions, the raw-markup and child-list helpers, the tag map and the inert
 * browser handles. Most tests call one function with edge values and compare exact text, since
 * attributes and text nodes are built from these conversions. Node lists are compared as shared
 * pointers, so equality there means the same nodes in the same order.
 */
#include "weft/pkg/app/ui.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace weft::app {
namespace {

TEST(ToString, RendersEachKind) {
  EXPECT_EQ(ToString(true), "true");
  EXPECT_EQ(ToString(false), "false");
  EXPECT_EQ(ToString(2.0), "2.0000");
  EXPECT_EQ(ToString(1.5), "1.5000");
  // Four decimals are kept whatever the size, so a small non-zero value rounds to plain zeros.
  EXPECT_EQ(ToString(0.00001), "0.0000");
  EXPECT_EQ(ToString(int64_t{7}), "7");
  // int8_t is a character type in C++, so this guards against printing it as a character rather
  // than as a number.
  EXPECT_EQ(ToString(int8_t{-3}), "-3");
  EXPECT_EQ(ToString(uint16_t{9}), "9");
  EXPECT_EQ(ToString(nullptr), "");
  EXPECT_EQ(ToString(std::optional<int>()), "");
  EXPECT_EQ(ToString(std::vector<uint8_t>{'h', 'i'}), "hi");
  EXPECT_EQ(ToString(std::string("  x ")), "  x ");
  EXPECT_EQ(ToString(2.5f), "2.5");  // 32-bit floats take the default form
  EXPECT_EQ(ToString(base::Any(std::string("t"))), "t");
  EXPECT_EQ(ToString(base::Any()), "");
  EXPECT_EQ(ToString(base::Any(1.25)), "1.2500");
}

TEST(StringTo, ConvertsByTargetKind) {
  int8_t small = 0;
  ASSERT_TRUE(StringTo("12", &small).ok());
  EXPECT_EQ(small, 12);
  // Starts at 5 so that the 0 expected below proves the receiver was written.
  int64_t number = 5;
  ASSERT_TRUE(StringTo("x", &number).ok());
  EXPECT_EQ(number, 0) << "text that is no number gives 0 without error";
  // Twenty digits exceed the int64_t range, so the parser clamps to the maximum instead of
  // wrapping or giving 0.
  ASSERT_TRUE(StringTo("99999999999999999999", &number).ok());
  EXPECT_EQ(number, INT64_MAX);
  uint32_t unsigned_number = 0;
  ASSERT_TRUE(StringTo("42", &unsigned_number).ok());
  EXPECT_EQ(unsigned_number, 42u);
  double real = 0;
  ASSERT_TRUE(StringTo("2.5", &real).ok());
  EXPECT_EQ(real, 2.5);
  std::string text;
  ASSERT_TRUE(StringTo(" a ", &text).ok());
  EXPECT_EQ(text, " a ");
}

TEST(StringTo, RejectsNonPointersAndUnsupportedKinds) {
  int value = 0;
  // Passing the variable itself, not its address, selects the overload constrained to non-pointer
  // types, which fails without reading the text.
  base::Result<void> not_pointer = StringTo("1", value);
  ASSERT_FALSE(not_pointer.ok());
  EXPECT_EQ(errors::As(not_pointer.error())->Message(), "receiver in not a pointer");
  EXPECT_FALSE(errors::As(not_pointer.error())->Tag("receiver-type").IsNil());

  // bool is an integral type but is excluded from both integer branches of StringTo, so it ends in
  // the unsupported case.
  bool flag = true;
  base::Result<void> unsupported = StringTo("true", &flag);
  ASSERT_FALSE(unsupported.ok());
  const errors::Error* err = errors::As(unsupported.error());
  EXPECT_EQ(err->Message(), "string cannot be converted to receiver type");
  EXPECT_EQ(*err->Tag("string").Get<std::string>(), "true");
  EXPECT_TRUE(flag) << "the variable is unchanged";
}

TEST(Raw, FindsRootTagOrFallsBackToEmptyDiv) {
  struct Case {
    std::string_view markup, tag, value;
  };
  // The tag name runs from the opening bracket to the first space, tab, newline or closing
  // bracket. A carriage return does not end it, which is why one case expects it inside the tag.
  // Markup with no such end, with an empty name, or starting with a closing tag falls back to the
  // empty div.
  for (const Case& c : std::initializer_list<Case>{
           {"  <p>hi</p> ", "p", "<p>hi</p>"},
           {"hello", "", "<div></div>"},
           {"</p>", "", "<div></div>"},
           {"<svg\nviewBox=\"0 0 1 1\"></svg>", "svg", "<svg\nviewBox=\"0 0 1 1\"></svg>"},
           {"<br\r>", "br\r", "<br\r>"},
           {"<>", "", "<div></div>"},
           {"<p", "", "<div></div>"}}) {
    SCOPED_TRACE(c.markup);
    auto raw = Raw(c.markup);
    EXPECT_EQ(raw->Tag(), c.tag);
    EXPECT_EQ(raw->Html(), c.value);
  }
}

TEST(FilterUIElems, DropsEmptyEntriesAndSplicesConditions) {
  auto text = Text("x");
  EXPECT_EQ(FilterUIElems({nullptr, text, nullptr}), std::vector<UIPtr>{text});
  EXPECT_TRUE(FilterUIElems({}).empty());

  UIPtr first = Div(), last = Span();
  UIPtr a = P(), b = B();
  // This condition stays outside the list and is only asked whether it matched; the list below
  // gets a separate one from IfSlice.
  Condition condition = If(true, [&] { return NodeList(a, b); });
  std::vector<UIPtr> filtered =
      FilterUIElems({first, IfSlice(true, [&] { return NodeList(a, b); }), last});
  EXPECT_EQ(filtered, (std::vector<UIPtr>{first, a, b, last}));
  EXPECT_TRUE(condition.Matched());
}

TEST(TextNodes, TextfAlwaysFormatsAndTextDoesNot) {
  // Formatting runs even without arguments, so the doubled percent sign collapses to one here and
  // stays doubled in Text.
  EXPECT_EQ(Textf("50%%")->Text(), "50%");
  EXPECT_EQ(Text("50%%")->Text(), "50%%");
  EXPECT_EQ(Textf("%d items", 3)->Text(), "3 items");
  EXPECT_FALSE(Text("x")->Mounted());
}

TEST(TagMap, StoresTextOfValues) {
  TagMap tags;
  tags.Set("n", 3);
  tags.Set("f", true);
  EXPECT_EQ(tags.Get("n"), "3");
  EXPECT_EQ(tags.Get("f"), "true");
  EXPECT_EQ(tags.Get("missing"), "");
  EXPECT_EQ(tags.Tags().size(), 2u);
}

TEST(Value, InertHandlesAnswerEmpty) {
  Value handle = Value::Inert();
  EXPECT_TRUE(handle.IsSet());
  EXPECT_FALSE(Value().IsSet());
  EXPECT_EQ(handle.Get("anything").String(), "");
  EXPECT_TRUE(handle.Get("x").IsUndefined());
  EXPECT_TRUE(handle.IsNull());
  EXPECT_FALSE(handle.Truthy());
  EXPECT_EQ(handle.Int(), 0);
  // Equality only asks whether both handles are set, so a value and a function compare equal,
  // while an unset handle equals nothing.
  EXPECT_TRUE(handle.Equal(Value::InertFunction()));
  EXPECT_FALSE(handle.Equal(Value()));
  bool called = false;
  handle.Then([&](Value) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_THROW(handle.TypeOf(), errors::Panic);
}

TEST(Value, TypeStringNamesTheEightKinds) {
  EXPECT_EQ(TypeString(Type::kUndefined), "undefined");
  EXPECT_EQ(TypeString(Type::kFunction), "function");
  EXPECT_EQ(TypeString(Type::kString), "string");
  // 8 is one past the last kind; the enum's fixed int type makes the cast well defined.
  EXPECT_THROW(TypeString(static_cast<Type>(8)), std::logic_error);
}

}  // namespace
}  // namespace weft::app
