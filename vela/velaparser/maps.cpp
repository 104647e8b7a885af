// Statements: maps, keys, key paths, edges, edge groups and edge indexes.
#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include "base/text/utf8.h"
#include "vela/velaast/text.h"
#include "vela/velaparser/internal/parser_internal.h"

namespace vela::velaparser::internal {

using namespace velaast;  // NOLINT: the grammar names every node kind

namespace maps_detail {

// Whether a plain key path's element may begin with `b`: a plain key
// character that no other reading claims (blanks, quotes, block strings,
// filters, edge groups, imports).
bool BeginsPlainElement(unsigned char b) {
  return b < 0x80 && kPlain.key[b] && b != ' ' && b != '\t' && b != '"' && b != '\'' && b != '|' &&
         b != '!' && b != '&' && b != '(' && b != '@';
}

// A statement's value that ParsePlainMapKey reads with its key: a plain
// unquoted or double-quoted string (or what an unquoted one stands for), or
// the opening of a map or an array, which are then read as usual.
struct PlainValue {
  enum class Kind : uint8_t { kNone, kUnquoted, kQuoted, kMap, kArray };
  Kind kind = Kind::kNone;
  size_t from = 0;     // offset of its first character ('"', '{' or '[' included)
  size_t size = 0;     // unquoted: the run, trailing blanks included; quoted: the inside
  uint64_t reads = 0;  // what ParseValue reads of it, and ParseString after it
};

// The value that begins after the blanks at `i` in `bytes`, when it is one
// of those forms; kNone for anything else (nothing is read then).
PlainValue ScanPlainValue(std::string_view bytes, size_t i) {
  PlainValue value;
  size_t j = i;
  while (j < bytes.size() && (bytes[j] == ' ' || bytes[j] == '\t')) ++j;
  if (j >= bytes.size()) return value;
  const auto blanks = static_cast<uint64_t>(j - i);
  value.from = j;
  // ParseValue peeks the blanks and the first character.
  const char first = bytes[j];
  if (first == '{' || first == '[') {
    value.kind = first == '{' ? PlainValue::Kind::kMap : PlainValue::Kind::kArray;
    value.reads = blanks + 1;
    return value;
  }
  if (first == '"') {
    // ParseString peeks the quote again; ParsePlainDoubleQuoted takes the
    // inside and the closing quote.
    size_t n = 0;
    while (j + 1 + n < bytes.size() && static_cast<unsigned char>(bytes[j + 1 + n]) < 0x80 &&
           kPlain.quoted[static_cast<unsigned char>(bytes[j + 1 + n])]) {
      ++n;
    }
    if (j + 1 + n >= bytes.size() || bytes[j + 1 + n] != '"') return value;
    value.kind = PlainValue::Kind::kQuoted;
    value.size = n;
    value.reads = blanks + 1 + 1 + n + 1;
    return value;
  }
  const auto byte = static_cast<unsigned char>(first);
  // Imports, other strings, and what ParsePlainUnquoted leaves to the
  // general path.
  if (byte >= 0x80 || !kPlain.value[byte] || first == '@' || first == '\'' || first == '|' ||
      first == '.') {
    return value;
  }
  size_t n = 1;
  while (j + n < bytes.size() && static_cast<unsigned char>(bytes[j + n]) < 0x80 &&
         kPlain.value[static_cast<unsigned char>(bytes[j + n])]) {
    ++n;
  }
  if (j + n >= bytes.size()) return value;
  switch (bytes[j + n]) {
    case '\n':
    case ';':
    case '{':
    case '}':
    case '#':
      break;
    default:
      return value;
  }
  // ParseString peeks the first character again; ParsePlainUnquoted peeks
  // it once more, takes the run and peeks what ends it.
  value.kind = PlainValue::Kind::kUnquoted;
  value.size = n;
  value.reads = blanks + 1 + 1 + n + 2;
  return value;
}

}  // namespace maps_detail

using maps_detail::BeginsPlainElement;
using maps_detail::PlainValue;
using maps_detail::ScanPlainValue;

velaast::Ptr<Map> Parser::ParseMap(bool file) {
  auto map = NewNode<Map>(pos_);
  if (!file) {
    SetStart(*map, Before(U'{'));
    if (!EnterNesting(map->range.Start())) {
      SetEnd(*map, pos_);
      return map;
    }
    ++indent_level_;
  }
  // The elements gather in this level's scratch list and move into the
  // map's arena list at once, sized exactly.
  const auto level = static_cast<size_t>(depth_);
  if (map_scratch_.size() <= level) map_scratch_.resize(level + 1);
  map_scratch_[level].clear();
  while (true) {
    char32_t c;
    if (!ReadNotSpace(c)) {
      if (!file) ErrorAt(map->range.Start(), source_pos_, "maps must be terminated with }");
      break;
    }
    if (c == U';') continue;
    if (c == U'}') {
      if (!file) break;
      ErrorAt(Before(c), pos_, "unexpected map termination character } in file map");
      continue;
    }
    MapNodeBox box = ParseMapNode(c);
    // The list keeps the node; no second reference is counted.
    const Node* node = box.Unbox().get();
    if (node == nullptr) {
      CheckElementEnd(node, U'}');
      continue;
    }
    map_scratch_[level].push_back(std::move(box));
    if (node->kind() == Kind::kBlockComment) continue;
    CheckElementEnd(node, U'}');
  }
  std::vector<MapNodeBox>& elements = map_scratch_[level];
  map->nodes.reserve(elements.size());
  std::move(elements.begin(), elements.end(), std::back_inserter(map->nodes));
  elements.clear();
  if (!file) {
    LeaveNesting();
    --indent_level_;
  }
  SetEnd(*map, pos_);
  return map;
}

void Parser::CheckElementEnd(const Node* node, char32_t close) {
  Position after = pos_;
  char32_t c;
  int newlines;
  while (PeekNotSpace(c, newlines)) {
    if (newlines > 0 || c == U'#' || c == U';' || c == close) break;
    Commit();
  }
  Rewind();
  if (pos_ == after) return;
  if (node == nullptr) {
    ErrorAt(after, pos_,
            close == U'}' ? "invalid text beginning unquoted key"
                          : "invalid text beginning unquoted string");
    return;
  }
  const auto* key = node->kind() == Kind::kKey ? static_cast<const Key*>(node) : nullptr;
  if (key != nullptr && key->value) {
    const NodePtr& value = key->value.Unbox();
    std::string suffix;
    if (value->kind() == Kind::kBlockString) {
      suffix = base::Sprintf(". See %s.", kBlockStringDocs);
    }
    ErrorAt(after, pos_, base::Sprintf("unexpected text after %s%s", Type(*value), suffix));
    return;
  }
  ErrorAt(after, pos_, base::Sprintf("unexpected text after %s", Type(*node)));
}

MapNodeBox Parser::ParseMapNode(char32_t c) {
  if (c == U'"') {
    std::string two;
    if (PeekN(2, two) && two == "\"\"") {
      Commit();
      return MapNodeBox(ParseBlockComment());
    }
    Rewind();
  } else if (c == U'#') {
    return MapNodeBox(ParseComment());
  } else if (c == U'.') {
    NodePtr spread = ParseSpread(/*in_array=*/false);
    if (spread != nullptr) return MapNodeBox(spread);
  } else if (velaast::Ptr<Key> key = ParsePlainMapKey(c)) {
    return MapNodeBox(std::move(key));
  }
  Replay(c);
  return MapNodeBox(ParseMapKey());
}

velaast::Ptr<Key> Parser::ParsePlainMapKey(char32_t c) {
  // `c`, the statement's first character, is consumed.
  if (c >= 0x80 || !kPlain.key[c] || aborted_ || cancel_err_ || peek_off_ != pos_off_) {
    return nullptr;
  }
  const size_t at = pos_off_ - 1;
  std::string_view bytes = source_.BufferedFrom(at);
  if (bytes.empty()) return nullptr;
  // Read the elements, the statement's bytes only: nothing changes until
  // the whole path is known to be of this form.
  struct Element {
    size_t from;  // offsets in `bytes`
    size_t size;  // without trailing blanks
  };
  std::array<Element, kMaxPlainPathElements> elements;
  size_t count = 0;
  // ParseMapKey peeks the first character twice (filter, edge group) and
  // the colon twice (connections, value).
  uint64_t reads = 4;
  size_t i = 0;
  while (true) {
    if (count == elements.size() || i >= bytes.size()) return nullptr;
    if (!BeginsPlainElement(static_cast<unsigned char>(bytes[i]))) return nullptr;
    size_t n = 1;
    while (true) {
      while (i + n < bytes.size() && static_cast<unsigned char>(bytes[i + n]) < 0x80 &&
             kPlain.key[static_cast<unsigned char>(bytes[i + n])]) {
        ++n;
      }
      if (i + n + 1 >= bytes.size() || bytes[i + n] != '-') break;
      char next = bytes[i + n + 1];
      if (next == '-' || next == '>' || next == '*') return nullptr;  // a connection
      ++n;
      reads += 2;  // as ParsePlainUnquoted counts a '-' of a key
    }
    if (i + n >= bytes.size()) return nullptr;
    char end = bytes[i + n];
    if (end != '.' && end != ':') return nullptr;
    size_t size = TrimRightSpace(bytes.substr(i, n)).size();
    if (size > kMaxKeyLength) return nullptr;
    elements[count++] = Element{i, size};
    // ParseKeyPath peeks the element's first character, ParseString again,
    // ParsePlainUnquoted reads it with what ends it, and ParseKeyPath peeks
    // what ends it once more.
    reads += n + 5;
    i += n + 1;
    if (end == ':') break;
  }
  if (cancelled_ != nullptr && reads > ReadsBeforePoll()) return nullptr;
  PlainValue value = ScanPlainValue(bytes, i);
  if (cancelled_ != nullptr && reads + value.reads > ReadsBeforePoll()) value = PlainValue();

  // The statement, as ParseMapKey would have made it up to its colon.
  const Position start{pos_.line, pos_.column - 1, pos_.byte - 1};
  auto at_offset = [&start](size_t offset) {
    auto delta = static_cast<int64_t>(offset);
    return Position{start.line, start.column + delta, start.byte + delta};
  };
  auto key = NewNode<Key>(start);
  auto path = NewNode<KeyPath>(start);
  path->path.reserve(count);
  for (size_t e = 0; e < count; ++e) {
    auto element = NewNode<UnquotedString>(at_offset(elements[e].from));
    SetEnd(*element, at_offset(elements[e].from + elements[e].size));
    SetLiteral(element->value.emplace_back(), bytes.substr(elements[e].from, elements[e].size));
    path->path.push_back(StringBox(std::move(element)));
  }
  SetEnd(*path, at_offset(elements[count - 1].from + elements[count - 1].size));
  key->key = std::move(path);
  reads_ += reads;
  const size_t colon = i - 1;
  if (at + colon + 1 > source_off_) {  // the colon came from the source
    source_pos_ = at_offset(colon);
    source_off_ = at + colon + 1;
  }
  pos_ = peek_pos_ = at_offset(colon + 1);
  pos_off_ = peek_off_ = at + colon + 1;
  if (value.kind == PlainValue::Kind::kNone) {
    ParseKeyValue(*key, /*colon=*/true, pos_);
    SetEnd(*key, pos_);
    return key;
  }

  // The value, as ParseValue would have read it.
  reads_ += value.reads;
  size_t last = value.from;  // the last character read
  switch (value.kind) {
    case PlainValue::Kind::kQuoted:
      last = value.from + 1 + value.size;
      break;
    case PlainValue::Kind::kUnquoted:
      last = value.from + value.size;
      break;
    default:
      break;
  }
  if (at + last + 1 > source_off_) {  // it came from the source
    source_pos_ = at_offset(last);
    source_off_ = at + last + 1;
  }
  const Position value_start = at_offset(value.from);
  switch (value.kind) {
    case PlainValue::Kind::kMap:
    case PlainValue::Kind::kArray:
      pos_ = peek_pos_ = at_offset(value.from + 1);
      pos_off_ = peek_off_ = at + value.from + 1;
      if (value.kind == PlainValue::Kind::kMap) {
        key->value = ValueBox(ParseMap(/*file=*/false));
      } else {
        key->value = ValueBox(ParseArray());
      }
      SetEnd(*key, pos_);
      return key;
    case PlainValue::Kind::kQuoted: {
      auto quoted = NewNode<DoubleQuotedString>(value_start);
      pos_ = peek_pos_ = at_offset(last + 1);
      pos_off_ = peek_off_ = at + last + 1;
      SetEnd(*quoted, pos_);
      if (value.size > 0) {
        SetLiteral(quoted->value.emplace_back(), bytes.substr(value.from + 1, value.size));
      }
      key->value = ValueBox(std::move(quoted));
      break;
    }
    default: {
      pos_ = peek_pos_ = at_offset(last);
      pos_off_ = peek_off_ = at + last;
      std::string_view run = bytes.substr(value.from, value.size);
      std::string_view text = TrimRightSpace(run);
      const Position end = at_offset(value.from + text.size());
      NodePtr typed = TypeUnquoted(text, value_start, end);
      if (typed == nullptr) {
        auto unquoted = NewNode<UnquotedString>(value_start);
        SetEnd(*unquoted, end);
        SetLiteral(unquoted->value.emplace_back(), text);
        typed = std::move(unquoted);
      }
      key->value = ValueBox(std::move(typed));
      break;
    }
  }
  ParseMapAfterScalar(*key);
  SetEnd(*key, pos_);
  return key;
}

velaast::Ptr<Key> Parser::ParseMapKey() {
  auto key = NewNode<Key>(pos_);
  char32_t c;
  if (!Peek(c)) return nullptr;
  // Glob filter: "!&" or "&"; a '!' not followed by '&' belongs to the key.
  if (c == U'!') {
    char32_t next;
    if (Peek(next) && next == U'&') {
      Commit();
      key->not_ampersand = true;
    } else {
      Rewind();
    }
  } else if (c == U'&') {
    Commit();
    key->ampersand = true;
  } else {
    Rewind();
  }
  size_t errors_before = errors_->errors.size();
  Position after_filter = pos_;

  // Key path, connections, edge group and value.
  [&] {
    if (!Peek(c)) return;
    if (c == U'(') {
      Commit();
      ParseEdgeGroup(*key);
      return;
    }
    Rewind();
    bool scoped = false;
    key->key = ParseKeyPath(false, true, true, &scoped);
    if (scoped) {
      ParseEdgeGroup(*key);
      return;
    }
    int newlines;
    if (!PeekNotSpace(c, newlines)) return;
    if (newlines > 0) {
      Rewind();
      return;
    }
    if (c == U'(') {
      Commit();
      if (key->key != nullptr) ErrorAt(Before(c), pos_, "expected . before scoped connection");
      ParseEdgeGroup(*key);
      return;
    }
    Rewind();
    if (c == U'-' || c == U'<' || c == U'>') {
      velaast::Ptr<KeyPath> src = std::move(key->key);
      key->key = nullptr;
      ParseEdges(*key, std::move(src));
    }
    ParseMapKeyValue(*key);
  }();

  SetEnd(*key, pos_);
  if (key->key == nullptr && key->edges.empty()) {
    if ((key->ampersand || key->not_ampersand) && errors_->errors.size() == errors_before) {
      ErrorAt(key->range.Start(), after_filter, "filter requires a key or connection");
    }
    return nullptr;
  }
  return key;
}

void Parser::ParseMapKeyValue(Key& key) {
  char32_t c;
  int newlines;
  if (!PeekNotSpace(c, newlines)) return;
  if (newlines > 0) {
    Rewind();
    return;
  }
  const bool keyless = key.key == nullptr && key.edges.empty();
  Position colon_end;
  if (c == U':') {
    Commit();
    colon_end = pos_;
    if (keyless) ErrorAt(key.range.Start(), pos_, "map value without key");
  } else if (c == U'{') {
    Rewind();
    if (keyless) return;  // the brace is stray text of the enclosing map
  } else {
    Rewind();
    return;
  }
  ParseKeyValue(key, c == U':', colon_end);
}

void Parser::ParseKeyValue(Key& key, bool colon, Position colon_end) {
  key.value = ParseValue(/*in_array=*/false);
  if (!key.value) {
    if (colon) ErrorAt(colon_end.Subtract(U':', units_), colon_end, "missing value after colon");
    return;
  }
  ParseMapAfterScalar(key);
}

void Parser::ParseMapAfterScalar(Key& key) {
  // A scalar followed by a map on the same line is the primary of the map.
  if (IsScalarKind(key.value.Unbox()->kind())) {
    char32_t next;
    int newlines;
    if (PeekNotSpace(next, newlines) && newlines == 0 && next == U'{') {
      Commit();
      Replay(U'{');
      key.primary = ScalarBox(key.value.Unbox());
      key.value = ParseValue(/*in_array=*/false);
    } else {
      Rewind();
    }
  }
}

void Parser::ParseEdgeGroup(Key& key) {
  Position start = Before(U'(');
  edge_group_open_ = true;
  velaast::Ptr<KeyPath> src = ParseKeyPath(false, true, false, nullptr);
  ParseEdges(key, std::move(src));
  edge_group_open_ = false;

  char32_t c;
  int newlines;
  if (!PeekNotSpace(c, newlines) || newlines > 0 || c != U')') {
    Rewind();
    ErrorAt(start, pos_, "edge groups must be terminated with )");
    return;
  }
  Commit();
  if (key.edges.empty()) ErrorAt(start, pos_, "edge groups must contain a connection");

  // Index.
  if (!PeekNotSpace(c, newlines) || newlines > 0) {
    Rewind();
    return;
  }
  if (c == U'[') {
    Commit();
    key.edge_index = ParseEdgeIndex();
  } else {
    Rewind();
  }

  // Edge key.
  if (!PeekNotSpace(c, newlines) || newlines > 0) {
    Rewind();
    return;
  }
  if (c == U'.') {
    Commit();
    Position dot = pos_;
    key.edge_key = ParseKeyPath(false, false, false, nullptr);
    if (key.edge_key == nullptr) ErrorAfterDot(dot);
  } else {
    Rewind();
  }
  ParseMapKeyValue(key);
}

velaast::Ptr<EdgeIndex> Parser::ParseEdgeIndex() {
  auto index = NewNode<EdgeIndex>(Before(U'['));
  std::string text;
  while (true) {
    char32_t c;
    if (!Peek(c) || c == U'\n' || c == U';' || c == U':' || c == U'{' || c == U'}' || c == U'#') {
      Rewind();
      ErrorAt(index->range.Start(), pos_, "unterminated edge index");
      return nullptr;
    }
    Commit();
    if (c == U']') break;
    base::AppendRune(text, c);
  }
  SetEnd(*index, pos_);
  std::string_view trimmed = TrimSpace(text);
  if (trimmed == "*") {
    index->glob = true;
    return index;
  }
  bool digits = !trimmed.empty();
  for (char d : trimmed) digits = digits && d >= '0' && d <= '9';
  int64_t value = 0;
  if (digits) {
    auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (ec == std::errc::result_out_of_range) {
      ErrorAt(index->range.Start(), pos_, "edge index is too large");
      return nullptr;
    }
  } else {
    ErrorAt(index->range.Start(), pos_, "edge index must be a nonnegative decimal integer or *");
    return nullptr;
  }
  index->integer = std::make_shared<const int64_t>(value);
  return index;
}

void Parser::ParseEdges(Key& key, velaast::Ptr<KeyPath> src) {
  while (true) {
    auto edge = NewNode<Edge>(src != nullptr ? src->range.Start() : pos_);
    edge->src = src;
    char32_t c;
    int newlines;
    if (!PeekNotSpace(c, newlines)) return;
    if (newlines > 0 || (c != U'-' && c != U'<' && c != U'*')) {
      Rewind();
      return;
    }
    if (c != U'-') edge->src_arrow = std::string(1, static_cast<char>(c));
    if (src == nullptr) {
      Position at = peek_pos_.Subtract(c, units_);
      ErrorAt(at, peek_pos_, "connection missing source");
      SetStart(*edge, at);
    }
    Commit();
    if (!ParseEdge(*edge)) return;
    velaast::Ptr<KeyPath> dst = ParseKeyPath(false, true, false, nullptr);
    if (dst != nullptr) {
      edge->dst = dst;
      SetEnd(*edge, dst->range.End());
    } else {
      ErrorAt(edge->range.Start(), pos_, "connection missing destination");
    }
    key.edges.push_back(std::move(edge));
    src = std::move(dst);
  }
}

bool Parser::ParseEdge(Edge& edge) {
  Position start = pos_;
  bool dash_needed = edge.src_arrow.empty();
  while (true) {
    char32_t c;
    if (!Peek(c)) {
      ErrorAt(edge.range.Start(), source_pos_, "unterminated connection");
      SetEnd(edge, pos_);
      return false;
    }
    if (c == U'>' || c == U'*') {
      edge.dst_arrow = std::string(1, static_cast<char>(c));
      Commit();
      break;
    }
    if (c == U'-') {
      Commit();
      dash_needed = false;
      continue;
    }
    if (c == U'\\') {
      Commit();
      char32_t next;
      int newlines;
      if (!PeekNotSpace(next, newlines)) continue;  // the next peek reports the end
      if (newlines == 1) {
        Commit();
        Replay(next);  // the arrow goes on on the next line
      } else if (newlines >= 2) {
        Rewind();  // the arrow ends at the first line feed
      } else {
        Rewind();
        ErrorAt(edge.range.Start(), source_pos_, "only newline escapes are allowed in connections");
        SetEnd(edge, pos_);
        return false;
      }
      continue;
    }
    Rewind();
    if (dash_needed)
      ErrorAt(start.Subtract(U'-', units_), start, "use -- for an undirected connection");
    break;
  }
  SetEnd(edge, pos_);
  return true;
}

void Parser::ErrorAfterDot(Position dot) {
  ErrorAt(dot.Subtract(U'.', units_), dot, "expected a key segment after .");
}

velaast::Ptr<KeyPath> Parser::ParseKeyPath(bool in_array, bool left_arrow, bool scoped_group,
                                           bool* scoped) {
  auto path = NewNode<KeyPath>(pos_);
  // The elements gather on the scratch stack (from `base` on) and move into
  // the path's list at once, sized exactly: most paths have one element.
  const size_t base = path_scratch_.size();
  auto count = [&] { return path_scratch_.size() - base; };
  Position dot;
  while (true) {
    char32_t c;
    int newlines;
    const uint64_t reads_before = reads_;
    bool got = PeekNotSpace(c, newlines);
    if (scoped_group && count() > 0 && got && newlines == 0 && c == U'(') {
      Commit();
      *scoped = true;
      break;
    }
    StringBox element;
    if (got && newlines == 0 && c != U'(' && c != U'.') {
      // ParseString would hand back what was just peeked and peek it again:
      // count those reads and go on from `c`.
      if (CountRepeek(reads_ - reads_before)) {
        Commit();
        element = StringBox(ParseStringFrom(c, /*key=*/true, in_array, left_arrow,
                                            /*typed=*/false));
      } else {
        Rewind();
        element = StringBox(ParseString(/*key=*/true, in_array, left_arrow, /*typed=*/false));
      }
    } else {
      Rewind();
    }
    if (!element) {
      if (count() > 0) ErrorAfterDot(dot);
      break;
    }
    const Node& node = *element.Unbox();
    if (IsUnquoted(node)) {
      std::string_view text = ScalarStringView(static_cast<const UnquotedString&>(node));
      if (!text.empty() && text[0] == '@') {
        ErrorAt(node.range.Start(), node.range.End(),
                base::Sprintf("%s is not a valid import, did you mean ...%s?", text, text));
      }
    }
    if (count() == 0) SetStart(*path, node.range.Start());
    path_scratch_.push_back(std::move(element));

    if (!PeekNotSpace(c, newlines)) break;
    if (newlines > 0 || c != U'.') {
      Rewind();
      break;
    }
    dot = peek_pos_;
    Commit();
  }
  if (count() == 0) return nullptr;
  path->path.reserve(count());
  std::move(path_scratch_.begin() + static_cast<ptrdiff_t>(base), path_scratch_.end(),
            std::back_inserter(path->path));
  path_scratch_.resize(base);
  SetEnd(*path, path->path.back().Unbox()->range.End());
  for (const StringBox& element : path->path) {
    size_t length = ScalarStringView(*element.Unbox()).size();
    if (length > kMaxKeyLength) {
      ErrorAt(path->range.Start(), path->range.End(),
              base::Sprintf("key length %d exceeds maximum allowed length of 518", length));
      break;
    }
  }
  return path;
}

}  // namespace vela::velaparser::internal
