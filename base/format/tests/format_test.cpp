/*
 * Pins the exact text that Sprintf, Sprint, Println and the float formatters produce, and the
 * errors that Errorf builds. Several tests walk a table of cases and compare each with its
 * expected text. Pair, Named and Label play the part of types that callers supply, and ErrBoom is
 * the error looked for among the causes. Fixed-point output is checked against hand-written cases
 * and then against snprintf.
 */
#include "base/format/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {
namespace {

struct Pair {
  int a = 0;
  std::string b;
  LARIMO_RECORD(Pair, "test.Pair", LARIMO_FIELD(a), LARIMO_FIELD(b))
};

struct Named {
  std::string String() const { return "named!"; }
};

const Error ErrBoom = Error::New("boom");

TEST(Format, TemplatesAndDirectives) {
  struct Case {
    std::string got, want;
  };
  const Pair pair{1, "x"};
  // Some flags have no effect: %05d pads 42 with blanks, %x prints 255 in decimal and %.2f keeps
  // all digits. Width counts characters, not bytes, so é gets four blanks in %5s. Integer map keys
  // sort by value, giving -1, 9, 10 where text order would put 10 before 9. Sprint puts a blank
  // only between neighbours that are both not strings, hence "1 2x".
  for (const Case& c : std::initializer_list<Case>{
           {Sprintf("100%%"), "100%"},
           {Sprintf("abc%"), "abc%"},
           {Sprintf("x %-5"), "x %-5"},
           {Sprintf("%5d", 42), "   42"},
           {Sprintf("%-5d|", 42), "42   |"},
           {Sprintf("%05d", 42), "   42"},
           {Sprintf("%5s", "é"), "    é"},
           {Sprintf("%x", 255), "255"},
           {Sprintf("%.2f", 3.14159), "3.14159"},
           {Sprintf("%8.2f", 3.14159), "3.14159"},
           {Sprintf("%s %s", "a"), "a %!s(MISSING)"},
           {Sprintf("%s", "a", 5), "a%!(EXTRA int=5)"},
           {Sprintf("%s", "a", 5, "b"), "a%!(EXTRA int=5 string=b)"},
           {Sprintf("%v", nullptr), "<nil>"},
           {Sprintf("%w", Error()), "%!w(<nil>)"},
           {Sprintf("%w", 5), "%!w(int=5)"},
           {Sprintf("%v", pair), "{1 x}"},
           {Sprintf("%+v", pair), "{a:1 b:x}"},
           {Sprintf("%v", &pair), "&{1 x}"},
           {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
           {Sprintf("%v", std::vector<uint8_t>{'h', 'i'}), "[104 105]"},
           {Sprintf("%s", std::vector<uint8_t>{'h', 'i'}), "hi"},
           {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
           {Sprintf("%v", std::unordered_map<int, int>{{10, 0}, {9, 0}, {-1, 0}}),
            "map[-1:0 9:0 10:0]"},
           {Sprintf("%v", std::complex<double>(1, -2)), "(1-2i)"},
           {Sprintf("%v", std::complex<double>(1, 2)), "(1+2i)"},
           {Sprintf("%d %v %s", true, false, Named{}), "true false named!"},
           {Sprintf("%v", ErrBoom), "boom"},
           {Sprintf("%v|%v", std::optional<int>(), std::optional<int>(3)), "<nil>|3"},
           {Sprintf("%v", static_cast<int*>(nullptr)), "<nil>"},
           {Sprintf("%v %v", int64_t{-7}, uint8_t{200}), "-7 200"},
           {Sprintf("%v|%v", std::chrono::seconds(90), std::chrono::milliseconds(1500)),
            "1m30s|1.5s"},
           {Sprint(1, 2, "x"), "1 2x"},
           {Sprint("a", "b"), "ab"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Format, TheLogLineExample) {
  // A map, a record with field names, a float and an extra argument at once.
  struct Record {
    int A = 1;
    std::string B = "x";
    LARIMO_RECORD(Record, "main.Record", LARIMO_FIELD(A), LARIMO_FIELD(B))
  };
  std::map<std::string, int> map{{"b", 2}, {"a", 1}};
  // Six directives meet seven arguments, so the last one, 7, is reported after the text with its
  // type.
  EXPECT_EQ(Sprintf("%5d|%-5d|%v|%+v|%v|%s", 42, 42, map, Record{}, 1e6, "a", 7),
            "   42|42   |map[a:1 b:2]|{A:1 B:x}|1e+06|a%!(EXTRA int=7)");
}

TEST(Format, FloatsUseTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string_view want;
  };
  // The exponent form starts somewhere between 123456 and 1000000 at the large end and below
  // 0.0001 at the small end. The sum 0.1 + 0.2 needs 17 digits to read back as the same double.
  for (const Case& c : std::initializer_list<Case>{
           {1e6, "1e+06"},
           {0.00001, "1e-05"},
           {123456, "123456"},
           {1234567, "1.234567e+06"},
           {0.5, "0.5"},
           {0.0001, "0.0001"},
           {-2.5, "-2.5"},
           {0.1 + 0.2, "0.30000000000000004"},
           {1e21, "1e+21"},
           {1.5e-300, "1.5e-300"},
           {0, "0"},
           {std::numeric_limits<double>::infinity(), "+Inf"},
           {-std::numeric_limits<double>::infinity(), "-Inf"},
           {std::nan(""), "NaN"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.value), c.want);
  }
  EXPECT_EQ(FormatFloat32(0.1f), "0.1");
  // The argument must be formatted as a float: widened to double first, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(Sprintf("%v", 0.1f), "0.1");
}

TEST(Format, ErrorfWrapsInTemplateOrder) {
  Error err = Errorf("%w: %s", ErrBoom, "x");
  EXPECT_EQ(err.Message(), "boom: x");
  ASSERT_EQ(err.Causes().size(), 1u);
  EXPECT_TRUE(err.Causes()[0].SameAs(ErrBoom));
  EXPECT_TRUE(Is(err, ErrBoom));

  Error other = Error::New("other");
  Error both = Errorf("%w and %w", other, ErrBoom);
  ASSERT_EQ(both.Causes().size(), 2u);
  EXPECT_TRUE(both.Causes()[0].SameAs(other));
  EXPECT_TRUE(both.Causes()[1].SameAs(ErrBoom));

  // An empty Error under %w leaves a marker in the message and adds no cause, so code walking the
  // causes meets no empty entry.
  Error none = Errorf("%w", Error());
  EXPECT_EQ(none.Message(), "%!w(<nil>)");
  EXPECT_TRUE(none.Causes().empty());
}

TEST(Format, TypeNames) {
  EXPECT_EQ(TypeName<int>(), "int");
  EXPECT_EQ(TypeName<int64_t>(), "int64");
  EXPECT_EQ(TypeName<uint8_t>(), "uint8");
  EXPECT_EQ(TypeName<double>(), "float64");
  EXPECT_EQ(TypeName<std::string>(), "string");
  EXPECT_EQ(TypeName<const char*>(), "string");
  EXPECT_EQ(TypeName<std::vector<int>>(), "[]int");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((TypeName<std::map<std::string, bool>>()), "map[string]bool");
  EXPECT_EQ(TypeName<Pair*>(), "*test.Pair");
  EXPECT_EQ(TypeName<std::chrono::milliseconds>(), "time.Duration");
}

// A package's own text type that declares itself a string.
class Label {
 public:
  explicit Label(std::string text) : text_(std::move(text)) {}
  // The view points into text_, so it is valid only while this Label lives unchanged.
  operator std::string_view() const noexcept { return text_; }
  // Lets Label be a std::map key, and gives the key order that the printed map shows.
  bool operator<(const Label& other) const { return text_ < other.text_; }
  using FormatsAsString = void;

 private:
  std::string text_;
};

TEST(Format, DeclaredStringsFormatAsStrings) {
  struct Case {
    std::string got, want;
  };
  const Label label("a b");
  const std::string text = "a b";
  // The formatting rows make the same call with a Label and with a std::string. The template "x"
  // has no directive, so that row compares the extra-argument marker and the type name in it.
  for (const Case& c : std::initializer_list<Case>{
           {Sprintf("%v|%s|%5s|%-5s|", label, label, label, label),
            Sprintf("%v|%s|%5s|%-5s|", text, text, text, text)},
           {Sprintf("x", label), Sprintf("x", text)},
           {Sprint(1, label, 2, label, label), Sprint(1, text, 2, text, text)},
           {Sprintf("%v", std::vector<Label>{Label("b"), Label("a")}),
            Sprintf("%v", std::vector<std::string>{"b", "a"})},
           {Sprintf("%v", std::map<Label, int>{{Label("b"), 2}, {Label("a"), 1}}),
            Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}})},
           {TypeName<Label>(), "string"},
           {(TypeName<std::map<Label, std::vector<Label>>>()), "map[string][]string"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(Sprint(1, label, 2), "1a b2");
}

TEST(Format, PrintlnWritesOneLine) {
  testing::internal::CaptureStdout();
  Println("a", "b", 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a b 3\n");
}

TEST(Format, FormatFixedRoundsToTheGivenDecimals) {
  struct Case {
    double value;
    int precision;
    std::string_view want;
  };
  // A value exactly halfway goes to the even digit: 0.125 is exact in binary, so two decimals give
  // 0.12. Negative zero keeps its sign. A precision of -1 asks for the shortest digits without an
  // exponent, so 1e21 is written out in 22 digits.
  for (const Case& c : std::initializer_list<Case>{
           {0, 6, "0.000000"},
           {-0.0, 2, "-0.00"},
           {1.5, 0, "2"},
           {2.5, 0, "2"},  // half to even
           {0.125, 2, "0.12"},
           {0.1, 3, "0.100"},
           {-1234.5678, 2, "-1234.57"},
           {1e21, 1, "1000000000000000000000.0"},
           {0.1, -1, "0.1"},
           {1e21, -1, "1000000000000000000000"},
           {123.456, -1, "123.456"},
           {std::nan(""), 2, "NaN"},
           {std::numeric_limits<double>::infinity(), 2, "+Inf"},
           {-std::numeric_limits<double>::infinity(), 0, "-Inf"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFixed(c.value, c.precision), c.want);
  }
  // The smallest double is about 4.94e-324, and the single digit 5 is enough to identify it, at
  // decimal place 324.
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::denorm_min(), -1),
            "0." + std::string(323, '0') + "5");
  // The largest double has 309 digits before the point; the minus sign makes 310.
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::max(), 0).size(), 310u);
  std::string long_tail = FormatFixed(0.5, 1100);
  EXPECT_EQ(long_tail, "0.5" + std::string(1099, '0'));
}

// printf's "%.*f" is the reference for correctly rounded fixed point.
TEST(Format, FormatFixedAgreesWithPrintfOnRandomValues) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> precision_of(0, 20);
  std::uniform_int_distribution<int> exponent_of(-30, 30);
  std::uniform_real_distribution<double> mantissa_of(-10, 10);
  for (int i = 0; i < 20000; ++i) {
    double value = std::ldexp(mantissa_of(random), exponent_of(random));
    int precision = precision_of(random);
    // Values stay below about 1.07e10 in size, so the longest text is a sign, 11 digits, a point
    // and 20 decimals: 33 characters and the ending zero byte.
    char want[512];
    std::snprintf(want, sizeof want, "%.*f", precision, value);
    // Stops at the first mismatch and prints the value in hexadecimal floating point, which
    // identifies the double exactly.
    ASSERT_EQ(FormatFixed(value, precision), want) << std::hexfloat << value << " " << precision;
  }
}

}  // namespace
}  // namespace base
