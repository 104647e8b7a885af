#include "vela/velaformat/format.h"

#include <algorithm>
#include <span>

#include "base/text/ascii.h"
#include "base/text/split.h"
#include "base/text/utf8.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/escape.h"

namespace vela::velaformat {
namespace {

// The text after a run of leading slashes.
std::string_view AfterSlashes(std::string_view path) {
  size_t at = path.find_first_not_of('/');
  return at == std::string_view::npos ? std::string_view() : path.substr(at);
}

using namespace velaast;  // NOLINT: the printer names every node kind

// Where in the board structure the key being printed stands.
enum class KeyScope : uint8_t {
  kBoard,      // the top level of a board: the file's map or a named board's
  kPlain,      // anywhere else
  kBoardList,  // directly inside layers, scenarios or steps of a board
  kClassList,  // directly inside classes
  kVars,       // anywhere inside vars
};

// The scope of the next key-path element after one naming `keyword`.
KeyScope Child(KeyScope scope, const std::string& keyword) {
  switch (scope) {
    case KeyScope::kBoardList:
      return KeyScope::kBoard;
    case KeyScope::kClassList:
      return KeyScope::kPlain;
    case KeyScope::kVars:
      return KeyScope::kVars;
    default:
      break;
  }
  if (keyword == "vars") return KeyScope::kVars;
  if (keyword == "classes") return KeyScope::kClassList;
  if (kBoardKeywords.count(keyword) != 0 && scope == KeyScope::kBoard) return KeyScope::kBoardList;
  return KeyScope::kPlain;
}

bool ZeroRange(const Range& range) { return range.start == Position{} && range.end == Position{}; }

// The last code point of a non-empty text, as text.
std::string LastCodePoint(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return std::string(text.substr(start));
}

class Printer {
 public:
  Printer() = default;
  Printer(bool in_key, KeyScope scope) : in_key_(in_key), scope_(scope) {}

  std::string Take() { return std::move(out_); }

  void NodeAt(const NodePtr& node, ValueContext context) {
    if (node == nullptr) return;
    switch (node->kind()) {
      case Kind::kNull:
        out_ += "null";
        break;
      case Kind::kBoolean:
        out_ += static_cast<Boolean&>(*node).value ? "true" : "false";
        break;
      case Kind::kNumber:
        out_ += static_cast<Number&>(*node).raw;
        break;
      case Kind::kSuspension:
        out_ += static_cast<Suspension&>(*node).value ? "suspend" : "unsuspend";
        break;
      case Kind::kUnquotedString: {
        auto& s = static_cast<UnquotedString&>(*node);
        InterpolationBoxes(s.value, /*unquoted=*/true, !s.range.OneLine(), context);
        break;
      }
      case Kind::kDoubleQuotedString:
        out_ += '"';
        InterpolationBoxes(static_cast<DoubleQuotedString&>(*node).value, false, false, context);
        out_ += '"';
        break;
      case Kind::kSingleQuotedString: {
        const auto& s = static_cast<const SingleQuotedString&>(*node);
        // Its raw text is left as it is: a compile prints trees whose
        // leaves are the source's own nodes, and a second compile of that
        // source must see it as the first did.
        out_ += '\'';
        out_ += EscapeSingleQuotedValue(s.value);
        out_ += '\'';
        break;
      }
      case Kind::kBlockString:
        BlockStringNode(static_cast<BlockString&>(*node));
        break;
      case Kind::kComment:
        CommentNode(static_cast<Comment&>(*node));
        break;
      case Kind::kBlockComment:
        BlockCommentNode(static_cast<BlockComment&>(*node));
        break;
      case Kind::kSubstitution:
        SubstitutionNode(static_cast<Substitution&>(*node));
        break;
      case Kind::kImport:
        ImportNode(static_cast<Import&>(*node), context);
        break;
      case Kind::kArray:
        ArrayNode(static_cast<Array&>(*node));
        break;
      case Kind::kMap:
        MapNode(static_cast<Map&>(*node));
        break;
      case Kind::kKey:
        MapKey(static_cast<Key&>(*node));
        break;
      case Kind::kKeyPath:
        KeyNode(static_cast<KeyPath&>(*node));
        break;
      case Kind::kEdge: {
        Key statement;
        statement.edges.push_back(velaast::PtrCast<Edge>(node));
        MapKey(statement);
        break;
      }
      case Kind::kEdgeIndex:
        EdgeIndexNode(static_cast<EdgeIndex&>(*node));
        break;
    }
  }

 private:
  void Newline() {
    out_ += '\n';
    out_ += indentation_;
  }
  void Indent() { indentation_ += "  "; }
  void Deindent() { indentation_.resize(indentation_.size() - 2); }

  // A key path inside a statement (an edge end, the key after an edge
  // index): keys in the current scope, lowered as a statement's key is.
  void KeyNode(const KeyPath& path) {
    bool saved_in_key = in_key_;
    KeyScope saved_scope = scope_;
    in_key_ = true;
    for (size_t i = 0; i < path.path.size(); ++i) {
      if (i > 0) out_ += '.';
      const NodePtr& element = path.path[i].Unbox();
      NodeAt(element, ValueContext::kPlain);
      scope_ = Child(scope_, element != nullptr ? Keyword(*element) : "");
    }
    in_key_ = saved_in_key;
    scope_ = saved_scope;
  }

  // The name path of a substitution or import. Its elements were read as
  // key text, so they print with the escapes of keys ("->" or "." inside an
  // element would otherwise read back as an arrow or a separator), but with
  // no keyword lowering: they name keys, they do not declare them.
  void Path(std::span<const StringBox> path, ValueContext context) {
    bool saved_in_key = in_key_;
    KeyScope saved_scope = scope_;
    in_key_ = true;
    scope_ = KeyScope::kVars;
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out_ += '.';
      NodeAt(path[i].Unbox(), context);
    }
    in_key_ = saved_in_key;
    scope_ = saved_scope;
  }

  // A statement's key path; answers the scope reached after it.
  KeyScope FieldPath(const KeyPath& path) {
    KeyScope saved = scope_;
    in_key_ = true;
    for (size_t i = 0; i < path.path.size(); ++i) {
      if (i > 0) out_ += '.';
      const NodePtr& element = path.path[i].Unbox();
      NodeAt(element, ValueContext::kPlain);
      scope_ = Child(scope_, element != nullptr ? Keyword(*element) : "");
    }
    in_key_ = false;
    KeyScope reached = scope_;
    scope_ = saved;
    return reached;
  }

  void InterpolationBoxes(const List<InterpolationBox>& parts, bool unquoted, bool folded,
                          ValueContext context) {
    bool single = parts.size() == 1;
    for (size_t i = 0; i < parts.size(); ++i) {
      const InterpolationBox& part = parts[i];
      if (part.substitution != nullptr) {
        SubstitutionNode(*part.substitution);
        continue;
      }
      if (!part.string.has_value()) continue;
      bool first = i == 0;
      bool last = i + 1 == parts.size();
      if (!unquoted) {
        if (single && part.string_raw.has_value()) {
          out_ += *part.string_raw;
        } else {
          out_ += EscapeDoubledQuotedValue(*part.string, in_key_);
        }
        continue;
      }
      std::string text;
      if (part.string_raw.has_value() &&
          (single || MatchesUnquotedFragment(*part.string_raw, *part.string, last))) {
        text = *part.string_raw;
        if (folded) text = EscapeFoldedToken(text, in_key_, first);
        text = EscapeRawInContext(text, context, first && !in_key_, last);
        if (in_key_) text = EscapeArrowsInKey(text);
        if (in_key_ && last) text = EscapeLeftArrowBeforeLineEnd(text);
      } else {
        text = EscapeUnquotedValue(*part.string, in_key_, single);
      }
      if (in_key_ && single && (scope_ == KeyScope::kBoard || scope_ == KeyScope::kPlain)) {
        std::string lower = ToLower(text);
        if (kReservedKeywords.count(lower) != 0 &&
            (kBoardKeywords.count(lower) == 0 || scope_ == KeyScope::kBoard)) {
          text = std::move(lower);
        }
      }
      out_ += text;
    }
  }

  void MapKey(Key& key) {
    if (key.ampersand) {
      out_ += '&';
    } else if (key.not_ampersand) {
      out_ += "!&";
    }
    size_t start = out_.size();
    KeyScope reached = scope_;
    if (key.key != nullptr) reached = FieldPath(*key.key);
    if (!key.edges.empty()) Edges(key);
    // Text that begins a statement with "&" or "!&" would read back as a
    // filter; such text comes from an edge group's source, "(&<n)".
    if (!key.ampersand && !key.not_ampersand &&
        (out_.compare(start, 1, "&") == 0 || out_.compare(start, 2, "!&") == 0)) {
      out_.insert(start, 1, '\\');
    }
    if (key.primary) {
      out_ += ": ";
      NodeAt(key.primary.Unbox(), ValueContext::kPrimary);
    }
    if (key.value) {
      out_ += key.primary ? " " : ": ";
      KeyScope saved = scope_;
      scope_ = reached;
      NodeAt(key.value.Unbox(), ValueContext::kPlain);
      scope_ = saved;
    }
  }

  void Edges(const Key& key) {
    if (key.key != nullptr) out_ += '.';
    // Outside parentheses the parser does not read '*' as the first source
    // arrowhead.
    bool parens = key.key != nullptr || key.edge_index != nullptr || key.edge_key != nullptr ||
                  key.edges[0]->src_arrow == "*";
    if (parens) out_ += '(';
    KeyScope saved = scope_;
    scope_ = KeyScope::kPlain;
    if (key.edges[0]->src != nullptr) {
      KeyNode(*key.edges[0]->src);
      out_ += ' ';
    }
    for (size_t i = 0; i < key.edges.size(); ++i) {
      if (i > 0) out_ += ' ';
      EdgeArrowAndDst(*key.edges[i]);
    }
    scope_ = saved;
    if (parens) out_ += ')';
    if (key.edge_index != nullptr) EdgeIndexNode(*key.edge_index);
    if (key.edge_key != nullptr) {
      out_ += '.';
      scope_ = KeyScope::kPlain;
      KeyNode(*key.edge_key);
      scope_ = saved;
    }
  }

  void EdgeArrowAndDst(const Edge& edge) {
    out_ += edge.src_arrow.empty() ? "-" : edge.src_arrow;
    if (!edge.dst_arrow.empty()) {
      if (!edge.src_arrow.empty()) out_ += '-';
      out_ += edge.dst_arrow;
    } else {
      out_ += '-';
    }
    if (edge.dst != nullptr) {
      out_ += ' ';
      KeyNode(*edge.dst);
    }
  }

  void EdgeIndexNode(const EdgeIndex& index) {
    out_ += '[';
    if (index.glob) {
      out_ += '*';
    } else if (index.integer != nullptr) {
      out_ += std::to_string(*index.integer);
    }
    out_ += ']';
  }

  // A comment on the line where the previous element ends stays there.
  static bool IsTrailingComment(const NodePtr& node, const Node* prev) {
    return node->kind() == Kind::kComment && node->range.OneLine() &&
           node->range.Start().line == prev->range.End().line;
  }

  // The layout shared by maps and arrays: `prev` names the last element
  // printed (the container itself before the first). Two comments printed on
  // consecutive lines would read back as one, so a comment that follows a
  // comment always gets a blank line before it.
  template <typename BoxType, typename Separate>
  void Elements(const Node& container, const SmallList<BoxType>& elements, bool multi_line,
                bool file, ValueContext context, Separate board_separated) {
    const Node* prev = &container;
    size_t index = 0;
    bool after_comment = false;
    for (const BoxType& box : elements) {
      const NodePtr& node = box.Unbox();
      if (node == nullptr) continue;
      bool comment = node->kind() == Kind::kComment;
      if (index++ > 0 && IsTrailingComment(node, prev)) {
        out_ += ' ';
        NodeAt(node, ValueContext::kPlain);
        after_comment = true;
        continue;
      }
      if (multi_line) {
        if (prev != &container && (node->range.Start().line - prev->range.End().line > 1 ||
                                   board_separated(box) || (comment && after_comment))) {
          out_ += '\n';
        }
        if (!(file && prev == &container)) Newline();
      } else if (prev != &container) {
        out_ += "; ";
      }
      NodeAt(node, comment ? ValueContext::kPlain : context);
      prev = node.get();
      after_comment = comment;
    }
  }

  void MapNode(Map& map) {
    bool file = IsFileMap(map);
    bool one_line = !file && (map.nodes.empty() || map.range.OneLine());
    if (!file) {
      out_ += '{';
      if (!one_line) Indent();
    }
    Elements(map, map.nodes, !one_line, file, ValueContext::kPlain,
             [&](const MapNodeBox& box) { return scope_ == KeyScope::kBoard && IsBoardNode(box); });
    if (!file) {
      if (!one_line) {
        Deindent();
        Newline();
      }
      out_ += '}';
    } else if (!map.nodes.empty()) {
      out_ += '\n';
    }
  }

  void ArrayNode(const Array& array) {
    bool multi = !array.range.OneLine();
    out_ += '[';
    if (multi) Indent();
    Elements(array, array.nodes, multi, /*file=*/false, ValueContext::kArrayElement,
             [](const ArrayNodeBox&) { return false; });
    if (multi) {
      Deindent();
      Newline();
    }
    out_ += ']';
  }

  void CommentNode(const Comment& comment) {
    std::vector<std::string_view> lines = base::Split(comment.value, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) Newline();
      out_ += '#';
      if (!lines[i].empty()) {
        out_ += ' ';
        out_ += lines[i];
      }
    }
  }

  void BlockCommentNode(const BlockComment& comment) {
    bool one_line = comment.range.OneLine();
    out_ += "\"\"\"";
    if (one_line) out_ += ' ';
    BlockLines(comment.value, one_line);
    if (one_line) {
      out_ += ' ';
    } else {
      Newline();
    }
    out_ += "\"\"\"";
  }

  void BlockLines(std::string_view value, bool one_line) {
    std::vector<std::string_view> lines = base::Split(value, '\n');
    bool has_text = !TrimSpace(value).empty();
    for (std::string_view line : lines) {
      if (one_line) {
        out_ += line;
        continue;
      }
      // A blank line prints bare: indented, it would read back as blank
      // anyway, so printing its blanks would only break idempotence.
      if (TrimSpace(line).empty() || !has_text) {
        out_ += '\n';
        continue;
      }
      Newline();
      out_ += line;
    }
  }

  void BlockStringNode(BlockString& block) {
    // Lengthen the delimiter until the value cannot close the string early.
    std::string delimiter = block.quote;
    std::string step = delimiter.empty() ? "|" : LastCodePoint(delimiter);
    while (block.value.find("|" + delimiter) != std::string::npos ||
           block.value.find(delimiter + "|") != std::string::npos) {
      delimiter += step;
    }
    if (ZeroRange(block.range)) {
      if (block.value.find('\n') != std::string::npos) {
        block.range.start = Position{1, 0, 0};
        block.range.end = Position{2, 0, 0};
      }
      block.value = std::string(TrimSpace(block.value));
    }
    bool one_line = block.range.OneLine();
    out_ += '|';
    out_ += delimiter;
    out_ += block.tag;
    if (one_line) {
      out_ += ' ';
    } else {
      Indent();
    }
    BlockLines(block.value, one_line);
    if (!one_line) {
      Deindent();
      Newline();
    } else if (!block.value.empty()) {
      out_ += ' ';
    }
    out_ += delimiter;
    out_ += '|';
  }

  void SubstitutionNode(const Substitution& substitution) {
    if (substitution.spread) out_ += "...";
    out_ += "${";
    Path(substitution.path, ValueContext::kPlain);
    out_ += '}';
  }

  void ImportNode(const Import& import, ValueContext context) {
    if (import.spread) out_ += "...";
    out_ += '@';
    std::string pre = CleanPath(import.pre);
    if (pre != ".") {
      out_ += pre;
      if (pre != "/") out_ += '/';  // the root prints as "@/x", never "@//x"
    }
    if (import.path.empty()) return;
    std::string file = CleanPath(ScalarString(import.path[0]));
    // A file written apart from its prefix ("@. /x", "@.. /x") is relative
    // to it; printed with its own slash it would read back as an absolute
    // path ("@/x") or as a different prefix ("@..//x" reads as "..//" + x).
    if (!import.pre.empty() && file.starts_with('/')) file = CleanPath(AfterSlashes(file));
    bool vela_extension = import.path.size() >= 2 &&
                          import.path[1].As<UnquotedString>() != nullptr &&
                          ScalarString(import.path[1]) == "vela";
    // Unquoted, a file's leading slashes read back as the prefix, and a blank
    // after them as the space before the file: "@/" would have no file and
    // "@/ x" would name "/x".
    std::string_view rest = AfterSlashes(file);
    bool prefix_swallows =
        file.starts_with('/') && (rest.empty() || velaast::IsSpace(base::DecodeRune(rest).rune));
    if (vela_extension || EqualFold(file, "null") || prefix_swallows) {
      out_ += '"';
      out_ += EscapeDoubledQuotedValue(file, in_key_);
      out_ += '"';
    } else {
      NodeAt(RawString(file, /*key=*/true), ValueContext::kPlain);
    }
    if (import.path.size() >= 2) {
      out_ += '.';
      Path(std::span<const StringBox>(import.path).subspan(1), context);
    }
  }

  std::string out_;  // only ever appended to
  std::string indentation_;
  bool in_key_ = false;
  KeyScope scope_ = KeyScope::kBoard;
};

}  // namespace

std::string Format(const NodePtr& node) {
  Printer printer;
  printer.NodeAt(node, ValueContext::kPlain);
  return printer.Take();
}

namespace format_key_detail {

void AppendKeyPart(std::string& out, const Node* part) {
  std::string_view text = part != nullptr ? ScalarStringView(*part) : "";
  if (!IsPlainKeyPart(text)) {
    Printer printer(/*in_key=*/true, KeyScope::kBoard);
    printer.NodeAt(RawString(text, /*key=*/true), ValueContext::kPlain);
    out += printer.Take();
    return;
  }
  AppendPlainKeyPart(out, text, AsciiKeywordIndex(text));
}

}  // namespace format_key_detail

void AppendPlainKeyPart(std::string& out, std::string_view text, int keyword_index) {
  // Plain keys are ASCII: "null" is known without lowering the key into a
  // new string ("null" is no reserved keyword).
  if (keyword_index >= 0) {
    out += kReservedKeywordList[static_cast<size_t>(keyword_index)];
  } else if (base::EqualFoldAscii(text, "null")) {
    out += "'null'";
  } else {
    out += text;
  }
}

std::string FormatKeyPath(const std::vector<NodePtr>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    format_key_detail::AppendKeyPart(out, parts[i].get());
  }
  return out;
}

std::string FormatKeyPart(const Node* part) {
  std::string out;
  format_key_detail::AppendKeyPart(out, part);
  return out;
}

}  // namespace vela::velaformat
