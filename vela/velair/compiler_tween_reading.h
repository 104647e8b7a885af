#pragma once
// How the compiler's tween pass reads a step and its predecessor: the
// changes it finds between them, each at a path from the step's board, and
// the fields it finds by name or through the map's classes. The compiler
// (compiler_internal.h) holds it as its base; the pass lives in tween.cpp
// and tween_sampling.cpp. Not part of the package's API.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vela/velair/internal.h"
#include "vela/velair/tween.h"

namespace vela::velair::internal {

class TweenReading {
 public:
  struct TweenPathStep {
    NodePtr field;      // a field's name, or
    int64_t edge = -1;  // an edge's position in its map
  };
  struct TweenChange {
    std::vector<TweenPathStep> path;
    NodePtr property;
    TweenValue value;
    // Instead of a value: a field of the step whose value every frame
    // takes unchanged.
    Field* hold = nullptr;
  };

  static Map* MapField(Map* m, std::string_view keyword);

  static Field* PlainField(Map* m, std::string_view name);

  static Field* FieldByName(Map* m, const NodePtr& name);

  // A property the map's class gives it (the last class that has it).
  static Field* InheritedProperty(Map* m, Map* classes, const std::vector<std::string>& path);

  static Field* EffectiveProperty(Map* m, Map* classes, const std::string& name) {
    if (Field* f = PlainField(m, name)) return f;
    return InheritedProperty(m, classes, {name});
  }

  static std::string ScalarTextOf(const Field* f) {
    return f == nullptr || f->primary == nullptr || f->primary->value == nullptr
               ? ""
               : velaast::ScalarString(*f->primary->value);
  }

  // Whether the nearest variable scope lies inside the step that holds
  // `node`: only then can the step's own variables change the value.
  // How many of the nearest scopes lie inside the step that holds `node`;
  // -1 when every scope does.
  static int StepScopeCount(const std::vector<Map*>& scopes, const Node* node);

  static bool InStepScope(const std::vector<Map*>& scopes, const Node* node);

  void AppendDirectChange(std::vector<TweenChange>& out, const std::vector<TweenPathStep>& path,
                          Field* previous, Field* step);

  void AppendStyles(std::vector<TweenChange>& out, Map* previous, Map* previous_classes,
                    Field* style, const std::vector<TweenPathStep>& path);

  // The `vars` maps of a map and of every map above it, innermost first.
  static std::vector<Map*> TweenVarScopes(Map* m);
};

}  // namespace vela::velair::internal
