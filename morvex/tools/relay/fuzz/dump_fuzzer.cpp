// Random bytes into the relay's dump readers: a clear error or records, never
// a crash, a hang or an allocation from an unchecked size. Whatever ReadDump
// keeps, a visit of the same bytes hands out too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "morvex/tools/relay/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace relay = morvex::tools::relay;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  base::Result<std::vector<relay::Exportable>> kept = relay::DecodeDump(bytes);
  size_t machines = 0;
  size_t transitions = 0;
  base::Result<void> visited =
      relay::VisitDump(bytes, {.transition =
                                   [&](const auto&, const morvex::telemetry::dbg::DbgMsgTx& tx) {
                                     // A copy of the reused record is a whole record.
                                     morvex::telemetry::dbg::DbgMsgTx copy = tx;
                                     if (!(copy == tx)) std::abort();
                                     ++transitions;
                                     return base::Ok();
                                   },
                               .machine =
                                   [&](const relay::DumpMachine&) {
                                     ++machines;
                                     return base::Ok();
                                   }});
  if (kept.ok()) {
    // A field sent twice is kept once but visited twice: never fewer.
    size_t kept_transitions = 0;
    for (const relay::Exportable& record : *kept) kept_transitions += record.MsgTxs.size();
    if (!visited.ok() || machines != kept->size() || transitions < kept_transitions) std::abort();
  }
  return 0;
}
