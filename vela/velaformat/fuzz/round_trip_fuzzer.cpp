// libFuzzer target: parse, print and parse again. Any input must parse
// without crashing; input that parses cleanly must print to text that
// parses cleanly to the same tree and prints to the same bytes.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text/quote.h"
#include "base/text/split.h"
#include "vela/velaast/json.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velaparser/parser.h"

namespace {

using namespace vela::velaast;  // NOLINT

// Blank lines of block text come back empty: re-indented, they read as blank.
std::string BlankLinesEmptied(std::string_view text) {
  std::string out;
  std::vector<std::string_view> lines = base::Split(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!TrimSpace(lines[i]).empty()) out += lines[i];
  }
  return out;
}

// The tree's meaning: strings by their text (the printer may change the
// kind of quoting), glob patterns, and every other node by its fields.
void Shape(const NodePtr& node, std::string& out) {
  if (node == nullptr) {
    out += "~";
    return;
  }
  auto parts = [&](const List<InterpolationBox>& value) {
    out += "s(";
    for (const InterpolationBox& part : value) {
      if (part.substitution != nullptr) {
        Shape(part.substitution, out);
      } else if (part.string) {
        out += *part.string;
      }
    }
    out += ")";
  };
  switch (node->kind()) {
    case Kind::kUnquotedString: {
      // Reserved keywords in keys print in lower case.
      auto& s = static_cast<UnquotedString&>(*node);
      std::string lower = ToLower(ScalarString(s));
      if (s.value.size() == 1 && kReservedKeywords.count(lower) != 0) {
        out += "s(" + lower + ")";
      } else {
        parts(s.value);
      }
      for (const std::string& piece : s.pattern) out += "<" + piece + ">";
      return;
    }
    case Kind::kDoubleQuotedString:
      parts(static_cast<DoubleQuotedString&>(*node).value);
      return;
    case Kind::kSingleQuotedString:
      out += "s(" + static_cast<SingleQuotedString&>(*node).value + ")";
      return;
    default:
      break;
  }
  // Everything else: its JSON without ranges, with children shaped.
  out += Type(*node) + "{";
  switch (node->kind()) {
    case Kind::kBlockString:  // the printer may lengthen the delimiter
      out += static_cast<BlockString&>(*node).tag + "|" +
             BlankLinesEmptied(static_cast<BlockString&>(*node).value);
      break;
    case Kind::kBlockComment:
      out += BlankLinesEmptied(static_cast<BlockComment&>(*node).value);
      break;
    case Kind::kNumber:
    case Kind::kBoolean:
    case Kind::kSuspension:
    case Kind::kEdgeIndex:
      out += ToJson(node, {.ranges = false});
      break;
    case Kind::kImport: {
      // The printer cleans the directory prefix and the file path.
      auto& import = static_cast<Import&>(*node);
      out += import.spread ? "..." : "";
      out += PathWithPre(import) + "}";
      for (const NodePtr& rest : IDA(import)) Shape(rest, out);
      return;
    }
    case Kind::kSubstitution:
      out += static_cast<Substitution&>(*node).spread ? "..." : "";
      break;
    case Kind::kKey: {
      auto& k = static_cast<Key&>(*node);
      out += k.ampersand ? "&" : "";
      out += k.not_ampersand ? "!&" : "";
      out += k.primary ? "p" : "";
      break;
    }
    case Kind::kEdge:
      out += static_cast<Edge&>(*node).src_arrow + "-" + static_cast<Edge&>(*node).dst_arrow;
      break;
    default:
      break;
  }
  // Comments on consecutive lines read back as one, so adjacent comments
  // are compared joined.
  std::string comments;
  bool in_comments = false;
  for (const NodePtr& child : Children(*node)) {
    if (child->kind() == Kind::kComment) {
      if (in_comments) comments += '\n';
      comments += static_cast<Comment&>(*child).value;
      in_comments = true;
      continue;
    }
    if (in_comments) out += "#(" + comments + ")";
    comments.clear();
    in_comments = false;
    Shape(child, out);
  }
  if (in_comments) out += "#(" + comments + ")";
  out += "}";
}

std::string Shape(const NodePtr& node) {
  std::string out;
  Shape(node, out);
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b);

std::string Shape(const NodePtr& node);

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, base::Quote(a).c_str(),
               base::Quote(b).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vela::velaparser::ParseOutput first = vela::velaparser::ParseContext(nullptr, "f", text);
  if (first.map == nullptr) Fail("no tree", std::string(text), "");
  std::string shape = Shape(first.map);
  std::string printed = vela::velaformat::Format(first.map);
  if (first.err) return 0;

  vela::velaparser::ParseOutput second = vela::velaparser::ParseContext(nullptr, "f", printed);
  if (second.err) Fail("printed text does not parse", printed, second.err.Message());
  std::string reshaped = Shape(second.map);
  if (reshaped != shape) {
    size_t at = 0;
    while (at < shape.size() && at < reshaped.size() && shape[at] == reshaped[at]) ++at;
    size_t from = at > 80 ? at - 80 : 0;
    Fail("tree changed", printed, shape.substr(from, 160) + "\n" + reshaped.substr(from, 160));
  }
  std::string again = vela::velaformat::Format(second.map);
  if (again != printed) Fail("printing is not idempotent", printed, again);
  return 0;
}
