/*
 * Checks the lexer and its keyword lookups against tables of query texts and expected results. The
 * token and error tests run each text through Lex and compare one rendered line, so kinds, texts
 * and byte offsets are checked together. Another test holds LexClassified to what Lex followed by
 * ClassifyWord gives. The keyword tests compare the lookups with KeywordText, with folding and
 * with a plain search. Token kinds appear in the expected strings as bare numbers, so renumbering
 * TokKind breaks the tables.
 */
#include <gtest/gtest.h>

#include "base/format/format.h"
#include "gql/internal/parser/token.h"

namespace gql::parser {
namespace {

// Tokens as "kind:text@pos", or the error's text.
std::string Show(std::string_view text) {
  base::Result<Tokens> tokens = Lex(text);
  if (!tokens.ok()) {
    // EXPECT and not ASSERT, since gtest's fatal assertions compile only in functions that return
    // void. The message is returned even if the payload is absent, so the table comparison still
    // runs.
    const Error* e = base::As<Error>(tokens.error());
    EXPECT_NE(e, nullptr);
    return "error " + tokens.error().Message();
  }
  std::string out;
  for (const Token& t : tokens->list) {
    if (!out.empty()) out += ' ';
    // The text 1..3 gives "2:1@0 14:..@1 2:3@3 0:@4": an integer, the two dots, an integer, and
    // the end token placed at the text's length.
    out += base::Sprintf("%d:%s@%d", static_cast<int>(t.kind), t.text, t.pos);
  }
  return out;
}

// The lexer takes the longest token that is complete: "1e+" has no exponent digits, so it falls
// apart into 1, e and +. Offsets count bytes: größe takes seven, so the next word starts at 8. A
// string's offset is that of its opening quote though its text leaves the quotes out, and a lone
// surrogate escape becomes U+FFFD.
TEST(Lexer, Tokens) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "0:@0"},
           {"  \t\r\n // only a comment", "0:@23"},
           {"/**/", "0:@4"},
           {"/* a */ x", "1:x@8 0:@9"},
           {"1..3", "2:1@0 14:..@1 2:3@3 0:@4"},
           {"1.5 2e10 3E-2 4e+1", "3:1.5@0 3:2e10@4 3:3E-2@9 3:4e+1@14 0:@18"},
           {"1.", "2:1@0 13:.@1 0:@2"},
           {"1e", "2:1@0 1:e@1 0:@2"},
           {"1e+", "2:1@0 1:e@1 27:+@2 0:@3"},
           {"12ab", "2:12@0 1:ab@2 0:@4"},
           {".5", "13:.@0 2:5@1 0:@2"},
           {"a<>b", "1:a@0 22:<>@1 1:b@3 0:@4"},
           {"a!=b", "1:a@0 20:!@1 21:=@2 1:b@3 0:@4"},
           {"-->", "28:-@0 28:-@1 25:>@2 0:@3"},
           {"<= >= < > ||", "24:<=@0 26:>=@3 23:<@6 25:>@8 18:|@10 18:|@11 0:@12"},
           {"()[]{},?%:&+*/",
            "6:(@0 7:)@1 8:[@2 9:]@3 10:{@4 11:}@5 12:,@6 15:?@7 16:%@8 "
            "17::@9 19:&@10 27:+@11 29:*@12 30:/@13 0:@14"},
           {"'it''s'", "4:it's@0 0:@7"},
           {R"("say \"hi\"")", "4:say \"hi\"@0 0:@12"},
           {R"('a"b' "a'b")", "4:a\"b@0 4:a'b@6 0:@11"},
           {R"('\u00e9\n\t\r\\\`')", "4:é\n\t\r\\`@0 0:@18"},
           {R"('\uD800')", "4:\xEF\xBF\xBD@0 0:@8"},
           {"'line\nbreak'", "4:line\nbreak@0 0:@12"},
           {"`my name` `match`", "1:my name@0 1:match@10 0:@17"},
           {"$1 $p_2", "5:1@0 5:p_2@3 0:@7"},
           {"größe 名前 x١", "1:größe@0 1:名前@8 1:x١@15 0:@18"},
           {"_a9", "1:_a9@0 0:@3"},
       }) {
    // All cases share one assertion, so the trace tells which input failed.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Show(c.in), c.want);
  }
}

TEST(Lexer, Errors) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/* open", "at offset 0: unterminated block comment"},
           {"x /*/", "at offset 2: unterminated block comment"},
           {"$ x", "at offset 0: empty parameter name after '$'"},
           {"a ``", "at offset 2: empty delimited identifier"},
           {"`abc", "at offset 0: unterminated delimited identifier"},
           {"x€", "at offset 1: unexpected character \"â\""},
           {"RETURN 1;", "at offset 8: unexpected character \";\""},
           {"a ^ b", "at offset 2: unexpected character \"^\""},
           {"\x80", "at offset 0: unexpected character \"\\u0080\""},
           {"\"\x01\" #", "at offset 4: unexpected character \"#\""},
           {"'abc", "at offset 0: unterminated string"},
           {"x 'abc''", "at offset 2: unterminated string"},
           {"'abc\\", "at offset 4: unterminated escape"},
           {"'\\u12'", "at offset 1: \\u needs four hex digits"},
           {"'\\u12g4'", "at offset 1: \\u needs four hex digits"},
           {"'\\u12", "at offset 1: \\u needs four hex digits"},
           {"'\\x'", "at offset 1: unknown string escape \\x"},
           {"'\\\xE9'", "at offset 1: unknown string escape \\é"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Show(c.in), "error " + std::string(c.want));
  }
}

TEST(Lexer, ErrorCarriesOffsetAndMessage) {
  base::Result<Tokens> tokens = Lex("ab\x01");
  ASSERT_FALSE(tokens.ok());
  const Error* e = base::As<Error>(tokens.error());
  ASSERT_NE(e, nullptr);
  // The payload keeps the offset and the bare message apart; the "at offset" prefix is found only
  // in the text of the base::Error around it.
  EXPECT_EQ(e->pos, 2);
  EXPECT_EQ(e->msg, "unexpected character \"\\x01\"");
}

TEST(Lexer, PlainStringsAreViewsOfTheText) {
  std::string text = "'plain' 'esc\\n'";
  base::Result<Tokens> tokens = Lex(text);
  ASSERT_TRUE(tokens.ok());
  // The value starts one byte after the opening quote, inside the query text itself, so no copy
  // was made. Only the second string needs an owned one, because decoding its escape changes the
  // bytes.
  EXPECT_EQ(tokens->list[0].text.data(), text.data() + 1);
  EXPECT_EQ(tokens->owned.size(), 1u);
  EXPECT_EQ(tokens->list[1].text, "esc\n");
}

// The parser's lexing classifies each word as it reads it: the same tokens
// as Lex with ClassifyWord applied to every identifier, and the same
// errors, whether or not it may read past the text. One token list serves
// every text in turn.
TEST(Lexer, ClassifiedTokensAreLexedTokensWithTheirKeywords) {
  Tokens reused;
  // A list for each mode, kept across the texts: tokens left by a longer or failed text would show
  // up in the next comparison.
  Tokens read_ahead;
  // Escaped words are split into adjacent literals because a hex escape takes in every hex digit
  // that follows: \xBF directly before "et" would swallow the e.
  for (std::string_view text : {
           "MATCH (n:Person {name: 'it''s'}) WHERE n.age >= 3 RETURN n.name AS Name",
           "match Return ORDER by `where` `a b` _x9 x1 Weightedshortestpath zoned_datetime",
           "\xC5\xBF"
           "et gr\xC3\xB6\xC3\x9F"
           "e \xE2\x84\xAA"
           "ey \xC5\xBF"
           "ET x\xD9\xA1 nfkc",
           "'esc\\n' \"say \\\"hi\\\"\" $p 1..3 1.5e3 // comment",
           "",
           "a /* open",
           "x 'abc''",
           "RETURN 1;",
           "weightedshortestpaths allshortestpaths ALLSHORTESTPATHS all_ _all",
           "RETURN x AS match",
           "MATCH",
       }) {
    SCOPED_TRACE(text);
    base::Result<Tokens> want = Lex(text);
    // What follows the text is read but must not count: letters that would
    // make a keyword longer, in a copy of the text.
    std::string padded = std::string(text) + std::string(kLexReadAhead, 'x');
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "reading ahead" : "not reading ahead");
      Tokens& tokens = ahead ? read_ahead : reused;
      // The substr is a view into padded, so the x's really do follow the text in memory. For the
      // last text, a lookup that counted them would see MATCHxxx and find no keyword.
      base::Result<void> got = ahead
                                   ? LexClassified(std::string_view(padded).substr(0, text.size()),
                                                   tokens, kLexReadAhead)
                                   : LexClassified(text, tokens);
      ASSERT_EQ(got.ok(), want.ok());
      // A failed lexing leaves its tokens partly filled, so only the messages are compared.
      if (!want.ok()) {
        EXPECT_EQ(got.error().Message(), want.error().Message());
        continue;
      }
      ASSERT_EQ(tokens.list.size(), want->list.size());
      for (size_t i = 0; i < want->list.size(); ++i) {
        Token classified = want->list[i];
        // Names in backquotes are TokIdent too, so `where` is classified like a bare word, while
        // string and number tokens keep kNoKeyword.
        if (classified.kind == TokIdent) ClassifyWord(classified);
        const Token& token = tokens.list[i];
        EXPECT_EQ(token.kind, classified.kind) << i;
        EXPECT_EQ(token.text, classified.text) << i;
        EXPECT_EQ(token.pos, classified.pos) << i;
        EXPECT_EQ(token.kw, classified.kw) << i;
        EXPECT_EQ(token.ascii_kw, classified.ascii_kw) << i;
      }
    }
  }
}

TEST(Keywords, FoldingAndReservedLookups) {
  EXPECT_TRUE(KeywordIs("MATCH", "match"));
  EXPECT_TRUE(KeywordIs("Match", "match"));
  EXPECT_TRUE(
      KeywordIs("\xC5\xBF"
                "et",
                "set"));  // long s folds to s
  EXPECT_TRUE(
      KeywordIs("\xE2\x84\xAA"
                "ey",
                "key"));  // the Kelvin sign folds to k
  EXPECT_FALSE(KeywordIs("matches", "match"));
  EXPECT_FALSE(KeywordIs("", "match"));
  EXPECT_TRUE(IsReservedWord("WHERE"));
  EXPECT_TRUE(IsReservedWord("rollback"));
  EXPECT_FALSE(
      IsReservedWord("\xC5\xBF"
                     "et"));  // reserved lookups lower ASCII only
  // A keyword need not be reserved: count has its Kw entry and still can serve as a plain name
  // here.
  EXPECT_FALSE(IsReservedWord("count"));
  EXPECT_FALSE(IsReservedWord("Where1"));
  EXPECT_TRUE(IsWriteKeyword("Delete"));
  EXPECT_FALSE(IsWriteKeyword("match"));
}

TEST(Keywords, EveryKeywordLooksUpAsItself) {
  // Runs from 1 to skip kNoKeyword, up to the last enumerator. A keyword added after
  // kZonedDatetime is not covered until this bound and the ones below move with it.
  for (int k = 1; k <= static_cast<int>(Kw::kZonedDatetime); ++k) {
    auto kw = static_cast<Kw>(k);
    std::string text(KeywordText(kw));
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(KeywordOf(text), kw);
    EXPECT_EQ(AsciiKeywordOf(AsciiUpper(text)), kw);
    // One more letter has to defeat the match, so a lookup may not stop at a matching prefix.
    EXPECT_EQ(KeywordOf(text + "x"), Kw::kNoKeyword);
  }
}

// The lookup compares several bytes at once: every keyword with any one
// byte replaced by any value, or with every letter raised, answers as a
// plain search of the lowered word would.
TEST(Keywords, LookupsAgreeWithASearchForEveryOneByteChange) {
  // The reference answer: lower the ASCII letters, then compare the whole text with each keyword
  // in turn.
  auto search = [](std::string_view text) {
    std::string lowered = AsciiLower(text);
    for (int k = 1; k <= static_cast<int>(Kw::kZonedDatetime); ++k) {
      if (KeywordText(static_cast<Kw>(k)) == lowered) return static_cast<Kw>(k);
    }
    return Kw::kNoKeyword;
  };
  for (int k = 1; k <= static_cast<int>(Kw::kZonedDatetime); ++k) {
    std::string word(KeywordText(static_cast<Kw>(k)));
    SCOPED_TRACE(word);
    ASSERT_EQ(AsciiKeywordOf(AsciiUpper(word)), static_cast<Kw>(k));
    for (size_t at = 0; at < word.size(); ++at) {
      std::string changed = word;
      // An int counter, since one of a single byte would wrap before 256 and never end. A changed
      // byte may also produce another keyword: nfc with its c replaced by d must answer kNfd.
      for (int byte = 1; byte < 256; ++byte) {
        changed[at] = static_cast<char>(byte);
        Kw want = search(changed);
        if (AsciiKeywordOf(changed) != want) {
          ADD_FAILURE() << "byte " << byte << " at " << at;
          // Leaves only the loop over byte values, so each position reports at most one failure
          // and the later positions are still tried.
          break;
        }
      }
    }
  }
}

TEST(Keywords, LookupsFoldAsTheirTests) {
  struct Case {
    std::string_view text;
    Kw folded, ascii;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Match", Kw::kMatch, Kw::kMatch},
           {"ZONED_DATETIME", Kw::kZonedDatetime, Kw::kZonedDatetime},
           {"weightedShortestPath", Kw::kWeightedshortestpath, Kw::kWeightedshortestpath},
           {"\xC5\xBF"
            "et",
            Kw::kSet, Kw::kNoKeyword},  // long s folds to s; ASCII lowering leaves it
           {"\xE2\x84\xAA"
            "ey",
            Kw::kNoKeyword, Kw::kNoKeyword},  // folds to "key", which is no keyword
           {"nfKc", Kw::kNfkc, Kw::kNfkc},
           {"", Kw::kNoKeyword, Kw::kNoKeyword},
           {"matches", Kw::kNoKeyword, Kw::kNoKeyword},
           {"weightedshortestpaths", Kw::kNoKeyword, Kw::kNoKeyword},
           {"m\xC3\xA4tch", Kw::kNoKeyword, Kw::kNoKeyword},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeywordOf(c.text), c.folded);
    EXPECT_EQ(AsciiKeywordOf(c.text), c.ascii);
    // ClassifyWord must fill both fields with just what the two separate lookups return.
    Token token{.kind = TokIdent, .text = c.text};
    ClassifyWord(token);
    EXPECT_EQ(token.kw, c.folded);
    EXPECT_EQ(token.ascii_kw, c.ascii);
  }
  EXPECT_TRUE(IsReservedWord(Kw::kShortest));
  EXPECT_FALSE(IsReservedWord(Kw::kCount));
  EXPECT_FALSE(IsReservedWord(Kw::kNoKeyword));
  EXPECT_TRUE(IsWriteKeyword(Kw::kRollback));
  EXPECT_FALSE(IsWriteKeyword(Kw::kMatch));
}

}  // namespace
}  // namespace gql::parser
