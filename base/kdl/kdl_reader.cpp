// The KDL 1.0 reader: a recursive-descent scanner over the UTF-8 text. Every
// error is located by the offset where it was found.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "base/format/format.h"
#include "base/kdl/kdl.h"
#include "base/text/utf8.h"

namespace base {

namespace {

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:  // a byte-order mark counts as white space anywhere
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsNewline(char32_t c) {
  return c == '\r' || c == '\n' || c == 0x85 || c == 0x0C || c == 0x2028 || c == 0x2029;
}

// Characters that may not appear in a bare identifier.
bool IsNonIdentifierChar(char32_t c) {
  // The upper test also catches the 0xFFFFFFFF that Peek gives at the end of the text, so the end
  // counts as a character that stops an identifier.
  if (c <= 0x20 || c > kMaxRune) return true;
  switch (c) {
    case '\\':
    case '/':
    case '(':
    case ')':
    case '{':
    case '}':
    case '<':
    case '>':
    case ';':
    case '[':
    case ']':
    case '=':
    case ',':
    case '"':
      return true;
    default:
      return IsUnicodeSpace(c) || IsNewline(c);
  }
}

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Walks one document with a single cursor, pos_: each reading method starts at the cursor and
// leaves it after what it consumed. The text is a borrowed view, which must outlive the reader,
// and ParseKdl has checked it as UTF-8. The counters are not reset, so a Reader serves for one
// document.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<KdlDocument> Document() {
    KdlDocument doc;
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    // Nodes stops at a '}' without consuming it. At the top level no block is open, so anything
    // left is a stray brace.
    TRY(Nodes(&doc.nodes, 0));
    if (!AtEnd()) return Fail("unexpected '}'");
    return doc;
  }

 private:
  // ---- characters ----

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Looks ahead by characters, not bytes, and leaves the cursor alone. Past the end it gives
  // 0xFFFFFFFF, which equals no character compared against, so callers can test the result without
  // calling AtEnd first.
  char32_t Peek(size_t ahead = 0) const {
    size_t at = pos_;
    for (size_t i = 0; i <= ahead; ++i) {
      if (at >= text_.size()) return 0xFFFFFFFF;
      DecodedRune r = DecodeRune(text_.substr(at));
      if (i == ahead) return r.rune;
      at += r.width;
    }
    return 0xFFFFFFFF;
  }
  char32_t Next() {
    DecodedRune r = DecodeRune(text_.substr(pos_));
    pos_ += r.width;
    return r.rune;
  }
  bool StartsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  Error Fail(std::string_view message) const { return FailAt(pos_, message); }
  Error FailAt(size_t offset, std::string_view message) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text_.size();) {
      DecodedRune r = DecodeRune(text_.substr(i));
      if (r.rune == '\n' || (r.rune == '\r' && text_.substr(i + 1, 1) != "\n") || r.rune == 0x85 ||
          r.rune == 0x0C || r.rune == 0x2028 || r.rune == 0x2029) {
        ++line;
        column = 1;
      } else if (r.rune != '\r') {
        ++column;
      }
      i += r.width;
    }
    return Errorf("%w: line %d, column %d: %s", ErrKdlSyntax, line, column, message);
  }

  // ---- white space and comments ----

  // Skips one newline sequence; false when none is here.
  bool SkipNewline() {
    // The pair must be tried first. After a line continuation, taking only the \r would leave the
    // \n to end the node.
    if (StartsWith("\r\n")) {
      pos_ += 2;
      return true;
    }
    if (!AtEnd() && IsNewline(Peek())) {
      Next();
      return true;
    }
    return false;
  }

  Result<void> SkipBlockComment() {
    size_t start = pos_;
    pos_ += 2;
    size_t open = 1;  // a counter, not recursion: nesting costs nothing
    while (open > 0) {
      if (AtEnd()) return FailAt(start, "unterminated block comment");
      if (StartsWith("/*")) {
        pos_ += 2;
        ++open;
      } else if (StartsWith("*/")) {
        pos_ += 2;
        --open;
      } else {
        Next();
      }
    }
    return Ok();
  }

  // Leaves the line break unread, because it may end a node and the caller has to decide that.
  void SkipLineComment() {
    while (!AtEnd() && !IsNewline(Peek())) Next();
  }

  // ws*: spaces and block comments. Returns whether anything was skipped.
  Result<bool> SkipWs() {
    bool any = false;
    while (!AtEnd()) {
      if (IsUnicodeSpace(Peek())) {
        Next();
      } else if (StartsWith("/*")) {
        TRY(SkipBlockComment());
      } else {
        break;
      }
      any = true;
    }
    return any;
  }

  // node-space*: white space and escaped line ends. Returns whether anything
  // was skipped.
  Result<bool> SkipNodeSpace() {
    bool any = false;
    while (true) {
      bool ws = TRY(SkipWs());
      any = any || ws;
      if (!StartsWith("\\")) break;
      size_t start = pos_;
      ++pos_;
      TRY(SkipWs());
      if (StartsWith("//")) {
        // A comment may follow the backslash; its line break is consumed too, so the node goes on
        // with the next line.
        SkipLineComment();
        SkipNewline();
      } else if (!SkipNewline()) {
        // A backslash as the last thing in the text is accepted, as there is no line left to join.
        if (!AtEnd()) return FailAt(start, "'\\' must end its line");
      }
      any = true;
    }
    return any;
  }

  // linespace*: white space, newlines and line comments between nodes.
  Result<void> SkipLineSpace() {
    while (!AtEnd()) {
      if (SkipNewline()) continue;
      if (StartsWith("//")) {
        SkipLineComment();
        continue;
      }
      bool ws = TRY(SkipWs());
      if (!ws) break;
    }
    return Ok();
  }

  // ---- nodes ----

  Result<void> Nodes(std::vector<KdlNode>* out, int depth) {
    while (true) {
      TRY(SkipLineSpace());
      if (AtEnd() || Peek() == '}') return Ok();
      bool discard = false;
      // A node after /- is still read in full, so a syntax error inside it is reported; only its
      // result is dropped.
      if (StartsWith("/-")) {
        pos_ += 2;
        TRY(SkipNodeSpace());
        discard = true;
      }
      KdlNode node = TRY(Node(depth));
      if (!discard) {
        if (++node_count_ > kMaxKdlNodes) return Limit("too many nodes");
        out->push_back(std::move(node));
      }
    }
  }

  Error Limit(std::string_view what) const {
    return Errorf("%w: %s (line %s)", ErrKdlLimit, what, LineText());
  }
  std::string LineText() const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    return Sprintf("%d", line);
  }

  // Reads one node and consumes the ';', line break or line comment that ends it. The end of the
  // text also ends a node, even inside a block; the Node call that opened the block then reports
  // the unclosed '{'.
  Result<KdlNode> Node(int depth) {
    KdlNode node;
    // A node's properties come before its children, so the index serves
    // one node at a time.
    if (!property_index_.empty()) property_index_.clear();
    if (Peek() == '(') node.type = TRY(TypeAnnotation());
    size_t name_at = pos_;
    std::optional<std::string> name = TRY(NameOrNull());
    if (!name) return FailAt(name_at, "expected a node name");
    node.name = std::move(*name);
    bool children_seen = false;
    while (true) {
      size_t before = pos_;
      bool spaced = TRY(SkipNodeSpace());
      if (AtEnd()) return node;
      char32_t c = Peek();
      if (c == ';') {
        ++pos_;
        return node;
      }
      if (IsNewline(c)) {
        SkipNewline();
        return node;
      }
      if (StartsWith("//")) {
        SkipLineComment();
        SkipNewline();
        return node;
      }
      // Inside a block, `a { b }` fails here because the last node lacks its terminator; `a { b;
      // }` does not, since Nodes meets that brace first.
      if (c == '}') {
        if (depth == 0) return Fail("unexpected '}'");
        return Fail("a node ends with ';' or a line break before '}'");
      }
      bool discard = false;
      if (StartsWith("/-")) {
        pos_ += 2;
        TRY(SkipNodeSpace());
        discard = true;
        c = Peek();
      }
      if (c == '{') {
        // Top-level nodes have depth 0, so 64 blocks may nest and the 65th is refused before the
        // recursion goes further.
        if (depth + 1 > kMaxKdlDepth) return Limit("children nested too deeply");
        size_t open = pos_;
        ++pos_;
        std::vector<KdlNode> children;
        TRY(Nodes(&children, depth + 1));
        if (AtEnd() || Peek() != '}') return FailAt(open, "unclosed '{'");
        ++pos_;
        if (!discard) {
          if (node.has_children_block) return FailAt(open, "a node has one children block");
          node.children = std::move(children);
          node.has_children_block = true;
        }
        // Set for a discarded block as well: `a /-{ b; } 1` is refused, while `a /-{ b; } { c; }`
        // keeps the second block. It also stops properties from arriving after child nodes have
        // reused property_index_.
        children_seen = true;
        continue;
      }
      if (children_seen) return Fail("arguments and properties must come before children");
      // White space is needed before an entry, so `a"x"` fails, but a /- marker separates by
      // itself and `a/-1` is read.
      if (!spaced && !discard) {
        pos_ = before;
        return Fail("expected white space before an argument or property");
      }
      TRY(Entry(&node, discard));
    }
  }

  // One argument or property.
  Result<void> Entry(KdlNode* node, bool discard) {
    // Counted before the entry is read, and whether or not it is discarded.
    if (++value_count_ > kMaxKdlValues) return Limit("too many values");
    size_t start = pos_;
    std::optional<std::string> type;
    if (Peek() == '(') type = TRY(TypeAnnotation());
    char32_t c = Peek();
    if (c == '"' || IsRawStringStart()) {
      std::string text = TRY(String());
      // Only an '=' directly after the string makes it a key: `"k"=1` is a property, `"k" 1` two
      // arguments.
      if (Peek() == '=') {
        if (type) return FailAt(start, "a property key takes no type annotation");
        ++pos_;
        KdlValue value = TRY(Value());
        if (!discard) SetProperty(node, std::move(text), std::move(value));
        return Ok();
      }
      KdlValue value = KdlValue::String(std::move(text));
      value.SetType(std::move(type));
      if (!discard) node->args.push_back(std::move(value));
      return Ok();
    }
    // A sign starts a number only when a digit follows, so `-x=1` is a property named -x.
    if (IsDigit(c) || ((c == '+' || c == '-') && IsDigit(Peek(1)))) {
      KdlValue value = TRY(Number());
      value.SetType(std::move(type));
      if (!discard) node->args.push_back(std::move(value));
      return Ok();
    }
    if (IsNonIdentifierChar(c)) return Fail("expected a value");
    std::string word = BareIdentifier();
    if (Peek() == '=') {
      if (type) return FailAt(start, "a property key takes no type annotation");
      if (IsKeyword(word)) return FailAt(start, "a keyword cannot be a property key");
      ++pos_;
      KdlValue value = TRY(Value());
      if (!discard) SetProperty(node, std::move(word), std::move(value));
      return Ok();
    }
    KdlValue value = TRY(KeywordValue(word, start));
    value.SetType(std::move(type));
    if (!discard) node->args.push_back(std::move(value));
    return Ok();
  }

  // A later property of a name replaces the earlier one in its place, as
  // KdlNode::SetProperty does. A node of few properties is searched in
  // place; past kLinearProperties an index keeps the node linear, where
  // searching would cost the square of its properties (minutes for a line
  // of them within kMaxKdlDocumentBytes).
  void SetProperty(KdlNode* node, std::string&& key, KdlValue&& value) {
    std::vector<std::pair<std::string, KdlValue>>& props = node->props;
    if (props.size() < kLinearProperties) {
      node->SetProperty(std::move(key), std::move(value));
      return;
    }
    if (property_index_.empty()) {
      for (size_t i = 0; i < props.size(); ++i) property_index_.emplace(props[i].first, i);
    }
    // The key is copied into the index, so it can still be moved into props below. props.size() is
    // the place a new entry is about to take: with 16 present, a new key gets 16. Places stay
    // right because entries are appended or overwritten, not removed.
    auto [slot, added] = property_index_.try_emplace(key, props.size());
    if (added) {
      props.emplace_back(std::move(key), std::move(value));
    } else {
      props[slot->second].second = std::move(value);
    }
  }

  // A property's value: optional type, then a string, number or keyword.
  Result<KdlValue> Value() {
    // No white space is skipped on either side of '=', so `k= 1` fails here with "expected a
    // value".
    size_t start = pos_;
    std::optional<std::string> type;
    if (Peek() == '(') type = TRY(TypeAnnotation());
    KdlValue value;
    char32_t c = Peek();
    if (c == '"' || IsRawStringStart()) {
      value = KdlValue::String(TRY(String()));
    } else if (IsDigit(c) || ((c == '+' || c == '-') && IsDigit(Peek(1)))) {
      value = TRY(Number());
    } else if (!AtEnd() && !IsNonIdentifierChar(c)) {
      value = TRY(KeywordValue(BareIdentifier(), start));
    } else {
      return Fail("expected a value");
    }
    // Set last, because each branch above assigns the whole value and would drop a type set
    // earlier.
    value.SetType(std::move(type));
    return value;
  }

  static bool IsKeyword(std::string_view word) {
    return word == "true" || word == "false" || word == "null";
  }

  Result<KdlValue> KeywordValue(std::string_view word, size_t at) {
    if (word == "true") return KdlValue::Bool(true);
    if (word == "false") return KdlValue::Bool(false);
    if (word == "null") return KdlValue::Null();
    return FailAt(at, "a bare identifier is not a value; quote it");
  }

  Result<std::string> TypeAnnotation() {
    size_t open = pos_;
    ++pos_;  // '('
    std::optional<std::string> name = TRY(NameOrNull());
    if (!name) return FailAt(open, "expected a type name");
    if (Peek() != ')') return FailAt(open, "unclosed '('");
    ++pos_;
    return *name;
  }

  // A node name or type: a quoted string or a bare identifier that is not a
  // keyword; nullopt when neither starts here.
  Result<std::optional<std::string>> NameOrNull() {
    if (AtEnd()) return std::optional<std::string>();
    char32_t c = Peek();
    if (c == '"' || IsRawStringStart()) return std::optional<std::string>(TRY(String()));
    // nullopt lets the caller word the error. `-1` is no name, but `-` and `-x` are.
    if (IsNonIdentifierChar(c) || IsDigit(c) || ((c == '+' || c == '-') && IsDigit(Peek(1)))) {
      return std::optional<std::string>();
    }
    size_t start = pos_;
    std::string word = BareIdentifier();
    if (IsKeyword(word)) return FailAt(start, "a keyword cannot be a name; quote it");
    return std::optional<std::string>(std::move(word));
  }

  std::string BareIdentifier() {
    size_t start = pos_;
    while (!AtEnd() && !IsNonIdentifierChar(Peek())) Next();
    return std::string(text_.substr(start, pos_ - start));
  }

  // ---- strings ----

  bool IsRawStringStart() const {
    // Looks past the # signs for the quote, because r also starts ordinary identifiers: r#"x"# is
    // a raw string, r#x a bare word.
    if (!StartsWith("r")) return false;
    size_t at = pos_ + 1;
    while (at < text_.size() && text_[at] == '#') ++at;
    return at < text_.size() && text_[at] == '"';
  }

  Result<std::string> String() {
    if (IsRawStringStart()) return RawString();
    size_t start = pos_;
    ++pos_;  // '"'
    std::string out;
    while (true) {
      if (AtEnd()) return FailAt(start, "unterminated string");
      char32_t c = Next();
      if (c == '"') return out;
      if (c != '\\') {
        AppendRune(out, c);
        continue;
      }
      size_t escape_at = pos_ - 1;
      if (AtEnd()) return FailAt(start, "unterminated string");
      char32_t e = Next();
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case '"':
          out += '"';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (Peek() != '{') return FailAt(escape_at, "\\u must be followed by {hex}");
          ++pos_;
          uint32_t code = 0;
          int digits = 0;
          while (!AtEnd() && Peek() != '}') {
            char32_t h = Next();
            int v = h >= '0' && h <= '9'   ? int(h - '0')
                    : h >= 'a' && h <= 'f' ? int(h - 'a' + 10)
                    : h >= 'A' && h <= 'F' ? int(h - 'A' + 10)
                                           : -1;
            if (v < 0 || ++digits > 6) return FailAt(escape_at, "bad \\u{...} escape");
            code = code * 16 + uint32_t(v);
          }
          if (AtEnd() || digits == 0) return FailAt(escape_at, "bad \\u{...} escape");
          ++pos_;  // '}'
          // Six hex digits can still spell a surrogate such as D800 or a number above 10FFFF.
          if (!ValidRune(code)) return FailAt(escape_at, "\\u{...} is not a Unicode scalar value");
          AppendRune(out, code);
          break;
        }
        default:
          return FailAt(escape_at, "unknown escape");
      }
    }
  }

  Result<std::string> RawString() {
    size_t start = pos_;
    ++pos_;  // 'r'
    size_t hashes = 0;
    // No end check is needed: String comes here only after IsRawStringStart has seen the # signs
    // and the quote.
    while (text_[pos_] == '#') {
      ++hashes;
      ++pos_;
    }
    ++pos_;  // '"'
    // The closing quote must carry as many # signs as the opening one, so r#"a"b"# gives a"b.
    // Backslashes stay as they are.
    std::string closing = "\"" + std::string(hashes, '#');
    size_t end = text_.find(closing, pos_);
    if (end == std::string_view::npos) return FailAt(start, "unterminated raw string");
    std::string out(text_.substr(pos_, end - pos_));
    pos_ = end + closing.size();
    return out;
  }

  // ---- numbers ----

  Result<KdlValue> Number() {
    // The start includes the sign, so a number kept as text keeps its sign as well.
    size_t start = pos_;
    bool negative = false;
    if (Peek() == '+' || Peek() == '-') negative = Next() == '-';
    int radix = 10;
    // Only lower-case prefixes count: in 0X1 the decimal reader stops after 0, and the X then
    // makes the number invalid.
    if (StartsWith("0x")) radix = 16;
    if (StartsWith("0o")) radix = 8;
    if (StartsWith("0b")) radix = 2;
    if (radix != 10) pos_ += 2;
    // Returned as it is read, without a move of the value out and back.
    Result<KdlValue> value = radix != 10 ? RadixInteger(start, negative, radix) : Decimal(start);
    if (!value.ok()) return value;
    // A number must end at a delimiter, so 12ab is one error and not a number followed by a word.
    // An '=' is such a delimiter and is refused separately, with its own message.
    if (!AtEnd() && !IsNonIdentifierChar(Peek())) return FailAt(start, "invalid number");
    if (!AtEnd() && Peek() == '=') return FailAt(start, "a number cannot be a property key");
    return value;
  }

  static int DigitValue(char32_t c, int radix) {
    // The 99 is above every radix used, so non-digits and digits too large for the radix, such as
    // 8 in octal, both come out as -1.
    int v = c >= '0' && c <= '9'   ? int(c - '0')
            : c >= 'a' && c <= 'f' ? int(c - 'a' + 10)
            : c >= 'A' && c <= 'F' ? int(c - 'A' + 10)
                                   : 99;
    return v < radix ? v : -1;
  }

  Result<KdlValue> RadixInteger(size_t start, bool negative, int radix) {
    // The first character must be a digit, so 0x_1 is refused while 0x1_0 reads as 16.
    if (AtEnd() || DigitValue(Peek(), radix) < 0) return FailAt(start, "invalid number");
    // Magnitude up to 2^64 - 1; the int64 range is checked at the end.
    unsigned __int128 magnitude = 0;
    bool overflow = false;
    while (!AtEnd() && (DigitValue(Peek(), radix) >= 0 || Peek() == '_')) {
      char32_t c = Next();
      if (c == '_') continue;
      magnitude = magnitude * radix + DigitValue(c, radix);
      // The flag stays set, and zeroing the magnitude keeps later digits from overflowing the 128
      // bits. The loop goes on so that the source text taken for a NumberText covers the whole
      // number.
      if (magnitude > (unsigned __int128)UINT64_MAX) overflow = true, magnitude = 0;
    }
    return IntegerValue(start, negative, magnitude, overflow);
  }

  Result<KdlValue> IntegerValue(size_t start, bool negative, unsigned __int128 magnitude,
                                bool overflow) {
    // The negative side reaches one further: -9223372036854775808 becomes an int,
    // 9223372036854775808 is kept as text.
    unsigned __int128 limit = negative ? (unsigned __int128)INT64_MAX + 1 : INT64_MAX;
    if (overflow || magnitude > limit) {
      return KdlValue::NumberText(std::string(text_.substr(start, pos_ - start)));
    }
    int64_t v = negative ? int64_t(-(__int128)magnitude) : int64_t(magnitude);
    return KdlValue::Int(v);
  }

  Result<KdlValue> Decimal(size_t start) {
    std::string digits;  // without '_', for strtod
    if (text_[start] == '-') digits += '-';
    // Copies one run of digits without its underscores. The run must start with a digit, so 1_000
    // gives 1000 but 1._5 is refused.
    auto integer = [&]() -> bool {
      if (AtEnd() || !IsDigit(Peek())) return false;
      while (!AtEnd() && (IsDigit(Peek()) || Peek() == '_')) {
        char32_t c = Next();
        if (c != '_') digits += char(c);
      }
      return true;
    };
    if (!integer()) return FailAt(start, "invalid number");
    bool is_float = false;
    if (Peek() == '.') {
      ++pos_;
      digits += '.';
      if (!integer()) return FailAt(start, "invalid number: digits must follow '.'");
      is_float = true;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      digits += 'e';
      if (Peek() == '+' || Peek() == '-') digits += char(Next());
      if (!integer()) return FailAt(start, "invalid number: digits must follow the exponent");
      is_float = true;
    }
    if (is_float) {
      // strtod sets errno only on trouble and does not clear it, so an old ERANGE would turn a
      // plain 0.0 into text. With it cleared, 0.0 is a float, while 1e400 and 1e-400 keep their
      // source text.
      errno = 0;
      double v = std::strtod(digits.c_str(), nullptr);
      // Beyond the range either way: too large, or a non-zero number that
      // comes out zero (subnormal results also report ERANGE, but keep
      // their value).
      if (!std::isfinite(v) || (v == 0 && errno == ERANGE)) {
        return KdlValue::NumberText(std::string(text_.substr(start, pos_ - start)));
      }
      return KdlValue::Float(v);
    }
    unsigned __int128 magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
      if (c == '-') continue;
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > (unsigned __int128)UINT64_MAX) overflow = true, magnitude = 0;
    }
    return IntegerValue(start, digits[0] == '-', magnitude, overflow);
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t node_count_ = 0;
  size_t value_count_ = 0;
  static constexpr size_t kLinearProperties = 16;
  // Key to place in the props of the node being read, once it has
  // kLinearProperties; empty before.
  std::unordered_map<std::string, size_t> property_index_;
};

}  // namespace

Result<KdlDocument> ParseKdl(std::string_view text) {
  // Comes before the UTF-8 check, so an oversized document is refused without being scanned.
  if (text.size() > kMaxKdlDocumentBytes) {
    return Errorf("%w: document of %d bytes (at most %d)", ErrKdlLimit, text.size(),
                  kMaxKdlDocumentBytes);
  }
  if (!ValidUtf8(text)) {
    size_t at = 0;
    while (at < text.size()) {
      DecodedRune r = DecodeRune(text.substr(at));
      if (!r.valid) break;
      at += r.width;
    }
    return Errorf("%w: invalid UTF-8 at byte %d", ErrKdlSyntax, at);
  }
  return Reader(text).Document();
}

}  // namespace base
