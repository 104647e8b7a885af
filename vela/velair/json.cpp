// The IR as JSON: fields, edges and values with the statements that declared
// them.
#include "vela/velaast/json.h"

#include "base/json/escape.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"

namespace vela::velair {

namespace json_detail {

// A null node is written as the JSON word null, so a caller that has already written a member name
// or a comma still ends up with a value after it.
void JsonSyntax(std::string& out, const velaast::NodePtr& node) {
  if (node == nullptr) {
    out += "null";
    return;
  }
  out += velaast::ToJson(node, {.ranges = false, .raw_strings = false});
}

// Declared ahead because the two writers call each other: JsonMap writes its children through
// JsonNode, which hands nested maps back to JsonMap.
void JsonNode(std::string& out, const Node* node);

// Writes an object in every case: a null context, or one with neither edge nor key, gives {}. The
// flag "first" decides whether a comma is due before "key".
void JsonContext(std::string& out, const RefContext* ctx) {
  out += "{";
  bool first = true;
  if (ctx != nullptr && ctx->edge != nullptr) {
    out += "\"edge\":";
    JsonSyntax(out, ctx->edge);
    first = false;
  }
  if (ctx != nullptr && ctx->key != nullptr) {
    if (!first) out += ",";
    out += "\"key\":";
    // A statement's map or array value is written where it was compiled,
    // and its chain by the "edge" each reference stands for, not again under
    // every reference: repeating them would make the output grow with the
    // square of the nesting or of the chain's length.
    const velaast::NodePtr& value = ctx->key->value.Unbox();
    bool composite = value != nullptr && (value->kind() == velaast::Kind::kMap ||
                                          value->kind() == velaast::Kind::kArray);
    // A key with one edge and a scalar value is written whole. With two edges and a scalar value
    // it loses its edges but keeps the value; with one edge and a map value it loses only the
    // value.
    if (composite || ctx->key->edges.size() > 1) {
      // The cuts are made on a copy because the key belongs to the IR being written; clearing it
      // in place would strip the statement itself.
      auto shallow = velaast::Copy(*ctx->key);
      if (composite) shallow->value = velaast::ValueBox();
      if (ctx->key->edges.size() > 1) shallow->edges.clear();
      JsonSyntax(out, shallow);
    } else {
      JsonSyntax(out, ctx->key);
    }
  }
  out += "}";
}

void JsonPath(std::string& out, const SyntaxPath& path) {
  out += "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ",";
    JsonSyntax(out, path[i]);
  }
  out += "]";
}

// Both arrays are written even when empty, so an empty map gives {"fields":[],"edges":[]}.
// Children keep the order they have in the map.
void JsonMap(std::string& out, const Map& map) {
  out += "{\"fields\":[";
  for (size_t i = 0; i < map.fields.size(); ++i) {
    if (i > 0) out += ",";
    JsonNode(out, map.fields[i]);
  }
  out += "],\"edges\":[";
  for (size_t i = 0; i < map.edges.size(); ++i) {
    if (i > 0) out += ",";
    JsonNode(out, map.edges[i]);
  }
  out += "]}";
}

// The kind tag alone picks the cast, so it must agree with the node's real type. There is no
// default case: a kind without its own case would write nothing and leave a member name or comma
// without a value.
void JsonNode(std::string& out, const Node* node) {
  if (node == nullptr) {
    out += "null";
    return;
  }
  switch (node->kind) {
    case NodeKind::kMap:
      JsonMap(out, static_cast<const Map&>(*node));
      return;
    case NodeKind::kScalar:
      out += "{\"value\":";
      JsonSyntax(out, internal::WrittenValue(static_cast<const Scalar&>(*node).value));
      out += "}";
      return;
    case NodeKind::kArray: {
      const auto& a = static_cast<const Array&>(*node);
      out += "{\"values\":[";
      for (size_t i = 0; i < a.values.size(); ++i) {
        if (i > 0) out += ",";
        // A null element comes out as null, which keeps the later elements at their own index.
        JsonNode(out, a.values[i]);
      }
      out += "]}";
      return;
    }
    case NodeKind::kField: {
      const auto& f = static_cast<const Field&>(*node);
      out += "{\"name\":";
      // The name is written even for a nameless field, as null. Being first and unconditional, it
      // lets each optional part below start with its own comma.
      JsonSyntax(out, f.name);
      if (f.primary != nullptr) {
        out += ",\"primary\":";
        JsonNode(out, f.primary);
      }
      if (f.composite != nullptr) {
        out += ",\"composite\":";
        JsonNode(out, f.composite);
      }
      if (!f.references.empty()) {
        out += ",\"references\":[";
        for (size_t i = 0; i < f.references.size(); ++i) {
          const FieldReference& r = f.references[i];
          if (i > 0) out += ",";
          out += "{\"string\":";
          JsonSyntax(out, r.string());
          out += ",\"key_path\":";
          JsonSyntax(out, r.key_path);
          out += ",\"context\":";
          JsonContext(out, r.context);
          out += r.due_to_glob ? ",\"due_to_glob\":true" : ",\"due_to_glob\":false";
          // These literals also close the reference's object, so a new member has to be written
          // before them.
          out +=
              r.due_to_lazy_glob ? ",\"due_to_lazy_glob\":true}" : ",\"due_to_lazy_glob\":false}";
        }
        out += "]";
      }
      out += "}";
      return;
    }
    case NodeKind::kEdge: {
      const auto& e = static_cast<const Edge&>(*node);
      out += "{\"edge_id\":{\"src_path\":";
      JsonPath(out, e.id.src_path);
      out += e.id.src_arrow ? ",\"src_arrow\":true" : ",\"src_arrow\":false";
      out += ",\"dst_path\":";
      JsonPath(out, e.id.dst_path);
      out += e.id.dst_arrow ? ",\"dst_arrow\":true" : ",\"dst_arrow\":false";
      // An unset index is left out, which keeps it distinct from index 0.
      if (e.id.index.has_value()) out += ",\"index\":" + std::to_string(*e.id.index);
      // The brace here closes "edge_id"; what follows belongs to the edge itself.
      out += e.id.glob ? ",\"glob\":true}" : ",\"glob\":false}";
      if (e.primary != nullptr) {
        out += ",\"primary\":";
        JsonNode(out, e.primary);
      }
      if (e.map != nullptr) {
        out += ",\"map\":";
        JsonNode(out, e.map);
      }
      if (!e.references.empty()) {
        out += ",\"references\":[";
        for (size_t i = 0; i < e.references.size(); ++i) {
          const EdgeReference& r = e.references[i];
          if (i > 0) out += ",";
          out += "{\"context\":";
          JsonContext(out, r.context);
          out += r.due_to_glob ? ",\"due_to_glob\":true" : ",\"due_to_glob\":false";
          out +=
              r.due_to_lazy_glob ? ",\"due_to_lazy_glob\":true}" : ",\"due_to_lazy_glob\":false}";
        }
        out += "]";
      }
      out += "}";
      return;
    }
  }
}

}  // namespace json_detail

std::string ToJson(const Map& map) {
  std::string out;
  json_detail::JsonMap(out, map);
  return out;
}

}  // namespace vela::velair
