/*
 * Checks the KDL reader and writer mostly against each other: text is parsed, written, compared
 * with its expected form and parsed again. A randomized test uses SetProperty as the model for how
 * the reader must merge repeated properties. Other tests pin down which kind each value gets, the
 * wording and position of syntax errors, the size limits, and the quoting rules. The tests share
 * no state, so they can run in any order.
 */
#include "base/kdl/kdl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace base {
namespace {

struct RewriteCase {
  const char* input;
  const char* written;
};

// Each document is read and written; the writer's text is the canonical form.
TEST(Kdl, DocumentsReadAndWriteCanonically) {
  // The expected text also shows what is dropped on purpose: comments, digit separators, number
  // bases, raw-string syntax and the original layout. Numbers that fit neither an integer nor a
  // double keep their spelling.
  const RewriteCase cases[] = {
      {"", ""},
      {"node", "node\n"},
      {"a; b;c", "a\nb\nc\n"},
      {"node 1 2.5 \"x\" true false null", "node 1 2.5 \"x\" true false null\n"},
      {"node key=1 \"quoted key\"=\"v\"", "node key=1 \"quoted key\"=\"v\"\n"},
      {"node a=1 a=2", "node a=2\n"},
      {"parent {\n  child 1\n}", "parent {\n    child 1\n}\n"},
      {"parent { child; }", "parent {\n    child\n}\n"},
      {"parent {}", "parent {\n}\n"},
      {"n 1_000 0x1F -0o17 0b101 +7", "n 1000 31 -15 5 7\n"},
      {"n 1e3 1.5E-2 -0.0", "n 1000.0 0.015 -0.0\n"},
      {"n 99999999999999999999", "n 99999999999999999999\n"},
      {"n -9223372036854775808 9223372036854775807",
       "n -9223372036854775808 9223372036854775807\n"},
      {"n 1e999", "n 1e999\n"},
      // Below the smallest double: kept as written, not read as zero.
      {"n 1e-999 -2.5E-400 0e-999 4e-320", "n 1e-999 -2.5E-400 0.0 4e-320\n"},
      {"(t)n (u8)1 k=(s)\"x\"", "(t)n (u8)1 k=(s)\"x\"\n"},
      {"/-skipped 1\nkept", "kept\n"},
      {"n /-1 2 /-k=3 {\n} /-{ gone; }", "n 2 {\n}\n"},
      {"n /* inline /* nested */ */ 1 // tail\nm", "n 1\nm\n"},
      {"n 1 \\\n  2 \\ // note\n  3", "n 1 2 3\n"},
      {R"(n "\n\t\"\\\/\b\f\u{48}\u{1F600}")", "n \"\\n\\t\\\"\\\\/\\b\\fH\xF0\x9F\x98\x80\"\n"},
      {"n r\"raw \\n\" r#\"has \"quote\"\"#", "n \"raw \\\\n\" \"has \\\"quote\\\"\"\n"},
      {"n \"line\nbreak\"", "n \"line\\nbreak\"\n"},
      {"\"node name\" \"\"", "\"node name\" \"\"\n"},
      {"\xEF\xBB\xBFn\r\nm\r\n", "n\nm\n"},
      {"n \"\x07\x0b\"", "n \"\\u{7}\\u{b}\"\n"},
      {"nødé 1", "nødé 1\n"},
  };
  for (const RewriteCase& c : cases) {
    Result<KdlDocument> doc = ParseKdl(c.input);
    // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT checks let the
    // loop go on.
    ASSERT_TRUE(doc.ok()) << c.input << ": " << doc.error().Message();
    std::string written = WriteKdl(*doc);
    EXPECT_EQ(written, c.written) << c.input;
    Result<KdlDocument> again = ParseKdl(written);
    ASSERT_TRUE(again.ok()) << written << ": " << again.error().Message();
    // Compares documents rather than text, so a value that changed kind or lost its type
    // annotation on the way out would show here even if the text looked right.
    EXPECT_EQ(*again, *doc) << written;
  }
}

// Nodes with many properties, some names repeated: each name keeps its
// first place and takes its last value, as SetProperty gives them.
TEST(Kdl, ManyPropertiesKeepFirstPlaceAndLastValue) {
  // The fixed seed gives the same documents on every run, so a failure can be reproduced.
  std::mt19937 random(20270101);
  for (int round = 0; round < 50; ++round) {
    // Between 1 and 80 names for 0 to 399 properties: few names force many repeats, and a count of
    // 0 tests a node without properties.
    size_t names = 1 + random() % 80;
    size_t count = random() % 400;
    std::string text = "n";
    KdlNode want;
    want.name = "n";
    for (size_t i = 0; i < count; ++i) {
      std::string key = "p" + std::to_string(random() % names);
      int64_t value = static_cast<int64_t>(i);
      text += " " + key + "=" + std::to_string(value);
      // The same assignments in the same order go to the text and to the model, and each value is
      // its index, so a wrong winner among duplicates can be told from the number.
      want.SetProperty(key, KdlValue::Int(value));
    }
    SCOPED_TRACE(text);
    Result<KdlDocument> doc = ParseKdl(text);
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    ASSERT_EQ(doc->nodes.size(), 1u);
    EXPECT_EQ(doc->nodes[0], want);
  }
}

TEST(Kdl, ValuesKeepTheirKinds) {
  // 18446744073709551616 is 2 to the 64th, too large for int64_t, so it must stay as number text
  // instead of being rounded to a double.
  KdlDocument doc = MUST(ParseKdl("n 1 1.0 \"1\" 18446744073709551616 null"));
  const auto& args = doc.nodes[0].args;
  ASSERT_EQ(args.size(), 5u);
  EXPECT_TRUE(args[0].IsInt());
  EXPECT_TRUE(args[1].IsFloat());
  EXPECT_TRUE(args[2].IsString());
  EXPECT_TRUE(args[3].IsNumberText());
  EXPECT_EQ(args[3].Text(), "18446744073709551616");
  EXPECT_TRUE(args[4].IsNull());
}

struct ErrorCase {
  const char* input;
  // Matched as a substring, so a case may give the full position or only part of the message.
  const char* located;  // expected within the message
};

TEST(Kdl, SyntaxErrorsNameLineAndColumn) {
  // Lines and columns count from 1, and the position is that of the offending character: in n "\q"
  // the quote is column 3 and the backslash column 4, which is the one reported. An unclosed brace
  // is reported where it opens, not at the end of the input.
  const ErrorCase cases[] = {
      {"n \"open", "line 1, column 3: unterminated string"},
      {"a\nb {\n c", "line 2, column 3: unclosed '{'"},
      {"n bare", "line 1, column 3: a bare identifier is not a value"},
      {"true 1", "line 1, column 1: a keyword cannot be a name"},
      {"n 1x", "line 1, column 3: invalid number"},
      {"n \"\\q\"", "line 1, column 4: unknown escape"},
      {"n \"\\u{D800}\"", "not a Unicode scalar value"},
      {"}", "line 1, column 1: unexpected '}'"},
      {"n /* open", "unterminated block comment"},
      {"n {\na\n} 1", "arguments and properties must come before children"},
      {"n { a }", "line 1, column 7: a node ends with ';' or a line break before '}'"},
      {"n 1.", "digits must follow '.'"},
      {"n \\ x", "'\\' must end its line"},
      {"n \"a\"\"b\"", "expected white space"},
      {"n (t)k=1", "a property key takes no type annotation"},
      {"n\xff", "invalid UTF-8 at byte 1"},
  };
  for (const ErrorCase& c : cases) {
    Result<KdlDocument> doc = ParseKdl(c.input);
    ASSERT_FALSE(doc.ok()) << c.input;
    EXPECT_TRUE(Is(doc.error(), ErrKdlSyntax)) << c.input;
    EXPECT_NE(doc.error().Message().find(c.located), std::string::npos)
        << c.input << ": " << doc.error().Message();
  }
}

TEST(Kdl, LimitsRejectOversizedInput) {
  std::string deep;
  // The <= opens one block more than the limit. The blocks are never closed, so getting
  // ErrKdlLimit also shows that the depth is checked before the missing braces are noticed.
  for (int i = 0; i <= kMaxKdlDepth; ++i) deep += "n {";
  Result<KdlDocument> doc = ParseKdl(deep);
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(Is(doc.error(), ErrKdlLimit));

  // Only spaces, one byte over the limit, so size is the sole reason to reject it.
  std::string big(kMaxKdlDocumentBytes + 1, ' ');
  doc = ParseKdl(big);
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(Is(doc.error(), ErrKdlLimit));

  std::string many;
  // One node too many at two bytes each. The error kind does not tell which limit was hit, so this
  // tests the node count only while the byte limit is larger than this text.
  for (size_t i = 0; i <= kMaxKdlNodes; ++i) many += "n\n";
  doc = ParseKdl(many);
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(Is(doc.error(), ErrKdlLimit));
}

TEST(Kdl, QuotingEscapesWhatKdlCannotHoldLiterally) {
  EXPECT_EQ(KdlQuote("a\"b\\c"), R"("a\"b\\c")");
  // The bytes C2 85 are one character, U+0085, so they give a single escape rather than two.
  EXPECT_EQ(KdlQuote("\x7f\xc2\x85"), R"("\u{7f}\u{85}")");
  EXPECT_EQ(KdlQuote("\xff"), R"("\u{fffd}")");
  EXPECT_EQ(KdlQuote("é €"), "\"é €\"");
  EXPECT_EQ(KdlIdentifier("plain"), "plain");
  EXPECT_EQ(KdlIdentifier("1st"), "\"1st\"");
  EXPECT_EQ(KdlIdentifier("-1"), "\"-1\"");
  EXPECT_EQ(KdlIdentifier("null"), "\"null\"");
  EXPECT_EQ(KdlIdentifier("r#x"), "\"r#x\"");
  EXPECT_EQ(KdlIdentifier("a b"), "\"a b\"");
  EXPECT_EQ(KdlIdentifier(""), "\"\"");
}

TEST(Kdl, FloatsAlwaysReadBackAsFloats) {
  // Covers both ways a float is marked: 1.0 needs the added ".0", while 1e21 carries an exponent.
  for (double v : {1.0, 0.1, 1e21, 1e-7, 0.800000011920929, -2.5}) {
    std::string text = "n " + KdlValueText(KdlValue::Float(v));
    KdlDocument doc = MUST(ParseKdl(text));
    ASSERT_TRUE(doc.nodes[0].args[0].IsFloat()) << text;
    // Exact equality is right here, because the written digits must restore the very same double.
    EXPECT_EQ(doc.nodes[0].args[0].Float(), v) << text;
  }
}

}  // namespace
}  // namespace base
