#pragma once
// The JSON form of a syntax tree: one object per node with the fixed keys of
// each field ("range", "value", "map_key", ...). Ranges are written as their
// lossless text form, numbers as the exact rational's text.
//
//   std::string text = velaast::ToJson(map);
//   velaast::ToJson(map, {.ranges = false}) == velaast::ToJson(other, {.ranges = false});
#include <string>

#include "vela/velaast/node.h"

namespace vela::velaast {

struct JsonOptions {
  bool ranges = true;       // false leaves out every "range"
  bool raw_strings = true;  // false leaves out "raw_string" of string parts
  int indent = -1;          // -1: compact
};

std::string ToJson(const NodePtr& node, const JsonOptions& options = {});

}  // namespace vela::velaast
