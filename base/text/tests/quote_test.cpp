#include "base/text/quote.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/text/utf8.h"

namespace base {
namespace {

TEST(Quote, WritesGoStyleLiterals) {
  struct Case {
    std::string_view in, want;
  };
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
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Quote, AppendQuotedKeepsWhatIsThere) {
  std::string out = "key=";
  AppendQuoted(out, "a b");
  EXPECT_EQ(out, R"(key="a b")");
}

TEST(Quote, QuoteRuneWritesGoStyleCharacterLiterals) {
  struct Case {
    char32_t rune;
    std::string_view want;
  };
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

}  // namespace
}  // namespace base
