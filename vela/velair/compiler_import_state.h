#pragma once
// What the compiler keeps of the files it imports: the files being
// compiled and those already reached, the templates of files compiled
// cleanly that later imports copy, and the glob filter errors an import
// holds until it knows what it brings. The compiler (compiler_internal.h)
// holds it as its base; the imports live in imports.cpp, and filters.cpp
// routes its errors here. Not part of the package's API.
#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vela/velair/compiler_helpers.h"
#include "vela/velair/compiler_records.h"
#include "vela/velair/internal.h"

namespace vela::velair::internal {

class ImportState {
 public:
  // The names of the fields from the top of a tree down to `n` (an edge
  // gives an empty entry).
  static std::vector<NodePtr> ImportFilterPath(const Node* n);

  static bool SameFilterPathEntry(const NodePtr& a, const NodePtr& b) {
    if (a == b) return true;
    return a != nullptr && b != nullptr && SameNameKey(*a, *b);
  }

  // A compiled template of `p` that can stand for compiling it again here:
  // none of the files it imports is open now and its own imports stay
  // within the depth limit from here.
  Map* UsableImportTemplate(const std::string& p, size_t base) const;

  std::vector<std::string> import_stack_;
  std::vector<std::string>* imports_out_ = nullptr;
  std::set<std::string> seen_imports_;

 protected:
  struct PendingFilterError {
    std::vector<NodePtr> path;
    velaast::Error error;
  };
  struct FilterImport {
    std::vector<PendingFilterError> errors;
  };
  std::vector<FilterImport> filter_imports_;  // imports open, innermost last
  // Files compiled cleanly at a site where nothing outside them changes the
  // result, by resolved path; later imports copy them. A template knows the
  // files it imported and how many import levels it went below itself.
  struct ImportTemplate {
    Map* ir = nullptr;
    size_t depth_below = 0;
    std::set<std::string> files;
  };
  std::unordered_map<std::string, ImportTemplate> import_templates_;
  struct ImportTrace {
    size_t base = 0;
    size_t depth_below = 0;
    std::set<std::string> files;
  };
  std::vector<ImportTrace*> import_traces_;  // files being compiled, outermost first
};

}  // namespace vela::velair::internal
