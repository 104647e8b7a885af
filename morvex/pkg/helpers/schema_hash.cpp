/*
 * Turns a schema into one canonical text and digests that, so equal schemas give equal hashes
 * however their relation lists are ordered.
 */
#include "morvex/pkg/helpers/schema_hash.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "morvex/internal/utils/utils.h"

namespace morvex::helpers {
namespace {

void AppendSorted(std::string& out, const std::optional<machine::S>& list) {
  if (list) {
    std::vector<std::string> names(list->begin(), list->end());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      out += name;
      out += ',';
    }
  }
  // Written for an absent list too, so a name's place tells its relation. An Auto state A
  // requiring B, plus a plain B, gives "A:a,;;;B,;B:;;;;".
  out += ';';
}

}  // namespace

std::string SchemaHashInput(const machine::Schema& schema) {
  // The map iterates in byte order of names already.
  std::string out;
  for (const auto& [name, state] : schema) {
    out += name;
    out += ':';
    if (state.auto_) out += "a,";
    if (state.multi) out += "m,";
    AppendSorted(out, state.after);
    AppendSorted(out, state.remove);
    AppendSorted(out, state.add);
    AppendSorted(out, state.require);
  }
  return out;
}

std::string SchemaHash(const machine::Schema* schema) {
  if (schema == nullptr) return "";
  return utils::Hash(SchemaHashInput(*schema), kSchemaHashLength);
}

}  // namespace morvex::helpers
