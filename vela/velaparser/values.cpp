// Values, arrays, substitutions, spreads, imports and comments.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/text/utf8.h"
#include "vela/velaast/rational.h"
#include "vela/velaast/text.h"
#include "vela/velaparser/internal/parser_internal.h"

namespace vela::velaparser::internal {

using namespace velaast;  // NOLINT: the grammar names every node kind

namespace {

bool MayBeNumber(std::string_view text) {
  char c = text[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// ASCII characters that a comment line takes without a decision: all but
// the line feed.
struct CommentTable {
  bool line[128];
  constexpr CommentTable() : line() {
    for (int c = 0; c < 128; ++c) line[c] = c != '\n';
  }
};
constexpr CommentTable kCommentPlain;

}  // namespace

NodePtr Parser::TypeUnquoted(std::string_view text, Position start, Position end) {
  auto typed = [&]<typename T>(std::type_identity<T>) {
    auto made = NewNode<T>(start);
    SetEnd(*made, end);
    return made;
  };
  // Non-ASCII first bytes can fold to ASCII letters (a long s, a Kelvin sign).
  auto first = static_cast<unsigned char>(text[0]);
  if (first >= 0x80 || std::strchr("nNsSuUtTfF", first) != nullptr) {
    if (EqualFold(text, "null")) return typed(std::type_identity<Null>());
    bool suspend = EqualFold(text, "suspend");
    if (suspend || EqualFold(text, "unsuspend")) {
      auto suspension = typed(std::type_identity<Suspension>());
      suspension->value = suspend;
      return suspension;
    }
    bool truth = EqualFold(text, "true");
    if (truth || EqualFold(text, "false")) {
      auto boolean = typed(std::type_identity<Boolean>());
      boolean->value = truth;
      return boolean;
    }
  }
  if (!MayBeNumber(text)) return nullptr;
  // A number written as before shares the value read then (it is const).
  auto shared = shared_numbers_.find(text);
  if (shared != shared_numbers_.end()) {
    auto number = typed(std::type_identity<Number>());
    number->raw = text;
    number->value = shared->second;
    return number;
  }
  // Read in place: a rational moved or copied allocates its digits anew.
  auto value = std::allocate_shared<Rational>(ArenaAllocator<Rational>());
  if (!Rational::Parse(text, *value)) return nullptr;
  if (text.size() <= kSharedNumberTextBytes && shared_numbers_.size() < kMaxSharedNumbers) {
    shared_numbers_.emplace(text, value);
  }
  auto number = typed(std::type_identity<Number>());
  number->raw = text;
  number->value = std::move(value);
  return number;
}

ValueBox Parser::ParseValue(bool in_array) {
  char32_t c;
  int newlines;
  if (!PeekNotSpace(c, newlines) || newlines > 0) {
    Rewind();
    return ValueBox();
  }
  Commit();
  if (c == U'@') return ValueBox(ParseImport(/*spread=*/false, in_array));
  if (c == U'[') return ValueBox(ParseArray());
  if (c == U'{') return ValueBox(ParseMap(/*file=*/false));
  // ParseString would hand `c` back and peek it again, alone (the blanks
  // before it are consumed): count that read and go on from `c`.
  if (CountRepeek(1)) {
    return ValueBox(ParseStringFrom(c, /*key=*/false, in_array, /*left_arrow=*/false,
                                    /*typed=*/true));
  }
  Replay(c);
  return ValueBox(ParseString(/*key=*/false, in_array, /*left_arrow=*/false, /*typed=*/true));
}

velaast::Ptr<Array> Parser::ParseArray() {
  auto array = NewNode<Array>(Before(U'['));
  if (!EnterNesting(array->range.Start())) {
    SetEnd(*array, pos_);
    return array;
  }
  ++indent_level_;
  // As for maps: a scratch list per level, moved into the array at once.
  const auto level = static_cast<size_t>(depth_);
  if (array_scratch_.size() <= level) array_scratch_.resize(level + 1);
  array_scratch_[level].clear();
  while (true) {
    char32_t c;
    if (!ReadNotSpace(c)) {
      ErrorAt(array->range.Start(), source_pos_, "arrays must be terminated with ]");
      break;
    }
    if (c == U';') continue;
    if (c == U']') break;
    ArrayNodeBox box = ParseArrayNode(c);
    // The list keeps the node; no second reference is counted.
    const Node* node = box.Unbox().get();
    if (node == nullptr) {
      CheckElementEnd(node, U']');
      continue;
    }
    array_scratch_[level].push_back(std::move(box));
    if (node->kind() == Kind::kBlockComment) continue;
    CheckElementEnd(node, U']');
  }
  std::vector<ArrayNodeBox>& elements = array_scratch_[level];
  array->nodes.reserve(elements.size());
  std::move(elements.begin(), elements.end(), std::back_inserter(array->nodes));
  elements.clear();
  LeaveNesting();
  --indent_level_;
  SetEnd(*array, pos_);
  return array;
}

ArrayNodeBox Parser::ParseArrayNode(char32_t c) {
  if (c == U'"') {
    std::string two;
    if (PeekN(2, two) && two == "\"\"") {
      Commit();
      return ArrayNodeBox(ParseBlockComment());
    }
    Rewind();
  } else if (c == U'#') {
    return ArrayNodeBox(ParseComment());
  } else if (c == U'.') {
    NodePtr spread = ParseSpread(/*in_array=*/true);
    if (spread != nullptr) return ArrayNodeBox(spread);
  }
  Replay(c);
  return ArrayNodeBox(ParseValue(/*in_array=*/true).Unbox());
}

bool Parser::ConsumeSubstitutionOpen() {
  char32_t c;
  int newlines;
  if (PeekNotSpace(c, newlines) && newlines == 0 && c == U'{') {
    Commit();
    return true;
  }
  Rewind();
  return false;
}

velaast::Ptr<Substitution> Parser::ParseSubstitution(Position start, bool spread) {
  auto node = NewNode<Substitution>(start);
  node->spread = spread;
  velaast::Ptr<KeyPath> name = ParseKeyPath(false, false, false, nullptr);
  if (name != nullptr) {
    node->path = std::move(name->path);
  } else {
    ErrorAt(start, pos_, "substitution requires a variable name");
  }
  char32_t c;
  int newlines;
  constexpr std::string_view kUnterminated = "substitutions must be terminated by }";
  if (!PeekNotSpace(c, newlines)) {
    ErrorAt(start, source_pos_, kUnterminated);
  } else if (c == U'}' && newlines == 0) {
    Commit();
  } else {
    Rewind();
    ErrorAt(start, pos_, kUnterminated);
  }
  SetEnd(*node, pos_);
  return node;
}

NodePtr Parser::ParseSpread(bool in_array) {
  Position start = Before(U'.');
  std::string three;
  bool got = PeekN(3, three);
  if (got && three == "..$") {
    if (ConsumeSubstitutionOpen()) return ParseSubstitution(start, /*spread=*/true);
    return nullptr;  // handed back
  }
  if (got && three == "..@") {
    Commit();
    return ParseImport(/*spread=*/true, in_array);
  }
  Rewind();
  return nullptr;
}

velaast::Ptr<Import> Parser::ParseImport(bool spread, bool in_array) {
  Position start = Before(U'@');
  if (spread) start = start.SubtractString("...", units_);
  auto node = NewNode<Import>(start);
  node->spread = spread;
  char32_t c;
  while (Peek(c)) {
    if (c != U'.' && c != U'/') {
      Rewind();
      break;
    }
    Commit();
    node->pre += static_cast<char>(c);
  }
  velaast::Ptr<KeyPath> path = ParseKeyPath(in_array, false, false, nullptr);
  if (path == nullptr) {
    ErrorAt(start, pos_, "import requires a path");
    SetEnd(*node, pos_);
    return node;
  }
  node->path = std::move(path->path);
  // "@x.vela": the extension reads as a path step but is not part of the path.
  if (node->path.size() >= 2 && node->path[0].As<UnquotedString>() != nullptr &&
      node->path[1].As<UnquotedString>() != nullptr &&
      ScalarStringView(*node->path[1].Unbox()) == "vela") {
    node->path.erase(node->path.begin() + 1);
  }
  SetEnd(*node, pos_);
  return node;
}

velaast::Ptr<Comment> Parser::ParseComment() {
  auto node = NewNode<Comment>(Before(U'#'));
  std::string text;
  while (true) {
    ParseCommentLine(text);
    char32_t c;
    int newlines;
    if (!PeekNotSpace(c, newlines)) break;
    if (c != U'#' || newlines > 1) {
      Rewind();
      break;
    }
    Commit();
    if (newlines == 1) text += '\n';
  }
  SetEnd(*node, pos_);
  node->value = std::move(text);
  return node;
}

void Parser::ParseCommentLine(std::string& text) {
  bool first = true;
  char32_t c;
  while (true) {
    // After the first character, ASCII text up to the line feed is kept as
    // it stands: take it at once.
    if (!first) {
      if (std::string_view run = TakeRun(kCommentPlain.line); !run.empty()) {
        text += run;
        continue;
      }
    }
    if (!Peek(c)) break;
    if (c == U'\n') {
      Rewind();
      return;
    }
    Commit();
    if (first && c == U' ') {
      first = false;
      continue;
    }
    first = false;
    base::AppendRune(text, c);
  }
}

velaast::Ptr<BlockComment> Parser::ParseBlockComment() {
  auto node = NewNode<BlockComment>(pos_.SubtractString("\"\"\"", units_));
  ++indent_level_;
  constexpr std::string_view kUnterminated = "block comments must be terminated with \"\"\"";
  char32_t c;
  while (true) {
    if (!Peek(c)) {
      ErrorAt(node->range.Start(), source_pos_, kUnterminated);
      --indent_level_;
      SetEnd(*node, pos_);
      return node;
    }
    if (c == U'\n') {
      Commit();
      break;
    }
    if (!IsSpace(c)) {
      Rewind();
      break;
    }
    Commit();
  }
  if (!ReadBlockBody("", "\"\"\"", node->value)) {
    ErrorAt(node->range.Start(), source_pos_, kUnterminated);
  }
  --indent_level_;
  SetEnd(*node, pos_);
  return node;
}

}  // namespace vela::velaparser::internal
