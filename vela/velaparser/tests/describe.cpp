/*
 * Turns a syntax tree into short text, so that a test can compare a whole tree with one string.
 * Describe picks a form by the node's kind and calls itself for child nodes, while Join and Parts
 * do the same for paths and for the pieces of a string. Ranges and the raw text of unquoted
 * strings are left out, so trees that differ in those alone read the same.
 */
#include "vela/velaparser/tests/describe.h"

namespace vela::velaparser::testing {

using namespace velaast;  // NOLINT

namespace {

std::string Join(const List<StringBox>& path, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += separator;
    out += Describe(path[i].Unbox());
  }
  return out;
}

// Sets a bar between pieces, so `a ${x} b` gives `a |${u(x)}| b` and shows where text stops and a
// substitution starts.
std::string Parts(const List<InterpolationBox>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '|';
    if (parts[i].substitution != nullptr) {
      out += Describe(parts[i].substitution);
    } else if (parts[i].string) {
      out += *parts[i].string;
    }
  }
  return out;
}

}  // namespace

std::string Describe(const NodePtr& node) {
  // Lets an edge with a missing end still be printed.
  if (node == nullptr) return "<none>";
  switch (node->kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBoolean:
      // The casts here are unchecked: each case must name the type that its kind stands for.
      return static_cast<Boolean&>(*node).value ? "true" : "false";
    case Kind::kSuspension:
      return static_cast<Suspension&>(*node).value ? "suspend" : "unsuspend";
    case Kind::kNumber:
      return "num(" + static_cast<Number&>(*node).raw + ")";
    case Kind::kUnquotedString: {
      auto& s = static_cast<UnquotedString&>(*node);
      std::string out = "u(" + Parts(s.value) + ")";
      // Tells a glob from an escaped star: `a*b` gives `u(a*b)[a,*,b]`, but `a\*b` gives `u(a*b)`
      // alone.
      if (!s.pattern.empty()) {
        out += "[";
        for (size_t i = 0; i < s.pattern.size(); ++i) out += (i > 0 ? "," : "") + s.pattern[i];
        out += "]";
      }
      return out;
    }
    case Kind::kDoubleQuotedString:
      return "dq(" + Parts(static_cast<DoubleQuotedString&>(*node).value) + ")";
    case Kind::kSingleQuotedString:
      return "sq(" + static_cast<SingleQuotedString&>(*node).value + ")";
    case Kind::kBlockString: {
      auto& b = static_cast<BlockString&>(*node);
      return "block(" + b.quote + "," + b.tag + "," + b.value + ")";
    }
    case Kind::kSubstitution: {
      auto& s = static_cast<Substitution&>(*node);
      return std::string(s.spread ? "..." : "") + "${" + Join(s.path, ".") + "}";
    }
    case Kind::kImport: {
      auto& i = static_cast<Import&>(*node);
      return std::string(i.spread ? "..." : "") + "@(" + i.pre + ")" + Join(i.path, ".");
    }
    case Kind::kArray: {
      std::string out = "[";
      auto& a = static_cast<Array&>(*node);
      for (size_t i = 0; i < a.nodes.size(); ++i) {
        out += (i > 0 ? "; " : "") + Describe(a.nodes[i].Unbox());
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "{";
      auto& m = static_cast<Map&>(*node);
      for (size_t i = 0; i < m.nodes.size(); ++i) {
        out += (i > 0 ? "; " : "") + Describe(m.nodes[i].Unbox());
      }
      return out + "}";
    }
    case Kind::kKey: {
      auto& k = static_cast<Key&>(*node);
      std::string out;
      if (k.ampersand) out += "&";
      if (k.not_ampersand) out += "!&";
      if (k.key != nullptr) out += Describe(k.key);
      if (!k.edges.empty()) {
        // The dot appears just when a key comes before the group: `x.(a -> b)` against `(a -> b)`.
        out += k.key != nullptr ? ".(" : "(";
        for (size_t i = 0; i < k.edges.size(); ++i)
          out += (i > 0 ? ", " : "") + Describe(k.edges[i]);
        out += ")";
      }
      if (k.edge_index != nullptr) out += Describe(k.edge_index);
      if (k.edge_key != nullptr) out += "." + Describe(k.edge_key);
      // The mark p= keeps the primary apart from the value: `a: b {c}` gives `u(a) p=u(b) =
      // {u(c)}`.
      if (k.primary) out += " p=" + Describe(k.primary.Unbox());
      if (k.value) out += " = " + Describe(k.value.Unbox());
      return out;
    }
    case Kind::kKeyPath:
      return Join(static_cast<KeyPath&>(*node).path, ".");
    case Kind::kEdge: {
      auto& e = static_cast<Edge&>(*node);
      // The arrow fields hold the heads alone, so with both empty a single dash is printed.
      return Describe(e.src) + " " + e.src_arrow + "-" + e.dst_arrow + " " + Describe(e.dst);
    }
    case Kind::kEdgeIndex: {
      auto& e = static_cast<EdgeIndex&>(*node);
      // An index that is neither a glob nor a number prints as `[]`.
      return "[" + (e.glob ? std::string("*") : e.integer ? std::to_string(*e.integer) : "") + "]";
    }
    case Kind::kComment:
      return "#(" + static_cast<Comment&>(*node).value + ")";
    case Kind::kBlockComment:
      return "\"\"\"(" + static_cast<BlockComment&>(*node).value + ")";
  }
  return "?";
}

}  // namespace vela::velaparser::testing
