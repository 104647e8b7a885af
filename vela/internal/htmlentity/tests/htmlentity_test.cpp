/*
 * Checks the decoder in three ways: tables of input and expected output run through Unescape,
 * direct calls of the internal steps for their byte counts, and a comparison with Python's
 * html.unescape on generated texts. The tables spell expected characters as UTF-8 bytes, so they
 * also pin the encoding. The comparison writes its texts to a temporary file, one a line, and
 * reads Python's answers back line by line, so it needs /usr/bin/python3.
 */
#include "vela/internal/htmlentity/htmlentity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace vela::htmlentity {
namespace {

TEST(HtmlEntity, TextWithoutAmpersandIsTheSameString) {
  // 100 characters are too many for a small-string buffer, so the text lives on the heap and a
  // move keeps its address. A short string held inside the object would change its address even
  // when moved.
  std::string text(100, 'a');
  const char* data = text.data();
  std::string out = Unescape(std::move(text));
  EXPECT_EQ(out.data(), data);
  EXPECT_EQ(out, std::string(100, 'a'));
}

TEST(HtmlEntity, NumericReferences) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           // Two or more digits decode with or without ";", also at the end.
           {"&#65;", "A"},
           {"&#65", "A"},
           {"x&#65y", "xAy"},
           {"&#x41;", "A"},
           {"&#X41", "A"},
           {"&#x41g", "Ag"},
           // One digit decodes only with its ";".
           {"&#9;", "\t"},
           {"&#9", "&#9"},
           {"&#9x", "&#9x"},
           // Hexadecimal without digits.
           {"&#x;", "\xEF\xBF\xBD"},
           {"&#;", "&#;"},
           {"&#x", "&#x"},
           {"&#", "&#"},
           {"a&#;b", "a&#;b"},
           {"&#xz;", "&#xz;"},
           // The C1 table.
           {"&#128;", "\xE2\x82\xAC"},
           {"&#129;", "\xC2\x81"},
           {"&#x9F;", "\xC5\xB8"},
           {"&#x8D;", "\xC2\x8D"},
           {"&#150;", "\xE2\x80\x93"},
           // Replacement character.
           {"&#0;", "\xEF\xBF\xBD"},
           {"&#00;", "\xEF\xBF\xBD"},
           {"&#xD800;", "\xEF\xBF\xBD"},
           {"&#xDFFF;", "\xEF\xBF\xBD"},
           {"&#x110000;", "\xEF\xBF\xBD"},
           {"&#12345678901234567890;", "\xEF\xBF\xBD"},
           {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
           {"&#x1F600;", "\xF0\x9F\x98\x80"},
           {"&#xFFFFFFFFFFFFFFFFFFFF1", "\xEF\xBF\xBD"},
       }) {
    // Names the input in a failure message, since the cases share one expectation.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Unescape(c.in), c.want);
  }
}

TEST(HtmlEntity, NamedReferences) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"&amp;", "&"},
           {"a &lt b", "a < b"},
           {"&lt", "<"},
           {"&AMP;", "&"},
           {"&alpha;", "\xCE\xB1"},
           // Not a legacy name: needs its ";".
           {"&alpha", "&alpha"},
           // A legacy name followed by more letters: the prefix decodes.
           {"&notit;", "\xC2\xACit;"},
           {"&notin;", "\xE2\x88\x89"},
           {"&ampfoo", "&foo"},
           {"&copyright", "\xC2\xA9right"},
           {"&frac34x", "\xC2\xBEx"},
           // Two characters.
           {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
           {"&nGt;", "&nGt;"},
           {"&nLt;", "&nLt;"},
           {"&nGtv;", "\xE2\x89\xAB\xCC\xB8"},
           {"&bogus;", "&bogus;"},
           {"&", "&"},
           {"& b", "& b"},
           {"&&amp;", "&&"},
           {"&;", "&;"},
           {"a&b&c", "a&b&c"},
           {"&amp;&#65;&lt;", "&A<"},
           {"\xFF&amp;\xFE", "\xFF&\xFE"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Unescape(c.in), c.want);
  }
}

TEST(HtmlEntity, InternalStepsReportWhatTheyConsume) {
  // All five calls append to the same string, so the last expectation checks their outputs in
  // order: "A", "&", "&x;", "&", "&".
  std::string out;
  EXPECT_EQ(internal::AppendNumeric(out, "&#65;rest"), 5u);
  // One digit without ";" makes a reference of 3 bytes, below the minimum of 4, so just the "&" is
  // consumed.
  EXPECT_EQ(internal::AppendNumeric(out, "&#6x"), 1u);
  // "amp" decodes as a prefix and "x;" is copied after it, yet the count covers the whole run of 6
  // bytes.
  EXPECT_EQ(internal::AppendNamed(out, "&ampx;"), 6u);
  EXPECT_EQ(internal::AppendNamed(out, "&"), 1u);
  EXPECT_EQ(internal::AppendCodePoint(out, "&#1", 1, 3), 1u);
  EXPECT_EQ(out, "A&&x;&&");
}

}  // namespace
}  // namespace vela::htmlentity

namespace vela::htmlentity {
namespace {

// Python's html.unescape follows the HTML standard for named references
// in text; random texts of names, ampersands and semicolons decode the same.
// (Numeric references differ on purpose: Python also decodes one digit
// without ";" and drops control characters; "&nGt;" and "&nLt;" stay here.)
TEST(HtmlEntity, NamedReferencesMatchPython) {
  // Repeated characters come up more often, which makes references likelier. There is no "#", so
  // no numeric reference can arise, and no newline, so each text stays one line; "&NewLine;"
  // cannot be spelled with these letters either.
  constexpr std::string_view kAlphabet = "&&&;;amplotgnicyrAGLMPTfr1234 ";
  // A fixed seed gives the same texts on each run. It must not be zero, because this xor-shift
  // generator would then return only zeros.
  uint64_t seed = 0x243F6A8885A308D3ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // One hand-written text makes sure that legacy names without ";" and prefix matches occur
  // whatever the generator yields; the loop adds 399 more.
  std::vector<std::string> texts = {"&notit; &ampx &amp;x &frac34x &AMP &lt3 &Aacutex &aacute"};
  while (texts.size() < 400) {
    std::string text;
    size_t length = 1 + next() % 24;
    for (size_t i = 0; i < length; ++i) text.push_back(kAlphabet[next() % kAlphabet.size()]);
    // Drops the text and draws another, so the total still reaches 400.
    if (text.find("nGt") != std::string::npos || text.find("nLt") != std::string::npos) continue;
    texts.push_back(text);
  }
  base::TempDir dir("htmlentity_peer");
  std::string input = (dir.path() / "texts.txt").string();
  {
    // The inner scope closes the stream, which flushes the file before Python opens it.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& text : texts) out << text << '\n';
  }
  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", "-c",
                        "import html,sys\nfor line in open(sys.argv[1], encoding='utf-8'):\n"
                        "    sys.stdout.write(html.unescape(line))",
                        input});
  ASSERT_EQ(run.status, 0) << run.error;
  const std::string& output = run.out;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a newline still counts as a line.
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  // Must hold before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Unescape(texts[i]), lines[i]) << "text: " << texts[i];
  }
}

}  // namespace
}  // namespace vela::htmlentity
