#pragma once
// A compact one-line description of a syntax tree for tests:
//   {a.b = u(x); a -> b = {c}; #(note)}
#include <string>

#include "vela/velaast/node.h"

namespace vela::velaparser::testing {

std::string Describe(const velaast::NodePtr& node);

}  // namespace vela::velaparser::testing
