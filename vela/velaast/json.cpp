/*
 * Turns a syntax tree into JSON text by walking it recursively from one node. NodeJson writes a
 * node's own fields; children whose kind can vary go through BoxJson, which wraps them in an
 * object naming the kind, while children whose type is fixed by their field go straight back to
 * NodeJson. The whole result is built in memory before ToJson dumps it as text, and the recursion
 * goes as deep as the tree is nested.
 */
#include "vela/velaast/json.h"

#include <nlohmann/json.hpp>

#include "vela/velaast/rational.h"

namespace vela::velaast {
namespace {

using Json = nlohmann::ordered_json;

class Writer {
 public:
  explicit Writer(const JsonOptions& options) : options_(options) {}

  // Members appear in the output in the order they are assigned here, since ordered_json keeps
  // insertion order; moving an assignment changes the text.
  Json NodeJson(const Node& node) {
    // Starting from an object rather than a default Json matters for a kind without fields: a Null
    // node with ranges off gives {}, not null.
    Json out = Json::object();
    if (options_.ranges) out["range"] = node.range.MarshalText();
    switch (node.kind()) {
      case Kind::kComment:
        out["value"] = static_cast<const Comment&>(node).value;
        break;
      case Kind::kBlockComment:
        out["value"] = static_cast<const BlockComment&>(node).value;
        break;
      case Kind::kNull:
        break;
      case Kind::kSuspension:
        out["value"] = static_cast<const Suspension&>(node).value;
        break;
      case Kind::kBoolean:
        out["value"] = static_cast<const Boolean&>(node).value;
        break;
      case Kind::kNumber: {
        const auto& number = static_cast<const Number&>(node);
        out["raw"] = number.raw;
        // The exact value goes out as a string, so that a reader's floating-point type cannot
        // round it; a number without one gets null.
        out["value"] = number.value != nullptr ? Json(number.value->String()) : Json();
        break;
      }
      case Kind::kUnquotedString: {
        const auto& s = static_cast<const UnquotedString&>(node);
        out["value"] = Parts(s.value);
        if (!s.pattern.empty()) out["pattern"] = s.pattern;
        break;
      }
      case Kind::kDoubleQuotedString:
        out["value"] = Parts(static_cast<const DoubleQuotedString&>(node).value);
        break;
      case Kind::kSingleQuotedString: {
        const auto& s = static_cast<const SingleQuotedString&>(node);
        out["raw"] = s.raw;
        out["value"] = s.value;
        break;
      }
      case Kind::kBlockString: {
        const auto& s = static_cast<const BlockString&>(node);
        out["quote"] = s.quote;
        out["tag"] = s.tag;
        out["value"] = s.value;
        break;
      }
      case Kind::kSubstitution: {
        const auto& s = static_cast<const Substitution&>(node);
        out["spread"] = s.spread;
        out["path"] = Path(s.path);
        break;
      }
      case Kind::kImport: {
        const auto& s = static_cast<const Import&>(node);
        out["spread"] = s.spread;
        out["pre"] = s.pre;
        out["path"] = Path(s.path);
        break;
      }
      case Kind::kArray: {
        Json nodes = Json::array();
        for (const auto& box : static_cast<const Array&>(node).nodes) nodes.push_back(BoxJson(box));
        out["nodes"] = std::move(nodes);
        break;
      }
      case Kind::kMap: {
        Json nodes = Json::array();
        for (const auto& box : static_cast<const Map&>(node).nodes) nodes.push_back(BoxJson(box));
        out["nodes"] = std::move(nodes);
        break;
      }
      case Kind::kKey:
        KeyJson(static_cast<const Key&>(node), out);
        break;
      case Kind::kKeyPath:
        out["path"] = Path(static_cast<const KeyPath&>(node).path);
        break;
      case Kind::kEdge: {
        const auto& e = static_cast<const Edge&>(node);
        // A missing end stays visible as null, so src and dst are present for each edge.
        out["src"] = e.src != nullptr ? NodeJson(*e.src) : Json();
        out["src_arrow"] = e.src_arrow;
        out["dst"] = e.dst != nullptr ? NodeJson(*e.dst) : Json();
        out["dst_arrow"] = e.dst_arrow;
        break;
      }
      case Kind::kEdgeIndex: {
        const auto& e = static_cast<const EdgeIndex&>(node);
        // The null keeps an absent index apart from index 0, which is written as 0.
        out["int"] = e.integer != nullptr ? Json(*e.integer) : Json();
        out["glob"] = e.glob;
        break;
      }
    }
    return out;
  }

  // An empty box gives {}, not null. A box holding the boolean true, with ranges off, gives
  // {"boolean":{"value":true}}.
  template <uint32_t kMask>
  Json BoxJson(const Box<kMask>& box) {
    Json out = Json::object();
    if (box) out[MemberKey(box.Unbox()->kind())] = NodeJson(*box.Unbox());
    return out;
  }

 private:
  // KeyPath, Edge and EdgeIndex fall to the default: the writer reaches them through NodeJson,
  // under the name of the field that holds them.
  static const char* MemberKey(Kind kind) {
    switch (kind) {
      case Kind::kComment:
        return "comment";
      case Kind::kBlockComment:
        return "block_comment";
      case Kind::kNull:
        return "null";
      case Kind::kSuspension:
        return "suspension";
      case Kind::kBoolean:
        return "boolean";
      case Kind::kNumber:
        return "number";
      case Kind::kUnquotedString:
        return "unquoted_string";
      case Kind::kDoubleQuotedString:
        return "double_quoted_string";
      case Kind::kSingleQuotedString:
        return "single_quoted_string";
      case Kind::kBlockString:
        return "block_string";
      case Kind::kSubstitution:
        return "substitution";
      case Kind::kImport:
        return "import";
      case Kind::kArray:
        return "array";
      case Kind::kMap:
        return "map";
      case Kind::kKey:
        return "map_key";
      default:
        return "";
    }
  }

  // One object per part, in order, so literal text and substitutions keep their sequence; a part
  // that has neither still takes its place as {}.
  Json Parts(const List<InterpolationBox>& parts) {
    Json out = Json::array();
    for (const InterpolationBox& part : parts) {
      Json item = Json::object();
      if (part.string) item["string"] = std::string(*part.string);
      if (part.string_raw && options_.raw_strings)
        item["raw_string"] = std::string(*part.string_raw);
      if (part.substitution != nullptr) item["substitution"] = NodeJson(*part.substitution);
      out.push_back(std::move(item));
    }
    return out;
  }

  // Elements keep their kind wrapper, which lets a reader tell a quoted path element from an
  // unquoted one.
  Json Path(const List<StringBox>& path) {
    Json out = Json::array();
    for (const StringBox& element : path) out.push_back(BoxJson(element));
    return out;
  }

  // Adds to the caller's object, so these members follow the range. Absent parts are left out,
  // except primary and value, which are written as {} when empty.
  void KeyJson(const Key& key, Json& out) {
    if (key.ampersand) out["ampersand"] = true;
    if (key.not_ampersand) out["not_ampersand"] = true;
    if (key.key != nullptr) out["key"] = NodeJson(*key.key);
    if (!key.edges.empty()) {
      Json edges = Json::array();
      // A null edge becomes a null element, so the positions of the others still match key.edges.
      for (const auto& edge : key.edges) edges.push_back(edge ? NodeJson(*edge) : Json());
      out["edges"] = std::move(edges);
    }
    if (key.edge_index != nullptr) out["edge_index"] = NodeJson(*key.edge_index);
    if (key.edge_key != nullptr) out["edge_key"] = NodeJson(*key.edge_key);
    out["primary"] = BoxJson(key.primary);
    out["value"] = BoxJson(key.value);
  }

  // Borrowed: the options must outlive the writer, as they do within ToJson.
  const JsonOptions& options_;
};

}  // namespace

// A null node gives the text null. Characters outside ASCII stay as UTF-8 instead of becoming
// escapes, and a negative indent puts everything on one line.
std::string ToJson(const NodePtr& node, const JsonOptions& options) {
  if (node == nullptr) return "null";
  Writer writer(options);
  // Text that is not UTF-8 (the parser keeps bytes as they were written)
  // is written with U+FFFD for each bad sequence rather than refused.
  return writer.NodeJson(*node).dump(options.indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vela::velaast
