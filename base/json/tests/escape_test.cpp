/*
 * Checks the JSON writing helpers against literal text, a strict parser and std::to_chars. The
 * string tests cover the escaper, its quoting and appending forms, and the variant that works on
 * already serialised JSON, whose output has to equal that of quoting the raw string. The number
 * tests cover shortest float output, whole numbers, rejected values and the integer limits. The
 * tests share no state, and the random ones use fixed seeds, so a failure repeats.
 */
#include "base/json/escape.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace base {
namespace {

using namespace std::string_view_literals;

TEST(EscapeJsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
  struct Case {
    std::string_view in, want;
  };
  // The sv suffix matters for input with a zero byte: built from a plain literal, the view of
  // "a\0b" would stop at the zero and hold one byte instead of three.
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"plain text", "plain text"},
           {R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
           {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
           {"\x01\x1f"sv, R"(\u0001\u001f)"},
           {"a\0b"sv, R"(a\u0000b)"},
           {"\x7f", "\x7f"},
           {"<b>&amp;", "<b>&amp;"},
           {"caf\xc3\xa9 \xe4\xb8\x96 \xf0\x9f\x98\x80",
            "caf\xc3\xa9 \xe4\xb8\x96 \xf0\x9f\x98\x80"},
           {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},
           {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD stays as it is
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeJsonString(c.in), c.want);
  }
}

TEST(EscapeJsonString, EachByteOfInvalidUtf8BecomesAReplacementEscape) {
  struct Case {
    std::string_view name, in, want;
  };
  // One escape is expected for each offending byte, not one per sequence: the two bytes e4 b8 of a
  // cut-off three-byte character give two. A byte that is fine by itself survives, so c3 followed
  // by '(' gives one escape and then the '('.
  for (const Case& c : std::initializer_list<Case>{
           {"lone continuation", "a\x80z", R"(a\ufffdz)"},
           {"truncated sequence", "\xe4\xb8", R"(\ufffd\ufffd)"},
           {"truncated at the end", "ok\xf0\x9f\x98", R"(ok\ufffd\ufffd\ufffd)"},
           {"overlong slash", "\xc0\xaf", R"(\ufffd\ufffd)"},
           {"overlong three bytes", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
           {"surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
           {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
           {"never valid", "\xff\xfe", R"(\ufffd\ufffd)"},
           {"bad continuation then ASCII", "\xc3(", R"(\ufffd()"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeJsonString(c.in), c.want);
  }
}

TEST(EscapeJsonString, HtmlAndLineSeparatorEscapesOnlyWhenAsked) {
  // The quotes are escaped in all three results, because JSON needs that whatever the options say;
  // the angle brackets, the ampersand and U+2028/U+2029 change only with their own flag.
  std::string_view text = "<a href=\"x\">&\xe2\x80\xa8\xe2\x80\xa9</a>";
  EXPECT_EQ(EscapeJsonString(text, kHtmlSafeJson),
            R"(\u003ca href=\"x\"\u003e\u0026\u2028\u2029\u003c/a\u003e)");
  EXPECT_EQ(EscapeJsonString(text, {.html = true}),
            "\\u003ca href=\\\"x\\\"\\u003e\\u0026\xe2\x80\xa8\xe2\x80\xa9\\u003c/a\\u003e");
  EXPECT_EQ(EscapeJsonString(text, {.line_separators = true}),
            R"(<a href=\"x\">&\u2028\u2029</a>)");
}

TEST(EscapeJsonString, QuoteAndAppendAgreeWithTheBody) {
  EXPECT_EQ(QuoteJsonString("a\"b<"), R"("a\"b<")");
  EXPECT_EQ(QuoteJsonString("", kHtmlSafeJson), R"("")");
  std::string out = "x=";
  AppendJsonString(out, "<", kHtmlSafeJson);
  EXPECT_EQ(out, R"(x=\u003c)");
}

// Random mixes of awkward pieces give a JSON string that a strict parser
// reads back as the input, with each invalid byte read as U+FFFD. No piece
// can complete an invalid piece before it, so each piece reads back alone.
TEST(EscapeJsonString, RandomTextAlwaysGivesValidJsonThatReadsBack) {
  struct Piece {
    std::string_view in, read_back;
  };
  const std::string_view kReplacement = "\xef\xbf\xbd";
  // Pieces hold views, so these strings must outlive the array below. Their lengths follow the
  // byte count of the invalid piece: two bytes in, two U+FFFD out.
  const std::string kTwo = std::string(kReplacement) + std::string(kReplacement);
  const std::string kThree = kTwo + std::string(kReplacement);
  const Piece pieces[] = {
      {"a", "a"},
      {"\"", "\""},
      {"\\", "\\"},
      {"\n", "\n"},
      {"\x01", "\x01"},
      {"<", "<"},
      {"&", "&"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\xe2\x80\xa8"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe4\xb8", kTwo},
      {"\xed\xa0\x80", kThree},
      {"\xff", kReplacement},
  };
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    std::string want;
    size_t count = random() % 12;
    for (size_t i = 0; i < count; ++i) {
      const Piece& piece = pieces[random() % std::size(pieces)];
      in += piece.in;
      want += piece.read_back;
    }
    for (JsonEscapeOptions options : {JsonEscapeOptions{}, kHtmlSafeJson}) {
      std::string quoted = QuoteJsonString(in, options);
      SCOPED_TRACE(testing::PrintToString(in) + " -> " + quoted);
      // With exceptions off, a parse failure gives a discarded value, which is not a string, so
      // the next assertion catches it.
      nlohmann::json parsed = nlohmann::json::parse(quoted, nullptr, /*allow_exceptions=*/false);
      ASSERT_TRUE(parsed.is_string());
      EXPECT_EQ(parsed.get<std::string>(), want);
      // The cast is needed where char is signed: a UTF-8 byte such as 0xc3 would otherwise be
      // negative and fail the comparison.
      for (char c : quoted) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
      if (options.html) {
        EXPECT_EQ(quoted.find_first_of("<>&"), std::string::npos);
      }
    }
  }
}

TEST(EscapeSerializedJson, EscapesSerialisedTextLikeTheStringEscaper) {
  nlohmann::ordered_json value = {
      {"html", "</script><b>&"}, {"lines", "a\xe2\x80\xa8z\xe2\x80\xa9"}, {"quote", "\"<\""}};
  std::string dumped = value.dump();
  // The structural quotes and the existing backslash escapes have to come through untouched;
  // otherwise \" would be escaped twice.
  EXPECT_EQ(EscapeSerializedJson(dumped, kHtmlSafeJson),
            R"({"html":"\u003c/script\u003e\u003cb\u003e\u0026",)"
            R"("lines":"a\u2028z\u2029","quote":"\"\u003c\""})");
  EXPECT_EQ(EscapeSerializedJson(dumped, {}), dumped);
  // Serialising first and escaping afterwards has to equal quoting the raw string directly.
  for (const auto& [key, text] : value.items()) {
    std::string part = nlohmann::json(text).dump();
    EXPECT_EQ(EscapeSerializedJson(part, kHtmlSafeJson),
              QuoteJsonString(text.get<std::string>(), kHtmlSafeJson));
  }
}

TEST(AppendJsonFloat, ShortestFormWithExponentOutsideTheWriterRange) {
  struct Case {
    double in;
    std::string_view want;
  };
  // The switch to an exponent is pinned from both sides: 1e20 is written out and 1e21 is not, 1e-6
  // is written out and 1e-7 is not. Exponents have no leading zero, and negative zero keeps its
  // sign.
  for (const Case& c :
       std::initializer_list<Case>{{1.5, "1.5"},
                                   {0, "0"},
                                   {-0.0, "-0"},
                                   {100, "100"},
                                   {0.1, "0.1"},
                                   {1e20, "100000000000000000000"},
                                   {1e21, "1e+21"},
                                   {1e-6, "0.000001"},
                                   {1e-7, "1e-7"},
                                   {-1.25e-10, "-1.25e-10"},
                                   {1e-100, "1e-100"},
                                   {1.7976931348623157e308, "1.7976931348623157e+308"}}) {
    SCOPED_TRACE(c.want);
    std::string out = "x";
    ASSERT_TRUE(AppendJsonFloat(out, c.in).ok());
    EXPECT_EQ(out, "x" + std::string(c.want));
  }
}

TEST(AppendJsonFloat, FloatsUseFloatPrecision) {
  struct Case {
    float in;
    std::string_view want;
  };
  // Digits must be picked for the float type. Widened to double first, 0.1f would need
  // 0.10000000149011612 to read back.
  for (const Case& c : std::initializer_list<Case>{{0.1f, "0.1"},
                                                   {16777216.0f, "16777216"},
                                                   {1e-7f, "1e-7"},
                                                   {3.4028235e38f, "3.4028235e+38"}}) {
    SCOPED_TRACE(c.want);
    std::string out;
    ASSERT_TRUE(AppendJsonFloat(out, c.in).ok());
    EXPECT_EQ(out, c.want);
  }
}

// The shortest plain form as the standard library writes it.
template <typename Float>
std::string ShortestFixed(Float value) {
  // Large enough for the values below, which have at most 21 digits and a sign. to_chars writes no
  // terminating zero, so the string is cut at result.ptr.
  char buffer[64];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

TEST(AppendJsonFloat, WholeNumbersMatchTheShortestPlainForm) {
  std::mt19937_64 random(7);
  // Several of these sit around 2^53, where doubles stop holding every whole number:
  // 9007199254740993 has no double of its own, so the list steps from ...992 to ...994.
  std::vector<double> doubles{0,
                              -0.0,
                              1,
                              -1,
                              9007199254740991.0,
                              9007199254740992.0,
                              9007199254740994.0,
                              1e15,
                              -1e15,
                              4503599627370497.0,
                              1e20};
  std::vector<float> floats{0, -0.0f, 1, -1, 16777215.0f, 16777216.0f, 16777218.0f, 1e10f};
  for (int i = 0; i < 20000; ++i) {
    int bits = static_cast<int>(random() % 70);
    // random() >> 11 leaves 53 bits, which a double holds exactly. Scaling by bits - 53 puts the
    // value below 2^bits, at most 2^69 or about 5.9e20, so it stays under 1e21, where the writer
    // turns to exponents. Small scales can truncate to zero, and the negation then gives -0.
    double whole = std::ldexp(static_cast<double>(random() >> 11), bits - 53);
    whole = std::trunc(whole);
    doubles.push_back(random() % 2 ? whole : -whole);
    float small = std::trunc(std::ldexp(static_cast<float>(random() >> 40), bits / 2 - 24));
    floats.push_back(random() % 2 ? small : -small);
  }
  for (double value : doubles) {
    std::string out;
    ASSERT_TRUE(AppendJsonFloat(out, value).ok());
    ASSERT_EQ(out, ShortestFixed(value)) << value;
  }
  for (float value : floats) {
    std::string out;
    ASSERT_TRUE(AppendJsonFloat(out, value).ok());
    ASSERT_EQ(out, ShortestFixed(value)) << value;
  }
}

TEST(AppendJsonFloat, NanAndInfinitiesFailAndAppendNothing) {
  struct Case {
    double in;
    std::string_view message;
  };
  for (const Case& c : std::initializer_list<Case>{{std::nan(""), "json: unsupported value: NaN"},
                                                   {INFINITY, "json: unsupported value: +Inf"},
                                                   {-INFINITY, "json: unsupported value: -Inf"}}) {
    std::string out = "x";
    Result<void> written = AppendJsonFloat(out, c.in);
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(Is(written.error(), ErrUnsupportedJsonValue));
    EXPECT_EQ(written.error().Message(), c.message);
    EXPECT_EQ(out, "x");
  }
  std::string out;
  EXPECT_FALSE(AppendJsonFloat(out, std::numeric_limits<float>::infinity()).ok());
}

TEST(AppendJsonInt, WritesDecimalDigitsOverTheFullRange) {
  std::string out;
  // The magnitude of the lowest int64_t does not fit in an int64_t, so negating it in that type
  // before printing would overflow.
  AppendJsonInt(out, std::numeric_limits<int64_t>::min());
  out += ',';
  AppendJsonUint(out, std::numeric_limits<uint64_t>::max());
  out += ',';
  AppendJsonInt(out, 0);
  EXPECT_EQ(out, "-9223372036854775808,18446744073709551615,0");
}

}  // namespace
}  // namespace base
