#pragma once
// What the IR tests compare of two compilations.
#include <string>
#include <vector>

#include "vela/velair/velair.h"

namespace vela::velair::testing {

// Everything a reader can see of a compilation, as text.
inline std::string DescribeSharedBoards(const CompileResult& out) {
  std::string s;
  if (out.err) s += "ERR " + out.err.Message() + "\n";
  if (out.errors != nullptr) {
    for (const auto& e : out.errors->errors) s += "E " + e.message + "\n";
  }
  for (const auto& i : out.imports) s += "IMPORT " + i + "\n";
  if (out.root == nullptr) return s;
  if (out.root->variable_expansion() != nullptr) {
    s += "USED " + std::to_string(out.root->variable_expansion()->used) + "\n";
  }
  s += out.root->String() + "\n" + ToJson(*out.root) + "\n";
  std::vector<const Map*> maps{out.root};
  while (!maps.empty()) {
    const Map* m = maps.back();
    maps.pop_back();
    for (const Map* frame : m->tween_frames()) s += "FRAME " + frame->String() + "\n";
    for (const Field* f : m->fields) {
      if (f->map() != nullptr) maps.push_back(f->map());
    }
  }
  return s;
}

}  // namespace vela::velair::testing
