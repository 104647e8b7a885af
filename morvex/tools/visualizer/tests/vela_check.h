/*
 * Offers two depths of checking: CheckVela stops at the syntax, while ReadVelaObjects compiles the
 * text and copies what tests ask about into plain structs. The copies own their strings, so they
 * stay valid after the compiled graph is gone.
 */
#pragma once
// Reads a generated Vela text back: the parser's errors, and the compiled
// board's objects and edges with their labels and classes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/graph.h"
#include "vela/velaparser/parser.h"

namespace morvex::tools::visualizer {

// The parser's messages, empty for a clean text.
inline std::string CheckVela(std::string_view text) {
  vela::velaparser::ParseOutput out =
      vela::velaparser::ParseContext(base::Background(), "diagram.vela", text);
  // An error from the parser may carry a collector with the full list of messages; that is
  // preferred, and the error's own message is the fallback.
  if (!out.err) return "";
  auto collector = vela::velaparser::CollectorOf(out.err);
  return collector != nullptr ? collector->Error() : out.err.Message();
}

struct VelaObject {
  std::string label;
  std::vector<std::string> classes;
  std::string parent_label;  // empty at the top
  size_t children = 0;
};

struct VelaObjects {
  std::vector<VelaObject> objects;
  // Runs parallel to edge_labels: the same position in both describes the same edge.
  std::vector<std::vector<std::string>> edge_classes;
  std::vector<std::string> edge_labels;

  // Returns the first match or null. Where several machines have a state of the same name, only
  // the first is found. The pointer leads into objects and is valid only while that vector lives
  // unchanged.
  const VelaObject* ByLabel(std::string_view label) const {
    for (const VelaObject& o : objects) {
      if (o.label == label) return &o;
    }
    return nullptr;
  }
  size_t EdgesWithClass(std::string_view cls) const {
    size_t n = 0;
    for (const auto& classes : edge_classes) {
      for (const std::string& c : classes) n += c == cls;
    }
    return n;
  }
};

inline base::Result<VelaObjects> ReadVelaObjects(std::string_view text) {
  vela::velacompiler::GraphCompileOptions options;
  vela::velacompiler::GraphCompileResult out =
      vela::velacompiler::Compile("diagram.vela", text, options);
  if (out.err) return out.err;
  VelaObjects result;
  for (const vela::velagraph::Object* o : out.graph->objects) {
    VelaObject v;
    v.label = o->attributes().label.value;
    v.classes = o->attributes().classes();
    // Top-level objects have the graph's root as parent, and the root has no parent itself.
    // Checking the grandparent keeps the root from being taken for a container.
    if (o->parent() != nullptr && o->parent()->parent() != nullptr) {
      v.parent_label = o->parent()->attributes().label.value;
    }
    v.children = o->children_array().size();
    result.objects.push_back(std::move(v));
  }
  for (const vela::velagraph::Edge* e : out.graph->edges) {
    result.edge_classes.push_back(e->attributes().classes());
    result.edge_labels.push_back(e->attributes().label.value);
  }
  return result;
}

}  // namespace morvex::tools::visualizer
