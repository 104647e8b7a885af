#pragma once
// Tokens of the GQL lexer, the parser's one error record and the keyword
// tests that every parsing step shares.
//
//   base::Result<Tokens> tokens = Lex("MATCH (n) RETURN n");
//   if (!tokens.ok()) { const Error* e = base::As<Error>(tokens.error()); ... }
//
// Keywords are not tokens: every word is an identifier. The parser looks
// each identifier up once (KeywordOf, Unicode simple case folding) and then
// compares keyword numbers.
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace gql::parser {

enum TokKind : uint8_t {
  TokEOF = 0,
  TokIdent = 1,
  TokInt = 2,
  TokFloat = 3,
  TokString = 4,
  TokParam = 5,
  TokLParen = 6,
  TokRParen = 7,
  TokLBracket = 8,
  TokRBracket = 9,
  TokLBrace = 10,
  TokRBrace = 11,
  TokComma = 12,
  TokDot = 13,
  TokDotDot = 14,
  TokQuestion = 15,
  TokPercent = 16,
  TokColon = 17,
  TokPipe = 18,
  TokAmp = 19,
  TokBang = 20,
  TokEq = 21,
  TokNeq = 22,
  TokLt = 23,
  TokLe = 24,
  TokGt = 25,
  TokGe = 26,
  TokPlus = 27,
  TokMinus = 28,
  TokStar = 29,
  TokSlash = 30,
};

// Every word some parsing step looks for; kNoKeyword for any other text.
enum class Kw : uint8_t {
  kNoKeyword = 0,
  kAcyclic,
  kAll,
  kAllshortestpaths,
  kAnd,
  kAny,
  kAs,
  kAsc,
  kBy,
  kCall,
  kCase,
  kCast,
  kCollect,
  kCommit,
  kContains,
  kCost,
  kCount,
  kCreate,
  kDate,
  kDatetime,
  kDelete,
  kDesc,
  kDetach,
  kDifferent,
  kDistinct,
  kDrop,
  kDuration,
  kEdges,
  kElements,
  kElse,
  kEnd,
  kEnds,
  kExcept,
  kExists,
  kExplain,
  kFalse,
  kFilter,
  kFor,
  kIn,
  kInsert,
  kIntersect,
  kIs,
  kIsNormalized,
  kLabeled,
  kLet,
  kLimit,
  kLocaldatetime,
  kMatch,
  kMerge,
  kNext,
  kNfc,
  kNfd,
  kNfkc,
  kNfkd,
  kNone,
  kNormalize,
  kNormalized,
  kNot,
  kNull,
  kOffset,
  kOptional,
  kOr,
  kOrder,
  kProfile,
  kReduce,
  kRemove,
  kRepeatable,
  kReturn,
  kRollback,
  kSession,
  kSet,
  kShortest,
  kShortestpath,
  kSimple,
  kSingle,
  kSkip,
  kStarts,
  kThen,
  kTimestamp,
  kTrail,
  kTrue,
  kTyped,
  kUnion,
  kUnknown,
  kUnwind,
  kValue,
  kWalk,
  kWeightedshortestpath,
  kWhen,
  kWhere,
  kWith,
  kXor,
  kYield,
  kZonedDatetime,
};

struct Token {
  TokKind kind = TokEOF;
  // For an identifier, filled in by the parser before it reads the tokens:
  // the keyword the text is under simple case folding (as KeywordIs tests),
  // and the keyword the text is with only ASCII letters lowered (as
  // AsciiLower compares), which differ for a text that is not all ASCII.
  Kw kw = Kw::kNoKeyword;
  Kw ascii_kw = Kw::kNoKeyword;
  // A view of the query text, or of Tokens::owned for a string value that
  // had escapes or doubled quotes.
  std::string_view text;
  int64_t pos = 0;  // byte offset of the first character; the text length for TokEOF
};

// The lexer's output. The views in `list` point into the query text, which
// the caller keeps alive while it reads them, and into `owned`, whose
// elements never move, not even when the Tokens do (a list, which unlike a
// deque also moves without allocating).
struct Tokens {
  std::vector<Token> list;  // always ends with exactly one TokEOF
  std::list<std::string> owned;
};

// The parser's only error: a byte offset into the query text and a message.
// A failed Lex or Parse returns a base::Error with this record as its
// payload and "at offset %d: %s" as its text.
struct Error {
  int64_t pos = 0;
  std::string msg;

  std::string String() const;
};

base::Error MakeError(int64_t pos, std::string msg);

// Query texts longer than this are refused before lexing: every size the
// parser allocates follows from the text's length.
inline constexpr size_t kMaxQueryBytes = 1 << 20;

// Splits the text into tokens, or fails at the first problem.
base::Result<Tokens> Lex(std::string_view text);
// As Lex, into `tokens` (emptied first; the memory it has is reused), with
// every identifier classified (ClassifyWord) as the parser needs it. The
// `readable_after` bytes after the text may be read (and are ignored). On
// failure the tokens are left partly filled.
base::Result<void> LexClassified(std::string_view text, Tokens& tokens, size_t readable_after = 0);
// The read-ahead that serves every word of a classified lexing.
inline constexpr size_t kLexReadAhead = 24;

// Whether an identifier's text is the keyword (given in lower case), under
// Unicode simple case folding: "Match", "MATCH" and "match" are MATCH.
bool KeywordIs(std::string_view text, std::string_view keyword);

// The word with ASCII A to Z lowered; the form reserved-word lookups use.
std::string AsciiLower(std::string_view text);
// The word with ASCII a to z raised.
std::string AsciiUpper(std::string_view text);

// The 49 reserved words; tested on the ASCII-lowered text.
bool IsReservedWord(std::string_view text);
bool IsReservedWord(Kw kw);
// The 11 write statements (insert, set, delete, ...); a subset of the above.
bool IsWriteKeyword(std::string_view text);
bool IsWriteKeyword(Kw kw);

// The keyword a word is under simple case folding, as KeywordIs compares.
Kw KeywordOf(std::string_view text);
// The keyword a word is once its ASCII letters are lowered (AsciiLower).
Kw AsciiKeywordOf(std::string_view text);
// The keyword in lower case; empty for kNoKeyword.
std::string_view KeywordText(Kw kw);
// Fills in an identifier token's kw and ascii_kw.
void ClassifyWord(Token& token);
// The same for a token whose text is all ASCII and is followed by text
// that may be read: `readable` bytes from the start of the token's text.
void ClassifyAsciiWord(Token& token, size_t readable);

// A text quoted as the messages' %q shows it: double quotes, backslash
// escapes for quotes, backslashes and characters that do not print.
std::string QuoteText(std::string_view text);

}  // namespace gql::parser
