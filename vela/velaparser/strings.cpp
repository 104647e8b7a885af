// Strings: unquoted, double-quoted, single-quoted and block strings, and the
// block-text helpers shared with block comments.
#include "base/text/split.h"
#include "base/text/utf8.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaparser/internal/parser_internal.h"

namespace vela::velaparser::internal {

using namespace velaast;  // NOLINT: the grammar names every node kind

namespace {

// The position just after the last character of `run` that is not white
// space, when there is one; `run` ends at `after`.
bool LastNonSpace(std::string_view run, Position after, Position& end) {
  // With `run` = "ab  " ending at column 9, byte 20, i stops at 2 and back is 2, so `end` becomes
  // column 7, byte 18. One byte is one column here because the blanks stripped are ASCII. A run of
  // blanks alone leaves `end` untouched, which lets callers keep the end of an earlier run.
  size_t i = run.size();
  while (i > 0 && (run[i - 1] == ' ' || run[i - 1] == '\t')) --i;
  if (i == 0) return false;
  int64_t back = static_cast<int64_t>(run.size() - i);
  end = Position{after.line, after.column - back, after.byte - back};
  return true;
}

void AppendLiteral(List<InterpolationBox>& parts, std::string_view text, std::string_view raw) {
  InterpolationBox& part = parts.emplace_back();
  if (text == raw) {
    // One copy of the bytes serves both.
    part.string = text;
    // The borrow must follow the assignment above, since string_raw refers to the bytes that
    // part.string holds.
    part.string_raw.BorrowFrom(part.string);
  } else {
    part.string = text;
    part.string_raw = raw;
  }
}

InterpolationBox SubstitutionPart(velaast::Ptr<Substitution> substitution) {
  InterpolationBox part;
  part.substitution = std::move(substitution);
  return part;
}

// The written form with trailing white space removed, except that a blank
// escaped by an odd run of backslashes keeps its backslash and itself.
std::string TrimWritten(const std::string& written) {
  // For a, backslash, blank, blank, the trimmed form ends in one backslash, so the first blank is
  // kept and three characters remain. With two backslashes before the blanks the count is even:
  // they form an escaped backslash, and both blanks go.
  std::string_view trimmed = TrimRightSpace(written);
  size_t backslashes = 0;
  while (backslashes < trimmed.size() && trimmed[trimmed.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  size_t keep = trimmed.size();
  if (backslashes % 2 == 1 && keep < written.size()) {
    // Decodes one whole character, because the escaped blank may take several bytes.
    keep += base::DecodeRune(std::string_view(written).substr(keep)).width;
  }
  return written.substr(0, keep);
}

}  // namespace

// A string has to start on the current line. At a line break or the end of input the skipped white
// space is handed back and null is returned, so the caller can treat the value as absent.
NodePtr Parser::ParseString(bool key, bool in_array, bool left_arrow, bool typed) {
  char32_t c;
  int newlines;
  if (!PeekNotSpace(c, newlines) || newlines > 0) {
    Rewind();
    return nullptr;
  }
  Commit();
  return ParseStringFrom(c, key, in_array, left_arrow, typed);
}

// Expects `c` to be consumed already. The quoted and block forms work out their start as the
// position before it, whereas an unquoted string needs its first character back, hence the Replay.
NodePtr Parser::ParseStringFrom(char32_t c, bool key, bool in_array, bool left_arrow, bool typed) {
  switch (c) {
    case U'"':
      return ParseDoubleQuotedString(key);
    case U'\'':
      return ParseSingleQuotedString();
    case U'|':
      return ParseBlockString();
    default: {
      Replay(c);
      bool handled;
      NodePtr plain = ParsePlainUnquoted(key, in_array, typed, handled);
      if (handled) return plain;
      return ParseUnquotedString(key, in_array, left_arrow, typed);
    }
  }
}

// Fast path for an unquoted string that lies, with the character ending it, in the buffered ASCII
// bytes. It either does the whole job and sets `handled`, or returns before changing any state so
// that ParseUnquotedString can start afresh. Positions and read counts must come out as that
// general path would leave them; a change to one needs the same change in the other.
NodePtr Parser::ParsePlainUnquoted(bool key, bool in_array, bool typed, bool& handled) {
  handled = false;
  if (peek_off_ != pos_off_ || aborted_ || cancel_err_) return nullptr;
  const bool* plain = key ? kPlain.key : kPlain.value;
  std::string_view bytes = source_.BufferedFrom(pos_off_);
  // A first '.' may begin "...@", which the general path reports.
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) >= 0x80 ||
      !plain[static_cast<unsigned char>(bytes[0])] || bytes[0] == '.') {
    return nullptr;
  }
  // In a key, a '-' that no arrow character follows is text: the general
  // path peeks the character after it, hands both back and takes the '-'
  // (two reads more than a plain character). One that an arrow character
  // follows ends the key; both are peeked and handed back.
  size_t n = 1;
  uint64_t dash_reads = 0;
  bool arrow = false;
  while (true) {
    while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < 0x80 &&
           plain[static_cast<unsigned char>(bytes[n])]) {
      ++n;
    }
    // A '-' that is the last buffered byte also stops here. The switch below then sends it to the
    // general path, since the character deciding whether it is an arrow is not buffered yet.
    if (!key || n + 1 >= bytes.size() || bytes[n] != '-') break;
    char next = bytes[n + 1];
    if (next == '-' || next == '>' || next == '*') {
      arrow = true;
      break;
    }
    ++n;
    dash_reads += 2;
  }
  // The run touches the end of the buffer, so the string may go on in the next chunk.
  if (n == bytes.size()) return nullptr;
  if (!arrow) {
    // The first five end a string in every mode, '.' and ':' end just a key, and ']' ends it just
    // inside an array. Anything else, such as a non-ASCII byte, needs the general path.
    switch (bytes[n]) {
      case '\n':
      case ';':
      case '{':
      case '}':
      case '#':
        break;
      case '.':
      case ':':
        if (!key) return nullptr;
        break;
      case ']':
        if (!in_array) return nullptr;
        break;
      default:
        return nullptr;
    }
  }
  // The general path peeks the first character and hands it back, takes
  // the run, then peeks the character that ends it (and for an arrow the
  // one after it) and hands it back.
  const size_t peeked_after = arrow ? 2 : 1;
  // For the key "ab-c" followed by ':', n is 4, one character is peeked after it and the dash adds
  // 2, so reads is 4 + 1 + 1 + 2 = 8.
  uint64_t reads = n + 1 + peeked_after + dash_reads;
  // A cancellation poll falls due within this stretch. The general path reads step by step and can
  // stop there.
  if (cancelled_ != nullptr && reads > ReadsBeforePoll()) {
    return nullptr;
  }
  handled = true;
  const Position start = pos_;
  reads_ += reads;
  auto width = static_cast<int64_t>(n);
  pos_ = Position{pos_.line, pos_.column + width, pos_.byte + width};
  if (pos_off_ + n + peeked_after > source_off_) {  // the last peeked came from the source
    auto before_last = static_cast<int64_t>(peeked_after - 1);
    // source_pos_ is the start of the last character taken from the source. For "a->" at column 0,
    // pos_ moves to column 1 and source_pos_ to column 2, where the '>' stands.
    source_pos_ = Position{pos_.line, pos_.column + before_last, pos_.byte + before_last};
    source_off_ = pos_off_ + n + peeked_after;
  }
  pos_off_ += n;
  peek_pos_ = pos_;
  peek_off_ = pos_off_;

  std::string_view run = bytes.substr(0, n);
  Position end = start;
  LastNonSpace(run, pos_, end);
  std::string_view text = TrimRightSpace(run);
  if (typed) {
    // TypeUnquoted returns null when the text is no typed value; the text then becomes an ordinary
    // string.
    if (NodePtr node = TypeUnquoted(text, start, end)) return node;
  }
  auto node = NewNode<UnquotedString>(start);
  SetEnd(*node, end);
  SetLiteral(node->value.emplace_back(), text);
  return node;
}

// General path, one character or plain run at a time. `text` collects the unescaped content of the
// current literal part, `written` the same part as typed, and `end` the position after the last
// character that counts, so trailing blanks stay outside the node's range. Returns null when
// neither text nor a part was found.
NodePtr Parser::ParseUnquotedString(bool key, bool in_array, bool left_arrow, bool typed) {
  // The node is made once it is known to be one: a typed value (a number,
  // say) never needs it.
  const Position start = pos_;
  velaast::Ptr<UnquotedString> node;
  auto made = [&]() -> UnquotedString& {
    if (node == nullptr) node = NewNode<UnquotedString>(start);
    return *node;
  };
  Position end = pos_;
  std::string text;
  std::string written;  // started only once the current part has an escape
  bool written_started = false;
  size_t pattern_index = 0;
  bool hash_start = false;

  char32_t c;
  if (Peek(c) && c == U'.') {
    std::string three;
    // One '.' is already peeked, so "..@" completes "...@". The error does not stop the parse: the
    // Rewind below undoes the peeks and the characters are read as text.
    if (PeekN(3, three) && three == "..@") {
      ErrorAt(pos_, pos_.AdvanceString("...@", units_),
              "unquoted strings cannot begin with ...@ as that's import spread syntax");
    }
  }
  Rewind();

  const bool* plain = key ? kPlain.key : kPlain.value;
  while (true) {
    // Most text is taken here as whole runs of plain bytes; the single-character steps below see
    // what the table excludes.
    if (std::string_view run = TakeRun(plain); !run.empty()) {
      text += run;
      if (written_started) written += run;
      LastNonSpace(run, pos_, end);
      continue;
    }
    if (!Peek(c)) break;
    if (edge_group_open_ && c == U')') {
      if (EndsEdgeGroup()) break;  // handed back
      // EndsEdgeGroup handed back the ')' along with what it looked at, so it is peeked again
      // before being consumed as text.
      Peek(c);
      Commit();
      end = pos_;
      text += ')';
      if (written_started) written += ')';
      continue;
    }
    if (c == U'\n' || c == U';' || c == U'{' || c == U'}') {
      Rewind();
      break;
    }
    if (c == U'#') {
      // Anywhere but at the start of a value outside an array, '#' ends the string. At that start
      // it is text when a character other than white space or one of # ; { } follows, so "#fff" is
      // a string and "# note" is not.
      if (key || in_array || pos_ != start) {
        Rewind();
        break;
      }
      char32_t next;
      bool text_hash = Peek(next) && !IsSpace(next) && next != U'#' && next != U';' &&
                       next != U'{' && next != U'}';
      Rewind();
      if (!text_hash) break;
      hash_start = true;
      // The Rewind above gave back '#' as well as the character after it; peek it again so that
      // the Commit further down consumes it.
      Peek(c);
    }
    if (c == U']' && in_array) {
      Rewind();
      break;
    }
    if (key) {
      if (c == U'.' || c == U':') {
        Rewind();
        break;
      }
      // The arrow characters tested here must match those in ParsePlainUnquoted, or a key would
      // end differently depending on how the input was buffered.
      if (c == U'-') {
        char32_t next;
        bool arrow = Peek(next) && (next == U'-' || next == U'>' || next == U'*');
        Rewind();
        if (arrow) break;
        Peek(c);
      } else if (c == U'<' && left_arrow) {
        if (StartsLeftArrow(!text.empty())) break;  // handed back
        Peek(c);
      }
    }
    // `pattern` alternates literal pieces and "*", and pattern_index points just past the last
    // star in `text`. For "a*b", the star pushes "a" and "*" and sets the index to 2; the star
    // also joins `text`, and finishing pushes "b". Two stars in a row leave an empty piece between
    // them.
    if (c == U'*') {
      // Glob pieces; an escaped star never reaches here.
      size_t n = text.size();
      if (n == 0) {
        made().pattern.emplace_back("*");
      } else {
        if (n < pattern_index) pattern_index = 0;
        made().pattern.push_back(text.substr(pattern_index, n - pattern_index));
        node->pattern.emplace_back("*");
      }
      pattern_index = n + 1;
    }
    Commit();
    if (!IsSpace(c)) end = pos_;
    if (!key && c == U'$') {
      Position sub_start = Before(c);
      if (ConsumeSubstitutionOpen()) {
        // The literal before a substitution becomes its own part first, which keeps parts in
        // source order. It is not trimmed: blanks before "${" belong to the value, and just the
        // final part loses its trailing ones.
        if (!text.empty()) {
          AppendLiteral(made().value, text, written_started ? std::move(written) : text);
          text.clear();
          written.clear();
          written_started = false;
        }
        made().value.push_back(SubstitutionPart(ParseSubstitution(sub_start, false)));
        if (hash_start) end = pos_;
        continue;
      }
    }
    if (c == U'\\') {
      char32_t escaped;
      if (!Read(escaped)) {
        ErrorAt(Before(U'\\'), source_pos_, "unfinished escape sequence");
        break;
      }
      if (escaped == U'\n') {
        // A line continuation: the next line's leading white space is skipped.
        char32_t next;
        int newlines;
        // A blank line or the end of input after the continuation ends the string.
        if (!PeekNotSpace(next, newlines) || newlines > 0) {
          Rewind();
          break;
        }
        Commit();
        // The blanks were committed and stay consumed; just the first other character is given
        // back, to be judged by the loop like any other.
        Replay(next);
        continue;
      }
      // Until the first escape the two forms are equal, so `written` starts as a copy of `text`
      // here and strings without escapes avoid a second buffer.
      if (!written_started) {
        written = text;
        written_started = true;
      }
      base::AppendRune(text, Unescape(escaped));
      written += '\\';
      base::AppendRune(written, escaped);
      if (hash_start) end = pos_;
      continue;
    }
    base::AppendRune(text, c);
    if (written_started) base::AppendRune(written, c);
  }

  // Finishing.
  text.resize(TrimRightSpace(text).size());
  // `node` is still null just when no star and no substitution was met, so a glob or an
  // interpolated value is not tried as a number or keyword.
  if (typed && node == nullptr && !text.empty()) {
    // One literal part: a value may stand for null, a suspension, a
    // boolean or a number.
    if (NodePtr value = TypeUnquoted(text, start, end)) return value;
  }
  if (!text.empty()) {
    UnquotedString& string = made();
    if (!string.pattern.empty() && pattern_index < text.size()) {
      string.pattern.push_back(text.substr(pattern_index));
    }
    if (written_started) {
      AppendLiteral(string.value, text, TrimWritten(written));
    } else {
      SetLiteral(string.value.emplace_back(), text);
    }
  } else if (node == nullptr || node->value.empty()) {
    return nullptr;
  }
  SetEnd(*node, end);
  return node;
}

// Called with the ')' just peeked. It closes the group when the line ends after it or when the
// next character that is not white space is one of ; # { } [ ] : and '.'; otherwise it is part of
// the text. All peeks are undone, the ')' included.
bool Parser::EndsEdgeGroup() {
  char32_t c;
  int newlines;
  bool ends = !PeekNotSpace(c, newlines) || newlines > 0 || c == U';' || c == U'#' || c == U'{' ||
              c == U'}' || c == U'[' || c == U']' || c == U':' || c == U'.';
  Rewind();
  return ends;
}

// Called with '<' just peeked, and hands everything back. An arrow character right after it
// settles the matter, as does a backslash followed by blanks and a line break. Otherwise '<' is
// text at the start of a key, and after some text it starts an arrow if the next character that is
// not a blank could begin another key: in "a < b" it does, in "a <: b" it does not.
bool Parser::StartsLeftArrow(bool text_non_empty) {
  char32_t c;
  bool got = Peek(c);
  bool starts = false;
  if (got && c == U'\\') {
    while ((got = Peek(c)) && IsSpace(c) && c != U'\n') {
    }
    starts = got && c == U'\n';
  } else if (got && (c == U'-' || c == U'>' || c == U'*')) {
    starts = true;
  } else if (!text_non_empty) {
    starts = false;
  } else {
    while (got && IsSpace(c) && c != U'\n') got = Peek(c);
    if (!got) {
      starts = false;
    } else if (edge_group_open_ && c == U')') {
      starts = !EndsEdgeGroup();
    } else {
      starts = !(c == U'\n' || c == U';' || c == U'#' || c == U'{' || c == U'}' || c == U':' ||
                 c == U'.' || c == U'(' || c == U'@');
    }
  }
  Rewind();
  return starts;
}

// On true the character is peeked but not consumed. A line break is handed back before the error
// is recorded, so an unterminated string costs one line and the next statement is read normally.
bool Parser::PeekInLine(Position start, std::string_view unterminated, char32_t& c) {
  if (!Peek(c)) {
    ErrorAt(start, source_pos_, unterminated);
    return false;
  }
  if (c == U'\n') {
    Rewind();
    ErrorAt(start, pos_, unterminated);
    return false;
  }
  return true;
}

// Handles a body of plain ASCII whose closing quote is already buffered. On false nothing has
// changed and the general loop starts over. For abc" the run is 3 bytes, 4 reads are counted, and
// pos_ moves 4 columns to just past the quote.
bool Parser::ParsePlainDoubleQuoted(DoubleQuotedString& node) {
  if (peek_off_ != pos_off_ || aborted_ || cancel_err_) return false;
  std::string_view bytes = source_.BufferedFrom(pos_off_);
  size_t n = 0;
  while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < 0x80 &&
         kPlain.quoted[static_cast<unsigned char>(bytes[n])]) {
    ++n;
  }
  if (n == bytes.size() || bytes[n] != '"') return false;
  // The general path takes the run, then peeks the quote and consumes it.
  uint64_t reads = n + 1;
  if (cancelled_ != nullptr && reads > ReadsBeforePoll()) {
    return false;
  }
  reads_ += reads;
  auto width = static_cast<int64_t>(n);
  Position before_quote{pos_.line, pos_.column + width, pos_.byte + width};
  if (pos_off_ + n + 1 > source_off_) {  // the quote came from the source
    source_pos_ = before_quote;
    source_off_ = pos_off_ + n + 1;
  }
  pos_ = Position{before_quote.line, before_quote.column + 1, before_quote.byte + 1};
  pos_off_ += n + 1;
  peek_pos_ = pos_;
  peek_off_ = pos_off_;
  SetEnd(node, pos_);
  // An empty string gets no part at all, just as in the general loop, which appends a part for
  // non-empty text alone.
  if (n > 0) {
    SetLiteral(node.value.emplace_back(), bytes.substr(0, n));
  }
  return true;
}

velaast::Ptr<DoubleQuotedString> Parser::ParseDoubleQuotedString(bool key) {
  auto node = NewNode<DoubleQuotedString>(Before(U'"'));
  if (ParsePlainDoubleQuoted(*node)) return node;
  std::string text;
  std::string written;
  constexpr std::string_view kUnterminated = "double quoted strings must be terminated with \"";
  char32_t c;
  while (true) {
    if (std::string_view run = TakeRun(kPlain.quoted); !run.empty()) {
      text += run;
      written += run;
      continue;
    }
    // On a line break or the end of input the node is still returned with the text read so far,
    // next to the recorded error.
    if (!PeekInLine(node->range.Start(), kUnterminated, c)) break;
    Commit();
    if (!key && c == U'$') {
      Position sub_start = Before(c);
      if (ConsumeSubstitutionOpen()) {
        if (!text.empty()) {
          AppendLiteral(node->value, std::move(text), std::move(written));
          // AppendLiteral takes views, so the std::move calls above leave both buffers filled.
          // Without clearing them the next part would repeat this text.
          text.clear();
          written.clear();
        }
        node->value.push_back(SubstitutionPart(ParseSubstitution(sub_start, false)));
        continue;
      }
    }
    if (c == U'"') break;
    if (c == U'\\') {
      char32_t escaped;
      if (!Read(escaped)) {
        // Input ending right after a backslash breaks two rules, so both the escape and the
        // missing quote are reported.
        ErrorAt(Before(U'\\'), source_pos_, "unfinished escape sequence");
        ErrorAt(node->range.Start(), source_pos_, kUnterminated);
        break;
      }
      // Unlike in an unquoted string, the leading blanks of the next line are kept as text.
      if (escaped == U'\n') continue;  // a line continuation
      base::AppendRune(text, Unescape(escaped));
      written += '\\';
      base::AppendRune(written, escaped);
      continue;
    }
    base::AppendRune(text, c);
    base::AppendRune(written, c);
  }
  SetEnd(*node, pos_);
  if (!text.empty()) AppendLiteral(node->value, std::move(text), std::move(written));
  return node;
}

// A doubled quote stands for one, so 'it''s' reads as it's. A backslash has no meaning except
// before a line break, so it does not escape a quote.
velaast::Ptr<SingleQuotedString> Parser::ParseSingleQuotedString() {
  auto node = NewNode<SingleQuotedString>(Before(U'\''));
  constexpr std::string_view kUnterminated = "single quoted strings must be terminated with '";
  std::string text;
  char32_t c;
  while (true) {
    if (!PeekInLine(node->range.Start(), kUnterminated, c)) break;
    Commit();
    if (c == U'\'') {
      char32_t next;
      if (!Peek(next)) break;
      if (next != U'\'') {
        Rewind();
        break;
      }
      Commit();
      text += '\'';
      continue;
    }
    if (c == U'\\') {
      char32_t next;
      bool got = Peek(next);
      if (got && next == U'\n') {
        Commit();  // the backslash and the line break are dropped
        continue;
      }
      Rewind();
      // At the end of input the backslash is left out; the next PeekInLine then reports the
      // missing quote.
      if (got) text += '\\';
      continue;
    }
    base::AppendRune(text, c);
  }
  SetEnd(*node, pos_);
  node->value = std::move(text);
  return node;
}

velaast::Ptr<BlockString> Parser::ParseBlockString() {
  auto node = NewNode<BlockString>(Before(U'|'));
  // Raised while the block is read and lowered in `finish`, so each return below has to go through
  // `finish` to keep the level balanced.
  ++indent_level_;
  auto finish = [&] {
    --indent_level_;
    SetEnd(*node, pos_);
    return node;
  };
  auto unterminated = [&] {
    ErrorAt(node->range.Start(), source_pos_,
            base::Sprintf("block string must be terminated with %s", node->quote + "|"));
  };

  // The delimiter: quote characters, then the tag, up to white space.
  char32_t c;
  bool ended = false;
  while (true) {
    if (!Peek(c)) {
      ended = true;
      break;
    }
    if (IsSpace(c)) {
      Rewind();
      break;
    }
    Commit();
    // Leading characters other than letters, digits and '_' form the quote; the first of those
    // starts the tag, which then takes everything up to white space. After the opening '|', "`go"
    // gives the quote "`", the tag "go" and the terminator "`|".
    if (node->tag.empty() && !IsLetter(c) && !IsDecimalDigit(c) && c != U'_') {
      base::AppendRune(node->quote, c);
    } else {
      base::AppendRune(node->tag, c);
    }
  }
  if (ended) {
    unterminated();
    return finish();
  }
  // The default is set after the loop because the loop uses an empty tag to tell that it is still
  // reading the quote.
  if (node->tag.empty()) node->tag = "md";

  // Where the body starts: on this line (with a synthetic indentation that
  // matches the following lines) or on the next.
  std::string prefix;
  while (true) {
    if (!Peek(c)) {
      unterminated();
      return finish();
    }
    if (!IsSpace(c)) {
      // The blanks before the text were consumed, so without this prefix the first line would have
      // indent 0 and TrimCommonIndent would leave every line as it is. At indent level 1 the
      // prefix is two spaces.
      prefix.assign(static_cast<size_t>(2 * indent_level_), ' ');
      Rewind();
      break;
    }
    Commit();
    if (c == U'\n') break;
  }
  if (!ReadBlockBody(prefix, node->quote + "|", node->value)) unterminated();
  return finish();
}

// Consumes buffered ASCII text across line breaks, up to `stop`, a non-ASCII byte, the next poll
// or the end of the buffer. The result is a view of the source's buffer, so callers copy it before
// reading on. Empty means no progress, and the caller must then read one character the ordinary
// way.
std::string_view Parser::TakeLines(char stop) {
  if (peek_off_ != pos_off_ || aborted_ || cancel_err_) return {};
  std::string_view buffered = source_.BufferedFrom(pos_off_);
  size_t limit = LimitToPoll(buffered.size());
  int64_t line = pos_.line;
  int64_t column = pos_.column;
  int64_t column_before_newline = 0;
  size_t n = 0;
  while (n < limit) {
    auto byte = static_cast<unsigned char>(buffered[n]);
    if (byte >= 0x80 || byte == static_cast<unsigned char>(stop)) break;
    ++n;
    if (byte == '\n') {
      ++line;
      column_before_newline = column;
      column = 0;
    } else {
      ++column;
    }
  }
  if (n == 0) return {};
  AdvancePeekOverLines(buffered, n, line, column, column_before_newline);
  Commit();
  return buffered.substr(0, n);
}

// Returns whether the terminator was found; `value` is set in both cases, so an unterminated block
// keeps its text. The terminator must not be empty.
bool Parser::ReadBlockBody(std::string_view prefix, std::string_view terminator,
                           std::string& value) {
  // Knuth-Morris-Pratt over the terminator's bytes, so that a partial match
  // that fails re-reads nothing.
  std::vector<size_t> failure(terminator.size() + 1, 0);
  // failure[m] is the length of the longest proper prefix of the first m bytes that is also their
  // suffix. For the terminator "``|" the table is 0, 0, 1, 0. On the input "```|" the third
  // backtick falls back from 2 to 1 and matches again, so the block ends at '|' and its body is
  // "`".
  for (size_t i = 1, k = 0; i < terminator.size(); ++i) {
    while (k > 0 && terminator[i] != terminator[k]) k = failure[k];
    if (terminator[i] == terminator[k]) ++k;
    failure[i + 1] = k;
  }
  std::string body(prefix);
  size_t matched = 0;
  bool terminated = false;
  char32_t c;
  while (!terminated) {
    // Outside a partial match, bytes other than the terminator's first one
    // leave the match empty: take them at once.
    if (matched == 0) {
      if (std::string_view run = TakeLines(terminator[0]); !run.empty()) {
        body += run;
        continue;
      }
    }
    if (!Read(c)) break;
    size_t from = body.size();
    base::AppendRune(body, c);
    // One character may add several bytes, and each is matched. Stopping as soon as `terminated`
    // is set also keeps terminator[matched] from being read past its end.
    for (size_t i = from; i < body.size() && !terminated; ++i) {
      while (matched > 0 && body[i] != terminator[matched]) matched = failure[matched];
      if (body[i] == terminator[matched]) ++matched;
      if (matched == terminator.size()) terminated = true;
    }
  }
  if (terminated) body.erase(body.size() - terminator.size());
  // The last line is trimmed first, so the blanks in front of a terminator on its own line do not
  // reach the value.
  value = TrimCommonIndent(TrimSpaceAfterLastNewline(body));
  return terminated;
}

// "a\nb  " becomes "a\nb". When nothing but white space follows the last line break, that break
// goes too: "a\n  " becomes "a".
std::string TrimSpaceAfterLastNewline(std::string_view text) {
  size_t newline = text.rfind('\n');
  if (newline == std::string_view::npos) return std::string(TrimRightSpace(text));
  std::string_view last = TrimRightSpace(text.substr(newline + 1));
  if (!last.empty()) return std::string(text.substr(0, newline + 1)) + std::string(last);
  return std::string(text.substr(0, newline));
}

// Returns the width of the indent removed and the rest of the line. A tab counts 2 and other white
// space 1; a negative limit removes the whole indent.
std::pair<int, std::string> SplitLeadingIndent(std::string_view line, int limit) {
  int width = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (limit >= 0 && width == limit) return {width, std::string(line.substr(i))};
    base::DecodedRune decoded = base::DecodeRune(line.substr(i));
    char32_t c = decoded.rune;
    if (!IsSpace(c)) return {width, std::string(line.substr(i))};
    i += decoded.width;
    if (c == U'\t') {
      if (limit >= 0 && width + 1 == limit) {
        // The limit falls in the middle of a tab, so its second half stays as one blank. With
        // limit 3, two spaces, a tab and "x" give width 3 and " x".
        return {width + 1, " " + std::string(line.substr(i))};
      }
      width += 2;
    } else {
      width += 1;
    }
  }
  return {width, ""};
}

// Removes the smallest indent found among lines that are not blank: "    a\n  b" becomes "  a\nb".
// If one such line has no indent, or every line is blank, the text is returned unchanged.
std::string TrimCommonIndent(std::string_view text) {
  std::vector<std::string_view> lines = base::Split(text, '\n');
  int common = -1;
  for (std::string_view line : lines) {
    if (TrimLeftSpace(line).empty()) continue;
    int width = SplitLeadingIndent(line, -1).first;
    if (width == 0) return std::string(text);
    if (common < 0 || width < common) common = width;
  }
  if (common < 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    // A blank line is written as empty, whatever white space it held. Its line break was added
    // above, so the number of lines stays the same.
    if (TrimLeftSpace(lines[i]).empty()) continue;
    out += SplitLeadingIndent(lines[i], common).second;
  }
  return out;
}

}  // namespace vela::velaparser::internal
