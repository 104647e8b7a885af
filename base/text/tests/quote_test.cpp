/*
 * Checks the quoting functions in both directions. Tables pair inputs with the literals they must
 * give, a seeded random test joins pieces to exercise the transitions between plain text and
 * escapes, and Unquote is run on what Quote wrote. The shell test goes beyond comparing strings:
 * it hands the quoted word to /bin/sh through RunProgram and checks what printf received. The
 * table loops open a SCOPED_TRACE per entry, so a failed expectation names its input.
 */
#include "base/text/quote.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "base/testing/run_program.h"
#include "base/text/utf8.h"

namespace base {
namespace {

TEST(Quote, WritesGoStyleLiterals) {
  struct Case {
    std::string_view in, want;
  };
  // The NUL entry passes its length, 5, because a view built from the bare literal would stop
  // after "nul". The "abc\xff" literal is split in two because a hex escape takes in all the hex
  // digits that follow, and 'd', 'e' and 'f' are hex digits.
  for (const Case& c : std::initializer_list<Case>{
           {"", R"("")"},
           {"plain text", R"("plain text")"},
           {"say \"hi\"", R"("say \"hi\"")"},
           {"back\\slash", R"("back\\slash")"},
           {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")"},
           {std::string_view("nul\0x", 5), R"("nul\x00x")"},
           {"\x04\x1f", R"("\x04\x1f")"},
           {"\x7f", R"("\x7f")"},
           {"abc\xff"
            "def",
            R"("abc\xffdef")"},            // a byte outside valid UTF-8
           {"\xE2\x86", R"("\xe2\x86")"},  // a cut-off sequence, byte by byte
           {"\u263a caf\u00e9 \u65e5\u672c", "\"\u263a caf\u00e9 \u65e5\u672c\""},
           {"\U0001F600", "\"\U0001F600\""},
           {"!\u00a0!\u2000!\u3000!", R"("!\u00a0!\u2000!\u3000!")"},  // spaces other than ' '
           {"soft\u00adhyphen", R"("soft\u00adhyphen")"},              // a format character
           {"\u200b", R"("\u200b")"},
           {"\U000E0001", R"("\U000e0001")"},
           {"\U0010ffff", R"("\U0010ffff")"},  // unassigned
           {"\u0085", R"("\u0085")"},          // a C1 control
       }) {
    // PrintToString escapes control bytes, so the trace stays readable for inputs that are not
    // plain text.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Quote, AppendQuotedKeepsWhatIsThere) {
  std::string out = "key=";
  AppendQuoted(out, "a b");
  EXPECT_EQ(out, R"(key="a b")");
}

// Texts made of random pieces, each with its known literal, quote as the
// pieces' literals joined: runs of plain characters meet escapes, UTF-8 and
// bytes outside it at every position.
TEST(Quote, RandomTextsQuoteAsTheirPieces) {
  // `out` is the piece's literal without the enclosing quotes, which the test adds once around the
  // joined text.
  struct Piece {
    std::string_view in, out;
  };
  const Piece pieces[] = {{"a", "a"},
                          {"Z~ ", "Z~ "},
                          {"\"", "\\\""},
                          {"\\", "\\\\"},
                          {"\n", "\\n"},
                          {"\x01", "\\x01"},
                          {"\x7f", "\\x7f"},
                          {"\xff", "\\xff"},
                          {"\u00e9", "\u00e9"},
                          {"\u00a0", "\\u00a0"},
                          {"\U0001F600", "\U0001F600"}};
  // The fixed seed gives the same 500 texts on each run, so a failure can be reproduced.
  std::mt19937 random(64);
  for (int round = 0; round < 500; ++round) {
    std::string in, want = "\"";
    // 0 to 11 pieces; with 0 the expected literal is just the two quotes.
    const size_t count = random() % 12;
    for (size_t i = 0; i < count; ++i) {
      const Piece& piece = pieces[random() % std::size(pieces)];
      in += piece.in;
      want += piece.out;
    }
    want += '"';
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(Quote(in), want);
  }
}

TEST(Quote, QuoteRuneWritesGoStyleCharacterLiterals) {
  struct Case {
    char32_t rune;
    std::string_view want;
  };
  // kRuneError and the two invalid values give the same literal, so the result does not tell them
  // apart.
  for (const Case& c : std::initializer_list<Case>{
           {U'a', "'a'"},
           {U';', "';'"},
           {U'\'', R"('\'')"},
           {U'"', R"('"')"},  // only the enclosing quote is backslashed
           {U'\\', R"('\\')"},
           {U'\n', R"('\n')"},
           {U'\t', R"('\t')"},
           {0, R"('\x00')"},
           {0x7F, R"('\x7f')"},
           {0xE9, "'\u00e9'"},
           {0x00A0, R"('\u00a0')"},
           {0x200B, R"('\u200b')"},
           {0x1F600, "'\U0001F600'"},
           {0xE0001, R"('\U000e0001')"},
           {kRuneError, "'\uFFFD'"},
           {0xD800, "'\uFFFD'"},    // a surrogate half is no character
           {0x110000, "'\uFFFD'"},  // nor is a value past U+10FFFF
       }) {
    // C++20 deletes narrow stream output of char32_t, so the value is traced as a number: 0xE9
    // shows as 233.
    SCOPED_TRACE(static_cast<uint32_t>(c.rune));
    EXPECT_EQ(QuoteRune(c.rune), c.want);
  }
}

TEST(Quote, IsPrintFollowsGeneralCategories) {
  struct Case {
    char32_t rune;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{U' ', true},
                                                   {U'~', true},
                                                   {0x7F, false},
                                                   {U'\t', false},
                                                   {0xE9, true},
                                                   {0x0301, true},  // combining mark
                                                   {0x00A0, false},
                                                   {0x2028, false},
                                                   {0x00AD, false},
                                                   {0xE000, false},  // private use
                                                   {0xD800, false},
                                                   {0x1F600, true},
                                                   {0x110000, false}}) {
    SCOPED_TRACE(static_cast<uint32_t>(c.rune));
    EXPECT_EQ(IsPrint(c.rune), c.want);
  }
}

// Unquote reads what Quote writes, and refuses anything that is not one
// double-quoted literal.
TEST(Quote, UnquoteReadsDoubleQuotedLiterals) {
  struct Case {
    std::string_view in;
    // nullopt means the text is refused; an empty string is a proper result, the one for a pair of
    // quotes with nothing between them.
    std::optional<std::string> want;
  };
  // Several entries sit on either side of a limit. \x takes two hex digits, so \x6c is 'l' and \x6
  // is refused. An octal escape must fit in a byte, so \101 is 65, 'A', but \400 would be 256. In
  // the last entry the final quote is escaped, so nothing closes the literal.
  for (const Case& c : std::initializer_list<Case>{{R"("label")", "label"},
                                                   {R"("\x6cabel")", "label"},
                                                   {R"("a\tb\"c\\")", "a\tb\"c\\"},
                                                   {R"("\u00e9\U0001F600")", "\u00e9\U0001F600"},
                                                   {R"("\101")", "A"},
                                                   {R"("")", ""},
                                                   {R"(")", std::nullopt},
                                                   {"label", std::nullopt},
                                                   {"'a'", std::nullopt},
                                                   {R"("a"b")", std::nullopt},
                                                   {R"("\q")", std::nullopt},
                                                   {R"("\x6")", std::nullopt},
                                                   {R"("\ud800")", std::nullopt},
                                                   {R"("\400")", std::nullopt},
                                                   {"\"a\nb\"", std::nullopt},
                                                   {R"("a\")", std::nullopt}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Unquote(c.in), c.want);
  }
  // Nothing may be lost on the way: the lone byte \xff has to come back as that byte, not as
  // U+FFFD.
  for (std::string_view text : {"tab\there", "\xff", "\u00e9\x01\u2028", "\"q\""}) {
    SCOPED_TRACE(text);
    auto back = Unquote(Quote(text));
    // ASSERT leaves the test here, since reading an empty optional below would be undefined.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
  }
}

TEST(Quote, ShellQuoteIsReadBackByTheShellAsOneWord) {
  struct Case {
    std::string_view word, want;
  };
  // Inside single quotes the shell takes each character literally, so a quote in the word must
  // close the string, stand as \' and open it again: it's becomes 'it', \' and 's'. The empty word
  // needs '' because it would otherwise vanish from the command line.
  for (const Case& c : std::initializer_list<Case>{
           {"plain-word_1.txt", "plain-word_1.txt"},
           {"/usr/bin/larimo", "/usr/bin/larimo"},
           {"", "''"},
           {"a b", "'a b'"},
           {"it's", R"('it'\''s')"},
           {"x;touch pwned", "'x;touch pwned'"},
           {R"("q" $HOME `id` $(id) \ * ~ #)", R"('"q" $HOME `id` $(id) \ * ~ #')"},
           {"line\nbreak", "'line\nbreak'"},
           {"''", R"(''\'''\''')"}}) {
    SCOPED_TRACE(c.word);
    std::string quoted = ShellQuote(c.word);
    EXPECT_EQ(quoted, c.want);
    // The shell's own reading: printf gets exactly one argument, unchanged.
    ProgramResult run = RunProgram({"/bin/sh", "-c", "printf '%s|' " + quoted + "; printf end"});
    // printf repeats its format for further arguments, so a word split in two would print two '|'
    // marks. The trailing "end" shows that the quoting was closed and the next command still ran.
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.out, std::string(c.word) + "|end");
  }
}

}  // namespace
}  // namespace base
