#include "vela/velaparser/tests/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "vela/velaast/json.h"
#include "vela/velaparser/parser.h"

namespace vela::velaparser {
namespace {

using testing::CorpusDir;
using testing::CorpusFiles;
using testing::ReadFile;

TEST(Corpus, EveryFileParsesWithoutErrors) {
  std::vector<std::filesystem::path> files = CorpusFiles();
  ASSERT_GE(files.size(), 30u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    ParseOutput out = ParseContext(nullptr, file.filename().string(), ReadFile(file));
    EXPECT_FALSE(out.err) << out.err.Message();
    EXPECT_FALSE(out.map->nodes.empty());
  }
}

// Hands out the text a few bytes at a time, so that multi-byte characters
// and UTF-16 units straddle reads.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    size_t n = std::min({chunk_, buffer.size(), text_.size() - at_});
    text_.copy(buffer.data(), n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t at_ = 0;
};

TEST(Corpus, StreamedInputParsesLikeTextInMemory) {
  for (const auto& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    std::string text = ReadFile(file);
    std::string want = velaast::ToJson(ParseContext(nullptr, "f", text).map);
    for (size_t chunk : {1, 3, 7, 4096}) {
      ChunkedSource source(text, chunk);
      EXPECT_EQ(velaast::ToJson(ParseContext(nullptr, "f", source).map), want) << chunk;
    }
  }
}

// The text with the mark FF FE, in UTF-16 little-endian.
std::string ToUtf16(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  while (!utf8.empty()) {
    base::DecodedRune decoded = base::DecodeRune(utf8);
    utf8.remove_prefix(decoded.width);
    char32_t c = decoded.rune;
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// The cancellation check is polled every 256 characters read, handed-back
// characters included. UTF-8 text takes the fast paths (runs of plain
// characters and of white space read at once, repeated scans remembered);
// UTF-16 input is read one character at a time. Both hold the same
// characters, so they must count the same reads and poll as often.
// Parses text, counting the cancellation polls the parser makes.
ParseOutput ParseCountingPolls(std::string_view text, int& polls) {
  return ParseContext(
      [&] {
        ++polls;
        return base::Error();
      },
      "f", text);
}

TEST(Corpus, FastPathsCountEveryRead) {
  for (const auto& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    std::string text = ReadFile(file);
    if (text.starts_with("\xFF\xFE")) continue;
    int fast_polls = 0;
    ParseOutput fast = ParseCountingPolls(text, fast_polls);
    int slow_polls = 0;
    ParseOutput slow = ParseCountingPolls(ToUtf16(text), slow_polls);
    EXPECT_EQ(fast_polls, slow_polls);
    EXPECT_GT(fast_polls, 0);
    EXPECT_EQ(velaast::ToJson(fast.map, {.ranges = false}),
              velaast::ToJson(slow.map, {.ranges = false}));
  }
}

std::vector<std::string> MessagesOf(const ParseOutput& out) {
  std::vector<std::string> messages;
  if (auto collector = CollectorOf(out.err)) {
    for (const auto& e : collector->errors) messages.push_back(e.message);
  }
  return messages;
}

// Seeded random ASCII text over the characters that steer the grammar,
// read as UTF-8 (through the fast paths) and as UTF-16 (one character at a
// time, and counted in the same units for ASCII): trees, ranges, errors
// and cancellation polls all agree.
TEST(Corpus, RandomTextReadsAlikeThroughFastAndGeneralPaths) {
  constexpr std::string_view kPieces[] = {
      "a",   "bc",   " ",    "  ", "\t",     "\n", "\n  ",     ":",           ".",   ";",  "{",
      "}",   "[",    "]",    "-",  "->",     "<",  ">",        "*",           "#",   "&",  "!",
      "(",   ")",    "'",    "\"", "|",      "$",  "${x}",     "@",           "...", "\\", "1",
      "2.5", "true", "null", "\r", "\"\"\"", "`",  "\"ab c\"", "x y: \"q\"\n"};
  std::mt19937 random(20261217);
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    // Long enough, now and then, to poll more than once.
    int pieces = 1 + static_cast<int>(random() % (round % 5 == 0 ? 1000 : 40));
    for (int i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
    SCOPED_TRACE(base::Quote(text));
    int fast_polls = 0;
    ParseOutput fast = ParseCountingPolls(text, fast_polls);
    int slow_polls = 0;
    ParseOutput slow = ParseCountingPolls(ToUtf16(text), slow_polls);
    ASSERT_EQ(velaast::ToJson(fast.map), velaast::ToJson(slow.map));
    ASSERT_EQ(MessagesOf(fast), MessagesOf(slow));
    ASSERT_EQ(fast_polls, slow_polls);
    // Cancelled at a later poll, both stop after the same read.
    for (int stop = 2; stop <= std::min(slow_polls, 4); ++stop) {
      auto cancel_at = [stop](int& polls) {
        return
            [stop, &polls] { return ++polls == stop ? base::Error::New("stop") : base::Error(); };
      };
      int a = 0;
      int b = 0;
      ParseOutput fast_cut = ParseContext(cancel_at(a), "f", text);
      ParseOutput slow_cut = ParseContext(cancel_at(b), "f", ToUtf16(text));
      ASSERT_EQ(velaast::ToJson(fast_cut.map), velaast::ToJson(slow_cut.map)) << stop;
    }
  }
}

// Seeded random statements of the forms that whole statements are read in
// one step for (plain key paths, a colon, a plain value, a map or an
// array), now and then broken by the characters that end such a reading.
// ASCII only, so that UTF-8 (one step) and UTF-16 (one character at a
// time) count alike: they give the same trees, ranges, errors and
// cancellation polls, also when cut at a poll.
TEST(Corpus, RandomStatementsReadAlikeInOneStepAndCharacterByCharacter) {
  constexpr std::string_view kKeys[] = {"a",   "bc", "x-y", "x--y", "a-",  "k -",  "ab c",
                                        "a b", "1",  "a'",  "a\"",  "-",   "@a",   "(a",
                                        "!&a", "&a", "a*",  "|a",   "'a'", "\"a\""};
  constexpr std::string_view kJoins[] = {".", ".", ". ", " .", "->", " -> ", "<-", ""};
  constexpr std::string_view kColons[] = {":", ": ", ":\t", " : ", ":  ", ":\n", "", " "};
  constexpr std::string_view kValues[] = {
      "x",          "a b ",   "1",    "2.5",  "true",   "null",  "\"q\"", "\"a b\"", "\"\"",
      "\"a\\\"b\"", "'s'",    "{",    "{}",   "[",      "[a]",   "@f",    "x-y",     "x: y",
      "a.b",        "|md x|", "${v}", "x $y", "x]",     "x)",    "x*",    ".x",      "...@x",
      "#c",         "",       "-1",   "a{",   "{a: 1}", "x # c", "x; y"};
  constexpr std::string_view kEnds[] = {"\n", "\n", "\n  ", "\n\t", ";",
                                        " ",  "}",  "\n}",  "",     "\r\n"};
  std::mt19937 random(20261218);
  auto pick = [&random](const auto& table) { return table[random() % std::size(table)]; };
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    int statements = 1 + static_cast<int>(random() % (round % 7 == 0 ? 200 : 12));
    for (int i = 0; i < statements; ++i) {
      text += std::string(random() % 3, ' ');
      text += pick(kKeys);
      for (int more = static_cast<int>(random() % 3); more > 0; --more) {
        text += pick(kJoins);
        text += pick(kKeys);
      }
      text += pick(kColons);
      text += pick(kValues);
      text += pick(kEnds);
    }
    SCOPED_TRACE(base::Quote(text));
    int fast_polls = 0;
    ParseOutput fast = ParseCountingPolls(text, fast_polls);
    int slow_polls = 0;
    ParseOutput slow = ParseCountingPolls(ToUtf16(text), slow_polls);
    ASSERT_EQ(velaast::ToJson(fast.map), velaast::ToJson(slow.map));
    ASSERT_EQ(MessagesOf(fast), MessagesOf(slow));
    ASSERT_EQ(fast_polls, slow_polls);
    for (int stop = 2; stop <= std::min(slow_polls, 3); ++stop) {
      int a = 0;
      int b = 0;
      auto cancel_at = [stop](int& polls) {
        return
            [stop, &polls] { return ++polls == stop ? base::Error::New("stop") : base::Error(); };
      };
      ParseOutput fast_cut = ParseContext(cancel_at(a), "f", text);
      ParseOutput slow_cut = ParseContext(cancel_at(b), "f", ToUtf16(text));
      ASSERT_EQ(velaast::ToJson(fast_cut.map), velaast::ToJson(slow_cut.map)) << stop;
    }
  }
}

TEST(Corpus, Utf16FileParsesToItsUtf8Twin) {
  std::string utf8 = ReadFile(CorpusDir() / "35_utf16_twin.vela");
  std::string utf16 = ReadFile(CorpusDir() / "36_utf16le_bom.vela");
  ASSERT_TRUE(utf16.starts_with("\xFF\xFE"));
  ParseOutput a = ParseContext(nullptr, "", utf8);
  ParseOutput b = ParseContext(nullptr, "", utf16);
  EXPECT_FALSE(b.err);
  EXPECT_EQ(velaast::ToJson(a.map, {.ranges = false}), velaast::ToJson(b.map, {.ranges = false}));
  // Line 2 is "café -> 😀 smile: naïve ✓": the value starts after 18 UTF-16
  // units and 21 bytes; the emoji counts 2 units.
  auto value_a = a.map->nodes[1].As<velaast::Key>()->value.Unbox();
  auto value_b = b.map->nodes[1].As<velaast::Key>()->value.Unbox();
  EXPECT_EQ(value_a->range.Start().column, 21);
  EXPECT_EQ(value_b->range.Start().column, 18);
  EXPECT_EQ(b.map->nodes[1].As<velaast::Key>()->edges[0]->dst->range.MarshalText(),
            ",1:8:73-1:16:81");
}

}  // namespace
}  // namespace vela::velaparser
