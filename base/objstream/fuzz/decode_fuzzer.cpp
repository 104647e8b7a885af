// Feeds arbitrary bytes to the object-stream decoder: every input must end in
// a value or a clean error, never a crash, a hang or an unbounded allocation.
// What decodes is written again, whole and streamed, and must come back the
// same both ways; a list that decodes kept whole is handed out the same by a
// visit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/visited_list.h"

namespace {

struct FuzzInner {
  bool flag = false;
  std::vector<std::string> names;
  std::map<std::string, base::Any> args;
  LARIMO_RECORD(FuzzInner, "fuzz.Inner", LARIMO_FIELD(flag, R"(obj:"Flag")"),
                LARIMO_FIELD(names, R"(obj:"Names")"), LARIMO_FIELD(args, R"(obj:"Args")"))
};

struct FuzzBase {
  int64_t level = 0;
  std::vector<int64_t> deltas;
  LARIMO_RECORD(FuzzBase, "fuzz.Base", LARIMO_FIELD(level, R"(obj:"Level")"),
                LARIMO_FIELD(deltas, R"(obj:"Deltas")"))
};

struct FuzzOuter : FuzzBase {
  uint64_t seq = 0;
  std::string method;
  int16_t small = 0;
  double ratio = 0;
  std::optional<FuzzInner> inner;
  std::map<std::string, FuzzInner> by_name;
  std::vector<std::vector<uint16_t>> nested;
  base::Error err;
  std::vector<uint64_t> ticks;
  std::string local_only;
  LARIMO_RECORD(FuzzOuter, "fuzz.Outer", LARIMO_EMBED(FuzzBase), LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(method, R"(obj:"Method")"), LARIMO_FIELD(small, R"(obj:"Small")"),
                LARIMO_FIELD(ratio, R"(obj:"Ratio")"), LARIMO_FIELD(inner, R"(obj:"Inner")"),
                LARIMO_FIELD(by_name, R"(obj:"ByName")"), LARIMO_FIELD(nested, R"(obj:"Nested")"),
                LARIMO_FIELD(err, R"(obj:"Err")"), LARIMO_FIELD(ticks, R"(obj:"Ticks")"),
                LARIMO_FIELD(local_only, R"(obj:"-")"))
};

struct Collect final : base::ByteSink {
  std::string out;
  base::Result<void> Write(std::string_view bytes) override {
    out.append(bytes);
    return base::Ok();
  }
};

// Writes `value` whole and streamed in small pieces: the same bytes, which
// decode again. A value holding an Any of a type not registered here fails
// both ways.
template <typename T>
void WriteAgain(const T& value) {
  base::ObjEncoder whole;
  std::string bytes;
  bool wrote = whole.Encode(value, bytes).ok();
  base::ObjEncoder streaming;
  Collect sink;
  bool streamed = streaming.EncodeTo(value, sink, 7).ok();
  if (wrote != streamed || (wrote && bytes != sink.out)) std::abort();
  if (!wrote) return;
  base::ObjDecoder decoder(bytes);
  T back;
  if (!decoder.Decode(back).ok()) std::abort();
  std::string again;
  base::ObjEncoder other;
  if (!other.Encode(back, again).ok() || again != bytes) std::abort();
}

template <typename T>
std::string BytesOf(const T& value) {
  base::ObjEncoder encoder;
  std::string bytes;
  if (!encoder.Encode(value, bytes).ok()) return "";
  return bytes;
}

// Reads the input as a list of records, kept and visited: each visited
// element, read over the one before, is the kept one.
void VisitAgrees(std::string_view input) {
  base::ObjDecoder kept_decoder(input, 1 << 20);
  std::vector<FuzzOuter> kept;
  if (!kept_decoder.Decode(kept).ok()) return;
  base::ObjDecoder visit_decoder(input, 1 << 20);
  base::ObjVisitedList<FuzzOuter> visit;
  size_t seen = 0;
  visit.each = [&](FuzzOuter& outer) -> base::Result<void> {
    if (seen >= kept.size() || BytesOf(outer) != BytesOf(kept[seen])) std::abort();
    ++seen;
    return base::Ok();
  };
  if (!visit_decoder.Decode(visit).ok() || seen != kept.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    (void)base::RegisterObjType<FuzzInner>("fuzz.Inner");
    return true;
  }();
  (void)registered;
  VisitAgrees(std::string_view(reinterpret_cast<const char*>(data), size));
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
      if (result.ok()) WriteAgain(inner);
    } else {
      FuzzOuter outer;
      result = decoder.Decode(outer);
      if (result.ok()) WriteAgain(outer);
    }
    if (!result.ok()) break;
  }
  return 0;
}
