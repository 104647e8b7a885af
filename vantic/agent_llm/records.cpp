#include "vantic/agent_llm/records.h"

#include "base/format/format.h"
#include "base/objstream/objstream.h"

namespace vantic::agent_llm {

std::string ResultOrienting::String() const {
  return Move + "@" + base::FormatFixed(static_cast<double>(Certainty), 2);
}

const std::vector<std::string>& ArgTypeNames() {
  static const std::vector<std::string> names = {std::string(AOrientingMove::RecordName())};
  return names;
}

base::Result<void> RegisterArgTypes() {
  morvex::machine::RegisterArgsRecord<AOrientingMove>();
  return base::RegisterObjType<AOrientingMove>(std::string(AOrientingMove::RecordName()));
}

}  // namespace vantic::agent_llm
