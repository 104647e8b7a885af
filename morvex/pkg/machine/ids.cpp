#include "morvex/pkg/machine/ids.h"

#include <re2/re2.h>

namespace morvex::machine {

std::string SanitizeBindingId(std::string_view id) {
  // Compiled once; only read afterwards, so any thread may use it.
  static const re2::RE2* const kDisallowed = new re2::RE2("[^a-zA-Z0-9-_.]+");
  std::string out(id);
  re2::RE2::GlobalReplace(&out, *kDisallowed, "");
  return out;
}

}  // namespace morvex::machine
