// Feeds arbitrary bytes to the object-stream decoder: every input must end in
// a value or a clean error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"

namespace {

struct FuzzInner {
  bool flag = false;
  std::vector<std::string> names;
  std::map<std::string, base::Any> args;
  LARIMO_RECORD(FuzzInner, "fuzz.Inner", LARIMO_FIELD(flag, R"(obj:"Flag")"),
                LARIMO_FIELD(names, R"(obj:"Names")"), LARIMO_FIELD(args, R"(obj:"Args")"))
};

struct FuzzOuter {
  uint64_t seq = 0;
  std::string method;
  int16_t small = 0;
  double ratio = 0;
  std::optional<FuzzInner> inner;
  std::map<std::string, FuzzInner> by_name;
  std::vector<std::vector<uint16_t>> nested;
  base::Error err;
  LARIMO_RECORD(FuzzOuter, "fuzz.Outer", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(method, R"(obj:"Method")"), LARIMO_FIELD(small, R"(obj:"Small")"),
                LARIMO_FIELD(ratio, R"(obj:"Ratio")"), LARIMO_FIELD(inner, R"(obj:"Inner")"),
                LARIMO_FIELD(by_name, R"(obj:"ByName")"), LARIMO_FIELD(nested, R"(obj:"Nested")"),
                LARIMO_FIELD(err, R"(obj:"Err")"))
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    (void)base::RegisterObjType<FuzzInner>("fuzz.Inner");
    return true;
  }();
  (void)registered;
  base::SpanSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  base::ObjDecoder decoder(source, 1 << 20);
  // Alternate typed reads and skips until the input runs out or fails.
  for (int i = 0; i < 64; ++i) {
    base::Result<void> result = base::Ok();
    if (i % 3 == 2) {
      result = decoder.SkipValue();
    } else if (i % 3 == 1) {
      FuzzInner inner;
      result = decoder.Decode(inner);
    } else {
      FuzzOuter outer;
      result = decoder.Decode(outer);
    }
    if (!result.ok()) break;
  }
  return 0;
}
