// Random bytes into the relay's dump reader: a clear error or records, never
// a crash, a hang or an allocation from an unchecked size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morvex/tools/relay/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)morvex::tools::relay::DecodeDump(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
