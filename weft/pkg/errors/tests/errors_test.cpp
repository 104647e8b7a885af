/*
 * Checks structured errors mainly through their JSON text, along with the lookups and comparisons
 * that work on the objects themselves. Causes are wrapped in plain, structured and converted form
 * to show that each nests or is quoted as it should be. Several tests depend on which source line
 * an error is made on, and one replaces the encoder shared by the whole process and puts it back.
 */
#include "weft/pkg/errors/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace weft::errors {
namespace {

TEST(StructuredError, NewHasLineAndMessageOnly) {
  // Must stay directly above the call to New, whose default argument records the line of the call.
  int line = __LINE__ + 1;
  Error err = New("boom");
  EXPECT_EQ(err.Line(), "errors_test.cpp:" + std::to_string(line));
  EXPECT_EQ(err.Text(),
            "{\"line\":\"errors_test.cpp:" + std::to_string(line) + "\",\"message\":\"boom\"}");
  EXPECT_EQ(err.Type(), "errors.Error");
  EXPECT_EQ(err.TagMap(), nullptr);
}

TEST(StructuredError, WithTypeWinsOverCause) {
  Error cause = New("inner").WithType("inner.Type");
  Error err = New("outer").Wrap(cause);
  EXPECT_EQ(err.Type(), "inner.Type");
  Error typed = err.WithType("outer.Type");
  EXPECT_EQ(typed.Type(), "outer.Type");
  EXPECT_NE(typed.Text().find("\"type\":\"outer.Type\""), std::string::npos);
  // WithType changed a copy, so the error it was called on still has no type of its own.
  EXPECT_EQ(err.Text().find("\"type\":\"outer"), std::string::npos);
}

TEST(StructuredError, PlainCauseGivesItsTypeAndIsWrittenAsString) {
  Error err = New("outer").Wrap(base::Error::New("disk <full>"));
  EXPECT_EQ(err.Type(), "base::Error");
  std::string text = err.Text();
  EXPECT_NE(text.find(R"("wrap":"disk \u003cfull\u003e")"), std::string::npos) << text;
  // Type() reports the cause's type, but the JSON has a type member only when the error defines
  // one itself.
  EXPECT_EQ(text.find("\"type\""), std::string::npos);
}

TEST(StructuredError, StructuredCauseIsNestedObject) {
  Error inner = New("inner").WithTag("depth", uint64_t{3});
  Error outer = New("outer").Wrap(inner);
  std::string text = outer.Text();
  EXPECT_NE(text.find(R"("wrap":{"line":)"), std::string::npos) << text;
  // The two closing braces at the end belong to the tags and to the inner error, which shows that
  // the cause is an object and not a quoted string.
  EXPECT_NE(text.find(R"("message":"inner","tags":{"depth":3}})"), std::string::npos) << text;
  // Through a base::Error the nesting survives.
  Error again = New("again").Wrap(inner.ToError());
  ASSERT_NE(again.UnwrapStructured(), nullptr);
  EXPECT_EQ(again.UnwrapStructured()->Message(), "inner");
}

TEST(StructuredError, TagsAreSortedSharedAndReplaced) {
  // Added as b, then a, to show that the text lists them by name. The map exists before `copy` is
  // made, so all three errors share it.
  Error err = New("x").WithTag("b", "two").WithTag("a", 1);
  Error copy = err;
  Error derived = err.WithTag("c", true);
  EXPECT_FALSE(copy.Tag("c").IsNil()) << "tag map is shared";
  EXPECT_TRUE(err.Tag("missing").IsNil());
  derived = derived.WithTag("a", 2);
  // The value was replaced through `derived`, yet `err` sees 2 as well.
  EXPECT_EQ(*err.Tag("a").Get<int>(), 2);
  std::string text = err.Text();
  EXPECT_NE(text.find(R"("tags":{"a":2,"b":"two","c":true})"), std::string::npos) << text;
}

TEST(StructuredError, TypeTagIsWrittenAsName) {
  Error err = New("x").WithTag("type", TypeOf<std::string>());
  // Only the start of the name is checked, since the full name of std::string differs between
  // standard libraries.
  EXPECT_NE(err.Text().find("\"type\":\"std::"), std::string::npos) << err.Text();
}

TEST(StructuredError, WrapReplacesCauseAndUnwrapReturnsIt) {
  base::Error first = base::Error::New("first");
  base::Error second = base::Error::New("second");
  Error err = New("x").Wrap(first).Wrap(second);
  EXPECT_TRUE(err.Unwrap().SameAs(second));
  // ToError passes on the current cause alone, so the replaced one can no longer be found in the
  // chain.
  EXPECT_TRUE(base::Is(err.ToError(), second));
  EXPECT_FALSE(base::Is(err.ToError(), first));
}

TEST(StructuredError, IsComparesPlaceMessageTagsAndCause) {
  base::Error cause = base::Error::New("c");
  Error a = New("same").WithTag("k", "v").Wrap(cause);
  Error copy = a;
  EXPECT_TRUE(a.Is(copy));
  // Has to be on its own line: message, tag and cause match those of `a`, so the place is the only
  // difference.
  Error other_line = New("same").WithTag("k", "v").Wrap(cause);
  EXPECT_FALSE(a.Is(other_line));
  // The new cause has the same text but is another error, which shows that plain causes are not
  // matched by message.
  EXPECT_FALSE(a.Is(a.Wrap(base::Error::New("c"))));
}

TEST(StructuredError, UnencodableTagFallsBackToMessageText) {
  Error err = New("x").WithTag("n", std::nan(""));
  EXPECT_FALSE(err.MarshalJSON().ok());
  EXPECT_EQ(err.Text(), "{\"message\": \"encoding error failed: json: unsupported value: NaN\"}");
  // A local type that no branch of the tag writer accepts. Only the prefix is compared, because
  // the type's printed name follows it.
  struct Opaque {};
  Error opaque = New("y").WithTag("o", Opaque{});
  EXPECT_EQ(opaque.Text().rfind("{\"message\": \"encoding error failed: json: unsupported type", 0),
            0u)
      << opaque.Text();
}

TEST(StructuredError, InlineEncoderReplacesWriter) {
  SetInlineEncoder(
      [](const Error&) -> base::Result<std::string> { return base::Error::New("broken"); });
  EXPECT_EQ(New("x").Text(), "{\"message\": \"encoding error failed: broken\"}");
  // An empty encoder brings back the built-in writer. Without this line, tests that run later in
  // the same process would get the failing one.
  SetInlineEncoder(nullptr);
  EXPECT_NE(New("x").Text().find("\"message\":\"x\""), std::string::npos);
}

TEST(StructuredError, StructuredFindsOnlyTheTopNode) {
  Error inner = New("inner");
  // The structured error is only a cause here, so As reaches it while Structured and Type judge
  // the plain node on top.
  base::Error plain = base::Error::Wrap("plain", {inner.ToError()});
  EXPECT_EQ(Structured(plain), nullptr);
  ASSERT_NE(As(plain), nullptr);
  EXPECT_EQ(As(plain)->Message(), "inner");
  EXPECT_EQ(Type(plain), "base::Error");
  EXPECT_EQ(Type(inner.ToError()), "errors.Error");
  EXPECT_EQ(Type(base::Error()), "");
}

TEST(StructuredError, PanicCarriesError) {
  try {
    throw Panic(New("bad"));
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.error().Message(), "bad");
    // what() returns text stored when the Panic was built, so the pointer stays good as long as
    // the exception does.
    EXPECT_NE(std::string(panic.what()).find("\"message\":\"bad\""), std::string::npos);
  }
}

}  // namespace
}  // namespace weft::errors
