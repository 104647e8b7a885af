/*
 * Splits query text into a flat token list closed by TokEOF, in one forward pass with no
 * backtracking beyond a few bytes. Run looks at the byte under the cursor at_, picks the reader
 * for that kind of token, and each reader pushes one token and moves the cursor past it. Token
 * texts are views into the query, except for string values changed by escapes or doubled quotes,
 * which live in the token list's owned storage. Positions are byte offsets, and the first error
 * ends the run. Lex leaves words unclassified, while LexClassified resolves keywords as words are
 * read.
 */
#include <utf8proc.h>

#include "base/format/format.h"
#include "base/text/utf8.h"
#include "gql/internal/parser/token.h"

namespace gql::parser {
namespace lexer_detail {  // this file's helpers; a unity batch keeps them apart

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordByte(unsigned char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }

bool IsLetterRune(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDecimalDigitRune(char32_t rune) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_ND;
}

// Returns -1 for a byte that is no hex digit, including the 0 that Byte gives past the end.
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character whose code is the byte, as %c shows a byte: a byte of 0x80
// or more is the Latin-1 character of that code.
std::string ByteAsCharacter(unsigned char byte) { return base::EncodeRune(byte); }

// Appends the tokens of the text to `tokens`. With `classify`, every
// identifier is classified (ClassifyWord) as it is read, while its text is
// at hand, rather than in a second pass over the tokens.
class Lexer {
 public:
  Lexer(std::string_view text, Tokens& tokens, bool classify, size_t readable_after)
      : text_(text), tokens_(tokens), classify_(classify), readable_after_(readable_after) {
    // Queries as written average a token per three or four bytes: room for
    // one per three spares most of them a reallocation.
    tokens_.list.reserve(text.size() / 3 + 8);
  }

  // The order of the tests matters: comments are tried before punctuation, or "//" would come out
  // as two TokSlash, and digits before identifiers, since a word may contain digits but not start
  // with one.
  base::Result<void> Run() {
    while (true) {
      if (at_ >= text_.size()) {
        // The closing token is pushed even for empty text, so the list is never empty after
        // success; Parser takes its last element as the end marker.
        Push(TokEOF, at_, 0);
        return base::Ok();
      }
      unsigned char c = Byte(at_);
      // Only these four ASCII bytes separate tokens; a no-break space, for example, is neither a
      // letter nor punctuation and fails as an unexpected character.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else if (c == '/' && Byte(at_ + 1) == '/') {
        size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end;
      } else if (c == '/' && Byte(at_ + 1) == '*') {
        size_t end = at_ + 2 <= text_.size() ? text_.find("*/", at_ + 2) : std::string_view::npos;
        if (end == std::string_view::npos) return Fail(at_, "unterminated block comment");
        at_ = end + 2;
      } else if (IsDigit(c)) {
        LexNumber();
      } else if (IsAsciiLetter(c) || c == '_' || (c >= 0x80 && StartsLetter(at_))) {
        LexIdentifier();
      } else if (c == '"' || c == '\'') {
        TRY(LexString());
      } else if (c == '$') {
        // The name may start with a digit, so $1 is a parameter, but it takes ASCII word bytes
        // only. The token's text leaves out the '$' while its position points at it.
        size_t end = at_ + 1;
        while (end < text_.size() && IsWordByte(Byte(end))) ++end;
        if (end == at_ + 1) return Fail(at_, "empty parameter name after '$'");
        Push(TokParam, at_, end - at_ - 1, at_ + 1);
        at_ = end;
      } else if (c == '`') {
        // Everything up to the next backquote is taken as it stands, backslashes and newlines
        // included, so there is no way to write a backquote inside.
        size_t end = text_.find('`', at_ + 1);
        if (end == std::string_view::npos) return Fail(at_, "unterminated delimited identifier");
        if (end == at_ + 1) return Fail(at_, "empty delimited identifier");
        Push(TokIdent, at_, end - at_ - 1, at_ + 1);
        if (classify_) ClassifyWord(tokens_.list.back());
        at_ = end + 1;
      } else if (!LexPunctuation()) {
        return Fail(at_, base::Sprintf("unexpected character %s", QuoteText(ByteAsCharacter(c))));
      }
    }
  }

 private:
  // Reading past the end gives 0, which is no digit, letter or operator, so callers can look ahead
  // without a bounds check of their own.
  unsigned char Byte(size_t at) const {
    return at < text_.size() ? static_cast<unsigned char>(text_[at]) : 0;
  }

  base::Error Fail(size_t at, std::string message) {
    return MakeError(static_cast<int64_t>(at), std::move(message));
  }

  // A token whose text is a view of the query text; `from` is where the
  // text starts when it differs from the token's position.
  void Push(TokKind kind, size_t pos, size_t length, size_t from = std::string_view::npos) {
    if (from == std::string_view::npos) from = pos;
    tokens_.list.push_back(
        Token{.kind = kind, .text = text_.substr(from, length), .pos = static_cast<int64_t>(pos)});
  }

  bool StartsLetter(size_t at) const {
    base::DecodedRune rune = base::DecodeRune(text_.substr(at));
    return rune.valid && IsLetterRune(rune.rune);
  }

  // Takes a '.' or an exponent only when a digit follows. So "1..3" gives TokInt 1, TokDotDot,
  // TokInt 3; "2.5e-3" is one TokFloat; and "2e" is TokInt 2 followed by the identifier e. A
  // leading sign is a separate token.
  void LexNumber() {
    size_t start = at_;
    size_t end = at_;
    while (IsDigit(Byte(end))) ++end;
    bool is_float = false;
    if (Byte(end) == '.' && end + 1 < text_.size() && IsDigit(Byte(end + 1))) {
      is_float = true;
      ++end;
      while (IsDigit(Byte(end))) ++end;
    }
    if (Byte(end) == 'e' || Byte(end) == 'E') {
      size_t exponent = end + 1;
      if (Byte(exponent) == '+' || Byte(exponent) == '-') ++exponent;
      // end has not moved yet, so without a digit here the 'e' and any sign are left for the next
      // tokens.
      if (IsDigit(Byte(exponent))) {
        is_float = true;
        end = exponent;
        while (IsDigit(Byte(end))) ++end;
      }
    }
    Push(is_float ? TokFloat : TokInt, start, end - start);
    at_ = end;
  }

  // Run has already checked the first character, so the loop consumes at least one. Later
  // characters may also be decimal digits of other scripts.
  void LexIdentifier() {
    size_t start = at_;
    size_t end = at_;
    bool ascii = true;
    while (end < text_.size()) {
      unsigned char c = Byte(end);
      if (c < 0x80) {
        if (!IsWordByte(c)) break;
        ++end;
        continue;
      }
      base::DecodedRune rune = base::DecodeRune(text_.substr(end));
      // An invalid sequence ends the word rather than failing here; Run then meets the same byte
      // and reports it at its own offset.
      if (!rune.valid || !(IsLetterRune(rune.rune) || IsDecimalDigitRune(rune.rune))) break;
      end += rune.width;
      ascii = false;
    }
    Push(TokIdent, start, end - start);
    if (classify_) {
      if (ascii) {
        // Counts the bytes from the word's start to the end of the readable memory. A word at
        // offset 10 of a 15-byte text has 5, under the 24 the lookup loads, so it is copied to a
        // buffer first; with 24 more bytes after the text it is read in place.
        ClassifyAsciiWord(tokens_.list.back(), text_.size() - start + readable_after_);
      } else {
        ClassifyWord(tokens_.list.back());
      }
    }
    at_ = end;
  }

  // A quoted string; the value is a view of the text unless an escape or
  // a doubled quote makes a new one.
  base::Result<void> LexString() {
    size_t open = at_;
    char quote = text_[open];
    size_t at = open + 1;
    // For 'it''s' this reaches 3 at the doubled quote, so copy_start copies "it"; the quote and
    // the s are then appended to give it's.
    size_t plain_end = at;  // the value is text_[open + 1, plain_end) while no copy is made
    // Points into tokens_.owned, as the token's view will, so the string must stay put for as long
    // as the token is used.
    std::string* value = nullptr;
    auto copy_start = [&]() {
      if (value == nullptr) {
        value = &tokens_.owned.emplace_back(text_.substr(open + 1, plain_end - open - 1));
      }
    };
    while (true) {
      // Reported at the opening quote, since a string may run over many lines.
      if (at >= text_.size()) return Fail(open, "unterminated string");
      char c = text_[at];
      if (c == quote) {
        if (at + 1 < text_.size() && text_[at + 1] == quote) {
          copy_start();
          *value += quote;
          at += 2;
          continue;
        }
        break;
      }
      if (c == '\\') {
        copy_start();
        // AppendEscape moves `at` itself, so the loop must not step again.
        TRY(AppendEscape(at, *value));
        continue;
      }
      // Once a copy exists every plain byte has to go into it; until then, widening the view is
      // enough.
      if (value != nullptr) {
        *value += c;
      } else {
        plain_end = at + 1;
      }
      ++at;
    }
    std::string_view text =
        value != nullptr ? std::string_view(*value) : text_.substr(open + 1, plain_end - open - 1);
    tokens_.list.push_back(
        Token{.kind = TokString, .text = text, .pos = static_cast<int64_t>(open)});
    at_ = at + 1;
    return base::Ok();
  }

  // The escape at the backslash `at`; moves `at` past it.
  base::Result<void> AppendEscape(size_t& at, std::string& value) {
    size_t backslash = at;
    if (backslash + 1 >= text_.size()) return Fail(backslash, "unterminated escape");
    unsigned char next = Byte(backslash + 1);
    switch (next) {
      case '"':
      case '\'':
      case '\\':
      case '`':
        value += static_cast<char>(next);
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        // The escape spans six bytes, so a backslash at offset 10 needs a text of at least 16.
        if (backslash + 6 > text_.size()) return Fail(backslash, "\\u needs four hex digits");
        char32_t code = 0;
        for (size_t i = backslash + 2; i < backslash + 6; ++i) {
          int digit = HexValue(Byte(i));
          if (digit < 0) return Fail(backslash, "\\u needs four hex digits");
          code = code * 16 + static_cast<char32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = base::kRuneError;
        base::AppendRune(value, code);
        at = backslash + 6;
        return base::Ok();
      }
      default:
        return Fail(backslash, "unknown string escape \\" + ByteAsCharacter(next));
    }
    at = backslash + 2;
    return base::Ok();
  }

  // Returns false with the cursor unmoved when no operator starts here. Two-byte operators are
  // tried first, otherwise "<=" would split into TokLt and TokEq.
  bool LexPunctuation() {
    if (at_ + 1 < text_.size()) {
      char first = text_[at_];
      char second = text_[at_ + 1];
      // TokEOF stands for "no pair" here. Arrows are not pairs: "->" comes out as TokMinus and
      // TokGt, for the parser to join.
      TokKind kind = TokEOF;
      if (first == '<' && second == '=') kind = TokLe;
      if (first == '<' && second == '>') kind = TokNeq;
      if (first == '>' && second == '=') kind = TokGe;
      if (first == '.' && second == '.') kind = TokDotDot;
      if (kind != TokEOF) {
        Push(kind, at_, 2);
        at_ += 2;
        return true;
      }
    }
    TokKind kind;
    switch (text_[at_]) {
      case '(':
        kind = TokLParen;
        break;
      case ')':
        kind = TokRParen;
        break;
      case '[':
        kind = TokLBracket;
        break;
      case ']':
        kind = TokRBracket;
        break;
      case '{':
        kind = TokLBrace;
        break;
      case '}':
        kind = TokRBrace;
        break;
      case ',':
        kind = TokComma;
        break;
      case '.':
        kind = TokDot;
        break;
      case '?':
        kind = TokQuestion;
        break;
      case '%':
        kind = TokPercent;
        break;
      case ':':
        kind = TokColon;
        break;
      case '|':
        kind = TokPipe;
        break;
      case '&':
        kind = TokAmp;
        break;
      case '!':
        kind = TokBang;
        break;
      case '=':
        kind = TokEq;
        break;
      case '<':
        kind = TokLt;
        break;
      case '>':
        kind = TokGt;
        break;
      case '+':
        kind = TokPlus;
        break;
      case '-':
        kind = TokMinus;
        break;
      case '*':
        kind = TokStar;
        break;
      case '/':
        kind = TokSlash;
        break;
      default:
        return false;
    }
    Push(kind, at_, 1);
    ++at_;
    return true;
  }

  // Most tokens are views of this, so the caller's buffer must outlive them.
  std::string_view text_;
  size_t at_ = 0;
  Tokens& tokens_;
  bool classify_;
  size_t readable_after_;  // bytes after the text that may be read
};

}  // namespace lexer_detail

// The views in the result point into the caller's text. With classification off, the read-ahead
// count is not used.
base::Result<Tokens> Lex(std::string_view text) {
  Tokens tokens;
  TRY(lexer_detail::Lexer(text, tokens, false, 0).Run());
  return tokens;
}

// Clearing first lets one Tokens be used for many queries, but ends the use of any earlier token
// from it. After a failure it holds the tokens read before the error, without a TokEOF. The caller
// vouches that readable_after bytes beyond the text can be read.
base::Result<void> LexClassified(std::string_view text, Tokens& tokens, size_t readable_after) {
  tokens.list.clear();
  tokens.owned.clear();
  return lexer_detail::Lexer(text, tokens, true, readable_after).Run();
}

}  // namespace gql::parser
