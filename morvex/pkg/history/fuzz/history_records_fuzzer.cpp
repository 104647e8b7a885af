// The history's decoders: the MessagePack records under their short keys
// and the SQL history's JSON and time columns. The first byte picks the
// decoder, the rest is its input. What decodes must encode and decode
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "morvex/pkg/history/records_codec.h"
#include "morvex/pkg/history/sql/columns.h"

namespace history_records_fuzzer {

namespace mh = morvex::history;
namespace sql = morvex::history::sql;

void Check(bool same) {
  if (!same) std::abort();
}

// Decode, encode, decode: the second value equals the first.
template <typename Decode, typename Encode>
void RoundTrip(std::string_view input, Decode decode, Encode encode) {
  auto first = decode(input);
  if (!first.ok()) return;
  auto second = decode(encode(*first));
  Check(second.ok() && *second == *first);
}

bool SameMemory(const mh::MemoryRecord& a, const mh::MemoryRecord& b) {
  if (!(a.Time == b.Time)) return false;
  if ((a.Transition == nullptr) != (b.Transition == nullptr)) return false;
  return a.Transition == nullptr || *a.Transition == *b.Transition;
}

}  // namespace history_records_fuzzer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace history_records_fuzzer;
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      RoundTrip(input, mh::DecodeMachineRecord, mh::EncodeMachineRecord);
      break;
    case 1:
      RoundTrip(input, mh::DecodeTimeRecord, mh::EncodeTimeRecord);
      break;
    case 2:
      RoundTrip(input, mh::DecodeTransitionRecord, mh::EncodeTransitionRecord);
      break;
    case 3: {
      auto first = mh::DecodeMemoryRecord(input);
      if (!first.ok()) break;
      auto second = mh::DecodeMemoryRecord(mh::EncodeMemoryRecord(*first));
      Check(second.ok() && SameMemory(*first, *second));
      break;
    }
    case 4:
      RoundTrip(input, sql::ParseTicksJson, sql::TicksJson);
      break;
    case 5:
      RoundTrip(input, sql::ParseIndexesJson, sql::IndexesJson);
      break;
    case 6:
      RoundTrip(input, sql::ParseNamesJson, sql::NamesJson);
      break;
    case 7:
      RoundTrip(input, sql::ParseArgumentsJson, sql::ArgumentsJson);
      break;
    case 8: {
      auto schema = sql::ParseSchemaJson(input);
      if (schema.ok()) (void)sql::SchemaJson(*schema);
      break;
    }
    case 9:
      RoundTrip(input, sql::ParseDbTime, sql::FormatDbTime);
      break;
  }
  return 0;
}
